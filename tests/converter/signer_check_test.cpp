// --check's signer checks on files signed with osslsigncode: the signature
// value and the messageDigest (RSA and ECDSA), the RFC 3161 time stamp, and
// with --ca the chain at the time stamp's time. Damage after signing (a
// byte of the signed attributes, of the signature value, of the time stamp
// token) fails --check as it fails `osslsigncode verify`.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "local_tsa.h"
#include "pe_samples.h"
#include "signing.h"
#include "varnox_test_support.h"

namespace {

using namespace varnox_test;

const std::string kVarnox = VARNOX_BIN;

void Run(const std::string& program, const std::vector<std::string>& args) {
    const RunResult run = RunProgram(program, args, "/");
    if (run.exitStatus != 0) throw std::runtime_error(program + " failed: " + run.out + run.err);
}

// Keys and certificates of their own (RSA, ECDSA, a TSA, an unrelated CA),
// made once for the suite.
class Keys {
  public:
    Keys() {
        Run(OPENSSL, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=RSA signer",
                      "-days", "2", "-keyout", dir_ / "rsa-key.pem", "-out", dir_ / "rsa.pem"});
        Run(OPENSSL, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                      "-nodes", "-subj", "/CN=ECDSA signer", "-days", "2", "-keyout",
                      dir_ / "ec-key.pem", "-out", dir_ / "ec.pem"});
        Run(OPENSSL, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Other",
                      "-days", "2", "-keyout", dir_ / "other-key.pem", "-out", dir_ / "other.pem"});
        const std::string text =
            "[req]\ndistinguished_name=dn\n[dn]\n[tsa]\nbasicConstraints=CA:FALSE\n"
            "keyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n";
        WriteBytes(dir_ / "tsa.cnf", Bytes(text.begin(), text.end()));
        Run(OPENSSL, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=TSA", "-days",
                      "2", "-config", dir_ / "tsa.cnf", "-extensions", "tsa", "-keyout",
                      dir_ / "tsa-key.pem", "-out", dir_ / "tsa.pem"});
        Bytes both = ReadBytes(dir_ / "rsa.pem");
        const Bytes tsa = ReadBytes(dir_ / "tsa.pem");
        both.insert(both.end(), tsa.begin(), tsa.end());
        WriteBytes(dir_ / "rsa+tsa.pem", both);
    }
    std::string operator/(const std::string& name) const { return dir_ / name; }

    // Signs in into out with Varnox --sign and the key ("rsa", "ec"), with
    // a signing time, and time-stamped by the authority at tsaUrl when it
    // is given.
    void SignWithVarnox(const std::string& key, const std::string& in, const std::string& out,
                        const std::string& tsaUrl) const {
        std::filesystem::copy_file(in, out);
        std::vector<std::string> args = {"--sign",
                                         "--key",
                                         dir_ / (key + "-key.pem"),
                                         "--cert",
                                         dir_ / (key + ".pem"),
                                         "--sign-time",
                                         "1767225600",
                                         "--checksum"};
        if (!tsaUrl.empty()) args.insert(args.end(), {"--timestamp-url", tsaUrl});
        args.push_back(out);
        const RunResult run = RunProgram(kVarnox, args, "/");
        if (run.exitStatus != 0) throw std::runtime_error("Varnox --sign failed: " + run.err);
    }

    // Signs in into out with osslsigncode and the key ("rsa", "ec"),
    // time-stamped at `stampedAt` seconds when it is not 0, or with a
    // counter-signature from the legacy authority at legacyUrl.
    void Sign(const std::string& key, const std::string& in, const std::string& out,
              int64_t stampedAt = 0, const std::string& legacyUrl = "") const {
        std::vector<std::string> args = {
            "sign", "-certs", dir_ / (key + ".pem"), "-key", dir_ / (key + "-key.pem"),
            "-h",   "sha256"};
        if (!legacyUrl.empty()) args.insert(args.end(), {"-t", legacyUrl});
        if (stampedAt != 0)
            args.insert(args.end(), {"-TSA-certs", dir_ / "tsa.pem", "-TSA-key",
                                     dir_ / "tsa-key.pem", "-TSA-time", std::to_string(stampedAt)});
        args.insert(args.end(), {"-in", in, "-out", out});
        Run(OSSLSIGNCODE, args);
    }

  private:
    ScratchDir dir_;
};

