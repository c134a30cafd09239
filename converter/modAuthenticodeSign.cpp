// modAuthenticodeSign: the structures of a signature, written with modDer's
// encoder and read back (to nest a signature) with its reader.
#include "modAuthenticodeSign.h"

#include <algorithm>
#include <cstdio>

#include "modCalendar.h"
#include "modDer.h"
#include "modPeImage.h"

namespace modAuthenticodeSign {
namespace {

using modStatus::Failure;
using modStatus::Status;
using modStatus::Success;
namespace vd = modVarnoxDigest;

using modDer::kTagBitString;
using modDer::kTagGeneralizedTime;
using modDer::kTagInteger;
using modDer::kTagNull;
using modDer::kTagOctetString;
using modDer::kTagOid;
using modDer::kTagSequence;
using modDer::kTagSet;
using modDer::kTagUtcTime;
constexpr uint8_t kTagContext0 = modDer::kTagContext0Constructed;
constexpr uint8_t kTagContext1 = modDer::kTagContext1Constructed;
constexpr uint8_t kTagContext2 = modDer::kTagContext2Constructed;
constexpr uint8_t kTagImplicit0 = modDer::kTagContext0;  // [0] IMPLICIT, primitive

constexpr const char* kOidSignedData = "1.2.840.113549.1.7.2";
constexpr const char* kOidIndirectData = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* kOidPeImageData = "1.3.6.1.4.1.311.2.1.15";
constexpr const char* kOidOpusInfo = "1.3.6.1.4.1.311.2.1.12";
constexpr const char* kOidStatementType = "1.3.6.1.4.1.311.2.1.11";
constexpr const char* kOidIndividualCodeSigning = "1.3.6.1.4.1.311.2.1.21";
constexpr const char* kOidContentType = "1.2.840.113549.1.9.3";
constexpr const char* kOidMessageDigest = "1.2.840.113549.1.9.4";
constexpr const char* kOidSigningTime = "1.2.840.113549.1.9.5";
constexpr const char* kOidNested = "1.3.6.1.4.1.311.2.4.1";
constexpr const char* kOidRfc3161 = "1.3.6.1.4.1.311.3.3.1";
constexpr const char* kOidRsaEncryption = "1.2.840.113549.1.1.1";

const char* DigestOid(vd::DigestAlgorithm xenmDigest) {
    switch (xenmDigest) {
        case vd::DigestAlgorithm::kSha1:
            return "1.3.14.3.2.26";
        case vd::DigestAlgorithm::kSha256:
            return "2.16.840.1.101.3.4.2.1";
        case vd::DigestAlgorithm::kSha384:
            return "2.16.840.1.101.3.4.2.2";
        case vd::DigestAlgorithm::kSha512:
            return "2.16.840.1.101.3.4.2.3";
    }
    return "";
}

// ecdsa-with-SHA1 and ecdsa-with-SHA256/384/512.
const char* EcdsaOid(vd::DigestAlgorithm xenmDigest) {
    switch (xenmDigest) {
        case vd::DigestAlgorithm::kSha1:
            return "1.2.840.10045.4.1";
        case vd::DigestAlgorithm::kSha256:
            return "1.2.840.10045.4.3.2";
        case vd::DigestAlgorithm::kSha384:
            return "1.2.840.10045.4.3.3";
        case vd::DigestAlgorithm::kSha512:
            return "1.2.840.10045.4.3.4";
    }
    return "";
}

// --- encoding ---------------------------------------------------------

Bytes Element(uint8_t xbytTag, const uint8_t* xbytContents, size_t xlngLength) {
    return modDer::Tlv(xbytTag, xbytContents, xlngLength);
}

Bytes Element(uint8_t xbytTag, const Bytes& xbytContents) {
    return Element(xbytTag, xbytContents.data(), xbytContents.size());
}

// A constructed element of the given parts, in order.
Bytes Constructed(uint8_t xbytTag, const std::vector<Bytes>& xbytParts) {
    Bytes bytContents;
    for (const Bytes& bytPart : xbytParts)
        bytContents.insert(bytContents.end(), bytPart.begin(), bytPart.end());
    return Element(xbytTag, bytContents);
}

// A SET OF in DER order: its elements sorted by their encodings.
Bytes SetOf(std::vector<Bytes> xbytParts) {
    std::sort(xbytParts.begin(), xbytParts.end(),
              [](const Bytes& xbytLeft, const Bytes& xbytRight) {
                  const size_t lngCommon = std::min(xbytLeft.size(), xbytRight.size());
                  for (size_t lngIndex = 0; lngIndex < lngCommon; ++lngIndex)
                      if (xbytLeft[lngIndex] != xbytRight[lngIndex])
                          return xbytLeft[lngIndex] < xbytRight[lngIndex];
                  return xbytLeft.size() < xbytRight.size();
              });
    return Constructed(kTagSet, xbytParts);
}

void AppendBase128(Bytes& xbytOut, uint64_t xlngValue) {
    uint8_t bytDigits[10];
    size_t lngCount = 0;
    do {
        bytDigits[lngCount++] = static_cast<uint8_t>(xlngValue & 0x7F);
        xlngValue >>= 7;
    } while (xlngValue != 0);
    while (lngCount > 0) {
        --lngCount;
        xbytOut.push_back(static_cast<uint8_t>(bytDigits[lngCount] | (lngCount > 0 ? 0x80 : 0)));
    }
}

// An OBJECT IDENTIFIER from its dotted form (the constants above).
Bytes Oid(const char* xstrDotted) {
    std::vector<uint64_t> lngArcs;
    uint64_t lngArc = 0;
    for (const char* chrAt = xstrDotted;; ++chrAt) {
        if (*chrAt == '.' || *chrAt == '\0') {
            lngArcs.push_back(lngArc);
            lngArc = 0;
            if (*chrAt == '\0') break;
        } else {
            lngArc = lngArc * 10 + static_cast<uint64_t>(*chrAt - '0');
        }
    }
    Bytes bytContents;
    AppendBase128(bytContents, lngArcs[0] * 40 + lngArcs[1]);
    for (size_t lngIndex = 2; lngIndex < lngArcs.size(); ++lngIndex)
        AppendBase128(bytContents, lngArcs[lngIndex]);
    return Element(kTagOid, bytContents);
}

Bytes SmallInteger(uint8_t xbytValue) {
    return Element(kTagInteger, &xbytValue, 1);
}

Bytes Null() {
    return Element(kTagNull, nullptr, 0);
}

Bytes Algorithm(const char* xstrOid, bool xblnNullParameters) {
    if (xblnNullParameters) return Constructed(kTagSequence, {Oid(xstrOid), Null()});
    return Constructed(kTagSequence, {Oid(xstrOid)});
}

Bytes Attribute(const char* xstrOid, const Bytes& xbytValue) {
    return Constructed(kTagSequence, {Oid(xstrOid), SetOf({xbytValue})});
}

// A BMPString's UTF-16BE of UTF-8 text; a byte that is no valid UTF-8
// stands for itself (as Latin-1 would).
Bytes Utf16BigEndian(const std::string& xstrText) {
    Bytes bytOut;
    const auto fnUnit = [&](uint32_t xlngUnit) {
        bytOut.push_back(static_cast<uint8_t>(xlngUnit >> 8));
        bytOut.push_back(static_cast<uint8_t>(xlngUnit & 0xFF));
    };
    for (size_t lngAt = 0; lngAt < xstrText.size();) {
        const auto bytLead = static_cast<uint8_t>(xstrText[lngAt]);
        size_t lngMore = 0;
        uint32_t lngCode = bytLead;
        if (bytLead >= 0xF0 && bytLead < 0xF5) {
            lngMore = 3;
            lngCode = bytLead & 0x07;
        } else if (bytLead >= 0xE0 && bytLead < 0xF0) {
            lngMore = 2;
            lngCode = bytLead & 0x0F;
        } else if (bytLead >= 0xC2 && bytLead < 0xE0) {
            lngMore = 1;
            lngCode = bytLead & 0x1F;
        }
        bool blnValid = lngAt + lngMore < xstrText.size() || lngMore == 0;
        for (size_t lngIndex = 1; blnValid && lngIndex <= lngMore; ++lngIndex) {
            const auto bytNext = static_cast<uint8_t>(xstrText[lngAt + lngIndex]);
            blnValid = (bytNext & 0xC0) == 0x80;
            lngCode = lngCode << 6 | (bytNext & 0x3F);
        }
        if (!blnValid) {
            lngMore = 0;
            lngCode = bytLead;
        }
        lngAt += lngMore + 1;
        if (lngCode >= 0x10000) {
            lngCode -= 0x10000;
            fnUnit(0xD800 | (lngCode >> 10));
            fnUnit(0xDC00 | (lngCode & 0x3FF));
        } else {
            fnUnit(lngCode);
        }
    }
    return bytOut;
}

// UTCTime from 1950 to 2049, GeneralizedTime outside (RFC 5280's rule).
Bytes Time(int64_t xlngSeconds) {
    const modCalendar::CivilTime udtTime = modCalendar::CivilFromSeconds(xlngSeconds);
    const int64_t lngYear = udtTime.lngYear;
    const bool blnUtc = lngYear >= 1950 && lngYear < 2050;
    char strText[32];
    if (blnUtc)
        std::snprintf(strText, sizeof strText, "%02d%02d%02d%02d%02d%02dZ",
                      static_cast<int>(lngYear % 100), static_cast<int>(udtTime.lngMonth),
                      static_cast<int>(udtTime.lngDay), static_cast<int>(udtTime.lngHour),
                      static_cast<int>(udtTime.lngMinute), static_cast<int>(udtTime.lngSecond));
    else
        std::snprintf(strText, sizeof strText, "%04d%02d%02d%02d%02d%02dZ",
                      static_cast<int>(lngYear), static_cast<int>(udtTime.lngMonth),
                      static_cast<int>(udtTime.lngDay), static_cast<int>(udtTime.lngHour),
                      static_cast<int>(udtTime.lngMinute), static_cast<int>(udtTime.lngSecond));
    const std::string strTime = strText;
    return Element(blnUtc ? kTagUtcTime : kTagGeneralizedTime,
                   reinterpret_cast<const uint8_t*>(strTime.data()), strTime.size());
}

// --- reading back -----------------------------------------------------

// The element at xbytData; false when none lies whole in xlngLength bytes.
bool ReadElement(const uint8_t* xbytData, size_t xlngLength, modDer::Element& xudtElement) {
    modDer::clsReader objReader(xbytData, xlngLength);
    return objReader.Read(xudtElement);
}

// The elements of a constructed element's contents; false when they do not
// fill it exactly.
bool ReadChildren(const modDer::Element& xudtParent, std::vector<modDer::Element>& xudtChildren) {
    xudtChildren.clear();
    modDer::clsReader objReader(xudtParent.udtContents);
    while (!objReader.AtEnd()) {
        modDer::Element udtChild;
        if (!objReader.Read(udtChild)) return false;
        xudtChildren.push_back(udtChild);
    }
    return true;
}

// The parent's encoding with its children, one of them replaced.
Bytes Rebuilt(const modDer::Element& xudtParent, const std::vector<modDer::Element>& xudtChildren,
              size_t xlngIndex, const Bytes& xbytReplacement) {
    std::vector<Bytes> bytParts;
    for (size_t lngIndex = 0; lngIndex < xudtChildren.size(); ++lngIndex)
        bytParts.push_back(lngIndex == xlngIndex ? xbytReplacement
                                                 : xudtChildren[lngIndex].udtWhole.Copy());
    return Constructed(xudtParent.bytTag, bytParts);
}

// The first SignerInfo with the nested signature added to its unsigned
// attributes.
Status NestedSigner(const modDer::Element& xudtSigner, const Bytes& xbytInner, Bytes& xbytResult) {
    std::vector<modDer::Element> udtFields;
    if (xudtSigner.bytTag != kTagSequence || !ReadChildren(xudtSigner, udtFields) ||
        udtFields.size() < 5)
        return Failure("the signature's SignerInfo is malformed");
    const Bytes bytNestedOid = Oid(kOidNested);
    std::vector<Bytes> bytAttributes;
    bool blnAdded = false;
    const bool blnHasUnsigned = udtFields.back().bytTag == kTagContext1;
    if (blnHasUnsigned) {
        std::vector<modDer::Element> udtAttributes;
        if (!ReadChildren(udtFields.back(), udtAttributes))
            return Failure("the signature's unsigned attributes are malformed");
        for (const modDer::Element& udtAttribute : udtAttributes) {
            std::vector<modDer::Element> udtParts;
            if (!blnAdded && ReadChildren(udtAttribute, udtParts) && udtParts.size() == 2 &&
                udtParts[0].udtWhole.Copy() == bytNestedOid && udtParts[1].bytTag == kTagSet) {
                // Appended to the signatures this attribute nests already.
                Bytes bytValues = udtParts[1].udtContents.Copy();
                bytValues.insert(bytValues.end(), xbytInner.begin(), xbytInner.end());
                bytAttributes.push_back(
                    Constructed(kTagSequence, {bytNestedOid, Element(kTagSet, bytValues)}));
                blnAdded = true;
            } else {
                bytAttributes.push_back(udtAttribute.udtWhole.Copy());
            }
        }
    }
    if (!blnAdded) bytAttributes.push_back(Attribute(kOidNested, xbytInner));
    const Bytes bytUnsigned = Constructed(kTagContext1, bytAttributes);
    std::vector<Bytes> bytParts;
    for (size_t lngIndex = 0; lngIndex < udtFields.size(); ++lngIndex)
        if (!blnHasUnsigned || lngIndex + 1 < udtFields.size())
            bytParts.push_back(udtFields[lngIndex].udtWhole.Copy());
    bytParts.push_back(bytUnsigned);
    xbytResult = Constructed(kTagSequence, bytParts);
    return Success();
}

// The issuer Name and serialNumber of a DER certificate.
Status IssuerAndSerial(const Bytes& xbytCertificate, Bytes& xbytResult) {
    modDer::Element udtCertificate;
    std::vector<modDer::Element> udtParts, udtTbsFields;
    if (!ReadElement(xbytCertificate.data(), xbytCertificate.size(), udtCertificate) ||
        !ReadChildren(udtCertificate, udtParts) || udtParts.empty() ||
        !ReadChildren(udtParts[0], udtTbsFields))
        return Failure("the signer's certificate is malformed");
    // version [0] is optional: serialNumber, signature, issuer follow.
    const size_t lngSerial =
        !udtTbsFields.empty() && udtTbsFields[0].bytTag == kTagContext0 ? 1 : 0;
    if (udtTbsFields.size() < lngSerial + 3 || udtTbsFields[lngSerial].bytTag != kTagInteger ||
        udtTbsFields[lngSerial + 2].bytTag != kTagSequence)
        return Failure("the signer's certificate is malformed");
    xbytResult = Constructed(kTagSequence, {udtTbsFields[lngSerial + 2].udtWhole.Copy(),
                                            udtTbsFields[lngSerial].udtWhole.Copy()});
    return Success();
}

}  // namespace

size_t ElementLength(const uint8_t* xbytData, size_t xlngLength) {
    modDer::Element udtElement;
    return ReadElement(xbytData, xlngLength, udtElement) ? udtElement.udtWhole.lngLength : 0;
}

Bytes TimestampAttribute(const Bytes& xbytToken) {
    return Attribute(kOidRfc3161, xbytToken);
}

Status BuildSignature(const SignatureRequest& xudtRequest, const SignFunction& xfnSign,
                      const UnsignedFunction& xfnUnsigned, Bytes& xbytContentInfo) {
    const SignatureRequest& udtRequest = xudtRequest;
    if (udtRequest.bytCertificates.empty()) return Failure("no signer's certificate");
    const Bytes bytDigestAlgorithm = Algorithm(DigestOid(udtRequest.enmDigest), true);
    // SpcIndirectDataContent: SpcPeImageData (no flags, the obsolete file
    // link every signer writes) and the image's DigestInfo.
    const Bytes bytPeImageData = Constructed(
        kTagSequence,
        {Element(kTagBitString, Bytes{0}),
         Constructed(kTagContext0,
                     {Constructed(kTagContext2,
                                  {Element(kTagImplicit0, Utf16BigEndian("<<<Obsolete>>>"))})})});
    const Bytes bytIndirect = Constructed(
        kTagSequence,
        {Constructed(kTagSequence, {Oid(kOidPeImageData), bytPeImageData}),
         Constructed(kTagSequence,
                     {bytDigestAlgorithm, Element(kTagOctetString, udtRequest.bytImageDigest)})});
    // The message digest is over the content's contents octets, without
    // the SEQUENCE's own header.
    modDer::Element udtIndirect;
    if (!ReadElement(bytIndirect.data(), bytIndirect.size(), udtIndirect))
        return Failure("cannot encode the signed content");
    vd::clsDigest objContentDigest(udtRequest.enmDigest);
    Bytes bytContentDigest;
    Status udtStatus =
        objContentDigest.Add(udtIndirect.udtContents.bytData, udtIndirect.udtContents.lngLength);
    if (udtStatus.Ok()) udtStatus = objContentDigest.Finish(bytContentDigest);
    if (!udtStatus.Ok()) return udtStatus;

    std::vector<Bytes> bytOpusFields;
    if (!udtRequest.strDescription.empty())
        bytOpusFields.push_back(Constructed(
            kTagContext0, {Element(kTagImplicit0, Utf16BigEndian(udtRequest.strDescription))}));
    if (!udtRequest.strUrl.empty())
        bytOpusFields.push_back(Constructed(
            kTagContext1,
            {Element(kTagImplicit0, reinterpret_cast<const uint8_t*>(udtRequest.strUrl.data()),
                     udtRequest.strUrl.size())}));
    std::vector<Bytes> bytSigned = {
        Attribute(kOidContentType, Oid(kOidIndirectData)),
        Attribute(kOidOpusInfo, Constructed(kTagSequence, bytOpusFields)),
        Attribute(kOidStatementType, Constructed(kTagSequence, {Oid(kOidIndividualCodeSigning)})),
        Attribute(kOidMessageDigest, Element(kTagOctetString, bytContentDigest)),
    };
    if (udtRequest.lngSigningTime)
        bytSigned.push_back(Attribute(kOidSigningTime, Time(*udtRequest.lngSigningTime)));
    // Signed as a SET OF, stored under [0] IMPLICIT.
    Bytes bytSignedSet = SetOf(bytSigned);
    Bytes bytSignature;
    udtStatus = xfnSign(bytSignedSet, bytSignature);
    if (!udtStatus.Ok()) return udtStatus;
    bytSignedSet[0] = kTagContext0;

    Bytes bytIssuerAndSerial;
    udtStatus = IssuerAndSerial(udtRequest.bytCertificates.front(), bytIssuerAndSerial);
    if (!udtStatus.Ok()) return udtStatus;
    std::vector<Bytes> bytSignerFields = {
        SmallInteger(1),
        bytIssuerAndSerial,
        bytDigestAlgorithm,
        bytSignedSet,
        udtRequest.enmKey == KeyKind::kRsa ? Algorithm(kOidRsaEncryption, true)
                                           : Algorithm(EcdsaOid(udtRequest.enmDigest), false),
        Element(kTagOctetString, bytSignature),
    };
    std::vector<Bytes> bytUnsigned;
    if (xfnUnsigned) {
        udtStatus = xfnUnsigned(bytSignature, bytUnsigned);
        if (!udtStatus.Ok()) return udtStatus;
    }
    if (!bytUnsigned.empty()) bytSignerFields.push_back(Constructed(kTagContext1, bytUnsigned));

    const Bytes bytSignedData = Constructed(
        kTagSequence, {SmallInteger(1), SetOf({bytDigestAlgorithm}),
                       Constructed(kTagSequence, {Oid(kOidIndirectData),
                                                  Constructed(kTagContext0, {bytIndirect})}),
                       Constructed(kTagContext0, udtRequest.bytCertificates),
                       SetOf({Constructed(kTagSequence, bytSignerFields)})});
    xbytContentInfo = Constructed(
        kTagSequence, {Oid(kOidSignedData), Constructed(kTagContext0, {bytSignedData})});
    return Success();
}

Status NestSignature(const uint8_t* xbytOuter, size_t xlngOuterLength, const Bytes& xbytInner,
                     Bytes& xbytResult) {
    const Status udtMalformed = Failure("the existing signature is no PKCS#7 SignedData");
    modDer::Element udtContentInfo;
    std::vector<modDer::Element> udtInfoParts, udtExplicit, udtSignedFields, udtSigners;
    if (!ReadElement(xbytOuter, xlngOuterLength, udtContentInfo) ||
        !ReadChildren(udtContentInfo, udtInfoParts) || udtInfoParts.size() != 2 ||
        udtInfoParts[0].udtWhole.Copy() != Oid(kOidSignedData) ||
        !ReadChildren(udtInfoParts[1], udtExplicit) || udtExplicit.size() != 1 ||
        !ReadChildren(udtExplicit[0], udtSignedFields) || udtSignedFields.empty() ||
        udtSignedFields.back().bytTag != kTagSet ||
        !ReadChildren(udtSignedFields.back(), udtSigners) || udtSigners.empty())
        return udtMalformed;
    Bytes bytSigner;
    const Status udtStatus = NestedSigner(udtSigners[0], xbytInner, bytSigner);
    if (!udtStatus.Ok()) return udtStatus;
    const Bytes bytSigners = Rebuilt(udtSignedFields.back(), udtSigners, 0, bytSigner);
    const Bytes bytSignedData =
        Rebuilt(udtExplicit[0], udtSignedFields, udtSignedFields.size() - 1, bytSigners);
    const Bytes bytExplicit = Rebuilt(udtInfoParts[1], udtExplicit, 0, bytSignedData);
    xbytResult = Rebuilt(udtContentInfo, udtInfoParts, 1, bytExplicit);
    return Success();
}

Bytes CertificateTable(const Bytes& xbytContentInfo) {
    namespace pe = modPeImage;
    const size_t lngLength = (pe::kCertificateHeaderSize + xbytContentInfo.size() + 7) / 8 * 8;
    Bytes bytTable(lngLength, 0);
    modPeLayout::StoreLittleEndian(bytTable.data(), 4, lngLength);
    modPeLayout::StoreLittleEndian(bytTable.data() + 4, 2, pe::kCertificateRevision);
    modPeLayout::StoreLittleEndian(bytTable.data() + 6, 2, pe::kCertificateTypePkcsSignedData);
    std::copy(xbytContentInfo.begin(), xbytContentInfo.end(),
              bytTable.begin() + pe::kCertificateHeaderSize);
    return bytTable;
}

}  // namespace modAuthenticodeSign
