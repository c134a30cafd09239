// POSIX backend of modVarnoxCrypto: libcrypto's certificates, EVP signature
// verification and X509 chain building, libcrypto loaded when first needed
// (libcrypto.h says why and how).
#include <memory>

#include "libcrypto.h"
#include "modVarnoxCrypto.h"

namespace modVarnoxCrypto {
namespace {

using varnox_posix::Libcrypto;
using varnox_posix::TheLibcrypto;
namespace vd = modVarnoxDigest;

// A certificate parsed from DER, freed with it.
struct Certificate {
    // Null until Parse succeeds, and null again only in a new object.
    X509* x509 = nullptr;
    Certificate() = default;
    // A copy would free the same X509 twice.
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;
    ~Certificate() {
        // After a failed load the x509Free pointer may itself be null, so it is called only when
        // there is something to free.
        if (x509 != nullptr) TheLibcrypto().x509Free(x509);
    }
};

// Expects an empty certificate: a pointer already held would be overwritten and never freed.
modStatus::Status Parse(const Libcrypto& crypto, const std::vector<uint8_t>& der,
                        Certificate& certificate) {
    // d2i_X509 moves the pointer it is given past the bytes read, so it gets a copy.
    const unsigned char* at = der.data();
    certificate.x509 = crypto.d2iX509(nullptr, &at, static_cast<long>(der.size()));
    if (certificate.x509 == nullptr)
        return modStatus::Failure(crypto.LastError("cannot read the certificate"));
    return modStatus::Success();
}

}  // namespace

// The first call loads libcrypto. One missing function of any kind, even one used only for
// signing, gives false, as failure covers the whole table.
bool CanVerify(std::string& xstrReason) {
    xstrReason = TheLibcrypto().failure;
    return xstrReason.empty();
}

bool CanCheckChains(std::string& xstrReason) {
    return CanVerify(xstrReason);
}

// The status says whether the check could be made, the verdict whether the signature holds. A
// signature that does not match is therefore Success with blnPasses false.
modStatus::Status VerifySignature(const std::vector<uint8_t>& xbytCertificate,
                                  vd::DigestAlgorithm xenmDigest, const uint8_t* xbytData,
                                  size_t xlngLength, const std::vector<uint8_t>& xbytSignature,
                                  std::string& xstrKeyType, Verdict& xudtVerdict) {
    const Libcrypto& crypto = TheLibcrypto();
    // Reset before the first return, so a failure cannot leave a pass from an earlier call.
    xudtVerdict = Verdict{};
    if (!crypto.failure.empty()) return modStatus::Failure(crypto.failure);
    Certificate certificate;
    modStatus::Status status = Parse(crypto, xbytCertificate, certificate);
    if (!status.Ok()) return status;
    // Borrowed from the certificate: it is not freed here and lives only as long as the
    // certificate does.
    EVP_PKEY* key = crypto.publicKey(certificate.x509);
    if (key == nullptr) return modStatus::Failure(crypto.LastError("the signer's public key"));
    const int type = crypto.keyType(key);
    // A key restricted to RSA-PSS has a type of its own and ends in the last branch.
    if (type == EVP_PKEY_RSA) {
        xstrKeyType = "RSA";
    } else if (type == EVP_PKEY_EC) {
        xstrKeyType = "ECDSA";
    } else {
        return modStatus::Failure("a public key of type " + std::to_string(type) +
                                  ", neither RSA nor ECDSA");
    }
    // Declared after the certificate, so it is freed before the key it uses.
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(
        crypto.ctxNew(), [](EVP_MD_CTX* xudtContext) { TheLibcrypto().ctxFree(xudtContext); });
    if (context == nullptr) return modStatus::Failure(crypto.LastError("EVP_MD_CTX_new"));
    // RSA keys verify PKCS#1 v1.5 padding by default, EC keys a DER
    // Ecdsa-Sig-Value.
    if (crypto.verifyInit(context.get(), nullptr, crypto.Method(xenmDigest), nullptr, key) != 1)
        return modStatus::Failure(crypto.LastError("EVP_DigestVerifyInit"));
    // Gives 1 for a match, 0 for a mismatch and possibly a negative value for other errors; only 1
    // passes.
    const int result = crypto.verify(context.get(), xbytSignature.data(), xbytSignature.size(),
                                     xbytData, xlngLength);
    // A mismatch can leave entries in the error queue, which the next LastError would report as
    // its own reason.
    crypto.clearError();
    xudtVerdict.blnPasses = result == 1;
    return modStatus::Success();
}

// As in VerifySignature, a chain that does not hold is a Success whose verdict fails, with the
// reason in strProblem. A Failure means that the check was not made.
modStatus::Status VerifyChain(const std::vector<uint8_t>& xbytLeaf,
                              const std::vector<std::vector<uint8_t>>& xbytIntermediates,
                              const std::string& xstrRootsFile, int64_t xlngTime,
                              Verdict& xudtVerdict) {
    const Libcrypto& crypto = TheLibcrypto();
    xudtVerdict = Verdict{};
    if (!crypto.failure.empty()) return modStatus::Failure(crypto.failure);
    Certificate leaf;
    modStatus::Status status = Parse(crypto, xbytLeaf, leaf);
    if (!status.Ok()) return status;
    // Held by pointer because a Certificate can be neither copied nor moved when the vector grows.
    // The vector owns the certificates that the stack below only borrows, so it must outlive the
    // stack.
    std::vector<std::unique_ptr<Certificate>> others;
    for (const std::vector<uint8_t>& der : xbytIntermediates) {
        others.push_back(std::make_unique<Certificate>());
        // A certificate of the signature that cannot be read is no link.
        if (!Parse(crypto, der, *others.back()).Ok()) others.pop_back();
    }
    const std::unique_ptr<X509_STORE, void (*)(X509_STORE*)> store(
        crypto.storeNew(), [](X509_STORE* xudtStore) { TheLibcrypto().storeFree(xudtStore); });
    if (store == nullptr) return modStatus::Failure(crypto.LastError("X509_STORE_new"));
    if (crypto.storeLoadFile(store.get(), xstrRootsFile.c_str()) != 1)
        return modStatus::Failure(crypto.LastError(("cannot read " + xstrRootsFile).c_str()));
    // OPENSSL_sk_free frees the stack alone and not its elements, which would otherwise be freed a
    // second time by others.
    const std::unique_ptr<OPENSSL_STACK, void (*)(OPENSSL_STACK*)> untrusted(
        crypto.stackNew(), [](OPENSSL_STACK* xudtStack) { TheLibcrypto().stackFree(xudtStack); });
    if (untrusted == nullptr) return modStatus::Failure(crypto.LastError("OPENSSL_sk_new_null"));
    // A push returns the new number of elements, so 0 means failure.
    for (const std::unique_ptr<Certificate>& other : others)
        if (crypto.stackPush(untrusted.get(), other->x509) == 0)
            return modStatus::Failure(crypto.LastError("OPENSSL_sk_push"));
    // Declared last and so freed first: it refers to the store, the leaf and the stack without
    // owning them.
    const std::unique_ptr<X509_STORE_CTX, void (*)(X509_STORE_CTX*)> context(
        crypto.storeCtxNew(),
        [](X509_STORE_CTX* xudtContext) { TheLibcrypto().storeCtxFree(xudtContext); });
    if (context == nullptr) return modStatus::Failure(crypto.LastError("X509_STORE_CTX_new"));
    // The stack holds X509 pointers; libcrypto's typed stacks are this one.
    if (crypto.storeCtxInit(context.get(), store.get(), leaf.x509,
                            reinterpret_cast<STACK_OF(X509)*>(untrusted.get())) != 1)
        return modStatus::Failure(crypto.LastError("X509_STORE_CTX_init"));
    // Must follow the init, which sets the context's parameters afresh. Validity is judged at
    // xlngTime, in seconds since the epoch, and not now: a certificate valid from 1000 to 2000
    // passes this test for time 1500 even if it has expired since.
    crypto.storeCtxSetTime(context.get(), 0, static_cast<time_t>(xlngTime));
    // Errors can be negative as well as 0, so the result is compared with 1.
    xudtVerdict.blnPasses = crypto.verifyCert(context.get()) == 1;
    if (!xudtVerdict.blnPasses)
        xudtVerdict.strProblem =
            crypto.verifyErrorString(static_cast<long>(crypto.storeCtxError(context.get())));
    crypto.clearError();
    return modStatus::Success();
}

}  // namespace modVarnoxCrypto
