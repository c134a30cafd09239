// The Windows Varnox's options form under Wine, started from a terminal (a
// pseudo-terminal read through libvterm): its lines show in the console it
// was started from, the same as the native Varnox prints for the same files,
// its exit status is the same, and it leaves the same bytes in the files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "local_tsa.h"
#include "pe_samples.h"
#include "pty_session.h"
#include "signing.h"
#include "varnox_test_support.h"
#include "wine_command.h"

namespace {

using namespace varnox_test;
namespace fs = std::filesystem;

// Wine starts its service processes at the first run in a fresh wineserver,
// and they keep that run's terminal open. A first run with no terminal makes
// them start here.
class WineServices : public testing::Environment {
  public:
    void SetUp() override {
        ASSERT_NE(std::getenv("WINEPREFIX"), nullptr) << "run the Wine tests through ctest";
        ASSERT_NE(std::getenv("WIN32_BIN_DIR"), nullptr) << "run the Wine tests through ctest";
        ASSERT_EQ(
            std::system((e2e::WineCommand() + " cmd /c exit </dev/null >/dev/null 2>&1").c_str()),
            0);
    }
};
const auto* const kWineServices = testing::AddGlobalTestEnvironment(new WineServices);

std::string WindowsVarnox() {
    const std::string path = std::string(std::getenv("WIN32_BIN_DIR")) + "/Varnox.exe";
    if (!fs::exists(path)) throw std::runtime_error(path + " is missing: build the win32 preset");
    return path;
}

// Lines of text as the terminal shows them: the native program's output
// split at its line breaks.
std::vector<std::string> AsScreen(const std::string& out, const std::string& err) {
    std::vector<std::string> lines;
    for (const std::string& text : {out, err}) {
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

struct WineCase {
    const char* name;
    std::vector<std::string> args;
    int status;
};

void PrintTo(const WineCase& c, std::ostream* os) {
    *os << c.name;
}

// The samples signed with a test key: SHA-1, SHA-256, and SHA-512 with a
// nested SHA-384 signature, and a signed copy changed after signing, whose
// digest no longer matches (so BCrypt's digests are compared with
// libcrypto's); a time-stamped one, one whose signature value was changed
// after signing, and the signer's certificate as a root for --ca (so
// crypt32's and BCrypt's signer and chain checks are compared with
// libcrypto's).
class SignedSamples : public testing::Environment {
  public:
    void SetUp() override {
        TestSigner signer;
        signer.Sign(SAMPLE_PE32_EXE, dir_ / "s1.exe", "sha1");
        signer.Sign(SAMPLE_PE32PLUS_DLL, dir_ / "s2.dll", "sha256");
        signer.Sign(SAMPLE_PE32_EXE, dir_ / "single.exe", "sha512");
        signer.Sign(dir_ / "single.exe", dir_ / "s3.exe", "sha384", {"-nest"});
        Bytes changed = ReadBytes(dir_ / "s1.exe");
        changed[SubsystemAt(changed)] = 3;
        WriteBytes(dir_ / "f.exe", changed);
        signer.Sign(SAMPLE_PE32_EXE, dir_ / "t.exe", "sha256",
                    signer.TimeStamp(std::to_string(std::time(nullptr))));
        // The signature value ends the SignerInfo, which ends the PKCS#7.
        Bytes damaged = ReadBytes(dir_ / "s2.dll");
        const size_t header = damaged[0x3C] | damaged[0x3D] << 8;
        const size_t entry = header + 24 + 112 + 4 * 8;
        const size_t table = damaged[entry] | damaged[entry + 1] << 8 | damaged[entry + 2] << 16 |
                             static_cast<size_t>(damaged[entry + 3]) << 24;
        const size_t length = damaged[table] | damaged[table + 1] << 8 | damaged[table + 2] << 16;
        damaged[table + length - 10] ^= 0x01;
        WriteBytes(dir_ / "v.dll", damaged);
        fs::copy_file(signer.Certificate(), dir_ / "ca.pem");
        // An ECDSA leaf of the test CA, signed by the native Varnox.
        const TestCa ca;
        fs::copy_file(SAMPLE_PE32PLUS_DLL, dir_ / "e.dll");
        const RunResult sign =
            RunProgram(VARNOX_BIN,
                       {"--sign", "--key", ca.Key("ec"), "--cert", ca.Chain("ec"), "--sign-digest",
                        "sha384", "--checksum", "e.dll"},
                       dir_.Path());
        ASSERT_EQ(sign.exitStatus, 0) << sign.err;
        fs::copy_file(ca.Root(), dir_ / "root.pem");
    }
    std::string Path(const std::string& name) const { return dir_ / name; }

  private:
    ScratchDir dir_;
};
const auto* const kSigned =
    static_cast<SignedSamples*>(testing::AddGlobalTestEnvironment(new SignedSamples));

class OptionsUnderWine : public testing::TestWithParam<WineCase> {
  protected:
    // The samples, under the names the arguments use, in a folder per build.
    void CopySamples(const std::string& folder) {
        fs::create_directories(folder);
        fs::copy_file(SAMPLE_PE32_EXE, folder + "/a.exe");
        fs::copy_file(SAMPLE_PE32PLUS_DLL, folder + "/b.dll");
        for (const char* name : {"s1.exe", "s2.dll", "s3.exe", "f.exe", "t.exe", "v.dll", "ca.pem",
                                 "e.dll", "root.pem"})
            fs::copy_file(kSigned->Path(name), folder + "/" + name);
    }
    ScratchDir dir_;
};

TEST_P(OptionsUnderWine, WritesToTheStartingConsoleAsTheNativeBuildPrints) {
    const WineCase& c = GetParam();
    CopySamples(dir_ / "native");
    CopySamples(dir_ / "wine");
    const RunResult native = RunProgram(VARNOX_BIN, c.args, dir_ / "native");
    ASSERT_EQ(native.exitStatus, c.status) << native.err;

    e2e::SpawnOptions options;
    options.argv = {e2e::WineCommand(), WindowsVarnox()};
    options.argv.insert(options.argv.end(), c.args.begin(), c.args.end());
    options.dir = dir_ / "wine";
    options.cols = 20000;  // no line wraps on the screen, even for a change's JSON
    options.rows = 500;    // and no line scrolls off it, even for four --print blocks
    e2e::PtySession session(options);
    EXPECT_EQ(session.WaitForExit(), e2e::ExitStatus::Exited(c.status)) << session.Dump();
    // Standard output and standard error reach the same terminal; their
    // lines come in the order written, which for these cases is output first.
    EXPECT_EQ(session.ScreenText(), AsScreen(native.out, native.err)) << session.Dump();
    for (const char* name : {"a.exe", "b.dll", "s1.exe", "s2.dll", "s3.exe", "f.exe"})
        EXPECT_EQ(ReadBytes(dir_ / ("wine/" + std::string(name))),
                  ReadBytes(dir_ / ("native/" + std::string(name))))
            << name;
}

const WineCase kCases[] = {
    {"Print", {"--print", "a.exe", "b.dll"}, 0},
    {"Brief", {"--brief", "a.exe", "b.dll"}, 0},
    {"Json", {"--json", "b.dll"}, 0},
    {"ChangeWithChecksum", {"--subsystem", "console:6.0", "--checksum", "a.exe", "b.dll"}, 0},
    {"DryRun", {"--dry-run", "--subsystem", "posix", "b.dll"}, 0},
    {"OneFileMissing", {"--subsystem", "windows", "a.exe", "gone.exe"}, 1},
    {"UsageError", {"--subsystem", "console:x"}, 2},
    {"Version", {"--version"}, 0},
    {"PrintSigned", {"--print", "s1.exe", "s2.dll", "s3.exe", "f.exe"}, 0},
    {"JsonSigned", {"--json", "s1.exe", "s2.dll", "s3.exe", "f.exe"}, 0},
    {"CheckSigned", {"--check", "s1.exe", "s2.dll", "s3.exe"}, 0},
    {"CheckDigestMismatch", {"--check", "f.exe"}, 1},
    {"CheckSigners", {"--check", "t.exe", "v.dll"}, 1},
    {"CheckChains", {"--check", "--ca", "ca.pem", "s1.exe", "s3.exe"}, 0},
    {"CheckEcdsaLeafOfARoot", {"--check", "--ca", "root.pem", "e.dll"}, 0},
    {"ForcedChangeOfSigned", {"--force", "--subsystem", "posix", "s2.dll"}, 0},
    {"EveryEdit",
     {"--stack", "4M,64K", "--heap", "0x200000", "--large-address-aware", "--os-version", "6.1",
      "--image-version", "2.5", "--timestamp", "1700000000", "--terminal-server-aware",
      "--nx-compat=no", "--subsystem", "console:6.0", "--checksum", "a.exe", "b.dll"},
     0},
    {"DryRunListsBytes", {"--dry-run", "--stack", "8M", "--timestamp", "0", "a.exe"}, 0},
    {"JsonChange", {"--json", "--heap", "1M,8K", "b.dll"}, 0},
    {"Check", {"--check", "a.exe", "b.dll"}, 0},
    {"Refused", {"--high-entropy-va", "a.exe"}, 1},
    {"Output", {"--output", "c.exe", "--large-address-aware", "a.exe"}, 0},
    {"OutputWithDates",
     {"--preserve-dates", "--output", "c.exe", "--subsystem", "console", "a.exe"},
     0},
    {"OutputNamesTheInput", {"--output", "./a.exe", "--subsystem", "console", "a.exe"}, 1},
    {"Section", {"--section", ".data=e,w=no", "--section", ".text=k=no", "a.exe"}, 0},
    {"SectionNamedByNone", {"--section", ".nothere=r", "b.dll"}, 1},
    {"FlagsWithWarnings", {"--no-seh", "--guard-cf", "--force-integrity", "a.exe"}, 0},
    {"CheckJson", {"--check", "--json", "s1.exe", "f.exe"}, 1},
    // The classic form, started from a terminal: besides its box, which no
    // one sees without a display, its line comes on the terminal.
    {"ClassicFormWithoutABox", {"a.exe"}, 0},
    {"ClassicFormRefusesWithoutABox", {"b.dll"}, 1},
};
INSTANTIATE_TEST_SUITE_P(Cases, OptionsUnderWine, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --output onto a file that exists: the Windows build replaces it with the
// edited copy (MoveFileEx's replace flag), and with --preserve-dates the
// copy takes the input's access and modification times, which the input
// keeps too although it was read.
struct OutputCase {
    const char* name;
    bool preserveDates;
};

void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.name;
}

class OutputUnderWine : public testing::TestWithParam<OutputCase> {};

struct Times {
    timespec accessed{};
    timespec modified{};
};

Times TimesOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return {info.st_atim, info.st_mtim};
}

TEST_P(OutputUnderWine, ReplacesAnExistingFile) {
    const OutputCase& c = GetParam();
    ScratchDir dir;
    fs::copy_file(SAMPLE_PE32_EXE, dir / "a.exe");
    WriteBytes(dir / "c.exe", Bytes(100, 0x5A));
    // Whole seconds far in the past, which both file systems and Windows'
    // FILETIME hold exactly.
    const timespec kept[2] = {{981173106, 0}, {949545000, 0}};  // accessed, modified
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "a.exe").c_str(), kept, 0), 0);
    std::vector<std::string> args = {"--output", "c.exe", "--subsystem", "console", "a.exe"};
    if (c.preserveDates) args.insert(args.begin(), "--preserve-dates");

    e2e::SpawnOptions options;
    options.argv = {e2e::WineCommand(), WindowsVarnox()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.dir = dir.Path();
    e2e::PtySession session(options);
    EXPECT_EQ(session.WaitForExit(), e2e::ExitStatus::Exited(0)) << session.Dump();
    EXPECT_EQ(session.ScreenText(), std::vector<std::string>{"a.exe -> c.exe: subsystem windows "
                                                             "(2) -> console (3)"})
        << session.Dump();

    // The times first: reading a file may move its access time.
    const Times output = TimesOf(dir / "c.exe");
    const Times source = TimesOf(dir / "a.exe");
    const Bytes input = ReadBytes(SAMPLE_PE32_EXE);
    Bytes expected = input;
    expected[SubsystemAt(expected)] = 3;
    EXPECT_EQ(ReadBytes(dir / "c.exe"), expected);
    EXPECT_EQ(ReadBytes(dir / "a.exe"), input);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.exe", "c.exe"})) << "no temporary file is left";
    if (c.preserveDates) {
        for (const Times& times : {output, source}) {
            EXPECT_EQ(times.accessed.tv_sec, kept[0].tv_sec);
            EXPECT_EQ(times.modified.tv_sec, kept[1].tv_sec);
        }
    } else {
        EXPECT_GT(output.modified.tv_sec, kept[1].tv_sec) << "a new file is written now";
        EXPECT_EQ(source.modified.tv_sec, kept[1].tv_sec);
    }
}

