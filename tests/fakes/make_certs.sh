#!/usr/bin/env bash
# Makes the TLS material the fake servers present, into OUTDIR:
#   ca.pem                   test CA (the only root the tests trust)
#   server.pem, server.key   leaf for IP 127.0.0.1 and DNS localhost
#   wrong_name.pem/.key      leaf for DNS wrong.example only, same CA
# Made fresh in the build tree; never kept in the source tree.
set -euo pipefail

if [[ $# -ne 1 ]]; then
    echo "usage: $0 OUTDIR" >&2
    exit 2
fi
out=$1
mkdir -p "$out"
work=$(mktemp -d "$out/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT

days=3650
openssl=${OPENSSL:-openssl}

"$openssl" req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$work/ca.key" -out "$work/ca.pem" -days "$days" -sha256 \
    -subj "/CN=vornhale test CA" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "subjectKeyIdentifier=hash" 2>/dev/null

leaf() {
    local name=$1 cn=$2 san=$3
    "$openssl" req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$work/$name.key" -out "$work/$name.csr" -subj "/CN=$cn" 2>/dev/null
    cat > "$work/$name.ext" <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
subjectAltName=$san
EXT
    "$openssl" x509 -req -in "$work/$name.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
        -CAcreateserial -out "$work/$name.pem" -days "$days" -sha256 \
        -extfile "$work/$name.ext" 2>/dev/null
    "$openssl" verify -CAfile "$work/ca.pem" "$work/$name.pem" >/dev/null
}

leaf server localhost "IP:127.0.0.1,DNS:localhost"
leaf wrong_name wrong.example "DNS:wrong.example"

# Move into place last, so a reader never sees a half-made set.
for f in ca.pem ca.key server.pem server.key wrong_name.pem wrong_name.key; do
    mv -f "$work/$f" "$out/$f"
done
