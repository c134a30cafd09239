// modVarnoxTimestamp: RFC 3161 time stamps for the signatures Varnox makes.
// The request and the reply's checks are modVarnoxTimestamp.cpp's (DER by
// modDer); the HTTP exchange is the backend's, one per build, chosen in
// converter/CMakeLists.txt:
//   posix/  libcurl, loaded when first needed (http:// and https://);
//   win32/  WinHTTP (http:// and https://).
// No operation throws; a failure comes back as a Status with its description.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modStatus.h"
#include "modVarnoxDigest.h"

namespace modVarnoxTimestamp {

// How long a time-stamp authority may take to answer, all told.
inline constexpr int64_t kDefaultTimeoutMilliseconds = 30000;

// Asks the time-stamp authority at xstrUrl (http:// or https://) for a token
// over xbytSignature, a SignerInfo's signature value, hashed with
// xenmDigest. On success xbytToken holds the TimeStampToken (a ContentInfo
// in DER) whose message imprint is that hash, ready to be added as the
// signer's RFC 3161 counter-signature; on failure it is left empty and the
// Status says why (no answer in time, an HTTP error, a reply that is no
// token or is over another digest).
modStatus::Status RequestToken(const std::string& xstrUrl,
                               modVarnoxDigest::DigestAlgorithm xenmDigest,
                               const std::vector<uint8_t>& xbytSignature,
                               std::vector<uint8_t>& xbytToken);

// RequestToken with a timeout of its own, in milliseconds.
modStatus::Status RequestToken(const std::string& xstrUrl,
                               modVarnoxDigest::DigestAlgorithm xenmDigest,
                               const std::vector<uint8_t>& xbytSignature,
                               std::vector<uint8_t>& xbytToken, int64_t xlngTimeoutMilliseconds);

// The TimeStampReq: version 1, the message imprint (xenmDigest's OID, no
// parameters, xbytHash), the nonce, certReq TRUE.
std::vector<uint8_t> BuildRequest(modVarnoxDigest::DigestAlgorithm xenmDigest,
                                  const std::vector<uint8_t>& xbytHash,
                                  const std::vector<uint8_t>& xbytNonce);

// Checks a TimeStampResp: status granted (or granted with modifications), a
// token, its imprint xbytHash with xenmDigest, and its nonce xbytNonce (as
// the request's INTEGER holds it). On success xbytToken is the token.
modStatus::Status CheckReply(const std::vector<uint8_t>& xbytReply,
                             modVarnoxDigest::DigestAlgorithm xenmDigest,
                             const std::vector<uint8_t>& xbytHash,
                             const std::vector<uint8_t>& xbytNonce,
                             std::vector<uint8_t>& xbytToken);

// ---- The backend's part -----------------------------------------------------

// An HTTP reply: its status code and body.
struct HttpReply {
    int64_t lngStatus = 0;
    std::vector<uint8_t> bytBody;
};

// Posts xbytBody as application/timestamp-query to xstrUrl; fails when no
// reply came in time or the transfer failed (an HTTP error status is a
// reply). Replies of more than kMostReplyBytes fail.
inline constexpr size_t kMostReplyBytes = 1 << 20;
modStatus::Status PostQuery(const std::string& xstrUrl, const std::vector<uint8_t>& xbytBody,
                            int64_t xlngTimeoutMilliseconds, HttpReply& xudtReply);

// Random bytes for the nonce, from the system.
modStatus::Status RandomBytes(size_t xlngCount, std::vector<uint8_t>& xbytOut);

}  // namespace modVarnoxTimestamp
