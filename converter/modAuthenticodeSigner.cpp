// modAuthenticodeSigner: the signer's checks (see modAuthenticodeSigner.h).
#include "modAuthenticodeSigner.h"

#include <ctime>
#include <vector>

#include "modDer.h"
#include "modVarnoxCrypto.h"
#include "modVarnoxDigest.h"
#include "modVarnoxTexts.h"

namespace modAuthenticodeSigner {
namespace {

namespace vd = modVarnoxDigest;
namespace vc = modVarnoxCrypto;
using modDer::Bytes;
using modDer::clsReader;
using modDer::Element;

// 1.2.840.113549.1.7.2 signedData, 1.2.840.113549.1.9.16.1.4 id-ct-TSTInfo,
// 1.2.840.113549.1.9.4 messageDigest, 1.2.840.113549.1.9.5 signingTime,
// 1.2.840.113549.1.9.6 counterSignature, 1.3.6.1.4.1.311.3.3.1 an RFC 3161
// token as Authenticode carries it.
constexpr uint8_t kOidSignedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
// These arrays hold only the contents octets of each OBJECT IDENTIFIER, without tag and length,
// because they are compared with what clsReader returns after it has taken the header off.
constexpr uint8_t kOidTstInfo[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                   0x01, 0x09, 0x10, 0x01, 0x04};
constexpr uint8_t kOidMessageDigest[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04};
constexpr uint8_t kOidSigningTime[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05};
constexpr uint8_t kOidCounterSignature[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x06};
constexpr uint8_t kOidRfc3161[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x03, 0x03, 0x01};

// Maps the contents octets of a digest's OID to the algorithm modVarnoxDigest computes for it.
// DigestOf searches the table, so a digest without an entry here is reported as one Varnox does
// not compute.
struct DigestOid {
    std::vector<uint8_t> bytOid;
    vd::DigestAlgorithm enmAlgorithm;
};
const DigestOid kDigests[] = {
    {{0x2B, 0x0E, 0x03, 0x02, 0x1A}, vd::DigestAlgorithm::kSha1},
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, vd::DigestAlgorithm::kSha256},
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}, vd::DigestAlgorithm::kSha384},
    {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}, vd::DigestAlgorithm::kSha512},
};

// The signature algorithms of a SignerInfo: the RSA ones (rsaEncryption and
// shaNWithRSAEncryption, 1.2.840.113549.1.1.x) and the ECDSA ones
// (id-ecPublicKey and ecdsa-with-SHAn, 1.2.840.10045.x).
bool IsRsaAlgorithm(const Bytes& xudtOid) {
    static constexpr uint8_t kPrefix[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01};
    // The length is tested first, so that the eight prefix bytes and the one byte after them exist
    // before they are read. An OID of nine bytes passes; a longer one that merely begins with the
    // prefix does not.
    if (xudtOid.lngLength != sizeof kPrefix + 1 ||
        !Bytes{xudtOid.bytData, sizeof kPrefix}.Same(kPrefix))
        return false;
    const uint8_t bytLast = xudtOid.bytData[sizeof kPrefix];
    // 1 is rsaEncryption, 5 is SHA-1 with RSA, and 11 to 13 are SHA-256, SHA-384 and SHA-512 with
    // RSA. 10, which is RSASSA-PSS, is refused because its padding is not PKCS#1 v1.5.
    return bytLast == 1 || bytLast == 5 || (bytLast >= 11 && bytLast <= 13);
}

bool IsEcdsaAlgorithm(const Bytes& xudtOid) {
    static constexpr uint8_t kPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
    static constexpr uint8_t kSha1[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x01};
    static constexpr uint8_t kShaTwo[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03};
    // These two are complete OIDs, so they are compared whole. The SHA-2 ones share a seven-byte
    // prefix and differ in one further byte, as in the RSA case.
    if (xudtOid.Same(kPublicKey) || xudtOid.Same(kSha1)) return true;
    if (xudtOid.lngLength != sizeof kShaTwo + 1 ||
        !Bytes{xudtOid.bytData, sizeof kShaTwo}.Same(kShaTwo))
        return false;
    const uint8_t bytLast = xudtOid.bytData[sizeof kShaTwo];
    // 2 to 4 are ecdsa-with-SHA256, SHA384 and SHA512. 1 would be SHA-224, which kDigests has no
    // entry for either.
    return bytLast >= 2 && bytLast <= 4;
}

