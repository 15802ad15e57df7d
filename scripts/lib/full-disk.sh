#!/bin/sh
# The drives of the full-disk and read-only tests, each a tmpfs mounted in the build folder
# and mapped to a drive of the sandbox's Wine prefix: V: small, W: read-only. Mounting
# needs root, as the test command runs.
#   full-disk.sh up BUILD      mounted and mapped
#   full-disk.sh down BUILD    unmapped and unmounted
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${2:?build folder}" && pwd)
mnt="$build/fulldisk"
# The sandbox's prefix, or with VELMORA_PROCESSORS=N the one of its own (scripts/lib/wine-env.sh).
. "$here/scripts/lib/wine-env.sh"
velmora_wine_env "$here" "$build/wineprefix" || exit 1
drive="$WINEPREFIX/dosdevices/v:"
ro="$build/readonly"
rodrive="$WINEPREFIX/dosdevices/w:"
case "${1:?up or down}" in
up)
  mkdir -p "$mnt" "$ro"
  # Room for an installation and a few copies of its largest files; the tests fill the
  # rest themselves.
  mountpoint -q "$mnt" || mount -t tmpfs -o size=32m,mode=0755 velmora-fulldisk "$mnt"
  ln -sfn "$mnt" "$drive"
  # Read-only media, with an install folder made while it could still be written.
  if ! mountpoint -q "$ro"; then
    mount -t tmpfs -o size=1m,mode=0755 velmora-readonly "$ro"
    mkdir "$ro/Velmora"
    mount -o remount,ro "$ro"
  fi
  ln -sfn "$ro" "$rodrive"
  ;;
down)
  rm -f "$drive" "$rodrive"
  if mountpoint -q "$mnt"; then umount "$mnt"; fi
  if mountpoint -q "$ro"; then umount "$ro"; fi
  rmdir "$mnt" "$ro" 2>/dev/null || true
  ;;
esac
