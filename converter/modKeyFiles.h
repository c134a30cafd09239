// modKeyFiles: the signer's key and certificate files read without a
// cryptographic library, for a build whose platform decodes neither PEM nor
// PKCS#8 (Windows' crypt32 as Wine 8 carries it): PEM blocks, and the parts
// of an unencrypted RSA or EC private key (PKCS#8, PKCS#1 or SEC1) that the
// platform's key import takes. The native build reads keys with libcrypto;
// it compiles this module for its tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modAuthenticodeSign.h"
#include "modStatus.h"

namespace modKeyFiles {

using Bytes = std::vector<uint8_t>;

// One "-----BEGIN label-----" ... "-----END label-----" block, its base64
// decoded. blnEncrypted: it has RFC 1421 headers (Proc-Type: 4,ENCRYPTED)
// or is an ENCRYPTED PRIVATE KEY.
struct PemBlock {
    std::string strLabel;
    Bytes bytDer;
    bool blnEncrypted = false;
};

// Every PEM block of xbytText, in order; text between blocks is skipped.
// Fails on a block without its END line or with damaged base64.
modStatus::Status ReadPem(const Bytes& xbytText, std::vector<PemBlock>& xudtBlocks);

// An unencrypted private key's parts, big-endian integers without leading
// zeros. RSA: n, e, p, q. EC: the curve's OID, d, and the public point as
// the key holds it (04 || X || Y).
struct PrivateKey {
    modAuthenticodeSign::KeyKind enmKind = modAuthenticodeSign::KeyKind::kRsa;
    Bytes bytModulus, bytPublicExponent, bytPrime1, bytPrime2;
    std::string strCurveOid;
    Bytes bytPrivate, bytPublicPoint;
};

// The first private key among xudtBlocks: "PRIVATE KEY" (PKCS#8 with an RSA
// or EC key), "RSA PRIVATE KEY" (PKCS#1) or "EC PRIVATE KEY" (SEC1, which
// must carry its public point). Fails, saying why, for none, an encrypted
// one, another kind of key, or a malformed one.
modStatus::Status ReadPrivateKey(const std::vector<PemBlock>& xudtBlocks, PrivateKey& xudtKey);

// The DER certificates among xudtBlocks ("CERTIFICATE"), in order.
std::vector<Bytes> Certificates(const std::vector<PemBlock>& xudtBlocks);

// The DER ECDSA-Sig-Value (SEQUENCE of INTEGER r, INTEGER s) of a raw
// signature r || s, the two halves of equal length, as Windows' BCrypt
// gives it.
Bytes EcdsaSignatureValue(const Bytes& xbytRaw);

}  // namespace modKeyFiles
