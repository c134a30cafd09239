// --sign in the run of an edit that changes bytes outside the headers
// (--rebase's relocated words, --reproducible's stamps): the signature is
// over the edited image, as osslsigncode and --check find it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pe_samples.h"
#include "signing.h"
#include "varnox_test_support.h"

namespace {

using namespace varnox_test;
namespace fs = std::filesystem;

struct BodyCase {
    const char* name;
    // Holds the edit's options alone; the test appends the signing options and the file name.
    std::vector<std::string> edit;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const BodyCase& c, std::ostream* os) {
    *os << c.name;
}

class SignWithBodyEdit : public testing::TestWithParam<BodyCase> {};

TEST_P(SignWithBodyEdit, SignsTheEditedImage) {
    const BodyCase& c = GetParam();
    const TestCa& ca = SharedCa();
    ScratchDir dir;
    fs::copy_file(SAMPLE_PE32PLUS_DLL, dir / "lib.dll");
    std::vector<std::string> args = c.edit;
    // The Authenticode digest skips the CheckSum field, so --checksum can fill it in the same run
    // without breaking the signature.
    args.insert(args.end(), {"--sign", "--key", ca.Key("rsa"), "--cert", ca.Chain("rsa"),
                             "--checksum", "lib.dll"});
    const RunResult sign = RunProgram(VARNOX_BIN, args, dir.Path());
    ASSERT_EQ(sign.exitStatus, 0) << sign.out << sign.err;
    EXPECT_NE(ReadBytes(dir / "lib.dll"), ReadBytes(SAMPLE_PE32PLUS_DLL));
    const OsslVerdict verdict = OsslVerify(dir / "lib.dll", ca.Root());
    EXPECT_TRUE(verdict.verified) << verdict.text;
    // A digest taken before the edit reached the sections would differ here from the one
    // osslsigncode computes over the finished file.
    EXPECT_EQ(verdict.current, verdict.calculated) << verdict.text;
    const RunResult check = RunProgram(VARNOX_BIN, {"--check", "lib.dll"}, dir.Path());
    EXPECT_EQ(check.exitStatus, 0) << check.out;
}

// The base 0x180000000 needs more than 32 bits, so this row fits only a PE32+ sample.
const BodyCase kBodies[] = {
    {"Rebase", {"--rebase", "0x180000000"}},
    {"Reproducible", {"--reproducible"}},
};
// Names become test name suffixes, as in Edits/SignWithBodyEdit.SignsTheEditedImage/Rebase, so
// they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Edits, SignWithBodyEdit, testing::ValuesIn(kBodies),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
