#!/bin/bash
# Runs every fuzz target of the native build for $1 seconds from its seed corpus in
# fuzz/corpus/<target>; new inputs go to a scratch folder, never into the repository.
# The targets run side by side: each is bounded by time, not by work, so the stage takes
# $1 seconds however many targets there are.
set -u
cd "$(dirname "$0")/../.."
seconds=${1:-60}
fail=0
shopt -s nullglob
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
names=()
pids=()
for exe in build/native/fuzz_*; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  seeds="fuzz/corpus/${name#fuzz_}"
  mkdir "$work/$name"
  "$exe" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="build/native/$name-" \
    "$work/$name" ${seeds:+$( [ -d "$seeds" ] && echo "$seeds")} >"build/native/$name.log" 2>&1 &
  names+=("$name")
  pids+=($!)
done
echo "${names[*]}: ${seconds}s each, side by side"
for i in "${!names[@]}"; do
  name=${names[$i]}
  if ! wait "${pids[$i]}"; then
    echo "$name found a failure; see build/native/$name.log"
    tail -40 "build/native/$name.log"
    fail=1
  else
    echo "$name:"
    grep -E 'stat::number_of_executed_units|stat::new_units_added' "build/native/$name.log"
  fi
done
exit $fail
