// The loader of libcrypto (see libcrypto.h).
#include "libcrypto.h"

#include <dlfcn.h>
#include <openssl/opensslv.h>

namespace varnox_posix {
namespace {

// Two steps are needed because # does not expand its operand: used directly it would give the text
// OPENSSL_VERSION_MAJOR. The outer macro expands the number first, so headers of major version 3
// give "libcrypto.so.3".
#define VARNOX_STRINGIFY2(x) #x
#define VARNOX_STRINGIFY(x) VARNOX_STRINGIFY2(x)
constexpr const char* kLibraryName = "libcrypto.so." VARNOX_STRINGIFY(OPENSSL_VERSION_MAJOR);

// Casts the untyped address from dlsym to the type of the field it fills. The first missing name
// is kept in failure and later ones do not replace it; a missing function leaves its field null,
// so failure must be empty before a field is called.
template <typename Function>
void Take(void* library, const char* name, Function& function, std::string& failure) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (function == nullptr && failure.empty()) failure = std::string("libcrypto has no ") + name;
}

Libcrypto Load() {
    Libcrypto crypto;
    // RTLD_NOW resolves the library's own symbols here, so an unmet one shows as a failed load and
    // not in a later call. RTLD_LOCAL keeps its names out of the lookups of other libraries.
    void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // Read once and kept, since dlerror clears its message when it returns it. It may be null,
        // which must not be appended to a string.
        const char* reason = dlerror();
        crypto.failure = std::string("cannot load ") + kLibraryName + ": " +
                         (reason != nullptr ? reason : "unknown error");
        return crypto;
    }
    // Kept loaded for the rest of the run.
    std::string& failure = crypto.failure;
    // The compiler cannot check that a name belongs to its field: the cast accepts whatever
    // address is found, so both must be changed together.
    Take(library, "EVP_sha1", crypto.sha1, failure);
    Take(library, "EVP_sha256", crypto.sha256, failure);
    Take(library, "EVP_sha384", crypto.sha384, failure);
    Take(library, "EVP_sha512", crypto.sha512, failure);
    Take(library, "EVP_MD_CTX_new", crypto.ctxNew, failure);
    Take(library, "EVP_MD_CTX_free", crypto.ctxFree, failure);
    Take(library, "EVP_DigestInit_ex", crypto.init, failure);
    Take(library, "EVP_DigestUpdate", crypto.update, failure);
    Take(library, "EVP_DigestFinal_ex", crypto.final, failure);
    Take(library, "d2i_X509", crypto.d2iX509, failure);
    Take(library, "X509_free", crypto.x509Free, failure);
    Take(library, "X509_get0_pubkey", crypto.publicKey, failure);
    Take(library, "EVP_PKEY_get_base_id", crypto.keyType, failure);
    Take(library, "EVP_DigestVerifyInit", crypto.verifyInit, failure);
    Take(library, "EVP_DigestVerify", crypto.verify, failure);
    Take(library, "X509_STORE_new", crypto.storeNew, failure);
    Take(library, "X509_STORE_free", crypto.storeFree, failure);
    Take(library, "X509_STORE_load_file", crypto.storeLoadFile, failure);
    Take(library, "X509_STORE_CTX_new", crypto.storeCtxNew, failure);
    Take(library, "X509_STORE_CTX_free", crypto.storeCtxFree, failure);
    Take(library, "X509_STORE_CTX_init", crypto.storeCtxInit, failure);
    Take(library, "X509_STORE_CTX_set_time", crypto.storeCtxSetTime, failure);
    Take(library, "X509_STORE_CTX_get_error", crypto.storeCtxError, failure);
    Take(library, "X509_verify_cert", crypto.verifyCert, failure);
    Take(library, "X509_verify_cert_error_string", crypto.verifyErrorString, failure);
    // The typed stack calls such as sk_X509_push exist only in the headers; the library exports
    // these untyped ones.
    Take(library, "OPENSSL_sk_new_null", crypto.stackNew, failure);
    Take(library, "OPENSSL_sk_push", crypto.stackPush, failure);
    Take(library, "OPENSSL_sk_free", crypto.stackFree, failure);
    Take(library, "BIO_new_mem_buf", crypto.bioNewMemory, failure);
    Take(library, "BIO_free", crypto.bioFree, failure);
    Take(library, "PEM_read_bio_PrivateKey", crypto.readPemKey, failure);
    Take(library, "PEM_read_bio_X509", crypto.readPemCertificate, failure);
    Take(library, "d2i_PKCS12_bio", crypto.readPkcs12, failure);
    Take(library, "PKCS12_parse", crypto.parsePkcs12, failure);
    Take(library, "PKCS12_free", crypto.pkcs12Free, failure);
    Take(library, "OPENSSL_sk_num", crypto.stackCount, failure);
    Take(library, "OPENSSL_sk_value", crypto.stackValue, failure);
    Take(library, "i2d_X509", crypto.encodeCertificate, failure);
    Take(library, "X509_check_private_key", crypto.keyMatches, failure);
    // OPENSSL_free is a macro over this function, which also takes a file name and a line number.
    Take(library, "CRYPTO_free", crypto.memoryFree, failure);
    Take(library, "EVP_PKEY_free", crypto.keyFree, failure);
    Take(library, "EVP_DigestSignInit", crypto.signInit, failure);
    Take(library, "EVP_DigestSign", crypto.sign, failure);
    Take(library, "ERR_get_error", crypto.getError, failure);
    Take(library, "ERR_error_string_n", crypto.errorString, failure);
    Take(library, "ERR_clear_error", crypto.clearError, failure);
    return crypto;
}

}  // namespace

// Takes the oldest error of this thread's queue and drops the rest, so that a later failure is not
// reported with a stale reason. An empty queue gives "unknown error". Call it only when failure is
// empty, as it uses loaded functions itself.
std::string Libcrypto::LastError(const char* step) const {
    const unsigned long code = getError();
    char text[256] = "unknown error";
    if (code != 0) errorString(code, text, sizeof text);
    clearError();
    return std::string("libcrypto ") + step + ": " + text;
}

const Libcrypto& TheLibcrypto() {
    // Initialised once even when several threads make the first call together; the others wait. A
    // failed load is kept too and not tried again.
    static const Libcrypto crypto = Load();
    return crypto;
}

// The methods returned belong to libcrypto and are not freed by the caller.
const EVP_MD* Libcrypto::Method(modVarnoxDigest::DigestAlgorithm algorithm) const {
    switch (algorithm) {
        case modVarnoxDigest::DigestAlgorithm::kSha1:
            return sha1();
        case modVarnoxDigest::DigestAlgorithm::kSha256:
            return sha256();
        case modVarnoxDigest::DigestAlgorithm::kSha384:
            return sha384();
        case modVarnoxDigest::DigestAlgorithm::kSha512:
            return sha512();
    }
    // Reached only by a value outside the four cases.
    return nullptr;
}

}  // namespace varnox_posix