// The digest an AlgorithmIdentifier names; false for one Varnox does not compute.
bool DigestOf(const Bytes& xudtAlgorithmId, vd::DigestAlgorithm& xenmAlgorithm) {
    // Reads only the OID at the start of the AlgorithmIdentifier's contents and ignores any
    // parameters after it. On false, xenmAlgorithm keeps the value the caller gave it.
    clsReader objReader(xudtAlgorithmId);
    Bytes udtOid;
    if (!objReader.Read(modDer::kTagOid, udtOid)) return false;
    for (const DigestOid& udtEntry : kDigests) {
        if (!udtOid.Same(udtEntry.bytOid.data(), udtEntry.bytOid.size())) continue;
        xenmAlgorithm = udtEntry.enmAlgorithm;
        return true;
    }
    return false;
}

// Digests xudtData in one go. False means the digest could not be computed, with the reason in
// xstrProblem; it says nothing about whether a signature is good, and callers must treat it apart
// from a mismatch.
bool Hash(vd::DigestAlgorithm xenmAlgorithm, const Bytes& xudtData, std::vector<uint8_t>& xbytOut,
          std::string& xstrProblem) {
    vd::clsDigest objDigest(xenmAlgorithm);
    modStatus::Status udtStatus = objDigest.Add(xudtData.bytData, xudtData.lngLength);
    if (udtStatus.Ok()) udtStatus = objDigest.Finish(xbytOut);
    xstrProblem = udtStatus.strReason;
    return udtStatus.Ok();
}

// ---- The structures ---------------------------------------------------------

// A SignedData's parts: its content's contents (what messageDigest covers),
// its certificates (each whole) and its one SignerInfo (whole).
struct SignedDataParts {
    // The Bytes members point into the buffer that was parsed and own nothing, so that buffer must
    // outlive this structure and whatever is taken from it.
    Bytes udtContentType;
    Bytes udtContent;
    std::vector<Bytes> udtCertificates;
    Bytes udtSignerInfo;
};

// ContentInfo { signedData, [0] SignedData { version, digestAlgorithms,
// contentInfo { type, [0] content }, [0] certificates, [1] crls,
// signerInfos } }
bool ReadSignedData(const Bytes& xudtContentInfo, SignedDataParts& xudtParts) {
    // Each nested reader works on the contents its parent returned, so the function descends one
    // DER level at a time. The reads on one reader must stay in the order of the ASN.1 fields,
    // since each moves that reader forward.
    clsReader objOuter(xudtContentInfo);
    Bytes udtContentInfo, udtType, udtExplicit, udtSignedData;
    if (!objOuter.Read(modDer::kTagSequence, udtContentInfo)) return false;
    clsReader objInfo(udtContentInfo);
    if (!objInfo.Read(modDer::kTagOid, udtType) || !udtType.Same(kOidSignedData) ||
        !objInfo.Read(modDer::kTagContext0Constructed, udtExplicit))
        return false;
    clsReader objExplicit(udtExplicit);
    if (!objExplicit.Read(modDer::kTagSequence, udtSignedData)) return false;
    clsReader objSigned(udtSignedData);
    Element udtVersion, udtAlgorithms, udtEncapsulated, udtCertificates, udtCrls, udtSignerInfos;
    if (!objSigned.Read(modDer::kTagInteger, udtVersion) ||
        !objSigned.Read(modDer::kTagSet, udtAlgorithms) ||
        !objSigned.Read(modDer::kTagSequence, udtEncapsulated) ||
        !objSigned.ReadOptional(modDer::kTagContext0Constructed, udtCertificates) ||
        !objSigned.ReadOptional(modDer::kTagContext1Constructed, udtCrls) ||
        !objSigned.Read(modDer::kTagSet, udtSignerInfos))
        return false;
    clsReader objEncapsulated(udtEncapsulated.udtContents);
    Bytes udtContentExplicit;
    Element udtContent;
    if (!objEncapsulated.Read(modDer::kTagOid, xudtParts.udtContentType) ||
        !objEncapsulated.Read(modDer::kTagContext0Constructed, udtContentExplicit))
        return false;
    clsReader objContent(udtContentExplicit);
    if (!objContent.Read(udtContent)) return false;
    // Takes the contents without tag and length, because that is what PKCS#7 digests. For a time
    // stamp token the element is an OCTET STRING, so what remains is the DER of the TSTInfo that
    // ReadToken parses.
    xudtParts.udtContent = udtContent.udtContents;
    xudtParts.udtCertificates.clear();
    clsReader objCertificates(udtCertificates.udtContents);
    while (udtCertificates.udtContents.Present() && !objCertificates.AtEnd()) {
        Element udtCertificate;
        // An element that cannot be read ends the list but does not fail the whole structure. If
        // the signer's certificate is lost this way, CheckOne reports that it is not in the
        // signature.
        if (!objCertificates.Read(udtCertificate)) break;
        // The field may also hold other certificate forms under context tags; only plain X.509
        // certificates, which are SEQUENCEs, are kept.
        if (udtCertificate.bytTag == modDer::kTagSequence)
            xudtParts.udtCertificates.push_back(udtCertificate.udtWhole);
    }
    clsReader objSigners(udtSignerInfos.udtContents);
    Element udtSigner;
    // Takes the first SignerInfo. A SET with none fails here, so a true result means udtSignerInfo
    // is set.
    if (!objSigners.Read(modDer::kTagSequence, udtSigner)) return false;
    xudtParts.udtSignerInfo = udtSigner.udtWhole;
    return true;
}

