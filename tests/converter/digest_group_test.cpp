// clsDigestGroup, the digests of one pass computed side by side: each of
// its digests is the one clsDigest computes alone, for lengths on each side
// of its 1 MiB chunk and of its ring of four, fed in pieces that do and do
// not divide a chunk, and with no bytes at all.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "modVarnoxDigest.h"

namespace {

namespace vd = modVarnoxDigest;

constexpr size_t kMiB = 1 << 20;

struct GroupCase {
    size_t length;
    size_t piece;
};

class DigestGroup : public testing::TestWithParam<GroupCase> {};

TEST_P(DigestGroup, EachDigestIsTheOneComputedAlone) {
    const GroupCase& c = GetParam();
    std::vector<uint8_t> data(c.length);
    std::mt19937 random(static_cast<unsigned>(c.length));
    for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
    const std::vector<vd::DigestAlgorithm> algorithms = {
        vd::DigestAlgorithm::kSha1, vd::DigestAlgorithm::kSha256, vd::DigestAlgorithm::kSha512};
    vd::clsDigestGroup group(algorithms);
    for (size_t at = 0; at < data.size(); at += c.piece)
        group.Add(data.data() + at, std::min(c.piece, data.size() - at));
    std::vector<modStatus::Status> status;
    std::vector<std::vector<uint8_t>> digests;
    group.Finish(status, digests);
    ASSERT_EQ(digests.size(), algorithms.size());
    for (size_t index = 0; index < algorithms.size(); ++index) {
        vd::clsDigest alone(algorithms[index]);
        std::vector<uint8_t> expected;
        ASSERT_TRUE(alone.Add(data.data(), data.size()).Ok());
        ASSERT_TRUE(alone.Finish(expected).Ok());
        EXPECT_TRUE(status[index].Ok()) << status[index].strReason;
        EXPECT_EQ(digests[index], expected) << vd::DigestName(algorithms[index]);
    }
}

const GroupCase kGroups[] = {
    {0, 1},
    {kMiB - 1, 4096},
    {kMiB, kMiB},
    {kMiB + 1, 7},
    {4 * kMiB, kMiB + 3},
    {4 * kMiB + 1, 65536},
    {9 * kMiB + 5, 3 * kMiB},
};
INSTANTIATE_TEST_SUITE_P(Lengths, DigestGroup, testing::ValuesIn(kGroups), [](const auto& info) {
    return "Length" + std::to_string(info.param.length) + "Piece" +
           std::to_string(info.param.piece);
});

}  // namespace
