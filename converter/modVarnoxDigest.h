// modVarnoxDigest: the message digests Varnox needs to verify a signature,
// from the platform's own cryptography. One backend per build, chosen in
// converter/CMakeLists.txt:
//   posix/  libcrypto's EVP digests (OpenSSL);
//   win32/  the system's BCrypt hash providers (bcrypt.dll).
// No operation throws; a failure shows in the result, with its description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace modVarnoxDigest {

enum class DigestAlgorithm { Sha1, Sha256 };

// The digest's length in bytes (20 for SHA-1, 32 for SHA-256).
size_t DigestLength(DigestAlgorithm xintAlgorithm);

// One digest computation: bytes are added in order, then the digest taken.
class clsDigest {
  public:
    explicit clsDigest(DigestAlgorithm xintAlgorithm);
    ~clsDigest();
    clsDigest(const clsDigest&) = delete;
    clsDigest& operator=(const clsDigest&) = delete;

    // False when the platform could not start or continue the computation,
    // with xstrError set; the computation is then useless.
    bool Add(const uint8_t* xbytData, size_t xlngLength, std::string& xstrError);

    // The digest of every byte added. False on failure, with xstrError set.
    bool Finish(std::vector<uint8_t>& xbytDigest, std::string& xstrError);

    struct State;

  private:
    std::unique_ptr<State> m_udtState;
};

}  // namespace modVarnoxDigest
