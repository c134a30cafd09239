// Where a program's own file (its log) goes: beside the executable, unless
// that folder is an installed program's or one the process cannot write;
// then in the user's state folder.
#include "posix/state_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace posixcon = clsconsole::detail::posixcon;

namespace {

using posixcon::PlacementFacts;

struct PlacementCase {
    const char* name;
    std::string path;
    PlacementFacts facts;
    std::optional<std::string> folder;  // nullopt: the path stays
};

class StateFolder : public testing::TestWithParam<PlacementCase> {};

TEST_P(StateFolder, PlacesTheFile) {
    const PlacementCase& c = GetParam();
    EXPECT_EQ(posixcon::StateFolderFor(c.path, c.facts), c.folder);
}

const PlacementFacts kBuildTree{"/home/ann/toolkit/build/bin", true, std::nullopt, "/home/ann"};
const PlacementFacts kUsrBin{"/usr/bin", true, std::nullopt, "/root"};
const PlacementFacts kReadOnly{"/opt/tools", false, "/home/ann/.state", "/home/ann"};

INSTANTIATE_TEST_SUITE_P(
    Cases, StateFolder,
    testing::Values(PlacementCase{"build_tree_keeps_the_log_beside_the_program",
                                  "/home/ann/toolkit/build/bin/Console.Log", kBuildTree,
                                  std::nullopt},
                    PlacementCase{"usr_bin_even_for_root", "/usr/bin/Ulmaro.Log", kUsrBin,
                                  "/root/.local/state/clsConsoleToolkit"},
                    PlacementCase{"usr_local_bin",
                                  "/usr/local/bin/Dravik.Log",
                                  {"/usr/local/bin", true, "/var/state", "/home/ann"},
                                  "/var/state/clsConsoleToolkit"},
                    PlacementCase{"folder_the_process_cannot_write", "/opt/tools/Dravik.Log",
                                  kReadOnly, "/home/ann/.state/clsConsoleToolkit"},
                    PlacementCase{"relative_xdg_state_home_is_ignored",
                                  "/usr/bin/Ulmaro.Log",
                                  {"/usr/bin", false, "state", "/home/ann"},
                                  "/home/ann/.local/state/clsConsoleToolkit"},
                    PlacementCase{"file_outside_the_program_folder_stays",
                                  "/usr/bin/sub/Ulmaro.Log", kUsrBin, std::nullopt},
                    PlacementCase{"no_home_and_no_state_home_stays",
                                  "/usr/bin/Ulmaro.Log",
                                  {"/usr/bin", false, std::nullopt, std::nullopt},
                                  std::nullopt}),
    [](const testing::TestParamInfo<PlacementCase>& info) { return info.param.name; });

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return 0;
    return info.st_mode & 07777;
}

// A state home none of whose folders exist yet: each is made, private to the
// user, and the log's path lies in the last; the folder that was there stays
// as it was.
TEST(StateFolderCreation, MakesTheFolderAndEveryMissingParent) {
    std::string root = testing::TempDir() + "state_folder_test.XXXXXX";
    ASSERT_NE(::mkdtemp(root.data()), nullptr);
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    const PlacementFacts facts{"/opt/tools", false, root + "/a/b/state", "/home/ann"};
    EXPECT_EQ(posixcon::ProgramFilePath("/opt/tools/Dravik.Log", facts),
              root + "/a/b/state/clsConsoleToolkit/Dravik.Log");
    for (const char* made : {"/a", "/a/b", "/a/b/state", "/a/b/state/clsConsoleToolkit"}) {
        EXPECT_EQ(ModeOf(root + made), 0700u) << made;
    }
    EXPECT_EQ(ModeOf(root), 0755u);
    std::filesystem::remove_all(root);
}

}  // namespace
