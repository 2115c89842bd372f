#!/bin/bash
# The certificates of the fake remote CIBs, made with certtool into DIR: a CA and this node's
# client certificate (and one another CA signed); server certificates for ADDRESS (default 127.0.0.1) that are good, signed
# by another CA, expired, for another name, revoked (with the CA's CRL listing it).
#   make-certs.sh DIR [ADDRESS]
set -euo pipefail
dir=$1 address=${2:-127.0.0.1}
command -v certtool >/dev/null || { echo "make-certs.sh: certtool missing (package gnutls-bin)" >&2; exit 1; }
mkdir -p "$dir"
cd "$dir"
key() { certtool --generate-privkey --key-type ecdsa --outfile "$1.key" 2>/dev/null; }
ca() { # NAME
  key "$1"
  printf 'cn = "%s"\nca\ncert_signing_key\ncrl_signing_key\nexpiration_days = 30\n' "$1" >"$1.tmpl"
  certtool --generate-self-signed --load-privkey "$1.key" --template "$1.tmpl" \
    --outfile "$1.pem" 2>/dev/null
}
leaf() { # NAME CA TEMPLATE-LINES...
  local name=$1 signer=$2
  shift 2
  key "$name"
  printf '%s\n' "$@" >"$name.tmpl"
  certtool --generate-certificate --load-privkey "$name.key" --load-ca-certificate "$signer.pem" \
    --load-ca-privkey "$signer.key" --template "$name.tmpl" --outfile "$name.pem" 2>/dev/null
}
server=('cn = "fake remote CIB"' "ip_address = $address" tls_www_server tls_www_client signing_key)
ca ca
ca other-ca
leaf client ca 'cn = "yondra node"' tls_www_client tls_www_server signing_key 'expiration_days = 30'
leaf client-other-ca other-ca 'cn = "stranger node"' tls_www_client signing_key 'expiration_days = 30'
leaf server ca "${server[@]}" 'serial = 11' 'expiration_days = 30'
leaf server-other-ca other-ca "${server[@]}" 'serial = 12' 'expiration_days = 30'
leaf server-expired ca "${server[@]}" 'serial = 13' 'activation_date = "2020-01-01 00:00:00"' \
  'expiration_date = "2021-01-01 00:00:00"'
leaf server-nodeb ca 'cn = "nodeb.example"' 'dns_name = nodeb.example' tls_www_server \
  signing_key 'serial = 14' 'expiration_days = 30'
leaf server-revoked ca "${server[@]}" 'serial = 15' 'expiration_days = 30'
printf 'crl_next_update = 30\ncrl_number = 1\n' >crl.tmpl
certtool --generate-crl --load-ca-privkey ca.key --load-ca-certificate ca.pem \
  --load-certificate server-revoked.pem --template crl.tmpl --outfile crl.pem 2>/dev/null
# An empty CRL of the same CA: the good server's certificate passes a CRL check.
certtool --generate-crl --load-ca-privkey ca.key --load-ca-certificate ca.pem \
  --template crl.tmpl --outfile crl-empty.pem 2>/dev/null
chmod 600 ./*.key
