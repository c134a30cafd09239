// POSIX backend of modVarnoxSigner: libcrypto's PEM and PKCS#12 decoders
// and EVP_DigestSign.
//
// As for the digests (modVarnoxDigest_posix.cpp), libcrypto is loaded when
// it is first needed, by the name of its header's major version, and every
// function is typed from libcrypto's own header.
#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <algorithm>

#include "modVarnoxSigner.h"

namespace modVarnoxSigner {
namespace {

using modStatus::Failure;
using modStatus::Status;
using modStatus::Success;
namespace vd = modVarnoxDigest;

#define VARNOX_STRINGIFY2(x) #x
#define VARNOX_STRINGIFY(x) VARNOX_STRINGIFY2(x)
constexpr const char* kLibraryName = "libcrypto.so." VARNOX_STRINGIFY(OPENSSL_VERSION_MAJOR);

struct Crypto {
    decltype(&BIO_new_mem_buf) bioNewMemory = nullptr;
    decltype(&BIO_free) bioFree = nullptr;
    decltype(&PEM_read_bio_PrivateKey) readPemKey = nullptr;
    decltype(&PEM_read_bio_X509) readPemCertificate = nullptr;
    decltype(&d2i_PKCS12_bio) readPkcs12 = nullptr;
    decltype(&PKCS12_parse) parsePkcs12 = nullptr;
    decltype(&PKCS12_free) pkcs12Free = nullptr;
    decltype(&OPENSSL_sk_num) stackCount = nullptr;
    decltype(&OPENSSL_sk_value) stackValue = nullptr;
    decltype(&OPENSSL_sk_free) stackFree = nullptr;
    decltype(&i2d_X509) encodeCertificate = nullptr;
    decltype(&X509_check_private_key) keyMatches = nullptr;
    decltype(&X509_free) certificateFree = nullptr;
    decltype(&CRYPTO_free) memoryFree = nullptr;
    decltype(&EVP_PKEY_get_base_id) keyType = nullptr;
    decltype(&EVP_PKEY_free) keyFree = nullptr;
    decltype(&EVP_sha1) sha1 = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_sha384) sha384 = nullptr;
    decltype(&EVP_sha512) sha512 = nullptr;
    decltype(&EVP_MD_CTX_new) ctxNew = nullptr;
    decltype(&EVP_MD_CTX_free) ctxFree = nullptr;
    decltype(&EVP_DigestSignInit) signInit = nullptr;
    decltype(&EVP_DigestSign) sign = nullptr;
    decltype(&ERR_get_error) getError = nullptr;
    decltype(&ERR_clear_error) clearErrors = nullptr;
    decltype(&ERR_error_string_n) errorString = nullptr;
    std::string failure;  // why libcrypto cannot be used; empty when it can
};

template <typename Function>
void Take(void* library, const char* name, Function& function, std::string& failure) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (function == nullptr && failure.empty()) failure = std::string("libcrypto has no ") + name;
}

Crypto LoadCrypto() {
    Crypto c;
    void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        c.failure = std::string("cannot load ") + kLibraryName + ": " +
                    (reason != nullptr ? reason : "unknown error");
        return c;
    }
    // Kept loaded for the rest of the run.
    std::string& f = c.failure;
    Take(library, "BIO_new_mem_buf", c.bioNewMemory, f);
    Take(library, "BIO_free", c.bioFree, f);
    Take(library, "PEM_read_bio_PrivateKey", c.readPemKey, f);
    Take(library, "PEM_read_bio_X509", c.readPemCertificate, f);
    Take(library, "d2i_PKCS12_bio", c.readPkcs12, f);
    Take(library, "PKCS12_parse", c.parsePkcs12, f);
    Take(library, "PKCS12_free", c.pkcs12Free, f);
    Take(library, "OPENSSL_sk_num", c.stackCount, f);
    Take(library, "OPENSSL_sk_value", c.stackValue, f);
    Take(library, "OPENSSL_sk_free", c.stackFree, f);
    Take(library, "i2d_X509", c.encodeCertificate, f);
    Take(library, "X509_check_private_key", c.keyMatches, f);
    Take(library, "X509_free", c.certificateFree, f);
    Take(library, "CRYPTO_free", c.memoryFree, f);
    Take(library, "EVP_PKEY_get_base_id", c.keyType, f);
    Take(library, "EVP_PKEY_free", c.keyFree, f);
    Take(library, "EVP_sha1", c.sha1, f);
    Take(library, "EVP_sha256", c.sha256, f);
    Take(library, "EVP_sha384", c.sha384, f);
    Take(library, "EVP_sha512", c.sha512, f);
    Take(library, "EVP_MD_CTX_new", c.ctxNew, f);
    Take(library, "EVP_MD_CTX_free", c.ctxFree, f);
    Take(library, "EVP_DigestSignInit", c.signInit, f);
    Take(library, "EVP_DigestSign", c.sign, f);
    Take(library, "ERR_get_error", c.getError, f);
    Take(library, "ERR_clear_error", c.clearErrors, f);
    Take(library, "ERR_error_string_n", c.errorString, f);
    return c;
}

