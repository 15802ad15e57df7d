#!/bin/sh
# The small drive of the full-disk tests: a tmpfs mounted in the build folder and mapped to
# drive V: of the sandbox's Wine prefix. Mounting needs root, as the test command runs.
#   full-disk.sh up BUILD      mounted and mapped
#   full-disk.sh down BUILD    unmapped and unmounted
set -e
build=$(cd "${2:?build folder}" && pwd)
mnt="$build/fulldisk"
drive="$build/wineprefix/dosdevices/v:"
case "${1:?up or down}" in
up)
  mkdir -p "$mnt"
  # Room for an installation and a few copies of its largest files; the tests fill the
  # rest themselves.
  mountpoint -q "$mnt" || mount -t tmpfs -o size=32m,mode=0755 velmora-fulldisk "$mnt"
  ln -sfn "$mnt" "$drive"
  ;;
down)
  rm -f "$drive"
  if mountpoint -q "$mnt"; then umount "$mnt"; fi
  rmdir "$mnt" 2>/dev/null || true
  ;;
esac
