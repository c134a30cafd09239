// libcrypto (OpenSSL) for the POSIX backends of modVarnoxDigest,
// modVarnoxCrypto and modVarnoxSigner: the one place that loads it.
//
// libcrypto is loaded when it is first needed, not at start: only a
// signature's verification or a time stamp needs it, and loading it with the
// program would more than double the time of every header edit (libcrypto's
// relocations cost more than the edit's system calls). The functions are
// taken by name and typed from libcrypto's own headers, so a mismatch fails
// to compile. The library is the one of the major version the headers belong
// to, found on the dynamic loader's ordinary path, as a linked library would
// be.
#pragma once

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <string>

#include "modVarnoxDigest.h"

namespace varnox_posix {

struct Libcrypto {
    // Digests.
    decltype(&EVP_sha1) sha1 = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_sha384) sha384 = nullptr;
    decltype(&EVP_sha512) sha512 = nullptr;
    decltype(&EVP_MD_CTX_new) ctxNew = nullptr;
    decltype(&EVP_MD_CTX_free) ctxFree = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;
    // Signature values.
    decltype(&d2i_X509) d2iX509 = nullptr;
    decltype(&X509_free) x509Free = nullptr;
    decltype(&X509_get0_pubkey) publicKey = nullptr;
    decltype(&EVP_PKEY_get_base_id) keyType = nullptr;
    decltype(&EVP_DigestVerifyInit) verifyInit = nullptr;
    decltype(&EVP_DigestVerify) verify = nullptr;
    // Chains.
    decltype(&X509_STORE_new) storeNew = nullptr;
    decltype(&X509_STORE_free) storeFree = nullptr;
    decltype(&X509_STORE_load_file) storeLoadFile = nullptr;
    decltype(&X509_STORE_CTX_new) storeCtxNew = nullptr;
    decltype(&X509_STORE_CTX_free) storeCtxFree = nullptr;
    decltype(&X509_STORE_CTX_init) storeCtxInit = nullptr;
    decltype(&X509_STORE_CTX_set_time) storeCtxSetTime = nullptr;
    decltype(&X509_STORE_CTX_get_error) storeCtxError = nullptr;
    decltype(&X509_verify_cert) verifyCert = nullptr;
    decltype(&X509_verify_cert_error_string) verifyErrorString = nullptr;
    decltype(&OPENSSL_sk_new_null) stackNew = nullptr;
    decltype(&OPENSSL_sk_push) stackPush = nullptr;
    decltype(&OPENSSL_sk_free) stackFree = nullptr;
    // Keys and signing.
    decltype(&BIO_new_mem_buf) bioNewMemory = nullptr;
    decltype(&BIO_free) bioFree = nullptr;
    decltype(&PEM_read_bio_PrivateKey) readPemKey = nullptr;
    decltype(&PEM_read_bio_X509) readPemCertificate = nullptr;
    decltype(&d2i_PKCS12_bio) readPkcs12 = nullptr;
    decltype(&PKCS12_parse) parsePkcs12 = nullptr;
    decltype(&PKCS12_free) pkcs12Free = nullptr;
    decltype(&OPENSSL_sk_num) stackCount = nullptr;
    decltype(&OPENSSL_sk_value) stackValue = nullptr;
    decltype(&i2d_X509) encodeCertificate = nullptr;
    decltype(&X509_check_private_key) keyMatches = nullptr;
    decltype(&CRYPTO_free) memoryFree = nullptr;
    decltype(&EVP_PKEY_free) keyFree = nullptr;
    decltype(&EVP_DigestSignInit) signInit = nullptr;
    decltype(&EVP_DigestSign) sign = nullptr;
    // Errors.
    decltype(&ERR_get_error) getError = nullptr;
    decltype(&ERR_error_string_n) errorString = nullptr;
    decltype(&ERR_clear_error) clearError = nullptr;
    std::string failure;  // why libcrypto cannot be used; empty when it can

    // libcrypto's reason for the last failure: "libcrypto STEP: TEXT".
    std::string LastError(const char* step) const;

    // The EVP method of one of Varnox's digests.
    const EVP_MD* Method(modVarnoxDigest::DigestAlgorithm algorithm) const;
};

// libcrypto, loaded on the first call and kept for the rest of the run.
const Libcrypto& TheLibcrypto();

}  // namespace varnox_posix
