// modAuthenticode: the certificate table's WIN_CERTIFICATEs, the image's
// Authenticode hashes and the verdicts. The DER walks are in
// modAuthenticodeDer.cpp.
#include "modAuthenticode.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include "modVarnoxTexts.h"

namespace modAuthenticode {
namespace {

namespace vd = modVarnoxDigest;
namespace pe = modPeImage;
using modPeImage::ReadExactly;
using modStatus::Status;
using modStatus::Success;
using modVarnoxTexts::Hex;

// Bounds on what one table may hold: WIN_CERTIFICATEs and levels of
// nesting (kMostNested bounds the signatures nested in one).
constexpr int64_t kMostCertificates = 64;
// Depth counts from 0 for a signature held directly by the table, so with 4 the depths 0 to 3 are
// parsed. A signature nested in one at depth 3, such as "1.1.1.1.1", is reported as nested too
// deep, which also bounds the recursion of AddChecks.
constexpr int64_t kDeepestNesting = 4;

// ---- The image's hashes ----------------------------------------------------

// A page-aligned read buffer, large enough that the digest, not the reads,
// sets the pace.
constexpr int64_t kChunkSize = 1 << 20;
struct alignas(4096) Chunk {
    uint8_t bytData[kChunkSize];
};

// Half-open span of file offsets: lngEnd is the first byte after it. A span whose end is not above
// its start is empty, and HashPass::Add skips it.
struct Range {
    int64_t lngStart;
    int64_t lngEnd;
};

// One pass of the image's Authenticode hashes: the file's bytes are given
// in order, from offset 0, and each digest gets those outside the three
// ranges the hash leaves out. The digests run side by side
// (modVarnoxDigest's clsDigestGroup), so a dual-signed file costs about one.
struct HashPass {
    // The result for one algorithm. The status and digest mean nothing until Finish has filled
    // them in.
    struct Running {
        vd::DigestAlgorithm enmAlgorithm = vd::DigestAlgorithm::kSha256;
        Status udtStatus;
        std::vector<uint8_t> bytDigest;
    };
    // Kept sorted by start, which Add relies on.
    std::array<Range, 3> udtLeftOut{};
    std::vector<Running> udtDigests;
    vd::clsDigestGroup objGroup;
    // Doubles as the count of bytes taken so far. A caller compares it with the file's length to
    // learn whether the pass saw the whole file.
    int64_t lngNext = 0;     // the offset the next bytes must begin at
    // Once cleared it stays cleared, and Add then ignores whatever follows. Such a pass cannot be
    // repaired; the callers start a new one.
    bool blnInOrder = true;  // every byte came in order

    HashPass(const ImageLayout& xudtLayout, const std::vector<vd::DigestAlgorithm>& xenmAlgorithms)
        : objGroup(xenmAlgorithms) {
        // The checksum field takes 4 bytes and the security directory entry 8. The table's end is
        // summed in 64 bits: a table at 0x5000 of size 0x1800 gives the range 0x5000 to 0x6800.
        udtLeftOut = {{
            {xudtLayout.lngCheckSumOffset, xudtLayout.lngCheckSumOffset + 4},
            {xudtLayout.lngDirectoryEntryOffset, xudtLayout.lngDirectoryEntryOffset + 8},
            {xudtLayout.lngTableOffset,
             static_cast<int64_t>(xudtLayout.lngTableOffset) + xudtLayout.lngTableSize},
        }};
        // Offset 0 stands for headers without a security entry. The range is emptied because 0 to
        // 8 would drop the first eight bytes of the file from the hash.
        if (xudtLayout.lngDirectoryEntryOffset == 0) udtLeftOut[1] = {0, 0};
        // Add walks the ranges once and moves only forward, so a range out of order would have its
        // bytes hashed before its turn came.
        std::sort(udtLeftOut.begin(), udtLeftOut.end(),
                  [](const Range& xudtFirst, const Range& xudtSecond) {
                      return xudtFirst.lngStart < xudtSecond.lngStart;
                  });
        // Results sit at the same index as their algorithm in the group, the correspondence Finish
        // uses to hand them out.
        udtDigests.resize(xenmAlgorithms.size());
        for (size_t lngIndex = 0; lngIndex < xenmAlgorithms.size(); ++lngIndex)
            udtDigests[lngIndex].enmAlgorithm = xenmAlgorithms[lngIndex];
    }

