// The RFC 3161 client (modVarnoxTimestamp) against a local time-stamp
// authority made with `openssl ts`: a token over the signature value's
// digest that `openssl ts -verify` accepts, a query with a nonce and certReq,
// and each way an authority can fail (no answer within the timeout, an HTTP
// error, garbage, a refusal, a token over another digest or nonce).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "local_tsa.h"
#include "modAuthenticodeSigner.h"
#include "modVarnoxTimestamp.h"
#include "varnox_test_support.h"

namespace {

using namespace varnox_test;
namespace ts = modVarnoxTimestamp;
namespace vd = modVarnoxDigest;

std::string Hex(const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

Bytes Digest(vd::DigestAlgorithm algorithm, const Bytes& data) {
    vd::clsDigest digest(algorithm);
    Bytes out;
    EXPECT_TRUE(digest.Add(data.data(), data.size()).Ok());
    EXPECT_TRUE(digest.Finish(out).Ok());
    return out;
}

const Bytes kSignature(256, 0x5C);  // stands for a SignerInfo's signature value

struct TokenCase {
    const char* name;
    vd::DigestAlgorithm algorithm;
    const char* opensslName;
};

class TimestampToken : public testing::TestWithParam<TokenCase> {};

TEST_P(TimestampToken, IsOverTheSignatureValueAndVerifies) {
    const TokenCase& c = GetParam();
    LocalTsa tsa("reply");
    Bytes token;
    const modStatus::Status status = ts::RequestToken(tsa.Url(), c.algorithm, kSignature, token);
    ASSERT_TRUE(status.Ok()) << status.strReason;
    // The query: the imprint, a nonce, certReq.
    const RunResult query = RunProgram(OPENSSL, {"ts", "-query", "-in", "last-query.der", "-text"},
                                       std::filesystem::path(tsa.Certificate()).parent_path());
    EXPECT_NE(query.out.find(std::string("Hash Algorithm: ") + c.opensslName), std::string::npos)
        << query.out;
    EXPECT_NE(query.out.find("Nonce: 0x"), std::string::npos) << query.out;
    EXPECT_NE(query.out.find("Certificate required: yes"), std::string::npos) << query.out;
    // openssl accepts the token over the signature value's digest.
    ScratchDir dir;
    WriteBytes(dir / "token.der", token);
    const RunResult verify =
        RunProgram(OPENSSL,
                   {"ts", "-verify", "-in", "token.der", "-token_in", "-digest",
                    Hex(Digest(c.algorithm, kSignature)), "-CAfile", tsa.Certificate()},
                   dir.Path());
    EXPECT_EQ(verify.exitStatus, 0) << verify.out << verify.err;
    modAuthenticodeSigner::TokenContents contents;
    ASSERT_TRUE(modAuthenticodeSigner::ReadToken(token.data(), token.size(), contents).Ok());
    EXPECT_TRUE(contents.blnHasTime);
}

const TokenCase kTokens[] = {
    {"Sha1", vd::DigestAlgorithm::kSha1, "sha1"},
    {"Sha256", vd::DigestAlgorithm::kSha256, "sha256"},
    {"Sha512", vd::DigestAlgorithm::kSha512, "sha512"},
};
INSTANTIATE_TEST_SUITE_P(Digests, TimestampToken, testing::ValuesIn(kTokens),
                         [](const auto& info) { return std::string(info.param.name); });

// PKIStatus 1, grantedWithMods, grants as 0 does (2, rejection, refuses:
// below).
TEST(TimestampToken, GrantedWithModificationsIsAToken) {
    LocalTsa tsa("modified");
    Bytes token;
    const modStatus::Status status =
        ts::RequestToken(tsa.Url(), vd::DigestAlgorithm::kSha256, kSignature, token, 5000);
    EXPECT_TRUE(status.Ok()) << status.strReason;
    EXPECT_FALSE(token.empty());
}

struct FailureCase {
    const char* mode;
    const char* reason;  // in the failure's words
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.mode;
}

class TimestampFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(TimestampFailure, IsReportedWithNoToken) {
    const FailureCase& c = GetParam();
    LocalTsa tsa(c.mode);
    Bytes token = {1, 2, 3};
    const modStatus::Status status =
        ts::RequestToken(tsa.Url(), vd::DigestAlgorithm::kSha256, kSignature, token, 1000);
    EXPECT_FALSE(status.Ok());
    EXPECT_NE(status.strReason.find("no time stamp from " + tsa.Url()), std::string::npos)
        << status.strReason;
    EXPECT_NE(status.strReason.find(c.reason), std::string::npos) << status.strReason;
    EXPECT_TRUE(token.empty());
}

const FailureCase kFailures[] = {
    {"silent", "Timeout"},
    {"error", "the server answered HTTP 500"},
    {"garbage", "reply is no TimeStampResp"},
    {"rejected", "refused: rejection (PKIStatus 2)"},
    // The most a reply may hold is taken (and then is no reply); one more is not.
    {"full", "reply is no TimeStampResp"},
    {"overfull", "a reply of more than 1048576 bytes"},
    {"other-digest", "token is over another digest than the signature's SHA-256"},
    {"other-nonce", "does not carry the request's nonce"},
};
INSTANTIATE_TEST_SUITE_P(Modes, TimestampFailure, testing::ValuesIn(kFailures),
                         [](const auto& info) {
                             std::string name = info.param.mode;
                             std::erase(name, '-');
                             return name;
                         });

TEST(TimestampFailure, NoServerAndOtherSchemesAreRefused) {
    Bytes token;
    // Port 1 on 127.0.0.1: nothing listens there.
    EXPECT_NE(ts::RequestToken("http://127.0.0.1:1/", vd::DigestAlgorithm::kSha256, kSignature,
                               token, 1000)
                  .strReason.find("no time stamp from http://127.0.0.1:1/: "),
              std::string::npos);
    EXPECT_NE(ts::RequestToken("file:///etc/passwd", vd::DigestAlgorithm::kSha256, kSignature,
                               token, 1000)
                  .strReason.find("must begin with http:// or https://"),
              std::string::npos);
    EXPECT_TRUE(token.empty());
}

}  // namespace
