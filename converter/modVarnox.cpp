// Varnox's logic: the header tests and the rewrite (ConvertToConsole), the
// existence test (FileExists) and the front end (Main), which hands a command
// line whose first argument begins with "--" to the options form
// (modVarnoxOptions). The platform is reached only through modVarnoxPlatform.h.
#include "modVarnox.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "modVarnoxOptions.h"
#include "modVarnoxPlatform.h"

namespace modVarnox {
namespace {

namespace vp = modVarnoxPlatform;

// The header window: the first 512 bytes of the file, zero where the file is
// shorter or could not be read.
constexpr int32_t kWindowSize = 512;
using HeaderWindow = std::array<uint8_t, kWindowSize>;

// IMAGE_DOS_HEADER fields.
constexpr int32_t kOffsetMagic = 0;        // e_magic, "MZ"
constexpr int32_t kOffsetRelocTable = 24;  // e_lfarlc, 16-bit unsigned
constexpr int32_t kOffsetNewHeader = 60;   // e_lfanew, 32-bit signed: L
constexpr uint16_t kNewStyleRelocTable = 64;

// From L: the 4-byte signature "PE\0\0", the 20-byte IMAGE_FILE_HEADER, then
// the optional header, whose Subsystem lies at 68 in PE32 and PE32+ alike.
constexpr int32_t kSignatureSize = 4;
constexpr int32_t kFileHeaderSize = 20;
constexpr int32_t kSubsystemInOptionalHeader = 68;
constexpr int32_t kSubsystemFromSignature =
    kSignatureSize + kFileHeaderSize + kSubsystemInOptionalHeader;
static_assert(kSubsystemFromSignature == 92);
constexpr uint8_t kConsoleSubsystem = 3;  // IMAGE_SUBSYSTEM_WINDOWS_CUI

const std::string kNotExecutable = "Failed -- File is not an executable file.";
const std::string kDos16 = "Failed -- File is 16-bit MSDOS EXE file.";
const std::string kNotCorrectType = "Failed -- Not correct file type.";
const std::string kUnknownNt = "Failed -- File is unknown 32-bit NT executable file.";
const std::string kAlreadyConsole = "Failed -- Already a console app";
const std::string kErrorConverting = "Failed -- Error converting to console app: ";
const std::string kConverted = "Success -- Converted file to console app.";
const std::string kSuccessPrefix = "Success -- ";
const std::string kTitle = "Varnox";

// True when the offsets from xlngBase to xlngBase + xlngExtra all lie in the
// window. The sum is 32-bit signed; one that would overflow lies outside.
bool InWindow(int32_t xlngBase, int32_t xlngExtra) {
    int32_t lngLast = 0;
    if (__builtin_add_overflow(xlngBase, xlngExtra, &lngLast)) return false;
    return xlngBase >= 0 && lngLast < kWindowSize;
}

uint16_t WordAt(const HeaderWindow& xbytWindow, int32_t xlngOffset) {
    return static_cast<uint16_t>(xbytWindow[xlngOffset] | xbytWindow[xlngOffset + 1] << 8);
}

int32_t LongAt(const HeaderWindow& xbytWindow, int32_t xlngOffset) {
    uint32_t lngValue = 0;
    for (int32_t lngIndex = 3; lngIndex >= 0; --lngIndex)
        lngValue = lngValue << 8 | xbytWindow[xlngOffset + lngIndex];
    return static_cast<int32_t>(lngValue);
}

bool HasPair(const HeaderWindow& xbytWindow, int32_t xlngOffset, uint8_t xbytFirst,
             uint8_t xbytSecond) {
    return xbytWindow[xlngOffset] == xbytFirst && xbytWindow[xlngOffset + 1] == xbytSecond;
}

// The header tests in their fixed order. Returns the text of the first test
// that fails, or an empty text when the file is to be rewritten; xlngNewHeader
// then holds L, which is 0 to 508.
std::string TestHeader(const HeaderWindow& xbytWindow, int32_t& xlngNewHeader) {
    if (!HasPair(xbytWindow, kOffsetMagic, 'M', 'Z')) return kNotExecutable;
    if (WordAt(xbytWindow, kOffsetRelocTable) < kNewStyleRelocTable) return kDos16;
    const int32_t lngNewHeader = LongAt(xbytWindow, kOffsetNewHeader);
    if (!InWindow(lngNewHeader, 1) || !HasPair(xbytWindow, lngNewHeader, 'P', 'E'))
        return kNotCorrectType;
    if (!InWindow(lngNewHeader, 3) || !HasPair(xbytWindow, lngNewHeader + 2, 0, 0))
        return kUnknownNt;
    // With L from 420 to 508 the Subsystem byte lies beyond the window and is
    // not looked at: such a file is rewritten whatever the field holds.
    if (InWindow(lngNewHeader, kSubsystemFromSignature) &&
        xbytWindow[lngNewHeader + kSubsystemFromSignature] == kConsoleSubsystem) {
        return kAlreadyConsole;
    }
    xlngNewHeader = lngNewHeader;
    return std::string();
}

// Writes the console subsystem as the two bytes 0x03, 0x00 at L + 92. A file
// that ends before L + 94 cannot hold an optional header; it is reported as an
// unknown executable and never lengthened.
std::string Rewrite(vp::FileHandle xhFile, int32_t xlngNewHeader) {
    const int32_t lngSubsystem = xlngNewHeader + kSubsystemFromSignature;
    static constexpr uint8_t bytField[2] = {kConsoleSubsystem, 0};
    std::string strError;
    const int64_t lngLength = vp::FileLength(xhFile, strError);
    if (lngLength < 0) return kErrorConverting + strError;
    if (lngLength < lngSubsystem + static_cast<int64_t>(sizeof bytField)) return kUnknownNt;
    if (!vp::WriteAt(xhFile, lngSubsystem, bytField, sizeof bytField, strError)) {
        return kErrorConverting + strError;
    }
    return kConverted;
}

// The text with leading and trailing spaces removed; only the space character
// counts, tabs and other blanks stay.
std::string TrimSpaces(const std::string& xstrText) {
    const size_t lngFirst = xstrText.find_first_not_of(' ');
    if (lngFirst == std::string::npos) return std::string();
    return xstrText.substr(lngFirst, xstrText.find_last_not_of(' ') - lngFirst + 1);
}

// Shows the one box of the run and turns its text into the exit status.
int Report(const std::string& xstrText, uint32_t xlngIcon) {
    vp::ShowMessage(xstrText, kTitle, vp::MB_OK | xlngIcon);
    return xstrText.starts_with(kSuccessPrefix) ? 0 : 1;
}

}  // namespace

std::string ConvertToConsole(const std::string& xstrPath) {
    // Nothing is opened for a path that names no ordinary file, so there is
    // nothing to close on this way out.
    if (!vp::IsOrdinaryFile(xstrPath))
        return "Failed -- The file, " + xstrPath + ", does not exist!";
    // A failed open or read leaves the window zero, which the first test
    // rejects; a short file leaves zeros beyond its end.
    HeaderWindow bytWindow{};
    const vp::FileHandle hFile = vp::OpenShared(xstrPath);
    if (hFile != vp::kNoFile) vp::ReadAtStart(hFile, bytWindow.data(), kWindowSize);
    int32_t lngNewHeader = 0;
    std::string strOutcome = TestHeader(bytWindow, lngNewHeader);
    if (strOutcome.empty()) strOutcome = Rewrite(hFile, lngNewHeader);
    vp::CloseFile(hFile);
    return strOutcome;
}

VBBool FileExists(const std::string& xstrPath) {
    const vp::FileHandle hFile = vp::OpenExclusive(xstrPath);
    if (hFile == vp::kNoFile) return kFalse;
    vp::CloseFile(hFile);
    return kTrue;
}

int Main() {
    const std::vector<std::string> strArgs = vp::ProcessArguments();
    if (modVarnoxOptions::IsOptionsForm(strArgs)) return modVarnoxOptions::Run(strArgs);
    std::string strTail = vp::CommandLineTail();
    if (TrimSpaces(strTail).empty()) {
        return Report("You must enter the name of an executable file.", vp::MB_ICONEXCLAMATION);
    }
    // The whole untrimmed tail is searched and extended, folder names and
    // trailing spaces included.
    if (strTail.find('.') == std::string::npos) strTail += ".EXE";
    if (FileExists(strTail) != kTrue) {
        return Report("The file, " + TrimSpaces(strTail) + ", does not exist.", vp::MB_ICONHAND);
    }
    return Report(ConvertToConsole(strTail), vp::MB_ICONINFORMATION);
}

}  // namespace modVarnox