    void AddToAll(const uint8_t* xbytData, int64_t xlngCount) {
        objGroup.Add(xbytData, static_cast<size_t>(xlngCount));
    }

    // The bytes at xlngOffset, which must be lngNext.
    void Add(int64_t xlngOffset, const uint8_t* xbytData, int64_t xlngCount) {
        // A gap, a repeat or a step back all count as out of order, since a digest cannot take
        // bytes later or give them back.
        if (xlngOffset != lngNext) blnInOrder = false;
        if (!blnInOrder || xlngCount <= 0) return;
        int64_t lngAt = xlngOffset;
        const int64_t lngEnd = xlngOffset + xlngCount;
        // Hashes the stretches between the ranges. For bytes 0 to 1000 with ranges 216-220,
        // 280-288 and 5000-6800, the digests get 0-216, 220-280 and 288-1000; the third range
        // starts past the block, so its start is cut to 1000 and the loop ends there.
        for (const Range& udtRange : udtLeftOut) {
            // Passes over empty ranges and those that ended before the current position, which is
            // the usual case for the header fields once the first block is done.
            if (udtRange.lngEnd <= lngAt || udtRange.lngStart >= udtRange.lngEnd) continue;
            const int64_t lngUpTo = std::min(udtRange.lngStart, lngEnd);
            if (lngUpTo > lngAt) AddToAll(xbytData + (lngAt - xlngOffset), lngUpTo - lngAt);
            // Steps over the range, but no further than this block. Ranges are file offsets, so
            // one that runs on into the next block is picked up again by the next call, where its
            // start lies behind lngAt and nothing is hashed before it.
            lngAt = std::max(lngAt, std::min(udtRange.lngEnd, lngEnd));
            if (lngAt >= lngEnd) break;
        }
        // What follows the last range, or the whole block when no range touches it.
        if (lngEnd > lngAt) AddToAll(xbytData + (lngAt - xlngOffset), lngEnd - lngAt);
        lngNext = lngEnd;
    }

