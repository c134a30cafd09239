// modKeyFiles: PEM, PKCS#8, PKCS#1 and SEC1 as the signer's files hold them.
#include "modKeyFiles.h"

#include <array>
#include <cstring>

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

// One DER element: its tag and contents.
struct Element {
    uint8_t bytTag = 0;
    const uint8_t* bytContents = nullptr;
    size_t lngLength = 0;
};

// The element at the front of [xbytAt, xbytEnd), which is moved past it;
// false when none lies whole there. Lengths up to 4 bytes long.
bool Next(const uint8_t*& xbytAt, const uint8_t* xbytEnd, Element& xudtElement) {
    const size_t lngLeft = static_cast<size_t>(xbytEnd - xbytAt);
    if (lngLeft < 2 || (xbytAt[0] & 0x1F) == 0x1F) return false;
    size_t lngHeader = 2;
    size_t lngLength = xbytAt[1];
    if ((lngLength & 0x80) != 0) {
        const size_t lngDigits = lngLength & 0x7F;
        if (lngDigits == 0 || lngDigits > 4 || lngLeft < 2 + lngDigits) return false;
        lngLength = 0;
        for (size_t lngIndex = 0; lngIndex < lngDigits; ++lngIndex)
            lngLength = lngLength << 8 | xbytAt[2 + lngIndex];
        lngHeader += lngDigits;
    }
    if (lngLength > lngLeft - lngHeader) return false;
    xudtElement = {xbytAt[0], xbytAt + lngHeader, lngLength};
    xbytAt += lngHeader + lngLength;
    return true;
}

// The children of a constructed element; false when they do not fill it
// exactly.
bool Children(const Element& xudtParent, std::vector<Element>& xudtChildren) {
    xudtChildren.clear();
    const uint8_t* bytAt = xudtParent.bytContents;
    const uint8_t* bytEnd = bytAt + xudtParent.lngLength;
    while (bytAt < bytEnd) {
        Element udtChild;
        if (!Next(bytAt, bytEnd, udtChild)) return false;
        xudtChildren.push_back(udtChild);
    }
    return true;
}

// The single element that fills xbytDer, with its children.
bool Whole(const Bytes& xbytDer, uint8_t xbytTag, std::vector<Element>& xudtChildren) {
    const uint8_t* bytAt = xbytDer.data();
    Element udtWhole;
    return Next(bytAt, xbytDer.data() + xbytDer.size(), udtWhole) &&
           bytAt == xbytDer.data() + xbytDer.size() && udtWhole.bytTag == xbytTag &&
           Children(udtWhole, xudtChildren);
}

Bytes ContentsOf(const Element& xudtElement) {
    return Bytes(xudtElement.bytContents, xudtElement.bytContents + xudtElement.lngLength);
}

// A positive INTEGER's magnitude, without the leading zeros of its encoding.
bool Unsigned(const Element& xudtElement, Bytes& xbytValue) {
    if (xudtElement.bytTag != 0x02 || xudtElement.lngLength == 0 ||
        (xudtElement.bytContents[0] & 0x80) != 0)
        return false;
    size_t lngSkip = 0;
    while (lngSkip + 1 < xudtElement.lngLength && xudtElement.bytContents[lngSkip] == 0) ++lngSkip;
    xbytValue.assign(xudtElement.bytContents + lngSkip,
                     xudtElement.bytContents + xudtElement.lngLength);
    return true;
}

template <size_t xlngSize>
bool IsOid(const Element& xudtElement, const std::array<uint8_t, xlngSize>& xbytOid) {
    return xudtElement.bytTag == 0x06 && xudtElement.lngLength == xlngSize &&
           std::memcmp(xudtElement.bytContents, xbytOid.data(), xlngSize) == 0;
}

