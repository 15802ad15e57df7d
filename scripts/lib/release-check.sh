#!/bin/bash
# Checks scripts/release.sh with throwaway values in build/release-check: a release built
# in two folders is the same program byte for byte; its version block carries the given
# version; a missing value is refused; signed with a throwaway certificate and time-stamped
# by a loopback time-stamp server, it verifies against that certificate, and with its
# signature removed it is the unsigned program again. It holds no trace of the fault seam
# of the test builds (platform/faults.h).
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD/build/release-check
rm -rf "$top"
mkdir -p "$top/keys"
fail() { echo "release check: $*" >&2; exit 1; }

version=2.3.4.5
cat >"$top/values" <<EOF
# Throwaway values: this release is never published.
VELMORA_API_HOST=api.example.invalid
VELMORA_WEB_HOST=www.example.invalid
VELMORA_RAW_HOST=raw.example.invalid
VELMORA_REPO_OWNER=velmora
VELMORA_REPO_NAME=velmora
VELMORA_TOOLCHAIN_ACCOUNT=toolchains
VELMORA_TOOLCHAIN_SHA256=$(printf '%064d' 0)
VELMORA_TOOLCHAIN_LONGEST_PATH=120
VELMORA_TOOLCHAIN_ARCHIVE_BYTES=199229440
VELMORA_TOOLCHAIN_UNPACKED_BYTES=943718400
VELMORA_GAME_MODULE_SHA1=$(printf '%040d' 0)
VELMORA_VERSION=$version
EOF

# A value missing from the file and the environment: the configure step names it.
grep -v '^VELMORA_GAME_MODULE_SHA1=' "$top/values" >"$top/values-missing"
if scripts/release.sh "$top/missing" "$top/values-missing" >"$top/missing.log" 2>&1; then
  fail "a release without VELMORA_GAME_MODULE_SHA1 was built"
fi
grep -q 'VELMORA_GAME_MODULE_SHA1' "$top/missing.log" || fail "the refusal does not name the value"

# The same release from two folders.
scripts/release.sh "$top/one" "$top/values" >/dev/null
scripts/release.sh "$top/second-folder" "$top/values" >/dev/null
one=$(cut -d' ' -f1 "$top/one/SHA256SUMS")
two=$(cut -d' ' -f1 "$top/second-folder/SHA256SUMS")
grep -h 'imports statically' "$top/one/build.log"
echo "release built twice: $one, $two"
[ "$one" = "$two" ] || fail "two builds of the same release differ"
(cd "$top/one" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not match the program"

# The version block: the fixed part's file and product versions, and the strings.
python3 - "$top/one/VelmoraSetup.exe" "$version" <<'EOF' || fail "the version block is not $version"
import struct, sys
data, version = open(sys.argv[1], "rb").read(), sys.argv[2]
fixed = data.find(struct.pack("<I", 0xFEEF04BD))
ms, ls, pms, pls = struct.unpack_from("<4I", data, fixed + 8)
numbers = [ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF]
assert fixed >= 0 and (ms, ls) == (pms, pls), "no fixed version"
assert ".".join(map(str, numbers)) == version, numbers
assert data.count(version.encode("utf-16-le") + b"\0\0") >= 2, "no version strings"
EOF

# No trace of the fault seam: neither its plan's variables (VELMORA_FAULT...) nor a call
# site's name (CreateFileW@platform/disk.cpp:57) or file:line, in narrow or wide text.
python3 - "$top/one/VelmoraSetup.exe" <<'EOF' || fail "the release holds the fault seam"
import re, sys
data = open(sys.argv[1], "rb").read()
texts = [data.decode("latin-1")] + [data[i:].decode("utf-16-le", "replace") for i in (0, 1)]
layers = "(?:platform|readers|backend|setup)"
patterns = ["VELMORA_FAULT", "[A-Za-z0-9_]+@" + layers + "/",
            layers + r"/[A-Za-z0-9_]+\.(?:cpp|h):[0-9]+"]
found = sorted({m.group(0) for t in texts for p in patterns for m in re.finditer(p, t)})
assert not found, f"{len(found)} traces, among them: " + ", ".join(found[:5])
EOF
echo "release: no trace of the fault seam"

# Throwaway keys: a CA, a code-signing certificate and a time-stamping one under it.
k=$top/keys
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$k/ca.key" -out "$k/ca.pem" -days 2 \
  -subj "/CN=Velmora throwaway CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
issue() {  # name, extended key usage
  openssl req -newkey rsa:2048 -nodes -keyout "$k/$1.key" -out "$k/$1.csr" \
    -subj "/CN=Velmora throwaway $1" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=%s\n' \
    "$2" >"$k/$1.ext"
  openssl x509 -req -in "$k/$1.csr" -CA "$k/ca.pem" -CAkey "$k/ca.key" -CAcreateserial \
    -days 2 -extfile "$k/$1.ext" -out "$k/$1.pem" 2>/dev/null
}
issue signer codeSigning
issue tsa critical,timeStamping
echo 01 >"$k/serial"
cat >"$k/tsa.cnf" <<EOF
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = $k/serial
signer_cert = $k/tsa.pem
certs = $k/ca.pem
signer_key = $k/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
EOF
python3 tests/fixtures/timestamp_server.py "$k" &
tsa=$!
trap 'kill $tsa 2>/dev/null' EXIT
for _ in $(seq 100); do [ -s "$k/port" ] && break; sleep 0.1; done
[ -s "$k/port" ] || fail "the time-stamp server did not start"

# Signed: the second folder's build, signed in place.
VELMORA_SIGN_CERT=$k/signer.pem VELMORA_SIGN_KEY=$k/signer.key \
  VELMORA_TIMESTAMP_URL=http://127.0.0.1:$(cat "$k/port")/ \
  scripts/release.sh "$top/second-folder" "$top/values" >/dev/null
signed=$top/second-folder/VelmoraSetup.exe
osslsigncode verify -in "$signed" -CAfile "$k/ca.pem" -TSA-CAfile "$k/ca.pem" >"$top/verify.log" 2>&1 ||
  { cat "$top/verify.log" >&2; fail "the signed program does not verify"; }
grep -q 'Timestamp Server Signature verification: ok' "$top/verify.log" ||
  fail "the signature has no time stamp that verifies"
osslsigncode remove-signature -in "$signed" -out "$top/unsigned.exe" >/dev/null
cmp -s "$top/unsigned.exe" "$top/one/VelmoraSetup.exe" ||
  fail "the signed program without its signature differs from the unsigned one"
echo "signed release: $(cut -d' ' -f1 "$top/second-folder/SHA256SUMS"), verifies; unsigned again: $one"
echo "release check passed"
