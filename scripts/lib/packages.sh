#!/bin/sh
# Installs the Debian packages the build, the tests and the demo need, when missing.
# Sourced by scripts/test.sh and scripts/demo.sh; needs root. Also sets the environment
# that every script starting Wine relies on.
# Wine maps file names with letters outside ASCII only under a UTF-8 Unix locale.
export LC_ALL=C.UTF-8
# fonts-wine is Wine's own fonts, which every Wine installation has (a recommendation of
# wine, left out by --no-install-recommends): without them Wine draws its title bar's
# buttons as letters.
velmora_packages="g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
  wine wine64 fonts-wine xvfb xauth x11-apps imagemagick cmake ninja-build clang libclang-rt-dev
  libgtest-dev libbenchmark-dev zlib1g-dev libdeflate-dev python3 zip unzip bsdextrautils
  curl openssl hyperfine libarchive-tools osslsigncode"
missing=""
for p in $velmora_packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi
