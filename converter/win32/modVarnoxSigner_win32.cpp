// Windows backend of modVarnoxSigner: signing is not yet offered by this
// build; every operation refuses and says so.
#include "modVarnoxSigner.h"

namespace modVarnoxSigner {
namespace {

modStatus::Status NotAvailable() {
    return modStatus::Failure(
        "--sign is not available in this build: Varnox.exe does not yet sign (the native "
        "varnox does)");
}

}  // namespace

struct clsSigningKey::State {
    std::vector<Bytes> bytCertificates;
};

clsSigningKey::clsSigningKey() : m_udtState(std::make_unique<State>()) {}

clsSigningKey::~clsSigningKey() = default;

modStatus::Status clsSigningKey::LoadPem(const Bytes& /*xbytKey*/,
                                         const Bytes& /*xbytCertificates*/,
                                         const std::optional<std::string>& /*xstrPassword*/) {
    return NotAvailable();
}

modStatus::Status clsSigningKey::LoadPkcs12(const Bytes& /*xbytFile*/,
                                            const std::optional<std::string>& /*xstrPassword*/) {
    return NotAvailable();
}

modAuthenticodeSign::KeyKind clsSigningKey::Kind() const {
    return modAuthenticodeSign::KeyKind::kRsa;
}

const std::vector<Bytes>& clsSigningKey::Certificates() const {
    return m_udtState->bytCertificates;
}

modStatus::Status clsSigningKey::Sign(modVarnoxDigest::DigestAlgorithm /*xenmDigest*/,
                                      const Bytes& /*xbytMessage*/,
                                      Bytes& /*xbytSignature*/) const {
    return NotAvailable();
}

}  // namespace modVarnoxSigner
