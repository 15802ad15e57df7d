#!/bin/bash
# Runs the sandbox setup under Wine against the loopback release server (HTTPS, with a
# throwaway CA that only the sandbox's private prefix trusts).
# With a display, you drive the wizard: pick the printed game package on "Your game".
# Without one, the wizard is driven through all four pages under a private Xvfb to
# "Done - Velmora is installed" and Play; a picture of each page is saved, and the install
# folder and its setup_log.txt are printed. Either way nothing is left running.
set -u
cd "$(dirname "$0")/.."
. scripts/lib/packages.sh
cmake --preset windows >/dev/null || exit 1
scripts/lib/sandbox.sh >/dev/null || exit 1

build="$PWD/build/sandbox"
release="$build/release"
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
xpid=$(mktemp)
own_display=0
if [ -z "${DISPLAY:-}" ]; then
  DISPLAY=":$(scripts/lib/xvfb.sh "$xpid")"
  export DISPLAY
  own_display=1
fi
cleanup() {
  scripts/lib/sandbox-server.sh stop "$build" "$release" >/dev/null 2>&1
  [ "$own_display" = 1 ] && kill "$(cat "$xpid")" 2>/dev/null
  rm -f "$xpid"
}
trap cleanup EXIT
scripts/lib/sandbox-server.sh start "$build" "$release" || exit 1

win() { echo "Z:$(echo "$1" | tr / '\\')"; }
package="$release/game/Quorrel"
exe="$build/VelmoraSetup.exe"
if [ "$own_display" = 0 ]; then
  echo "Your game: pick the package file $(win "$package")"
  wine "$exe" >/dev/null 2>&1
  exit 0
fi

pictures="$PWD/build/demo/pictures"
install="$PWD/build/demo/Velmora"
rm -rf "$pictures" "$install"
mkdir -p "$pictures"
drive() { wine "$PWD/build/windows/drive_wizard.exe" "$@" </dev/null; }
shot() { sleep 0.7; xwd -silent -name "$1" | convert xwd:- "$pictures/$2.png"; }

wine "$exe" >/dev/null 2>&1 &
drive wait || exit 1
drive dir "$(win "$install")"
shot "Velmora - Setup" 1-welcome
drive next
drive game "$(win "$package")"
shot "Velmora - Setup" 2-your-game
drive next
shot "Velmora - Setup" 3-settings
drive next
sleep 2
shot "Velmora - Setup" 4-install-running
status=$(drive done 900)
rc=$?
shot "Velmora - Setup" 5-install-done
echo "status: $status"
if [ $rc -eq 0 ]; then
  drive next
  drive closed 30
  sleep 2
  shot "Velmora" 6-play-launcher
fi
echo
echo "install folder: $install"
(cd "$install" && find . -path ./_tools -prune -o -path ./_cache/pack -prune -o -print | sort)
echo
echo "setup_log.txt:"
cat "$install/setup_log.txt"
echo
echo "pictures: $pictures"
ls "$pictures"
exit $rc
