// Handles, files and pipes through the POSIX backend, and the process facts.
// Nothing here needs a terminal; console calls on files and pipes must fail
// the way they fail on Windows and must not write anything.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "modDeclarations.h"

namespace {

namespace md = modDeclarations;
namespace fs = std::filesystem;

// Reads through a standard stream, not through the backend, so what a test finds on disk does not
// depend on the calls it is testing. A file that cannot be opened gives an empty string.
std::string Slurp(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Makes the parent folders first, since an ofstream creates a file but no folder. The stream is a
// temporary: it is closed at the end of the statement, so the text is on disk before the test
// opens the file.
void Put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder, which is the working directory during the test.
class Folder : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the folder's real name over the six X characters, so this must be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/posix-files-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        previous_ = fs::current_path();
        // The tests pass relative names such as "in.txt" to OpenFile, and these are looked up from
        // here.
        fs::current_path(root_);
    }
    void TearDown() override {
        // The working directory belongs to the whole process, so it is put back for the tests that
        // follow, and before the folder it points to is removed.
        fs::current_path(previous_);
        fs::remove_all(root_);
    }
    // Reads until a call fails or succeeds with 0 bytes, which is how ReadFile tells the end of a
    // file. For "data" the first call gives 4 bytes and the second gives 0.
    static std::string ReadAll(md::HANDLE handle) {
        std::string text;
        char buffer[7];
        md::DWORD count = 0;
        while (md::ReadFile(handle, buffer, sizeof buffer, &count, nullptr) != 0 && count > 0) {
            text.append(buffer, count);
        }
        return text;
    }
    // True only if the call succeeds and its count covers the whole text, so a short write counts
    // as a failure.
    static bool Write(md::HANDLE handle, const std::string& text) {
        md::DWORD count = 0;
        md::BOOL ok = md::WriteFile(handle, text.data(), static_cast<md::DWORD>(text.size()),
                                    &count, nullptr);
        return ok != 0 && count == text.size();
    }

    fs::path root_;
    fs::path previous_;
};

TEST(StandardHandles, AreNeitherZeroNorMinusOneAndCanBeReplaced) {
    md::HANDLE in = md::GetStdHandle(md::STD_INPUT_HANDLE);
    md::HANDLE out = md::GetStdHandle(md::STD_OUTPUT_HANDLE);
    for (md::HANDLE handle : {in, out}) {
        EXPECT_NE(handle, 0);
        EXPECT_NE(handle, md::INVALID_HANDLE_VALUE);
    }
    EXPECT_NE(in, out);
    // Any value is accepted, even one that is no handle, and GetStdHandle must then return the
    // same value.
    EXPECT_EQ(md::SetStdHandle(md::STD_INPUT_HANDLE, -1), 1);
    EXPECT_EQ(md::GetStdHandle(md::STD_INPUT_HANDLE), -1) << "a failed open is installed as it is";
    // Standard handles are shared by the whole process, so the real one is put back for later
    // tests.
    EXPECT_EQ(md::SetStdHandle(md::STD_INPUT_HANDLE, in), 1);
    EXPECT_EQ(md::GetStdHandle(md::STD_INPUT_HANDLE), in);
}

struct OpenCase {
    const char* name;
    const char* existing;  // file made before the open, holding "data"
    const char* asked;
};

class OpenForReading : public Folder, public testing::WithParamInterface<OpenCase> {};

TEST_P(OpenForReading, MatchesNamesAsWindowsDoes) {
    // `existing` may name folders, which Put creates. For "Dir/Sub/in.txt" asked for as
    // DIR\SUB\IN.TXT, the lookup has to turn the separators and ignore case in each folder as well
    // as in the file name.
    Put(root_ / GetParam().existing, "data");
    md::OFSTRUCT record{};
    md::HFILE file = md::OpenFile(GetParam().asked, &record, md::OF_READ);
    ASSERT_NE(file, md::HFILE_ERROR);
    EXPECT_EQ(ReadAll(file), "data");
    EXPECT_EQ(md::CloseHandle(file), 1);
}