// The dotted form of an OBJECT IDENTIFIER's contents.
std::string Dotted(const Element& xudtOid) {
    std::string strText;
    uint64_t lngValue = 0;
    for (size_t lngIndex = 0; lngIndex < xudtOid.lngLength; ++lngIndex) {
        lngValue = lngValue << 7 | (xudtOid.bytContents[lngIndex] & 0x7F);
        if ((xudtOid.bytContents[lngIndex] & 0x80) != 0) continue;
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
    std::vector<Element> udtParts;
    if (!Whole(xbytDer, 0x30, udtParts) || udtParts.size() < 9)
        return Failure("the RSA key is not a PKCS#1 RSAPrivateKey");
    if (udtParts[0].bytTag != 0x02 || udtParts[0].lngLength != 1 || udtParts[0].bytContents[0] != 0)
        return Failure("the RSA key is of a version other than 0 (two primes)");
    xudtKey.enmKind = modAuthenticodeSign::KeyKind::kRsa;
    if (!Unsigned(udtParts[1], xudtKey.bytModulus) ||
        !Unsigned(udtParts[2], xudtKey.bytPublicExponent) ||
        !Unsigned(udtParts[4], xudtKey.bytPrime1) || !Unsigned(udtParts[5], xudtKey.bytPrime2))
        return Failure("the RSA key holds a malformed integer");
    return Success();
}

// ECPrivateKey: version 1, d, [0] the curve (or xstrCurve from PKCS#8's
// parameters), [1] the public point as a BIT STRING.
Status ReadEc(const Bytes& xbytDer, const std::string& xstrCurve, PrivateKey& xudtKey) {
    std::vector<Element> udtParts;
    if (!Whole(xbytDer, 0x30, udtParts) || udtParts.size() < 2 || udtParts[1].bytTag != 0x04)
        return Failure("the EC key is not a SEC 1 ECPrivateKey");
    xudtKey.enmKind = modAuthenticodeSign::KeyKind::kEcdsa;
    xudtKey.bytPrivate = ContentsOf(udtParts[1]);
    xudtKey.strCurveOid = xstrCurve;
    for (size_t lngIndex = 2; lngIndex < udtParts.size(); ++lngIndex) {
        std::vector<Element> udtInner;
        if (!Children(udtParts[lngIndex], udtInner) || udtInner.size() != 1) continue;
        if (udtParts[lngIndex].bytTag == 0xA0 && udtInner[0].bytTag == 0x06)
            xudtKey.strCurveOid = Dotted(udtInner[0]);
        // A BIT STRING of whole bytes: its first contents byte, 0, counts the unused bits.
        if (udtParts[lngIndex].bytTag == 0xA1 && udtInner[0].bytTag == 0x03 &&
            udtInner[0].lngLength > 1 && udtInner[0].bytContents[0] == 0)
            xudtKey.bytPublicPoint.assign(udtInner[0].bytContents + 1,
                                          udtInner[0].bytContents + udtInner[0].lngLength);
    }
    if (xudtKey.strCurveOid.empty()) return Failure("the EC key names no curve");
    if (xudtKey.bytPublicPoint.empty() || xudtKey.bytPublicPoint[0] != 0x04)
        return Failure("the EC key does not carry its public point uncompressed");
    return Success();
}

// PrivateKeyInfo: version, the algorithm (RSA, or EC with its curve), the key.
Status ReadPkcs8(const Bytes& xbytDer, PrivateKey& xudtKey) {
    std::vector<Element> udtParts;
    std::vector<Element> udtAlgorithm;
    if (!Whole(xbytDer, 0x30, udtParts) || udtParts.size() < 3 || udtParts[1].bytTag != 0x30 ||
        !Children(udtParts[1], udtAlgorithm) || udtAlgorithm.empty() || udtParts[2].bytTag != 0x04)
        return Failure("the key is not a PKCS#8 PrivateKeyInfo");
    if (IsOid(udtAlgorithm[0], kRsaEncryption)) return ReadRsa(ContentsOf(udtParts[2]), xudtKey);
    if (IsOid(udtAlgorithm[0], kEcPublicKey)) {
        const std::string strCurve = udtAlgorithm.size() > 1 && udtAlgorithm[1].bytTag == 0x06
                                         ? Dotted(udtAlgorithm[1])
                                         : "";
        return ReadEc(ContentsOf(udtParts[2]), strCurve, xudtKey);
    }
    return Failure("the key is neither an RSA nor an EC key (algorithm " + Dotted(udtAlgorithm[0]) +
                   ")");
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

// A positive INTEGER's DER from a big-endian magnitude (under 127 bytes).
Bytes Integer(const uint8_t* xbytValue, size_t xlngLength) {
    size_t lngSkip = 0;
    while (lngSkip + 1 < xlngLength && xbytValue[lngSkip] == 0) ++lngSkip;
    const bool blnSign = xlngLength == 0 || (xbytValue[lngSkip] & 0x80) != 0;
    Bytes bytElement;
    bytElement.reserve(3 + xlngLength);
    bytElement.push_back(0x02);
    bytElement.push_back(static_cast<uint8_t>(xlngLength - lngSkip + (blnSign ? 1 : 0)));
    if (blnSign) bytElement.push_back(0);
    for (size_t lngIndex = lngSkip; lngIndex < xlngLength; ++lngIndex)
        bytElement.push_back(xbytValue[lngIndex]);
    return bytElement;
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
    const size_t lngHalf = xbytRaw.size() / 2;
    Bytes bytContents = Integer(xbytRaw.data(), lngHalf);
    const Bytes bytSecond = Integer(xbytRaw.data() + lngHalf, lngHalf);
    bytContents.insert(bytContents.end(), bytSecond.begin(), bytSecond.end());
    Bytes bytValue = {0x30};
    if (bytContents.size() >= 0x80) bytValue.push_back(0x81);
    bytValue.push_back(static_cast<uint8_t>(bytContents.size()));
    bytValue.insert(bytValue.end(), bytContents.begin(), bytContents.end());
    return bytValue;
}

}  // namespace modKeyFiles
