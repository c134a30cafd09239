// modVarnoxTimestamp: the RFC 3161 request, the reply's checks, and the
// exchange around the backend's HTTP post.
#include "modVarnoxTimestamp.h"

#include <algorithm>

#include "modAuthenticodeSigner.h"
#include "modDer.h"

namespace modVarnoxTimestamp {
namespace {

namespace vd = modVarnoxDigest;
using modDer::Bytes;
using modDer::clsReader;
using modDer::Element;
using modStatus::Failure;
using modStatus::Status;
using modStatus::Success;

// The OIDs' contents: 1.3.14.3.2.26 and 2.16.840.1.101.3.4.2.1 to .3.
std::vector<uint8_t> DigestOid(vd::DigestAlgorithm xenmDigest) {
    switch (xenmDigest) {
        case vd::DigestAlgorithm::kSha1:
            return {0x2B, 0x0E, 0x03, 0x02, 0x1A};
        case vd::DigestAlgorithm::kSha256:
            return {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
        case vd::DigestAlgorithm::kSha384:
            return {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
        case vd::DigestAlgorithm::kSha512:
            return {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};
    }
    return {};
}

// An INTEGER's contents without the zero bytes that lead it.
std::vector<uint8_t> Significant(const std::vector<uint8_t>& xbytValue) {
    size_t lngFirst = 0;
    while (lngFirst < xbytValue.size() && xbytValue[lngFirst] == 0) ++lngFirst;
    return {xbytValue.begin() + static_cast<std::ptrdiff_t>(lngFirst), xbytValue.end()};
}

// The reply's status: PKIStatus 0 granted, 1 granted with modifications; the
// others refused, waiting, revocation warning and notification.
const char* StatusName(int64_t xlngStatus) {
    switch (xlngStatus) {
        case 2:
            return "rejection";
        case 3:
            return "waiting";
        case 4:
            return "revocation warning";
        case 5:
            return "revocation notification";
        default:
            break;
    }
    return "an unknown status";
}

}  // namespace

std::vector<uint8_t> BuildRequest(vd::DigestAlgorithm xenmDigest,
                                  const std::vector<uint8_t>& xbytHash,
                                  const std::vector<uint8_t>& xbytNonce) {
    using modDer::Tlv;
    const std::vector<uint8_t> bytImprint = Tlv(
        modDer::kTagSequence,
        modDer::Joined(
            {Tlv(modDer::kTagSequence, modDer::Joined({Tlv(modDer::kTagOid, DigestOid(xenmDigest)),
                                                       Tlv(modDer::kTagNull, {})})),
             Tlv(modDer::kTagOctetString, xbytHash)}));
    return Tlv(modDer::kTagSequence, modDer::Joined({Tlv(modDer::kTagInteger, {0x01}), bytImprint,
                                                     modDer::UnsignedInteger(xbytNonce),
                                                     Tlv(modDer::kTagBoolean, {0xFF})}));
}

Status CheckReply(const std::vector<uint8_t>& xbytReply, vd::DigestAlgorithm xenmDigest,
                  const std::vector<uint8_t>& xbytHash, const std::vector<uint8_t>& xbytNonce,
                  std::vector<uint8_t>& xbytToken) {
    xbytToken.clear();
    // TimeStampResp { PKIStatusInfo { status, statusString, failInfo },
    // timeStampToken ContentInfo OPTIONAL }
    const Status udtNoReply = Failure("the time-stamp authority's reply is no TimeStampResp");
    clsReader objOuter(xbytReply.data(), xbytReply.size());
    Bytes udtResponse, udtStatusInfo, udtStatus;
    if (!objOuter.Read(modDer::kTagSequence, udtResponse)) return udtNoReply;
    clsReader objResponse(udtResponse);
    if (!objResponse.Read(modDer::kTagSequence, udtStatusInfo)) return udtNoReply;
    clsReader objStatus(udtStatusInfo);
    if (!objStatus.Read(modDer::kTagInteger, udtStatus) || udtStatus.lngLength == 0 ||
        udtStatus.lngLength > 2)
        return udtNoReply;
    int64_t lngStatus = 0;
    for (size_t lngIndex = 0; lngIndex < udtStatus.lngLength; ++lngIndex)
        lngStatus = lngStatus << 8 | udtStatus.bytData[lngIndex];
    if (lngStatus != 0 && lngStatus != 1)
        return Failure(std::string("the time-stamp authority refused: ") + StatusName(lngStatus) +
                       " (PKIStatus " + std::to_string(lngStatus) + ")");
    Element udtToken;
    if (objResponse.AtEnd()) return Failure("the time-stamp authority's reply holds no token");
    if (!objResponse.Read(modDer::kTagSequence, udtToken)) return udtNoReply;
    modAuthenticodeSigner::TokenContents udtContents;
    const Status udtRead = modAuthenticodeSigner::ReadToken(
        udtToken.udtWhole.bytData, udtToken.udtWhole.lngLength, udtContents);
    if (!udtRead.Ok()) return Failure("the time-stamp authority's token: " + udtRead.strReason);
    if (!udtContents.blnKnownDigest || udtContents.enmDigest != xenmDigest ||
        udtContents.bytImprint != xbytHash)
        return Failure(std::string("the time-stamp authority's token is over another digest than "
                                   "the signature's ") +
                       vd::DigestName(xenmDigest));
    if (Significant(udtContents.bytNonce) != Significant(xbytNonce))
        return Failure("the time-stamp authority's token does not carry the request's nonce");
    xbytToken = udtToken.udtWhole.Copy();
    return Success();
}

Status RequestToken(const std::string& xstrUrl, vd::DigestAlgorithm xenmDigest,
                    const std::vector<uint8_t>& xbytSignature, std::vector<uint8_t>& xbytToken) {
    return RequestToken(xstrUrl, xenmDigest, xbytSignature, xbytToken, kDefaultTimeoutMilliseconds);
}

Status RequestToken(const std::string& xstrUrl, vd::DigestAlgorithm xenmDigest,
                    const std::vector<uint8_t>& xbytSignature, std::vector<uint8_t>& xbytToken,
                    int64_t xlngTimeoutMilliseconds) {
    xbytToken.clear();
    if (!xstrUrl.starts_with("http://") && !xstrUrl.starts_with("https://"))
        return Failure("the time-stamp URL must begin with http:// or https://: " + xstrUrl);
    std::vector<uint8_t> bytHash;
    vd::clsDigest objDigest(xenmDigest);
    Status udtStatus = objDigest.Add(xbytSignature.data(), xbytSignature.size());
    if (udtStatus.Ok()) udtStatus = objDigest.Finish(bytHash);
    if (!udtStatus.Ok()) return udtStatus;
    // A nonce of 64 bits, positive as an INTEGER.
    std::vector<uint8_t> bytNonce;
    udtStatus = RandomBytes(8, bytNonce);
    if (!udtStatus.Ok()) return udtStatus;
    bytNonce[0] &= 0x7F;
    HttpReply udtReply;
    // A timeout of 0 would mean none at all to the backend.
    udtStatus = PostQuery(xstrUrl, BuildRequest(xenmDigest, bytHash, bytNonce),
                          std::max<int64_t>(1, xlngTimeoutMilliseconds), udtReply);
    if (!udtStatus.Ok())
        return modStatus::Prefixed("no time stamp from " + xstrUrl + ": ", udtStatus);
    if (udtReply.lngStatus != 200)
        return Failure("no time stamp from " + xstrUrl + ": the server answered HTTP " +
                       std::to_string(udtReply.lngStatus));
    udtStatus = CheckReply(udtReply.bytBody, xenmDigest, bytHash, bytNonce, xbytToken);
    return modStatus::Prefixed("no time stamp from " + xstrUrl + ": ", udtStatus);
}

}  // namespace modVarnoxTimestamp
