// modVarnoxCrypto: the public-key operations Varnox needs to verify a
// signer: a signature value checked with a certificate's key, and a
// certificate's chain to roots the user gives. One backend per build,
// chosen in converter/CMakeLists.txt:
//   posix/  libcrypto (OpenSSL), loaded when first needed, as the digests;
//   win32/  crypt32 and BCrypt (signature values, and chains through
//           crypt32's chain engine).
// No operation throws; a failure comes back as a Status with its description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "modStatus.h"
#include "modVarnoxDigest.h"

namespace modVarnoxCrypto {

// False when this build cannot verify signature values at all; xstrReason
// then says what is missing.
bool CanVerify(std::string& xstrReason);

// False when this build cannot check chains (--ca); xstrReason then says
// what is missing.
bool CanCheckChains(std::string& xstrReason);

// The outcome of one check: it was made and passed, or made and failed
// (strProblem says why). A Status failure instead means the check could
// not be made (an unreadable certificate, a library that is missing).
struct Verdict {
    bool blnPasses = false;
    std::string strProblem;
};

// Whether xbytSignature is the signature of the bytes with the public key
// of the DER certificate xbytCertificate: RSA (PKCS#1 v1.5) or ECDSA (a DER
// Ecdsa-Sig-Value) over the bytes' xenmDigest. xstrKeyType gets the key's
// kind as Varnox shows it ("RSA", "ECDSA"). Only xudtVerdict.blnPasses is
// set: the caller says what a failed check means.
modStatus::Status VerifySignature(const std::vector<uint8_t>& xbytCertificate,
                                  modVarnoxDigest::DigestAlgorithm xenmDigest,
                                  const uint8_t* xbytData, size_t xlngLength,
                                  const std::vector<uint8_t>& xbytSignature,
                                  std::string& xstrKeyType, Verdict& xudtVerdict);

// Whether the DER certificate xbytLeaf chains, through any of
// xbytIntermediates, to one of the PEM certificates of xstrRootsFile, every
// certificate valid at xlngTime (seconds since 1970). No revocation is
// checked, and no system store is used.
modStatus::Status VerifyChain(const std::vector<uint8_t>& xbytLeaf,
                              const std::vector<std::vector<uint8_t>>& xbytIntermediates,
                              const std::string& xstrRootsFile, int64_t xlngTime,
                              Verdict& xudtVerdict);

}  // namespace modVarnoxCrypto
