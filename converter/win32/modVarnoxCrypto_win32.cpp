// Windows backend of modVarnoxCrypto: signature values with crypt32 and
// BCrypt. The certificate is parsed by CertCreateCertificateContext, its key
// imported with CryptImportPublicKeyInfoEx2, the signed bytes hashed with
// modVarnoxDigest (BCrypt) and the value checked with BCryptVerifySignature:
// PKCS#1 v1.5 padding for RSA; for ECDSA the DER Ecdsa-Sig-Value is turned
// into the r and s of the key's size that BCrypt takes. Chains are not
// checked yet (they need crypt32's chain engine with a store of the given
// roots): --ca is refused with that said.
#include <windows.h>
// windows.h first: wincrypt.h and bcrypt.h need its types.
#include <bcrypt.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>

#include "modDer.h"
#include "modVarnoxCrypto.h"

namespace modVarnoxCrypto {
namespace {

namespace vd = modVarnoxDigest;

constexpr const char* kNoChains =
    "this build does not check chains yet (it needs crypt32's chain engine with a store of the "
    "given roots)";

std::string Failed(const char* step, unsigned long code) {
    char text[64];
    std::snprintf(text, sizeof text, " failed (0x%08lx)", code);
    return std::string(step) + text;
}

const wchar_t* HashName(vd::DigestAlgorithm algorithm) {
    switch (algorithm) {
        case vd::DigestAlgorithm::Sha1:
            return BCRYPT_SHA1_ALGORITHM;
        case vd::DigestAlgorithm::Sha256:
            return BCRYPT_SHA256_ALGORITHM;
        case vd::DigestAlgorithm::Sha384:
            return BCRYPT_SHA384_ALGORITHM;
        case vd::DigestAlgorithm::Sha512:
            return BCRYPT_SHA512_ALGORITHM;
    }
    return BCRYPT_SHA256_ALGORITHM;
}

// An INTEGER's contents as `size` big-endian bytes; false when it does not fit.
bool Fixed(const modDer::Bytes& integer, size_t size, std::vector<uint8_t>& out) {
    size_t first = 0;
    while (first < integer.lngLength && integer.bytData[first] == 0) ++first;
    const size_t length = integer.lngLength - first;
    if (length > size) return false;
    out.insert(out.end(), size - length, 0);
    out.insert(out.end(), integer.bytData + first, integer.bytData + integer.lngLength);
    return true;
}

}  // namespace

bool CanVerify(std::string& xstrReason) {
    xstrReason.clear();
    return true;
}

bool CanCheckChains(std::string& xstrReason) {
    xstrReason = kNoChains;
    return false;
}

modStatus::Status VerifySignature(const std::vector<uint8_t>& xbytCertificate,
                                  vd::DigestAlgorithm xintDigest, const uint8_t* xbytData,
                                  size_t xlngLength, const std::vector<uint8_t>& xbytSignature,
                                  std::string& xstrKeyType, Verdict& xudtVerdict) {
    xudtVerdict = Verdict{};
    xstrKeyType.clear();
    PCCERT_CONTEXT certificate = CertCreateCertificateContext(
        X509_ASN_ENCODING, xbytCertificate.data(), static_cast<DWORD>(xbytCertificate.size()));
    if (certificate == nullptr)
        return modStatus::Failure(Failed("CertCreateCertificateContext", GetLastError()));
    CERT_PUBLIC_KEY_INFO& info = certificate->pCertInfo->SubjectPublicKeyInfo;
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
    const DWORD importError = GetLastError();
    CertFreeCertificateContext(certificate);
    if (!imported) return modStatus::Failure(Failed("CryptImportPublicKeyInfoEx2", importError));

    vd::clsDigest digest(xintDigest);
    std::vector<uint8_t> hash;
    modStatus::Status status = digest.Add(xbytData, xlngLength);
    if (status.Ok()) status = digest.Finish(hash);
    std::vector<uint8_t> signature = xbytSignature;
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
            wellFormed = inner.Read(modDer::kTagInteger, r) && inner.Read(modDer::kTagInteger, s) &&
                         inner.AtEnd() && Fixed(r, coordinate, signature) &&
                         Fixed(s, coordinate, signature);
        }
    }
    if (status.Ok() && wellFormed) {
        BCRYPT_PKCS1_PADDING_INFO padding = {HashName(xintDigest)};
        const NTSTATUS verified = BCryptVerifySignature(
            key, rsa ? &padding : nullptr, hash.data(), static_cast<ULONG>(hash.size()),
            signature.data(), static_cast<ULONG>(signature.size()), rsa ? BCRYPT_PAD_PKCS1 : 0);
        xudtVerdict.blnPasses = BCRYPT_SUCCESS(verified);
    }
    BCryptDestroyKey(key);
    if (!status.Ok()) return status;
    if (!xudtVerdict.blnPasses)
        xudtVerdict.strProblem =
            "the signature value does not verify with the signer's " + xstrKeyType + " key";
    return modStatus::Success();
}

modStatus::Status VerifyChain(const std::vector<uint8_t>& /*xbytLeaf*/,
                              const std::vector<std::vector<uint8_t>>& /*xbytIntermediates*/,
                              const std::string& /*xstrRootsFile*/, int64_t /*xlngTime*/,
                              Verdict& xudtVerdict) {
    xudtVerdict = Verdict{};
    return modStatus::Failure(kNoChains);
}

}  // namespace modVarnoxCrypto
