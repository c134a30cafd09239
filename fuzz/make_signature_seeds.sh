#!/usr/bin/env bash
# Writes the seed corpus of authenticode_fuzz into the folder given: a small
# PE32+ DLL made by the mingw compiler, signed with a throw-away key by
# osslsigncode with SHA-1 and with SHA-256, and a signed copy changed after
# signing; and the header seeds of varnox_fuzz (make_seeds.sh).
#
# Usage: make_signature_seeds.sh <folder>
set -euo pipefail

out=${1:?usage: make_signature_seeds.sh <folder>}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$out"
"$here/make_seeds.sh" "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
x86_64-w64-mingw32-gcc -O2 -shared -s -o "$work/library.dll" \
    "$here/../tests/converter/samples/library.c"
openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=Varnox fuzz" -days 2 \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
for hash in sha1 sha256; do
    osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -h "$hash" \
        -in "$work/library.dll" -out "$out/Signed-$hash" >/dev/null
done
cp "$out/Signed-sha256" "$out/SignedChanged"
printf 'X' | dd of="$out/SignedChanged" bs=1 seek=200 conv=notrunc status=none
