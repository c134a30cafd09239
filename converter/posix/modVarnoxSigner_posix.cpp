// POSIX backend of modVarnoxSigner: libcrypto's PEM and PKCS#12 decoders
// and EVP_DigestSign.
//
// libcrypto is loaded when it is first needed, as for the digests and the
// signer checks (libcrypto.h, the one place that loads it).
#include <algorithm>

#include "libcrypto.h"
#include "modVarnoxSigner.h"

namespace modVarnoxSigner {
namespace {

using modStatus::Failure;
using modStatus::Status;
using modStatus::Success;
namespace vd = modVarnoxDigest;

using Crypto = varnox_posix::Libcrypto;

// The table of libcrypto functions the code below calls through. Its failure text is non-empty
// when the library cannot be used, so LoadPem, LoadPkcs12 and Sign test that text before their
// first call.
const Crypto& TheCrypto() {
    return varnox_posix::TheLibcrypto();
}

// libcrypto's reason for the last failure, and its queue emptied.
std::string LastError(const Crypto& crypto) {
    const unsigned long code = crypto.getError();
    // Stays as it is when the queue holds no error, so a message built from it still ends in
    // words.
    char text[256] = "unknown error";
    if (code != 0) crypto.errorString(code, text, sizeof text);
    crypto.clearError();
    return text;
}

// The password callback: the given password, or none at all (never a
// prompt on the terminal).
int PasswordCallback(char* buffer, int size, int /*rwflag*/, void* user) {
    const auto* password = static_cast<const std::optional<std::string>*>(user);
    // A password longer than the buffer is refused, not cut short, since a cut one would only look
    // like a wrong password. -1 makes the read fail. The length returned is what counts: "secret"
    // copies six bytes without a terminator and returns 6.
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
    // Not copyable: two objects would free the same BIO.
    MemoryBio(const MemoryBio&) = delete;
    MemoryBio& operator=(const MemoryBio&) = delete;
    BIO* get() const { return bio_; }

  private:
    const Crypto& crypto_;
    BIO* bio_;
};

}  // namespace

struct clsSigningKey::State {
    // Owned here once Adopt has stored it, and freed by clsSigningKey's destructor. Null means no
    // key is loaded, which Sign refuses.
    EVP_PKEY* key = nullptr;
    modAuthenticodeSign::KeyKind kind = modAuthenticodeSign::KeyKind::kRsa;
    // DER encodings, the signer's certificate first. They are copies, so no X509 object outlives
    // the load.
    std::vector<Bytes> bytCertificates;