// SignerInfo { version, issuerAndSerialNumber { issuer, serial } or [0]
// subjectKeyIdentifier, digestAlgorithm, [0] signedAttrs,
// signatureAlgorithm, signature, [1] unsignedAttrs }
struct SignerInfoParts {
    Bytes udtIssuer;  // whole
    Bytes udtSerial;  // contents
    Bytes udtDigestAlgorithm;
    Element udtSignedAttributes;  // absent when there are none
    Bytes udtSignatureAlgorithmOid;
    Bytes udtSignature;
    Element udtUnsignedAttributes;
};

// Returns an empty string on success and otherwise the problem as text for the user. On a problem
// xudtParts may be partly filled and must not be used.
std::string ReadSignerInfo(const Bytes& xudtSignerInfo, SignerInfoParts& xudtParts) {
    clsReader objOuter(xudtSignerInfo);
    Bytes udtSigner;
    if (!objOuter.Read(modDer::kTagSequence, udtSigner)) return "a malformed SignerInfo";
    clsReader objSigner(udtSigner);
    Element udtVersion, udtIdentifier, udtSignatureAlgorithm, udtIssuer, udtSerial;
    if (!objSigner.Read(modDer::kTagInteger, udtVersion)) return "a malformed SignerInfo";
    // Looks at the tag without consuming it, so that a subject key identifier, which is well
    // formed, gets its own message instead of being called malformed.
    if (objSigner.NextTag() != modDer::kTagSequence)
        return "a signer named by key identifier, which Varnox does not look up";
    if (!objSigner.Read(modDer::kTagSequence, udtIdentifier)) return "a malformed SignerInfo";
    clsReader objIdentifier(udtIdentifier.udtContents);
    if (!objIdentifier.Read(modDer::kTagSequence, udtIssuer) ||
        !objIdentifier.Read(modDer::kTagInteger, udtSerial) ||
        !objSigner.Read(modDer::kTagSequence, xudtParts.udtDigestAlgorithm) ||
        !objSigner.ReadOptional(modDer::kTagContext0Constructed, xudtParts.udtSignedAttributes) ||
        !objSigner.Read(modDer::kTagSequence, udtSignatureAlgorithm) ||
        !objSigner.Read(modDer::kTagOctetString, xudtParts.udtSignature) ||
        !objSigner.ReadOptional(modDer::kTagContext1Constructed, xudtParts.udtUnsignedAttributes))
        return "a malformed SignerInfo";
    // The issuer is kept with its header and the serial without, matching the forms IsNamed takes
    // from the certificate. Both sides must change together.
    xudtParts.udtIssuer = udtIssuer.udtWhole;
    xudtParts.udtSerial = udtSerial.udtContents;
    clsReader objAlgorithm(udtSignatureAlgorithm.udtContents);
    if (!objAlgorithm.Read(modDer::kTagOid, xudtParts.udtSignatureAlgorithmOid))
        return "a malformed SignerInfo";
    return std::string();
}

// Certificate { TBSCertificate { [0] version, serialNumber, signature,
// issuer, ... } }: whether it is the one the issuer and serial name.
bool IsNamed(const Bytes& xudtCertificate, const SignerInfoParts& xudtSigner) {
    // A certificate that cannot be parsed returns false like one with another name, so a damaged
    // one in the list is passed over and the search goes on.
    clsReader objOuter(xudtCertificate);
    Bytes udtCertificate, udtTbs, udtSerial;
    Element udtVersion, udtAlgorithm, udtIssuer;
    if (!objOuter.Read(modDer::kTagSequence, udtCertificate)) return false;
    clsReader objCertificate(udtCertificate);
    if (!objCertificate.Read(modDer::kTagSequence, udtTbs)) return false;
    clsReader objTbs(udtTbs);
    // The chain of && runs left to right, and each read moves objTbs on, so the order is that of
    // the TBSCertificate. The version is optional because a version 1 certificate omits it. Issuer
    // and serial are compared byte for byte, with no normalising of names.
    return objTbs.ReadOptional(modDer::kTagContext0Constructed, udtVersion) &&
           objTbs.Read(modDer::kTagInteger, udtSerial) &&
           objTbs.Read(modDer::kTagSequence, udtAlgorithm) &&
           objTbs.Read(modDer::kTagSequence, udtIssuer) && udtSerial.Same(xudtSigner.udtSerial) &&
           udtIssuer.udtWhole.Same(xudtSigner.udtIssuer);
}

