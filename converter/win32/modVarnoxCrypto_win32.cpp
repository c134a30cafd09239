// Windows backend of modVarnoxCrypto: signature values with crypt32 and
// BCrypt. The certificate is parsed by CertCreateCertificateContext, its key
// imported with CryptImportPublicKeyInfoEx2, the signed bytes hashed with
// modVarnoxDigest (BCrypt) and the value checked with BCryptVerifySignature:
// PKCS#1 v1.5 padding for RSA; for ECDSA the DER Ecdsa-Sig-Value is turned
// into the r and s of the key's size that BCrypt takes. Chains are crypt32's
// chain engine with the given roots as its exclusive root store, the
// signature's certificates as the additional store, and the time given; no
// revocation is asked for.
#include <windows.h>
// windows.h first: wincrypt.h and bcrypt.h need its types.
#include <bcrypt.h>
#include <wincrypt.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "modDer.h"
#include "modVarnoxCrypto.h"
#include "win32/bcrypt_names.h"

namespace modVarnoxCrypto {
namespace {

namespace vd = modVarnoxDigest;

// Gives the step and its code in hex: "CertOpenStore" with code 5 becomes "CertOpenStore failed
// (0x00000005)".
std::string Failed(const char* step, unsigned long code) {
    char text[64];
    std::snprintf(text, sizeof text, " failed (0x%08lx)", code);
    return std::string(step) + text;
}

// An INTEGER's contents as `size` big-endian bytes; false when it does not fit.
bool Fixed(const modDer::Bytes& integer, size_t size, std::vector<uint8_t>& out) {
    // Leading zeros carry no value. DER puts one before a number whose top bit is set, so a
    // 32-byte r can arrive as 33 bytes and must still fit a size of 32.
    size_t first = 0;
    while (first < integer.lngLength && integer.bytData[first] == 0) ++first;
    const size_t length = integer.lngLength - first;
    if (length > size) return false;
    // Pads on the left, so a 31-byte value gets one zero byte for a size of 32. Both inserts
    // append to out, which lets two calls in a row build r followed by s.
    out.insert(out.end(), size - length, 0);
    out.insert(out.end(), integer.bytData + first, integer.bytData + integer.lngLength);
    return true;
}

// The chain's two memory stores, closed with it.
struct Stores {
    // Either handle can be null if opening fails; VerifyChain checks both before using them.
    HCERTSTORE roots = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    HCERTSTORE others = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    Stores() = default;
    // Not copyable: two objects would close the same stores.
    Stores(const Stores&) = delete;
    Stores& operator=(const Stores&) = delete;
    ~Stores() {
        if (roots != nullptr) CertCloseStore(roots, 0);
        if (others != nullptr) CertCloseStore(others, 0);
    }
};

}  // namespace

// The Windows functions used here are called directly, not looked up at run time, so there is no
// reason to report. The string is cleared so that an earlier text does not linger.
bool CanVerify(std::string& xstrReason) {
    xstrReason.clear();
    return true;
}

bool CanCheckChains(std::string& xstrReason) {
    xstrReason.clear();
    return true;
}

// The status tells whether the check could be carried out, the verdict whether the signature
// holds. A signature that is malformed or does not match therefore returns Success with a verdict
// that does not pass.
modStatus::Status VerifySignature(const std::vector<uint8_t>& xbytCertificate,
                                  vd::DigestAlgorithm xenmDigest, const uint8_t* xbytData,
                                  size_t xlngLength, const std::vector<uint8_t>& xbytSignature,
                                  std::string& xstrKeyType, Verdict& xudtVerdict) {
    xudtVerdict = Verdict{};
    xstrKeyType.clear();
    PCCERT_CONTEXT certificate = CertCreateCertificateContext(
        X509_ASN_ENCODING, xbytCertificate.data(), static_cast<DWORD>(xbytCertificate.size()));
    if (certificate == nullptr)
        return modStatus::Failure(Failed("CertCreateCertificateContext", GetLastError()));
    CERT_PUBLIC_KEY_INFO& info = certificate->pCertInfo->SubjectPublicKeyInfo;
    // A copy, because the message below uses it after the certificate has been freed.
    const std::string algorithm = info.Algorithm.pszObjId != nullptr ? info.Algorithm.pszObjId : "";
    const bool rsa = algorithm == szOID_RSA_RSA;
    const bool ecdsa = algorithm == szOID_ECC_PUBLIC_KEY;
    if (!rsa && !ecdsa) {
        CertFreeCertificateContext(certificate);
        return modStatus::Failure("a public key of type " + algorithm + ", neither RSA nor ECDSA");
    }
    xstrKeyType = rsa ? "RSA" : "ECDSA";
    // An EC key's point is 04 || x || y, each coordinate of the key's size
    // (BCryptGetProperty's BCRYPT_KEY_LENGTH is not in Wine).
    const size_t coordinate = info.PublicKey.cbData > 1 ? (info.PublicKey.cbData - 1) / 2 : 0;
    BCRYPT_KEY_HANDLE key = nullptr;
    const BOOL imported = CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, &info, 0, nullptr, &key);
    // Saved at once, since freeing the certificate may change the thread's last error.
    const DWORD importError = GetLastError();
    // info points into the certificate, so the coordinate size and the import had to come first.
    // The imported key is separate and lives until BCryptDestroyKey.
    CertFreeCertificateContext(certificate);
    if (!imported) return modStatus::Failure(Failed("CryptImportPublicKeyInfoEx2", importError));

