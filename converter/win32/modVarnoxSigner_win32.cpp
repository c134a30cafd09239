// Windows backend of modVarnoxSigner: the key imported into BCrypt, or taken
// from a PKCS#12 file through crypt32 and signed with by NCrypt.
//
// PEM keys and certificates are read by modKeyFiles: Wine 8's crypt32
// decodes neither PKCS#8 nor SEC 1 keys. An RSA key is imported as a
// BCRYPT_RSAPRIVATE_BLOB, an EC key as a BCRYPT_ECCPRIVATE_BLOB; the
// signer's certificate is the one whose public key (CryptImportPublicKeyInfoEx2)
// exports the same public blob as the key. BCryptSignHash gives an RSA
// signature as PKCS#1 v1.5 and an ECDSA one as r || s, made DER here. Its
// RSA signatures are the same bytes as libcrypto's for the same key, so a
// file signed here is the file the native varnox signs.
#include <windows.h>
// windows.h first: the others need its types.
#include <bcrypt.h>
#include <ncrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "modKeyFiles.h"
#include "modVarnoxSigner.h"
#include "win32/bcrypt_names.h"

namespace modVarnoxSigner {
namespace {

using modStatus::Failure;
using modStatus::Status;
using modStatus::Success;
namespace vd = modVarnoxDigest;
namespace kf = modKeyFiles;
using KeyKind = modAuthenticodeSign::KeyKind;

std::string Code(const char* call, unsigned long code) {
    char text[96];
    std::snprintf(text, sizeof text, "%s failed (0x%08lx)", call, code);
    return text;
}

struct Curve {
    const char* oid;
    const wchar_t* algorithm;
    ULONG privateMagic;
    ULONG publicMagic;
    size_t size;  // bytes of a coordinate
};

constexpr Curve kCurves[] = {
    {"1.2.840.10045.3.1.7", BCRYPT_ECDSA_P256_ALGORITHM, BCRYPT_ECDSA_PRIVATE_P256_MAGIC,
     BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32},
    {"1.3.132.0.34", BCRYPT_ECDSA_P384_ALGORITHM, BCRYPT_ECDSA_PRIVATE_P384_MAGIC,
     BCRYPT_ECDSA_PUBLIC_P384_MAGIC, 48},
    {"1.3.132.0.35", BCRYPT_ECDSA_P521_ALGORITHM, BCRYPT_ECDSA_PRIVATE_P521_MAGIC,
     BCRYPT_ECDSA_PUBLIC_P521_MAGIC, 66},
};

// xbytValue right-aligned in xlngSize bytes; false when it is longer.
bool Padded(const Bytes& value, size_t size, Bytes& out) {
    if (value.size() > size) return false;
    out.insert(out.end(), size - value.size(), 0);
    out.insert(out.end(), value.begin(), value.end());
    return true;
}

template <typename Header>
Bytes BlobWithHeader(const Header& header) {
    const auto* start = reinterpret_cast<const uint8_t*>(&header);
    return Bytes(start, start + sizeof header);
}

// The key's private blob for BCryptImportKeyPair, and the provider it needs.
Status PrivateBlob(const kf::PrivateKey& key, const wchar_t*& algorithm, const wchar_t*& blobType,
                   Bytes& blob) {
    if (key.enmKind == KeyKind::kRsa) {
        BCRYPT_RSAKEY_BLOB header{};
        header.Magic = BCRYPT_RSAPRIVATE_MAGIC;
        header.BitLength = static_cast<ULONG>(key.bytModulus.size()) * 8;
        header.cbPublicExp = static_cast<ULONG>(key.bytPublicExponent.size());
        header.cbModulus = static_cast<ULONG>(key.bytModulus.size());
        header.cbPrime1 = static_cast<ULONG>(key.bytPrime1.size());
        header.cbPrime2 = static_cast<ULONG>(key.bytPrime2.size());
        blob = BlobWithHeader(header);
        for (const Bytes* part :
             {&key.bytPublicExponent, &key.bytModulus, &key.bytPrime1, &key.bytPrime2})
            blob.insert(blob.end(), part->begin(), part->end());
        algorithm = BCRYPT_RSA_ALGORITHM;
        blobType = BCRYPT_RSAPRIVATE_BLOB;
        return Success();
    }
    const auto curve = std::find_if(std::begin(kCurves), std::end(kCurves),
                                    [&](const Curve& c) { return key.strCurveOid == c.oid; });
    if (curve == std::end(kCurves))
        return Failure("the EC key's curve " + key.strCurveOid +
                       " is none of P-256, P-384 and P-521");
    if (key.bytPublicPoint.size() != 1 + 2 * curve->size)
        return Failure("the EC key's public point does not fit its curve");
    BCRYPT_ECCKEY_BLOB header{};
    header.dwMagic = curve->privateMagic;
    header.cbKey = static_cast<ULONG>(curve->size);
    blob = BlobWithHeader(header);
    blob.insert(blob.end(), key.bytPublicPoint.begin() + 1, key.bytPublicPoint.end());
    if (!Padded(key.bytPrivate, curve->size, blob))
        return Failure("the EC key's private value does not fit its curve");
    algorithm = curve->algorithm;
    blobType = BCRYPT_ECCPRIVATE_BLOB;
    return Success();
}

// The public blob a key handle exports (RSA or ECC, as the key is).
bool PublicBlob(BCRYPT_KEY_HANDLE key, KeyKind kind, Bytes& blob) {
    const wchar_t* type = kind == KeyKind::kRsa ? BCRYPT_RSAPUBLIC_BLOB : BCRYPT_ECCPUBLIC_BLOB;
    ULONG length = 0;
    if (!BCRYPT_SUCCESS(BCryptExportKey(key, nullptr, type, nullptr, 0, &length, 0))) return false;
    blob.resize(length);
    if (!BCRYPT_SUCCESS(BCryptExportKey(key, nullptr, type, blob.data(), length, &length, 0)))
        return false;
    blob.resize(length);
    return true;
}

// True when the certificate's public key is the key's.
bool Matches(const Bytes& certificate, KeyKind kind, const Bytes& keyPublic) {
    PCCERT_CONTEXT context = CertCreateCertificateContext(X509_ASN_ENCODING, certificate.data(),
                                                          static_cast<DWORD>(certificate.size()));
    if (context == nullptr) return false;
    BCRYPT_KEY_HANDLE key = nullptr;
    Bytes certificatePublic;
    const bool same =
        CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, &context->pCertInfo->SubjectPublicKeyInfo, 0,
                                    nullptr, &key) &&
        PublicBlob(key, kind, certificatePublic) && certificatePublic.size() == keyPublic.size() &&
        std::memcmp(certificatePublic.data(), keyPublic.data(), keyPublic.size()) == 0;
    if (key != nullptr) BCryptDestroyKey(key);
    CertFreeCertificateContext(context);
    return same;
}

// The message's digest with the given algorithm, from BCrypt.
Status Hash(vd::DigestAlgorithm algorithm, const Bytes& message, Bytes& digest) {
    vd::clsDigest objDigest(algorithm);
    const Status status = objDigest.Add(message.data(), message.size());
    return status.Ok() ? objDigest.Finish(digest) : status;
}

// A password as the wide text PFXImportCertStore takes: ANSI, as typed.
std::wstring Wide(const std::optional<std::string>& password) {
    if (!password || password->empty()) return std::wstring();
    const int length = MultiByteToWideChar(CP_ACP, 0, password->data(),
                                           static_cast<int>(password->size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, password->data(), static_cast<int>(password->size()),
                        wide.data(), length);
    return wide;
}

}  // namespace

struct clsSigningKey::State {
    BCRYPT_ALG_HANDLE provider = nullptr;
    BCRYPT_KEY_HANDLE key = nullptr;  // a PEM key, imported
    NCRYPT_KEY_HANDLE ncryptKey = 0;  // a PKCS#12 key, kept by NCrypt
    bool freeNcrypt = false;
    HCERTSTORE store = nullptr;
    KeyKind kind = KeyKind::kRsa;
    std::vector<Bytes> bytCertificates;

