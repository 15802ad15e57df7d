#!/bin/bash
# Runs the setup under Wine. With a display the user drives the wizard; without one it
# runs under a private Xvfb, a picture of the window is saved, and the window is closed.
set -u
cd "$(dirname "$0")/.."
. scripts/packages.sh
cmake --preset windows >/dev/null && cmake --build --preset windows --target VelmoraSetup || exit 1

export VELMORA_WINEPREFIX="$PWD/build/windows/wineprefix"
xpid=$(mktemp)
own_display=0
if [ -z "${DISPLAY:-}" ]; then
  DISPLAY=":$(scripts/xvfb.sh "$xpid")"
  export DISPLAY
  own_display=1
fi
cleanup() {
  WINEPREFIX="$VELMORA_WINEPREFIX" wineserver -k 2>/dev/null
  [ "$own_display" = 1 ] && kill "$(cat "$xpid")" 2>/dev/null
  rm -f "$xpid"
}
trap cleanup EXIT
scripts/wine-prefix.sh "$VELMORA_WINEPREFIX" || exit 1

exe="$PWD/build/windows/VelmoraSetup.exe"
if [ "$own_display" = 0 ]; then
  scripts/wine-run.sh "$exe"
  exit $?
fi
mkdir -p build/demo
WINEPREFIX="$VELMORA_WINEPREFIX" WINEDEBUG=-all wine "$exe" >/dev/null 2>&1 &
sleep 4
xwd -root -silent | convert xwd:- build/demo/window.png && echo "picture: $PWD/build/demo/window.png"
WINEPREFIX="$VELMORA_WINEPREFIX" wineserver -k
