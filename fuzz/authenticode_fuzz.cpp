// libFuzzer target for the signature check. Each input is taken twice:
//   - as the DER of a signature: when the walk finds a digest, its bytes lie
//     in the input, and a digest of a known algorithm has that algorithm's
//     length; the whole walk finds the same digest, and each nested
//     signature it finds lies in the input;
//   - as a whole PE file in memory, read back in pieces of 1 to 8 bytes (the
//     input's first byte chooses), so every read loop is exercised: a file
//     counts as signed exactly when its certificate table does; of every
//     signature of every WIN_CERTIFICATE, nested ones included, the image
//     digest is the one computed here plainly, byte by byte, over everything
//     but the CheckSum, the directory entry and the table, with "matches"
//     exactly when it equals the signed digest; a nested signature's number
//     extends the one before it; the file's verdict is its worst
//     signature's, and passes only when every one matches; and the pass that
//     also computes the checksum gives the same signatures and the checksum
//     modPeImage computes alone;
//   - as a signature's SignedData and as a time-stamp authority's reply:
//     the signer's checks and the reply's run to a verdict (the sanitizers
//     watch their reads); a reply accepted carries a token that lies in the
//     input.
// Any breach prints what broke and aborts, which libFuzzer reports as a crash.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modAuthenticode.h"
#include "modAuthenticodeSigner.h"
#include "modPeImage.h"
#include "modVarnoxDigest.h"
#include "modVarnoxTimestamp.h"

namespace {

namespace au = modAuthenticode;
namespace pe = modPeImage;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "authenticode_fuzz: %s\n", what.c_str());
    std::abort();
}

void CheckWalk(const uint8_t* data, size_t size) {
    au::SignedDigest digest;
    if (!au::ParseSignedDigest(data, size, digest).Ok()) return;
    const std::vector<uint8_t>& found = digest.bytDigest;
    if (!found.empty() && std::search(data, data + size, found.begin(), found.end()) == data + size)
        Fail("the digest found is not in the input");
    if (digest.blnKnown && found.size() != modVarnoxDigest::DigestLength(digest.enmAlgorithm))
        Fail("a digest of the wrong length was accepted");
    au::SignatureContent content;
    if (!au::ParseSignature(data, size, content).Ok()) return;
    if (content.udtDigest.bytDigest != found ||
        content.udtDigest.strAlgorithm != digest.strAlgorithm)
        Fail("the whole walk found another digest");
    for (const std::vector<uint8_t>& nested : content.bytNested)
        if (nested.empty() ||
            std::search(data, data + size, nested.begin(), nested.end()) == data + size)
            Fail("a nested signature is not in the input");
}

bool SameChecks(const au::Signature& first, const au::Signature& second) {
    if (first.enmState != second.enmState || first.udtChecks.size() != second.udtChecks.size())
        return false;
    for (size_t i = 0; i < first.udtChecks.size(); ++i) {
        const au::SignatureCheck& a = first.udtChecks[i];
        const au::SignatureCheck& b = second.udtChecks[i];
        if (a.strNumber != b.strNumber || a.enmState != b.enmState ||
            a.bytComputed != b.bytComputed || a.udtSigned.bytDigest != b.udtSigned.bytDigest ||
            a.udtSigner.strSubject != b.udtSigner.strSubject)
            return false;
    }
    return true;
}

// The image digest the plain way: every byte outside the three ranges, in
// order.
std::vector<uint8_t> PlainDigest(const uint8_t* data, size_t size, const au::ImageLayout& layout,
                                 modVarnoxDigest::DigestAlgorithm algorithm) {
    const auto inside = [](int64_t at, int64_t start, int64_t length) {
        return at >= start && at < start + length;
    };
    std::vector<uint8_t> kept;
    for (size_t i = 0; i < size; ++i) {
        const auto at = static_cast<int64_t>(i);
        if (inside(at, layout.lngCheckSumOffset, 4) ||
            (layout.lngDirectoryEntryOffset != 0 &&
             inside(at, layout.lngDirectoryEntryOffset, 8)) ||
            inside(at, layout.lngTableOffset, layout.lngTableSize))
            continue;
        kept.push_back(data[i]);
    }
    modVarnoxDigest::clsDigest digest(algorithm);
    std::vector<uint8_t> out;
    modStatus::Status status = digest.Add(kept.data(), kept.size());
    if (status.Ok()) status = digest.Finish(out);
    if (!status.Ok()) Fail(status.strReason);
    return out;
}