const Crypto& TheCrypto() {
    static const Crypto crypto = LoadCrypto();
    return crypto;
}

// libcrypto's reason for the last failure, and its queue emptied.
std::string LastError(const Crypto& crypto) {
    const unsigned long code = crypto.getError();
    char text[256] = "unknown error";
    if (code != 0) crypto.errorString(code, text, sizeof text);
    crypto.clearErrors();
    return text;
}

// The password callback: the given password, or none at all (never a
// prompt on the terminal).
int PasswordCallback(char* buffer, int size, int /*rwflag*/, void* user) {
    const auto* password = static_cast<const std::optional<std::string>*>(user);
    if (!password->has_value() || (*password)->size() > static_cast<size_t>(size)) return -1;
    (*password)->copy(buffer, (*password)->size());
    return static_cast<int>((*password)->size());
}

// A memory BIO over bytes, freed on leaving.
class MemoryBio {
  public:
    MemoryBio(const Crypto& crypto, const Bytes& bytes)
        : crypto_(crypto),
          bio_(crypto.bioNewMemory(bytes.data(), static_cast<int>(bytes.size()))) {}
    ~MemoryBio() {
        if (bio_ != nullptr) crypto_.bioFree(bio_);
    }
    MemoryBio(const MemoryBio&) = delete;
    MemoryBio& operator=(const MemoryBio&) = delete;
    BIO* get() const { return bio_; }

  private:
    const Crypto& crypto_;
    BIO* bio_;
};

const EVP_MD* Method(const Crypto& crypto, vd::DigestAlgorithm algorithm) {
    switch (algorithm) {
        case vd::DigestAlgorithm::kSha1:
            return crypto.sha1();
        case vd::DigestAlgorithm::kSha256:
            return crypto.sha256();
        case vd::DigestAlgorithm::kSha384:
            return crypto.sha384();
        case vd::DigestAlgorithm::kSha512:
            return crypto.sha512();
    }
    return nullptr;
}

}  // namespace

struct clsSigningKey::State {
    EVP_PKEY* key = nullptr;
    modAuthenticodeSign::KeyKind kind = modAuthenticodeSign::KeyKind::kRsa;
    std::vector<Bytes> bytCertificates;

    // Takes the key and certificates (signer's first) and frees the
    // certificates; fails for a key of another kind than RSA and EC.
    Status Adopt(const Crypto& crypto, EVP_PKEY* newKey, std::vector<X509*>& certificates) {
        key = newKey;
        Status status = Success();
        const int type = crypto.keyType(key);
        if (type == EVP_PKEY_RSA)
            kind = modAuthenticodeSign::KeyKind::kRsa;
        else if (type == EVP_PKEY_EC)
            kind = modAuthenticodeSign::KeyKind::kEcdsa;
        else
            status = Failure("the key is neither an RSA nor an EC key");
        for (X509* certificate : certificates) {
            unsigned char* der = nullptr;
            const int length = crypto.encodeCertificate(certificate, &der);
            if (length <= 0 && status.Ok())
                status = Failure("cannot encode a certificate: " + LastError(crypto));
            if (length > 0) bytCertificates.emplace_back(der, der + length);
            crypto.memoryFree(der, __FILE__, __LINE__);
            crypto.certificateFree(certificate);
        }
        certificates.clear();
        return status;
    }
};

clsSigningKey::clsSigningKey() : m_udtState(std::make_unique<State>()) {}

clsSigningKey::~clsSigningKey() {
    if (m_udtState->key != nullptr) TheCrypto().keyFree(m_udtState->key);
}

