// modAuthenticode: the certificate table's checks, the DER walk to the signed
// digest and the image's Authenticode hash.
#include "modAuthenticode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace modAuthenticode {
namespace {

namespace vd = modVarnoxDigest;
namespace pe = modPeImage;
using modStatus::Status;

// The DER tags of the walk (universal, and the context-specific [0]).
constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagOctetString = 0x04;
constexpr uint8_t kTagOid = 0x06;
constexpr uint8_t kTagSequence = 0x30;
constexpr uint8_t kTagSet = 0x31;
constexpr uint8_t kTagExplicit0 = 0xA0;

// The content types, as the OIDs' DER bytes: 1.2.840.113549.1.7.2
// (signedData) and 1.3.6.1.4.1.311.2.1.4 (SPC_INDIRECT_DATA_OBJID).
constexpr uint8_t kOidSignedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
constexpr uint8_t kOidIndirectData[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04};
// The digest algorithms Varnox computes: 1.3.14.3.2.26 and 2.16.840.1.101.3.4.2.1.
constexpr uint8_t kOidSha1[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
constexpr uint8_t kOidSha256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
// Others that signing tools offer, named but not computed: 1.2.840.113549.2.5,
// 2.16.840.1.101.3.4.2.2 and 2.16.840.1.101.3.4.2.3.
constexpr uint8_t kOidMd5[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05};
constexpr uint8_t kOidSha384[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
constexpr uint8_t kOidSha512[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};

// A run of DER bytes being read from its start; every element read from it
// lies inside it.
struct DerCursor {
    const uint8_t* bytData = nullptr;
    size_t lngLength = 0;
    bool AtEnd() const { return lngLength == 0; }
};

// One element: tag, definite length (short form, or long form of at most 4
// bytes), contents. The contents must fit in what is left of the cursor;
// the cursor then moves past the element.
std::string ReadElement(DerCursor& xudtCursor, uint8_t xbytTag, const char* xstrWhat,
                        DerCursor& xudtContents) {
    const std::string strWhere = std::string(" in ") + xstrWhat;
    if (xudtCursor.lngLength < 2) return "the signature ends early" + strWhere;
    const uint8_t* bytData = xudtCursor.bytData;
    if (bytData[0] != xbytTag) {
        char strText[64];
        std::snprintf(strText, sizeof strText, "tag 0x%02x where 0x%02x belongs", bytData[0],
                      xbytTag);
        return strText + strWhere;
    }
    size_t lngHeader = 2;
    size_t lngContents = bytData[1];
    if (lngContents == 0x80) return "an indefinite length (not DER)" + strWhere;
    if (lngContents > 0x80) {
        const size_t lngBytes = lngContents - 0x80;
        if (lngBytes > 4) return "a length of more than 4 bytes" + strWhere;
        if (xudtCursor.lngLength < 2 + lngBytes) return "the signature ends early" + strWhere;
        lngContents = 0;
        for (size_t lngIndex = 0; lngIndex < lngBytes; ++lngIndex)
            lngContents = lngContents << 8 | bytData[2 + lngIndex];
        lngHeader += lngBytes;
    }
    if (lngContents > xudtCursor.lngLength - lngHeader)
        return "a length of " + std::to_string(lngContents) + " bytes past the end of its data" +
               strWhere;
    xudtContents = {bytData + lngHeader, lngContents};
    xudtCursor.bytData += lngHeader + lngContents;
    xudtCursor.lngLength -= lngHeader + lngContents;
    return std::string();
}

template <size_t N>
bool SameBytes(const DerCursor& xudtOid, const uint8_t (&xbytExpected)[N]) {
    return xudtOid.lngLength == N && std::memcmp(xudtOid.bytData, xbytExpected, N) == 0;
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

std::string Hex(uint64_t xlngValue, int32_t xlngDigits) {
    char strBuffer[32];
    std::snprintf(strBuffer, sizeof strBuffer, "0x%0*llx", xlngDigits,
                  static_cast<unsigned long long>(xlngValue));
    return strBuffer;
}

// Reads exactly xlngCount bytes at xlngOffset, looping over short reads.
Status ReadExactly(const pe::ReadFunction& xfnRead, int64_t xlngOffset, uint8_t* xbytBuffer,
                   int64_t xlngCount) {
    int64_t lngHave = 0;
    while (lngHave < xlngCount) {
        int64_t lngRead = 0;
        const Status udtStatus =
            xfnRead(xlngOffset + lngHave, xbytBuffer + lngHave, xlngCount - lngHave, lngRead);
        if (!udtStatus.Ok()) return modStatus::Prefixed("cannot read: ", udtStatus);
        if (lngRead == 0) return modStatus::Failure("the file shrank while it was read");
        lngHave += lngRead;
    }
    return modStatus::Success();
}

// A page-aligned read buffer, large enough that the digest, not the reads,
// sets the pace.
constexpr int64_t kChunkSize = 1 << 20;
struct alignas(4096) Chunk {
    uint8_t bytData[kChunkSize];
};

struct Range {
    int64_t lngStart;
    int64_t lngEnd;
};

}  // namespace

std::string ParseSignedDigest(const uint8_t* xbytData, size_t xlngLength,
                              SignedDigest& xudtDigest) {
    DerCursor udtAll{xbytData, xlngLength};
    DerCursor udtContentInfo, udtOid, udtExplicit, udtSignedData, udtSkipped, udtInner, udtIndirect,
        udtDigestInfo, udtAlgorithm, udtDigest;
    std::string strProblem = ReadElement(udtAll, kTagSequence, "ContentInfo", udtContentInfo);
    if (strProblem.empty())
        strProblem = ReadElement(udtContentInfo, kTagOid, "ContentInfo's contentType", udtOid);
    if (strProblem.empty() && !SameBytes(udtOid, kOidSignedData))
        return "content type " + DottedOid(udtOid) + ", not PKCS#7 signedData";
    if (strProblem.empty())
        strProblem =
            ReadElement(udtContentInfo, kTagExplicit0, "ContentInfo's content", udtExplicit);
    if (strProblem.empty())
        strProblem = ReadElement(udtExplicit, kTagSequence, "SignedData", udtSignedData);
    if (strProblem.empty())
        strProblem = ReadElement(udtSignedData, kTagInteger, "SignedData's version", udtSkipped);
    if (strProblem.empty())
        strProblem =
            ReadElement(udtSignedData, kTagSet, "SignedData's digestAlgorithms", udtSkipped);
    if (strProblem.empty())
        strProblem = ReadElement(udtSignedData, kTagSequence, "SignedData's contentInfo", udtInner);
    if (strProblem.empty())
        strProblem = ReadElement(udtInner, kTagOid, "the signed content's type", udtOid);
    if (strProblem.empty() && !SameBytes(udtOid, kOidIndirectData))
        return "signed content type " + DottedOid(udtOid) + ", not SpcIndirectDataContent";
    if (strProblem.empty())
        strProblem = ReadElement(udtInner, kTagExplicit0, "the signed content", udtExplicit);
    if (strProblem.empty())
        strProblem = ReadElement(udtExplicit, kTagSequence, "SpcIndirectDataContent", udtIndirect);
    if (strProblem.empty())
        strProblem =
            ReadElement(udtIndirect, kTagSequence, "SpcIndirectDataContent's data", udtSkipped);
    if (strProblem.empty())
        strProblem = ReadElement(udtIndirect, kTagSequence, "DigestInfo", udtDigestInfo);
    if (strProblem.empty())
        strProblem =
            ReadElement(udtDigestInfo, kTagSequence, "DigestInfo's digestAlgorithm", udtAlgorithm);
    if (strProblem.empty())
        strProblem = ReadElement(udtAlgorithm, kTagOid, "the digest algorithm", udtOid);
    if (strProblem.empty())
        strProblem = ReadElement(udtDigestInfo, kTagOctetString, "DigestInfo's digest", udtDigest);
    if (!strProblem.empty()) return strProblem;

    xudtDigest.blnKnown = true;
    if (SameBytes(udtOid, kOidSha1)) {
        xudtDigest.strAlgorithm = "SHA-1";
        xudtDigest.intAlgorithm = vd::DigestAlgorithm::Sha1;
    } else if (SameBytes(udtOid, kOidSha256)) {
        xudtDigest.strAlgorithm = "SHA-256";
        xudtDigest.intAlgorithm = vd::DigestAlgorithm::Sha256;
    } else {
        xudtDigest.strAlgorithm = SameBytes(udtOid, kOidMd5)      ? "MD5"
                                  : SameBytes(udtOid, kOidSha384) ? "SHA-384"
                                  : SameBytes(udtOid, kOidSha512) ? "SHA-512"
                                                                  : DottedOid(udtOid);
        xudtDigest.blnKnown = false;
    }
    xudtDigest.bytDigest.assign(udtDigest.bytData, udtDigest.bytData + udtDigest.lngLength);
    if (xudtDigest.blnKnown && udtDigest.lngLength != vd::DigestLength(xudtDigest.intAlgorithm))
        return "a " + xudtDigest.strAlgorithm + " digest of " +
               std::to_string(udtDigest.lngLength) + " bytes";
    return std::string();
}

ImageLayout LayoutOf(const pe::PeHeaders& xudtHeaders) {
    ImageLayout udtLayout;
    udtLayout.lngFileLength = xudtHeaders.lngFileLength;
    udtLayout.lngCheckSumOffset = xudtHeaders.Optional(modPeLayout::kCheckSum);
    if (xudtHeaders.blnHasSecurityEntry)
        udtLayout.lngDirectoryEntryOffset = xudtHeaders.SecurityEntry();
    udtLayout.lngTableOffset = xudtHeaders.lngCertificateOffset;
    udtLayout.lngTableSize = xudtHeaders.lngCertificateSize;
    return udtLayout;
}

Status ComputeImageDigest(const pe::ReadFunction& xfnRead, const ImageLayout& xudtLayout,
                          vd::DigestAlgorithm xintAlgorithm, std::vector<uint8_t>& xbytDigest) {
    const int64_t lngLength = xudtLayout.lngFileLength;
    Range udtLeftOut[3] = {
        {xudtLayout.lngCheckSumOffset, xudtLayout.lngCheckSumOffset + 4},
        {xudtLayout.lngDirectoryEntryOffset, xudtLayout.lngDirectoryEntryOffset + 8},
        {xudtLayout.lngTableOffset,
         static_cast<int64_t>(xudtLayout.lngTableOffset) + xudtLayout.lngTableSize},
    };
    if (xudtLayout.lngDirectoryEntryOffset == 0) udtLeftOut[1] = {0, 0};
    std::sort(
        std::begin(udtLeftOut), std::end(udtLeftOut),
        [](const Range& xudtA, const Range& xudtB) { return xudtA.lngStart < xudtB.lngStart; });
    vd::clsDigest objDigest(xintAlgorithm);
    const auto udtChunk = std::make_unique<Chunk>();
    int64_t lngAt = 0;
    std::string strError;
    const auto fnHashUpTo = [&](int64_t xlngEnd) {
        xlngEnd = std::min(xlngEnd, lngLength);
        while (lngAt < xlngEnd) {
            const int64_t lngCount = std::min(kChunkSize, xlngEnd - lngAt);
            const Status udtStatus = ReadExactly(xfnRead, lngAt, udtChunk->bytData, lngCount);
            if (!udtStatus.Ok()) return udtStatus;
            if (!objDigest.Add(udtChunk->bytData, static_cast<size_t>(lngCount), strError))
                return modStatus::Failure(strError);
            lngAt += lngCount;
        }
        return modStatus::Success();
    };
    for (const Range& udtRange : udtLeftOut) {
        const Status udtStatus = fnHashUpTo(udtRange.lngStart);
        if (!udtStatus.Ok()) return udtStatus;
        lngAt = std::max(lngAt, udtRange.lngEnd);
    }
    const Status udtStatus = fnHashUpTo(lngLength);
    if (!udtStatus.Ok()) return udtStatus;
    if (!objDigest.Finish(xbytDigest, strError)) return modStatus::Failure(strError);
    return modStatus::Success();
}

Signature Verify(const pe::ReadFunction& xfnRead, const pe::PeHeaders& xudtHeaders) {
    Signature udtSignature;
    const pe::CertificateTable udtTable = pe::LocateCertificateTable(xudtHeaders);
    if (udtTable.enmState == pe::CertificateState::kNone) return udtSignature;
    if (udtTable.enmState != pe::CertificateState::kInFile) {
        udtSignature.intState = SignatureState::BadDirectory;
        udtSignature.strProblem = udtTable.strProblem;
        return udtSignature;
    }
    udtSignature.intState = SignatureState::NotUnderstood;
    if (udtTable.intType != pe::kCertificateTypePkcsSignedData) {
        udtSignature.strProblem =
            "a WIN_CERTIFICATE of type " + Hex(udtTable.intType, 4) + ", not PKCS#7 SignedData";
        return udtSignature;
    }
    std::vector<uint8_t> bytData(udtTable.lngLength - pe::kCertificateHeaderSize);
    Status udtStatus =
        ReadExactly(xfnRead, static_cast<int64_t>(udtTable.lngOffset) + pe::kCertificateHeaderSize,
                    bytData.data(), static_cast<int64_t>(bytData.size()));
    if (!udtStatus.Ok()) {
        udtSignature.intState = SignatureState::Unreadable;
        udtSignature.strProblem = udtStatus.strReason;
        return udtSignature;
    }
    udtSignature.strProblem =
        ParseSignedDigest(bytData.data(), bytData.size(), udtSignature.udtSigned);
    if (!udtSignature.strProblem.empty()) return udtSignature;
    if (!udtSignature.udtSigned.blnKnown) {
        udtSignature.intState = SignatureState::UnknownAlgorithm;
        return udtSignature;
    }
    udtStatus = ComputeImageDigest(xfnRead, LayoutOf(xudtHeaders),
                                   udtSignature.udtSigned.intAlgorithm, udtSignature.bytComputed);
    if (!udtStatus.Ok()) {
        udtSignature.intState = SignatureState::Unreadable;
        udtSignature.strProblem = udtStatus.strReason;
        return udtSignature;
    }
    udtSignature.intState = udtSignature.bytComputed == udtSignature.udtSigned.bytDigest
                                ? SignatureState::Matches
                                : SignatureState::DoesNotMatch;
    return udtSignature;
}

std::string Describe(const Signature& xudtSignature) {
    const std::string& strAlgorithm = xudtSignature.udtSigned.strAlgorithm;
    switch (xudtSignature.intState) {
        case SignatureState::NotSigned:
            return "not signed";
        case SignatureState::BadDirectory:
            return "not signed (" + xudtSignature.strProblem + ")";
        case SignatureState::Matches:
            return "signed, digest matches (" + strAlgorithm + ")";
        case SignatureState::DoesNotMatch:
            return "signed, digest does not match (" + strAlgorithm + ")";
        case SignatureState::NotUnderstood:
            return "signed, signature not understood (" + xudtSignature.strProblem + ")";
        case SignatureState::UnknownAlgorithm:
            return "signed, digest not checked (digest algorithm " + strAlgorithm + ")";
        case SignatureState::Unreadable:
            return "signed, signature not checked (" + xudtSignature.strProblem + ")";
    }
    return std::string();
}

const char* StateName(SignatureState xintState) {
    switch (xintState) {
        case SignatureState::NotSigned:
            return "none";
        case SignatureState::BadDirectory:
            return "bad directory";
        case SignatureState::Matches:
            return "matches";
        case SignatureState::DoesNotMatch:
            return "does not match";
        case SignatureState::NotUnderstood:
            return "not understood";
        case SignatureState::UnknownAlgorithm:
            return "unknown algorithm";
        case SignatureState::Unreadable:
            return "unreadable";
    }
    return "";
}

std::string HexBytes(const std::vector<uint8_t>& xbytData) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string strText;
    for (const uint8_t bytValue : xbytData) {
        strText += kDigits[bytValue >> 4];
        strText += kDigits[bytValue & 15];
    }
    return strText;
}

}  // namespace modAuthenticode
