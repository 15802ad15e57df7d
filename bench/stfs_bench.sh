#!/bin/bash
# Package extraction and file hashing under Wine against cp and sha256sum on the same
# bytes in the same run (a benchmark, not part of CI). Prints throughputs, ratios and the
# reader's peak memory. Usage: bench/stfs_bench.sh [package MiB, default 1024]
# Each side runs several times, alternating; every figure is the median with the spread
# (min..max) over the runs.
# The generated files live in one scratch folder, deleted at the end: in the tmpfs /dev/shm
# where there is one, so that the figures are those of the programs rather than of a disk
# (VELMORA_BENCH_DIR names another folder, a disk's for instance).
set -eu
cd "$(dirname "$0")/.."
mib=${1:-1024}
runs=${VELMORA_BENCH_RUNS:-5}
cmake --preset windows >/dev/null
cmake --build --preset windows --target wintool_stfs >/dev/null
export VELMORA_WINEPREFIX="$PWD/build/windows/wineprefix"
scripts/lib/wine-prefix.sh "$VELMORA_WINEPREFIX" >/dev/null
tool="$PWD/build/windows/wintool_stfs.exe"

scratch=${VELMORA_BENCH_DIR:-/dev/shm}
[ -d "$scratch" ] && [ -w "$scratch" ] || scratch="$PWD/build"
work=$(mktemp -d -p "$scratch" stfs_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
win() { echo "Z:$(echo "$1" | tr / '\\')"; }
now() { date +%s.%N; }
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p"; }

echo "package: ${mib} MiB, mostly consecutive files, every tenth one fragmented; in $scratch ($(stat -f -c %T "$scratch"))"
python3 tests/fixtures/stfs_writer.py bench "$work/pkg" --mib "$mib" >/dev/null
small=$((mib / 8))
python3 tests/fixtures/stfs_writer.py bench "$work/small" --mib "$small" >/dev/null
bytes=$(stat -c %s "$work/pkg")
data=$((mib * 1048576))
cat "$work/pkg" >/dev/null  # both sides start from the page cache
# One round untimed: the first writes of a run meet a cold Wine and fresh tmpfs pages.
scripts/lib/wine-run.sh "$tool" extract "$(win "$work/pkg")" "$(win "$work/dest")" >/dev/null
scripts/lib/wine-run.sh "$tool" win32copy "$(win "$work/pkg")" "$(win "$work/copy")" >/dev/null
rm -rf "$work/dest" "$work/copy"

: >"$work/cp.s"; : >"$work/x.s"; : >"$work/w.s"; : >"$work/f.s"
peak=""
for i in $(seq $runs); do
  sync  # every timed step starts without dirty pages of the one before
  t0=$(now); cp "$work/pkg" "$work/copy"; t1=$(now)
  rm -f "$work/copy"
  sync
  out=$( { /usr/bin/time -f "maxrss_kib=%M" scripts/lib/wine-run.sh "$tool" extract \
      "$(win "$work/pkg")" "$(win "$work/dest")"; } 2>&1)
  [ "$(echo "$out" | field ok)" = 1 ] || { echo "extraction failed: $out"; exit 1; }
  rm -rf "$work/dest"
  sync
  raw=$(scripts/lib/wine-run.sh "$tool" copy "$(win "$work/pkg")" "$(win "$work/copy")")
  rm -f "$work/copy"
  echo "$raw" | field seconds >>"$work/w.s"
  sync
  raw=$(scripts/lib/wine-run.sh "$tool" win32copy "$(win "$work/pkg")" "$(win "$work/copy")")
  [ "$(echo "$raw" | field ok)" = 1 ] || { echo "Win32 copy failed: $raw"; exit 1; }
  rm -f "$work/copy"
  echo "$raw" | field seconds >>"$work/f.s"
  awk -v x="$t0" -v y="$t1" 'BEGIN{print y-x}' >>"$work/cp.s"
  echo "$out" | field seconds >>"$work/x.s"
  peak=$(echo "$out" | field peak_private_kib)
  ws=$(echo "$out" | field peak_working_set_kib)
  rss=$(echo "$out" | field maxrss_kib)
done
sync
out=$( { /usr/bin/time -f "maxrss_kib=%M" scripts/lib/wine-run.sh "$tool" extract \
    "$(win "$work/small")" "$(win "$work/dest_small")"; } 2>&1)
rm -rf "$work/dest_small"
python3 - "$work" "$bytes" "$data" <<'PY'
import os, statistics, sys
work, size, data = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
runs = {k: [float(x) for x in open(os.path.join(work, k + ".s")).read().split()] for k in ("cp", "w", "f", "x")}
def rate(k, n):  # MiB/s per run
    return [n / s / 1048576 for s in runs[k]]
def show(label, k, n, note=""):
    v, t = rate(k, n), runs[k]
    print("%-24s %7.3f s (%.3f..%.3f) %7.0f MiB/s (%.0f..%.0f), %d runs%s"
          % (label, statistics.median(t), min(t), max(t), statistics.median(v), min(v), max(v),
             len(v), note))
show("cp of the package:", "cp", size)
show("Win32 copy under Wine:", "f", size, "; ReadFile/WriteFile, 1 MiB pieces (the floor)")
show("stream copy under Wine:", "w", size, "; fread/fwrite, 680 KiB pieces")
show("ExtractStfs under Wine:", "x", data, "; MiB/s of file data")
for label, k in (("Win32 copy", "f"), ("cp", "cp")):
    ratio = [a / b for a, b in zip(runs["x"], runs[k])]
    print("extraction time / %s time: %.2f (%.2f..%.2f, run by run)" % (label, statistics.median(ratio), min(ratio), max(ratio)))
PY
echo "peak memory of the Windows process, before->after the extraction, KiB:"
echo "  ${mib} MiB package: working set $ws, private $peak; whole Wine process max RSS $rss"
echo "  ${small} MiB package: working set $(echo "$out" | field peak_working_set_kib)," \
     "private $(echo "$out" | field peak_private_kib); whole Wine process max RSS $(echo "$out" | field maxrss_kib)"

head -c 209715200 "$work/pkg" >"$work/hash200"
rm -f "$work/pkg" "$work/small"
: >"$work/sum.s"; : >"$work/h.s"
for i in $(seq $runs); do
  t0=$(now); sum=$(sha256sum "$work/hash200" | cut -c1-64); t1=$(now)
  out=$(scripts/lib/wine-run.sh "$tool" hash "$(win "$work/hash200")" SHA256)
  [ "$(echo "$out" | field digest)" = "$sum" ] || { echo "digests differ: $out vs $sum"; exit 1; }
  awk -v x="$t0" -v y="$t1" 'BEGIN{print y-x}' >>"$work/sum.s"
  echo "$out" | field seconds >>"$work/h.s"
done
python3 - "$work" <<'PY'
import os, statistics, sys
work = sys.argv[1]
for label, k in (("sha256sum, 200 MiB:", "sum"), ("HashFile SHA256 (Wine):", "h")):
    v = [200 / float(x) for x in open(os.path.join(work, k + ".s")).read().split()]
    print("%-28s %8.1f MiB/s  (%.1f..%.1f, %d runs)" % (label, statistics.median(v), min(v), max(v), len(v)))
PY
echo "(medians of $runs runs each; extraction and hashing timed inside the Windows process)"
