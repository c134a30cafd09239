// modAuthenticodeSign: the bytes of the Authenticode signatures Varnox
// writes, built by its own DER encoder so that every build writes the same
// bytes for the same key and file: the PKCS#7 SignedData over an
// SpcIndirectDataContent that carries the image's Authenticode hash, the
// signed attributes the signer's raw signature is made over, a signature
// nested in an existing one, and the certificate table that holds it. The
// platform's cryptography only makes the raw signature (modVarnoxSigner);
// modAuthenticode reads what is written here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "modStatus.h"
#include "modVarnoxDigest.h"

namespace modAuthenticodeSign {

using Bytes = std::vector<uint8_t>;

enum class KeyKind { kRsa, kEcdsa };

// What a new signature says, and by whom.
struct SignatureRequest {
    modVarnoxDigest::DigestAlgorithm enmDigest = modVarnoxDigest::DigestAlgorithm::kSha256;
    Bytes bytImageDigest;                   // the image's Authenticode hash with enmDigest
    KeyKind enmKey = KeyKind::kRsa;         // the signer's key
    std::vector<Bytes> bytCertificates;     // DER, the signer's own first, then its chain
    std::string strDescription;             // SpcSpOpusInfo's program name; empty: none
    std::string strUrl;                     // SpcSpOpusInfo's more-info URL; empty: none
    std::optional<int64_t> lngSigningTime;  // seconds since 1970; none: no signing time
};

// Makes the raw signature over xbytMessage (the DER of the signed
// attributes) with the request's digest: PKCS#1 v1.5 for RSA, a DER
// ECDSA-Sig-Value for ECDSA.
using SignFunction =
    std::function<modStatus::Status(const Bytes& xbytMessage, Bytes& xbytSignature)>;

// Adds unsigned attributes to the SignerInfo once its signature value is
// known (an RFC 3161 time stamp over it): each a whole DER Attribute.
using UnsignedFunction = std::function<modStatus::Status(const Bytes& xbytSignature,
                                                         std::vector<Bytes>& xbytAttributes)>;

// The DER ContentInfo of a new SignedData. Fails when a certificate cannot
// be read or the signer fails.
modStatus::Status BuildSignature(const SignatureRequest& xudtRequest, const SignFunction& xfnSign,
                                 const UnsignedFunction& xfnUnsigned, Bytes& xbytContentInfo);

// The unsigned attribute 1.3.6.1.4.1.311.3.3.1 (an RFC 3161 time stamp as
// Windows reads it) holding xbytToken, a TimeStampToken's ContentInfo.
Bytes TimestampAttribute(const Bytes& xbytToken);

// xbytOuter (a ContentInfo whose first SignerInfo is the file's signer)
// with xbytInner added as a nested signature (unsigned attribute
// 1.3.6.1.4.1.311.2.4.1, after the ones it holds). Bytes after the outer
// ContentInfo are left out. Fails when xbytOuter is no SignedData.
modStatus::Status NestSignature(const uint8_t* xbytOuter, size_t xlngOuterLength,
                                const Bytes& xbytInner, Bytes& xbytResult);

// The length of the DER element at the start of xbytData (header and
// contents); 0 when no whole element lies there.
size_t ElementLength(const uint8_t* xbytData, size_t xlngLength);

// A certificate table of one WIN_CERTIFICATE (revision 2.0, PKCS#7 signed
// data) holding xbytContentInfo, its dwLength the header and the DER, the
// whole padded with zeros to a multiple of 8 bytes.
Bytes CertificateTable(const Bytes& xbytContentInfo);

}  // namespace modAuthenticodeSign
