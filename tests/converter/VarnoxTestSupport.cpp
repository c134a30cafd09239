/*
 * Gives the converter tests scratch folders, whole-file reads and writes, synthetic executable
 * headers and a way to run a program. A test typically builds an image in memory, writes it into a
 * scratch folder and runs the converter there. The run forks a child whose output goes to two
 * files in a separate scratch folder, which the parent reads back after the child has ended.
 * Failed set-up in the test process throws, while the forked child reports failure through its
 * exit status.
 */
#include "VarnoxTestSupport.h"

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
    // mkdtemp replaces the six X characters in place, so it needs a writable string.
    std::string strTemplate = fs::path(::testing::TempDir()) / "varnoxXXXXXX";
    if (::mkdtemp(strTemplate.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_strPath = strTemplate;
    // The whole path is searched, so a dot in a parent folder is refused too.
    if (m_strPath.find('.') != std::string::npos) {
        throw std::runtime_error("temporary folder holds a dot: " + m_strPath);
    }
}

ScratchDir::~ScratchDir() {
    // With an error code remove_all reports failure without throwing, which would end the process
    // if it left a destructor.
    std::error_code udtIgnored;
    fs::remove_all(m_strPath, udtIgnored);
}

Bytes ReadBytes(const std::string& xstrPath) {
    std::ifstream udtIn(xstrPath, std::ios::binary);
    if (!udtIn) throw std::runtime_error("cannot read " + xstrPath);
    return Bytes(std::istreambuf_iterator<char>(udtIn), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& xstrPath, const Bytes& xbytData) {
    std::ofstream udtOut(xstrPath, std::ios::binary | std::ios::trunc);
    udtOut.write(reinterpret_cast<const char*>(xbytData.data()),
                 static_cast<std::streamsize>(xbytData.size()));
    if (!udtOut) throw std::runtime_error("cannot write " + xstrPath);
}

Bytes BuildHeader(const HeaderImage& xudtImage) {
    Bytes bytFile(static_cast<size_t>(xudtImage.lngSize), 0);
    const auto put = [&](int64_t xlngAt, uint8_t xbytValue) {
        // Bytes outside the file are dropped, which lets a case cut a field in half: with size 221
        // and L = 128, the low Subsystem byte lands at 220 and the high one at 221 is lost.
        if (xlngAt >= 0 && xlngAt < xudtImage.lngSize) bytFile[xlngAt] = xbytValue;
    };
    // Widened to 64 bits so that adding 93 to INT32_MAX cannot overflow.
    const int64_t lngL = xudtImage.lngNewHeader;
    for (int i = 0; i < 4; ++i) put(lngL + i, xudtImage.bytSignature[i]);
    put(lngL + 92, static_cast<uint8_t>(xudtImage.intSubsystem));
    put(lngL + 93, static_cast<uint8_t>(xudtImage.intSubsystem >> 8));
    // Written after the signature so that with L = 0 the magic bytes replace its first two.
    put(0, xudtImage.bytMagic[0]);
    put(1, xudtImage.bytMagic[1]);
    put(24, static_cast<uint8_t>(xudtImage.intRelocTable));
    put(25, static_cast<uint8_t>(xudtImage.intRelocTable >> 8));
    // Going through unsigned keeps the bit pattern of negative offsets: -4 is stored as FC FF FF
    // FF.
    const auto lngRaw = static_cast<uint32_t>(xudtImage.lngNewHeader);
    for (int i = 0; i < 4; ++i) put(60 + i, static_cast<uint8_t>(lngRaw >> (8 * i)));
    return bytFile;
}

uint16_t SubsystemOf(const Bytes& xbytFile) {
    // The bytes are little-endian, so 80 00 00 00 gives L = 128. A file too short for the offset
    // or the field makes at() throw.
    const uint32_t lngL = xbytFile.at(60) | xbytFile.at(61) << 8 | xbytFile.at(62) << 16 |
                          static_cast<uint32_t>(xbytFile.at(63)) << 24;
    return static_cast<uint16_t>(xbytFile.at(lngL + 92) | xbytFile.at(lngL + 93) << 8);
}

namespace {

// In the child: the folder, empty input, output to the two files, then exec.
[[noreturn]] void StartChild(const std::string& xstrProgram,
                             const std::vector<std::string>& xstrArgs,
                             const std::string& xstrFolder, const std::string& xstrOut,
                             const std::string& xstrErr) {
    std::vector<char*> strArgv;
    strArgv.push_back(const_cast<char*>(xstrProgram.c_str()));
    for (const std::string& strArg : xstrArgs) strArgv.push_back(const_cast<char*>(strArg.c_str()));
    strArgv.push_back(nullptr);
    const int intIn = ::open("/dev/null", O_RDONLY);
    // Opened before chdir, so relative output paths would still start from the caller's folder,
    // whereas a relative program path is looked up in the new one.
    const int intOut = ::open(xstrOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int intErr = ::open(xstrErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (intIn < 0 || intOut < 0 || intErr < 0 || ::chdir(xstrFolder.c_str()) != 0) _exit(126);
    ::dup2(intIn, 0);
    ::dup2(intOut, 1);
    ::dup2(intErr, 2);
    ::execv(xstrProgram.c_str(), strArgv.data());
    // Reached only when execv fails. _exit keeps the child from returning into the test run or
    // flushing buffers copied from the parent.
    _exit(127);
}

std::string ReadText(const std::string& xstrPath) {
    const Bytes bytText = ReadBytes(xstrPath);
    return std::string(bytText.begin(), bytText.end());
}

}  // namespace

RunResult RunProgram(const std::string& xstrProgram, const std::vector<std::string>& xstrArgs,
                     const std::string& xstrFolder) {
    // Files, unlike pipes, cannot fill up and block the child while the parent waits. The folder
    // goes when this function returns, so both texts are read first.
    ScratchDir udtCapture;
    const std::string strOut = udtCapture / "stdout";
    const std::string strErr = udtCapture / "stderr";
    const pid_t lngChild = ::fork();
    if (lngChild < 0) throw std::runtime_error("fork failed");
    if (lngChild == 0) StartChild(xstrProgram, xstrArgs, xstrFolder, strOut, strErr);
    int intStatus = 0;
    // A signal can interrupt the wait before the child ends, so EINTR just waits again.
    while (::waitpid(lngChild, &intStatus, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    RunResult udtResult;
    // A child killed by a signal has no exit status, and the field then keeps its initial value.
    if (WIFEXITED(intStatus)) udtResult.intExitStatus = WEXITSTATUS(intStatus);
    udtResult.strOut = ReadText(strOut);
    udtResult.strErr = ReadText(strErr);
    return udtResult;
}

}  // namespace varnox_test
