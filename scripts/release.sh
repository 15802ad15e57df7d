#!/bin/bash
# Builds the release: VelmoraSetup.exe with the real settings, and SHA256SUMS beside it,
# in OUT (the build tree is OUT/build).
#
#   scripts/release.sh OUT [VALUES]
#
# VALUES is a file of NAME=value lines (blank lines and lines starting with # are skipped)
# for the release build's settings (cmake/settings.cmake) and VELMORA_VERSION; a name it
# leaves out is taken from the environment. The configure step refuses a missing value.
#
# Signing (Authenticode, SHA-256, with osslsigncode), when VELMORA_SIGN_CERT is set, from
# the file or the environment:
#   VELMORA_SIGN_CERT      the code-signing certificate and its chain (PEM)
#   VELMORA_SIGN_KEY       its private key (PEM)
#   VELMORA_SIGN_PASS_FILE a file holding the key's password, if it has one
#   VELMORA_TIMESTAMP_URL  an RFC 3161 time-stamp server; the signature then stays valid
#                          after the certificate expires. Required unless
#                          VELMORA_SIGN_NO_TIMESTAMP=1.
# Without a certificate the program is the unsigned one, the same byte for byte for the
# same sources and values wherever it is built; with one, removing the signature gives
# that program back (osslsigncode remove-signature).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: release.sh OUT [VALUES]}
values=${2:-}

settings=(VELMORA_API_HOST VELMORA_WEB_HOST VELMORA_RAW_HOST VELMORA_REPO_OWNER
  VELMORA_REPO_NAME VELMORA_TOOLCHAIN_ACCOUNT VELMORA_TOOLCHAIN_SHA256
  VELMORA_TOOLCHAIN_LONGEST_PATH VELMORA_TOOLCHAIN_ARCHIVE_BYTES VELMORA_TOOLCHAIN_UNPACKED_BYTES
  VELMORA_GAME_MODULE_SHA1 VELMORA_VERSION)
signing=(VELMORA_SIGN_CERT VELMORA_SIGN_KEY VELMORA_SIGN_PASS_FILE VELMORA_TIMESTAMP_URL
  VELMORA_SIGN_NO_TIMESTAMP)

if [ -n "$values" ]; then
  [ -f "$values" ] || { echo "release: no values file $values" >&2; exit 1; }
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%$'\r'}
    case "$line" in '' | '#'*) continue ;; esac
    name=${line%%=*}
    if [ "$name" = "$line" ] || ! [[ " ${settings[*]} ${signing[*]} " == *" $name "* ]]; then
      echo "release: $values: not a setting: $line" >&2
      exit 1
    fi
    printf -v "$name" '%s' "${line#*=}"
  done <"$values"
fi

defines=()
for s in "${settings[@]}"; do
  # A setting that neither gives stays unset: the configure step names it. The version
  # has the project's as its default.
  if [ -n "${!s+x}" ]; then defines+=("-D$s=${!s}"); fi
done

build="$out/build"
mkdir -p "$out"
cmake -S "$here" -B "$build" -G Ninja --toolchain "$here/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVELMORA_FLAVOUR=release "${defines[@]}" >"$out/configure.log" ||
  { cat "$out/configure.log" >&2; exit 1; }
cmake --build "$build" --target VelmoraSetup >"$out/build.log" ||
  { cat "$out/build.log" >&2; exit 1; }

program="$out/VelmoraSetup.exe"
rm -f "$program" "$out/SHA256SUMS"
if [ -n "${VELMORA_SIGN_CERT:-}" ]; then
  sign=(osslsigncode sign -certs "$VELMORA_SIGN_CERT" -key "${VELMORA_SIGN_KEY:?VELMORA_SIGN_KEY: the private key of the certificate}"
    -h sha256 -n "Velmora Setup")
  if [ -n "${VELMORA_SIGN_PASS_FILE:-}" ]; then sign+=(-readpass "$VELMORA_SIGN_PASS_FILE"); fi
  if [ -n "${VELMORA_TIMESTAMP_URL:-}" ]; then
    sign+=(-ts "$VELMORA_TIMESTAMP_URL")
  elif [ "${VELMORA_SIGN_NO_TIMESTAMP:-}" != 1 ]; then
    echo "release: signing needs VELMORA_TIMESTAMP_URL (or VELMORA_SIGN_NO_TIMESTAMP=1)" >&2
    exit 1
  fi
  "${sign[@]}" -in "$build/VelmoraSetup.exe" -out "$program" >"$out/sign.log" ||
    { cat "$out/sign.log" >&2; exit 1; }
else
  cp "$build/VelmoraSetup.exe" "$program"
fi
(cd "$out" && sha256sum VelmoraSetup.exe >SHA256SUMS)
cat "$out/SHA256SUMS"