Status clsSigningKey::LoadPem(const Bytes& xbytKey, const Bytes& xbytCertificates,
                              const std::optional<std::string>& xstrPassword) {
    const Crypto& crypto = TheCrypto();
    if (!crypto.failure.empty()) return Failure(crypto.failure);
    EVP_PKEY* key = nullptr;
    {
        const MemoryBio bio(crypto, xbytKey);
        auto* password = const_cast<std::optional<std::string>*>(&xstrPassword);
        if (bio.get() != nullptr)
            key = crypto.readPemKey(bio.get(), nullptr, PasswordCallback, password);
    }
    if (key == nullptr)
        return Failure(std::string("cannot read the key") +
                       (xstrPassword
                            ? " (wrong password?)"
                            : " (an encrypted key needs --password-file or --password-env)") +
                       ": " + LastError(crypto));
    std::vector<X509*> certificates;
    {
        const MemoryBio bio(crypto, xbytCertificates);
        X509* certificate = nullptr;
        while (bio.get() != nullptr && (certificate = crypto.readPemCertificate(
                                            bio.get(), nullptr, nullptr, nullptr)) != nullptr)
            certificates.push_back(certificate);
        crypto.clearErrors();  // the end of the file
    }
    size_t signer = certificates.size();
    for (size_t index = 0; index < certificates.size() && signer == certificates.size(); ++index)
        if (crypto.keyMatches(certificates[index], key) == 1) signer = index;
    crypto.clearErrors();
    const bool none = certificates.empty();
    const bool found = signer < certificates.size();
    if (found)
        std::rotate(certificates.begin(), certificates.begin() + static_cast<long>(signer),
                    certificates.begin() + static_cast<long>(signer) + 1);
    const Status status = m_udtState->Adopt(crypto, key, certificates);
    if (none) return Failure("the certificate file holds no PEM certificate");
    if (!found) return Failure("the key does not match any certificate of the certificate file");
    return status;
}

Status clsSigningKey::LoadPkcs12(const Bytes& xbytFile,
                                 const std::optional<std::string>& xstrPassword) {
    const Crypto& crypto = TheCrypto();
    if (!crypto.failure.empty()) return Failure(crypto.failure);
    PKCS12* file = nullptr;
    {
        const MemoryBio bio(crypto, xbytFile);
        if (bio.get() != nullptr) file = crypto.readPkcs12(bio.get(), nullptr);
    }
    if (file == nullptr) return Failure("cannot read the PKCS#12 file: " + LastError(crypto));
    EVP_PKEY* key = nullptr;
    X509* signer = nullptr;
    STACK_OF(X509)* chain = nullptr;
    const int parsed =
        crypto.parsePkcs12(file, xstrPassword ? xstrPassword->c_str() : "", &key, &signer, &chain);
    crypto.pkcs12Free(file);
    if (parsed != 1)
        return Failure("cannot open the PKCS#12 file (wrong password?): " + LastError(crypto));
    std::vector<X509*> certificates;
    if (signer != nullptr) certificates.push_back(signer);
    const OPENSSL_STACK* stack = reinterpret_cast<const OPENSSL_STACK*>(chain);
    for (int index = 0; chain != nullptr && index < crypto.stackCount(stack); ++index)
        certificates.push_back(static_cast<X509*>(crypto.stackValue(stack, index)));
    if (chain != nullptr) crypto.stackFree(reinterpret_cast<OPENSSL_STACK*>(chain));
    if (key == nullptr) {
        for (X509* certificate : certificates) crypto.certificateFree(certificate);
        return Failure("the PKCS#12 file holds no private key");
    }
    const bool matches = signer != nullptr && crypto.keyMatches(signer, key) == 1;
    crypto.clearErrors();
    const Status status = m_udtState->Adopt(crypto, key, certificates);
    if (!matches) return Failure("the PKCS#12 file's key does not match its certificate");
    return status;
}

modAuthenticodeSign::KeyKind clsSigningKey::Kind() const {
    return m_udtState->kind;
}

const std::vector<Bytes>& clsSigningKey::Certificates() const {
    return m_udtState->bytCertificates;
}

Status clsSigningKey::Sign(vd::DigestAlgorithm xenmDigest, const Bytes& xbytMessage,
                           Bytes& xbytSignature) const {
    const Crypto& crypto = TheCrypto();
    if (!crypto.failure.empty()) return Failure(crypto.failure);
    if (m_udtState->key == nullptr) return Failure("no key loaded");
    EVP_MD_CTX* context = crypto.ctxNew();
    if (context == nullptr) return Failure("libcrypto EVP_MD_CTX_new: " + LastError(crypto));
    size_t length = 0;
    Status status = Success();
    if (crypto.signInit(context, nullptr, Method(crypto, xenmDigest), nullptr, m_udtState->key) !=
            1 ||
        crypto.sign(context, nullptr, &length, xbytMessage.data(), xbytMessage.size()) != 1) {
        status = Failure("cannot sign: " + LastError(crypto));
    } else {
        xbytSignature.resize(length);
        if (crypto.sign(context, xbytSignature.data(), &length, xbytMessage.data(),
                        xbytMessage.size()) != 1)
            status = Failure("cannot sign: " + LastError(crypto));
        xbytSignature.resize(length);
    }
    crypto.ctxFree(context);
    return status;
}

}  // namespace modVarnoxSigner
