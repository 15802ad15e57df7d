#!/bin/bash
# What a later installation pays to check the build tools in place: toolchain_check_time
# under Wine on the toolchain-like archive of bench/make_bench_zip.sh and on the sandbox
# release's toolchain (scripts/lib/sandbox.sh makes it), each unpacked onto the build
# folder's disk. Prints, per archive, the median and spread (min..max) of the sizes-only
# check (every run) and of the check that reads every file (after a run that did not end
# cleanly). The files are in the page cache, as right after unpacking; after a power cut
# they are not, and reading them then costs what the disk takes for their bytes.
# Usage: bench/toolchain_check_bench.sh [runs]   (default 7)
set -eu
cd "$(dirname "$0")/.."
runs=${1:-7}
root=$PWD
cmake --preset windows >/dev/null && cmake --build --preset windows --target toolchain_check_time >/dev/null
archives=("$(bench/make_bench_zip.sh)")
sandbox=build/sandbox/release/releases/llvm-mingw-20261117-ucrt-x86_64.zip
[ -f "$sandbox" ] && archives+=("$root/$sandbox")
work=$root/build/bench/check
trap 'rm -rf "$work"' EXIT
export VELMORA_WINEPREFIX=$root/build/windows/wineprefix
winpath() { echo "Z:$1" | tr / '\\'; }
for archive in "${archives[@]}"; do
  rm -rf "$work"
  mkdir -p "$work"
  scripts/lib/wine-run.sh build/windows/toolchain_check_time.exe "$(winpath "$archive")" \
    "$(winpath "$work/Velmora")" "$runs" >"$work.out"
  python3 - "$work.out" "$archive" <<'PY'
import statistics, sys
times = {}
for line in open(sys.argv[1]):
    parts = line.split()
    if len(parts) == 2 and parts[0] in ("sizes", "contents"):
        times.setdefault(parts[0], []).append(float(parts[1]))
    elif line.strip():
        print("  " + line.strip())
print(sys.argv[2])
for name, v in times.items():
    print("  %-9s median %.3f s (%.3f..%.3f), %d runs" % (name, statistics.median(v), min(v), max(v), len(v)))
PY
  rm -f "$work.out"
done