// Calls xfnEach with the type and the SET of values of each attribute.
template <typename Each>
bool ForEachAttribute(const Bytes& xudtAttributes, Each xfnEach) {
    // Absent attributes give true without a call. xfnEach cannot stop the walk, so a callback that
    // wants the first match must remember that it has one. Attributes before a malformed one have
    // already been delivered when false is returned.
    clsReader objAttributes(xudtAttributes);
    while (xudtAttributes.Present() && !objAttributes.AtEnd()) {
        Bytes udtAttribute, udtType, udtValues;
        if (!objAttributes.Read(modDer::kTagSequence, udtAttribute)) return false;
        clsReader objAttribute(udtAttribute);
        if (!objAttribute.Read(modDer::kTagOid, udtType) ||
            !objAttribute.Read(modDer::kTagSet, udtValues))
            return false;
        xfnEach(udtType, udtValues);
    }
    return true;
}

// "2026-12-25T10:20:30Z" of seconds since 1970.
std::string TimeText(int64_t xlngSeconds) {
    return modVarnoxTexts::IsoText(modCalendar::CivilFromSeconds(xlngSeconds));
}

// ---- One signer -------------------------------------------------------------

struct OneSigner {
    // Stays kNotChecked, with the reason in strProblem, when the check could not be carried out;
    // kFails is for a signature that was examined and refused.
    CheckState enmState = CheckState::kNotChecked;
    std::string strProblem;
    std::string strKeyType;
    // These views, and udtCertificate below, still point into the signature's buffer after
    // CheckOne returns, so copying a OneSigner does not make it independent of that buffer.
    SignerInfoParts udtParts;
    Bytes udtCertificate;  // the signer's, when found
};