void CheckFile(const uint8_t* data, size_t size) {
    if (size == 0) return;
    const int64_t piece = data[0] % 8 + 1;
    const pe::ReadFunction read = [&](int64_t offset, uint8_t* buffer, int64_t count,
                                      int64_t& got) {
        got = 0;
        if (offset < 0 || offset >= static_cast<int64_t>(size)) return modStatus::Success();
        got = std::min({count, piece, static_cast<int64_t>(size) - offset});
        std::memcpy(buffer, data + offset, static_cast<size_t>(got));
        return modStatus::Success();
    };
    pe::PeHeaders headers;
    if (!pe::ReadHeaders(read, static_cast<int64_t>(size), headers).Ok()) return;
    const au::Signature signature = au::Verify(read, headers);
    if (signature.IsSigned() != pe::IsSigned(pe::LocateCertificateTable(headers)))
        Fail("signed and the certificate table disagree");
    if (signature.IsSigned() == signature.udtChecks.empty())
        Fail("a signed file without signatures, or signatures of an unsigned one");

    au::Signature together;
    uint32_t checksum = 0, plainChecksum = 0;
    const int64_t checkSumAt = headers.Optional(modPeLayout::kCheckSum);
    const bool read1 = au::VerifyWithChecksum(read, headers, together, checksum).Ok();
    const bool read2 =
        pe::ComputeChecksum(read, headers.lngFileLength, checkSumAt, pe::Patch{}, plainChecksum)
            .Ok();
    if (read1 != read2 || (read1 && checksum != plainChecksum))
        Fail("the checksum of the one pass differs from modPeImage's");
    if (read1 && !SameChecks(signature, together))
        Fail("the one pass with the checksum gives other signatures");

    bool allMatch = !signature.udtChecks.empty();
    std::vector<std::string> earlier;
    for (const au::SignatureCheck& check : signature.udtChecks) {
        const size_t dot = check.strNumber.rfind('.');
        const std::string holder =
            dot == std::string::npos ? std::string() : check.strNumber.substr(0, dot);
        if ((check.lngDepth > 0) != !holder.empty() ||
            (!holder.empty() && std::find(earlier.begin(), earlier.end(), holder) == earlier.end()))
            Fail("a nested signature does not follow the one that holds it");
        earlier.push_back(check.strNumber);
        allMatch = allMatch && check.Passes();
        if (check.enmState != au::SignatureState::kMatches &&
            check.enmState != au::SignatureState::kDoesNotMatch)
            continue;
        const std::vector<uint8_t> plain =
            PlainDigest(data, size, au::LayoutOf(headers), check.udtSigned.enmAlgorithm);
        if (plain != check.bytComputed) Fail("the image digest differs from the plain one");
        if ((check.enmState == au::SignatureState::kMatches) !=
            (plain == check.udtSigned.bytDigest))
            Fail("matches is not the same as equal digests");
    }
    if (signature.IsSigned() && signature.Passes() != allMatch)
        Fail("the file passes though a signature does not match, or fails though all do");
}

}  // namespace

void CheckSignerAndReply(const uint8_t* data, size_t size) {
    const modAuthenticodeSigner::SignerCheck check =
        modAuthenticodeSigner::CheckSigner(data, size, modAuthenticodeSigner::Rules{});
    if (check.Fails() && modAuthenticodeSigner::FirstProblem(check).empty())
        Fail("a signer fails with no problem named");
    const std::vector<uint8_t> reply(data, data + size), hash(32, 0xAB), nonce = {0x01, 0x02};
    std::vector<uint8_t> token;
    if (modVarnoxTimestamp::CheckReply(reply, modVarnoxDigest::DigestAlgorithm::kSha256, hash,
                                       nonce, token)
            .Ok() &&
        (token.empty() ||
         std::search(data, data + size, token.begin(), token.end()) == data + size))
        Fail("an accepted reply's token is not in the input");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckWalk(data, size);
    CheckSignerAndReply(data, size);
    CheckFile(data, size);
    return 0;
}
