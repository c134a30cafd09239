// modAuthenticode: whether a PE file is signed, and whether each of its
// signatures' digests is that of the image as it stands. The certificate
// table must lie in the file and begin with a plausible WIN_CERTIFICATE.
// Every WIN_CERTIFICATE of the table is read, and inside each PKCS#7
// SignedData the signatures nested in its signer's unauthenticated
// attributes (the dual signing of most Windows releases): for each, the
// digest it carries (SpcIndirectDataContent's DigestInfo) is compared with
// the image's Authenticode hash, computed with the algorithm it names, and
// its signer (subject, issuer, serial) and signing time are read. The
// signer is checked by modAuthenticodeSigner: the signature value with the
// certificate's key, the messageDigest attribute, the first time stamp, and
// with roots given the chain. Without roots a pass says the file was not
// changed after it was signed by the key of the certificate it carries, not
// whom that certificate belongs to.
//
// Like modPeImage, it reaches the file only through a read function, and
// it takes the certificate table's place and first WIN_CERTIFICATE from
// modPeImage's LocateCertificateTable. The DER walks are in
// modAuthenticodeDer.cpp; the table, the hashes and the verdicts in
// modAuthenticode.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "modAuthenticodeSigner.h"
#include "modPeImage.h"
#include "modStatus.h"
#include "modVarnoxDigest.h"

