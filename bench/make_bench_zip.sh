#!/bin/bash
# Makes the toolchain-like benchmark archive (150-250 MB) with the `zip` command from trees
# installed on this machine: an LLVM tree and the MinGW-w64 target and compiler trees by default. It goes
# into the build folder, never into the repository. Prints its path.
# Usage: bench/make_bench_zip.sh [output [tree...]]
set -eu
cd "$(dirname "$0")/.."
out=${1:-$PWD/build/bench/toolchain.zip}
shift || true
trees=("$@")
if [ ${#trees[@]} -eq 0 ]; then
  for t in /usr/lib/llvm-*; do [ -d "$t" ] && llvm=$t; done
  trees=(${llvm:-} /usr/x86_64-w64-mingw32 /usr/lib/gcc/x86_64-w64-mingw32)
fi
if [ ! -s "$out" ]; then
  mkdir -p "$(dirname "$out")"
  rm -f "$out.tmp"
  for t in "${trees[@]}"; do
    [ -d "$t" ] || continue
    (cd "$(dirname "$t")" && zip -q -r -y "$out.tmp" "$(basename "$t")")
  done
  mv "$out.tmp" "$out"
fi
echo "$out"
