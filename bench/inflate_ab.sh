#!/bin/bash
# Measures a change to the DEFLATE decoder: the decoder of a git revision ("base", default
# HEAD) against the working tree's ("test"), both built as the program ships (g++ -O3), in
# one program beside libdeflate (bench/inflate_ab.cpp).
# Where a decoder lies in the program moves its speed by a few percent on its own (the same
# code linked first or second differed by 2-5 % here), which is as much as most changes
# are worth; so the program is linked twice, base first and test first, both run on cores
# of their own, and each ratio is the mean of the two programs' medians.
# Prints, per stream: MB/s of each, libdeflate's time over base's and over test's, and
# base's time over test's (above 1: the working tree is faster). Not part of CI.
# Usage: bench/inflate_ab.sh [revision [rounds]]   (default HEAD 11)
set -eu
cd "$(dirname "$0")/.."
rev=${1:-HEAD}
rounds=${2:-11}
root=$PWD
work=$root/build/inflate-ab
rm -rf "$work"
mkdir -p "$work/base/readers"
archive=$(bench/make_bench_zip.sh)
for f in inflate.cpp inflate.h inflate_internal.h; do
  git show "$rev:readers/$f" >"$work/base/readers/$f"
done
flags=(-std=c++20 -O3 -DNDEBUG -DVELMORA_SOURCE_DIR="\"$root\"")
g++ "${flags[@]}" -I"$work/base" -Dzr=zr_ab_base -DVELMORA_AB_ENTRY=DecodeBase \
  -c bench/inflate_ab_side.cpp -o "$work/base.o"
g++ "${flags[@]}" -I"$root" -Dzr=zr_ab_test -DVELMORA_AB_ENTRY=DecodeTest \
  -c bench/inflate_ab_side.cpp -o "$work/test.o"
others=(bench/inflate_ab.cpp readers/inflate.cpp readers/zip_dir.cpp)
g++ "${flags[@]}" -I"$root" "${others[@]}" "$work/base.o" "$work/test.o" -ldeflate -lz \
  -o "$work/base-first"
g++ "${flags[@]}" -I"$root" "${others[@]}" "$work/test.o" "$work/base.o" -ldeflate -lz \
  -o "$work/test-first"

# Two cores of their own when there are more than two; otherwise one after the other.
cores=$(nproc)
if [ "$cores" -gt 2 ]; then
  VELMORA_BENCH_ZIP=$archive taskset -c $((cores - 1)) "$work/base-first" "$rounds" >"$work/a" &
  VELMORA_BENCH_ZIP=$archive taskset -c $((cores - 2)) "$work/test-first" "$rounds" >"$work/b"
  wait
else
  VELMORA_BENCH_ZIP=$archive "$work/base-first" "$rounds" >"$work/a"
  VELMORA_BENCH_ZIP=$archive "$work/test-first" "$rounds" >"$work/b"
fi
echo "base: $rev, test: the working tree; $rounds rounds, each program"
printf '%-22s %7s %7s %7s  %-16s %-16s %s\n' stream "base" "test" "ld" "ld/base" "ld/test" \
  "base/test (base first, test first)"
paste -d' ' "$work/a" "$work/b" | awk '{
  printf "%-22s %7.0f %7.0f %7.0f  %-16.3f %-16.3f %.3f (%.3f %.3f)\n", $1, ($2+$9)/2, ($3+$10)/2,
    ($4+$11)/2, ($5+$12)/2, ($6+$13)/2, ($7+$14)/2, $7, $14 }'
