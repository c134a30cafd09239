// Windows backend of modVarnoxTimestamp: the HTTP post is not written yet
// (WinHTTP's WinHttpOpen, WinHttpSendRequest and WinHttpReceiveResponse are
// the piece to write), so a time stamp is refused with that said; the nonce
// comes from BCryptGenRandom.
#include <windows.h>
// bcrypt.h needs windows.h first.
#include <bcrypt.h>

#include "modVarnoxTimestamp.h"

namespace modVarnoxTimestamp {

modStatus::Status PostQuery(const std::string& /*xstrUrl*/,
                            const std::vector<uint8_t>& /*xbytBody*/,
                            int64_t /*xlngTimeoutMilliseconds*/, HttpReply& xudtReply) {
    xudtReply = HttpReply{};
    return modStatus::Failure(
        "time stamps are not available in this build (its WinHTTP client is not written yet)");
}

modStatus::Status RandomBytes(size_t xlngCount, std::vector<uint8_t>& xbytOut) {
    xbytOut.assign(xlngCount, 0);
    if (BCryptGenRandom(nullptr, xbytOut.data(), static_cast<ULONG>(xlngCount),
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
        return modStatus::Failure("no random bytes: BCryptGenRandom failed");
    return modStatus::Success();
}

}  // namespace modVarnoxTimestamp
