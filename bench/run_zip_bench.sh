#!/bin/bash
# Prints the archive benchmark table: output throughput of our DEFLATE decoder, zlib and
# libdeflate (native, Google Benchmark) on every entry of the toolchain-like
# archive and on single streams, then the whole extraction of that archive by ExtractZip
# under Wine (timed inside the process) against `unzip -q` (and `bsdtar -x` when
# installed), alternating run by run. Median and spread (min..max) over the runs.
# The extractions write into a tmpfs folder (/dev/shm) when there is one, so that the
# virtual disk's write-back does not drown the extractors' own cost.
# Our decoder is built as the program ships it, natively: g++ at -O3 (preset "bench"); the
# same rows follow from clang++ -O3 (preset "bench-clang") for comparison. zlib and
# libdeflate are the system's libraries in both.
# Usage: bench/run_zip_bench.sh [runs]   (default 5)
set -eu
cd "$(dirname "$0")/.."
runs=${1:-${VELMORA_BENCH_RUNS:-5}}
root=$PWD
for p in bench bench-clang; do
  cmake --preset $p >/dev/null && cmake --build --preset $p --target bench_inflate >/dev/null
done
cmake --preset windows >/dev/null && cmake --build --preset windows --target zip_extract_time >/dev/null
archive=$(bench/make_bench_zip.sh)
work=$root/build/bench/work
rm -rf "$work"
mkdir -p "$work"
scratch=$work
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch=$(mktemp -d /dev/shm/velmora-bench.XXXXXX)
trap 'rm -rf "$work" "$scratch"' EXIT

echo "archive: $archive ($(stat -c %s "$archive") bytes)"
for b in gcc clang; do
  build/bench-$b/bench_inflate --benchmark_repetitions="$runs" --benchmark_enable_random_interleaving=true \
    --benchmark_min_time=0.2 --benchmark_format=json --benchmark_out="$work/bench-$b.json" >/dev/null 2>&1
done

export WINEPREFIX=$root/build/windows/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine maps file names with letters outside ASCII only under a UTF-8 Unix locale.
export LC_ALL=C.UTF-8
scripts/lib/wine-prefix.sh "$WINEPREFIX" >/dev/null
winpath() { echo "Z:$1" | tr / '\\'; }
timed() {  # seconds taken by a command
  python3 -c 'import subprocess,sys,time; t=time.perf_counter(); subprocess.run(sys.argv[1:],check=True); print("%.6f"%(time.perf_counter()-t))' "$@"
}
for i in $(seq "$runs"); do
  wine build/windows/zip_extract_time.exe "$(winpath "$archive")" "$(winpath "$scratch")" 1 \
    </dev/null >>"$work/ours" 2>/dev/null
  mkdir -p "$scratch/u"
  timed unzip -q -o "$archive" -d "$scratch/u" >>"$work/unzip"
  rm -rf "$scratch/u"
  if command -v bsdtar >/dev/null; then
    mkdir -p "$scratch/b"
    timed bsdtar -x -f "$archive" -C "$scratch/b" >>"$work/bsdtar"
    rm -rf "$scratch/b"
  fi
done

python3 - "$work" "$archive" <<'PY'
import json, os, statistics, sys, zipfile
work, archive = sys.argv[1], sys.argv[2]
total = sum(i.file_size for i in zipfile.ZipFile(archive).infolist())
def line(name, v):
    print("%-32s %10.0f %10.0f %10.0f %4d" % (name, statistics.median(v), min(v), max(v), len(v)))
order = {"ours": 0, "zlib": 1, "libdeflate": 2}
def key(name):
    stream, peer = name.rsplit("/", 1)
    return (stream != "archive", stream, order[peer])
for build, label in (("gcc", "g++ -O3, as shipped"), ("clang", "clang++ -O3")):
    rows, by_run = {}, {}
    for b in json.load(open(os.path.join(work, "bench-%s.json" % build)))["benchmarks"]:
        if b.get("run_type") == "iteration" and "bytes_per_second" in b:
            name = b["run_name"].replace("/real_time", "")
            rows.setdefault(name, []).append(b["bytes_per_second"] / 1e6)
            by_run[name, b.get("repetition_index", 0)] = b["bytes_per_second"]
    print("%-32s %10s %10s %10s %4s   ours built with %s" % ("decode, MB/s of output", "median", "min", "max", "runs", label))
    for name in sorted(rows, key=key):
        line(name, rows[name])
    # Ratios run by run: the repetitions are interleaved, so repetition i of every decoder
    # ran in the same round, and a slower moment of the machine slows them alike.
    def ratios(stream, peer):
        return [by_run[stream + "/ours", i] / by_run[stream + "/" + peer, i]
                for i in range(len(rows[stream + "/ours"])) if (stream + "/" + peer, i) in by_run]
    def show(v):
        return "%.2f (%.2f..%.2f)" % (statistics.median(v), min(v), max(v))
    for name in sorted(rows, key=key):
        stream, peer = name.rsplit("/", 1)
        if peer == "ours":
            print("  %-22s ours / libdeflate %s, ours / zlib %s, run by run"
                  % (stream, show(ratios(stream, "libdeflate")), show(ratios(stream, "zlib"))))
    print()
print("%-32s %10s %10s %10s %4s" % ("whole extraction, MB/s", "median", "min", "max", "runs"))
for peer, label in (("ours", "ExtractZip under Wine"), ("unzip", "unzip -q"), ("bsdtar", "bsdtar -x")):
    path = os.path.join(work, peer)
    if os.path.exists(path):
        secs = [float(x) for x in open(path).read().split()]
        line(label, [total / 1e6 / s for s in secs])
print("(%d files, %.0f MB unpacked)" % (len(zipfile.ZipFile(archive).infolist()), total / 1e6))
PY
