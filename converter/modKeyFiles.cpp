// modKeyFiles: PEM, PKCS#8, PKCS#1 and SEC1 as the signer's files hold them.
#include "modKeyFiles.h"

#include <array>
#include <cstring>

#include "modDer.h"

namespace modKeyFiles {
namespace {

using modStatus::Failure;
using modStatus::Status;
using modStatus::Success;

constexpr const char* kBegin = "-----BEGIN ";
constexpr const char* kEnd = "-----END ";
constexpr const char* kDashes = "-----";

// DER object identifiers, as their contents bytes.
constexpr std::array<uint8_t, 9> kRsaEncryption = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                   0x0D, 0x01, 0x01, 0x01};
constexpr std::array<uint8_t, 7> kEcPublicKey = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};

namespace der = modDer;

// The single SEQUENCE that fills xbytDer, as a reader of its elements.
bool WholeSequence(const Bytes& xbytDer, der::clsReader& xobjParts) {
    der::clsReader objWhole(xbytDer.data(), xbytDer.size());
    der::Bytes udtContents;
    if (!objWhole.Read(der::kTagSequence, udtContents) || !objWhole.AtEnd()) return false;
    xobjParts = der::clsReader(udtContents);
    return true;
}

// A positive INTEGER's magnitude, without the leading zeros of its encoding.
bool Unsigned(der::clsReader& xobjParts, Bytes& xbytValue) {
    der::Bytes udtValue;
    if (!xobjParts.Read(der::kTagInteger, udtValue) || udtValue.lngLength == 0 ||
        (udtValue.bytData[0] & 0x80) != 0)
        return false;
    size_t lngSkip = 0;
    while (lngSkip + 1 < udtValue.lngLength && udtValue.bytData[lngSkip] == 0) ++lngSkip;
    xbytValue.assign(udtValue.bytData + lngSkip, udtValue.bytData + udtValue.lngLength);
    return true;
}

template <size_t xlngSize>
bool IsOid(const der::Bytes& xudtOid, const std::array<uint8_t, xlngSize>& xbytOid) {
    return xudtOid.Same(xbytOid.data(), xlngSize);
}

// The dotted form of an OBJECT IDENTIFIER's contents.
std::string Dotted(const der::Bytes& xudtOid) {
    std::string strText;
    uint64_t lngValue = 0;
    for (size_t lngIndex = 0; lngIndex < xudtOid.lngLength; ++lngIndex) {
        lngValue = lngValue << 7 | (xudtOid.bytData[lngIndex] & 0x7F);
        if ((xudtOid.bytData[lngIndex] & 0x80) != 0) continue;
        if (strText.empty()) {
            const uint64_t lngArc = lngValue < 80 ? lngValue / 40 : 2;
            strText.append(std::to_string(lngArc));
            lngValue -= lngArc * 40;
        }
        strText.push_back('.');
        strText.append(std::to_string(lngValue));
        lngValue = 0;
    }
    return strText;
}

// RSAPrivateKey: version 0, n, e, d, p, q, and the CRT values.
Status ReadRsa(const Bytes& xbytDer, PrivateKey& xudtKey) {
    der::clsReader objParts;
    der::Bytes udtVersion;
    Bytes bytPrivateExponent;
    if (!WholeSequence(xbytDer, objParts) || !objParts.Read(der::kTagInteger, udtVersion))
        return Failure("the RSA key is not a PKCS#1 RSAPrivateKey");
    if (udtVersion.lngLength != 1 || udtVersion.bytData[0] != 0)
        return Failure("the RSA key is of a version other than 0 (two primes)");
    xudtKey.enmKind = modAuthenticodeSign::KeyKind::kRsa;
    if (!Unsigned(objParts, xudtKey.bytModulus) || !Unsigned(objParts, xudtKey.bytPublicExponent) ||
        !Unsigned(objParts, bytPrivateExponent) || !Unsigned(objParts, xudtKey.bytPrime1) ||
        !Unsigned(objParts, xudtKey.bytPrime2))
        return Failure("the RSA key holds a malformed integer");
    return Success();
}

