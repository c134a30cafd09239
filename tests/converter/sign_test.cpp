// --sign, --attach-signature and --extract-signature on real mingw programs,
// with keys and certificates of a test CA made by openssl, each result
// checked by the outside verifiers: osslsigncode verify -CAfile (signature
// and digest), sbverify --cert for PE32+ and EFI images, and pefile's
// checksum.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "modAuthenticode.h"
#include "modAuthenticodeSign.h"
#include "modVarnoxSigner.h"
#include "pe_samples.h"
#include "signing.h"
#include "varnox_test_support.h"

namespace {

using namespace varnox_test;
namespace fs = std::filesystem;

const std::string kVarnox = VARNOX_BIN;

uint32_t Read32(const Bytes& file, int64_t at) {
    return file[at] | file[at + 1] << 8 | file[at + 2] << 16 |
           static_cast<uint32_t>(file[at + 3]) << 24;
}

// The security directory's file offset and size.
std::pair<uint32_t, uint32_t> CertificateDirectory(const Bytes& file) {
    const bool pe32Plus =
        file[OptionalHeaderAt(file)] == 0x0B && file[OptionalHeaderAt(file) + 1] == 0x02;
    const int64_t entry = OptionalHeaderAt(file) + (pe32Plus ? 112 : 96) + 4 * 8;
    return {Read32(file, entry), Read32(file, entry + 4)};
}

// The signing options for a key of the test CA.
std::vector<std::string> KeyOptions(const std::string& kind) {
    return {"--sign", "--key", SharedCa().Key(kind), "--cert", SharedCa().Chain(kind)};
}

std::vector<std::string> Concat(std::vector<std::string> first,
                                const std::vector<std::string>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

// The file is signed as osslsigncode sees it: the signature verifies
// against the test root and the digests agree.
void ExpectVerified(const std::string& path, int signatures = 1) {
    const OsslVerdict verdict = OsslVerify(path, SharedCa().Root());
    EXPECT_TRUE(verdict.verified) << verdict.text;
    EXPECT_FALSE(verdict.current.empty()) << verdict.text;
    EXPECT_EQ(verdict.current, verdict.calculated) << verdict.text;
    EXPECT_NE(verdict.text.find("Number of verified signatures: " + std::to_string(signatures)),
              std::string::npos)
        << verdict.text;
}

struct SignCase {
    const char* name;
    const char* sample;
    const char* key;     // "rsa" or "ec"
    const char* digest;  // --sign-digest
};

void PrintTo(const SignCase& c, std::ostream* os) {
    *os << c.name;
}

class SignedByVarnox : public testing::TestWithParam<SignCase> {};

// Each key kind with each digest, on PE32 (a length that is a multiple of 8)
// and PE32+ (one that is not, so the table is padded to its place).
TEST_P(SignedByVarnox, VerifiesWithOsslsigncodeAndSbverify) {
    const SignCase& c = GetParam();
    ScratchDir dir;
    fs::copy_file(c.sample, dir / "prog.exe");
    const auto before = static_cast<uint32_t>(fs::file_size(dir / "prog.exe"));
    const RunResult run = RunProgram(
        kVarnox, Concat(KeyOptions(c.key), {"--sign-digest", c.digest, "--checksum", "prog.exe"}),
        dir.Path());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    ExpectVerified(dir / "prog.exe");
    const Bytes file = ReadBytes(dir / "prog.exe");
    const auto [offset, size] = CertificateDirectory(file);
    EXPECT_EQ(offset, (before + 7) / 8 * 8);
    EXPECT_EQ(offset + size, file.size());
    EXPECT_EQ(size % 8, 0u);
    EXPECT_EQ(Read32(file, CheckSumAt(file)),
              PefileChecksums({dir / "prog.exe"})[dir / "prog.exe"]);
    EXPECT_EQ(RunProgram(kVarnox, {"--check", "prog.exe"}, dir.Path()).exitStatus, 0);
    // sbverify hashes EFI images with SHA-256 only ("Invalid algorithm type").
    if (std::string(c.sample) == SAMPLE_PE32PLUS_EXE && std::string(c.digest) == "sha256") {
        std::string text;
        EXPECT_TRUE(SbVerify(dir / "prog.exe", SharedCa().Root(), text)) << text;
    }
}

const SignCase kSignCases[] = {
    {"Pe32RsaSha256", SAMPLE_PE32_EXE, "rsa", "sha256"},
    {"Pe32PlusRsaSha1", SAMPLE_PE32PLUS_EXE, "rsa", "sha1"},
    {"Pe32PlusRsaSha384", SAMPLE_PE32PLUS_EXE, "rsa", "sha384"},
    {"Pe32RsaSha512", SAMPLE_PE32_EXE, "rsa", "sha512"},
    {"Pe32PlusEcSha256", SAMPLE_PE32PLUS_EXE, "ec", "sha256"},
    {"Pe32EcSha1", SAMPLE_PE32_EXE, "ec", "sha1"},
    {"Pe32EcSha384", SAMPLE_PE32_EXE, "ec", "sha384"},
    {"Pe32PlusEcSha512", SAMPLE_PE32PLUS_EXE, "ec", "sha512"},
};
INSTANTIATE_TEST_SUITE_P(Keys, SignedByVarnox, testing::ValuesIn(kSignCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Signed twice, the second nested in the first: both verify; signed again
// without --sign-nest, the table holds one signature again.
TEST(SignNest, KeepsTheFirstAndReplacingDropsBoth) {
    ScratchDir dir;
    fs::copy_file(SAMPLE_PE32PLUS_EXE, dir / "prog.exe");
    ASSERT_EQ(RunProgram(kVarnox, Concat(KeyOptions("rsa"), {"--sign-digest", "sha1", "prog.exe"}),
                         dir.Path())
                  .exitStatus,
              0);
    const uint64_t once = fs::file_size(dir / "prog.exe");
    const RunResult nest = RunProgram(
        kVarnox, Concat(KeyOptions("ec"), {"--sign-nest", "--checksum", "prog.exe"}), dir.Path());
    ASSERT_EQ(nest.exitStatus, 0) << nest.err;
    EXPECT_NE(nest.out.find("nested in the existing signature"), std::string::npos) << nest.out;
    ExpectVerified(dir / "prog.exe", 2);
    const RunResult check = RunProgram(kVarnox, {"--check", "prog.exe"}, dir.Path());
    EXPECT_EQ(check.exitStatus, 0) << check.out;
    EXPECT_NE(check.out.find("signature 1.1 (nested): digest matches (SHA-256)"), std::string::npos)
        << check.out;
    ASSERT_EQ(RunProgram(kVarnox, Concat(KeyOptions("rsa"), {"--sign-digest", "sha1", "prog.exe"}),
                         dir.Path())
                  .exitStatus,
              0);
    ExpectVerified(dir / "prog.exe", 1);
    EXPECT_EQ(fs::file_size(dir / "prog.exe"), once);
}

// Nested in a signature osslsigncode made (the SHA-1 signature of a dual
// signing), and osslsigncode nesting one more after Varnox's: all verify.
TEST(SignNest, InteroperatesWithOsslsigncode) {
    ScratchDir dir;
    const RunResult first =
        RunProgram(OSSLSIGNCODE,
                   {"sign", "-certs", SharedCa().Chain("rsa"), "-key", SharedCa().Key("rsa"), "-h",
                    "sha1", "-in", SAMPLE_PE32_EXE, "-out", dir / "prog.exe"},
                   "/");
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    const RunResult nest = RunProgram(
        kVarnox, Concat(KeyOptions("ec"), {"--sign-nest", "--checksum", "prog.exe"}), dir.Path());
    ASSERT_EQ(nest.exitStatus, 0) << nest.err;
    ExpectVerified(dir / "prog.exe", 2);
    const RunResult third =
        RunProgram(OSSLSIGNCODE,
                   {"sign", "-certs", SharedCa().Chain("rsa"), "-key", SharedCa().Key("rsa"), "-h",
                    "sha512", "-nest", "-in", dir / "prog.exe", "-out", dir / "third.exe"},
                   "/");
    ASSERT_EQ(third.exitStatus, 0) << third.err;
    ExpectVerified(dir / "third.exe", 3);
}

// The existing signature a new one is nested in comes from the file:
// every truncation of a real one is refused, every byte changed either
// refused or nested into something the reader still takes apart.
TEST(SignNest, HostileExistingSignatureStaysInBounds) {
    ScratchDir dir;
    fs::copy_file(SAMPLE_PE32_EXE, dir / "prog.exe");
    ASSERT_EQ(RunProgram(kVarnox, Concat(KeyOptions("ec"), {"prog.exe"}), dir.Path()).exitStatus,
              0);
    ASSERT_EQ(
        RunProgram(kVarnox, {"--extract-signature", "s.p7s", "prog.exe"}, dir.Path()).exitStatus,
        0);
    const Bytes outer = ReadBytes(dir / "s.p7s");
    const Bytes inner(outer.begin(), outer.begin() + 64);
    Bytes nested;
    ASSERT_TRUE(modAuthenticodeSign::NestSignature(outer.data(), outer.size(), inner, nested).Ok());
    for (size_t length = 0; length < outer.size(); ++length) {
        const Bytes cut(outer.begin(), outer.begin() + static_cast<long>(length));
        EXPECT_FALSE(modAuthenticodeSign::NestSignature(cut.data(), cut.size(), inner, nested).Ok())
            << length;
    }
    for (size_t at = 0; at < outer.size(); ++at) {
        Bytes changed = outer;
        changed[at] ^= 0x80;
        if (!modAuthenticodeSign::NestSignature(changed.data(), changed.size(), inner, nested).Ok())
            continue;
        modAuthenticode::SignatureContent content;
        (void)modAuthenticode::ParseSignature(nested.data(), nested.size(), content);
    }
}

// The time stamp's place in the signature: a token that openssl ts makes
// over the new signature's value, added as Varnox adds the one its client
// fetches (the unsigned attribute 1.3.6.1.4.1.311.3.3.1), then the
// signature attached to the file. osslsigncode finds and verifies it.
TEST(SignTimestamp, TokenInTheSignerInfoVerifies) {
    ScratchDir dir;
    const std::string tsaConfig = dir / "tsa.cnf";
    const std::string configText =
        "[req]\ndistinguished_name=dn\n[dn]\n[ext]\nbasicConstraints=CA:FALSE\n"
        "keyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n"
        "[tsa]\ndefault_tsa=one\n[one]\nserial=" +
        dir / "serial" + "\nsigner_cert=" + dir / "tsa.pem" + "\nsigner_key=" + dir / "tsa.key" +
        "\ndefault_policy=1.2.3.4.1\ndigests=sha256\nsigner_digest=sha256\n"
        "ess_cert_id_chain=no\n";
    WriteBytes(tsaConfig, Bytes(configText.begin(), configText.end()));
    WriteBytes(dir / "serial", Bytes{'0', '1', '\n'});
    ASSERT_EQ(RunProgram(OPENSSL,
                         {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                          "/CN=Varnox TSA", "-days", "2", "-config", tsaConfig, "-extensions",
                          "ext", "-keyout", dir / "tsa.key", "-out", dir / "tsa.pem"},
                         "/")
                  .exitStatus,
              0);
    // The image digest, from a signature Varnox made of the same file.
    fs::copy_file(SAMPLE_PE32_EXE, dir / "a.exe");
    fs::copy_file(SAMPLE_PE32_EXE, dir / "b.exe");
    ASSERT_EQ(RunProgram(kVarnox, Concat(KeyOptions("rsa"), {"a.exe"}), dir.Path()).exitStatus, 0);
    ASSERT_EQ(RunProgram(kVarnox, {"--extract-signature", "a.p7s", "a.exe"}, dir.Path()).exitStatus,
              0);
    const Bytes plain = ReadBytes(dir / "a.p7s");
    modAuthenticode::SignedDigest digest;
    ASSERT_TRUE(modAuthenticode::ParseSignedDigest(plain.data(), plain.size(), digest).Ok());

    modVarnoxSigner::clsSigningKey key;
    ASSERT_TRUE(
        key.LoadPem(ReadBytes(SharedCa().Key("rsa")), ReadBytes(SharedCa().Chain("rsa")), {}).Ok());
    modAuthenticodeSign::SignatureRequest request;
    request.bytImageDigest = digest.bytDigest;
    request.enmKey = key.Kind();
    request.bytCertificates = key.Certificates();
    const auto sign = [&](const Bytes& message, Bytes& signature) {
        return key.Sign(request.enmDigest, message, signature);
    };
    const auto stamp = [&](const Bytes& signature, std::vector<Bytes>& attributes) {
        WriteBytes(dir / "value.bin", signature);
        const RunResult query = RunProgram(OPENSSL,
                                           {"ts", "-query", "-data", dir / "value.bin", "-sha256",
                                            "-cert", "-out", dir / "query.tsq"},
                                           "/");
        const RunResult reply =
            RunProgram(OPENSSL,
                       {"ts", "-reply", "-config", tsaConfig, "-queryfile", dir / "query.tsq",
                        "-token_out", "-out", dir / "token.der"},
                       "/");
        if (query.exitStatus != 0 || reply.exitStatus != 0)
            return modStatus::Failure(query.err + reply.err);
        attributes.push_back(modAuthenticodeSign::TimestampAttribute(ReadBytes(dir / "token.der")));
        return modStatus::Success();
    };
    Bytes stamped;
    const modStatus::Status built =
        modAuthenticodeSign::BuildSignature(request, sign, stamp, stamped);
    ASSERT_TRUE(built.Ok()) << built.strReason;
    WriteBytes(dir / "b.p7s", stamped);
    const RunResult attach =
        RunProgram(kVarnox, {"--attach-signature", "b.p7s", "b.exe"}, dir.Path());
    ASSERT_EQ(attach.exitStatus, 0) << attach.err;
    const RunResult verify = RunProgram(
        OSSLSIGNCODE,
        {"verify", "-CAfile", SharedCa().Root(), "-TSA-CAfile", dir / "tsa.pem", dir / "b.exe"},
        "/");
    EXPECT_EQ(verify.exitStatus, 0) << verify.out << verify.err;
    EXPECT_NE(verify.out.find("Timestamp Server Signature verification: ok"), std::string::npos)
        << verify.out;
    const RunResult check = RunProgram(kVarnox, {"--check", "b.exe"}, dir.Path());
    EXPECT_NE(check.out.find("(RFC 3161 time stamp)"), std::string::npos) << check.out;
}

struct ElementCase {
    const char* name;
    Bytes bytes;
    size_t length;  // 0: no whole element
};

class DerElement : public testing::TestWithParam<ElementCase> {};

// The element at the start of a signature file or a WIN_CERTIFICATE: its
// length fits the bytes, in at most four length bytes, definite only.
TEST_P(DerElement, LengthIsTheWholeElementOrNone) {
    const ElementCase& c = GetParam();
    EXPECT_EQ(modAuthenticodeSign::ElementLength(c.bytes.data(), c.bytes.size()), c.length);
}

Bytes WithContents(Bytes header, size_t count) {
    header.resize(header.size() + count, 0x55);
    return header;
}

const ElementCase kElements[] = {
    {"Empty", {0x30, 0x00}, 2},
    {"HeaderOnly", {0x30}, 0},
    {"OneByteShort", {0x30, 0x01}, 0},
    {"ExactlyFilled", {0x30, 0x01, 0x00}, 3},
    {"TrailingBytesLeftOut", {0x30, 0x01, 0x00, 0xAA}, 3},
    {"LongFormFilled", WithContents({0x30, 0x81, 0x80}, 128), 131},
    {"LongFormOneShort", WithContents({0x30, 0x81, 0x80}, 127), 0},
    {"FourLengthBytes", {0x30, 0x84, 0x00, 0x00, 0x00, 0x01, 0x00}, 7},
    {"FiveLengthBytes", {0x30, 0x85, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, 0},
    {"IndefiniteLength", {0x30, 0x80, 0x00, 0x00}, 0},
    {"HighTagNumber", {0x1F, 0x01, 0x00}, 0},
};
INSTANTIATE_TEST_SUITE_P(Lengths, DerElement, testing::ValuesIn(kElements),
                         [](const auto& info) { return std::string(info.param.name); });

// Re-signed into an --output copy: the old table goes from the copy, the
// input stays as it was.
TEST(SignToOutput, ReplacesTheTableInTheCopyOnly) {
    ScratchDir dir;
    fs::copy_file(SAMPLE_PE32PLUS_EXE, dir / "prog.exe");
    ASSERT_EQ(RunProgram(kVarnox, Concat(KeyOptions("ec"), {"prog.exe"}), dir.Path()).exitStatus,
              0);
    const Bytes signedFile = ReadBytes(dir / "prog.exe");
    const RunResult run = RunProgram(
        kVarnox, Concat(KeyOptions("rsa"), {"--output", "copy.exe", "--checksum", "prog.exe"}),
        dir.Path());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("replacing the certificate table of"), std::string::npos) << run.out;
    EXPECT_EQ(ReadBytes(dir / "prog.exe"), signedFile);
    ExpectVerified(dir / "copy.exe");
    const Bytes copy = ReadBytes(dir / "copy.exe");
    EXPECT_EQ(CertificateDirectory(copy).first, CertificateDirectory(signedFile).first);
}

// A nested signature keeps the existing one only when the edits of the run
// leave it valid.
TEST(SignNest, RefusesEditsThatBreakTheKeptSignature) {
    ScratchDir dir;
    fs::copy_file(SAMPLE_PE32_EXE, dir / "prog.exe");
    ASSERT_EQ(RunProgram(kVarnox, Concat(KeyOptions("rsa"), {"prog.exe"}), dir.Path()).exitStatus,
              0);
    const Bytes signedFile = ReadBytes(dir / "prog.exe");
    const RunResult run =
        RunProgram(kVarnox, Concat(KeyOptions("rsa"), {"--sign-nest", "--stack", "4M", "prog.exe"}),
                   dir.Path());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("the signature would no longer verify"), std::string::npos) << run.err;
    EXPECT_EQ(ReadBytes(dir / "prog.exe"), signedFile);
}

struct KeySourceCase {
    const char* name;
    std::vector<std::string> options;  // "{ca}" stands for the CA's folder
    const char* passwordFileText;      // written to {ca}/../pw when given
};

class KeySource : public testing::TestWithParam<KeySourceCase> {};

std::vector<std::string> Placed(const std::vector<std::string>& args, const std::string& folder) {
    std::vector<std::string> placed;
    for (std::string arg : args) {
        const size_t at = arg.find("{ca}");
        if (at != std::string::npos) arg.replace(at, 4, folder);
        placed.push_back(arg);
    }
    return placed;
}

TEST_P(KeySource, SignsWithThePassword) {
    const KeySourceCase& c = GetParam();
    ScratchDir dir;
    fs::copy_file(SAMPLE_PE32_EXE, dir / "prog.exe");
    if (c.passwordFileText != nullptr) {
        const std::string text = c.passwordFileText;
        WriteBytes(dir / "pw", Bytes(text.begin(), text.end()));
    }
    setenv("VARNOX_TEST_PASSWORD", kKeyPassword, 1);
    std::vector<std::string> args = Placed(c.options, SharedCa().Folder());
    for (std::string& arg : args)
        if (arg == "{pw}") arg = dir / "pw";
    args.push_back("prog.exe");
    const RunResult run = RunProgram(kVarnox, args, dir.Path());
    unsetenv("VARNOX_TEST_PASSWORD");
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    ExpectVerified(dir / "prog.exe");
}

const KeySourceCase kKeySources[] = {
    {"EncryptedPemAndPasswordFile",
     {"--sign", "--key", "{ca}/rsa-encrypted.key", "--cert", "{ca}/rsa-chain.pem",
      "--password-file", "{pw}"},
     "pass phrase\nsecond line\n"},
    // The line end of a file written on Windows is not the password's.
    {"PasswordFileWithCrLf",
     {"--sign", "--key", "{ca}/rsa-encrypted.key", "--cert", "{ca}/rsa-chain.pem",
      "--password-file", "{pw}"},
     "pass phrase\r\n"},
    {"PasswordFileWithoutLineEnd",
     {"--sign", "--key", "{ca}/rsa-encrypted.key", "--cert", "{ca}/rsa-chain.pem",
      "--password-file", "{pw}"},
     "pass phrase"},
    {"EncryptedPemAndPasswordEnv",
     {"--sign", "--key", "{ca}/rsa-encrypted.key", "--cert", "{ca}/rsa-chain.pem", "--password-env",
      "VARNOX_TEST_PASSWORD"},
     nullptr},
    {"Pkcs12AndPasswordEnv",
     {"--sign", "--pkcs12", "{ca}/rsa.p12", "--password-env", "VARNOX_TEST_PASSWORD"},
     nullptr},
    // The chain file's order does not matter: the key finds its certificate.
    {"SignerAfterTheRoot",
     {"--sign", "--key", "{ca}/rsa.key", "--cert", "{ca}/root-first.pem"},
     nullptr},
};
INSTANTIATE_TEST_SUITE_P(Sources, KeySource, testing::ValuesIn(kKeySources),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    std::vector<std::string> options;  // "{ca}" the CA's folder, "{other}" another file's signature
    const char* reason;
};

class SignRefusal : public testing::TestWithParam<RefusalCase> {};

// Every refusal, on a signed file with an edit asked in the same run,
// leaves the file byte for byte as it was.
TEST_P(SignRefusal, LeavesTheFileAsItWas) {
    const RefusalCase& c = GetParam();
    ScratchDir dir;
    fs::copy_file(SAMPLE_PE32PLUS_EXE, dir / "other.exe");
    ASSERT_EQ(RunProgram(kVarnox, Concat(KeyOptions("rsa"), {"other.exe"}), dir.Path()).exitStatus,
              0);
    ASSERT_EQ(RunProgram(kVarnox, {"--extract-signature", "other.p7s", "other.exe"}, dir.Path())
                  .exitStatus,
              0);
    WriteBytes(dir / "wrong", Bytes{'n', 'o', '\n'});
    WriteBytes(dir / "garbage.p7s", Bytes(100, 0x30));
    fs::copy_file(SAMPLE_PE32_EXE, dir / "prog.exe");
    ASSERT_EQ(RunProgram(kVarnox, Concat(KeyOptions("ec"), {"prog.exe"}), dir.Path()).exitStatus,
              0);
    const Bytes before = ReadBytes(dir / "prog.exe");
    std::vector<std::string> args = Placed(c.options, SharedCa().Folder());
    for (std::string& arg : args)
        if (arg.starts_with("{dir}")) arg = dir.Path() + arg.substr(5);
    args.insert(args.end(), {"--stack", "4M", "--checksum", "prog.exe"});
    setenv("VARNOX_TEST_WRONG", "not it", 1);
    const RunResult run = RunProgram(kVarnox, args, dir.Path());
    unsetenv("VARNOX_TEST_WRONG");
    EXPECT_EQ(run.exitStatus, 1) << run.out;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_TRUE(run.err.ends_with("; the file is unchanged\n")) << run.err;
    EXPECT_EQ(ReadBytes(dir / "prog.exe"), before);
}

const RefusalCase kRefusals[] = {
    {"KeyNotMatchingTheCertificate",
     {"--sign", "--key", "{ca}/ec.key", "--cert", "{ca}/rsa-chain.pem"},
     "the key does not match any certificate"},
    {"WrongPassword",
     {"--sign", "--key", "{ca}/rsa-encrypted.key", "--cert", "{ca}/rsa-chain.pem",
      "--password-file", "{dir}/wrong"},
     "cannot read the key (wrong password?)"},
    {"NoPasswordForAnEncryptedKey",
     {"--sign", "--key", "{ca}/rsa-encrypted.key", "--cert", "{ca}/rsa-chain.pem"},
     "an encrypted key needs --password-file or --password-env"},
    {"WrongPkcs12Password",
     {"--sign", "--pkcs12", "{ca}/rsa.p12", "--password-env", "VARNOX_TEST_WRONG"},
     "cannot open the PKCS#12 file (wrong password?)"},
    {"PasswordVariableNotSet",
     {"--sign", "--pkcs12", "{ca}/rsa.p12", "--password-env", "VARNOX_TEST_UNSET"},
     "--password-env VARNOX_TEST_UNSET: the variable is not set"},
    {"MissingKeyFile",
     {"--sign", "--key", "{ca}/missing.key", "--cert", "{ca}/rsa-chain.pem"},
     "missing.key: no such file"},
    {"KeyFileIsAFolder",
     {"--sign", "--key", "{ca}", "--cert", "{ca}/rsa-chain.pem"},
     "is a directory"},
    {"CertificateGivenAsTheKey",
     {"--sign", "--key", "{ca}/rsa.pem", "--cert", "{ca}/rsa-chain.pem"},
     "cannot read the key"},
    {"NoCertificateInTheChainFile",
     {"--sign", "--key", "{ca}/rsa.key", "--cert", "{ca}/rsa.key"},
     "holds no PEM certificate"},
    {"NoTimeStamp",
     {"--sign", "--key", "{ca}/rsa.key", "--cert", "{ca}/rsa-chain.pem", "--timestamp-url",
      "http://127.0.0.1:9/"},
     "no time stamp: "},
    {"SignatureOfAnotherFile",
     {"--attach-signature", "{dir}/other.p7s"},
     "is the signature of another file"},
    {"AttachedSignatureIsNoPkcs7", {"--attach-signature", "{dir}/garbage.p7s"}, "garbage.p7s: "},
};
INSTANTIATE_TEST_SUITE_P(Refusals, SignRefusal, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// The same RSA key over the same bytes gives the same file; a signing time
// from SOURCE_DATE_EPOCH too, and it is the time the signature holds.
TEST(SignReproducible, SameBytesWithoutAndWithSigningTime) {
    ScratchDir dir;
    for (const std::string name : {"a.exe", "b.exe", "c.exe", "d.exe"})
        fs::copy_file(SAMPLE_PE32_EXE, dir / name);
    for (const std::string name : {"a.exe", "b.exe"})
        ASSERT_EQ(RunProgram(kVarnox, Concat(KeyOptions("rsa"), {"--checksum", name}), dir.Path())
                      .exitStatus,
                  0);
    EXPECT_EQ(ReadBytes(dir / "a.exe"), ReadBytes(dir / "b.exe"));
    setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    for (const std::string name : {"c.exe", "d.exe"})
        ASSERT_EQ(RunProgram(kVarnox,
                             Concat(KeyOptions("rsa"), {"--sign-time", "SOURCE_DATE_EPOCH", name}),
                             dir.Path())
                      .exitStatus,
                  0);
    unsetenv("SOURCE_DATE_EPOCH");
    EXPECT_EQ(ReadBytes(dir / "c.exe"), ReadBytes(dir / "d.exe"));
    ExpectVerified(dir / "c.exe");
    const RunResult check = RunProgram(kVarnox, {"--check", "c.exe"}, dir.Path());
    EXPECT_NE(check.out.find("signing time 2023-11-14T22:13:20Z (PKCS#9 signing time)"),
              std::string::npos)
        << check.out;
}

struct TimeCase {
    const char* name;
    const char* seconds;
    const char* shown;  // as --check shows it; empty: a usage error
};

class SignTime : public testing::TestWithParam<TimeCase> {};

// UTCTime up to 2049, GeneralizedTime from 2050 (both read back the same),
// and the range of the option.
TEST_P(SignTime, IsTheTimeTheSignatureHolds) {
    const TimeCase& c = GetParam();
    ScratchDir dir;
    fs::copy_file(SAMPLE_PE32_EXE, dir / "prog.exe");
    const RunResult run = RunProgram(
        kVarnox, Concat(KeyOptions("rsa"), {"--sign-time", c.seconds, "prog.exe"}), dir.Path());
    if (std::string(c.shown).empty()) {
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_NE(run.err.find("bad signing time"), std::string::npos) << run.err;
        return;
    }
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const RunResult check = RunProgram(kVarnox, {"--check", "prog.exe"}, dir.Path());
    EXPECT_NE(check.out.find(std::string("signing time ") + c.shown), std::string::npos)
        << check.out;
    ExpectVerified(dir / "prog.exe");
}

const TimeCase kTimes[] = {
    {"Epoch", "0", "1970-01-01T00:00:00Z"},
    {"LastUtcTime", "2524607999", "2049-12-31T23:59:59Z"},
    {"FirstGeneralizedTime", "2524608000", "2050-01-01T00:00:00Z"},
    {"Largest", "4294967295", "2106-02-07T06:28:15Z"},
    {"OnePastTheLargest", "4294967296", ""},
};
INSTANTIATE_TEST_SUITE_P(Times, SignTime, testing::ValuesIn(kTimes),
                         [](const auto& info) { return std::string(info.param.name); });

// Changes outside the headers (relocated words, the directories' time
// stamps) made in the same run are in the signed image.
TEST(SignAfterBodyChanges, RebaseAndReproducibleThenSignVerify) {
    ScratchDir dir;
    fs::copy_file(SAMPLE_PE32PLUS_DLL, dir / "lib.dll");
    fs::copy_file(SAMPLE_PE32PLUS_EXE, dir / "prog.exe");
    const RunResult rebase = RunProgram(
        kVarnox, Concat({"--rebase", "0x70000000"}, Concat(KeyOptions("rsa"), {"lib.dll"})),
        dir.Path());
    ASSERT_EQ(rebase.exitStatus, 0) << rebase.err;
    ExpectVerified(dir / "lib.dll");
    const RunResult stamps = RunProgram(
        kVarnox, Concat({"--reproducible"}, Concat(KeyOptions("ec"), {"prog.exe"})), dir.Path());
    ASSERT_EQ(stamps.exitStatus, 0) << stamps.err;
    ExpectVerified(dir / "prog.exe");
    EXPECT_EQ(RunProgram(kVarnox, {"--check", "prog.exe"}, dir.Path()).exitStatus, 0);
}

// A signature extracted from an edited and signed build, attached to an
// identical build with the same edits in one run: the same file.
TEST(DetachedSignature, ExtractedAndAttachedGivesTheSameFile) {
    ScratchDir dir;
    fs::copy_file(SAMPLE_PE32PLUS_EXE, dir / "a.exe");
    fs::copy_file(SAMPLE_PE32PLUS_EXE, dir / "b.exe");
    const std::vector<std::string> edits = {"--subsystem", "console", "--stack", "4M",
                                            "--checksum"};
    ASSERT_EQ(RunProgram(kVarnox, Concat(Concat(KeyOptions("rsa"), edits), {"a.exe"}), dir.Path())
                  .exitStatus,
              0);
    const RunResult extract =
        RunProgram(kVarnox, {"--extract-signature", "a.p7s", "a.exe"}, dir.Path());
    ASSERT_EQ(extract.exitStatus, 0) << extract.err;
    // The file is the DER PKCS#7 alone, as openssl reads it.
    const RunResult parsed = RunProgram(
        OPENSSL, {"pkcs7", "-inform", "DER", "-in", dir / "a.p7s", "-print_certs", "-noout"}, "/");
    EXPECT_EQ(parsed.exitStatus, 0) << parsed.err;
    EXPECT_NE(parsed.out.find("Varnox rsa leaf"), std::string::npos) << parsed.out;
    const RunResult attach = RunProgram(
        kVarnox, Concat(Concat({"--attach-signature", "a.p7s"}, edits), {"b.exe"}), dir.Path());
    ASSERT_EQ(attach.exitStatus, 0) << attach.err;
    EXPECT_EQ(ReadBytes(dir / "a.exe"), ReadBytes(dir / "b.exe"));
    ExpectVerified(dir / "b.exe");
    // Without the edits the digest is not the file's.
    fs::copy_file(SAMPLE_PE32PLUS_EXE, dir / "c.exe");
    const RunResult plain =
        RunProgram(kVarnox, {"--attach-signature", "a.p7s", "c.exe"}, dir.Path());
    EXPECT_EQ(plain.exitStatus, 1);
    EXPECT_EQ(ReadBytes(dir / "c.exe"), ReadBytes(SAMPLE_PE32PLUS_EXE));
    const RunResult unsignedFile =
        RunProgram(kVarnox, {"--extract-signature", "c.p7s", "c.exe"}, dir.Path());
    EXPECT_EQ(unsignedFile.exitStatus, 1);
    EXPECT_FALSE(fs::exists(dir / "c.p7s"));
}

// A dangling directory (one byte past the end of the file, and at once at
// the end: an empty table there) is cleared by --sign, which then signs.
// A rebase and the time stamps of --reproducible change words outside the
// headers: the signature of the same run is over the file as they leave
// it, so it verifies, and the next rebase of the signed file needs --sign.
TEST(SignAfterBodyEdits, RebaseAndStampsAreInTheSignedBytes) {
    ScratchDir dir;
    for (const char* name : {"a.dll", "b.dll"}) fs::copy_file(REBASE_DLL32, dir / name);
    const RunResult rebase = RunProgram(
        kVarnox, Concat({"--rebase", "0x50000000"}, Concat(KeyOptions("rsa"), {"a.dll"})),
        dir.Path());
    ASSERT_EQ(rebase.exitStatus, 0) << rebase.err;
    ASSERT_NE(rebase.out.find("relocations applied"), std::string::npos) << rebase.out;
    ExpectVerified(dir / "a.dll");
    const RunResult stamps = RunProgram(kVarnox,
                                        Concat({"--reproducible", "--timestamp", "1700000000"},
                                               Concat(KeyOptions("ec"), {"b.dll"})),
                                        dir.Path());
    ASSERT_EQ(stamps.exitStatus, 0) << stamps.err;
    ExpectVerified(dir / "b.dll");
    const RunResult again = RunProgram(kVarnox, {"--rebase", "0x60000000", "a.dll"}, dir.Path());
    EXPECT_EQ(again.exitStatus, 1);
    EXPECT_NE(again.err.find("signature would no longer verify"), std::string::npos) << again.err;
}

TEST(SignDanglingDirectory, IsClearedAndTheFileSigned) {
    ScratchDir dir;
    Bytes file = ReadBytes(SAMPLE_PE32_EXE);
    const int64_t entry = OptionalHeaderAt(file) + 96 + 4 * 8;
    const auto size = static_cast<uint32_t>(file.size());
    for (int i = 0; i < 4; ++i) {
        file[entry + i] = static_cast<uint8_t>((size - 8) >> (8 * i));
        file[entry + 4 + i] = static_cast<uint8_t>(9 >> (8 * i));
    }
    WriteBytes(dir / "prog.exe", file);
    const RunResult run =
        RunProgram(kVarnox, Concat(KeyOptions("rsa"), {"--checksum", "prog.exe"}), dir.Path());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("certificate directory cleared (the certificate directory of 9 bytes"),
              std::string::npos)
        << run.out;
    ExpectVerified(dir / "prog.exe");
    const Bytes signedFile = ReadBytes(dir / "prog.exe");
    EXPECT_TRUE(std::equal(file.begin() + entry + 8, file.end(), signedFile.begin() + entry + 8))
        << "a byte of the image moved";
}

// A byte of a section changed after signing fails --check and osslsigncode.
TEST(SignedThenDamaged, FailsTheCheck) {
    ScratchDir dir;
    fs::copy_file(SAMPLE_PE32_EXE, dir / "prog.exe");
    ASSERT_EQ(RunProgram(kVarnox, Concat(KeyOptions("rsa"), {"prog.exe"}), dir.Path()).exitStatus,
              0);
    Bytes file = ReadBytes(dir / "prog.exe");
    file[0x1000] ^= 0x01;  // inside .text
    WriteBytes(dir / "prog.exe", file);
    const RunResult check = RunProgram(kVarnox, {"--check", "prog.exe"}, dir.Path());
    EXPECT_EQ(check.exitStatus, 1);
    EXPECT_NE(check.out.find("digest does not match"), std::string::npos) << check.out;
    EXPECT_FALSE(OsslVerify(dir / "prog.exe", SharedCa().Root()).verified);
}

// An EFI application made from a PE32+ program and signed in the same run:
// sbverify and osslsigncode accept it.
TEST(SignEfiImage, SbverifyAcceptsIt) {
    ScratchDir dir;
    fs::copy_file(SAMPLE_PE32PLUS_EXE, dir / "boot.efi");
    const RunResult run = RunProgram(
        kVarnox, Concat(KeyOptions("rsa"), {"--subsystem", "efi-app", "--checksum", "boot.efi"}),
        dir.Path());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("subsystem windows (2) -> efi-app (10)"), std::string::npos) << run.out;
    std::string text;
    EXPECT_TRUE(SbVerify(dir / "boot.efi", SharedCa().Root(), text)) << text;
    ExpectVerified(dir / "boot.efi");
    // Trusting the signer's own certificate (a db or MOK entry): signed
    // with that certificate alone, without the chain to a root.
    fs::copy_file(SAMPLE_PE32PLUS_EXE, dir / "mok.efi");
    ASSERT_EQ(RunProgram(kVarnox,
                         {"--subsystem", "efi-app", "--sign", "--key", SharedCa().Key("rsa"),
                          "--cert", SharedCa().Leaf("rsa"), "mok.efi"},
                         dir.Path())
                  .exitStatus,
              0);
    EXPECT_TRUE(SbVerify(dir / "mok.efi", SharedCa().Leaf("rsa"), text)) << text;
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* reason;
};

class SignUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(SignUsage, IsAUsageError) {
    const UsageCase& c = GetParam();
    const RunResult run = RunProgram(kVarnox, c.args, "/");
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
}

const UsageCase kUsage[] = {
    {"SignWithoutKey", {"--sign", "a.exe"}, "--sign needs --key KEY.pem and --cert CHAIN.pem"},
    {"KeyWithoutSign", {"--key", "k.pem", "--cert", "c.pem", "a.exe"}, "go with --sign"},
    {"NestWithoutSign", {"--sign-nest", "--checksum", "a.exe"}, "go with --sign"},
    {"Pkcs12AndKey",
     {"--sign", "--pkcs12", "f.p12", "--key", "k.pem", "a.exe"},
     "give it without --key and --cert"},
    {"TwoPasswords",
     {"--sign", "--pkcs12", "f.p12", "--password-file", "p", "--password-env", "P", "a.exe"},
     "give one"},
    {"SignAndAttach",
     {"--sign", "--pkcs12", "f.p12", "--attach-signature", "s.p7s", "a.exe"},
     "give one"},
    {"SignAndStrip",
     {"--sign", "--pkcs12", "f.p12", "--strip-signature", "a.exe"},
     "--strip-signature goes without --sign"},
    {"UnknownDigest",
     {"--sign", "--pkcs12", "f.p12", "--sign-digest", "md5", "a.exe"},
     "unknown signature digest: md5"},
    {"ExtractWithAChange",
     {"--extract-signature", "s.p7s", "--checksum", "a.exe"},
     "--extract-signature changes and prints nothing else"},
    {"ExtractOfTwoFiles",
     {"--extract-signature", "s.p7s", "a.exe", "b.exe"},
     "takes one input file"},
};
INSTANTIATE_TEST_SUITE_P(Options, SignUsage, testing::ValuesIn(kUsage),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
