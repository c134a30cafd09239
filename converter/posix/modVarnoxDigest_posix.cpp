// POSIX backend of modVarnoxDigest: libcrypto's EVP digests, libcrypto
// loaded when the first digest is made (libcrypto.h says why and how).
#include "libcrypto.h"
#include "modVarnoxDigest.h"

namespace modVarnoxDigest {
namespace {

using Crypto = varnox_posix::Libcrypto;

const Crypto& TheCrypto() {
    return varnox_posix::TheLibcrypto();
}

std::string LastError(const Crypto& crypto, const char* step) {
    return crypto.LastError(step);
}

}  // namespace

// The first failure stays: every later Add and Finish skips libcrypto and returns the same text.
struct clsDigest::State {
    EVP_MD_CTX* context = nullptr;
    std::string failure;  // why the computation cannot go on; empty while it can
};

// A constructor returns no status, so a failed load or setup is kept in failure and comes out of
// the first Add or Finish.
clsDigest::clsDigest(DigestAlgorithm xenmAlgorithm) : m_udtState(std::make_unique<State>()) {
    const Crypto& crypto = TheCrypto();
    if (!crypto.failure.empty()) {
        m_udtState->failure = crypto.failure;
        return;
    }
    const EVP_MD* method = crypto.Method(xenmAlgorithm);
    m_udtState->context = crypto.ctxNew();
    if (m_udtState->context == nullptr) {
        m_udtState->failure = LastError(crypto, "EVP_MD_CTX_new");
    } else if (crypto.init(m_udtState->context, method, nullptr) != 1) {
        m_udtState->failure = LastError(crypto, "EVP_DigestInit_ex");
    }
}

clsDigest::~clsDigest() {
    // The context is null when libcrypto did not load, and then ctxFree may be null too.
    if (m_udtState->context != nullptr) TheCrypto().ctxFree(m_udtState->context);
}

modStatus::Status clsDigest::Add(const uint8_t* xbytData, size_t xlngLength) {
    const Crypto& crypto = TheCrypto();
    // The test of failure comes first, so a null context or function is never used.
    if (m_udtState->failure.empty() &&
        crypto.update(m_udtState->context, xbytData, xlngLength) != 1) {
        m_udtState->failure = LastError(crypto, "EVP_DigestUpdate");
    }
    return modStatus::Status{m_udtState->failure};
}

// Leaves xbytDigest untouched on failure. EVP_DigestFinal_ex ends the computation, so no Add or
// second Finish may follow.
modStatus::Status clsDigest::Finish(std::vector<uint8_t>& xbytDigest) {
    const Crypto& crypto = TheCrypto();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (m_udtState->failure.empty() && crypto.final(m_udtState->context, digest, &length) != 1) {
        m_udtState->failure = LastError(crypto, "EVP_DigestFinal_ex");
    }
    if (!m_udtState->failure.empty()) return modStatus::Failure(m_udtState->failure);
    // Only the bytes written are taken: SHA-256 sets length to 32, and the rest of the buffer is
    // unset.
    xbytDigest.assign(digest, digest + length);
    return modStatus::Success();
}

}  // namespace modVarnoxDigest