INSTANTIATE_TEST_SUITE_P(Names, OpenForReading,
                         testing::Values(OpenCase{"Exact", "in.txt", "in.txt"},
                                         OpenCase{"UpperCased", "in.txt", "IN.TXT"},
                                         OpenCase{"MixedCaseOnDisk", "Notes.Txt", "NOTES.TXT"},
                                         OpenCase{"BackslashFolders", "Dir/Sub/in.txt",
                                                  "DIR\\SUB\\IN.TXT"},
                                         OpenCase{"SlashFolders", "Dir/in.txt", "dir/IN.txt"}),
                         [](const auto& info) { return info.param.name; });

// Both files can exist only where the file system tells letter case apart. A lookup that took the
// first match ignoring case would depend on the order of the directory and could return "upper".
TEST_F(Folder, ExactMatchWinsOverOtherCases) {
    Put(root_ / "IN.TXT", "upper");
    Put(root_ / "in.txt", "lower");
    md::OFSTRUCT record{};
    md::HFILE file = md::OpenFile("in.txt", &record, md::OF_READ);
    EXPECT_EQ(ReadAll(file), "lower");
    md::CloseHandle(file);
}

TEST_F(Folder, OpenFailuresReturnHfileError) {
    fs::create_directory(root_ / "folder");
    md::OFSTRUCT record{};
    EXPECT_EQ(md::OpenFile("missing.txt", &record, md::OF_READ), md::HFILE_ERROR);
    // The name does match "folder" when case is ignored, but a directory must not be opened as a
    // file.
    EXPECT_EQ(md::OpenFile("FOLDER", &record, md::OF_READ), md::HFILE_ERROR);
    EXPECT_EQ(md::OpenFile("", &record, md::OF_WRITE), md::HFILE_ERROR);
    // Opening for writing creates a missing file, never a missing folder on the way to it.
    EXPECT_EQ(md::OpenFile("nowhere/out.txt", &record, md::OF_WRITE), md::HFILE_ERROR);
}

// The parameter is the open style. Both styles must behave alike: create a missing file and empty
// an existing one.
class OpenForWriting : public Folder, public testing::WithParamInterface<uint32_t> {};

// With no file to match in any case, the new one keeps the upper-case name it was asked for.
TEST_P(OpenForWriting, CreatesAMissingFileAsNamed) {
    md::OFSTRUCT record{};
    md::HFILE file = md::OpenFile("OUT.TXT", &record, GetParam());
    ASSERT_NE(file, md::HFILE_ERROR);
    EXPECT_TRUE(Write(file, "new"));
    md::CloseHandle(file);
    EXPECT_EQ(Slurp(root_ / "OUT.TXT"), "new");
}

// The old text is longer than the three bytes written, so if the open did not truncate, its tail
// would still follow "new".
TEST_P(OpenForWriting, EmptiesAnExistingFileOfAnyCase) {
    Put(root_ / "out.txt", "old content, longer than the new");
    md::OFSTRUCT record{};
    md::HFILE file = md::OpenFile("OUT.TXT", &record, GetParam());
    ASSERT_NE(file, md::HFILE_ERROR);
    EXPECT_TRUE(Write(file, "new"));
    md::CloseHandle(file);
    EXPECT_EQ(Slurp(root_ / "out.txt"), "new");
    // A second file under the asked name would mean that the lookup missed out.txt and created a
    // new one.
    EXPECT_FALSE(fs::exists(root_ / "OUT.TXT"));
}

INSTANTIATE_TEST_SUITE_P(Styles, OpenForWriting,
                         testing::Values(md::OF_WRITE, md::OF_CREATE | md::OF_WRITE));

TEST_F(Folder, CloseHandleClosesOnce) {
    Put(root_ / "in.txt", "x");
    md::OFSTRUCT record{};
    md::HFILE file = md::OpenFile("in.txt", &record, md::OF_READ);
    EXPECT_EQ(md::CloseHandle(file), 1);
    // The handle is already given up, so the second close has to report failure, as must closing 0
    // and -1.
    EXPECT_EQ(md::CloseHandle(file), 0);
    EXPECT_EQ(md::CloseHandle(0), 0);
    EXPECT_EQ(md::CloseHandle(-1), 0);
    char byte;
    // Starts at a value other than 0, so the check below shows that the failing read itself set
    // the count to 0.
    md::DWORD count = 7;
    EXPECT_EQ(md::ReadFile(file, &byte, 1, &count, nullptr), 0);
    EXPECT_EQ(count, 0u);
}