// The signer of xudtSignerInfo, its certificate among xudtCertificates,
// over xudtContent.
OneSigner CheckOne(const Bytes& xudtSignerInfo, const std::vector<Bytes>& xudtCertificates,
                   const Bytes& xudtContent) {
    OneSigner udtOut;
    // Records the refusal and hands back the result, so that a check can fail in a single return
    // statement.
    const auto fnFail = [&](const std::string& xstrProblem) {
        udtOut.enmState = CheckState::kFails;
        udtOut.strProblem = xstrProblem;
        return udtOut;
    };
    const std::string strMalformed = ReadSignerInfo(xudtSignerInfo, udtOut.udtParts);
    if (!strMalformed.empty()) return fnFail(strMalformed);
    const SignerInfoParts& udtParts = udtOut.udtParts;
    // Keeps the first certificate that matches; later duplicates are passed over.
    for (const Bytes& udtCertificate : xudtCertificates)
        if (!udtOut.udtCertificate.Present() && IsNamed(udtCertificate, udtParts))
            udtOut.udtCertificate = udtCertificate;
    if (!udtOut.udtCertificate.Present())
        return fnFail("the signer's certificate is not in the signature");
    // The starting value is never used for a check: DigestOf either replaces it or the function
    // returns.
    vd::DigestAlgorithm enmDigest = vd::DigestAlgorithm::kSha256;
    if (!DigestOf(udtParts.udtDigestAlgorithm, enmDigest))
        return fnFail("the signer's digest algorithm is not one Varnox computes");
    const bool blnRsa = IsRsaAlgorithm(udtParts.udtSignatureAlgorithmOid);
    if (!blnRsa && !IsEcdsaAlgorithm(udtParts.udtSignatureAlgorithmOid))
        return fnFail(
            "a signature algorithm Varnox does not verify (neither RSA PKCS#1 v1.5 "
            "nor ECDSA)");
    std::string strReason;
    // Where the platform cannot verify, the state stays kNotChecked. This comes after the
    // structural checks, so a malformed signature or one with an unsupported algorithm is still
    // reported as failing there.
    if (!vc::CanVerify(strReason)) {
        udtOut.strProblem = strReason;
        return udtOut;
    }
    // With signed attributes, their messageDigest must be the content's
    // digest, and the signature is over their DER as a SET OF.
    std::vector<uint8_t> bytSigned;
    if (udtParts.udtSignedAttributes.udtWhole.Present()) {
        // Counts the messageDigest attributes so that exactly one is accepted. With two, the count
        // is 2 and the signature is refused, as it would be unclear which one speaks for the
        // content.
        int32_t lngDigests = 0;
        Bytes udtDigest;
        const bool blnRead = ForEachAttribute(
            udtParts.udtSignedAttributes.udtContents,
            [&](const Bytes& xudtType, const Bytes& xudtValues) {
                if (!xudtType.Same(kOidMessageDigest)) return;
                ++lngDigests;
                clsReader objValues(xudtValues);
                // The attribute's SET must hold one OCTET STRING and nothing after it. Otherwise
                // the digest is cleared, which the Present test after the walk turns into a
                // failure.
                if (!objValues.Read(modDer::kTagOctetString, udtDigest) || !objValues.AtEnd())
                    udtDigest = Bytes{};
            });
        if (!blnRead) return fnFail("malformed signed attributes");
        if (lngDigests != 1 || !udtDigest.Present())
            return fnFail("the signed attributes hold no single messageDigest");
        std::vector<uint8_t> bytContentDigest;
        // A digest that cannot be computed leaves the state at kNotChecked, since nothing has been
        // learnt about the signature.
        if (!Hash(enmDigest, xudtContent, bytContentDigest, strReason)) {
            udtOut.strProblem = strReason;
            return udtOut;
        }
        // This comparison is the link between the content and the signature: the raw signature
        // covers only the attributes, so without it the content could differ from what was signed.
        if (!udtDigest.Same(bytContentDigest.data(), bytContentDigest.size()))
            return fnFail("the messageDigest attribute is not the digest of the signed content");
        // In the SignerInfo the attributes carry the implicit [0] tag, 0xA0, but the signature is
        // made over them tagged as a SET, 0x31. Both tags take one byte and the length is
        // unchanged, so replacing the first byte of a copy is enough.
        bytSigned = udtParts.udtSignedAttributes.udtWhole.Copy();
        bytSigned[0] = modDer::kTagSet;
    } else {
        // With no signed attributes the signature is made directly over the content, so there is
        // no messageDigest to compare.
        bytSigned = xudtContent.Copy();
    }
    vc::Verdict udtVerdict;
    // The digest comes from the SignerInfo's digestAlgorithm, and the key from the certificate.
    // The call also fills strKeyType, which the next checks and the messages rely on.
    const modStatus::Status udtStatus = vc::VerifySignature(
        udtOut.udtCertificate.Copy(), enmDigest, bytSigned.data(), bytSigned.size(),
        udtParts.udtSignature.Copy(), udtOut.strKeyType, udtVerdict);
    if (!udtStatus.Ok()) return fnFail(udtStatus.strReason);
    // Compares the family the SignerInfo claims with the key actually in the certificate. An RSA
    // algorithm with an ECDSA key gives true != false and fails, and so does the reverse. It has
    // to follow VerifySignature, which supplies the key type.
    if (blnRsa != (udtOut.strKeyType == "RSA"))
        return fnFail("the signature algorithm is not for the signer's " + udtOut.strKeyType +
                      " key");
    udtOut.enmState = udtVerdict.blnPasses ? CheckState::kPasses : CheckState::kFails;
    if (!udtVerdict.blnPasses)
        udtOut.strProblem =
            "the signature value does not verify with the signer's " + udtOut.strKeyType + " key";
    return udtOut;
}

// The chain of a verified signer's certificate to the roots, at xlngTime.
void CheckChain(const OneSigner& xudtSigner, const std::vector<Bytes>& xudtCertificates,
                const Rules& xudtRules, int64_t xlngTime, CheckState& xenmState,
                std::string& xstrProblem) {
    // Without a roots file there is nothing to build a chain to, so xenmState and xstrProblem are
    // left as the caller had them.
    if (xudtRules.strRootsFile.empty() || !xudtSigner.udtCertificate.Present()) return;
    std::vector<std::vector<uint8_t>> bytOthers;
    // Compares addresses, not contents. This works because the signer's certificate is one of the
    // views in this same list; it would stop excluding it if either were copied first.
    for (const Bytes& udtCertificate : xudtCertificates)
        if (udtCertificate.bytData != xudtSigner.udtCertificate.bytData)
            bytOthers.push_back(udtCertificate.Copy());
    vc::Verdict udtVerdict;
    const modStatus::Status udtStatus = vc::VerifyChain(
        xudtSigner.udtCertificate.Copy(), bytOthers, xudtRules.strRootsFile, xlngTime, udtVerdict);
    // Unlike in CheckOne, an error while building the chain counts as a failure, with the error's
    // reason in place of the verdict's.
    xenmState = udtStatus.Ok() && udtVerdict.blnPasses ? CheckState::kPasses : CheckState::kFails;
    xstrProblem = udtStatus.Ok() ? udtVerdict.strProblem : udtStatus.strReason;
}

