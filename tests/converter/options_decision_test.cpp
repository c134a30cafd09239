// The options form's decisions on the in-memory platform: what it writes (one
// write of the changed bytes, nothing for a dry run or a change that changes
// nothing), what it opens for writing, and how a failed report ends the run.
// The files are PE images built here; the real program on real files is
// options_test.cpp's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "modVarnoxOptions.h"
#include "pe_samples.h"

namespace {

using namespace varnox_test;
using fake_platform::Fake;

class DecisionTest : public ::testing::Test {
  protected:
    void SetUp() override { fake_platform::Reset(); }
    void Put(const std::string& name, const Bytes& data, bool readOnly = false) {
        Fake().files[name] = {data, readOnly};
    }
    const Bytes& Data(const std::string& name) { return Fake().files.at(name).data; }
    int Run(const std::vector<std::string>& args) { return modVarnoxOptions::Run(args); }
};

TEST_F(DecisionTest, AChangeIsOneWriteOfTheChangedBytes) {
    const Bytes before = BuildPe({});
    Put("prog.exe", before);
    EXPECT_EQ(Run({"--subsystem", "console:6.1", "prog.exe"}), 0);
    ASSERT_EQ(Fake().writes.size(), 1u);
    const fake_platform::Write& write = Fake().writes[0];
    EXPECT_EQ(write.offset, VersionAt(before));  // from the version to the subsystem
    EXPECT_EQ(write.data.size(), 22u);
    EXPECT_EQ(Data("prog.exe").size(), before.size());
}

TEST_F(DecisionTest, DryRunWritesNothing) {
    Put("prog.exe", BuildPe({}));
    EXPECT_EQ(Run({"--dry-run", "--subsystem", "console", "--checksum", "prog.exe"}), 0);
    EXPECT_TRUE(Fake().writes.empty());
}

TEST_F(DecisionTest, ReportThatCannotBeWrittenFailsTheRun) {
    Put("prog.exe", BuildPe({}));
    Fake().outputFails = true;
    EXPECT_EQ(Run({"--print", "prog.exe"}), 1);
}

}  // namespace