    // BCryptVerifySignature takes a hash and not the message, so the data is hashed here with the
    // algorithm the caller names.
    vd::clsDigest digest(xenmDigest);
    std::vector<uint8_t> hash;
    modStatus::Status status = digest.Add(xbytData, xlngLength);
    if (status.Ok()) status = digest.Finish(hash);
    std::vector<uint8_t> signature = xbytSignature;
    // Stays true for RSA, whose signature value is passed on unchanged.
    bool wellFormed = true;
    if (status.Ok() && ecdsa) {
        // Ecdsa-Sig-Value { r INTEGER, s INTEGER } to r || s of the key's size.
        modDer::clsReader outer(xbytSignature.data(), xbytSignature.size());
        modDer::Bytes sequence, r, s;
        signature.clear();
        if (!outer.Read(modDer::kTagSequence, sequence)) {
            wellFormed = false;
        } else {
            modDer::clsReader inner(sequence);
            // Both integers must be there, nothing may follow s inside the sequence, and each must
            // fit the coordinate size. A P-256 key has a 65-byte point, so coordinate is (65 - 1)
            // / 2 = 32 and the signature becomes 64 bytes.
            wellFormed = inner.Read(modDer::kTagInteger, r) && inner.Read(modDer::kTagInteger, s) &&
                         inner.AtEnd() && Fixed(r, coordinate, signature) &&
                         Fixed(s, coordinate, signature);
        }
    }
    if (status.Ok() && wellFormed) {
        // Names the hash for PKCS#1 padding. ECDSA has no padding, so it passes null and no flag.
        BCRYPT_PKCS1_PADDING_INFO padding = {varnox_win32::BcryptName(xenmDigest)};
        const NTSTATUS verified = BCryptVerifySignature(
            key, rsa ? &padding : nullptr, hash.data(), static_cast<ULONG>(hash.size()),
            signature.data(), static_cast<ULONG>(signature.size()), rsa ? BCRYPT_PAD_PKCS1 : 0);
        // Any failing code from BCrypt counts as a signature that does not pass, not as an error
        // of the call.
        xudtVerdict.blnPasses = BCRYPT_SUCCESS(verified);
    }
    // A hashing failure is returned only after this line, so that the key is destroyed on that
    // path too.
    BCryptDestroyKey(key);
    if (!status.Ok()) return status;
    return modStatus::Success();
}