    // Takes the key and certificates (signer's first) and frees the
    // certificates; fails for a key of another kind than RSA and EC.
    Status Adopt(const Crypto& crypto, EVP_PKEY* newKey, std::vector<X509*>& certificates) {
        // Stored before its type is checked, so that a key of a refused kind still has an owner
        // that frees it.
        key = newKey;
        Status status = Success();
        const int type = crypto.keyType(key);
        if (type == EVP_PKEY_RSA)
            kind = modAuthenticodeSign::KeyKind::kRsa;
        else if (type == EVP_PKEY_EC)
            kind = modAuthenticodeSign::KeyKind::kEcdsa;
        else
            status = Failure("the key is neither an RSA nor an EC key");
        // The loop runs to its end even after a failure, because each certificate must be freed
        // here. Only the first failure is kept in status.
        for (X509* certificate : certificates) {
            // Null asks libcrypto to allocate the encoding itself; the buffer is then ours to free
            // with libcrypto's own function.
            unsigned char* der = nullptr;
            const int length = crypto.encodeCertificate(certificate, &der);
            if (length <= 0 && status.Ok())
                status = Failure("cannot encode a certificate: " + LastError(crypto));
            if (length > 0) bytCertificates.emplace_back(der, der + length);
            crypto.memoryFree(der, __FILE__, __LINE__);
            crypto.x509Free(certificate);
        }
        // The pointers are dangling by now, so the caller's vector must not keep them.
        certificates.clear();
        return status;
    }
};

clsSigningKey::clsSigningKey() : m_udtState(std::make_unique<State>()) {}

clsSigningKey::~clsSigningKey() {
    // A non-null key means libcrypto has been loaded already, so destroying an object that never
    // got a key does not load it.
    if (m_udtState->key != nullptr) TheCrypto().keyFree(m_udtState->key);
}

Status clsSigningKey::LoadPem(const Bytes& xbytKey, const Bytes& xbytCertificates,
                              const std::optional<std::string>& xstrPassword) {
    const Crypto& crypto = TheCrypto();
    if (!crypto.failure.empty()) return Failure(crypto.failure);
    EVP_PKEY* key = nullptr;
    {
        const MemoryBio bio(crypto, xbytKey);
        // The callback's user argument is a plain void pointer, hence the cast; PasswordCallback
        // takes it back as const and does not write to it.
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
        // Reads one certificate a turn until the reader returns null, which is how the end of the
        // file shows. That last read leaves an error in the queue, and it would otherwise turn up
        // in a later message.
        while (bio.get() != nullptr && (certificate = crypto.readPemCertificate(
                                            bio.get(), nullptr, nullptr, nullptr)) != nullptr)
            certificates.push_back(certificate);
        crypto.clearError();  // the end of the file
    }
    // The vector's size stands for "not found" and also keeps the search going; the first
    // certificate that matches the key ends it.
    size_t signer = certificates.size();
    for (size_t index = 0; index < certificates.size() && signer == certificates.size(); ++index)
        if (crypto.keyMatches(certificates[index], key) == 1) signer = index;
    // Certificates that did not match may have left errors behind, which are not failures of this
    // load.
    crypto.clearError();
    // Both answers are taken before Adopt, which empties the vector.
    const bool none = certificates.empty();
    const bool found = signer < certificates.size();
    // Brings the signer's certificate to the front and keeps the order of the rest: with A, B, C
    // and signer 2 the result is C, A, B.
    if (found)
        std::rotate(certificates.begin(), certificates.begin() + static_cast<long>(signer),
                    certificates.begin() + static_cast<long>(signer) + 1);
    // Called before the two failures below are returned, so that the key and the certificates are
    // handed over and released on those paths too.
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
    // Put in before the chain, which gives Adopt the signer's certificate first without a search.
    if (signer != nullptr) certificates.push_back(signer);
    const OPENSSL_STACK* stack = reinterpret_cast<const OPENSSL_STACK*>(chain);
    for (int index = 0; chain != nullptr && index < crypto.stackCount(stack); ++index)
        certificates.push_back(static_cast<X509*>(crypto.stackValue(stack, index)));
    // Frees the stack alone. The certificates it listed are now held by the vector and are freed
    // by Adopt, or by the loop below when there is no key.
    if (chain != nullptr) crypto.stackFree(reinterpret_cast<OPENSSL_STACK*>(chain));
    if (key == nullptr) {
        for (X509* certificate : certificates) crypto.x509Free(certificate);
        return Failure("the PKCS#12 file holds no private key");
    }
    // Compared before Adopt, which frees signer. A file without a signer's certificate counts as
    // not matching.
    const bool matches = signer != nullptr && crypto.keyMatches(signer, key) == 1;
    crypto.clearError();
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

// Signs the whole message in one call, hashing included, so callers pass the message and not its
// digest.
Status clsSigningKey::Sign(vd::DigestAlgorithm xenmDigest, const Bytes& xbytMessage,
                           Bytes& xbytSignature) const {
    const Crypto& crypto = TheCrypto();
    if (!crypto.failure.empty()) return Failure(crypto.failure);
    if (m_udtState->key == nullptr) return Failure("no key loaded");
    EVP_MD_CTX* context = crypto.ctxNew();
    if (context == nullptr) return Failure("libcrypto EVP_MD_CTX_new: " + LastError(crypto));
    size_t length = 0;
    Status status = Success();
    // The first sign call has no output buffer and only asks how much room a signature may need.
    if (crypto.signInit(context, nullptr, crypto.Method(xenmDigest), nullptr, m_udtState->key) !=
            1 ||
        crypto.sign(context, nullptr, &length, xbytMessage.data(), xbytMessage.size()) != 1) {
        status = Failure("cannot sign: " + LastError(crypto));
    } else {
        xbytSignature.resize(length);
        if (crypto.sign(context, xbytSignature.data(), &length, xbytMessage.data(),
                        xbytMessage.size()) != 1)
            status = Failure("cannot sign: " + LastError(crypto));
        // The second call sets length to the bytes really written. A DER-coded ECDSA signature can
        // be shorter than the room asked for, and the spare bytes must not stay at its end.
        xbytSignature.resize(length);
    }
    crypto.ctxFree(context);
    return status;
}

}  // namespace modVarnoxSigner
