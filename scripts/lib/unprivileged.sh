#!/bin/sh
# Runs a Windows program as an unprivileged user (uid 65534) in a Wine prefix of that
# user's own, where Wine enforces the read-only attribute as Windows does (for root it lets
# a read-only file be replaced or deleted). The prefix and the user's home live in the
# folder given as $1, which this script creates and hands to the user; `kill` as $2 ends
# that prefix's wineserver instead of running a program. With VELMORA_PROCESSORS=N, Wine
# sees N processors, in a prefix of its own (scripts/lib/wine-env.sh); the program draws on the
# display of $DISPLAY when there is one.
#   scripts/lib/unprivileged.sh build/windows/unprivileged path/to/program.exe [arguments]
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
base=${1:?folder for the home and the Wine prefix}
shift
mkdir -p "$base"
base=$(cd "$base" && pwd)
chown 65534:65534 "$base"
. "$here/scripts/lib/wine-env.sh"
velmora_wine_env "$here" "$base/wineprefix" || exit 1
as_user() {
  setpriv --reuid=65534 --regid=65534 --clear-groups \
    env HOME="$base" WINEPREFIX="$WINEPREFIX" WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" LC_ALL=C.UTF-8 "$@"
}
# The user must pass through every folder on the way to its home and to the program. A
# checkout in a folder that only its owner may enter (as `mktemp -d` makes them) gets the
# right to pass through, and no more, on its own folders; a folder above the checkout that
# the user cannot pass is named, and left as it is.
reachable() {
  rest=${1#/}
  walked=
  while [ -n "$rest" ]; do
    part=${rest%%/*}
    case "$rest" in
      */*) rest=${rest#*/} ;;
      *) rest= ;;
    esac
    [ -n "$part" ] || continue
    walked="$walked/$part"
    [ -d "$walked" ] || break
    as_user test -x "$walked" && continue
    case "$walked/" in
      "$here"/*) chmod o+x "$walked" ;;
      *)
        echo "unprivileged.sh: uid 65534 cannot pass through $walked, above $here" >&2
        return 1
        ;;
    esac
  done
}
reachable "$base" || exit 1
if [ "${1:-}" = kill ]; then
  as_user wineserver -k 2>/dev/null || true
  exit 0
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  as_user wineboot -i >/dev/null 2>&1 </dev/null || true
  # As in wine-prefix.sh: a minute at most for the server to end by itself.
  as_user timeout 60 wineserver -w || as_user wineserver -k 2>/dev/null || true
fi
# As in wine-run.sh: Wine's helper processes keep inherited handles open, so the output
# goes through a file that is printed once the program has ended.
case "$1" in
  /*) reachable "$(dirname "$1")" || exit 1 ;;
esac
out=$(mktemp)
chown 65534:65534 "$out"
rc=0
as_user wine "$@" >"$out" 2>&1 </dev/null || rc=$?
cat "$out"
rm -f "$out"
exit $rc
