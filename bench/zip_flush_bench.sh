#!/bin/bash
# What flushing the extracted files costs: the whole extraction of the toolchain-like
# archive (bench/make_bench_zip.sh) by zip_extract_time under Wine, onto the build folder's
# disk (not tmpfs: there a flush costs nothing), with each file flushed before its handle
# is closed (as the setup extracts), opened write-through, and with no flush at all.
# hyperfine alternates nothing by itself, so each round runs the three in turn; `sync`
# before every run keeps one run's write-back out of the next. Prints, per way, the median
# and spread (min..max) of the whole process's time, Wine's start included (the same for
# all three).
# Usage: bench/zip_flush_bench.sh [runs [processors]]   (default 5; processors: what Wine
# reports, through scripts/lib/wine-run.sh)
set -eu
cd "$(dirname "$0")/.."
runs=${1:-5}
root=$PWD
cmake --preset windows >/dev/null && cmake --build --preset windows --target zip_extract_time >/dev/null
archive=$(bench/make_bench_zip.sh)
work=$root/build/bench/flush
rm -rf "$work"
mkdir -p "$work/scratch"
trap 'rm -rf "$work"' EXIT
[ $# -ge 2 ] && export VELMORA_PROCESSORS=$2
export VELMORA_WINEPREFIX=$root/build/windows/wineprefix
scripts/lib/wine-prefix.sh "$VELMORA_WINEPREFIX" >/dev/null
winpath() { echo "Z:$1" | tr / '\\'; }
run="scripts/lib/wine-run.sh build/windows/zip_extract_time.exe '$(winpath "$archive")' '$(winpath "$work/scratch")' 1"
for i in $(seq "$runs"); do
  hyperfine --runs 1 --prepare sync --export-json "$work/round$i.json" \
    -n flush "$run flush" -n writethrough "$run writethrough" -n none "$run none" >/dev/null
done
python3 - "$work" "$runs" "$archive" <<'PY'
import json, os, statistics, sys, zipfile
work, runs, archive = sys.argv[1], int(sys.argv[2]), sys.argv[3]
times = {}
for i in range(1, runs + 1):
    for r in json.load(open(os.path.join(work, "round%d.json" % i)))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
infos = zipfile.ZipFile(archive).infolist()
files = sum(1 for i in infos if not i.filename.endswith("/"))
print("%-14s %8s %8s %8s %4s   (%d files, %.0f MB unpacked)" % (
    "seconds", "median", "min", "max", "runs", files, sum(i.file_size for i in infos) / 1e6))
for name, v in times.items():
    print("%-14s %8.2f %8.2f %8.2f %4d" % (name, statistics.median(v), min(v), max(v), len(v)))
PY
