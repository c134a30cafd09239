// Time stamps are not yet requested in this build.
#include "modVarnoxTimestamp.h"

namespace modVarnoxTimestamp {

modStatus::Status RequestToken(const std::string& /*xstrUrl*/,
                               modVarnoxDigest::DigestAlgorithm /*xenmDigest*/,
                               const std::vector<uint8_t>& /*xbytSignature*/,
                               std::vector<uint8_t>& xbytToken) {
    xbytToken.clear();
    return modStatus::Failure("time stamps are not available in this build");
}

}  // namespace modVarnoxTimestamp