// ECPrivateKey: version 1, d, [0] the curve (or xstrCurve from PKCS#8's
// parameters), [1] the public point as a BIT STRING.
Status ReadEc(const Bytes& xbytDer, const std::string& xstrCurve, PrivateKey& xudtKey) {
    der::clsReader objParts;
    der::Bytes udtVersion;
    der::Bytes udtPrivate;
    if (!WholeSequence(xbytDer, objParts) || !objParts.Read(der::kTagInteger, udtVersion) ||
        !objParts.Read(der::kTagOctetString, udtPrivate))
        return Failure("the EC key is not a SEC 1 ECPrivateKey");
    xudtKey.enmKind = modAuthenticodeSign::KeyKind::kEcdsa;
    xudtKey.bytPrivate = udtPrivate.Copy();
    xudtKey.strCurveOid = xstrCurve;
    der::Element udtCurve;
    der::Element udtPoint;
    der::Bytes udtOid;
    der::Bytes udtBits;
    if (objParts.ReadOptional(der::kTagContext0Constructed, udtCurve) &&
        der::clsReader(udtCurve.udtContents).Read(der::kTagOid, udtOid))
        xudtKey.strCurveOid = Dotted(udtOid);
    // A BIT STRING of whole bytes: its first contents byte, 0, counts the unused bits.
    if (objParts.ReadOptional(der::kTagContext1Constructed, udtPoint) &&
        der::clsReader(udtPoint.udtContents).Read(der::kTagBitString, udtBits) &&
        udtBits.lngLength > 1 && udtBits.bytData[0] == 0)
        xudtKey.bytPublicPoint.assign(udtBits.bytData + 1, udtBits.bytData + udtBits.lngLength);
    if (xudtKey.strCurveOid.empty()) return Failure("the EC key names no curve");
    if (xudtKey.bytPublicPoint.empty() || xudtKey.bytPublicPoint[0] != 0x04)
        return Failure("the EC key does not carry its public point uncompressed");
    return Success();
}

// PrivateKeyInfo: version, the algorithm (RSA, or EC with its curve), the key.
Status ReadPkcs8(const Bytes& xbytDer, PrivateKey& xudtKey) {
    der::clsReader objParts;
    der::Bytes udtVersion;
    der::Bytes udtAlgorithm;
    der::Bytes udtKey;
    der::Bytes udtOid;
    if (!WholeSequence(xbytDer, objParts) || !objParts.Read(der::kTagInteger, udtVersion) ||
        !objParts.Read(der::kTagSequence, udtAlgorithm) ||
        !objParts.Read(der::kTagOctetString, udtKey))
        return Failure("the key is not a PKCS#8 PrivateKeyInfo");
    der::clsReader objAlgorithm(udtAlgorithm);
    if (!objAlgorithm.Read(der::kTagOid, udtOid))
        return Failure("the key is not a PKCS#8 PrivateKeyInfo");
    if (IsOid(udtOid, kRsaEncryption)) return ReadRsa(udtKey.Copy(), xudtKey);
    if (IsOid(udtOid, kEcPublicKey)) {
        der::Bytes udtCurve;
        const std::string strCurve =
            objAlgorithm.Read(der::kTagOid, udtCurve) ? Dotted(udtCurve) : std::string();
        return ReadEc(udtKey.Copy(), strCurve, xudtKey);
    }
    return Failure("the key is neither an RSA nor an EC key (algorithm " + Dotted(udtOid) + ")");
}

int Base64Value(char xchrDigit) {
    if (xchrDigit >= 'A' && xchrDigit <= 'Z') return xchrDigit - 'A';
    if (xchrDigit >= 'a' && xchrDigit <= 'z') return xchrDigit - 'a' + 26;
    if (xchrDigit >= '0' && xchrDigit <= '9') return xchrDigit - '0' + 52;
    if (xchrDigit == '+') return 62;
    if (xchrDigit == '/') return 63;
    return -1;
}

// Base64 with "=" padding; blanks and line breaks are skipped.
bool Base64(const std::string& xstrText, Bytes& xbytData) {
    xbytData.clear();
    uint32_t lngBits = 0;
    int lngCount = 0;
    size_t lngPadding = 0;
    for (const char chrDigit : xstrText) {
        if (chrDigit == ' ' || chrDigit == '\t' || chrDigit == '\r' || chrDigit == '\n') continue;
        if (chrDigit == '=') {
            ++lngPadding;
            continue;
        }
        const int lngValue = Base64Value(chrDigit);
        if (lngValue < 0 || lngPadding > 0) return false;
        lngBits = lngBits << 6 | static_cast<uint32_t>(lngValue);
        if (++lngCount == 4) {
            xbytData.push_back(static_cast<uint8_t>(lngBits >> 16));
            xbytData.push_back(static_cast<uint8_t>(lngBits >> 8));
            xbytData.push_back(static_cast<uint8_t>(lngBits));
            lngBits = 0;
            lngCount = 0;
        }
    }
    if (lngCount == 1 || lngPadding > 2 || (lngCount > 0 && lngCount + lngPadding != 4) ||
        (lngCount == 0 && lngPadding > 0))
        return false;
    if (lngCount == 2) xbytData.push_back(static_cast<uint8_t>(lngBits >> 4));
    if (lngCount == 3) {
        xbytData.push_back(static_cast<uint8_t>(lngBits >> 10));
        xbytData.push_back(static_cast<uint8_t>(lngBits >> 2));
    }
    return true;
}

}  // namespace

