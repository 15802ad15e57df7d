#!/bin/bash
# Renders the wizard to PNG under a private Xvfb: every page, and the install page while it
# runs, after success and after a failure, at 96 and at 144 DPI, into build/pictures/96 and
# build/pictures/144. Uses its own Wine prefix (build/pictures/wineprefix), whose screen DPI
# it sets for each round.
set -u
cd "$(dirname "$0")/.."
. scripts/lib/packages.sh
. scripts/lib/wine-env.sh
cmake --preset windows >/dev/null && cmake --build --preset windows --target wizard_pictures || exit 1

out="$PWD/build/pictures"
export VELMORA_WINEPREFIX="$out/wineprefix"
export WINEPREFIX="$VELMORA_WINEPREFIX" WINEDEBUG=-all
mkdir -p "$out"
xpid=$(mktemp)
DISPLAY=":$(scripts/lib/xvfb.sh "$xpid")"
export DISPLAY
cleanup() {
  wineserver -k 2>/dev/null
  kill "$(cat "$xpid")" 2>/dev/null
  rm -f "$xpid"
}
trap cleanup EXIT
scripts/lib/wine-prefix.sh "$VELMORA_WINEPREFIX" || exit 1

status=0
for dpi in 96 144; do
  dir="$out/$dpi"
  rm -rf "$dir"
  mkdir -p "$dir"
  velmora_set_dpi "$dpi"
  scripts/lib/wine-run.sh build/windows/wizard_pictures.exe "$(winepath -w "$dir")" || status=1
  for bmp in "$dir"/*.bmp; do
    [ -f "$bmp" ] || continue
    convert "$bmp" "${bmp%.bmp}.png" && rm -f "$bmp"
  done
  echo "pictures at $dpi DPI: $dir"
  ls "$dir"
done
exit $status