// The first time stamp among the unsigned attributes, checked against the
// signature value it stamps.
void CheckTimeStamp(const SignerInfoParts& xudtSigner, const std::vector<Bytes>& xudtCertificates,
                    const Rules& xudtRules, TimeStampCheck& xudtStamp) {
    // One walk looks for both kinds of stamp and keeps the first of each. The branches below
    // prefer the RFC 3161 token, so a counter-signature is looked at only when there is no token.
    Bytes udtToken, udtCounter;
    ForEachAttribute(xudtSigner.udtUnsignedAttributes.udtContents,
                     [&](const Bytes& xudtType, const Bytes& xudtValues) {
                         Element udtValue;
                         clsReader objValues(xudtValues);
                         if (!objValues.Read(udtValue)) return;
                         if (xudtType.Same(kOidRfc3161) && !udtToken.Present())
                             udtToken = udtValue.udtWhole;
                         if (xudtType.Same(kOidCounterSignature) && !udtCounter.Present())
                             udtCounter = udtValue.udtWhole;
                     });
    // Returns nothing, so the void function can leave with "return fnFail(...)" after the result
    // is recorded in xudtStamp.
    const auto fnFail = [&](const std::string& xstrProblem) {
        xudtStamp.enmState = CheckState::kFails;
        xudtStamp.strProblem = xstrProblem;
    };
    OneSigner udtStamper;
    std::vector<Bytes> udtStamperCertificates;
    if (udtToken.Present()) {
        xudtStamp.strKind = "RFC 3161 time stamp";
        SignedDataParts udtTokenParts{};
        if (!ReadSignedData(udtToken, udtTokenParts)) return fnFail("a malformed time stamp token");
        if (!udtTokenParts.udtContentType.Same(kOidTstInfo))
            return fnFail("a time stamp token that holds no TSTInfo");
        udtStamperCertificates = udtTokenParts.udtCertificates;
        // Verifies the token's own signature with the certificates carried inside the token,
        // before its imprint or time is relied on.
        udtStamper =
            CheckOne(udtTokenParts.udtSignerInfo, udtStamperCertificates, udtTokenParts.udtContent);
        // Passes the state on as it is, so a platform that cannot verify yields a stamp that is
        // not checked, not one that fails.
        if (udtStamper.enmState != CheckState::kPasses) {
            xudtStamp.enmState = udtStamper.enmState;
            xudtStamp.strProblem = udtStamper.strProblem;
            return;
        }
        TokenContents udtContents;
        // Parses the same token again, this time for its TSTInfo. ReadToken verifies no signature,
        // which is why CheckOne comes first.
        const modStatus::Status udtRead =
            ReadToken(udtToken.bytData, udtToken.lngLength, udtContents);
        if (!udtRead.Ok()) return fnFail(udtRead.strReason);
        if (!udtContents.blnKnownDigest)
            return fnFail("a message imprint of a digest Varnox does not compute");
        std::vector<uint8_t> bytExpected;
        std::string strReason;
        // The imprint must be the digest of the outer signer's signature value, the contents of
        // its OCTET STRING. This ties the token to this signature; a genuine token made for
        // another file has a different imprint and is refused.
        if (!Hash(udtContents.enmDigest, xudtSigner.udtSignature, bytExpected, strReason))
            return fnFail(strReason);
        if (udtContents.bytImprint != bytExpected)
            return fnFail("its message imprint is not the digest of the signature value");
        xudtStamp.blnHasTime = udtContents.blnHasTime;
        xudtStamp.lngTime = udtContents.lngTime;
    } else if (udtCounter.Present()) {
        // A counter-signature's messageDigest covers the signature value.
        xudtStamp.strKind = "counter-signature";
        // A counter-signature is a bare SignerInfo without certificates of its own, so the
        // stamper's certificate is looked for among those of the outer SignedData.
        udtStamperCertificates = xudtCertificates;
        udtStamper = CheckOne(udtCounter, udtStamperCertificates, xudtSigner.udtSignature);
        if (udtStamper.enmState != CheckState::kPasses) {
            xudtStamp.enmState = udtStamper.enmState;
            xudtStamp.strProblem = udtStamper.strProblem;
            return;
        }
        ForEachAttribute(udtStamper.udtParts.udtSignedAttributes.udtContents,
                         [&](const Bytes& xudtType, const Bytes& xudtValues) {
                             Element udtValue;
                             clsReader objValues(xudtValues);
                             // The time is taken from the signed attributes, which CheckOne has
                             // just verified. The first value that parses is kept; one that does
                             // not leaves blnHasTime false, so a later signingTime may still be
                             // used.
                             if (xudtStamp.blnHasTime || !xudtType.Same(kOidSigningTime) ||
                                 !objValues.Read(udtValue))
                                 return;
                             xudtStamp.blnHasTime = modDer::TimeSeconds(
                                 udtValue.bytTag, udtValue.udtContents, xudtStamp.lngTime);
                         });
    } else {
        // With neither kind present xudtStamp stays untouched. Its strKind is then still empty,
        // which DescribeSigner takes to mean there is no time stamp to mention.
        return;
    }
    xudtStamp.enmState = CheckState::kPasses;
    if (xudtStamp.blnHasTime) xudtStamp.strTime = TimeText(xudtStamp.lngTime);
    // The stamper's chain is judged at the stamped time, or at the present when the stamp gives
    // none.
    const int64_t lngAt =
        xudtStamp.blnHasTime ? xudtStamp.lngTime : static_cast<int64_t>(std::time(nullptr));
    CheckChain(udtStamper, udtStamperCertificates, xudtRules, lngAt, xudtStamp.enmChain,
               xudtStamp.strChainProblem);
}

}  // namespace

