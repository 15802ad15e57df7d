#!/bin/bash
# Checks that no layer includes a header of a layer above it, builds everything and runs
# every test: the Windows program and its tests under Wine
# (in a private prefix, with an Xvfb display), then the portable parts natively with
# sanitizers, then each fuzz target for a bounded time. The tests whose paths depend on the
# processor count run twice: with Wine seeing this machine's processors, and seeing 8 as
# most users' machines have (the *-8cpu presets, a prefix of their own each). The release
# is built from throwaway values in two folders and signed (scripts/lib/release-check.sh).
# Last come the fault campaign and the power cuts, whole installations one case each.
set -u
cd "$(dirname "$0")/.."
. scripts/lib/packages.sh

fail=0
step() { echo; echo "=== $*"; }

step "layers"
scripts/lib/check-layers.sh || fail=1
step "build (Windows, cross)"
cmake --preset windows >/dev/null && cmake --build --preset windows || exit 1
step "build (sandbox: release and the sandbox flavour)"
scripts/lib/sandbox.sh || exit 1
step "build (native)"
cmake --preset native >/dev/null && cmake --build --preset native || exit 1
step "release (built in two folders, signed with a throwaway certificate)"
scripts/lib/release-check.sh || fail=1

xpid=$(mktemp)
display=$(scripts/lib/xvfb.sh "$xpid")
export DISPLAY=":$display"
export VELMORA_WINEPREFIX="$PWD/build/windows/wineprefix"
cleanup() {
  WINEPREFIX="$VELMORA_WINEPREFIX" wineserver -k 2>/dev/null
  WINEPREFIX="$VELMORA_WINEPREFIX-8cpu" wineserver -k 2>/dev/null
  WINEPREFIX="$VELMORA_WINEPREFIX-144dpi" wineserver -k 2>/dev/null
  scripts/lib/unprivileged.sh build/windows/unprivileged kill
  scripts/lib/unprivileged.sh build/sandbox/unprivileged kill
  VELMORA_PROCESSORS=8 scripts/lib/unprivileged.sh build/sandbox/unprivileged kill
  scripts/lib/sandbox-server.sh stop build/sandbox build/sandbox/release 2>/dev/null
  scripts/lib/full-disk.sh down build/sandbox 2>/dev/null
  VELMORA_PROCESSORS=8 scripts/lib/sandbox-server.sh stop build/sandbox build/sandbox/release 2>/dev/null
  VELMORA_PROCESSORS=8 scripts/lib/full-disk.sh down build/sandbox 2>/dev/null
  kill "$(cat "$xpid")" 2>/dev/null
  rm -f "$xpid"
}
trap cleanup EXIT

step "wine prefix"
scripts/lib/wine-prefix.sh "$VELMORA_WINEPREFIX" || exit 1

step "fuzz (bounded)"
scripts/lib/fuzz.sh "${VELMORA_FUZZ_SECONDS:-60}" || fail=1

step "tests (native)"
ctest --preset native || fail=1
step "tests (Windows, under Wine)"
ctest --preset windows || fail=1
step "tests (Windows, under Wine seeing 8 processors)"
ctest --preset windows-8cpu || fail=1
step "whole installations (sandbox, under Wine)"
ctest --preset sandbox || fail=1
step "whole installations (sandbox, under Wine seeing 8 processors)"
ctest --preset sandbox-8cpu || fail=1
step "fault injection (sandbox, one installation per injected fault)"
ctest --preset faults || fail=1
step "power cuts (sandbox, one installation cut short per case, then the next)"
ctest --preset powercuts || fail=1
exit $fail
