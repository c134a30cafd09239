// modAuthenticode: whether a PE file is signed, and whether its signature's
// digest is that of the image as it stands. The certificate table must lie in
// the file and begin with a plausible WIN_CERTIFICATE; its PKCS#7 SignedData
// is walked only as far as the digest the signature carries
// (SpcIndirectDataContent's DigestInfo), and that digest is compared with the
// image's Authenticode hash, computed with the algorithm it names. No
// certificate, chain or signer is checked: a match says the file was not
// changed after it was signed, not who signed it.
//
// Like modPeImage, it reaches the file only through a read function, and
// it takes the certificate table's place and first WIN_CERTIFICATE from
// modPeImage's LocateCertificateTable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
    std::string strAlgorithm;  // "SHA-1", "SHA-256", "SHA-512", ..., else the OID in dotted form
    bool blnKnown = false;     // strAlgorithm is one Varnox can compute
    modVarnoxDigest::DigestAlgorithm intAlgorithm = modVarnoxDigest::DigestAlgorithm::Sha256;
    std::vector<uint8_t> bytDigest;
};

// Walks a DER PKCS#7 ContentInfo (SignedData whose content is an
// SpcIndirectDataContent) to its DigestInfo. Every length is checked
// against the bytes that hold it; bytes after the ContentInfo (the table's
// padding) are ignored. Empty on success, else what is wrong.
std::string ParseSignedDigest(const uint8_t* xbytData, size_t xlngLength, SignedDigest& xudtDigest);

enum class SignatureState {
    NotSigned,         // no certificate table
    BadDirectory,      // a directory entry that names no usable table: not signed
    Matches,           // signed, digest matches
    DoesNotMatch,      // signed, digest does not match
    NotUnderstood,     // signed, but the signature holds no digest Varnox can find
    UnknownAlgorithm,  // signed with a digest algorithm Varnox does not compute
    Unreadable,        // signed, but reading the signature or the image failed
};

struct Signature {
    SignatureState intState = SignatureState::NotSigned;
    std::string strProblem;            // BadDirectory, NotUnderstood, Unreadable: what is wrong
    SignedDigest udtSigned;            // Matches, DoesNotMatch, UnknownAlgorithm
    std::vector<uint8_t> bytComputed;  // Matches, DoesNotMatch
    // A file counts as signed when its table holds a plausible
    // WIN_CERTIFICATE, whatever its digest says (or whether it could be read).
    bool IsSigned() const {
        return intState != SignatureState::NotSigned && intState != SignatureState::BadDirectory;
    }
};

// The Authenticode hash of the image: every byte from 0 to the end of the
// file except the CheckSum, the directory entry and the certificate table
// (the contiguous form that signing tools write). Fails when a read fails,
// the file ends early or the digest fails.
modStatus::Status ComputeImageDigest(const modPeImage::ReadFunction& xfnRead,
                                     const ImageLayout& xudtLayout,
                                     modVarnoxDigest::DigestAlgorithm xintAlgorithm,
                                     std::vector<uint8_t>& xbytDigest);

// Everything above in order: the directory, the first certificate's
// signature, and for a known algorithm the image's hash compared with it.
Signature Verify(const modPeImage::ReadFunction& xfnRead, const modPeImage::PeHeaders& xudtHeaders);

// The verdict as --print shows it: "not signed", "not signed (<problem>)",
// "signed, digest matches (SHA-256)", "signed, digest does not match
// (SHA-256)", ...
std::string Describe(const Signature& xudtSignature);

// A short name of the state for JSON: "none", "bad directory", "matches",
// "does not match", "not understood", "unknown algorithm", "unreadable".
const char* StateName(SignatureState xintState);

// Lower-case hexadecimal digits of bytes.
std::string HexBytes(const std::vector<uint8_t>& xbytData);

}  // namespace modAuthenticode
