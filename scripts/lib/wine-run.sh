#!/bin/sh
# Runs a Windows executable in the build's private Wine prefix (ctest's emulator).
# The prefix lives in the build folder; scripts/lib/wine-prefix.sh creates it. With
# VELMORA_PROCESSORS=N, Wine sees N processors, in a prefix of its own (scripts/lib/wine-env.sh).
#
# Wine's helper processes (services, the desktop's explorer) outlive the program and
# inherit its standard handles; ctest would wait for them forever on its pipe. So the
# program's output goes through a file that is printed when the program ends.
here=$(cd "$(dirname "$0")/../.." && pwd)
: "${VELMORA_WINEPREFIX:=$here/build/windows/wineprefix}"
. "$here/scripts/lib/wine-env.sh"
velmora_wine_env "$here" "$VELMORA_WINEPREFIX" || exit 1
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine maps file names with letters outside ASCII only under a UTF-8 Unix locale.
export LC_ALL=C.UTF-8
out=$(mktemp)
wine "$@" >"$out" 2>&1 </dev/null
rc=$?
cat "$out"
rm -f "$out"
exit $rc
