// POSIX backend of modVarnoxDigest: libcrypto's EVP digests.
#include <openssl/err.h>
#include <openssl/evp.h>

#include "modVarnoxDigest.h"

namespace modVarnoxDigest {
namespace {

std::string LastError(const char* step) {
    const unsigned long code = ERR_get_error();
    char text[256] = "unknown error";
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    return std::string("libcrypto ") + step + ": " + text;
}

}  // namespace

struct clsDigest::State {
    EVP_MD_CTX* context = nullptr;
    std::string failure;  // why the computation cannot go on; empty while it can
};

size_t DigestLength(DigestAlgorithm xintAlgorithm) {
    return xintAlgorithm == DigestAlgorithm::Sha1 ? 20 : 32;
}

clsDigest::clsDigest(DigestAlgorithm xintAlgorithm) : m_udtState(std::make_unique<State>()) {
    const EVP_MD* method = xintAlgorithm == DigestAlgorithm::Sha1 ? EVP_sha1() : EVP_sha256();
    m_udtState->context = EVP_MD_CTX_new();
    if (m_udtState->context == nullptr) {
        m_udtState->failure = LastError("EVP_MD_CTX_new");
    } else if (EVP_DigestInit_ex(m_udtState->context, method, nullptr) != 1) {
        m_udtState->failure = LastError("EVP_DigestInit_ex");
    }
}

clsDigest::~clsDigest() {
    EVP_MD_CTX_free(m_udtState->context);
}

bool clsDigest::Add(const uint8_t* xbytData, size_t xlngLength, std::string& xstrError) {
    if (m_udtState->failure.empty() &&
        EVP_DigestUpdate(m_udtState->context, xbytData, xlngLength) != 1) {
        m_udtState->failure = LastError("EVP_DigestUpdate");
    }
    xstrError = m_udtState->failure;
    return xstrError.empty();
}

bool clsDigest::Finish(std::vector<uint8_t>& xbytDigest, std::string& xstrError) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (m_udtState->failure.empty() &&
        EVP_DigestFinal_ex(m_udtState->context, digest, &length) != 1) {
        m_udtState->failure = LastError("EVP_DigestFinal_ex");
    }
    xstrError = m_udtState->failure;
    if (!xstrError.empty()) return false;
    xbytDigest.assign(digest, digest + length);
    return true;
}

}  // namespace modVarnoxDigest
