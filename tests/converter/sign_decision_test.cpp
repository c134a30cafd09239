// --sign's decisions on the in-memory platform: what it writes where, and
// what a failure in the middle of the run leaves (the real key and
// signature, libcrypto's, over files held in memory).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "modVarnoxOptions.h"
#include "pe_samples.h"
#include "varnox_test_support.h"

namespace {

using namespace varnox_test;
using fake_platform::Fake;

// An RSA key and its self-signed certificate, made once by openssl.
const std::pair<Bytes, Bytes>& KeyAndCertificate() {
    static const std::pair<Bytes, Bytes> made = [] {
        ScratchDir dir;
        const RunResult run = RunProgram(
            OPENSSL,
            {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Varnox decision",
             "-days", "2", "-keyout", dir / "key.pem", "-out", dir / "cert.pem"},
            "/");
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        return std::pair(ReadBytes(dir / "key.pem"), ReadBytes(dir / "cert.pem"));
    }();
    return made;
}

class SignDecision : public testing::Test {
  protected:
    void SetUp() override {
        fake_platform::Reset();
        Fake().files["key.pem"] = {KeyAndCertificate().first};
        Fake().files["cert.pem"] = {KeyAndCertificate().second};
    }
    static int Run(std::vector<std::string> args) {
        const std::vector<std::string> sign = {"--sign", "--key", "key.pem", "--cert", "cert.pem"};
        args.insert(args.begin(), sign.begin(), sign.end());
        return modVarnoxOptions::Run(args);
    }
};

// In place: the header bytes, then the padding and the table in one write
// at the old end (1021 bytes: padded to 1024).
TEST_F(SignDecision, WritesTheHeadersThenTheTableAtTheEnd) {
    const Bytes before = BuildPe({.size = 1021});
    Fake().files["prog.exe"] = {before};
    ASSERT_EQ(Run({"prog.exe"}), 0) << (Fake().err.empty() ? "" : Fake().err[0]);
    ASSERT_EQ(Fake().writes.size(), 2u);
    const fake_platform::Write& table = Fake().writes[1];
    EXPECT_EQ(table.offset, 1021);
    ASSERT_GT(table.data.size(), 11u);
    EXPECT_EQ(Bytes(table.data.begin(), table.data.begin() + 3), Bytes(3, 0));
    EXPECT_EQ(table.data[3 + 5], 0x02);  // wRevision 0x0200
    const Bytes& after = Fake().files.at("prog.exe").data;
    EXPECT_EQ(after.size() % 8, 0u);
    EXPECT_TRUE(std::equal(before.begin() + Fake().writes[0].offset + 8, before.end(),
                           after.begin() + Fake().writes[0].offset + 8));
}

// The old table cut off, then the new one not written: said so.
TEST_F(SignDecision, FailedShortenSaysTheFileMayBeChangedInPart) {
    Bytes file = BuildPe({});
    AppendCertificate(file, 1000);
    Fake().files["prog.exe"] = {file};
    Fake().setLengthFails = true;
    EXPECT_EQ(Run({"prog.exe"}), 1);
    EXPECT_EQ(Fake().err, (std::vector<std::string>{
                              "Varnox: prog.exe: cannot shorten: Input/output error; the file "
                              "may be changed in part"}));
}

// A file that grows while it is hashed is not signed.
TEST_F(SignDecision, FileThatGrowsWhileHashedIsLeftAsItWas) {
    const Bytes before = BuildPe({});
    Fake().files["prog.exe"] = {before};
    Fake().growsAfterItsEnd = true;
    Fake().growingFile = "prog.exe";  // not the key read before it
    EXPECT_EQ(Run({"prog.exe"}), 1);
    ASSERT_EQ(Fake().err.size(), 1u);
    EXPECT_NE(Fake().err[0].find("grew while it was read"), std::string::npos) << Fake().err[0];
    EXPECT_TRUE(Fake().writes.empty());
}

// A signed table inside the image (here the headers) is not replaced: the
// new table would leave its bytes in the image.
TEST_F(SignDecision, TableInsideTheImageIsRefused) {
    Bytes file = BuildPe({.certificateOffset = 0x100, .certificateSize = 0x20});
    const Bytes header = {0x20, 0, 0, 0, 0, 2, 2, 0};
    std::copy(header.begin(), header.end(), file.begin() + 0x100);
    Fake().files["prog.exe"] = {file};
    EXPECT_EQ(Run({"prog.exe"}), 1);
    EXPECT_EQ(Fake().err, (std::vector<std::string>{
                              "Varnox: prog.exe: the certificate table at 0x00000100 lies inside "
                              "the image, which ends at 0x00000178; --sign replaces only a table "
                              "after the sections' data; the file is unchanged"}));
    EXPECT_TRUE(Fake().writes.empty());
}

// The certificate directory is the fifth: four directories give no place
// to name the table, five do.
TEST_F(SignDecision, NeedsTheCertificateDirectoryEntry) {
    Fake().files["four.exe"] = {BuildPe({.rvaCount = 4})};
    Fake().files["five.exe"] = {BuildPe({.rvaCount = 5})};
    EXPECT_EQ(Run({"four.exe"}), 1);
    EXPECT_EQ(Fake().err, (std::vector<std::string>{
                              "Varnox: four.exe: the optional header has no certificate directory "
                              "entry to sign with; the file is unchanged"}));
    EXPECT_TRUE(Fake().writes.empty());
    EXPECT_EQ(Run({"five.exe"}), 0);
}

}  // namespace