const OutputCase kOutputCases[] = {{"OntoAnExistingFile", false},
                                   {"OntoAnExistingFileWithDates", true}};
INSTANTIATE_TEST_SUITE_P(Cases, OutputUnderWine, testing::ValuesIn(kOutputCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A program edited by Varnox still runs under Wine, and Wine's loader sees
// the new values: the main thread's stack is the new reserve, and a large
// address aware 32-bit program has 4 GB of address space instead of 2.
TEST(EditedProgramUnderWine, LoaderSeesTheNewStackAndAddressSpace) {
    ScratchDir dir;
    fs::copy_file(PROBE_HEADERS, dir / "probe.exe");
    const RunResult edit = RunProgram(
        VARNOX_BIN, {"--stack", "8M", "--large-address-aware", "--checksum", "probe.exe"},
        dir.Path());
    ASSERT_EQ(edit.exitStatus, 0) << edit.err;
    const auto run = [&](const std::string& program) {
        e2e::SpawnOptions options;
        options.argv = {e2e::WineCommand(), program};
        options.dir = dir.Path();
        e2e::PtySession session(options);
        EXPECT_EQ(session.WaitForExit(), e2e::ExitStatus::Exited(0)) << session.Dump();
        return session.ScreenText();
    };
    // The address space less what Wine keeps for itself, which varies by a
    // few pages from run to run: 4 GB becomes more than 3 GiB, 2 GB at most 2.
    const auto figures = [](const std::string& line) {
        unsigned long long stack = 0;
        unsigned long long space = 0;
        EXPECT_EQ(std::sscanf(line.c_str(), "stack %llu virtual %llu", &stack, &space), 2) << line;
        return std::pair(stack, space);
    };
    const auto [edited, editedSpace] = figures(run(dir / "probe.exe").at(0));
    EXPECT_EQ(edited, 8388608U);
    EXPECT_GT(editedSpace, 3ULL << 30);
    const auto [original, originalSpace] = figures(run(PROBE_HEADERS).at(0));
    EXPECT_EQ(original, 2097152U);
    EXPECT_LE(originalSpace, 2ULL << 30);
}

// The same for a 64-bit program under the 64-bit loader (the 64-bit runs
// only: a 32-bit prefix runs no 64-bit program). The probe has base
// relocations but neither dynamic base nor high entropy VA: Varnox turns
// both on with the new stack, the edited program still runs, and the loader
// gives it the new stack and a 64-bit address space.
TEST(EditedProgramUnderWine, SixtyFourBitProgramRunsWithNewStackAndAslrFlags) {
    const char* arch = std::getenv("WINEARCH");
    // Left out of the 32-bit run by its filter; anywhere else it is a fault
    // of the run, not a case to pass.
    ASSERT_TRUE(arch != nullptr && std::string(arch) == "win64")
        << "a 64-bit program needs the 64-bit loader's prefix (WINEARCH=win64)";
    ScratchDir dir;
    fs::copy_file(PROBE_HEADERS64, dir / "probe.exe");
    const RunResult edit = RunProgram(
        VARNOX_BIN,
        {"--stack", "8M", "--dynamic-base", "--high-entropy-va", "--checksum", "probe.exe"},
        dir.Path());
    ASSERT_EQ(edit.exitStatus, 0) << edit.err;
    ASSERT_NE(edit.out.find("+high-entropy-va +dynamic-base"), std::string::npos) << edit.out;
    const auto figures = [&](const std::string& program) {
        e2e::SpawnOptions options;
        options.argv = {e2e::WineCommand(), program};
        options.dir = dir.Path();
        e2e::PtySession session(options);
        EXPECT_EQ(session.WaitForExit(), e2e::ExitStatus::Exited(0)) << session.Dump();
        unsigned long long stack = 0;
        unsigned long long space = 0;
        const std::string line = session.ScreenText().at(0);
        EXPECT_EQ(std::sscanf(line.c_str(), "stack %llu virtual %llu", &stack, &space), 2) << line;
        return std::pair(stack, space);
    };
    const auto [edited, editedSpace] = figures(dir / "probe.exe");
    EXPECT_EQ(edited, 8388608U);
    EXPECT_GT(editedSpace, 4ULL << 30);
    const auto [original, originalSpace] = figures(PROBE_HEADERS64);
    EXPECT_EQ(original, 2097152U);
    EXPECT_GT(originalSpace, 4ULL << 30);
}

// One of the project's own Windows programs (Varnox.exe of this build:
// PE32 in the 32-bit run, PE32+ in the 64-bit one), edited and signed in
// one run by the native Varnox: it still runs under Wine, and its signature
// verifies.
TEST(SignedProgramUnderWine, EditedAndSignedProgramRunsAndVerifies) {
    const TestCa ca;
    ScratchDir dir;
    fs::copy_file(WindowsVarnox(), dir / "signed.exe");
    const RunResult sign = RunProgram(
        VARNOX_BIN,
        {"--stack", "4M", "--timestamp", "1700000000", "--sign", "--key", ca.Key("rsa"), "--cert",
         ca.Chain("rsa"), "--sign-description", "Varnox", "--checksum", "signed.exe"},
        dir.Path());
    ASSERT_EQ(sign.exitStatus, 0) << sign.err;
    const OsslVerdict verdict = OsslVerify(dir / "signed.exe", ca.Root());
    EXPECT_TRUE(verdict.verified) << verdict.text;
    EXPECT_EQ(verdict.current, verdict.calculated) << verdict.text;
    e2e::SpawnOptions options;
    options.argv = {e2e::WineCommand(), dir / "signed.exe", "--version"};
    options.dir = dir.Path();
    e2e::PtySession session(options);
    EXPECT_EQ(session.WaitForExit(), e2e::ExitStatus::Exited(0)) << session.Dump();
    EXPECT_EQ(session.ScreenText().at(0), "Varnox (clsConsoleToolkit) " PROJECT_VERSION)
        << session.Dump();
}

// Varnox.exe signs as the native Varnox does, keys and certificates as PEM
// (BCrypt under Wine): with an RSA key the file is the native one byte for
// byte; an ECDSA signature (a new nonce each time) verifies with
// osslsigncode and the native --check. What Wine cannot give, the key of a
// PKCS#12 file, and what Varnox.exe does not read, an encrypted PEM key, are
// refused by name with the file unchanged.
struct WineSignCase {
    const char* name;
    std::vector<std::string> args;  // KEY, CERT, P12 and ENC stand for the test CA's files
    enum Outcome { kSameAsNative, kVerifies, kRefused } outcome;
    const char* refusal;
};

void PrintTo(const WineSignCase& c, std::ostream* os) {
    *os << c.name;
}

class SignUnderWine : public testing::TestWithParam<WineSignCase> {
  protected:
    static void SetUpTestSuite() { ca_ = new TestCa; }
    static void TearDownTestSuite() {
        delete ca_;
        ca_ = nullptr;
    }
    // The case's arguments with the CA's files copied beside the program.
    std::vector<std::string> Arguments(const std::string& folder, const std::string& kind) const {
        std::vector<std::string> args;
        const std::pair<const char*, std::string> files[] = {{"KEY", ca_->Key(kind)},
                                                             {"CERT", ca_->Chain(kind)},
                                                             {"P12", ca_->Pkcs12()},
                                                             {"ENC", ca_->EncryptedKey()}};
        for (const std::string& arg : GetParam().args) {
            std::string value = arg;
            for (const auto& [name, path] : files) {
                if (arg != name) continue;
                value = std::string(name) + ".file";
                fs::copy_file(path, folder + "/" + value, fs::copy_options::overwrite_existing);
            }
            args.push_back(value);
        }
        return args;
    }
    static TestCa* ca_;
    ScratchDir dir_;
};
TestCa* SignUnderWine::ca_ = nullptr;

TEST_P(SignUnderWine, SignsAsTheNativeBuild) {
    const WineSignCase& c = GetParam();
    const std::string kind = std::string(c.name).find("Ecdsa") != std::string::npos ? "ec" : "rsa";
    for (const char* folder : {"native", "wine"}) {
        fs::create_directories(dir_ / folder);
        fs::copy_file(SAMPLE_PE32_EXE, dir_ / (std::string(folder) + "/prog.exe"));
    }
    std::vector<std::string> args = Arguments(dir_ / "native", kind);
    Arguments(dir_ / "wine", kind);
    args.push_back("prog.exe");

    e2e::SpawnOptions options;
    options.argv = {e2e::WineCommand(), WindowsVarnox()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.dir = dir_ / "wine";
    options.cols = 400;
    options.env = {{"PW", kKeyPassword}};
    e2e::PtySession session(options);
    const e2e::ExitStatus status = session.WaitForExit();
    const Bytes signedHere = ReadBytes(dir_ / "wine/prog.exe");
    if (c.outcome == WineSignCase::kRefused) {
        EXPECT_EQ(status, e2e::ExitStatus::Exited(1)) << session.Dump();
        EXPECT_NE(session.Dump().find(c.refusal), std::string::npos) << session.Dump();
        EXPECT_EQ(signedHere, ReadBytes(SAMPLE_PE32_EXE));
        return;
    }
    ASSERT_EQ(status, e2e::ExitStatus::Exited(0)) << session.Dump();
    const OsslVerdict verdict = OsslVerify(dir_ / "wine/prog.exe", ca_->Root());
    EXPECT_TRUE(verdict.verified) << verdict.text;
    const RunResult check = RunProgram(VARNOX_BIN, {"--check", "prog.exe"}, dir_ / "wine");
    EXPECT_NE(check.out.find("digest matches"), std::string::npos) << check.out << check.err;
    if (c.outcome == WineSignCase::kSameAsNative) {
        const RunResult native = RunProgram(VARNOX_BIN, args, dir_ / "native");
        ASSERT_EQ(native.exitStatus, 0) << native.err;
        EXPECT_EQ(signedHere, ReadBytes(dir_ / "native/prog.exe"));
    }
}

const WineSignCase kWineSignCases[] = {
    {"RsaSha256", {"--sign", "--key", "KEY", "--cert", "CERT"}, WineSignCase::kSameAsNative, ""},
    {"RsaSha1WithEdit",
     {"--subsystem", "console", "--sign", "--sign-digest", "sha1", "--key", "KEY", "--cert", "CERT",
      "--checksum"},
     WineSignCase::kSameAsNative,
     ""},
    {"RsaSha512Described",
     {"--sign", "--sign-digest", "sha512", "--sign-description", "Prog", "--sign-url",
      "https://example.invalid/", "--sign-time", "1700000000", "--key", "KEY", "--cert", "CERT"},
     WineSignCase::kSameAsNative,
     ""},
    {"EcdsaSha384",
     {"--sign", "--sign-digest", "sha384", "--key", "KEY", "--cert", "CERT"},
     WineSignCase::kVerifies,
     ""},
    {"Pkcs12KeyNotImportedByWine",
     {"--sign", "--pkcs12", "P12", "--password-env", "PW"},
     WineSignCase::kRefused,
     "PFXImportCertStore"},
    {"EncryptedPemKey",
     {"--sign", "--key", "ENC", "--cert", "CERT", "--password-env", "PW"},
     WineSignCase::kRefused,
     "encrypted"},
    {"CertificateFileWithoutPem",
     {"--sign", "--key", "KEY", "--cert", "P12"},
     WineSignCase::kRefused,
     "no PEM certificate"},
};
INSTANTIATE_TEST_SUITE_P(Cases, SignUnderWine, testing::ValuesIn(kWineSignCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The Windows build's RFC 3161 client (WinHTTP) under Wine, through
// tests/windows/timestamp_client.exe, against the local authority: a token
// that openssl accepts, and each failure in the native client's words.
struct StampCase {
    const char* mode;
    const char* expected;  // on the screen
};

void PrintTo(const StampCase& c, std::ostream* os) {
    *os << c.mode;
}

class TimestampUnderWine : public testing::TestWithParam<StampCase> {};

TEST_P(TimestampUnderWine, AsksWithWinHttp) {
    const StampCase& c = GetParam();
    LocalTsa tsa(c.mode);
    ScratchDir dir;
    const std::string client = std::string(std::getenv("WIN32_BIN_DIR")) + "/timestamp_client.exe";
    ASSERT_TRUE(fs::exists(client)) << client << " is missing: build the win32 preset";
    e2e::SpawnOptions options;
    options.argv = {e2e::WineCommand(), client, tsa.Url(), "token.der"};
    options.dir = dir.Path();
    options.cols = 400;
    e2e::PtySession session(options);
    const bool granted = std::string(c.mode) == "reply";
    EXPECT_EQ(session.WaitForExit(), e2e::ExitStatus::Exited(granted ? 0 : 1)) << session.Dump();
    EXPECT_NE(session.Dump().find(c.expected), std::string::npos) << session.Dump();
    if (!granted) return;
    // The token is over the stand-in signature value's SHA-256.
    WriteBytes(dir / "signature", Bytes(256, 0x5C));
    const RunResult digest =
        RunProgram(OPENSSL, {"dgst", "-sha256", "-r", "signature"}, dir.Path());
    const RunResult verify =
        RunProgram(OPENSSL,
                   {"ts", "-verify", "-in", "token.der", "-token_in", "-digest",
                    digest.out.substr(0, 64), "-CAfile", tsa.Certificate()},
                   dir.Path());
    EXPECT_EQ(verify.exitStatus, 0) << verify.out << verify.err;
}

const StampCase kStamps[] = {
    {"reply", "token"},
    {"silent", "Timeout"},
    {"error", "the server answered HTTP 500"},
    {"garbage", "reply is no TimeStampResp"},
    {"full", "reply is no TimeStampResp"},
    {"overfull", "a reply of more than 1048576 bytes"},
    {"other-digest", "token is over another digest than the signature's SHA-256"},
};
INSTANTIATE_TEST_SUITE_P(Modes, TimestampUnderWine, testing::ValuesIn(kStamps),
                         [](const auto& info) {
                             std::string name = info.param.mode;
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
