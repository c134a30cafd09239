// POSIX backend of modVarnoxDigest: libcrypto's EVP digests.
//
// libcrypto is loaded when the first digest is made, not at start: only a
// signature's verification needs it, and loading it with the program would
// more than double the time of every header edit (libcrypto's relocations
// cost more than the edit's system calls). The functions are taken by name
// and typed from libcrypto's own header, so a mismatch fails to compile.
// The library is the one of the major version the header belongs to, found
// on the dynamic loader's ordinary path, as a linked library would be.
#include <dlfcn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include "modVarnoxDigest.h"

namespace modVarnoxDigest {
namespace {

#define VARNOX_STRINGIFY2(x) #x
#define VARNOX_STRINGIFY(x) VARNOX_STRINGIFY2(x)
constexpr const char* kLibraryName = "libcrypto.so." VARNOX_STRINGIFY(OPENSSL_VERSION_MAJOR);

struct Crypto {
    decltype(&EVP_sha1) sha1 = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_sha384) sha384 = nullptr;
    decltype(&EVP_sha512) sha512 = nullptr;
    decltype(&EVP_MD_CTX_new) ctxNew = nullptr;
    decltype(&EVP_MD_CTX_free) ctxFree = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;
    decltype(&ERR_get_error) getError = nullptr;
    decltype(&ERR_error_string_n) errorString = nullptr;
    std::string failure;  // why libcrypto cannot be used; empty when it can
};

template <typename Function>
bool Take(void* library, const char* name, Function& function, std::string& failure) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (function == nullptr && failure.empty()) {
        failure = std::string("libcrypto has no ") + name;
    }
    return function != nullptr;
}

Crypto LoadCrypto() {
    Crypto crypto;
    void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        crypto.failure = std::string("cannot load ") + kLibraryName + ": " +
                         (reason != nullptr ? reason : "unknown error");
        return crypto;
    }
    // Kept loaded for the rest of the run.
    std::string& failure = crypto.failure;
    Take(library, "EVP_sha1", crypto.sha1, failure);
    Take(library, "EVP_sha256", crypto.sha256, failure);
    Take(library, "EVP_sha384", crypto.sha384, failure);
    Take(library, "EVP_sha512", crypto.sha512, failure);
    Take(library, "EVP_MD_CTX_new", crypto.ctxNew, failure);
    Take(library, "EVP_MD_CTX_free", crypto.ctxFree, failure);
    Take(library, "EVP_DigestInit_ex", crypto.init, failure);
    Take(library, "EVP_DigestUpdate", crypto.update, failure);
    Take(library, "EVP_DigestFinal_ex", crypto.final, failure);
    Take(library, "ERR_get_error", crypto.getError, failure);
    Take(library, "ERR_error_string_n", crypto.errorString, failure);
    return crypto;
}

const Crypto& TheCrypto() {
    static const Crypto crypto = LoadCrypto();
    return crypto;
}

std::string LastError(const Crypto& crypto, const char* step) {
    const unsigned long code = crypto.getError();
    char text[256] = "unknown error";
    if (code != 0) crypto.errorString(code, text, sizeof text);
    return std::string("libcrypto ") + step + ": " + text;
}

const EVP_MD* Method(const Crypto& crypto, DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::kSha1:
            return crypto.sha1();
        case DigestAlgorithm::kSha256:
            return crypto.sha256();
        case DigestAlgorithm::kSha384:
            return crypto.sha384();
        case DigestAlgorithm::kSha512:
            return crypto.sha512();
    }
    return nullptr;
}

}  // namespace

struct clsDigest::State {
    EVP_MD_CTX* context = nullptr;
    std::string failure;  // why the computation cannot go on; empty while it can
};

clsDigest::clsDigest(DigestAlgorithm xenmAlgorithm) : m_udtState(std::make_unique<State>()) {
    const Crypto& crypto = TheCrypto();
    if (!crypto.failure.empty()) {
        m_udtState->failure = crypto.failure;
        return;
    }
    const EVP_MD* method = Method(crypto, xenmAlgorithm);
    m_udtState->context = crypto.ctxNew();
    if (m_udtState->context == nullptr) {
        m_udtState->failure = LastError(crypto, "EVP_MD_CTX_new");
    } else if (crypto.init(m_udtState->context, method, nullptr) != 1) {
        m_udtState->failure = LastError(crypto, "EVP_DigestInit_ex");
    }
}

clsDigest::~clsDigest() {
    if (m_udtState->context != nullptr) TheCrypto().ctxFree(m_udtState->context);
}

modStatus::Status clsDigest::Add(const uint8_t* xbytData, size_t xlngLength) {
    const Crypto& crypto = TheCrypto();
    if (m_udtState->failure.empty() &&
        crypto.update(m_udtState->context, xbytData, xlngLength) != 1) {
        m_udtState->failure = LastError(crypto, "EVP_DigestUpdate");
    }
    return modStatus::Status{m_udtState->failure};
}

modStatus::Status clsDigest::Finish(std::vector<uint8_t>& xbytDigest) {
    const Crypto& crypto = TheCrypto();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (m_udtState->failure.empty() && crypto.final(m_udtState->context, digest, &length) != 1) {
        m_udtState->failure = LastError(crypto, "EVP_DigestFinal_ex");
    }
    if (!m_udtState->failure.empty()) return modStatus::Failure(m_udtState->failure);
    xbytDigest.assign(digest, digest + length);
    return modStatus::Success();
}

}  // namespace modVarnoxDigest
