#!/bin/bash
# Package extraction under Wine, this tree against another revision's, with hyperfine (a
# benchmark, not part of CI): how much a change to the reader costs or saves, whole
# programs timed, Wine's start included on both sides.
# Usage: bench/stfs_ab.sh REVISION [package MiB, default 1024]
# The revision's tree is exported (git archive) and its bench driver built beside this
# tree's in build/stfs_ab. The package and the unpacked files live in /dev/shm, a tmpfs,
# where a flush costs next to nothing; VELMORA_BENCH_DIR names another folder, a disk's,
# where it costs what the disk takes to write the data. VELMORA_BENCH_RUNS (default 10);
# VELMORA_BENCH_PACKAGE names a package to take instead of the generated one.
set -eu
cd "$(dirname "$0")/.."
rev=$1
mib=${2:-1024}
runs=${VELMORA_BENCH_RUNS:-10}
here=$PWD
base="$here/build/stfs_ab/$(git rev-parse --short "$rev")"
if [ ! -x "$base/build/windows/wintool_stfs.exe" ]; then
  rm -rf "$base"
  mkdir -p "$base"
  git archive "$rev" | tar -x -C "$base"
  (cd "$base" && cmake --preset windows >/dev/null &&
    cmake --build --preset windows -j 6 --target wintool_stfs >/dev/null)
fi
cmake --preset windows >/dev/null
cmake --build --preset windows -j 6 --target wintool_stfs >/dev/null
export VELMORA_WINEPREFIX="$here/build/windows/wineprefix"
scripts/lib/wine-prefix.sh "$VELMORA_WINEPREFIX" >/dev/null

scratch=${VELMORA_BENCH_DIR:-/dev/shm}
[ -d "$scratch" ] && [ -w "$scratch" ] || scratch="$here/build"
work=$(mktemp -d -p "$scratch" stfs_ab.XXXXXX)
trap 'rm -rf "$work"' EXIT
win() { echo "Z:$(echo "$1" | tr / '\\')"; }
if [ -n "${VELMORA_BENCH_PACKAGE:-}" ]; then
  cp "$VELMORA_BENCH_PACKAGE" "$work/pkg"
  mib=$(($(stat -c %s "$work/pkg") / 1048576))
  echo "package: $VELMORA_BENCH_PACKAGE, $mib MiB, in $scratch ($(stat -f -c %T "$scratch"))"
else
  files=$(python3 tests/fixtures/stfs_writer.py bench "$work/pkg" --mib "$mib" | cut -d' ' -f1)
  echo "package: $mib MiB, $files files, in $scratch ($(stat -f -c %T "$scratch"))"
fi
run="$here/scripts/lib/wine-run.sh"
extract() { echo "$run $1 extract '$(win "$work/pkg")' '$(win "$work/dest")'"; }
hyperfine --runs "$runs" --warmup 1 --prepare "rm -rf '$work/dest'; sync" \
  --export-json "$work/times.json" --style basic \
  -n "$(git rev-parse --short "$rev")" "$(extract "$base/build/windows/wintool_stfs.exe")" \
  -n "this tree" "$(extract "$here/build/windows/wintool_stfs.exe")"
python3 - "$work/times.json" "$mib" <<'PY'
import json, statistics, sys
results = json.load(open(sys.argv[1]))["results"]
mib = int(sys.argv[2])
for r in results:
    t = r["times"]
    print("%-10s median %.3f s (%.3f..%.3f), %.0f MiB/s, %d runs"
          % (r["command"], statistics.median(t), min(t), max(t), mib / statistics.median(t), len(t)))
base, this = (statistics.median(r["times"]) for r in results)
print("this tree / %s, medians: %.3f" % (results[0]["command"], this / base))
PY
