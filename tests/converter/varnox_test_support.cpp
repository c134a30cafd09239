/*
 * Gives the tests their scratch folders, file access, synthetic PE headers and child processes.
 * RunProgram forks, StartChild sends the child's output to two files in a temporary ScratchDir,
 * and the parent reads them back once the child has ended. BuildHeader and SubsystemOf share one
 * layout: the header's offset is stored at byte 60 and the subsystem 92 bytes past that offset.
 */
#include "varnox_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace varnox_test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
    std::string pathTemplate = fs::path(::testing::TempDir()) / "varnoxXXXXXX";
    // mkdtemp overwrites the X's in place, so it needs the string's own writable buffer.
    if (::mkdtemp(pathTemplate.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pathTemplate;
    if (path_.find('.') != std::string::npos) {
        throw std::runtime_error("temporary folder holds a dot: " + path_);
    }
}

ScratchDir::~ScratchDir() {
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes BuildHeader(const HeaderImage& image) {
    Bytes file(static_cast<size_t>(image.size), 0);
    // Offsets are 64-bit, so a negative or very large newHeader neither wraps nor writes outside
    // the vector; such bytes are dropped.
    const auto put = [&](int64_t at, uint8_t value) {
        if (at >= 0 && at < image.size) file[at] = value;
    };
    const int64_t l = image.newHeader;
    for (int i = 0; i < 4; ++i) put(l + i, image.signature[i]);
    // Low byte first: with newHeader 128, subsystem 2 puts 2 at byte 220 and 0 at 221.
    put(l + 92, static_cast<uint8_t>(image.subsystem));
    put(l + 93, static_cast<uint8_t>(image.subsystem >> 8));
    put(0, image.magic[0]);
    put(1, image.magic[1]);
    put(24, static_cast<uint8_t>(image.relocTable));
    put(25, static_cast<uint8_t>(image.relocTable >> 8));
    const auto raw = static_cast<uint32_t>(image.newHeader);
    for (int i = 0; i < 4; ++i) put(60 + i, static_cast<uint8_t>(raw >> (8 * i)));
    return file;
}

uint16_t SubsystemOf(const Bytes& file) {
    // The top byte is widened to unsigned before the shift, since 0x80 << 24 does not fit in an
    // int. A file too short for these reads makes at() throw.
    const uint32_t l = file.at(60) | file.at(61) << 8 | file.at(62) << 16 |
                       static_cast<uint32_t>(file.at(63)) << 24;
    return static_cast<uint16_t>(file.at(l + 92) | file.at(l + 93) << 8);
}

namespace {

// In the child: the folder, empty input, output to the two files, then exec.
[[noreturn]] void StartChild(const std::string& program, const std::vector<std::string>& args,
                             const std::string& folder, const std::string& out,
                             const std::string& err) {
    // The pointers borrow from program and args, which must stay alive until execv; the null entry
    // ends the list.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int inFd = ::open("/dev/null", O_RDONLY);
    // Opened before chdir, so a relative output path would still resolve against the parent's
    // folder.
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (inFd < 0 || outFd < 0 || errFd < 0 || ::chdir(folder.c_str()) != 0) _exit(126);
    ::dup2(inFd, 0);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    ::execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied from
    // the parent, which would otherwise run or be flushed twice.
    _exit(127);
}

std::string ReadText(const std::string& path) {
    const Bytes text = ReadBytes(path);
    return std::string(text.begin(), text.end());
}

}  // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& folder) {
    ScratchDir capture;
    const std::string out = capture / "stdout";
    const std::string err = capture / "stderr";
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) StartChild(program, args, folder, out, err);
    int status = 0;
    // A signal can interrupt the wait, so EINTR retries instead of giving up on a running child.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    RunResult result;
    // A child killed by a signal has no exit status, so the result keeps its -1.
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    result.out = ReadText(out);
    result.err = ReadText(err);
    return result;
}

}  // namespace varnox_test
