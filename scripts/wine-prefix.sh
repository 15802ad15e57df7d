#!/bin/sh
# Creates the private Wine prefix given as $1 once (quiet, no Mono or Gecko prompts) and
# keeps a persistent wineserver with its system services running for it, so the tests do
# not pay Wine's start-up each time. `wineserver -k` with the same WINEPREFIX ends it.
set -e
prefix=${1:?prefix folder}
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  start=$(date +%s.%N)
  wineboot -i >/dev/null 2>&1 </dev/null || true
  wineserver -w
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "wine prefix ready in %.1f s\n", b - a }'
fi
wineserver -p >/dev/null 2>&1 </dev/null || true
# Start the services now, detached from whoever called us.
wine cmd /c exit >/dev/null 2>&1 </dev/null || true
