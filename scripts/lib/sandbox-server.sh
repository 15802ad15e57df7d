#!/bin/sh
# The sandbox's loopback release server and private Wine prefix, up or down.
#   sandbox-server.sh start BUILD RELEASE   prefix ready (trusting the throwaway CA, its
#                                           desktop inside BUILD), server listening
#   sandbox-server.sh stop BUILD RELEASE
# The ports (release_ports.txt, written when the build is configured), owner, repository
# and account are the sandbox build's settings.
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
cmd=${1:?start or stop}
build=$(cd "${2:?build folder}" && pwd)
release=${3:?release folder}
state="$build/server"
. "$here/scripts/lib/wine-env.sh"
# With VELMORA_PROCESSORS=N, a prefix of its own whose Wine sees N processors.
velmora_wine_env "$here" "$build/wineprefix" || exit 1
prefix=$WINEPREFIX
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine maps file names with letters outside ASCII only under a UTF-8 Unix locale.
export LC_ALL=C.UTF-8

# Returns once the server has exited, so that a start right after finds its ports free.
stop_server() {
  if [ -f "$state/server.pid" ]; then
    pid=$(cat "$state/server.pid")
    if kill "$pid" 2>/dev/null; then
      i=0
      while kill -0 "$pid" 2>/dev/null && [ $i -lt 200 ]; do
        i=$((i + 1))
        sleep 0.05
      done
      kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$state/server.pid"
  fi
}

case "$cmd" in
start)
  stop_server
  mkdir -p "$state"
  "$here/tests/sandbox/make_tls.sh" "$state/tls"
  "$here/scripts/lib/wine-prefix.sh" "$prefix" >/dev/null
  # Trust the CA in this prefix only, and keep the desktop (the shortcut) in the build.
  wine "$here/build/windows/trust_ca.exe" "Z:$(echo "$state/tls/ca.der" | tr / '\\')" </dev/null >/dev/null 2>&1
  mkdir -p "$build/desktop"
  wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders' \
    /v Desktop /t REG_EXPAND_SZ /d "Z:$(echo "$build/desktop" | tr / '\\')" /f </dev/null >/dev/null 2>&1
  ports=$(cat "$build/release_ports.txt")
  set -- $ports
  rm -f "$state/ready" "$release/requests.log"
  python3 "$here/tests/sandbox/release_server.py" "$release" --api "$1" --web "$2" --raw "$3" \
    --owner velmora-test --repo velmora --account toolchain-test \
    --cert "$state/tls/server.pem" --key "$state/tls/server.key" --ready "$state/ready" \
    >"$state/server.out" 2>&1 </dev/null &
  echo $! >"$state/server.pid"
  i=0
  while [ ! -f "$state/ready" ]; do
    i=$((i + 1))
    if [ $i -gt 100 ] || ! kill -0 "$(cat "$state/server.pid")" 2>/dev/null; then
      cat "$state/server.out"
      echo "the release server did not start" >&2
      exit 1
    fi
    sleep 0.1
  done
  ;;
stop)
  stop_server
  wineserver -k 2>/dev/null || true
  ;;
esac
