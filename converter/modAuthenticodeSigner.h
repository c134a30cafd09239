// modAuthenticodeSigner: whether a signature was made by the key of the
// certificate it names, over what it says it signs, and (when asked) whether
// that certificate chains to roots the user trusts.
//
// For one PKCS#7 SignedData (an Authenticode signature, or a time stamp
// token in one): the SignerInfo's certificate is found among the
// SignedData's certificates by issuer and serial; the messageDigest
// attribute must be the digest of the signed content (for Authenticode the
// SpcIndirectDataContent, without its tag and length); and the signature
// value must verify over the signed attributes (their DER as a SET) with
// the certificate's public key, RSA (PKCS#1 v1.5) or ECDSA. A signature's
// first time stamp, an RFC 3161 token (unsigned attribute
// 1.3.6.1.4.1.311.3.3.1) or a PKCS#9 counter-signature, is checked the same
// way, and its message imprint (a counter-signature's messageDigest) must
// be the digest of the signature value it stamps.
//
// With roots (--ca), the signer's certificate must chain to one of them
// through the SignedData's certificates, every certificate valid at the
// time the verified time stamp gives, else now; the time stamp's signer
// must chain to them at its own time. The signer's own signing time is a
// claim of the signer and is not used. No revocation is checked, no system
// store is read, and no key usage or extended key usage is required.
//
// The cryptography is modVarnoxCrypto's; the DER walks are modDer's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "modStatus.h"
#include "modVarnoxDigest.h"

namespace modAuthenticodeSigner {

struct Rules {
    std::string strRootsFile;  // PEM certificates to chain to; empty: no chain check
};

enum class CheckState {
    kNotChecked,  // this build cannot make the check (strProblem says why), or it was not asked
    kPasses,
    kFails,  // strProblem says why
};

struct TimeStampCheck {
    std::string strKind;  // "RFC 3161 time stamp", "counter-signature"; empty: none
    CheckState enmState = CheckState::kNotChecked;
    std::string strProblem;
    std::string strTime;  // "2026-12-25T10:20:30Z" when it passes and holds a time
    int64_t lngTime = 0;
    bool blnHasTime = false;
    CheckState enmChain = CheckState::kNotChecked;  // with roots only
    std::string strChainProblem;
};

struct SignerCheck {
    CheckState enmValue = CheckState::kNotChecked;  // messageDigest and the signature value
    std::string strProblem;
    std::string strKeyType;  // "RSA", "ECDSA" when the value was checked
    TimeStampCheck udtTimeStamp;
    CheckState enmChain = CheckState::kNotChecked;  // with roots only
    std::string strChainProblem;
    // A check that was made and failed, of the signer, its time stamp or a chain.
    bool Fails() const {
        return enmValue == CheckState::kFails || udtTimeStamp.enmState == CheckState::kFails ||
               enmChain == CheckState::kFails || udtTimeStamp.enmChain == CheckState::kFails;
    }
};

// Checks the signer of a DER ContentInfo (PKCS#7 SignedData). Bytes after
// the ContentInfo are ignored.
SignerCheck CheckSigner(const uint8_t* xbytData, size_t xlngLength, const Rules& xudtRules);

// What the check found, as a signature's line shows it: "signature value
// verified (RSA)", "time stamp verified (RFC 3161 time stamp,
// 2026-12-25T10:20:30Z)", "chain verified", or what failed. Empty parts are
// left out; the parts are joined by ", ".
std::string DescribeSigner(const SignerCheck& xudtCheck);

// The first failure's words ("the signature value does not verify with the
// signer's RSA key"); empty when nothing failed.
std::string FirstProblem(const SignerCheck& xudtCheck);

// What an RFC 3161 token (a ContentInfo of SignedData over a TSTInfo) says
// it stamps: TSTInfo { version, policy, messageImprint { hashAlgorithm,
// hashedMessage }, serialNumber, genTime, accuracy, ordering, nonce, ... }.
struct TokenContents {
    bool blnKnownDigest = false;  // the imprint's algorithm is one Varnox computes
    modVarnoxDigest::DigestAlgorithm enmDigest = modVarnoxDigest::DigestAlgorithm::kSha256;
    std::vector<uint8_t> bytImprint;  // hashedMessage
    std::vector<uint8_t> bytNonce;    // the INTEGER's contents; empty when absent
    int64_t lngTime = 0;              // genTime, seconds since 1970
    bool blnHasTime = false;
};
// Reads a token's TSTInfo (its signature is not checked here); fails with
// what is wrong.
modStatus::Status ReadToken(const uint8_t* xbytData, size_t xlngLength, TokenContents& xudtToken);

// "passes", "fails", "not checked".
const char* CheckStateName(CheckState xenmState);

}  // namespace modAuthenticodeSigner
