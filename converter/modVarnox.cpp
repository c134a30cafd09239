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

#include "modPeLayout.h"
#include "modVarnoxOptions.h"
#include "modVarnoxPlatform.h"

namespace modVarnox {
namespace {

namespace vp = modVarnoxPlatform;

// The header window: the first 512 bytes of the file, zero where the file is
// shorter or could not be read.
constexpr int32_t kWindowSize = 512;
using HeaderWindow = std::array<uint8_t, kWindowSize>;

namespace pl = modPeLayout;
constexpr uint8_t kConsoleSubsystem = pl::kSubsystemWindowsCui;
static_assert(pl::kSubsystemFromNewHeader == 92, "the classic form writes L + 92 and L + 93");

const std::string kNotExecutable = "Failed -- File is not an executable file.";
const std::string kDos16 = "Failed -- File is 16-bit MSDOS EXE file.";
const std::string kNotCorrectType = "Failed -- Not correct file type.";
const std::string kUnknownNt = "Failed -- File is unknown 32-bit NT executable file.";
const std::string kAlreadyConsole = "Failed -- Already a console app";
const std::string kErrorConverting = "Failed -- Error converting to console app: ";
const std::string kConverted = "Success -- Converted file to console app.";
const std::string kSuccessPrefix = "Success -- ";
const std::string kTitle = "Varnox";

// The field of xlngWidth bytes at xlngOffset of the window (a 32-bit signed
// offset, negative or past the window when L is); false when it does not lie
// wholly in the window.
bool FieldAt(const HeaderWindow& xbytWindow, int64_t xlngOffset, int64_t xlngWidth,
             uint64_t& xlngValue) {
    return pl::ReadField(xbytWindow.data(), kWindowSize, xlngOffset, xlngWidth, xlngValue);
}

bool HasPair(const HeaderWindow& xbytWindow, int64_t xlngOffset, uint8_t xbytFirst,
             uint8_t xbytSecond) {
    uint64_t lngValue = 0;
    return FieldAt(xbytWindow, xlngOffset, 2, lngValue) &&
           lngValue == (static_cast<uint64_t>(xbytSecond) << 8 | xbytFirst);
}

// The header tests in their fixed order. Returns the text of the first test
// that fails, or an empty text when the file is to be rewritten; xlngNewHeader
// then holds L, which is 0 to 508.
std::string TestHeader(const HeaderWindow& xbytWindow, int32_t& xlngNewHeader) {
    uint64_t lngValue = 0;
    if (!HasPair(xbytWindow, pl::kDosMagic, 'M', 'Z')) return kNotExecutable;
    if (!FieldAt(xbytWindow, pl::kDosRelocTable, 2, lngValue) || lngValue < pl::kNewStyleRelocTable)
        return kDos16;
    if (!FieldAt(xbytWindow, pl::kDosNewHeader, 4, lngValue)) return kNotCorrectType;
    const int32_t lngNewHeader = static_cast<int32_t>(static_cast<uint32_t>(lngValue));
    if (!HasPair(xbytWindow, lngNewHeader, 'P', 'E')) return kNotCorrectType;
    if (!HasPair(xbytWindow, int64_t{lngNewHeader} + 2, 0, 0)) return kUnknownNt;
    // With L from 420 to 508 the Subsystem byte lies beyond the window and is
    // not looked at: such a file is rewritten whatever the field holds.
    if (FieldAt(xbytWindow, int64_t{lngNewHeader} + pl::kSubsystemFromNewHeader, 1, lngValue) &&
        lngValue == kConsoleSubsystem) {
        return kAlreadyConsole;
    }
    xlngNewHeader = lngNewHeader;
    return std::string();
}

// Writes the console subsystem as the two bytes 0x03, 0x00 at L + 92. A file
// that ends before L + 94 cannot hold an optional header; it is reported as an
// unknown executable and never lengthened.
std::string Rewrite(vp::FileHandle xhFile, int32_t xlngNewHeader) {
    const int64_t lngSubsystem = int64_t{xlngNewHeader} + pl::kSubsystemFromNewHeader;
    static constexpr uint8_t bytField[2] = {kConsoleSubsystem, 0};
    int64_t lngLength = 0;
    modStatus::Status udtStatus = vp::FileLength(xhFile, lngLength);
    if (!udtStatus.Ok()) return kErrorConverting + udtStatus.strReason;
    if (lngLength < lngSubsystem + static_cast<int64_t>(sizeof bytField)) return kUnknownNt;
    udtStatus = vp::WriteAt(xhFile, lngSubsystem, bytField, sizeof bytField);
    if (!udtStatus.Ok()) return kErrorConverting + udtStatus.strReason;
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
// A box that could not be shown (its line not written) fails the run.
int Report(const std::string& xstrText, uint32_t xlngIcon) {
    const bool blnShown = vp::ShowMessage(xstrText, kTitle, vp::MB_OK | xlngIcon);
    return blnShown && xstrText.starts_with(kSuccessPrefix) ? 0 : 1;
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
