// libFuzzer target for the signature check. Each input is taken twice:
//   - as the DER of a signature: when the walk finds a digest, its bytes lie
//     in the input, and a digest of a known algorithm has that algorithm's
//     length;
//   - as a whole PE file in memory, read back in pieces of 1 to 8 bytes (the
//     input's first byte chooses), so every read loop is exercised: a file
//     counts as signed exactly when its certificate table does, and the
//     image digest of a verified signature is the one computed here plainly,
//     byte by byte, over everything but the CheckSum, the directory entry and
//     the table, with "matches" exactly when it equals the signed digest.
// Any breach prints what broke and aborts, which libFuzzer reports as a crash.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modAuthenticode.h"
#include "modPeImage.h"
#include "modVarnoxDigest.h"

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
    if (digest.blnKnown && found.size() != modVarnoxDigest::DigestLength(digest.intAlgorithm))
        Fail("a digest of the wrong length was accepted");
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
    if (signature.intState != au::SignatureState::Matches &&
        signature.intState != au::SignatureState::DoesNotMatch)
        return;
    const std::vector<uint8_t> plain =
        PlainDigest(data, size, au::LayoutOf(headers), signature.udtSigned.intAlgorithm);
    if (plain != signature.bytComputed) Fail("the image digest differs from the plain one");
    if ((signature.intState == au::SignatureState::Matches) !=
        (plain == signature.udtSigned.bytDigest))
        Fail("matches is not the same as equal digests");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckWalk(data, size);
    CheckFile(data, size);
    return 0;
}
