#!/bin/bash
# Download throughput: bc::Download under Wine against curl, both fetching the same
# 200 MB body from the same loopback server in the same run, over HTTP and over HTTPS.
# Prints each run (with the progress reports of bc::Download: at most one per distinct
# percent, so at most 101 for 0..100), then per scheme the median throughput of each
# client and their ratio (bar: bc::Download at least half of curl's). Runs alternate
# between the clients, so that both see the same machine load.
#   bench/download.sh [runs=3] [bytes=209715200]
# Needs the cross build (build/windows/download_bench.exe); no display is needed.
set -eu
cd "$(dirname "$0")/.."
runs=${1:-3}
bytes=${2:-209715200}
exe=$PWD/build/windows/download_bench.exe
[ -x "$exe" ] || { echo "build the windows preset first" >&2; exit 1; }
export VELMORA_WINEPREFIX="$PWD/build/windows/wineprefix"
scripts/lib/wine-prefix.sh "$VELMORA_WINEPREFIX" >/dev/null

state=$(mktemp -d)
work=$(mktemp -d)
cleanup() {
  tests/fixtures/http_fixture.sh stop "$state"
  rm -rf "$state" "$work"
}
trap cleanup EXIT
tests/fixtures/http_fixture.sh start "$state" --only http,https --idle 600 >/dev/null
port() { grep "^$1=" "$state/ports.txt" | cut -d= -f2; }
winpath() { echo "Z:$1" | tr / '\\'; }

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for scheme in http https; do
  url="$scheme://localhost:$(port $scheme)/body/$bytes"
  : >"$work/curl.txt"
  : >"$work/ours.txt"
  for i in $(seq "$runs"); do
    c=$(curl -s --cacert "$state/certs/ca.pem" -o "$work/curl.bin" -w '%{speed_download}' "$url")
    [ "$(stat -c %s "$work/curl.bin")" = "$bytes" ] || { echo "curl got a short body" >&2; exit 1; }
    rm -f "$work/curl.bin"
    line=$(scripts/lib/wine-run.sh "$exe" "$url" "$(winpath "$work/ours.bin")" \
      "$(winpath "$state/certs/ca.der")" | tr -d '\r')
    rm -f "$work/ours.bin"
    echo "$scheme run $i: curl bytes_per_second=${c%.*} | bc::Download $line"
    [ "$(sed -n 's/.*ok=\([01]\).*/\1/p' <<<"$line")" = 1 ] || { echo "download failed" >&2; exit 1; }
    echo "$c" >>"$work/curl.txt"
    sed -n 's/.*bytes_per_second=\([0-9]*\).*/\1/p' <<<"$line" >>"$work/ours.txt"
  done
  c=$(median <"$work/curl.txt")
  o=$(median <"$work/ours.txt")
  awk -v c="$c" -v o="$o" -v s="$scheme" -v n="$runs" 'BEGIN {
    printf "%s, median of %d: curl %.0f MB/s, bc::Download %.0f MB/s, ratio %.2f (bar 0.50)\n",
      s, n, c / 1e6, o / 1e6, o / c }'
done

# Where the ceiling under Wine lies: the same body read with the platform's plain socket
# calls in 8 KiB pieces (what Wine's WinHTTP does below WinHttpReadData) and in 64 KiB ones.
for piece in 8192 65536; do
  line=$(scripts/lib/wine-run.sh "$exe" --socket "$(port http)" "$bytes" "$piece" | tr -d '\r')
  echo "socket reads under Wine: $line"
done