// The certificate table's PKCS#7 in the file: its offset and its bytes.
struct Table {
    size_t offset = 0;  // of the PKCS#7, past the WIN_CERTIFICATE header
    Bytes der;
};

uint32_t Le32(const Bytes& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<uint32_t>(bytes[at + 3]) << 24;
}

Table TableOf(const Bytes& file) {
    const uint32_t header = Le32(file, 0x3C);
    const bool plus = file[header + 24] == 0x0B && file[header + 25] == 0x02;
    const size_t entry = header + 24 + (plus ? 112 : 96) + 4 * 8;
    Table table;
    table.offset = Le32(file, entry) + 8;
    const size_t end = static_cast<size_t>(Le32(file, entry)) + Le32(file, entry + 4);
    table.der.assign(file.begin() + static_cast<std::ptrdiff_t>(table.offset),
                     file.begin() + static_cast<std::ptrdiff_t>(end));
    return table;
}

// `openssl asn1parse` of the PKCS#7: each element's offset, header length,
// length and text.
struct Asn1Line {
    size_t offset, header, length;
    std::string text;
};

std::vector<Asn1Line> Parse(const Bytes& der) {
    ScratchDir dir;
    WriteBytes(dir / "sig.der", der);
    const RunResult run =
        RunProgram(OPENSSL, {"asn1parse", "-inform", "DER", "-in", "sig.der"}, dir.Path());
    std::vector<Asn1Line> lines;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
        Asn1Line parsed{};
        if (std::sscanf(line.c_str(), " %zu:d=%*d hl=%zu l=%zu", &parsed.offset, &parsed.header,
                        &parsed.length) != 3)
            continue;
        parsed.text = line;
        lines.push_back(parsed);
    }
    return lines;
}

// Where a damage goes, found in the parse: the contents of the element that
// the steps lead to. Each step finds the next line holding its text.
size_t Locate(const std::vector<Asn1Line>& lines, const std::vector<std::string>& steps,
              size_t within) {
    size_t at = 0;
    for (const std::string& step : steps) {
        while (at < lines.size() && lines[at].text.find(step) == std::string::npos) ++at;
        if (at == lines.size()) throw std::runtime_error("no " + step + " in the signature");
        ++at;
    }
    const Asn1Line& found = lines[at - 1];
    return found.offset + found.header + std::min(within, found.length - 1);
}