    // Closes the digests, so it comes once, after the last byte. A pass that was abandoned midway
    // is simply not finished, and its results must not be read.
    void Finish() {
        std::vector<Status> udtStatus;
        std::vector<std::vector<uint8_t>> bytDigests;
        objGroup.Finish(udtStatus, bytDigests);
        for (size_t lngIndex = 0; lngIndex < udtDigests.size(); ++lngIndex) {
            udtDigests[lngIndex].udtStatus = udtStatus[lngIndex];
            udtDigests[lngIndex].bytDigest = bytDigests[lngIndex];
        }
    }
};

// Reads the whole file in order into the pass.
Status HashFile(const pe::ReadFunction& xfnRead, int64_t xlngLength, HashPass& xudtPass) {
    // The buffer is 1 MiB, as much as the usual whole stack of a Windows thread, so it lives on
    // the heap.
    const auto udtChunk = std::make_unique<Chunk>();
    for (int64_t lngAt = 0; lngAt < xlngLength;) {
        // The last block is short: a file of 2,500,000 bytes is read as two blocks of 1,048,576
        // and one of 402,848.
        const int64_t lngCount = std::min(kChunkSize, xlngLength - lngAt);
        const Status udtStatus = ReadExactly(xfnRead, lngAt, udtChunk->bytData, lngCount);
        // Leaves the pass unfinished. The caller must pass the failure on instead of looking at
        // the digests.
        if (!udtStatus.Ok()) return udtStatus;
        xudtPass.Add(lngAt, udtChunk->bytData, lngCount);
        lngAt += lngCount;
    }
    // Also reached for a length of 0, where the digests are those of no input.
    xudtPass.Finish();
    return Success();
}

// ---- The table's signatures ------------------------------------------------

// The rank of a state in the file's verdict: the highest decides.
int32_t Rank(SignatureState xenmState) {
    // One bad signature outweighs good ones: a file with a matching signature (1) and one of a
    // weak algorithm (3) is reported as weak. The two states of rank 0 are set on the file by
    // ReadSignatures, not on a check.
    switch (xenmState) {
        case SignatureState::kDoesNotMatch:
            return 7;
        case SignatureState::kSignerFails:
            return 6;
        case SignatureState::kUnreadable:
            return 5;
        case SignatureState::kNotUnderstood:
            return 4;
        case SignatureState::kWeakAlgorithm:
            return 3;
        case SignatureState::kUnknownAlgorithm:
            return 2;
        case SignatureState::kMatches:
            return 1;
        case SignatureState::kNotSigned:
        case SignatureState::kBadDirectory:
            break;
    }
    return 0;
}

// xstrNumber is the path to the signature: "2.1" is the first one nested in the table's second
// certificate. xlngOffset is where the enclosing WIN_CERTIFICATE begins, so nested signatures
// share the offset of their outermost one.
SignatureCheck ProblemCheck(const std::string& xstrNumber, int64_t xlngDepth, int64_t xlngOffset,
                            SignatureState xenmState, const std::string& xstrProblem) {
    SignatureCheck udtCheck;
    udtCheck.strNumber = xstrNumber;
    udtCheck.lngDepth = xlngDepth;
    udtCheck.lngOffset = xlngOffset;
    udtCheck.enmState = xenmState;
    udtCheck.strProblem = xstrProblem;
    return udtCheck;
}

// The checks of one signature and, after it, those nested in it. A check
// whose digest is to be computed is left kUnreadable until it is.
void AddChecks(const std::string& xstrNumber, int64_t xlngDepth, int64_t xlngOffset,
               const uint8_t* xbytData, size_t xlngLength,
               const modAuthenticodeSigner::Rules& xudtRules,
               std::vector<SignatureCheck>& xudtChecks) {
    SignatureContent udtContent;
    const Status udtStatus = ParseSignature(xbytData, xlngLength, udtContent);
    // Without a parsed content there is no list of nested signatures either, so this one check
    // stands for the whole subtree.
    if (!udtStatus.Ok()) {
        xudtChecks.push_back(ProblemCheck(xstrNumber, xlngDepth, xlngOffset,
                                          SignatureState::kNotUnderstood, udtStatus.strReason));
        return;
    }
    // kUnreadable together with a known algorithm marks a check as waiting for its digest.
    // NeededAlgorithms and Conclude both select on that pair, so a change to it here has to be
    // made there too.
    SignatureCheck udtCheck =
        ProblemCheck(xstrNumber, xlngDepth, xlngOffset, SignatureState::kUnreadable,
                     "the image's digest was not computed");
    udtCheck.udtSigned = udtContent.udtDigest;
    udtCheck.udtSigner = udtContent.udtSigner;
    // Worked out for each parsed signature, but Conclude lets it change the verdict only when the
    // digest matches.
    udtCheck.udtSignerCheck = modAuthenticodeSigner::CheckSigner(xbytData, xlngLength, xudtRules);
    // Weakness is tested first, so a weak algorithm is reported as weak even if it is a known one.
    // Leaving kUnreadable takes the check out of the set to compute, and the image is not hashed
    // for it.
    if (udtCheck.udtSigned.blnWeak) {
        udtCheck.enmState = SignatureState::kWeakAlgorithm;
        udtCheck.strProblem.clear();
    } else if (!udtCheck.udtSigned.blnKnown) {
        udtCheck.enmState = SignatureState::kUnknownAlgorithm;
        udtCheck.strProblem.clear();
    }
    // Added before the nested ones, so an outer signature precedes its inner ones. Conclude
    // settles equal ranks by this order.
    xudtChecks.push_back(std::move(udtCheck));
    for (size_t lngIndex = 0; lngIndex < udtContent.bytNested.size(); ++lngIndex) {
        const std::string strNumber = xstrNumber + "." + std::to_string(lngIndex + 1);
        // The first signature past the bound gets a check and the remaining ones are dropped.
        // Since kNotUnderstood outranks kMatches, a file cut off here is not reported as matching.
        if (lngIndex == kMostNested) {
            xudtChecks.push_back(
                ProblemCheck(strNumber, xlngDepth + 1, xlngOffset, SignatureState::kNotUnderstood,
                             "more than " + std::to_string(kMostNested) + " nested signatures"));
            break;
        }
        // One check stands for all signatures at this level, hence the break.
        if (xlngDepth + 1 >= kDeepestNesting) {
            xudtChecks.push_back(ProblemCheck(
                strNumber, xlngDepth + 1, xlngOffset, SignatureState::kNotUnderstood,
                "signatures nested more than " + std::to_string(kDeepestNesting - 1) + " deep"));
            break;
        }
        const std::vector<uint8_t>& bytNested = udtContent.bytNested[lngIndex];
        // bytNested refers into udtContent, which stays alive until the recursive call has
        // returned.
        AddChecks(strNumber, xlngDepth + 1, xlngOffset, bytNested.data(), bytNested.size(),
                  xudtRules, xudtChecks);
    }
}

// Every WIN_CERTIFICATE of the table, each at the 8-byte boundary after the
// one before, until fewer than 8 bytes are left or a header of zeros (the
// padding) begins.
std::vector<SignatureCheck> ReadTable(const pe::ReadFunction& xfnRead,
                                      const pe::CertificateTable& xudtTable,
                                      const modAuthenticodeSigner::Rules& xudtRules) {
    std::vector<SignatureCheck> udtChecks;
    const int64_t lngEnd = static_cast<int64_t>(xudtTable.lngOffset) + xudtTable.lngSize;
    int64_t lngAt = xudtTable.lngOffset;
    // The count starts at 1 because it is also the number shown for the signature. Rounding up can
    // carry lngAt past lngEnd; the difference is then negative and the loop ends.
    for (int64_t lngCount = 1; lngEnd - lngAt >= pe::kCertificateHeaderSize; ++lngCount) {
        const std::string strNumber = std::to_string(lngCount);
        uint8_t bytHeader[pe::kCertificateHeaderSize];
        Status udtStatus = ReadExactly(xfnRead, lngAt, bytHeader, sizeof bytHeader);
        if (!udtStatus.Ok()) {
            udtChecks.push_back(ProblemCheck(strNumber, 0, lngAt, SignatureState::kUnreadable,
                                             udtStatus.strReason));
            break;
        }
        // Zeros count as padding only after a first certificate. A table that begins with zeros
        // goes on to the header check instead of passing for an empty one.
        if (lngCount > 1 && std::all_of(std::begin(bytHeader), std::end(bytHeader),
                                        [](uint8_t xbytValue) { return xbytValue == 0; }))
            break;
        pe::CertificateHeader udtHeader;
        // An empty text means the header is accepted. The steps below depend on an accepted length
        // of at least the header's size, since that size is subtracted from it, and of no more
        // than the bytes left.
        const std::string strField =
            pe::CertificateHeaderProblem(bytHeader, lngEnd - lngAt, udtHeader);
        const uint32_t lngLength = udtHeader.lngLength;
        const uint16_t intType = udtHeader.intType;
        // Appended rather than one sum, which GCC 12's -Wrestrict misreads
        // for the 32-bit Windows build.
        std::string strProblem;
        if (!strField.empty()) {
            strProblem = "no WIN_CERTIFICATE at ";
            strProblem += Hex(static_cast<uint64_t>(lngAt), 8);
            strProblem += " (";
            strProblem += strField;
            strProblem += ')';
        } else if (lngCount > kMostCertificates) {
            strProblem = "more than ";
            strProblem += std::to_string(kMostCertificates);
            strProblem += " WIN_CERTIFICATEs";
        }
        // Ends the walk: the next certificate is found through this one's length, which a bad
        // header does not give. For the bound, the 65th certificate gets this check and later ones
        // are not looked at.
        if (!strProblem.empty()) {
            udtChecks.push_back(
                ProblemCheck(strNumber, 0, lngAt, SignatureState::kNotUnderstood, strProblem));
            break;
        }
        // A foreign type is no reason to stop. Its length is known, so the walk goes on to the
        // next certificate.
        if (intType != pe::kCertificateTypePkcsSignedData) {
            udtChecks.push_back(ProblemCheck(
                strNumber, 0, lngAt, SignatureState::kNotUnderstood,
                "a WIN_CERTIFICATE of type " + Hex(intType, 4) + ", not PKCS#7 SignedData"));
        } else {
            std::vector<uint8_t> bytData(lngLength - pe::kCertificateHeaderSize);
            udtStatus = ReadExactly(xfnRead, lngAt + pe::kCertificateHeaderSize, bytData.data(),
                                    static_cast<int64_t>(bytData.size()));
            // A failed read of the content costs only this certificate; the ones after it are
            // still tried.
            if (udtStatus.Ok())
                AddChecks(strNumber, 0, lngAt, bytData.data(), bytData.size(), xudtRules,
                          udtChecks);
            else
                udtChecks.push_back(ProblemCheck(strNumber, 0, lngAt, SignatureState::kUnreadable,
                                                 udtStatus.strReason));
        }
        // Rounds the length up to a multiple of 8: 1501 gives 1508 / 8 = 188, times 8 = 1504. The
        // sum is made in 64 bits, so that adding 7 to a length near 4 GiB does not wrap.
        lngAt += (static_cast<int64_t>(lngLength) + 7) / 8 * 8;
    }
    return udtChecks;
}

// The algorithms the checks need computed, each once.
std::vector<vd::DigestAlgorithm> NeededAlgorithms(const std::vector<SignatureCheck>& xudtChecks) {
    std::vector<vd::DigestAlgorithm> enmAlgorithms;
    // blnKnown tells the checks waiting for a digest from those whose certificate could not be
    // read, whose udtSigned was not filled in. Two signatures with the same algorithm share one
    // entry, so the image is hashed once for both.
    for (const SignatureCheck& udtCheck : xudtChecks)
        if (udtCheck.enmState == SignatureState::kUnreadable && udtCheck.udtSigned.blnKnown &&
            std::find(enmAlgorithms.begin(), enmAlgorithms.end(),
                      udtCheck.udtSigned.enmAlgorithm) == enmAlgorithms.end())
            enmAlgorithms.push_back(udtCheck.udtSigned.enmAlgorithm);
    return enmAlgorithms;
}

// The verdict of each check from the pass's digests, then the file's.
void Conclude(const HashPass* xudtPass, const std::string& xstrFailure, Signature& xudtSignature) {
    for (SignatureCheck& udtCheck : xudtSignature.udtChecks) {
        // The same condition as in NeededAlgorithms, so a check that gets past it has its
        // algorithm in the pass. Verdicts already settled while parsing stay as they are.
        if (udtCheck.enmState != SignatureState::kUnreadable || !udtCheck.udtSigned.blnKnown)
            continue;
        // The text is the only sign of failure here, so a failing status needs a non-empty reason.
        // The check stays kUnreadable and the unfinished pass is not consulted.
        if (!xstrFailure.empty()) {
            udtCheck.strProblem = xstrFailure;
            continue;
        }
        for (const HashPass::Running& udtRunning : xudtPass->udtDigests) {
            if (udtRunning.enmAlgorithm != udtCheck.udtSigned.enmAlgorithm) continue;
            // One algorithm can fail by itself; only the checks that use it stay kUnreadable.
            if (!udtRunning.udtStatus.Ok()) {
                udtCheck.strProblem = udtRunning.udtStatus.strReason;
                break;
            }
            udtCheck.bytComputed = udtRunning.bytDigest;
            udtCheck.strProblem.clear();
            udtCheck.enmState = udtCheck.bytComputed == udtCheck.udtSigned.bytDigest
                                    ? SignatureState::kMatches
                                    : SignatureState::kDoesNotMatch;
            // The signer is asked about only after a match. A digest that differs keeps
            // kDoesNotMatch, which ranks above a failing signer.
            if (udtCheck.enmState == SignatureState::kMatches && udtCheck.udtSignerCheck.Fails()) {
                udtCheck.enmState = SignatureState::kSignerFails;
                udtCheck.strProblem = modAuthenticodeSigner::FirstProblem(udtCheck.udtSignerCheck);
            }
        }
    }
    const SignatureCheck* udtDeciding = nullptr;
    // The strict comparison keeps the earliest of equal rank: with signature 1 matching and 2 and
    // 3 both weak, 2 decides. Describe searches from the front and so names the same one.
    for (const SignatureCheck& udtCheck : xudtSignature.udtChecks)
        if (udtDeciding == nullptr || Rank(udtCheck.enmState) > Rank(udtDeciding->enmState))
            udtDeciding = &udtCheck;
    // The table was there but gave no check, as when it is smaller than one certificate header.
    if (udtDeciding == nullptr) {
        xudtSignature.enmState = SignatureState::kNotUnderstood;
        xudtSignature.strProblem = "the certificate table holds no signature";
        return;
    }
    xudtSignature.enmState = udtDeciding->enmState;
    xudtSignature.strProblem = udtDeciding->strProblem;
    xudtSignature.udtSigned = udtDeciding->udtSigned;
    xudtSignature.bytComputed = udtDeciding->bytComputed;
}

// The directory and the table read; false when the file is not signed (the
// signature then says why).
bool ReadSignatures(const pe::ReadFunction& xfnRead, const pe::PeHeaders& xudtHeaders,
                    const modAuthenticodeSigner::Rules& xudtRules, Signature& xudtSignature) {
    // Clears what an earlier call may have left in the caller's object; the return for an unsigned
    // file below relies on the default state.
    xudtSignature = Signature{};
    const pe::CertificateTable udtTable = pe::LocateCertificateTable(xudtHeaders);
    if (udtTable.enmState == pe::CertificateState::kNone) return false;
    if (udtTable.enmState != pe::CertificateState::kInFile) {
        xudtSignature.enmState = SignatureState::kBadDirectory;
        xudtSignature.strProblem = udtTable.strProblem;
        return false;
    }
    xudtSignature.udtChecks = ReadTable(xfnRead, udtTable, xudtRules);
    return true;
}

}  // namespace

ImageLayout LayoutOf(const pe::PeHeaders& xudtHeaders) {
    ImageLayout udtLayout;
    udtLayout.lngFileLength = xudtHeaders.lngFileLength;
    udtLayout.lngCheckSumOffset = xudtHeaders.Optional(modPeLayout::kCheckSum);
    // Otherwise the offset keeps its default, which HashPass reads as no entry when it is 0.
    if (xudtHeaders.blnHasSecurityEntry)
        udtLayout.lngDirectoryEntryOffset = xudtHeaders.SecurityEntry();
    udtLayout.lngTableOffset = xudtHeaders.lngCertificateOffset;
    udtLayout.lngTableSize = xudtHeaders.lngCertificateSize;
    return udtLayout;
}

Status ComputeImageDigest(const pe::ReadFunction& xfnRead, const ImageLayout& xudtLayout,
                          vd::DigestAlgorithm xenmAlgorithm, std::vector<uint8_t>& xbytDigest) {
    HashPass udtPass(xudtLayout, {xenmAlgorithm});
    const Status udtStatus = HashFile(xfnRead, xudtLayout.lngFileLength, udtPass);
    if (!udtStatus.Ok()) return udtStatus;
    // Reading the file and computing the digest fail separately, so both are asked. xbytDigest is
    // written only after both have succeeded.
    if (!udtPass.udtDigests.front().udtStatus.Ok()) return udtPass.udtDigests.front().udtStatus;
    xbytDigest = udtPass.udtDigests.front().bytDigest;
    return Success();
}

Status ComputeImageDigestWithChecksum(const pe::ReadFunction& xfnRead,
                                      const ImageLayout& xudtLayout,
                                      vd::DigestAlgorithm xenmAlgorithm,
                                      std::vector<uint8_t>& xbytDigest, uint32_t& xlngChecksum) {
    HashPass udtPass(xudtLayout, {xenmAlgorithm});
    const pe::ReadFunction fnAlongside = [&](int64_t xlngOffset, uint8_t* xbytBuffer,
                                             int64_t xlngCount, int64_t& xlngRead) {
        const Status udtStatus = xfnRead(xlngOffset, xbytBuffer, xlngCount, xlngRead);
        // Passes on xlngRead, not xlngCount: after a short read only that many bytes of the buffer
        // are filled. The next read then has to continue from there for the pass to stay in order.
        if (udtStatus.Ok()) udtPass.Add(xlngOffset, xbytBuffer, xlngRead);
        return udtStatus;
    };
    Status udtStatus = pe::ComputeChecksum(fnAlongside, xudtLayout.lngFileLength,
                                           xudtLayout.lngCheckSumOffset, pe::Patch{}, xlngChecksum);
    if (!udtStatus.Ok()) return udtStatus;
    // How ComputeChecksum reads is not taken for granted. If it skipped, went back or stopped
    // early, the image is read a second time for the digest; the checksum already obtained is
    // kept.
    if (!udtPass.blnInOrder || udtPass.lngNext != xudtLayout.lngFileLength)
        return ComputeImageDigest(xfnRead, xudtLayout, xenmAlgorithm, xbytDigest);
    udtPass.Finish();
    if (!udtPass.udtDigests.front().udtStatus.Ok()) return udtPass.udtDigests.front().udtStatus;
    xbytDigest = udtPass.udtDigests.front().bytDigest;
    return Success();
}

Signature Verify(const pe::ReadFunction& xfnRead, const pe::PeHeaders& xudtHeaders,
                 const modAuthenticodeSigner::Rules& xudtRules) {
    Signature udtSignature;
    if (!ReadSignatures(xfnRead, xudtHeaders, xudtRules, udtSignature)) return udtSignature;
    const std::vector<vd::DigestAlgorithm> enmAlgorithms = NeededAlgorithms(udtSignature.udtChecks);
    HashPass udtPass(LayoutOf(xudtHeaders), enmAlgorithms);
    Status udtStatus;
    // With nothing to compute, as when the signatures are all of weak or unknown algorithms, the
    // file is not read through. Conclude still runs, since it also picks the file's verdict.
    if (!enmAlgorithms.empty()) udtStatus = HashFile(xfnRead, xudtHeaders.lngFileLength, udtPass);
    Conclude(&udtPass, udtStatus.strReason, udtSignature);
    return udtSignature;
}

Status VerifyWithChecksum(const pe::ReadFunction& xfnRead, const pe::PeHeaders& xudtHeaders,
                          Signature& xudtSignature, uint32_t& xlngChecksum,
                          const modAuthenticodeSigner::Rules& xudtRules) {
    const int64_t lngCheckSumOffset = xudtHeaders.Optional(modPeLayout::kCheckSum);
    // A file without readable signatures still needs its checksum, and xudtSignature already says
    // why there are none.
    if (!ReadSignatures(xfnRead, xudtHeaders, xudtRules, xudtSignature))
        return pe::ComputeChecksum(xfnRead, xudtHeaders.lngFileLength, lngCheckSumOffset,
                                   pe::Patch{}, xlngChecksum);
    // The checksum reads the file once, in order; the hashes take the same
    // bytes as they pass.
    const std::vector<vd::DigestAlgorithm> enmAlgorithms =
        NeededAlgorithms(xudtSignature.udtChecks);
    HashPass udtPass(LayoutOf(xudtHeaders), enmAlgorithms);
    const pe::ReadFunction fnAlongside = [&](int64_t xlngOffset, uint8_t* xbytBuffer,
                                             int64_t xlngCount, int64_t& xlngRead) {
        const Status udtStatus = xfnRead(xlngOffset, xbytBuffer, xlngCount, xlngRead);
        if (udtStatus.Ok()) udtPass.Add(xlngOffset, xbytBuffer, xlngRead);
        return udtStatus;
    };
    const Status udtStatus = pe::ComputeChecksum(fnAlongside, xudtHeaders.lngFileLength,
                                                 lngCheckSumOffset, pe::Patch{}, xlngChecksum);
    // Returns before Conclude, so xudtSignature then holds checks without a verdict for the file;
    // callers should go by the status first.
    if (!udtStatus.Ok()) return udtStatus;
    if (udtPass.blnInOrder && udtPass.lngNext == xudtHeaders.lngFileLength) {
        // Finish comes after the test of order and length and before Conclude, which reads the
        // digests it fills in.
        udtPass.Finish();
        Conclude(&udtPass, std::string(), xudtSignature);
        return Success();
    }
    // Not read in one ordered pass after all: a pass of the hashes' own.
    HashPass udtOwnPass(LayoutOf(xudtHeaders), enmAlgorithms);
    const Status udtHashStatus = HashFile(xfnRead, xudtHeaders.lngFileLength, udtOwnPass);
    Conclude(&udtOwnPass, udtHashStatus.strReason, xudtSignature);
    // A failed hash read is not returned as a failure, because the checksum is valid. It shows in
    // the signature, where the waiting checks stay kUnreadable with the reason.
    return Success();
}

std::string DescribeCheck(const SignatureCheck& xudtCheck) {
    const std::string& strAlgorithm = xudtCheck.udtSigned.strAlgorithm;
    switch (xudtCheck.enmState) {
        case SignatureState::kMatches:
            return "digest matches (" + strAlgorithm + ")";
        case SignatureState::kDoesNotMatch:
            return "digest does not match (" + strAlgorithm + ")";
        case SignatureState::kSignerFails:
            return "digest matches (" + strAlgorithm + "), signer fails (" + xudtCheck.strProblem +
                   ")";
        case SignatureState::kNotUnderstood:
            return "signature not understood (" + xudtCheck.strProblem + ")";
        case SignatureState::kUnknownAlgorithm:
            return "digest not checked (digest algorithm " + strAlgorithm + ")";
        case SignatureState::kWeakAlgorithm:
            return "digest not checked (" + strAlgorithm + ", which no verifier trusts)";
        case SignatureState::kUnreadable:
            return "signature not checked (" + xudtCheck.strProblem + ")";
        case SignatureState::kNotSigned:
        case SignatureState::kBadDirectory:
            break;
    }
    // The two states above describe a whole file, and Describe answers them itself before it gets
    // here.
    return std::string();
}

std::string Describe(const Signature& xudtSignature) {
    switch (xudtSignature.enmState) {
        case SignatureState::kNotSigned:
            return "not signed";
        case SignatureState::kBadDirectory:
            return "not signed (" + xudtSignature.strProblem + ")";
        default:
            break;
    }
    const std::vector<SignatureCheck>& udtChecks = xudtSignature.udtChecks;
    // With no check at all, a stand-alone one is filled from the file's verdict, giving "signed,
    // signature not understood (the certificate table holds no signature)".
    if (udtChecks.size() <= 1) {
        SignatureCheck udtOnly;
        udtOnly.enmState = xudtSignature.enmState;
        udtOnly.strProblem = xudtSignature.strProblem;
        udtOnly.udtSigned = xudtSignature.udtSigned;
        return "signed, " + DescribeCheck(udtChecks.empty() ? udtOnly : udtChecks.front());
    }
    const std::string strCount = std::to_string(udtChecks.size());
    // kMatches has the lowest rank a check can get, so as the file's verdict it means that all the
    // checks match, and their algorithms can be listed together.
    if (xudtSignature.enmState == SignatureState::kMatches) {
        std::string strAlgorithms;
        for (const SignatureCheck& udtCheck : udtChecks)
            strAlgorithms += (strAlgorithms.empty() ? "" : ", ") + udtCheck.udtSigned.strAlgorithm;
        return "signed, digests match (" + strCount + " signatures: " + strAlgorithms + ")";
    }
    // Names the check that decided the verdict. The total includes nested signatures: an outer one
    // and the one inside it give "signature 1.1 of 2" when the inner one decides.
    for (const SignatureCheck& udtCheck : udtChecks)
        if (udtCheck.enmState == xudtSignature.enmState)
            return "signed, signature " + udtCheck.strNumber + " of " + strCount + ": " +
                   DescribeCheck(udtCheck);
    return "signed";
}

const char* StateName(SignatureState xenmState) {
    switch (xenmState) {
        case SignatureState::kNotSigned:
            return "none";
        case SignatureState::kBadDirectory:
            return "bad directory";
        case SignatureState::kMatches:
            return "matches";
        case SignatureState::kDoesNotMatch:
            return "does not match";
        case SignatureState::kSignerFails:
            return "signer fails";
        case SignatureState::kNotUnderstood:
            return "not understood";
        case SignatureState::kUnknownAlgorithm:
            return "unknown algorithm";
        case SignatureState::kWeakAlgorithm:
            return "weak algorithm";
        case SignatureState::kUnreadable:
            return "unreadable";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so that a
    // compiler can warn when a new state lacks a name.
    return "";
}

}  // namespace modAuthenticode