    ~State() {
        if (key != nullptr) BCryptDestroyKey(key);
        if (provider != nullptr) BCryptCloseAlgorithmProvider(provider, 0);
        if (ncryptKey != 0 && freeNcrypt) NCryptFreeObject(ncryptKey);
        if (store != nullptr) CertCloseStore(store, 0);
    }
};

clsSigningKey::clsSigningKey() : m_udtState(std::make_unique<State>()) {}

clsSigningKey::~clsSigningKey() = default;

Status clsSigningKey::LoadPem(const Bytes& xbytKey, const Bytes& xbytCertificates,
                              const std::optional<std::string>& /*xstrPassword*/) {
    State& state = *m_udtState;
    std::vector<kf::PemBlock> udtBlocks;
    Status status = kf::ReadPem(xbytKey, udtBlocks);
    if (!status.Ok()) return Failure("cannot read the key: " + status.strReason);
    kf::PrivateKey udtKey;
    status = kf::ReadPrivateKey(udtBlocks, udtKey);
    if (!status.Ok()) return Failure("cannot read the key: " + status.strReason);
    const wchar_t* algorithm = nullptr;
    const wchar_t* blobType = nullptr;
    Bytes blob;
    status = PrivateBlob(udtKey, algorithm, blobType, blob);
    if (!status.Ok()) return Failure("cannot use the key: " + status.strReason);
    NTSTATUS result = BCryptOpenAlgorithmProvider(&state.provider, algorithm, nullptr, 0);
    if (!BCRYPT_SUCCESS(result)) {
        state.provider = nullptr;
        return Failure(Code("BCryptOpenAlgorithmProvider", static_cast<unsigned long>(result)));
    }
    result = BCryptImportKeyPair(state.provider, nullptr, blobType, &state.key, blob.data(),
                                 static_cast<ULONG>(blob.size()), 0);
    SecureZeroMemory(blob.data(), blob.size());
    if (!BCRYPT_SUCCESS(result)) {
        state.key = nullptr;
        return Failure("cannot use the key: " +
                       Code("BCryptImportKeyPair", static_cast<unsigned long>(result)));
    }
    state.kind = udtKey.enmKind;

    status = kf::ReadPem(xbytCertificates, udtBlocks);
    if (!status.Ok()) return Failure("cannot read the certificates: " + status.strReason);
    std::vector<Bytes> bytCertificates = kf::Certificates(udtBlocks);
    if (bytCertificates.empty()) return Failure("the certificate file holds no PEM certificate");
    Bytes keyPublic;
    if (!PublicBlob(state.key, state.kind, keyPublic))
        return Failure("cannot export the key's public part");
    const auto signer = std::find_if(
        bytCertificates.begin(), bytCertificates.end(),
        [&](const Bytes& certificate) { return Matches(certificate, state.kind, keyPublic); });
    if (signer == bytCertificates.end())
        return Failure("the key does not match any certificate of the certificate file");
    std::rotate(bytCertificates.begin(), signer, signer + 1);
    state.bytCertificates = std::move(bytCertificates);
    return Success();
}

Status clsSigningKey::LoadPkcs12(const Bytes& xbytFile,
                                 const std::optional<std::string>& xstrPassword) {
    State& state = *m_udtState;
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(xbytFile.size()), const_cast<BYTE*>(xbytFile.data())};
    const std::wstring password = Wide(xstrPassword);
    state.store = PFXImportCertStore(&blob, password.c_str(), PKCS12_NO_PERSIST_KEY);
    if (state.store == nullptr)
        return Failure("cannot read the PKCS#12 file (wrong password?): " +
                       Code("PFXImportCertStore", GetLastError()));
    PCCERT_CONTEXT context = nullptr;
    Bytes signer;
    std::vector<Bytes> chain;
    while ((context = CertEnumCertificatesInStore(state.store, context)) != nullptr) {
        Bytes certificate(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded);
        DWORD keySpec = 0;
        BOOL mustFree = FALSE;
        HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
        if (state.ncryptKey == 0 &&
            CryptAcquireCertificatePrivateKey(
                context, CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG | CRYPT_ACQUIRE_SILENT_FLAG, nullptr,
                &key, &keySpec, &mustFree) &&
            keySpec == CERT_NCRYPT_KEY_SPEC) {
            state.ncryptKey = key;
            state.freeNcrypt = mustFree != FALSE;
            signer = std::move(certificate);
        } else {
            chain.push_back(std::move(certificate));
        }
    }
    if (state.ncryptKey == 0)
        return Failure(
            "the PKCS#12 file gave no private key to CryptAcquireCertificatePrivateKey (Wine 8's "
            "PFXImportCertStore imports none): give the key and certificates as PEM with --key "
            "and --cert");
    wchar_t group[32] = L"";
    DWORD written = 0;
    if (NCryptGetProperty(state.ncryptKey, NCRYPT_ALGORITHM_GROUP_PROPERTY,
                          reinterpret_cast<PBYTE>(group), sizeof group, &written, 0) != 0)
        return Failure("cannot tell the PKCS#12 key's kind (NCryptGetProperty failed)");
    if (std::wstring(group) == NCRYPT_RSA_ALGORITHM_GROUP)
        state.kind = KeyKind::kRsa;
    else if (std::wstring(group) == NCRYPT_ECDSA_ALGORITHM_GROUP)
        state.kind = KeyKind::kEcdsa;
    else
        return Failure("the key is neither an RSA nor an EC key");
    state.bytCertificates.push_back(std::move(signer));
    state.bytCertificates.insert(state.bytCertificates.end(), chain.begin(), chain.end());
    return Success();
}