// OPEN_ALWAYS opens the file if it is there and creates it if not, so the same call serves for the
// first line of a log and for later ones.
md::HANDLE OpenLog(const char* path, md::DWORD access) {
    return md::CreateFileA(path, access, md::FILE_SHARE_READ, nullptr, md::OPEN_ALWAYS,
                           md::FILE_ATTRIBUTE_NORMAL, 0);
}

class LogOpen : public Folder, public testing::WithParamInterface<md::DWORD> {};

// Each turn opens, writes and closes. The second open must keep "one" and continue behind it, with
// FILE_APPEND_DATA and with GENERIC_WRITE alike.
TEST_P(LogOpen, CreatesThenAppendsAtTheExactPath) {
    std::string path = (root_ / "Console.Log").string();
    for (const char* line : {"one\r\n", "two\r\n"}) {
        md::HANDLE log = OpenLog(path.c_str(), GetParam());
        ASSERT_NE(log, md::INVALID_HANDLE_VALUE);
        EXPECT_TRUE(Write(log, line));
        EXPECT_EQ(md::CloseHandle(log), 1);
    }
    EXPECT_EQ(Slurp(path), "one\r\ntwo\r\n");
    // Differs from Console.Log only in case. OpenFile would find the existing file, while this
    // call must create a second one.
    md::HANDLE other = OpenLog((root_ / "CONSOLE.LOG").c_str(), GetParam());
    md::CloseHandle(other);
    EXPECT_TRUE(fs::exists(root_ / "CONSOLE.LOG")) << "no case folding for CreateFileA";
}

INSTANTIATE_TEST_SUITE_P(Access, LogOpen, testing::Values(md::FILE_APPEND_DATA, md::GENERIC_WRITE));

TEST_F(Folder, CreateFileReadsExistingAndDeleteFileRemoves) {
    Put(root_ / "a.txt", "abc");
    std::string path = (root_ / "a.txt").string();
    md::HANDLE file = md::CreateFileA(path.c_str(), md::GENERIC_READ, md::FILE_SHARE_READ, nullptr,
                                      md::OPEN_EXISTING, md::FILE_ATTRIBUTE_NORMAL, 0);
    ASSERT_NE(file, md::INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadAll(file), "abc");
    md::CloseHandle(file);
    EXPECT_EQ(md::DeleteFileA(path.c_str()), 1);
    EXPECT_EQ(md::DeleteFileA(path.c_str()), 0);
    // OPEN_EXISTING does not create, so once the file is deleted the open must fail.
    EXPECT_EQ(md::CreateFileA(path.c_str(), md::GENERIC_READ, 0, nullptr, md::OPEN_EXISTING, 0, 0),
              md::INVALID_HANDLE_VALUE);
}

