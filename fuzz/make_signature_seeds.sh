#!/usr/bin/env bash
# Writes the seed corpus of authenticode_fuzz into the folder given: a small
# PE32+ DLL made by the mingw compiler, signed with a throw-away key by
# osslsigncode with SHA-1 and with SHA-256, a signed copy changed after
# signing, a dual-signed copy (a nested signature with an RFC 3161 time
# stamp) and a table of two WIN_CERTIFICATEs; with VARNOX naming a Varnox
# program, the signatures it writes itself (RSA SHA-256, an ECDSA SHA-384
# one nested in it, with a description, a URL and a signing time; each again
# with an RFC 3161 time stamp from a local authority, tests/converter/
# local_tsa.py answering through `openssl ts -reply`, and that authority's
# reply itself; and a counter-signature from its legacy mode); and the
# header seeds of varnox_fuzz (make_seeds.sh).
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
# Dual signing: a SHA-256 signature nested in a SHA-1 one, with a time
# stamp from osslsigncode's built-in authority.
printf '[req]\ndistinguished_name=dn\n[dn]\n[tsa]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n' \
    >"$work/tsa.cnf"
openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=Varnox fuzz TSA" -days 2 \
    -config "$work/tsa.cnf" -extensions tsa -keyout "$work/tsa-key.pem" \
    -out "$work/tsa-cert.pem" 2>/dev/null
osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -h sha256 -nest \
    -TSA-certs "$work/tsa-cert.pem" -TSA-key "$work/tsa-key.pem" \
    -in "$out/Signed-sha1" -out "$out/SignedNested" >/dev/null
# A table of two WIN_CERTIFICATEs: the SHA-1 signature's appended to the
# SHA-256 one's, the directory's size grown to hold both.
python3 - "$out/Signed-sha256" "$out/Signed-sha1" "$out/SignedTwice" <<'PY'
import struct, sys
first, second = (bytearray(open(p, 'rb').read()) for p in sys.argv[1:3])
def entry(data):
    optional = struct.unpack_from('<I', data, 0x3C)[0] + 24
    return optional + (144 if data[optional + 1] == 2 else 128)
offset, size = struct.unpack_from('<II', second, entry(second))
first += second[offset:offset + size]
at = entry(first)
struct.pack_into('<I', first, at + 4, struct.unpack_from('<I', first, at + 4)[0] + size)
open(sys.argv[3], 'wb').write(first)
PY
if [ -n "${VARNOX:-}" ]; then
    openssl ecparam -genkey -name prime256v1 -noout -out "$work/ec-key.pem"
    openssl req -x509 -new -key "$work/ec-key.pem" -subj "/CN=Varnox fuzz EC" -days 2 \
        -out "$work/ec-cert.pem"
    cp "$work/library.dll" "$out/VarnoxSigned"
    "$VARNOX" --sign --key "$work/key.pem" --cert "$work/cert.pem" --checksum \
        "$out/VarnoxSigned" >/dev/null
    cp "$out/VarnoxSigned" "$out/VarnoxNested"
    "$VARNOX" --sign --sign-nest --sign-digest sha384 --key "$work/ec-key.pem" \
        --cert "$work/ec-cert.pem" --sign-description "Varnox fuzz" \
        --sign-url https://example.org/ --sign-time 1700000000 "$out/VarnoxNested" >/dev/null
    # The same, time-stamped by a local authority (its port on the first
    # line it writes, once it listens).
    mkdir "$work/tsa"
    printf '[tsa_config1]\nserial=%s\nsigner_cert=%s\nsigner_key=%s\ncerts=%s\nsigner_digest=sha256\ndefault_policy=1.2.3.4.1\ndigests=sha1,sha256,sha384,sha512\naccuracy=secs:1\ness_cert_id_alg=sha256\n' \
        "$work/tsa/serial" "$work/tsa-cert.pem" "$work/tsa-key.pem" "$work/tsa-cert.pem" \
        >"$work/tsa/tsa.cnf"
    echo 01 >"$work/tsa/serial"
    mkfifo "$work/tsa/port"
    python3 "$here/../tests/converter/local_tsa.py" reply openssl "$work/tsa" >"$work/tsa/port" &
    tsa=$!
    trap 'kill "$tsa" 2>/dev/null; rm -rf "$work"' EXIT
    read -r port <"$work/tsa/port"
    url=http://127.0.0.1:$port/
    cp "$work/library.dll" "$out/VarnoxStamped"
    "$VARNOX" --sign --key "$work/key.pem" --cert "$work/cert.pem" --timestamp-url "$url" \
        --checksum "$out/VarnoxStamped" >/dev/null
    cp "$out/VarnoxStamped" "$out/VarnoxStampedNested"
    "$VARNOX" --sign --sign-nest --sign-digest sha384 --key "$work/ec-key.pem" \
        --cert "$work/ec-cert.pem" --timestamp-url "$url" "$out/VarnoxStampedNested" >/dev/null
    # A counter-signature, the older Authenticode time stamp (osslsigncode -t),
    # from the same authority in its legacy mode.
    cp "$work/tsa-cert.pem" "$work/tsa-key.pem" "$work/tsa/"
    mkfifo "$work/tsa/legacy-port"
    python3 "$here/../tests/converter/local_tsa.py" legacy openssl "$work/tsa" \
        >"$work/tsa/legacy-port" &
    legacy=$!
    trap 'kill "$tsa" "$legacy" 2>/dev/null; rm -rf "$work"' EXIT
    read -r port <"$work/tsa/legacy-port"
    osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -h sha256 \
        -t "http://127.0.0.1:$port/" -in "$work/library.dll" -out "$out/CounterSigned" >/dev/null
    openssl ts -query -digest "$(printf '%064d' 0)" -sha256 -cert -out "$work/query.der" 2>/dev/null
    openssl ts -reply -config "$work/tsa/tsa.cnf" -section tsa_config1 \
        -queryfile "$work/query.der" -out "$out/TsaReply" 2>/dev/null
fi
