// The BCrypt algorithm name of each of Varnox's digests, for the Windows
// backends that hash (modVarnoxDigest) and sign or verify with a padding
// that names the hash (modVarnoxCrypto, modVarnoxSigner).
#pragma once

#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include "modVarnoxDigest.h"

namespace varnox_win32 {

inline const wchar_t* BcryptName(modVarnoxDigest::DigestAlgorithm algorithm) {
    switch (algorithm) {
        case modVarnoxDigest::DigestAlgorithm::kSha1:
            return BCRYPT_SHA1_ALGORITHM;
        case modVarnoxDigest::DigestAlgorithm::kSha256:
            return BCRYPT_SHA256_ALGORITHM;
        case modVarnoxDigest::DigestAlgorithm::kSha384:
            return BCRYPT_SHA384_ALGORITHM;
        case modVarnoxDigest::DigestAlgorithm::kSha512:
            return BCRYPT_SHA512_ALGORITHM;
    }
    return BCRYPT_SHA256_ALGORITHM;
}

}  // namespace varnox_win32
