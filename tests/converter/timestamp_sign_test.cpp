// --sign --timestamp-url end to end, against a local time-stamp authority
// made with `openssl ts`: the time-stamped file verifies with osslsigncode
// (signature and time stamp) and with Varnox --check --ca; an authority
// that answers wrongly refuses the signing and leaves the file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "local_tsa.h"
#include "pe_samples.h"
#include "signing.h"
#include "varnox_test_support.h"

namespace {

using namespace varnox_test;
namespace fs = std::filesystem;

const std::string kVarnox = VARNOX_BIN;

// One row of the signing test. The name also becomes the last part of the test's name, so it must
// be unique in the table and hold only letters, digits and underscores.
struct StampCase {
    const char* name;
    // Picks both the key and the certificate chain from the shared CA. The check below expects
    // "RSA" for "rsa" and "ECDSA" for any other value.
    const char* key;     // "rsa", "ec"
    const char* digest;  // --sign-digest
    const char* sample;
};

// googletest finds this overload by argument-dependent lookup and prints the name in its messages,
// where it would otherwise dump the struct's bytes.
void PrintTo(const StampCase& c, std::ostream* os) {
    *os << c.name;
}

class TimestampedSign : public testing::TestWithParam<StampCase> {};

// Signs once, then judges the same file three times: by osslsigncode, by --check with both roots,
// and by --check without the authority's root. The last run must fail, which shows that the time
// stamp's chain counts towards the exit status.
TEST_P(TimestampedSign, VerifiesWithOsslsigncodeAndCheck) {
    const StampCase& c = GetParam();
    LocalTsa tsa("reply");
    ScratchDir dir;
    // Signing writes into the file it is given, so it works on a copy and the shared sample stays
    // as it is for other tests.
    fs::copy_file(c.sample, dir / "prog.exe");
    const RunResult sign = RunProgram(
        kVarnox,
        {"--sign", "--key", SharedCa().Key(c.key), "--cert", SharedCa().Chain(c.key),
         "--sign-digest", c.digest, "--timestamp-url", tsa.Url(), "--checksum", "prog.exe"},
        dir.Path());
    ASSERT_EQ(sign.exitStatus, 0) << sign.out << sign.err;

    // The signer and the authority have separate roots, so osslsigncode gets one CA file for each.
    const RunResult oracle = RunProgram(
        OSSLSIGNCODE,
        {"verify", "-CAfile", SharedCa().Root(), "-TSA-CAfile", tsa.Certificate(), "prog.exe"},
        dir.Path());
    EXPECT_EQ(oracle.exitStatus, 0) << oracle.out << oracle.err;
    EXPECT_NE(oracle.out.find("Timestamp Server Signature verification: ok"), std::string::npos)
        << oracle.out;
    EXPECT_NE(oracle.out.find("Signature verification: ok"), std::string::npos) << oracle.out;

    // The check gets one --ca file here, so both roots are joined into it, the signer's first and
    // the authority's after it.
    Bytes roots = ReadBytes(SharedCa().Root());
    const Bytes tsaRoot = ReadBytes(tsa.Certificate());
    roots.insert(roots.end(), tsaRoot.begin(), tsaRoot.end());
    WriteBytes(dir / "roots.pem", roots);
    const RunResult check =
        RunProgram(kVarnox, {"--check", "--ca", "roots.pem", "prog.exe"}, dir.Path());
    EXPECT_EQ(check.exitStatus, 0) << check.out;
    // The expected text stops after "20", so the rest of the line, which can differ from run to
    // run, is not compared.
    EXPECT_NE(check.out.find(std::string("signature value verified (") +
                             (std::string(c.key) == "rsa" ? "RSA" : "ECDSA") +
                             "), time stamp verified (RFC 3161 time stamp, 20"),
              std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("), time stamp chain verified, chain verified"), std::string::npos)
        << check.out;
    // Without the authority's root its chain fails, and so does the check.
    const RunResult untrusted =
        RunProgram(kVarnox, {"--check", "--ca", SharedCa().Root(), "prog.exe"}, dir.Path());
    EXPECT_EQ(untrusted.exitStatus, 1) << untrusted.out;
    EXPECT_NE(untrusted.out.find("time stamp chain fails ("), std::string::npos) << untrusted.out;
}

// The first row runs as Keys/TimestampedSign.VerifiesWithOsslsigncodeAndCheck/RsaSha256Pe32. The
// last row signs a DLL, though its copy is called prog.exe too.
const StampCase kStamps[] = {
    {"RsaSha256Pe32", "rsa", "sha256", SAMPLE_PE32_EXE},
    {"EcdsaSha384Pe32Plus", "ec", "sha384", SAMPLE_PE32PLUS_EXE},
    {"RsaSha1Pe32Plus", "rsa", "sha1", SAMPLE_PE32PLUS_DLL},
};
INSTANTIATE_TEST_SUITE_P(Keys, TimestampedSign, testing::ValuesIn(kStamps),
                         [](const auto& info) { return std::string(info.param.name); });

// The mode tells the local authority how to misbehave and also names the test; the reason is text
// that must appear on standard error.
struct StampRefusalCase {
    const char* mode;
    const char* reason;
};

void PrintTo(const StampRefusalCase& c, std::ostream* os) {
    *os << c.mode;
}

class TimestampedSignRefusal : public testing::TestWithParam<StampRefusalCase> {};

// A signed file, an edit and a new signature asked in one run: the
// authority's failure refuses it all, and the file keeps every byte.
TEST_P(TimestampedSignRefusal, LeavesTheFileAsItWas) {
    const StampRefusalCase& c = GetParam();
    LocalTsa tsa(c.mode);
    ScratchDir dir;
    fs::copy_file(SAMPLE_PE32_EXE, dir / "prog.exe");
    // This first signing names no time-stamp URL, so the authority's failure cannot touch it. It
    // must succeed, or the second run would not start from a signed file.
    ASSERT_EQ(RunProgram(kVarnox,
                         {"--sign", "--key", SharedCa().Key("rsa"), "--cert",
                          SharedCa().Chain("rsa"), "prog.exe"},
                         dir.Path())
                  .exitStatus,
              0);
    // Read after the first signing, so the bytes compared at the end include that signature and
    // are not those of the plain sample.
    const Bytes before = ReadBytes(dir / "prog.exe");
    const RunResult run =
        RunProgram(kVarnox,
                   {"--stack", "4M", "--checksum", "--sign", "--key", SharedCa().Key("rsa"),
                    "--cert", SharedCa().Chain("rsa"), "--timestamp-url", tsa.Url(), "prog.exe"},
                   dir.Path());
    EXPECT_EQ(run.exitStatus, 1) << run.out;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    // The note must close standard error, line break included, so nothing may be printed after it.
    EXPECT_TRUE(run.err.ends_with("; the file is unchanged\n")) << run.err;
    EXPECT_EQ(ReadBytes(dir / "prog.exe"), before);
}

const StampRefusalCase kStampRefusals[] = {
    {"error", "the server answered HTTP 500"},
    {"garbage", "reply is no TimeStampResp"},
    {"rejected", "refused: rejection (PKIStatus 2)"},
    {"other-digest", "token is over another digest than the signature's SHA-256"},
    {"other-nonce", "does not carry the request's nonce"},
};
INSTANTIATE_TEST_SUITE_P(Modes, TimestampedSignRefusal, testing::ValuesIn(kStampRefusals),
                         [](const auto& info) {
                             std::string name = info.param.mode;
                             // Test names may not hold a hyphen, so "other-digest" becomes
                             // "otherdigest". Two modes that differ only in hyphens would collide.
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
