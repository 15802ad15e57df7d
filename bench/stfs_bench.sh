#!/bin/bash
# Package extraction and file hashing under Wine against cp and sha256sum on the same
# bytes in the same run (a benchmark, not part of CI). Prints throughputs, ratios and the
# reader's peak memory. Usage: bench/stfs_bench.sh [package MiB, default 1024]
# The machine is shared, so each side takes its best of several alternating runs.
# The generated files live in one scratch folder under build/ and are deleted at the end.
set -eu
cd "$(dirname "$0")/.."
mib=${1:-1024}
runs=${VELMORA_BENCH_RUNS:-5}
cmake --preset windows >/dev/null
cmake --build --preset windows --target wintool_stfs >/dev/null
export VELMORA_WINEPREFIX="$PWD/build/windows/wineprefix"
scripts/wine-prefix.sh "$VELMORA_WINEPREFIX" >/dev/null
tool="$PWD/build/windows/wintool_stfs.exe"

work=$(mktemp -d -p "$PWD/build" stfs_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
win() { echo "Z:$(echo "$1" | tr / '\\')"; }
now() { date +%s.%N; }
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p"; }

echo "package: ${mib} MiB, mostly consecutive files, every tenth one fragmented"
python3 tests/fixtures/stfs_writer.py bench "$work/pkg" --mib "$mib" >/dev/null
small=$((mib / 8))
python3 tests/fixtures/stfs_writer.py bench "$work/small" --mib "$small" >/dev/null
bytes=$(stat -c %s "$work/pkg")
data=$((mib * 1048576))
cat "$work/pkg" >/dev/null  # both sides start from the page cache

best_cp=999999 best_x=999999 best_w=999999 peak=""
for i in $(seq $runs); do
  sync  # every timed step starts without dirty pages of the one before
  t0=$(now); cp "$work/pkg" "$work/copy"; t1=$(now)
  rm -f "$work/copy"
  sync
  out=$( { /usr/bin/time -f "maxrss_kib=%M" scripts/wine-run.sh "$tool" extract \
      "$(win "$work/pkg")" "$(win "$work/dest")"; } 2>&1)
  [ "$(echo "$out" | field ok)" = 1 ] || { echo "extraction failed: $out"; exit 1; }
  rm -rf "$work/dest"
  sync
  raw=$(scripts/wine-run.sh "$tool" copy "$(win "$work/pkg")" "$(win "$work/copy")")
  rm -f "$work/copy"
  best_w=$(awk -v a="$best_w" -v b="$(echo "$raw" | field seconds)" 'BEGIN{print (b<a)?b:a}')
  best_cp=$(awk -v a="$best_cp" -v b="$(awk -v x="$t0" -v y="$t1" 'BEGIN{print y-x}')" 'BEGIN{print (b<a)?b:a}')
  best_x=$(awk -v a="$best_x" -v b="$(echo "$out" | field seconds)" 'BEGIN{print (b<a)?b:a}')
  peak=$(echo "$out" | field peak_private_kib)
  ws=$(echo "$out" | field peak_working_set_kib)
  rss=$(echo "$out" | field maxrss_kib)
done
sync
out=$( { /usr/bin/time -f "maxrss_kib=%M" scripts/wine-run.sh "$tool" extract \
    "$(win "$work/small")" "$(win "$work/dest_small")"; } 2>&1)
rm -rf "$work/dest_small"
awk -v cp="$best_cp" -v x="$best_x" -v w="$best_w" -v bytes="$bytes" -v data="$data" 'BEGIN {
  printf "cp of the package:          %6.3f s  %7.1f MiB/s\n", cp, bytes / cp / 1048576
  printf "stream copy under Wine:     %6.3f s  %7.1f MiB/s (fread/fwrite, 680 KiB pieces)\n", w, bytes / w / 1048576
  printf "ExtractStfs under Wine:     %6.3f s  %7.1f MiB/s (file data)\n", x, data / x / 1048576
  printf "extraction / cp throughput: %.2f (bar: at least 0.50)\n", (data / x) / (bytes / cp)
  printf "extraction / Wine stream copy throughput: %.2f\n", (data / x) / (bytes / w)
}'
echo "peak memory of the Windows process, before->after the extraction, KiB:"
echo "  ${mib} MiB package: working set $ws, private $peak; whole Wine process max RSS $rss"
echo "  ${small} MiB package: working set $(echo "$out" | field peak_working_set_kib)," \
     "private $(echo "$out" | field peak_private_kib); whole Wine process max RSS $(echo "$out" | field maxrss_kib)"

head -c 209715200 "$work/pkg" >"$work/hash200"
rm -f "$work/pkg" "$work/small"
best_sum=999999 best_h=999999
for i in $(seq $runs); do
  t0=$(now); sum=$(sha256sum "$work/hash200" | cut -c1-64); t1=$(now)
  out=$(scripts/wine-run.sh "$tool" hash "$(win "$work/hash200")" SHA256)
  [ "$(echo "$out" | field digest)" = "$sum" ] || { echo "digests differ: $out vs $sum"; exit 1; }
  best_sum=$(awk -v a="$best_sum" -v b="$(awk -v x="$t0" -v y="$t1" 'BEGIN{print y-x}')" 'BEGIN{print (b<a)?b:a}')
  best_h=$(awk -v a="$best_h" -v b="$(echo "$out" | field seconds)" 'BEGIN{print (b<a)?b:a}')
done
awk -v s="$best_sum" -v h="$best_h" 'BEGIN {
  printf "sha256sum, 200 MiB:  %6.3f s  %7.1f MiB/s\n", s, 200 / s
  printf "HashFile SHA256 (Wine): %6.3f s  %7.1f MiB/s\n", h, 200 / h
  printf "HashFile / sha256sum throughput: %.2f\n", s / h
}'
echo "(best of $runs runs each; extraction and hashing timed inside the Windows process)"