modStatus::Status ReadToken(const uint8_t* xbytData, size_t xlngLength, TokenContents& xudtToken) {
    // Cleared first, and filled only after the last check that can fail, so after a failure the
    // caller finds a default token and not a half-read one.
    xudtToken = TokenContents{};
    SignedDataParts udtParts;
    if (xbytData == nullptr || !ReadSignedData({xbytData, xlngLength}, udtParts))
        return modStatus::Failure("a malformed time stamp token");
    if (!udtParts.udtContentType.Same(kOidTstInfo))
        return modStatus::Failure("a time stamp token that holds no TSTInfo");
    clsReader objOuter(udtParts.udtContent);
    Bytes udtTst, udtImprint, udtAlgorithm, udtHashed;
    Element udtVersion, udtPolicy, udtSerial, udtTime, udtAccuracy, udtOrdering, udtNonce;
    const modStatus::Status udtMalformed = modStatus::Failure("a malformed TSTInfo");
    if (!objOuter.Read(modDer::kTagSequence, udtTst)) return udtMalformed;
    clsReader objTst(udtTst);
    // The fields follow the TSTInfo's order. Accuracy, ordering and nonce can each be missing and
    // are told apart by their tags; what may follow the nonce is not read.
    if (!objTst.Read(modDer::kTagInteger, udtVersion) || !objTst.Read(modDer::kTagOid, udtPolicy) ||
        !objTst.Read(modDer::kTagSequence, udtImprint) ||
        !objTst.Read(modDer::kTagInteger, udtSerial) ||
        !objTst.Read(modDer::kTagGeneralizedTime, udtTime) ||
        !objTst.ReadOptional(modDer::kTagSequence, udtAccuracy) ||
        !objTst.ReadOptional(modDer::kTagBoolean, udtOrdering) ||
        !objTst.ReadOptional(modDer::kTagInteger, udtNonce))
        return udtMalformed;
    clsReader objImprint(udtImprint);
    if (!objImprint.Read(modDer::kTagSequence, udtAlgorithm) ||
        !objImprint.Read(modDer::kTagOctetString, udtHashed))
        return udtMalformed;
    // An unknown digest algorithm is not an error here, because the other fields can still be
    // read. Callers must test blnKnownDigest before using enmDigest.
    xudtToken.blnKnownDigest = DigestOf(udtAlgorithm, xudtToken.enmDigest);
    xudtToken.bytImprint = udtHashed.Copy();
    // These are the INTEGER's contents octets, including a leading zero byte where DER needs one
    // to keep the value positive, so a nonce to compare with must be in the same form.
    xudtToken.bytNonce = udtNonce.udtContents.Copy();
    // A time that cannot be parsed does not fail the token; it only leaves blnHasTime false.
    xudtToken.blnHasTime =
        modDer::TimeSeconds(modDer::kTagGeneralizedTime, udtTime.udtContents, xudtToken.lngTime);
    return modStatus::Success();
}

