// modVarnoxTimestamp: RFC 3161 time stamps for the signatures Varnox makes.
// One backend per build, chosen in converter/CMakeLists.txt:
//   posix/  libcurl for the HTTP request, libcrypto for the request and reply;
//   win32/  WinHTTP for the request.
// No operation throws; a failure comes back as a Status with its description.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modStatus.h"
#include "modVarnoxDigest.h"

namespace modVarnoxTimestamp {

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

}  // namespace modVarnoxTimestamp