// The console calls on a handle that is no terminal: all fail, none writes.
TEST_F(Folder, ConsoleCallsFailOnAFile) {
    md::OFSTRUCT record{};
    md::HFILE file = md::OpenFile("out.txt", &record, md::OF_WRITE);
    // `count` starts at 9 so that the 0 expected after WriteConsoleA must come from the call.
    md::DWORD mode = 0, count = 9;
    md::CONSOLE_SCREEN_BUFFER_INFO screen{};
    md::CONSOLE_CURSOR_INFO cursor{100, 1};
    md::INPUT_RECORD input{};
    char buffer[4];
    EXPECT_EQ(md::GetConsoleMode(file, &mode), 0);
    EXPECT_EQ(md::SetConsoleMode(file, 3), 0);
    EXPECT_EQ(md::WriteConsoleA(file, "abc", 3, &count, nullptr), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(md::SetConsoleTextAttribute(file, 12), 0);
    EXPECT_EQ(md::GetConsoleScreenBufferInfo(file, &screen), 0);
    EXPECT_EQ(md::GetConsoleCursorInfo(file, &cursor), 0);
    EXPECT_EQ(md::SetConsoleCursorInfo(file, &cursor), 0);
    EXPECT_EQ(md::GetNumberOfConsoleInputEvents(file, &count), 0);
    EXPECT_EQ(md::PeekConsoleInputA(file, &input, 1, &count), 0);
    EXPECT_EQ(md::ReadConsoleA(file, buffer, sizeof buffer, &count, nullptr), 0);
    md::CloseHandle(file);
    // Still empty after all the calls: neither the text "abc" nor an escape sequence for colour or
    // cursor reached the file.
    EXPECT_EQ(Slurp(root_ / "out.txt"), "");
}

// A pipe opened through its /dev/fd name, so the handle is the backend's own.
md::HFILE OpenPipeEnd(int fd, uint32_t style) {
    md::OFSTRUCT record{};
    // Opening the /dev/fd name gives a new descriptor for the same pipe, so the original must be
    // closed. If the write end stayed open, the reader would never see the end of the data.
    md::HFILE handle = md::OpenFile(("/dev/fd/" + std::to_string(fd)).c_str(), &record, style);
    ::close(fd);
    return handle;
}

TEST(Pipes, WriteFileSendsEveryByteAndReadFileIsPlain) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    md::HFILE reader = OpenPipeEnd(ends[0], md::OF_READ);
    md::HFILE writer = OpenPipeEnd(ends[1], md::OF_WRITE);
    ASSERT_NE(reader, md::HFILE_ERROR);
    ASSERT_NE(writer, md::HFILE_ERROR);
    // More than a pipe holds, with control bytes that a pipe carries as they are.
    std::string text(1 << 20, 'x');
    // Replaces three bytes with three, so the length stays 1 << 20, which is 1048576 bytes.
    text.replace(7, 3, "\x1b[m");
    // The pipe fills long before the text is through, and WriteFile then waits for a reader.
    // Writing on the main thread would block for ever, as the reading loop would never start.
    std::thread send([&] {
        md::DWORD written = 0;
        EXPECT_EQ(md::WriteFile(writer, text.data(), static_cast<md::DWORD>(text.size()), &written,
                                nullptr),
                  1);
        EXPECT_EQ(written, text.size());
        // A pipe is no console, so this call fails. Its "a" would show up as an extra byte in
        // `received`.
        EXPECT_EQ(md::WriteConsoleA(writer, "a", 1, &written, nullptr), 0);
        EXPECT_EQ(written, 0u);
        // Closes the last write end, which lets the reading loop end with a count of 0.
        md::CloseHandle(writer);
    });
    std::string received;
    char buffer[65536];
    md::DWORD count = 0;
    while (md::ReadFile(reader, buffer, sizeof buffer, &count, nullptr) != 0 && count > 0) {
        received.append(buffer, count);
    }
    // The thread uses `text` and `writer` by reference, so it must finish before they go out of
    // scope.
    send.join();
    EXPECT_EQ(received, text) << "and 0 bytes at the end";
    md::CloseHandle(reader);
}

TEST(ProcessFacts, ModuleFileNameIsTheExecutable) {
    char expected[PATH_MAX];
    // readlink does not add a NUL, so the string is later built from its length.
    ssize_t length = ::readlink("/proc/self/exe", expected, sizeof expected);
    ASSERT_GT(length, 0);
    char path[PATH_MAX];
    ASSERT_EQ(md::GetModuleFileNameA(0, path, sizeof path), static_cast<md::DWORD>(length));
    EXPECT_EQ(std::string(path), std::string(expected, static_cast<size_t>(length)));
    char small[5];
    // Five bytes hold four characters and the NUL. A cut name returns the size of the buffer, 5,
    // and not the 4 characters stored.
    EXPECT_EQ(md::GetModuleFileNameA(0, small, sizeof small), 5u) << "cut, as Windows cuts it";
    EXPECT_EQ(std::string(small), std::string(expected, 4));
    EXPECT_EQ(md::PathSeparator(), '/');
}

}  // namespace