// Runs the checks in order of dependence: the signature value, then the stamp over it, then the
// chain at the time the stamp gives. The buffer must stay valid during the call, because the
// parsed parts point into it.
SignerCheck CheckSigner(const uint8_t* xbytData, size_t xlngLength, const Rules& xudtRules) {
    SignerCheck udtCheck;
    SignedDataParts udtParts;
    if (xbytData == nullptr || !ReadSignedData({xbytData, xlngLength}, udtParts)) {
        udtCheck.enmValue = CheckState::kFails;
        udtCheck.strProblem = "a malformed SignedData";
        return udtCheck;
    }
    const OneSigner udtSigner =
        CheckOne(udtParts.udtSignerInfo, udtParts.udtCertificates, udtParts.udtContent);
    udtCheck.enmValue = udtSigner.enmState;
    udtCheck.strProblem = udtSigner.strProblem;
    udtCheck.strKeyType = udtSigner.strKeyType;
    // A stamp or a chain means something only for a signature that verified, so both are left at
    // their defaults otherwise.
    if (udtSigner.enmState != CheckState::kPasses) return udtCheck;
    CheckTimeStamp(udtSigner.udtParts, udtParts.udtCertificates, xudtRules, udtCheck.udtTimeStamp);
    const TimeStampCheck& udtStamp = udtCheck.udtTimeStamp;
    // The chain at the time a verified time stamp vouches for, else now.
    const int64_t lngAt = udtStamp.enmState == CheckState::kPasses && udtStamp.blnHasTime
                              ? udtStamp.lngTime
                              : static_cast<int64_t>(std::time(nullptr));
    CheckChain(udtSigner, udtParts.udtCertificates, xudtRules, lngAt, udtCheck.enmChain,
               udtCheck.strChainProblem);
    return udtCheck;
}

// Joins the outcomes with commas, for example "signature value verified (RSA), time stamp verified
// (RFC 3161 time stamp, 2026-12-25T10:20:30Z), chain verified".
std::string DescribeSigner(const SignerCheck& xudtCheck) {
    std::vector<std::string> strParts;
    switch (xudtCheck.enmValue) {
        case CheckState::kPasses:
            strParts.push_back("signature value verified (" + xudtCheck.strKeyType + ")");
            break;
        case CheckState::kFails:
            strParts.push_back("signature value fails (" + xudtCheck.strProblem + ")");
            break;
        case CheckState::kNotChecked:
            strParts.push_back("signature value not checked (" + xudtCheck.strProblem + ")");
            break;
    }
    const TimeStampCheck& udtStamp = xudtCheck.udtTimeStamp;
    if (!udtStamp.strKind.empty()) {
        if (udtStamp.enmState == CheckState::kPasses)
            strParts.push_back("time stamp verified (" + udtStamp.strKind +
                               (udtStamp.strTime.empty() ? "" : ", " + udtStamp.strTime) + ")");
        else if (udtStamp.enmState == CheckState::kFails)
            strParts.push_back("time stamp fails (" + udtStamp.strKind + ": " +
                               udtStamp.strProblem + ")");
        else
            strParts.push_back("time stamp not checked (" + udtStamp.strProblem + ")");
        // A chain that was not checked, as when no roots file is set, adds no text. The same holds
        // for the signer's own chain below.
        if (udtStamp.enmChain == CheckState::kPasses)
            strParts.push_back("time stamp chain verified");
        else if (udtStamp.enmChain == CheckState::kFails)
            strParts.push_back("time stamp chain fails (" + udtStamp.strChainProblem + ")");
    }
    if (xudtCheck.enmChain == CheckState::kPasses)
        strParts.push_back("chain verified");
    else if (xudtCheck.enmChain == CheckState::kFails)
        strParts.push_back("chain fails (" + xudtCheck.strChainProblem + ")");
    std::string strText;
    for (const std::string& strPart : strParts) strText += (strText.empty() ? "" : ", ") + strPart;
    return strText;
}

// Returns one failure, the signature value's before the stamp's, then the signer's chain, then the
// stamper's. An empty string means that no check failed, not that all of them ran: a kNotChecked
// state is not reported here.
std::string FirstProblem(const SignerCheck& xudtCheck) {
    const TimeStampCheck& udtStamp = xudtCheck.udtTimeStamp;
    if (xudtCheck.enmValue == CheckState::kFails) return xudtCheck.strProblem;
    if (udtStamp.enmState == CheckState::kFails)
        return "the " + udtStamp.strKind + ": " + udtStamp.strProblem;
    if (xudtCheck.enmChain == CheckState::kFails) return "the chain: " + xudtCheck.strChainProblem;
    if (udtStamp.enmChain == CheckState::kFails)
        return "the time stamp's chain: " + udtStamp.strChainProblem;
    return std::string();
}

const char* CheckStateName(CheckState xenmState) {
    switch (xenmState) {
        case CheckState::kPasses:
            return "passes";
        case CheckState::kFails:
            return "fails";
        case CheckState::kNotChecked:
            // Leaves the switch for the shared return below, which also gives a value outside the
            // enumeration a name.
            break;
    }
    return "not checked";
}

}  // namespace modAuthenticodeSigner
