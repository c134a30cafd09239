// modVarnoxSigner: the signer's key and certificates, and the raw signature
// the signed attributes of a new signature need, from the platform's own
// cryptography. Everything else of a signature is built by
// modAuthenticodeSign, the same in every build. One backend per build,
// chosen in converter/CMakeLists.txt:
//   posix/  libcrypto (OpenSSL), loaded when a file is first signed;
//   win32/  BCrypt for a PEM key (read by modKeyFiles), crypt32 and NCrypt
//           for a PKCS#12 file.
// No operation throws; a failure comes back as a Status with its description.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modAuthenticodeSign.h"
#include "modStatus.h"
#include "modVarnoxDigest.h"

namespace modVarnoxSigner {

using Bytes = std::vector<uint8_t>;

class clsSigningKey {
  public:
    clsSigningKey();
    ~clsSigningKey();
    clsSigningKey(const clsSigningKey&) = delete;
    clsSigningKey& operator=(const clsSigningKey&) = delete;

    // A PEM private key (encrypted ones need xstrPassword) and a PEM file of
    // certificates: the one whose public key is the key's is the signer's,
    // the others its chain. Fails when a file cannot be decoded, the
    // password is wrong or no certificate matches the key.
    modStatus::Status LoadPem(const Bytes& xbytKey, const Bytes& xbytCertificates,
                              const std::optional<std::string>& xstrPassword);

    // A PKCS#12 file: its key, its certificate and the chain it carries.
    modStatus::Status LoadPkcs12(const Bytes& xbytFile,
                                 const std::optional<std::string>& xstrPassword);

    modAuthenticodeSign::KeyKind Kind() const;

    // DER, the signer's certificate first.
    const std::vector<Bytes>& Certificates() const;

    // The raw signature over xbytMessage hashed with xenmDigest.
    modStatus::Status Sign(modVarnoxDigest::DigestAlgorithm xenmDigest, const Bytes& xbytMessage,
                           Bytes& xbytSignature) const;

    struct State;

  private:
    std::unique_ptr<State> m_udtState;
};

}  // namespace modVarnoxSigner
