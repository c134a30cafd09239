// Windows backend of modVarnoxCrypto: not yet. The build verifies digests
// with BCrypt (modVarnoxDigest_win32.cpp); checking a signature value needs
// the signer's key imported from its certificate
// (CryptImportPublicKeyInfoEx2) and BCryptVerifySignature, and a chain
// needs crypt32's chain engine with a store of the given roots. Until they
// are written, both operations say so, and --check reports the signature
// value as not checked and refuses --ca.
#include "modVarnoxCrypto.h"

namespace modVarnoxCrypto {
namespace {

constexpr const char* kMissing =
    "this build does not verify signature values or chains yet (it needs "
    "CryptImportPublicKeyInfoEx2 and BCryptVerifySignature, and crypt32's chain engine)";

}  // namespace

bool CanVerify(std::string& xstrReason) {
    xstrReason = kMissing;
    return false;
}

modStatus::Status VerifySignature(const std::vector<uint8_t>& /*xbytCertificate*/,
                                  modVarnoxDigest::DigestAlgorithm /*xintDigest*/,
                                  const uint8_t* /*xbytData*/, size_t /*xlngLength*/,
                                  const std::vector<uint8_t>& /*xbytSignature*/,
                                  std::string& xstrKeyType, Verdict& xudtVerdict) {
    xstrKeyType.clear();
    xudtVerdict = Verdict{};
    return modStatus::Failure(kMissing);
}

modStatus::Status VerifyChain(const std::vector<uint8_t>& /*xbytLeaf*/,
                              const std::vector<std::vector<uint8_t>>& /*xbytIntermediates*/,
                              const std::string& /*xstrRootsFile*/, int64_t /*xlngTime*/,
                              Verdict& xudtVerdict) {
    xudtVerdict = Verdict{};
    return modStatus::Failure(kMissing);
}

}  // namespace modVarnoxCrypto