modAuthenticodeSign::KeyKind clsSigningKey::Kind() const {
    return m_udtState->kind;
}

const std::vector<Bytes>& clsSigningKey::Certificates() const {
    return m_udtState->bytCertificates;
}

Status clsSigningKey::Sign(vd::DigestAlgorithm xenmDigest, const Bytes& xbytMessage,
                           Bytes& xbytSignature) const {
    const State& state = *m_udtState;
    if (state.key == nullptr && state.ncryptKey == 0) return Failure("no key loaded");
    Bytes digest;
    Status status = Hash(xenmDigest, xbytMessage, digest);
    if (!status.Ok()) return status;
    BCRYPT_PKCS1_PADDING_INFO padding{varnox_win32::BcryptName(xenmDigest)};
    void* paddingInfo = state.kind == KeyKind::kRsa ? &padding : nullptr;
    const ULONG flags = state.kind == KeyKind::kRsa ? BCRYPT_PAD_PKCS1 : 0;
    // Room for the largest signature (RSA 8192, or P-521's r || s): Wine's
    // BCryptSignHash gives no length for ECDSA when asked for one.
    xbytSignature.assign(1024, 0);
    ULONG length = 0;
    if (state.key != nullptr) {
        const NTSTATUS result = BCryptSignHash(
            state.key, paddingInfo, digest.data(), static_cast<ULONG>(digest.size()),
            xbytSignature.data(), static_cast<ULONG>(xbytSignature.size()), &length, flags);
        if (!BCRYPT_SUCCESS(result))
            return Failure("cannot sign: " +
                           Code("BCryptSignHash", static_cast<unsigned long>(result)));
    } else {
        DWORD written = 0;
        const SECURITY_STATUS result = NCryptSignHash(
            state.ncryptKey, paddingInfo, digest.data(), static_cast<DWORD>(digest.size()),
            xbytSignature.data(), static_cast<DWORD>(xbytSignature.size()), &written, flags);
        if (result != 0)
            return Failure("cannot sign: " +
                           Code("NCryptSignHash", static_cast<unsigned long>(result)));
        length = written;
    }
    xbytSignature.resize(length);
    if (state.kind == KeyKind::kEcdsa) xbytSignature = kf::EcdsaSignatureValue(xbytSignature);
    return Success();
}

}  // namespace modVarnoxSigner