namespace modAuthenticode {

// Where the three ranges the Authenticode hash leaves out lie in the file:
// the optional header's CheckSum, the certificate table's directory entry
// and the certificate table itself.
struct ImageLayout {
    int64_t lngFileLength = 0;
    int64_t lngCheckSumOffset = 0;        // 4 bytes
    int64_t lngDirectoryEntryOffset = 0;  // 8 bytes; 0 when the header has no such entry
    uint32_t lngTableOffset = 0;          // the entry's file offset and size
    uint32_t lngTableSize = 0;
};
ImageLayout LayoutOf(const modPeImage::PeHeaders& xudtHeaders);

// The digest a signature carries, as the DER walk finds it.
struct SignedDigest {
    std::string strAlgorithm;  // "SHA-1", "SHA-256", "SHA-384", "SHA-512", "MD5", else the OID
    bool blnKnown = false;     // strAlgorithm is one Varnox computes
    bool blnWeak = false;      // MD5: named, never computed, and no check passes it
    modVarnoxDigest::DigestAlgorithm enmAlgorithm = modVarnoxDigest::DigestAlgorithm::kSha256;
    std::vector<uint8_t> bytDigest;
};

// Walks a DER PKCS#7 ContentInfo (SignedData whose content is an
// SpcIndirectDataContent) to its DigestInfo. Every length is checked
// against the bytes that hold it; bytes after the ContentInfo (the table's
// padding) are ignored. Fails with what is wrong.
modStatus::Status ParseSignedDigest(const uint8_t* xbytData, size_t xlngLength,
                                    SignedDigest& xudtDigest);

// Who signed, as far as the signature tells: the SignerInfo's issuer and
// serial, the subject of the certificate in the SignedData that they name,
// and the signing time. Empty fields are ones the signature does not hold.
struct Signer {
    std::string strSubject;  // "CN=Example,O=Example Ltd" as RFC 4514 writes it, last RDN first
    std::string strIssuer;
    std::string strSerial;       // the serial number's bytes in lower-case hex
    std::string strSigningTime;  // "2026-12-25T10:20:30Z"
    // Where the time comes from: "PKCS#9 signing time", "RFC 3161 time stamp"
    // or "counter-signature" (the signing time of a time stamp's own signer).
    std::string strTimeSource;
};

// One PKCS#7 signature read whole: its digest, its signer and the DER of
// the signatures nested in it, at most one more than kMostNested (the one
// past the bound shows that there were more).
inline constexpr size_t kMostNested = 64;
struct SignatureContent {
    SignedDigest udtDigest;
    Signer udtSigner;
    std::vector<std::vector<uint8_t>> bytNested;  // each a ContentInfo
};

// ParseSignedDigest, then the SignedData's certificates and its one
// SignerInfo: issuer, serial, signed and unsigned attributes. Fails with
// what is wrong.
modStatus::Status ParseSignature(const uint8_t* xbytData, size_t xlngLength,
                                 SignatureContent& xudtContent);

enum class SignatureState {
    kNotSigned,         // no certificate table
    kBadDirectory,      // a directory entry that names no usable table: not signed
    kMatches,           // signed, digest matches
    kDoesNotMatch,      // signed, digest does not match
    kSignerFails,       // signed, digest matches, but the signer's check fails
    kNotUnderstood,     // signed, but the signature holds no digest Varnox can find
    kUnknownAlgorithm,  // signed with a digest algorithm Varnox does not know
    kWeakAlgorithm,     // signed with MD5, which Varnox names and does not trust
    kUnreadable,        // signed, but reading the signature or the image failed
};

// One signature of the table: a WIN_CERTIFICATE's own, or one nested in it.
struct SignatureCheck {
    std::string strNumber;  // "1", "2" in table order; "1.1" for the first nested in 1
    int64_t lngDepth = 0;   // 0 for a WIN_CERTIFICATE's own, 1 for one nested in it, ...
    int64_t lngOffset = 0;  // the file offset of the WIN_CERTIFICATE that holds it
    SignatureState enmState = SignatureState::kNotUnderstood;  // kMatches ... kUnreadable
    std::string strProblem;            // kNotUnderstood, kUnreadable: what is wrong
    SignedDigest udtSigned;            // when the digest was found
    std::vector<uint8_t> bytComputed;  // kMatches, kDoesNotMatch
    Signer udtSigner;
    modAuthenticodeSigner::SignerCheck udtSignerCheck;  // when the signature was understood
    bool Passes() const { return enmState == SignatureState::kMatches; }
};

struct Signature {
    // The state of the file as a whole: kNotSigned, kBadDirectory, or the
    // worst state of its signatures (a digest that does not match before
    // one not read, before one not understood, before an algorithm not
    // computed, before a match).
    SignatureState enmState = SignatureState::kNotSigned;
    // Of the first signature in that state (the first one when all match).
    std::string strProblem;            // kBadDirectory, kNotUnderstood, kUnreadable: what is wrong
    SignedDigest udtSigned;            // kMatches, kDoesNotMatch, kUnknownAlgorithm, kWeakAlgorithm
    std::vector<uint8_t> bytComputed;  // kMatches, kDoesNotMatch
    // Every signature of the table, in table order, each followed by the
    // ones nested in it.
    std::vector<SignatureCheck> udtChecks;
    // A file counts as signed when its table holds a plausible
    // WIN_CERTIFICATE, whatever its digest says (or whether it could be read).
    bool IsSigned() const {
        return enmState != SignatureState::kNotSigned && enmState != SignatureState::kBadDirectory;
    }
    // A check passes an unsigned file, and a signed one only when every
    // signature's digest was computed and matches.
    bool Passes() const { return !IsSigned() || enmState == SignatureState::kMatches; }
};

// The Authenticode hash of the image: every byte from 0 to the end of the
// file except the CheckSum, the directory entry and the certificate table
// (the contiguous form that signing tools write). Fails when a read fails,
// the file ends early or the digest fails.
modStatus::Status ComputeImageDigest(const modPeImage::ReadFunction& xfnRead,
                                     const ImageLayout& xudtLayout,
                                     modVarnoxDigest::DigestAlgorithm xenmAlgorithm,
                                     std::vector<uint8_t>& xbytDigest);

// ComputeImageDigest, with the PE checksum of the same xudtLayout.lngFileLength
// bytes (the CheckSum field at xudtLayout.lngCheckSumOffset taken as zero)
// computed in the same pass over the file.
modStatus::Status ComputeImageDigestWithChecksum(const modPeImage::ReadFunction& xfnRead,
                                                 const ImageLayout& xudtLayout,
                                                 modVarnoxDigest::DigestAlgorithm xenmAlgorithm,
                                                 std::vector<uint8_t>& xbytDigest,
                                                 uint32_t& xlngChecksum);

// Everything above in order: the directory, every signature of the table,
// and for each known algorithm the image's hash compared with the digests
// that name it.
// Each signer is checked as xudtRules say (the roots to chain to).
Signature Verify(const modPeImage::ReadFunction& xfnRead, const modPeImage::PeHeaders& xudtHeaders,
                 const modAuthenticodeSigner::Rules& xudtRules = {});

// Verify, with the PE checksum of the file (modPeImage's ComputeChecksum)
// computed in the same pass over the file as the image's hashes. Fails when
// the file cannot be read for the checksum; the signatures' own failures
// are in xudtSignature.
modStatus::Status VerifyWithChecksum(const modPeImage::ReadFunction& xfnRead,
                                     const modPeImage::PeHeaders& xudtHeaders,
                                     Signature& xudtSignature, uint32_t& xlngChecksum,
                                     const modAuthenticodeSigner::Rules& xudtRules = {});

// The verdict as --print shows it: "not signed", "not signed (<problem>)",
// "signed, digest matches (SHA-256)", "signed, digest does not match
// (SHA-256)", ...; with several signatures "signed, digests match (2
// signatures: SHA-256, SHA-1)" or the first failing one's verdict, "signed,
// signature 2 of 3: digest does not match (SHA-256)".
std::string Describe(const Signature& xudtSignature);

// One signature's verdict: "digest matches", "digest does not match",
// "signature not understood (<problem>)", "digest not checked (digest
// algorithm 1.2.3)", "digest not checked (MD5, which no verifier trusts)",
// "signature not checked (<problem>)".
std::string DescribeCheck(const SignatureCheck& xudtCheck);

// A short name of the state for JSON: "none", "bad directory", "matches",
// "does not match", "signer fails", "not understood", "unknown algorithm", "weak algorithm",
// "unreadable".
const char* StateName(SignatureState xenmState);

}  // namespace modAuthenticode
