#!/bin/bash
# Runs every fuzz target of the native build for $1 seconds from its seed corpus in
# fuzz/corpus/<target>; new inputs go to a scratch folder, never into the repository.
set -u
cd "$(dirname "$0")/.."
seconds=${1:-60}
fail=0
shopt -s nullglob
for exe in build/native/fuzz_*; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  seeds="fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d)
  echo "$name: ${seconds}s"
  if ! "$exe" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="build/native/$name-" \
       "$work" ${seeds:+$( [ -d "$seeds" ] && echo "$seeds")} >"build/native/$name.log" 2>&1; then
    echo "$name found a failure; see build/native/$name.log"
    tail -40 "build/native/$name.log"
    fail=1
  else
    grep -E 'stat::number_of_executed_units|stat::new_units_added' "build/native/$name.log"
  fi
  rm -rf "$work"
done
exit $fail
