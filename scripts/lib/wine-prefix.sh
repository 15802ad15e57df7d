#!/bin/sh
# Creates the private Wine prefix given as $1 once (quiet, no Mono or Gecko prompts) and
# keeps a persistent wineserver with its system services running for it, so the tests do
# not pay Wine's start-up each time. `wineserver -k` with the same WINEPREFIX ends it.
# With VELMORA_PROCESSORS=N it is the prefix PREFIX-Ncpu, whose Wine sees N processors
# (scripts/lib/wine-env.sh). With a DPI as $2, the prefix's screen has that many dots per inch.
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/scripts/lib/wine-env.sh"
velmora_wine_env "$here" "${1:?prefix folder}" || exit 1
prefix=$WINEPREFIX
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine maps file names with letters outside ASCII only under a UTF-8 Unix locale.
export LC_ALL=C.UTF-8
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  start=$(date +%s.%N)
  wineboot -i >/dev/null 2>&1 </dev/null || true
  # The prefix is made once wineboot returns. On a busy machine Wine has been seen to start
  # its services twice, and the first set then never ends, so a plain wait for the server
  # would never return: wait a minute at most, then end the server (it saves the registry).
  timeout 60 wineserver -w || wineserver -k 2>/dev/null || true
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "wine prefix ready in %.1f s\n", b - a }'
fi
if [ -n "${2:-}" ] && ! grep -q "\"LogPixels\"=dword:$(printf '%08x' "$2")" "$prefix/user.reg"; then
  velmora_set_dpi "$2"
fi
# Wine's own fonts (fonts-wine): this Wine looks for them only in the prefix's Fonts folder,
# which nothing fills, and without them draws its title bar's buttons as letters.
fonts="$prefix/drive_c/windows/Fonts"
if [ -f /usr/share/wine/fonts/tahoma.ttf ] && [ ! -e "$fonts/tahoma.ttf" ]; then
  mkdir -p "$fonts"
  ln -sf /usr/share/wine/fonts/* "$fonts/"
fi
wineserver -p >/dev/null 2>&1 </dev/null || true
# Test windows are unmanaged: with no window manager on the Xvfb display, Wine would wait
# about a second for one at every window that is shown or hidden. The setup itself stays
# managed, for a user's own display (scripts/demo.sh).
if ! grep -q '"Managed"="N"' "$prefix/user.reg" 2>/dev/null; then
  reg=$(mktemp --suffix=.reg)
  printf '%s\r\n' 'REGEDIT4' '' '[HKEY_CURRENT_USER\Software\Wine\X11 Driver]' '"Managed"="N"' '' \
    '[HKEY_CURRENT_USER\Software\Wine\AppDefaults\VelmoraSetup.exe\X11 Driver]' '"Managed"="Y"' >"$reg"
  wine regedit /S "$(winepath -w "$reg" 2>/dev/null)" >/dev/null 2>&1 </dev/null || true
  rm -f "$reg"
fi
# Start the services now, detached from whoever called us.
wine cmd /c exit >/dev/null 2>&1 </dev/null || true
