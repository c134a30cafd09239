// modAuthenticode's DER walks: a signature's digest (ParseSignedDigest) and
// the whole signature, its signer and the signatures nested in it
// (ParseSignature), each a table of steps over numbered slots.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "modAuthenticode.h"
#include "modDer.h"
#include "modVarnoxTexts.h"

namespace modAuthenticode {
namespace {

namespace vd = modVarnoxDigest;
using modStatus::Failure;
using modStatus::Status;
using modStatus::Success;

// The DER tags of the walks (universal, and the context-specific ones).
using modDer::kTagGeneralizedTime;
using modDer::kTagInteger;
using modDer::kTagOctetString;
using modDer::kTagOid;
using modDer::kTagSequence;
using modDer::kTagSet;
using modDer::kTagUtcTime;
constexpr uint8_t kTagImplicit0 = modDer::kTagContext0;  // SignerInfo's subjectKeyIdentifier
constexpr uint8_t kTagExplicit0 = modDer::kTagContext0Constructed;
constexpr uint8_t kTagExplicit1 = modDer::kTagContext1Constructed;

// The OIDs, as their DER bytes: 1.2.840.113549.1.7.2 (signedData),
// 1.3.6.1.4.1.311.2.1.4 (SPC_INDIRECT_DATA_OBJID) and
// 1.2.840.113549.1.9.16.1.4 (id-ct-TSTInfo, an RFC 3161 token's content).
constexpr uint8_t kOidSignedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
constexpr uint8_t kOidIndirectData[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04};
constexpr uint8_t kOidTstInfo[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                   0x01, 0x09, 0x10, 0x01, 0x04};
// The attributes read: 1.2.840.113549.1.9.5 (PKCS#9 signingTime),
// 1.2.840.113549.1.9.6 (counterSignature), 1.3.6.1.4.1.311.3.3.1 (an RFC
// 3161 time stamp token) and 1.3.6.1.4.1.311.2.4.1 (a nested signature).
constexpr uint8_t kOidSigningTime[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05};
constexpr uint8_t kOidCounterSignature[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x06};
constexpr uint8_t kOidRfc3161[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x03, 0x03, 0x01};
constexpr uint8_t kOidNested[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x04, 0x01};

// The digest algorithms, computed or only named.
struct AlgorithmEntry {
    const uint8_t* bytOid;
    size_t lngOidLength;
    const char* strName;
    bool blnKnown;
    bool blnWeak;
    vd::DigestAlgorithm enmAlgorithm;
};
constexpr uint8_t kOidSha1[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
constexpr uint8_t kOidSha256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
constexpr uint8_t kOidSha384[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
constexpr uint8_t kOidSha512[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};
constexpr uint8_t kOidMd5[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05};
constexpr AlgorithmEntry kAlgorithms[] = {
    {kOidSha1, sizeof kOidSha1, "SHA-1", true, false, vd::DigestAlgorithm::kSha1},
    {kOidSha256, sizeof kOidSha256, "SHA-256", true, false, vd::DigestAlgorithm::kSha256},
    {kOidSha384, sizeof kOidSha384, "SHA-384", true, false, vd::DigestAlgorithm::kSha384},
    {kOidSha512, sizeof kOidSha512, "SHA-512", true, false, vd::DigestAlgorithm::kSha512},
    {kOidMd5, sizeof kOidMd5, "MD5", false, true, vd::DigestAlgorithm::kSha256},
};

// The short names of the attribute types of a distinguished name: 2.5.4.x,
// emailAddress (1.2.840.113549.1.9.1), domainComponent
// (0.9.2342.19200300.100.1.25) and userid (0.9.2342.19200300.100.1.1); any
// other shows as its OID.
struct NameEntry {
    std::array<uint8_t, 10> bytOid;
    size_t lngOidLength;
    const char* strName;
};
constexpr NameEntry kNames[] = {
    {{0x55, 0x04, 0x03}, 3, "CN"},
    {{0x55, 0x04, 0x05}, 3, "serialNumber"},
    {{0x55, 0x04, 0x06}, 3, "C"},
    {{0x55, 0x04, 0x07}, 3, "L"},
    {{0x55, 0x04, 0x08}, 3, "ST"},
    {{0x55, 0x04, 0x09}, 3, "street"},
    {{0x55, 0x04, 0x0A}, 3, "O"},
    {{0x55, 0x04, 0x0B}, 3, "OU"},
    {{0x55, 0x04, 0x0C}, 3, "title"},
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01}, 9, "emailAddress"},
    {{0x09, 0x92, 0x26, 0x89, 0x93, 0xF2, 0x2C, 0x64, 0x01, 0x19}, 10, "DC"},
    {{0x09, 0x92, 0x26, 0x89, 0x93, 0xF2, 0x2C, 0x64, 0x01, 0x01}, 10, "UID"},
};

// A run of DER bytes being read from its start; every element read from it
// lies inside it. A cursor with no bytes at all (bytData null) stands for an
// optional element that was absent.
struct DerCursor {
    const uint8_t* bytData = nullptr;
    size_t lngLength = 0;
    bool AtEnd() const { return lngLength == 0; }
    bool Present() const { return bytData != nullptr; }
};

template <size_t xlngSize>
bool SameBytes(const DerCursor& xudtOid, const uint8_t (&xbytExpected)[xlngSize]) {
    return xudtOid.lngLength == xlngSize &&
           std::memcmp(xudtOid.bytData, xbytExpected, xlngSize) == 0;
}

bool SameBytes(const DerCursor& xudtOid, const uint8_t* xbytExpected, size_t xlngLength) {
    return xudtOid.lngLength == xlngLength &&
           (xlngLength == 0 || std::memcmp(xudtOid.bytData, xbytExpected, xlngLength) == 0);
}

bool SameContents(const DerCursor& xudtFirst, const DerCursor& xudtSecond) {
    return xudtFirst.Present() && xudtSecond.Present() &&
           SameBytes(xudtFirst, xudtSecond.bytData, xudtSecond.lngLength);
}

// One element, by modDer's rule for its tag and length; the cursor then
// moves past it. xudtWhole is the whole encoding.
Status ReadAny(DerCursor& xudtCursor, const char* xstrWhat, uint8_t& xbytTag,
               DerCursor& xudtContents, DerCursor& xudtWhole) {
    const std::string strWhere = std::string(" in ") + xstrWhat;
    // An absent element (no bytes at all) ends as early as an empty one.
    if (xudtCursor.bytData == nullptr) return Failure("the signature ends early" + strWhere);
    size_t lngHeader = 0, lngContents = 0;
    switch (modDer::ReadHeader(xudtCursor.bytData, xudtCursor.lngLength, lngHeader, lngContents)) {
        case modDer::HeaderFault::kNone:
            break;
        case modDer::HeaderFault::kEndsEarly:
            return Failure("the signature ends early" + strWhere);
        case modDer::HeaderFault::kHighTag:
            return Failure("a tag of more than one byte" + strWhere);
        case modDer::HeaderFault::kIndefinite:
            return Failure("an indefinite length (not DER)" + strWhere);
        case modDer::HeaderFault::kLongLength:
            return Failure("a length of more than 4 bytes" + strWhere);
        case modDer::HeaderFault::kPastEnd:
            return Failure("a length of " + std::to_string(lngContents) +
                           " bytes past the end of its data" + strWhere);
    }
    const uint8_t* bytData = xudtCursor.bytData;
    xbytTag = bytData[0];
    xudtContents = {bytData + lngHeader, lngContents};
    xudtWhole = {bytData, lngHeader + lngContents};
    xudtCursor.bytData += lngHeader + lngContents;
    xudtCursor.lngLength -= lngHeader + lngContents;
    return Success();
}

// An element of the given tag; the tag is checked before the length.
Status ReadElement(DerCursor& xudtCursor, uint8_t xbytTag, const char* xstrWhat,
                   DerCursor& xudtContents) {
    if (xudtCursor.lngLength >= 2 && xudtCursor.bytData[0] != xbytTag) {
        char strText[64];
        std::snprintf(strText, sizeof strText, "tag 0x%02x where 0x%02x belongs in ",
                      xudtCursor.bytData[0], xbytTag);
        return Failure(strText + std::string(xstrWhat));
    }
    uint8_t bytTag = 0;
    DerCursor udtWhole;
    return ReadAny(xudtCursor, xstrWhat, bytTag, xudtContents, udtWhole);
}

// An OID in dotted form; "?" for a malformed one (an arc of more than 64
// bits, or the encoding ends within an arc).
std::string DottedOid(const DerCursor& xudtOid) {
    std::string strText;
    uint64_t lngArc = 0;
    bool blnFirst = true;
    for (size_t lngIndex = 0; lngIndex < xudtOid.lngLength; ++lngIndex) {
        const uint8_t bytValue = xudtOid.bytData[lngIndex];
        if (lngArc >> 57) return "?";
        lngArc = lngArc << 7 | (bytValue & 0x7F);
        if (bytValue & 0x80) continue;
        // The first number holds the first two arcs, 40 x + y.
        const uint64_t lngTop = lngArc < 80 ? lngArc / 40 : 2;
        char strArcs[48];
        if (blnFirst) {
            std::snprintf(strArcs, sizeof strArcs, "%llu.%llu",
                          static_cast<unsigned long long>(lngTop),
                          static_cast<unsigned long long>(lngArc - 40 * lngTop));
            blnFirst = false;
        } else {
            std::snprintf(strArcs, sizeof strArcs, ".%llu",
                          static_cast<unsigned long long>(lngArc));
        }
        strText.append(strArcs);
        lngArc = 0;
    }
    if (blnFirst || (xudtOid.bytData[xudtOid.lngLength - 1] & 0x80)) return "?";
    return strText;
}

// ---- The table-driven walk ------------------------------------------------

// One step of a walk: read an element of a tag from one slot's bytes and put
// its contents in another slot. A walk is a table of steps over numbered
// slots; slot 0 holds the input. A step whose source slot is absent (an
// optional element that was not there) is passed over.
constexpr int32_t kSkip = -1;  // the contents are not kept
struct DerStep {
    int32_t lngFrom;
    uint8_t bytTag;
    int32_t lngInto;
    const char* strWhat;
    bool blnOptional = false;  // another tag, or the end, leaves the slot absent
    // An OID that must be this one, and the words around the one found
    // when it is not.
    const uint8_t* bytOid = nullptr;
    size_t lngOidLength = 0;
    const char* strOidLeadIn = nullptr;
    const char* strOidTail = nullptr;
};
constexpr size_t kSlots = 20;
using DerSlots = std::array<DerCursor, kSlots>;

template <size_t xlngSteps>
Status Walk(const DerStep (&xudtSteps)[xlngSteps], DerSlots& xudtSlots) {
    for (const DerStep& udtStep : xudtSteps) {
        DerCursor& udtFrom = xudtSlots[static_cast<size_t>(udtStep.lngFrom)];
        DerCursor udtContents;
        if (udtStep.lngInto != kSkip) xudtSlots[static_cast<size_t>(udtStep.lngInto)] = {};
        if (!udtFrom.Present()) continue;
        if (udtStep.blnOptional && (udtFrom.AtEnd() || udtFrom.bytData[0] != udtStep.bytTag))
            continue;
        Status udtStatus = ReadElement(udtFrom, udtStep.bytTag, udtStep.strWhat, udtContents);
        if (!udtStatus.Ok()) return udtStatus;
        if (udtStep.bytOid != nullptr &&
            !SameBytes(udtContents, udtStep.bytOid, udtStep.lngOidLength))
            return Failure(udtStep.strOidLeadIn + DottedOid(udtContents) + udtStep.strOidTail);
        if (udtStep.lngInto != kSkip) xudtSlots[static_cast<size_t>(udtStep.lngInto)] = udtContents;
    }
    return Success();
}

// The slots of the signature's walk.
enum SignatureSlot : int32_t {
    kInput,
    kContentInfo,
    kType,
    kContent,
    kSignedData,
    kInnerContentInfo,
    kInnerContent,
    kIndirectData,
    kDigestInfo,
    kAlgorithmId,
    kAlgorithm,
    kDigest,
    kCertificates,
    kSignerInfos,
    kSignerInfo,
    kIssuerAndSerial,
    kSignedAttributes,
    kUnsignedAttributes,
    kIssuer,
    kSerial,
};

// ContentInfo { signedData, [0] SignedData { version, digestAlgorithms,
// contentInfo { SPC_INDIRECT_DATA, [0] SpcIndirectDataContent { data,
// DigestInfo { AlgorithmIdentifier { OID, ... }, OCTET STRING } } }, ... } }
constexpr DerStep kDigestSteps[] = {
    {kInput, kTagSequence, kContentInfo, "ContentInfo"},
    {kContentInfo, kTagOid, kType, "ContentInfo's contentType", false, kOidSignedData,
     sizeof kOidSignedData, "content type ", ", not PKCS#7 signedData"},
    {kContentInfo, kTagExplicit0, kContent, "ContentInfo's content"},
    {kContent, kTagSequence, kSignedData, "SignedData"},
    {kSignedData, kTagInteger, kSkip, "SignedData's version"},
    {kSignedData, kTagSet, kSkip, "SignedData's digestAlgorithms"},
    {kSignedData, kTagSequence, kInnerContentInfo, "SignedData's contentInfo"},
    {kInnerContentInfo, kTagOid, kType, "the signed content's type", false, kOidIndirectData,
     sizeof kOidIndirectData, "signed content type ", ", not SpcIndirectDataContent"},
    {kInnerContentInfo, kTagExplicit0, kInnerContent, "the signed content"},
    {kInnerContent, kTagSequence, kIndirectData, "SpcIndirectDataContent"},
    {kIndirectData, kTagSequence, kSkip, "SpcIndirectDataContent's data"},
    {kIndirectData, kTagSequence, kDigestInfo, "DigestInfo"},
    {kDigestInfo, kTagSequence, kAlgorithmId, "DigestInfo's digestAlgorithm"},
    {kAlgorithmId, kTagOid, kAlgorithm, "the digest algorithm"},
    {kDigestInfo, kTagOctetString, kDigest, "DigestInfo's digest"},
};

// After the content: [0] certificates, [1] crls, and the SignerInfos, of
// which Authenticode has one: { version, issuerAndSerialNumber { issuer,
// serialNumber } or [0] subjectKeyIdentifier, digestAlgorithm, [0]
// authenticatedAttributes, digestEncryptionAlgorithm, encryptedDigest, [1]
// unauthenticatedAttributes }.
constexpr DerStep kSignerSteps[] = {
    {kSignedData, kTagExplicit0, kCertificates, "SignedData's certificates", true},
    {kSignedData, kTagExplicit1, kSkip, "SignedData's crls", true},
    {kSignedData, kTagSet, kSignerInfos, "SignedData's signerInfos"},
    {kSignerInfos, kTagSequence, kSignerInfo, "SignerInfo"},
    {kSignerInfo, kTagInteger, kSkip, "SignerInfo's version"},
    {kSignerInfo, kTagSequence, kIssuerAndSerial, "SignerInfo's issuerAndSerialNumber", true},
    {kSignerInfo, kTagImplicit0, kSkip, "SignerInfo's subjectKeyIdentifier", true},
    {kIssuerAndSerial, kTagSequence, kIssuer, "the signer's issuer"},
    {kIssuerAndSerial, kTagInteger, kSerial, "the signer's serialNumber"},
    {kSignerInfo, kTagSequence, kSkip, "SignerInfo's digestAlgorithm"},
    {kSignerInfo, kTagExplicit0, kSignedAttributes, "SignerInfo's authenticatedAttributes", true},
    {kSignerInfo, kTagSequence, kSkip, "SignerInfo's digestEncryptionAlgorithm"},
    {kSignerInfo, kTagOctetString, kSkip, "SignerInfo's encryptedDigest"},
    {kSignerInfo, kTagExplicit1, kUnsignedAttributes, "SignerInfo's unauthenticatedAttributes",
     true},
};

// Certificate { TBSCertificate { [0] version, serialNumber, signature,
// issuer, validity, subject, ... }, ... }
enum CertificateSlot : int32_t {
    kCertInput,
    kCertificate,
    kTbs,
    kCertSerial,
    kCertIssuer,
    kCertSubject
};
constexpr DerStep kCertificateSteps[] = {
    {kCertInput, kTagSequence, kCertificate, "Certificate"},
    {kCertificate, kTagSequence, kTbs, "TBSCertificate"},
    {kTbs, kTagExplicit0, kSkip, "the certificate's version", true},
    {kTbs, kTagInteger, kCertSerial, "the certificate's serialNumber"},
    {kTbs, kTagSequence, kSkip, "the certificate's signature"},
    {kTbs, kTagSequence, kCertIssuer, "the certificate's issuer"},
    {kTbs, kTagSequence, kSkip, "the certificate's validity"},
    {kTbs, kTagSequence, kCertSubject, "the certificate's subject"},
};

// Attribute { type, SET OF values }
enum AttributeSlot : int32_t { kAttributeInput, kAttribute, kAttributeType, kAttributeValues };
constexpr DerStep kAttributeSteps[] = {
    {kAttributeInput, kTagSequence, kAttribute, "Attribute"},
    {kAttribute, kTagOid, kAttributeType, "the attribute's type"},
    {kAttribute, kTagSet, kAttributeValues, "the attribute's values"},
};

// An RFC 3161 token: ContentInfo { signedData, [0] SignedData { version,
// digestAlgorithms, encapContentInfo { id-ct-TSTInfo, [0] OCTET STRING {
// TSTInfo { version, policy, messageImprint, serialNumber, genTime } } } } }
enum TokenSlot : int32_t {
    kTokenInput,
    kTokenContentInfo,
    kTokenContent,
    kTokenSignedData,
    kTokenEncapsulated,
    kTokenEncapsulatedContent,
    kTokenOctets,
    kTstInfo,
    kTokenTime,
};
constexpr DerStep kTokenSteps[] = {
    {kTokenInput, kTagSequence, kTokenContentInfo, "the time stamp token"},
    {kTokenContentInfo, kTagOid, kSkip, "the time stamp token's contentType", false, kOidSignedData,
     sizeof kOidSignedData, "time stamp content type ", ", not signedData"},
    {kTokenContentInfo, kTagExplicit0, kTokenContent, "the time stamp token's content"},
    {kTokenContent, kTagSequence, kTokenSignedData, "the time stamp's SignedData"},
    {kTokenSignedData, kTagInteger, kSkip, "the time stamp's version"},
    {kTokenSignedData, kTagSet, kSkip, "the time stamp's digestAlgorithms"},
    {kTokenSignedData, kTagSequence, kTokenEncapsulated, "the time stamp's encapContentInfo"},
    {kTokenEncapsulated, kTagOid, kSkip, "the time stamp's eContentType", false, kOidTstInfo,
     sizeof kOidTstInfo, "time stamp content ", ", not TSTInfo"},
    {kTokenEncapsulated, kTagExplicit0, kTokenEncapsulatedContent, "the time stamp's eContent"},
    {kTokenEncapsulatedContent, kTagOctetString, kTokenOctets, "the time stamp's eContent"},
    {kTokenOctets, kTagSequence, kTstInfo, "TSTInfo"},
    {kTstInfo, kTagInteger, kSkip, "TSTInfo's version"},
    {kTstInfo, kTagOid, kSkip, "TSTInfo's policy"},
    {kTstInfo, kTagSequence, kSkip, "TSTInfo's messageImprint"},
    {kTstInfo, kTagInteger, kSkip, "TSTInfo's serialNumber"},
    {kTstInfo, kTagGeneralizedTime, kTokenTime, "TSTInfo's genTime"},
};

// A counter-signature: SignerInfo { version, sid, digestAlgorithm, [0]
// authenticatedAttributes, ... }
enum CounterSlot : int32_t { kCounterInput, kCounterSignerInfo, kCounterAttributes };
constexpr DerStep kCounterSteps[] = {
    {kCounterInput, kTagSequence, kCounterSignerInfo, "the counter-signature"},
    {kCounterSignerInfo, kTagInteger, kSkip, "the counter-signature's version"},
    {kCounterSignerInfo, kTagSequence, kSkip, "the counter-signature's issuerAndSerialNumber",
     true},
    {kCounterSignerInfo, kTagImplicit0, kSkip, "the counter-signature's subjectKeyIdentifier",
     true},
    {kCounterSignerInfo, kTagSequence, kSkip, "the counter-signature's digestAlgorithm"},
    {kCounterSignerInfo, kTagExplicit0, kCounterAttributes,
     "the counter-signature's authenticatedAttributes", true},
};

// ---- Text from DER ---------------------------------------------------------

// A code point as UTF-8 (U+FFFD for a surrogate or one past U+10FFFF).
void AppendCodePoint(std::string& xstrText, uint32_t xlngCode) {
    if (xlngCode > 0x10FFFF || (xlngCode >= 0xD800 && xlngCode < 0xE000)) {
        xstrText += "\xEF\xBF\xBD";
    } else if (xlngCode < 0x80) {
        xstrText += static_cast<char>(xlngCode);
    } else if (xlngCode < 0x800) {
        xstrText += static_cast<char>(0xC0 | xlngCode >> 6);
        xstrText += static_cast<char>(0x80 | (xlngCode & 0x3F));
    } else if (xlngCode < 0x10000) {
        xstrText += static_cast<char>(0xE0 | xlngCode >> 12);
        xstrText += static_cast<char>(0x80 | (xlngCode >> 6 & 0x3F));
        xstrText += static_cast<char>(0x80 | (xlngCode & 0x3F));
    } else {
        xstrText += static_cast<char>(0xF0 | xlngCode >> 18);
        xstrText += static_cast<char>(0x80 | (xlngCode >> 12 & 0x3F));
        xstrText += static_cast<char>(0x80 | (xlngCode >> 6 & 0x3F));
        xstrText += static_cast<char>(0x80 | (xlngCode & 0x3F));
    }
}

// UTF-8 bytes decoded strictly (shortest form, no surrogates); a byte that
// begins no valid sequence is U+FFFD.
void AppendUtf8(std::string& xstrText, const DerCursor& xudtValue) {
    const uint8_t* bytData = xudtValue.bytData;
    const size_t lngLength = xudtValue.lngLength;
    for (size_t lngAt = 0; lngAt < lngLength;) {
        const uint8_t bytLead = bytData[lngAt];
        size_t lngCount = 0;
        uint32_t lngCode = 0;
        uint32_t lngLeast = 0;
        if (bytLead < 0x80) {
            lngCount = 1;
            lngCode = bytLead;
        } else if (bytLead >= 0xC2 && bytLead < 0xE0) {
            lngCount = 2, lngCode = bytLead & 0x1F, lngLeast = 0x80;
        } else if (bytLead >= 0xE0 && bytLead < 0xF0) {
            lngCount = 3, lngCode = bytLead & 0x0F, lngLeast = 0x800;
        } else if (bytLead >= 0xF0 && bytLead < 0xF5) {
            lngCount = 4, lngCode = bytLead & 0x07, lngLeast = 0x10000;
        }
        bool blnValid = lngCount != 0 && lngAt + lngCount <= lngLength;
        for (size_t lngIndex = 1; blnValid && lngIndex < lngCount; ++lngIndex) {
            const uint8_t bytNext = bytData[lngAt + lngIndex];
            blnValid = (bytNext & 0xC0) == 0x80;
            lngCode = lngCode << 6 | (bytNext & 0x3F);
        }
        if (blnValid && lngCount > 1 && lngCode < lngLeast) blnValid = false;
        if (!blnValid) {
            xstrText += "\xEF\xBF\xBD";
            ++lngAt;
            continue;
        }
        AppendCodePoint(xstrText, lngCode);
        lngAt += lngCount;
    }
}

// A directory string's value as text: UTF8String, the one-byte strings
// (PrintableString, IA5String, T61String and VisibleString, taken as Latin-1
// beyond ASCII), BMPString (UCS-2) and UniversalString (UCS-4); empty with
// xblnString false for any other type.
std::string StringValue(uint8_t xbytTag, const DerCursor& xudtValue, bool& xblnString) {
    xblnString = true;
    std::string strText;
    const uint8_t* bytData = xudtValue.bytData;
    switch (xbytTag) {
        case 0x0C:
            AppendUtf8(strText, xudtValue);
            return strText;
        case 0x13:
        case 0x14:
        case 0x16:
        case 0x1A:
            for (size_t lngAt = 0; lngAt < xudtValue.lngLength; ++lngAt)
                AppendCodePoint(strText, bytData[lngAt]);
            return strText;
        case 0x1E:
            for (size_t lngAt = 0; lngAt + 1 < xudtValue.lngLength; lngAt += 2)
                AppendCodePoint(strText,
                                static_cast<uint32_t>(bytData[lngAt] << 8 | bytData[lngAt + 1]));
            return strText;
        case 0x1C:
            for (size_t lngAt = 0; lngAt + 3 < xudtValue.lngLength; lngAt += 4)
                AppendCodePoint(strText, static_cast<uint32_t>(bytData[lngAt]) << 24 |
                                             static_cast<uint32_t>(bytData[lngAt + 1]) << 16 |
                                             static_cast<uint32_t>(bytData[lngAt + 2]) << 8 |
                                             bytData[lngAt + 3]);
            return strText;
        default:
            break;
    }
    xblnString = false;
    return strText;
}

// A value as RFC 4514 writes one that is not shown as a string: # and the
// hex of its whole DER encoding, tag and length included, in upper case as
// openssl's RFC 2253 form writes it.
std::string DerValue(const DerCursor& xudtWhole) {
    std::string strText = "#";
    strText += modVarnoxTexts::HexBytes(xudtWhole.bytData, xudtWhole.lngLength);
    std::transform(strText.begin(), strText.end(), strText.begin(), [](char xchrDigit) {
        return xchrDigit >= 'a' ? static_cast<char>(xchrDigit - 'a' + 'A') : xchrDigit;
    });
    return strText;
}

// An attribute value as RFC 4514 writes it in a name: the characters that
// would end or split it (, + " \ < > ;, a leading # or space, a trailing
// space) after a backslash, and the bytes of control characters (NUL and
// the rest of C0, DEL and C1, so that no name from a signature can steer a
// terminal) as a backslash and two upper-case hex digits each.
std::string EscapedValue(const std::string& xstrValue) {
    std::string strOut;
    const auto fnHexPair = [&](uint8_t xbytValue) {
        char strPair[4];
        std::snprintf(strPair, sizeof strPair, "\\%02X", xbytValue);
        strOut += strPair;
    };
    for (size_t lngAt = 0; lngAt < xstrValue.size(); ++lngAt) {
        const char chrValue = xstrValue[lngAt];
        const auto bytValue = static_cast<uint8_t>(chrValue);
        if (bytValue < 0x20 || bytValue == 0x7F) {
            fnHexPair(bytValue);
            continue;
        }
        const auto bytNext =
            lngAt + 1 < xstrValue.size() ? static_cast<uint8_t>(xstrValue[lngAt + 1]) : 0;
        if (bytValue == 0xC2 && bytNext >= 0x80 && bytNext < 0xA0) {
            fnHexPair(bytValue);
            fnHexPair(bytNext);
            ++lngAt;
            continue;
        }
        const bool blnSpecial = std::strchr(",+\"\\<>;", chrValue) != nullptr;
        const bool blnAtEdge = (lngAt == 0 && (chrValue == '#' || chrValue == ' ')) ||
                               (lngAt + 1 == xstrValue.size() && chrValue == ' ');
        if (blnSpecial || blnAtEdge) strOut += '\\';
        strOut += chrValue;
    }
    return strOut;
}

// A distinguished name (SEQUENCE OF SET OF { type, value }) as RFC 4514
// writes it: "CN=Example,O=Example Ltd", the last RDN of the encoding
// first, a multi-valued RDN's values joined by "+" (also last first, as
// openssl's RFC 2253 form has them); a type without a short name as its
// OID, its value as # and the hex of its DER. Empty when the name is
// malformed.
std::string NameText(DerCursor xudtName) {
    std::vector<std::string> strRdns;
    while (!xudtName.AtEnd()) {
        DerCursor udtRdn;
        if (!ReadElement(xudtName, kTagSet, "a name", udtRdn).Ok()) return std::string();
        std::vector<std::string> strValues;
        while (!udtRdn.AtEnd()) {
            DerCursor udtPair, udtType, udtValue, udtWhole;
            uint8_t bytTag = 0;
            if (!ReadElement(udtRdn, kTagSequence, "a name", udtPair).Ok() ||
                !ReadElement(udtPair, kTagOid, "a name", udtType).Ok() ||
                !ReadAny(udtPair, "a name", bytTag, udtValue, udtWhole).Ok())
                return std::string();
            const NameEntry* udtKnown = nullptr;
            for (const NameEntry& udtEntry : kNames)
                if (SameBytes(udtType, udtEntry.bytOid.data(), udtEntry.lngOidLength))
                    udtKnown = &udtEntry;
            bool blnString = false;
            const std::string strValue = StringValue(bytTag, udtValue, blnString);
            if (udtKnown == nullptr || !blnString) {
                strValues.push_back(
                    (udtKnown ? std::string(udtKnown->strName) : DottedOid(udtType)) + "=" +
                    DerValue(udtWhole));
            } else {
                strValues.push_back(std::string(udtKnown->strName) + "=" + EscapedValue(strValue));
            }
        }
        std::reverse(strValues.begin(), strValues.end());
        strRdns.push_back(modVarnoxTexts::Joined(strValues, "+"));
    }
    std::reverse(strRdns.begin(), strRdns.end());
    return modVarnoxTexts::Joined(strRdns, ",");
}

// A serial number's contents in hex, without the zero byte that keeps a
// positive number's top bit clear.
std::string SerialText(const DerCursor& xudtSerial) {
    const uint8_t* bytData = xudtSerial.bytData;
    size_t lngLength = xudtSerial.lngLength;
    if (lngLength > 1 && bytData[0] == 0 && (bytData[1] & 0x80)) ++bytData, --lngLength;
    return modVarnoxTexts::HexBytes(bytData, lngLength);
}

// UTCTime (YYMMDDHHMMSSZ, years 1950 to 2049) or GeneralizedTime
// (YYYYMMDDHHMMSS with any fraction, then Z), each field within its range,
// as "2026-12-25T10:20:30Z"; empty for anything else.
std::string TimeText(uint8_t xbytTag, const DerCursor& xudtTime) {
    modCalendar::CivilTime udtTime;
    if (!modDer::ReadTime(xbytTag, {xudtTime.bytData, xudtTime.lngLength}, udtTime))
        return std::string();
    return modVarnoxTexts::IsoText(udtTime);
}

// The first value of an attribute's SET as a time; empty when it is none.
std::string FirstTime(DerCursor xudtValues) {
    DerCursor udtValue, udtWhole;
    uint8_t bytTag = 0;
    if (!ReadAny(xudtValues, "a time", bytTag, udtValue, udtWhole).Ok()) return std::string();
    if (bytTag != kTagUtcTime && bytTag != kTagGeneralizedTime) return std::string();
    return TimeText(bytTag, udtValue);
}

// Calls xfnEach with the type and values of every attribute of a SET OF
// Attribute; stops at the first that is malformed.
void ForEachAttribute(DerCursor xudtAttributes,
                      const std::function<void(const DerCursor&, const DerCursor&)>& xfnEach) {
    while (xudtAttributes.Present() && !xudtAttributes.AtEnd()) {
        DerSlots udtSlots{};
        uint8_t bytTag = 0;
        DerCursor udtWhole;
        if (!ReadAny(xudtAttributes, "an attribute", bytTag, udtSlots[kAttributeInput], udtWhole)
                 .Ok())
            return;
        udtSlots[kAttributeInput] = udtWhole;
        if (!Walk(kAttributeSteps, udtSlots).Ok()) return;
        xfnEach(udtSlots[kAttributeType], udtSlots[kAttributeValues]);
    }
}

// The PKCS#9 signing time among signed attributes; empty when absent.
std::string SigningTime(const DerCursor& xudtAttributes) {
    std::string strTime;
    ForEachAttribute(xudtAttributes, [&](const DerCursor& xudtType, const DerCursor& xudtValues) {
        if (strTime.empty() && SameBytes(xudtType, kOidSigningTime))
            strTime = FirstTime(xudtValues);
    });
    return strTime;
}

// The first value of a SET as its whole encoding.
DerCursor FirstValue(DerCursor xudtValues) {
    DerCursor udtValue, udtWhole;
    uint8_t bytTag = 0;
    if (!ReadAny(xudtValues, "a value", bytTag, udtValue, udtWhole).Ok()) return {};
    return udtWhole;
}

// The signer's subject: that of the certificate whose issuer and serial
// are the SignerInfo's.
std::string SubjectOf(DerCursor xudtCertificates, const DerCursor& xudtIssuer,
                      const DerCursor& xudtSerial) {
    while (xudtCertificates.Present() && !xudtCertificates.AtEnd()) {
        DerSlots udtSlots{};
        uint8_t bytTag = 0;
        DerCursor udtContents;
        if (!ReadAny(xudtCertificates, "a certificate", bytTag, udtContents, udtSlots[kCertInput])
                 .Ok())
            break;
        if (bytTag != kTagSequence || !Walk(kCertificateSteps, udtSlots).Ok()) continue;
        if (SameContents(udtSlots[kCertIssuer], xudtIssuer) &&
            SameContents(udtSlots[kCertSerial], xudtSerial))
            return NameText(udtSlots[kCertSubject]);
    }
    return std::string();
}

// The signer and the nested signatures from the walk's slots.
void ReadSigner(const DerSlots& xudtSlots, SignatureContent& xudtContent) {
    Signer& udtSigner = xudtContent.udtSigner;
    if (xudtSlots[kIssuer].Present()) {
        udtSigner.strIssuer = NameText(xudtSlots[kIssuer]);
        udtSigner.strSerial = SerialText(xudtSlots[kSerial]);
        udtSigner.strSubject =
            SubjectOf(xudtSlots[kCertificates], xudtSlots[kIssuer], xudtSlots[kSerial]);
    }
    ForEachAttribute(xudtSlots[kUnsignedAttributes], [&](const DerCursor& xudtType,
                                                         const DerCursor& xudtValues) {
        if (SameBytes(xudtType, kOidNested)) {
            DerCursor udtValues = xudtValues;
            while (!udtValues.AtEnd() && xudtContent.bytNested.size() <= kMostNested) {
                DerCursor udtValue, udtWhole;
                uint8_t bytTag = 0;
                if (!ReadAny(udtValues, "a nested signature", bytTag, udtValue, udtWhole).Ok())
                    break;
                xudtContent.bytNested.emplace_back(udtWhole.bytData,
                                                   udtWhole.bytData + udtWhole.lngLength);
            }
        } else if (udtSigner.strSigningTime.empty() && SameBytes(xudtType, kOidRfc3161)) {
            DerSlots udtSlots{};
            udtSlots[kTokenInput] = FirstValue(xudtValues);
            if (udtSlots[kTokenInput].Present() && Walk(kTokenSteps, udtSlots).Ok()) {
                udtSigner.strSigningTime = TimeText(kTagGeneralizedTime, udtSlots[kTokenTime]);
                if (!udtSigner.strSigningTime.empty())
                    udtSigner.strTimeSource = "RFC 3161 time stamp";
            }
        } else if (udtSigner.strSigningTime.empty() && SameBytes(xudtType, kOidCounterSignature)) {
            DerSlots udtSlots{};
            udtSlots[kCounterInput] = FirstValue(xudtValues);
            if (udtSlots[kCounterInput].Present() && Walk(kCounterSteps, udtSlots).Ok()) {
                udtSigner.strSigningTime = SigningTime(udtSlots[kCounterAttributes]);
                if (!udtSigner.strSigningTime.empty())
                    udtSigner.strTimeSource = "counter-signature";
            }
        }
    });
    // A time stamp's time, from a third party, before the signer's own claim.
    if (udtSigner.strSigningTime.empty()) {
        udtSigner.strSigningTime = SigningTime(xudtSlots[kSignedAttributes]);
        if (!udtSigner.strSigningTime.empty()) udtSigner.strTimeSource = "PKCS#9 signing time";
    }
}

Status WalkToDigest(const uint8_t* xbytData, size_t xlngLength, DerSlots& xudtSlots,
                    SignedDigest& xudtDigest) {
    static constexpr uint8_t kNothing[1] = {0};
    xudtSlots = {};
    xudtSlots[kInput] = {xbytData != nullptr ? xbytData : kNothing, xlngLength};
    const Status udtStatus = Walk(kDigestSteps, xudtSlots);
    if (!udtStatus.Ok()) return udtStatus;
    const DerCursor& udtOid = xudtSlots[kAlgorithm];
    const DerCursor& udtDigest = xudtSlots[kDigest];
    xudtDigest = SignedDigest{};
    xudtDigest.strAlgorithm = DottedOid(udtOid);
    for (const AlgorithmEntry& udtEntry : kAlgorithms) {
        if (!SameBytes(udtOid, udtEntry.bytOid, udtEntry.lngOidLength)) continue;
        xudtDigest.strAlgorithm = udtEntry.strName;
        xudtDigest.blnKnown = udtEntry.blnKnown;
        xudtDigest.blnWeak = udtEntry.blnWeak;
        xudtDigest.enmAlgorithm = udtEntry.enmAlgorithm;
    }
    xudtDigest.bytDigest.assign(udtDigest.bytData, udtDigest.bytData + udtDigest.lngLength);
    if (xudtDigest.blnKnown && udtDigest.lngLength != vd::DigestLength(xudtDigest.enmAlgorithm))
        return Failure("a " + xudtDigest.strAlgorithm + " digest of " +
                       std::to_string(udtDigest.lngLength) + " bytes");
    return Success();
}

}  // namespace

Status ParseSignedDigest(const uint8_t* xbytData, size_t xlngLength, SignedDigest& xudtDigest) {
    DerSlots udtSlots;
    return WalkToDigest(xbytData, xlngLength, udtSlots, xudtDigest);
}

Status ParseSignature(const uint8_t* xbytData, size_t xlngLength, SignatureContent& xudtContent) {
    DerSlots udtSlots;
    xudtContent = SignatureContent{};
    Status udtStatus = WalkToDigest(xbytData, xlngLength, udtSlots, xudtContent.udtDigest);
    if (udtStatus.Ok()) udtStatus = Walk(kSignerSteps, udtSlots);
    if (!udtStatus.Ok()) return udtStatus;
    ReadSigner(udtSlots, xudtContent);
    return Success();
}

}  // namespace modAuthenticode
