#!/bin/sh
# A throwaway CA and a certificate for the DNS name localhost signed by it, into $1.
# Only the private Wine prefixes of the tests and the sandbox are told to trust the CA.
set -e
out=${1:?folder}
mkdir -p "$out"
cd "$out"
[ -f server.pem ] && exit 0
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Velmora throwaway test CA" \
  -keyout ca.key -out ca.pem -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > ext.cnf
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 \
  -extfile ext.cnf -out server.pem 2>/dev/null
openssl x509 -in ca.pem -outform der -out ca.der
rm -f server.csr ext.cnf ca.srl