modStatus::Status VerifyChain(const std::vector<uint8_t>& xbytLeaf,
                              const std::vector<std::vector<uint8_t>>& xbytIntermediates,
                              const std::string& xstrRootsFile, int64_t xlngTime,
                              Verdict& xudtVerdict) {
    xudtVerdict = Verdict{};
    std::ifstream file(xstrRootsFile, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    // A file that could not be opened has its fail bit set without the end-of-file bit, and that
    // is the case caught here.
    if (!file.good() && !file.eof()) return modStatus::Failure("cannot read " + xstrRootsFile);
    // Declared ahead of the leaf, the engine and the chain, which are freed by hand before each
    // return, so the stores are closed last.
    Stores stores;
    if (stores.roots == nullptr || stores.others == nullptr)
        return modStatus::Failure(Failed("CertOpenStore", GetLastError()));
    // Every PEM certificate of the file among the roots.
    static constexpr char kBegin[] = "-----BEGIN CERTIFICATE-----";
    static constexpr char kEnd[] = "-----END CERTIFICATE-----";
    size_t roots = 0;
    // Searching from at + 1 moves past the marker just handled. A begin marker without an end
    // marker stops the loop, and the blocks before it still count.
    for (size_t at = text.find(kBegin); at != std::string::npos; at = text.find(kBegin, at + 1)) {
        const size_t end = text.find(kEnd, at);
        if (end == std::string::npos) break;
        // The block includes its end marker; sizeof counts the terminating null as well, hence the
        // - 1.
        const std::string block = text.substr(at, end + sizeof kEnd - 1 - at);
        DWORD size = 0;
        // The first call only asks for the decoded size and the second fills the buffer. A block
        // that does not decode is skipped, and roots counts just the certificates that reached the
        // store.
        if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                  CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
            continue;
        std::vector<BYTE> der(size);
        if (CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                 CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr) &&
            CertAddEncodedCertificateToStore(stores.roots, X509_ASN_ENCODING, der.data(), size,
                                             CERT_STORE_ADD_ALWAYS, nullptr))
            ++roots;
    }
    if (roots == 0) return modStatus::Failure("cannot read " + xstrRootsFile + ": no certificate");
    // The results are not checked: an intermediate that cannot be added is left out, and if the
    // chain needed it, the verdict shows that.
    for (const std::vector<uint8_t>& der : xbytIntermediates)
        CertAddEncodedCertificateToStore(stores.others, X509_ASN_ENCODING, der.data(),
                                         static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS,
                                         nullptr);
    PCCERT_CONTEXT leaf = CertCreateCertificateContext(X509_ASN_ENCODING, xbytLeaf.data(),
                                                       static_cast<DWORD>(xbytLeaf.size()));
    if (leaf == nullptr)
        return modStatus::Failure(Failed("CertCreateCertificateContext", GetLastError()));
    CERT_CHAIN_ENGINE_CONFIG config = {};
    config.cbSize = sizeof config;
    config.hExclusiveRoot = stores.roots;
    HCERTCHAINENGINE engine = nullptr;
    bool created = CertCreateCertificateChainEngine(&config, &engine) != FALSE;
    // The second try gives a smaller cbSize for the same structure. The field cut off is zero
    // anyway, so both calls ask for the same thing.
    if (!created) {
        // Wine's structure ends before dwExclusiveFlags (Windows 7's).
        config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
        created = CertCreateCertificateChainEngine(&config, &engine) != FALSE;
    }
    if (!created) {
        const DWORD error = GetLastError();
        CertFreeCertificateContext(leaf);
        return modStatus::Failure(Failed("CertCreateCertificateChainEngine", error));
    }
    // Seconds since 1970 as a FILETIME: 100 ns units since 1601.
    const uint64_t ticks = (static_cast<uint64_t>(xlngTime) + 11644473600ULL) * 10000000ULL;
    // The low half comes first. Time 0 gives 116444736000000000 ticks, 0x019DB1DED53E8000, so the
    // low part is 0xD53E8000 and the high part 0x019DB1DE.
    FILETIME at = {static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
    CERT_CHAIN_PARA parameters = {};
    parameters.cbSize = sizeof parameters;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    const BOOL built =
        CertGetCertificateChain(engine, leaf, &at, stores.others, &parameters, 0, nullptr, &chain);
    // Read before the frees that follow, which may change it.
    const DWORD error = GetLastError();
    CertFreeCertificateContext(leaf);
    // Failing here means no chain could be examined at all. A chain that was built but is not
    // trusted goes on to the status bits below.
    if (!built) {
        CertFreeCertificateChainEngine(engine);
        return modStatus::Failure(Failed("CertGetCertificateChain", error));
    }
    // No revocation check is requested, so the bits saying its result is unknown or offline must
    // not fail the chain. The status is copied out because the chain is freed next.
    const DWORD status = chain->TrustStatus.dwErrorStatus &
                         ~static_cast<DWORD>(CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                                             CERT_TRUST_IS_OFFLINE_REVOCATION);
    CertFreeCertificateChain(chain);
    CertFreeCertificateChainEngine(engine);
    xudtVerdict.blnPasses = status == CERT_TRUST_NO_ERROR;
    // Several bits can be set at once and the first match names the problem: an expired
    // certificate under an untrusted root gives 0x21 and is reported as the time. Bits without a
    // text of their own are shown in hex by the last branch.
    if ((status & CERT_TRUST_IS_NOT_TIME_VALID) != 0)
        xudtVerdict.strProblem = "a certificate is not valid at that time";
    else if ((status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) != 0)
        xudtVerdict.strProblem = "a certificate's signature does not verify";
    else if ((status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) != 0)
        xudtVerdict.strProblem = "no chain to the roots given";
    else if (status != CERT_TRUST_NO_ERROR)
        xudtVerdict.strProblem = Failed("the chain", status);
    return modStatus::Success();
}

}  // namespace modVarnoxCrypto