struct DamageCase {
    const char* name;
    const char* key;  // "rsa", "ec"
    bool stamped;
    std::vector<std::string> steps;  // to the element whose contents are damaged
    size_t within;                   // the byte of the contents
    const char* problem;             // --check's words for it
    bool varnox = false;             // signed by Varnox --sign, not osslsigncode
    bool legacy = false;             // stamped with a counter-signature (osslsigncode -t)
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

// The keys, made once for every case of the file.
const Keys& TheKeys() {
    static const Keys keys;
    return keys;
}

class SignerDamage : public testing::TestWithParam<DamageCase> {
  protected:
    const Keys& keys_ = TheKeys();
    ScratchDir dir_;
};

// The intact file passes with its signer verified; the damaged one fails
// with the damage named, the digest still matching (the damage lies in the
// certificate table, which the digest leaves out), and osslsigncode agrees.
TEST_P(SignerDamage, FailsTheCheck) {
    const DamageCase& c = GetParam();
    const std::string intact = dir_ / "intact.exe", damaged = dir_ / "damaged.exe";
    std::unique_ptr<LocalTsa> tsa;
    if (c.stamped && (c.varnox || c.legacy))
        tsa = std::make_unique<LocalTsa>(c.legacy ? "legacy" : "reply");
    if (c.varnox)
        keys_.SignWithVarnox(c.key, SAMPLE_PE32PLUS_EXE, intact, tsa ? tsa->Url() : "");
    else if (c.legacy)
        keys_.Sign(c.key, SAMPLE_PE32PLUS_EXE, intact, 0, tsa->Url());
    else
        keys_.Sign(c.key, SAMPLE_PE32PLUS_EXE, intact, c.stamped ? std::time(nullptr) : 0);
    const RunResult good = RunProgram(kVarnox, {"--check", intact}, dir_.Path());
    EXPECT_EQ(good.exitStatus, 0) << good.out;
    EXPECT_NE(good.out.find(std::string("signature value verified (") +
                            (std::string(c.key) == "rsa" ? "RSA" : "ECDSA") + ")"),
              std::string::npos)
        << good.out;
    if (c.stamped) {
        EXPECT_NE(good.out.find(std::string("time stamp verified (") +
                                (c.legacy ? "counter-signature" : "RFC 3161 time stamp") + ", 20"),
                  std::string::npos)
            << good.out;
    }

    Bytes file = ReadBytes(intact);
    const Table table = TableOf(file);
    file[table.offset + Locate(Parse(table.der), c.steps, c.within)] ^= 0x01;
    WriteBytes(damaged, file);
    const RunResult bad = RunProgram(kVarnox, {"--check", damaged}, dir_.Path());
    EXPECT_EQ(bad.exitStatus, 1) << bad.out;
    EXPECT_NE(
        bad.out.find(std::string("digest matches (SHA-256), signer fails (") + c.problem + ")"),
        std::string::npos)
        << bad.out;
    const RunResult json = RunProgram(kVarnox, {"--check", "--json", damaged}, dir_.Path());
    EXPECT_NE(json.out.find("\"state\":\"signer fails\""), std::string::npos) << json.out;
    if (!c.stamped) {
        EXPECT_FALSE(OsslVerify(damaged, keys_ / (std::string(c.key) + ".pem")).verified);
        return;
    }
    // osslsigncode 2.9 says so of the time stamp, and then verifies the
    // signer at the current time (exit status 0).
    const RunResult oracle = RunProgram(OSSLSIGNCODE,
                                        {"verify", "-CAfile", keys_ / "rsa.pem", "-TSA-CAfile",
                                         tsa ? tsa->Certificate() : keys_ / "tsa.pem", damaged},
                                        dir_.Path());
    EXPECT_NE(oracle.out.find("Timestamp Server Signature verification: failed"), std::string::npos)
        << oracle.out;
}

const DamageCase kDamages[] = {
    {"MessageDigestRsa",
     "rsa",
     false,
     {":messageDigest", "OCTET STRING"},
     5,
     "the messageDigest attribute is not the digest of the signed content"},
    {"SigningTimeRsa",
     "rsa",
     false,
     {":signingTime", "UTCTIME"},
     11,
     "the signature value does not verify with the signer's RSA key"},
    {"SignatureValueRsa",
     "rsa",
     false,
     {":messageDigest", "OCTET STRING", "OCTET STRING"},
     100,
     "the signature value does not verify with the signer's RSA key"},
    {"MessageDigestEcdsa",
     "ec",
     false,
     {":messageDigest", "OCTET STRING"},
     0,
     "the messageDigest attribute is not the digest of the signed content"},
    {"SignatureValueEcdsa",
     "ec",
     false,
     {":messageDigest", "OCTET STRING", "OCTET STRING"},
     40,
     "the signature value does not verify with the signer's ECDSA key"},
    {"TokenContent",
     "rsa",
     true,
     {":id-smime-ct-TSTInfo", "OCTET STRING"},
     60,
     "the RFC 3161 time stamp: the messageDigest attribute is not the digest of the signed "
     "content"},
    {"TokenSignatureValue",
     "rsa",
     true,
     {":id-smime-ct-TSTInfo", ":id-smime-ct-TSTInfo", ":messageDigest", "OCTET STRING",
      "OCTET STRING"},
     100,
     "the RFC 3161 time stamp: the signature value does not verify with the signer's RSA key"},
    // The same damages to the signatures Varnox writes itself.
    {"VarnoxMessageDigestRsa",
     "rsa",
     false,
     {":messageDigest", "OCTET STRING"},
     5,
     "the messageDigest attribute is not the digest of the signed content",
     true},
    {"VarnoxSigningTimeEcdsa",
     "ec",
     false,
     {":signingTime", "UTCTIME"},
     11,
     "the signature value does not verify with the signer's ECDSA key",
     true},
    {"VarnoxSignatureValueRsa",
     "rsa",
     false,
     {":messageDigest", "OCTET STRING", "OCTET STRING"},
     100,
     "the signature value does not verify with the signer's RSA key",
     true},
    {"VarnoxTokenSignatureValue",
     "rsa",
     true,
     {":id-smime-ct-TSTInfo", ":id-smime-ct-TSTInfo", ":messageDigest", "OCTET STRING",
      "OCTET STRING"},
     100,
     "the RFC 3161 time stamp: the signature value does not verify with the signer's RSA key",
     true},
    // A counter-signature (the older Authenticode time stamp): its
    // messageDigest is the signature value's digest, and its own value.
    {"CounterSignatureDigest",
     "rsa",
     true,
     {":countersignature", ":messageDigest", "OCTET STRING"},
     3,
     "the counter-signature: the messageDigest attribute is not the digest of the signed content",
     false,
     true},
    {"CounterSignatureValue",
     "rsa",
     true,
     {":countersignature", ":messageDigest", "OCTET STRING", "OCTET STRING"},
     100,
     "the counter-signature: the signature value does not verify with the signer's RSA key",
     false,
     true},
};
INSTANTIATE_TEST_SUITE_P(Cases, SignerDamage, testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// --ca: the chain to the roots given, at the time stamp's time when there
// is one, else now; the time stamp's signer to the same roots.
struct ChainCase {
    const char* name;
    const char* roots;
    int64_t stampedDaysAgo;  // -1: no time stamp
    int exitStatus;
    const char* expected;  // in the signature's line
};

void PrintTo(const ChainCase& c, std::ostream* os) {
    *os << c.name;
}

class SignerChain : public testing::TestWithParam<ChainCase> {
  protected:
    const Keys& keys_ = TheKeys();
    ScratchDir dir_;
};

TEST_P(SignerChain, IsCheckedAgainstTheRootsGiven) {
    const ChainCase& c = GetParam();
    const std::string file = dir_ / "signed.exe";
    keys_.Sign("rsa", SAMPLE_PE32_EXE, file,
               c.stampedDaysAgo < 0 ? 0 : std::time(nullptr) - c.stampedDaysAgo * 86400);
    const RunResult check =
        RunProgram(kVarnox, {"--check", "--ca", keys_ / c.roots, file}, dir_.Path());
    EXPECT_EQ(check.exitStatus, c.exitStatus) << check.out;
    EXPECT_NE(check.out.find(c.expected), std::string::npos) << check.out;
}

const ChainCase kChains[] = {
    {"ToItsRoot", "rsa.pem", -1, 0, "signature value verified (RSA), chain verified"},
    {"ToAnotherRoot", "other.pem", -1, 1, ", chain fails (self-signed certificate)"},
    {"StampedToBothRoots", "rsa+tsa.pem", 0, 0, "time stamp chain verified, chain verified"},
    {"StampedTsaNotTrusted", "rsa.pem", 0, 1, "time stamp chain fails (self-signed certificate)"},
    // Stamped before the certificates began: the time stamp's time decides.
    {"StampedBeforeTheCertificate", "rsa+tsa.pem", 5, 1,
     ", chain fails (certificate is not yet valid)"},
    {"RootsUnreadable", "missing.pem", -1, 1, ", chain fails (libcrypto cannot read "},
};
INSTANTIATE_TEST_SUITE_P(Cases, SignerChain, testing::ValuesIn(kChains),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SignerChain, CaGoesWithCheckAlone) {
    ScratchDir dir;
    const RunResult run =
        RunProgram(kVarnox, {"--print", "--ca", "roots.pem", "f.exe"}, dir.Path());
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.err.find("--ca goes with --check"), std::string::npos) << run.err;
}

}  // namespace
