// modVarnoxDigest: the message digests Varnox needs to verify a signature,
// from the platform's own cryptography. One backend per build, chosen in
// converter/CMakeLists.txt:
//   posix/  libcrypto's EVP digests (OpenSSL);
//   win32/  the system's BCrypt hash providers (bcrypt.dll).
// No operation throws; a failure comes back as a Status with its description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modStatus.h"

namespace modVarnoxDigest {

enum class DigestAlgorithm { kSha1, kSha256, kSha384, kSha512 };

// The digest's length in bytes (20, 32, 48 and 64).
inline size_t DigestLength(DigestAlgorithm xenmAlgorithm) {
    switch (xenmAlgorithm) {
        case DigestAlgorithm::kSha1:
            return 20;
        case DigestAlgorithm::kSha256:
            return 32;
        case DigestAlgorithm::kSha384:
            return 48;
        case DigestAlgorithm::kSha512:
            return 64;
    }
    return 0;
}

// The algorithm's name as Varnox shows it ("SHA-1", "SHA-256", ...).
inline const char* DigestName(DigestAlgorithm xenmAlgorithm) {
    switch (xenmAlgorithm) {
        case DigestAlgorithm::kSha1:
            return "SHA-1";
        case DigestAlgorithm::kSha256:
            return "SHA-256";
        case DigestAlgorithm::kSha384:
            return "SHA-384";
        case DigestAlgorithm::kSha512:
            return "SHA-512";
    }
    return "";
}

// One digest computation: bytes are added in order, then the digest taken.
class clsDigest {
  public:
    explicit clsDigest(DigestAlgorithm xenmAlgorithm);
    ~clsDigest();
    clsDigest(const clsDigest&) = delete;
    clsDigest& operator=(const clsDigest&) = delete;

    // Fails when the platform could not start or continue the computation;
    // the computation is then useless, and every later call fails the same.
    modStatus::Status Add(const uint8_t* xbytData, size_t xlngLength);

    // The digest of every byte added.
    modStatus::Status Finish(std::vector<uint8_t>& xbytDigest);

    struct State;

  private:
    std::unique_ptr<State> m_udtState;
};

// Several digests of the same bytes, computed side by side: where the build
// can, each on a thread of its own while the caller reads on (the POSIX
// build; the Windows build computes them one after another). Bytes are
// copied as they are added, so the caller may reuse its buffer at once.
class clsDigestGroup {
  public:
    explicit clsDigestGroup(const std::vector<DigestAlgorithm>& xenmAlgorithms);
    ~clsDigestGroup();
    clsDigestGroup(const clsDigestGroup&) = delete;
    clsDigestGroup& operator=(const clsDigestGroup&) = delete;

    void Add(const uint8_t* xbytData, size_t xlngLength);

    // Each digest's outcome, in the order of the algorithms given; a digest
    // that failed has its Status and an empty value. Called once.
    void Finish(std::vector<modStatus::Status>& xudtStatus,
                std::vector<std::vector<uint8_t>>& xbytDigests);

    struct State;

  private:
    std::unique_ptr<State> m_udtState;
};

}  // namespace modVarnoxDigest