Status ReadPem(const Bytes& xbytText, std::vector<PemBlock>& xudtBlocks) {
    xudtBlocks.clear();
    const std::string strText(xbytText.begin(), xbytText.end());
    size_t lngAt = 0;
    while ((lngAt = strText.find(kBegin, lngAt)) != std::string::npos) {
        const size_t lngLabel = lngAt + std::strlen(kBegin);
        const size_t lngLabelEnd = strText.find(kDashes, lngLabel);
        if (lngLabelEnd == std::string::npos) return Failure("a PEM BEGIN line is cut short");
        PemBlock udtBlock;
        udtBlock.strLabel = strText.substr(lngLabel, lngLabelEnd - lngLabel);
        const std::string strEnd = kEnd + udtBlock.strLabel + kDashes;
        const size_t lngBody = strText.find('\n', lngLabelEnd);
        const size_t lngEnd = strText.find(strEnd, lngLabelEnd);
        if (lngBody == std::string::npos || lngEnd == std::string::npos || lngEnd < lngBody)
            return Failure("the PEM block " + udtBlock.strLabel + " has no END line");
        std::string strBody = strText.substr(lngBody + 1, lngEnd - lngBody - 1);
        // RFC 1421 headers ("Proc-Type: 4,ENCRYPTED") end at an empty line.
        if (strBody.find(':') != std::string::npos) {
            udtBlock.blnEncrypted = true;
            const size_t lngBlank = strBody.find("\n\n") != std::string::npos
                                        ? strBody.find("\n\n")
                                        : strBody.find("\r\n\r\n");
            strBody = lngBlank == std::string::npos ? std::string() : strBody.substr(lngBlank);
        }
        if (udtBlock.strLabel == "ENCRYPTED PRIVATE KEY") udtBlock.blnEncrypted = true;
        if (!Base64(strBody, udtBlock.bytDer))
            return Failure("the PEM block " + udtBlock.strLabel + " is not valid base64");
        xudtBlocks.push_back(std::move(udtBlock));
        lngAt = lngEnd + strEnd.size();
    }
    return Success();
}

Status ReadPrivateKey(const std::vector<PemBlock>& xudtBlocks, PrivateKey& xudtKey) {
    for (const PemBlock& udtBlock : xudtBlocks) {
        const bool blnKey =
            udtBlock.strLabel == "PRIVATE KEY" || udtBlock.strLabel == "RSA PRIVATE KEY" ||
            udtBlock.strLabel == "EC PRIVATE KEY" || udtBlock.strLabel == "ENCRYPTED PRIVATE KEY";
        if (!blnKey) continue;
        if (udtBlock.blnEncrypted)
            return Failure(
                "the key is encrypted, which this build cannot read: give it "
                "unencrypted (openssl pkey -in KEY -out PLAIN) on a private disk");
        if (udtBlock.strLabel == "RSA PRIVATE KEY") return ReadRsa(udtBlock.bytDer, xudtKey);
        if (udtBlock.strLabel == "EC PRIVATE KEY") return ReadEc(udtBlock.bytDer, "", xudtKey);
        return ReadPkcs8(udtBlock.bytDer, xudtKey);
    }
    return Failure("the key file holds no PEM private key");
}

std::vector<Bytes> Certificates(const std::vector<PemBlock>& xudtBlocks) {
    std::vector<Bytes> bytCertificates;
    for (const PemBlock& udtBlock : xudtBlocks)
        if (udtBlock.strLabel == "CERTIFICATE") bytCertificates.push_back(udtBlock.bytDer);
    return bytCertificates;
}

Bytes EcdsaSignatureValue(const Bytes& xbytRaw) {
    const auto itHalf = xbytRaw.begin() + static_cast<long>(xbytRaw.size() / 2);
    return der::Tlv(der::kTagSequence,
                    der::Joined({der::UnsignedInteger(Bytes(xbytRaw.begin(), itHalf)),
                                 der::UnsignedInteger(Bytes(itHalf, xbytRaw.end()))}));
}

}  // namespace modKeyFiles
