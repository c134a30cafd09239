// modVarnoxOptions: argument parsing, the change and the print of one file,
// and the report lines. Files are reached only through modVarnoxPlatform; the
// headers and the checksum are modPeImage's.
#include "modVarnoxOptions.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "modAuthenticode.h"
#include "modPeImage.h"
#include "modVarnoxPlatform.h"

#ifndef VARNOX_VERSION
#error "VARNOX_VERSION must be set to the project's version"
#endif

namespace modVarnoxOptions {
namespace {

namespace vp = modVarnoxPlatform;
namespace pe = modPeImage;
namespace au = modAuthenticode;
namespace pl = modPeLayout;
using modStatus::Status;

constexpr int kExitSuccess = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct Options {
    bool blnHelp = false;
    bool blnVersion = false;
    bool blnPrint = false;
    bool blnJson = false;
    bool blnChecksum = false;
    bool blnForce = false;
    bool blnDryRun = false;
    bool blnSubsystem = false;
    uint16_t intSubsystem = 0;
    bool blnSubsystemVersion = false;
    uint16_t intMajor = 0;
    uint16_t intMinor = 0;
    std::vector<std::string> strFiles;
};

// The header bytes from MajorSubsystemVersion to the end of Subsystem: every
// field the options form may change lies in them.
constexpr int64_t kSpanStart = pl::kMajorSubsystemVersion;
constexpr int64_t kSpanEnd = pl::kSubsystem + 2;
using HeaderSpan = std::array<uint8_t, kSpanEnd - kSpanStart>;

std::string Hex32(uint32_t xlngValue) {
    char strBuffer[16];
    std::snprintf(strBuffer, sizeof strBuffer, "0x%08x", xlngValue);
    return strBuffer;
}

std::string SubsystemText(uint16_t xintValue) {
    return pe::SubsystemName(xintValue) + " (" + std::to_string(xintValue) + ")";
}

std::string VersionText(uint16_t xintMajor, uint16_t xintMinor) {
    return std::to_string(xintMajor) + "." + std::to_string(xintMinor);
}

// 0 to 65535 in decimal digits.
bool ParseVersionPart(const std::string& xstrText, uint16_t& xintValue) {
    if (xstrText.empty() || xstrText.size() > 5) return false;
    uint32_t lngValue = 0;
    for (const char chrDigit : xstrText) {
        if (chrDigit < '0' || chrDigit > '9') return false;
        lngValue = lngValue * 10 + static_cast<uint32_t>(chrDigit - '0');
    }
    xintValue = static_cast<uint16_t>(lngValue);
    return lngValue <= 0xFFFF;
}

// NAME[:MAJOR[.MINOR]]; a MAJOR alone sets MINOR to 0.
std::string ParseSubsystemValue(const std::string& xstrValue, Options& xudtOptions) {
    const size_t lngColon = xstrValue.find(':');
    const std::string strName = xstrValue.substr(0, lngColon);
    if (!pe::ParseSubsystem(strName, xudtOptions.intSubsystem))
        return "unknown subsystem: " + strName + " (varnox --help lists the names)";
    xudtOptions.blnSubsystem = true;
    if (lngColon == std::string::npos) return std::string();
    const std::string strVersion = xstrValue.substr(lngColon + 1);
    const size_t lngDot = strVersion.find('.');
    xudtOptions.blnSubsystemVersion = true;
    if (!ParseVersionPart(strVersion.substr(0, lngDot), xudtOptions.intMajor) ||
        (lngDot != std::string::npos &&
         !ParseVersionPart(strVersion.substr(lngDot + 1), xudtOptions.intMinor))) {
        return "bad subsystem version: " + strVersion + " (MAJOR[.MINOR], each 0 to 65535)";
    }
    return std::string();
}

// One option; xlngIndex moves past a value taken from the next argument.
std::string ParseOption(const std::vector<std::string>& xstrArgs, size_t& xlngIndex,
                        Options& xudtOptions) {
    const std::string& strArg = xstrArgs[xlngIndex];
    const std::array<std::pair<const char*, bool Options::*>, 7> kFlags = {{
        {"--help", &Options::blnHelp},
        {"--version", &Options::blnVersion},
        {"--print", &Options::blnPrint},
        {"--json", &Options::blnJson},
        {"--checksum", &Options::blnChecksum},
        {"--force", &Options::blnForce},
        {"--dry-run", &Options::blnDryRun},
    }};
    for (const auto& [strName, blnMember] : kFlags) {
        if (strArg == strName) {
            xudtOptions.*blnMember = true;
            return std::string();
        }
    }
    if (strArg.starts_with("--subsystem="))
        return ParseSubsystemValue(strArg.substr(12), xudtOptions);
    if (strArg != "--subsystem") return "unknown option: " + strArg;
    if (++xlngIndex == xstrArgs.size()) return "--subsystem needs a value: NAME[:MAJOR[.MINOR]]";
    return ParseSubsystemValue(xstrArgs[xlngIndex], xudtOptions);
}

// What the options ask for must make one job, and it needs files.
std::string CheckCombination(Options& xudtOptions) {
    if (xudtOptions.blnHelp || xudtOptions.blnVersion) return std::string();
    const bool blnChange = xudtOptions.blnSubsystem || xudtOptions.blnChecksum;
    if (xudtOptions.blnJson && !blnChange) xudtOptions.blnPrint = true;
    if (xudtOptions.blnPrint && blnChange)
        return "--print and --json change nothing; give them without --subsystem and --checksum";
    if (xudtOptions.blnPrint && (xudtOptions.blnDryRun || xudtOptions.blnForce))
        return "--dry-run and --force go with --subsystem or --checksum, not with --print";
    if (!blnChange && !xudtOptions.blnPrint)
        return "nothing to do: give --subsystem, --checksum or --print";
    if (xudtOptions.strFiles.empty()) return "no file given";
    return std::string();
}

std::string ParseArguments(const std::vector<std::string>& xstrArgs, Options& xudtOptions) {
    bool blnFilesOnly = false;
    for (size_t lngIndex = 0; lngIndex < xstrArgs.size(); ++lngIndex) {
        const std::string& strArg = xstrArgs[lngIndex];
        if (blnFilesOnly || !strArg.starts_with("-") || strArg == "-") {
            xudtOptions.strFiles.push_back(strArg);
        } else if (strArg == "--") {
            blnFilesOnly = true;
        } else {
            const std::string strProblem = ParseOption(xstrArgs, lngIndex, xudtOptions);
            if (!strProblem.empty()) return strProblem;
        }
    }
    return CheckCombination(xudtOptions);
}

std::string SubsystemList() {
    std::string strList;
    for (const uint16_t intValue : pe::SubsystemValues()) {
        std::string strNames;
        for (const std::string& strName : pe::SubsystemNames(intValue))
            strNames += (strNames.empty() ? "" : "|") + strName;
        char strNumber[8];
        std::snprintf(strNumber, sizeof strNumber, "%4u  ", intValue);
        strList += strNumber + strNames + "\n";
    }
    return strList;
}

std::string HelpText() {
    return "Usage: varnox FILE\n"
           "       varnox --subsystem NAME[:MAJOR[.MINOR]] [--checksum] [--dry-run] [--force]"
           " [--] FILE...\n"
           "       varnox --checksum [--dry-run] [--] FILE...\n"
           "       varnox --print [--json] [--] FILE...\n"
           "Without options, marks a windowed 32-bit program as a console program.\n"
           "Options:\n"
           "  --subsystem NAME[:MAJOR[.MINOR]]\n"
           "              set the Subsystem field, and with a version the subsystem\n"
           "              version (MINOR 0 when left out), on PE32 and PE32+ files\n"
           "  --checksum  set CheckSum to the file's PE checksum, after any other change\n"
           "  --print     show format, machine, EXE or DLL, subsystem, version, CheckSum\n"
           "              and signature of each file, one line each; changes nothing\n"
           "  --json      as --print, one JSON object per line\n"
           "  --dry-run   say what would change, write nothing\n"
           "  --force     change a signed file although its signature will no longer verify\n"
           "  --help      show this text\n"
           "  --version   show the version\n"
           "  --          end of the options; every later argument is a file\n"
           "Subsystems, by number or by name (letter case does not matter):\n" +
           SubsystemList() +
           "Exit status: 0 when every file succeeded, 1 when any failed, 2 for a usage error.\n"
           "Example: varnox --subsystem console:6.0 --checksum prog.exe\n";
}

void WriteText(const std::string& xstrText) {
    size_t lngStart = 0;
    while (lngStart < xstrText.size()) {
        const size_t lngEnd = xstrText.find('\n', lngStart);
        vp::WriteLine(xstrText.substr(lngStart, lngEnd - lngStart), false);
        lngStart = lngEnd == std::string::npos ? xstrText.size() : lngEnd + 1;
    }
}

// The outcome of one file: its report line and whether it succeeded.
struct FileReport {
    bool blnOk = false;
    std::string strLine;
};

FileReport Failed(const std::string& xstrPath, const std::string& xstrReason) {
    return {false, xstrPath + ": " + xstrReason + "; the file is unchanged"};
}

pe::ReadFunction ReaderOf(vp::FileHandle xhFile) {
    return [xhFile](int64_t xlngOffset, uint8_t* xbytBuffer, int64_t xlngCount, int64_t& xlngRead) {
        return vp::ReadAt(xhFile, xlngOffset, xbytBuffer, xlngCount, xlngRead);
    };
}

void PutWord(HeaderSpan& xbytSpan, int64_t xlngField, uint32_t xlngValue, int32_t xlngWidth) {
    for (int32_t lngIndex = 0; lngIndex < xlngWidth; ++lngIndex)
        xbytSpan[xlngField - kSpanStart + lngIndex] =
            static_cast<uint8_t>(xlngValue >> (8 * lngIndex));
}

// The open file with its headers: what both the change and the print need.
struct OpenImage {
    vp::FileHandle hFile = vp::kNoFile;
    pe::PeHeaders udtHeaders;
    ~OpenImage() { vp::CloseFile(hFile); }
};

std::string Open(const std::string& xstrPath, bool xblnWrite, OpenImage& xudtImage) {
    Status udtStatus = vp::OpenForOptions(xstrPath, xblnWrite, xudtImage.hFile);
    if (!udtStatus.Ok()) return udtStatus.strReason;
    int64_t lngLength = 0;
    udtStatus = vp::FileLength(xudtImage.hFile, lngLength);
    if (!udtStatus.Ok()) return "cannot read: " + udtStatus.strReason;
    return pe::ReadHeaders(ReaderOf(xudtImage.hFile), lngLength, xudtImage.udtHeaders).strReason;
}

// What a change will write: the new field values and the span they lie in.
struct Change {
    uint16_t intSubsystem = 0;
    uint16_t intMajor = 0;
    uint16_t intMinor = 0;
    uint32_t lngCheckSum = 0;
    HeaderSpan bytSpan{};
    int64_t lngFirst = kSpanEnd;  // the changed bytes lie from lngFirst to lngLast
    int64_t lngLast = kSpanStart;
};

void Mark(Change& xudtChange, int64_t xlngFrom, int64_t xlngTo) {
    xudtChange.lngFirst = std::min(xudtChange.lngFirst, xlngFrom);
    xudtChange.lngLast = std::max(xudtChange.lngLast, xlngTo);
}

// The subsystem and version fields as the options set them, in the span.
void PlanFields(const Options& xudtOptions, const pe::PeHeaders& xudtOld, Change& xudtChange) {
    xudtChange.intSubsystem =
        xudtOptions.blnSubsystem ? xudtOptions.intSubsystem : xudtOld.intSubsystem;
    xudtChange.intMajor =
        xudtOptions.blnSubsystemVersion ? xudtOptions.intMajor : xudtOld.intMajorSubsystemVersion;
    xudtChange.intMinor =
        xudtOptions.blnSubsystemVersion ? xudtOptions.intMinor : xudtOld.intMinorSubsystemVersion;
    xudtChange.lngCheckSum = xudtOld.lngCheckSum;
    if (xudtChange.intSubsystem != xudtOld.intSubsystem) Mark(xudtChange, pl::kSubsystem, kSpanEnd);
    if (xudtChange.intMajor != xudtOld.intMajorSubsystemVersion ||
        xudtChange.intMinor != xudtOld.intMinorSubsystemVersion) {
        Mark(xudtChange, pl::kMajorSubsystemVersion, pl::kMinorSubsystemVersion + 2);
    }
    PutWord(xudtChange.bytSpan, pl::kSubsystem, xudtChange.intSubsystem, 2);
    PutWord(xudtChange.bytSpan, pl::kMajorSubsystemVersion, xudtChange.intMajor, 2);
    PutWord(xudtChange.bytSpan, pl::kMinorSubsystemVersion, xudtChange.intMinor, 2);
}

std::string DescribeChange(const pe::PeHeaders& xudtOld, const Change& xudtChange) {
    std::string strText;
    const auto fnAdd = [&](const std::string& xstrPart) {
        strText += (strText.empty() ? "" : ", ") + xstrPart;
    };
    if (xudtChange.intSubsystem != xudtOld.intSubsystem)
        fnAdd("subsystem " + SubsystemText(xudtOld.intSubsystem) + " -> " +
              SubsystemText(xudtChange.intSubsystem));
    if (xudtChange.intMajor != xudtOld.intMajorSubsystemVersion ||
        xudtChange.intMinor != xudtOld.intMinorSubsystemVersion)
        fnAdd("subsystem version " +
              VersionText(xudtOld.intMajorSubsystemVersion, xudtOld.intMinorSubsystemVersion) +
              " -> " + VersionText(xudtChange.intMajor, xudtChange.intMinor));
    if (xudtChange.lngCheckSum != xudtOld.lngCheckSum)
        fnAdd("CheckSum " + Hex32(xudtOld.lngCheckSum) + " -> " + Hex32(xudtChange.lngCheckSum));
    return strText;
}

// Reads the span as it stands, so that the bytes between changed fields are
// written back as they were.
std::string ReadSpanOf(const OpenImage& xudtImage, Change& xudtChange) {
    const int64_t lngAt = xudtImage.udtHeaders.lngOptionalHeader + kSpanStart;
    int64_t lngRead = 0;
    const Status udtStatus = vp::ReadAt(xudtImage.hFile, lngAt, xudtChange.bytSpan.data(),
                                        static_cast<int64_t>(xudtChange.bytSpan.size()), lngRead);
    if (!udtStatus.Ok()) return "cannot read: " + udtStatus.strReason;
    if (lngRead != static_cast<int64_t>(xudtChange.bytSpan.size()))
        return "the file shrank while it was read";
    return std::string();
}

// The checksum of the file as it will be, read in one pass.
std::string PlanChecksum(const OpenImage& xudtImage, Change& xudtChange) {
    const pe::PeHeaders& udtOld = xudtImage.udtHeaders;
    pe::Patch udtPatch;
    udtPatch.lngOffset = udtOld.lngOptionalHeader + kSpanStart;
    udtPatch.bytData.assign(xudtChange.bytSpan.begin(), xudtChange.bytSpan.end());
    const Status udtStatus = pe::ComputeChecksum(ReaderOf(xudtImage.hFile), udtOld.lngFileLength,
                                                 udtOld.lngOptionalHeader + pl::kCheckSum, udtPatch,
                                                 xudtChange.lngCheckSum);
    if (!udtStatus.Ok()) return udtStatus.strReason;
    PutWord(xudtChange.bytSpan, pl::kCheckSum, xudtChange.lngCheckSum, 4);
    if (xudtChange.lngCheckSum != udtOld.lngCheckSum)
        Mark(xudtChange, pl::kCheckSum, pl::kCheckSum + 4);
    return std::string();
}

// One write of the changed span, after checking that the file kept its length.
std::string WriteChange(const OpenImage& xudtImage, const Change& xudtChange) {
    int64_t lngLength = 0;
    if (!vp::FileLength(xudtImage.hFile, lngLength).Ok() ||
        lngLength != xudtImage.udtHeaders.lngFileLength)
        return "the file changed its length while it was read";
    const int64_t lngCount = xudtChange.lngLast - xudtChange.lngFirst;
    const Status udtStatus =
        vp::WriteAt(xudtImage.hFile, xudtImage.udtHeaders.lngOptionalHeader + xudtChange.lngFirst,
                    xudtChange.bytSpan.data() + (xudtChange.lngFirst - kSpanStart), lngCount);
    if (!udtStatus.Ok()) return "cannot write: " + udtStatus.strReason;
    return std::string();
}

std::string Unchanged(const pe::PeHeaders& xudtOld, const Options& xudtOptions) {
    return "unchanged, subsystem " + SubsystemText(xudtOld.intSubsystem) + " version " +
           VersionText(xudtOld.intMajorSubsystemVersion, xudtOld.intMinorSubsystemVersion) +
           (xudtOptions.blnChecksum ? ", CheckSum " + Hex32(xudtOld.lngCheckSum) + " valid" : "");
}

std::string SignedReason(const pe::PeHeaders& xudtHeaders) {
    return "signed (a certificate table of " + std::to_string(xudtHeaders.lngCertificateSize) +
           " bytes): the signature would no longer verify; --force changes it anyway";
}

FileReport ChangeFile(const std::string& xstrPath, const Options& xudtOptions) {
    OpenImage udtImage;
    std::string strProblem = Open(xstrPath, true, udtImage);
    Change udtChange;
    if (udtImage.hFile == vp::kNoFile) return {false, xstrPath + ": " + strProblem};
    if (strProblem.empty()) strProblem = ReadSpanOf(udtImage, udtChange);
    if (!strProblem.empty()) return Failed(xstrPath, strProblem);
    const pe::PeHeaders& udtOld = udtImage.udtHeaders;
    PlanFields(xudtOptions, udtOld, udtChange);
    // The signature's hash leaves out CheckSum, so only the other fields
    // would break it.
    const bool blnBreaksSignature =
        udtChange.lngFirst < udtChange.lngLast && pe::IsSigned(pe::LocateCertificateTable(udtOld));
    if (blnBreaksSignature && !xudtOptions.blnForce) return Failed(xstrPath, SignedReason(udtOld));
    if (xudtOptions.blnChecksum) strProblem = PlanChecksum(udtImage, udtChange);
    if (!strProblem.empty()) return Failed(xstrPath, strProblem);
    if (udtChange.lngFirst >= udtChange.lngLast)
        return {true, xstrPath + ": " + Unchanged(udtOld, xudtOptions)};
    const std::string strChange = DescribeChange(udtOld, udtChange);
    if (xudtOptions.blnDryRun)
        return {true, xstrPath + ": would change " + strChange + " (dry run)" +
                          (blnBreaksSignature ? "; the signature would no longer verify" : "")};
    strProblem = WriteChange(udtImage, udtChange);
    if (!strProblem.empty()) return Failed(xstrPath, strProblem);
    return {true, xstrPath + ": " + strChange +
                      (blnBreaksSignature ? "; the signature no longer verifies" : "")};
}

// What --print and --json show of one file.
struct Facts {
    pe::PeHeaders udtHeaders;
    uint32_t lngComputed = 0;
    const char* strState = "";
    au::Signature udtSignature;
};

const char* ChecksumState(uint32_t xlngStored, uint32_t xlngComputed) {
    if (xlngStored == 0) return "zero";
    return xlngStored == xlngComputed ? "valid" : "stale";
}

std::string ReadFacts(const std::string& xstrPath, Facts& xudtFacts) {
    OpenImage udtImage;
    std::string strProblem = Open(xstrPath, false, udtImage);
    if (!strProblem.empty()) return strProblem;
    xudtFacts.udtHeaders = udtImage.udtHeaders;
    const pe::PeHeaders& udtHeaders = xudtFacts.udtHeaders;
    const Status udtStatus = pe::ComputeChecksum(ReaderOf(udtImage.hFile), udtHeaders.lngFileLength,
                                                 udtHeaders.lngOptionalHeader + pl::kCheckSum,
                                                 pe::Patch{}, xudtFacts.lngComputed);
    if (!udtStatus.Ok()) return udtStatus.strReason;
    xudtFacts.strState = ChecksumState(udtHeaders.lngCheckSum, xudtFacts.lngComputed);
    xudtFacts.udtSignature = au::Verify(ReaderOf(udtImage.hFile), udtHeaders);
    return std::string();
}

std::string PrintLine(const std::string& xstrPath, const Facts& xudtFacts) {
    const pe::PeHeaders& udtHeaders = xudtFacts.udtHeaders;
    return xstrPath + ": " + (udtHeaders.IsPe32Plus() ? "PE32+" : "PE32") + ", machine " +
           pe::MachineName(udtHeaders.intMachine) + ", " + (udtHeaders.IsDll() ? "DLL" : "EXE") +
           ", subsystem " + SubsystemText(udtHeaders.intSubsystem) + " version " +
           VersionText(udtHeaders.intMajorSubsystemVersion, udtHeaders.intMinorSubsystemVersion) +
           ", CheckSum " + Hex32(udtHeaders.lngCheckSum) + " " + xudtFacts.strState +
           " (computed " + Hex32(xudtFacts.lngComputed) + "), " +
           au::Describe(xudtFacts.udtSignature);
}

// A JSON string: quotes, backslashes and control characters escaped; other
// bytes as they are.
std::string JsonString(const std::string& xstrText) {
    std::string strOut = "\"";
    for (const char chrValue : xstrText) {
        const auto bytValue = static_cast<unsigned char>(chrValue);
        if (chrValue == '"' || chrValue == '\\') {
            strOut += '\\';
            strOut += chrValue;
        } else if (bytValue < 0x20) {
            char strEscape[8];
            std::snprintf(strEscape, sizeof strEscape, "\\u%04x", bytValue);
            strOut += strEscape;
        } else {
            strOut += chrValue;
        }
    }
    return strOut + "\"";
}

std::string JsonLine(const std::string& xstrPath, const Facts& xudtFacts) {
    const pe::PeHeaders& udtHeaders = xudtFacts.udtHeaders;
    const auto fnField = [](const char* xstrName, const std::string& xstrValue) {
        return std::string(",\"") + xstrName + "\":" + xstrValue;
    };
    const au::Signature& udtSignature = xudtFacts.udtSignature;
    const auto fnOptional = [](const std::string& xstrText) {
        return xstrText.empty() ? std::string("null") : JsonString(xstrText);
    };
    return "{\"file\":" + JsonString(xstrPath) +
           fnField("format", JsonString(udtHeaders.IsPe32Plus() ? "PE32+" : "PE32")) +
           fnField("machine", JsonString(pe::MachineName(udtHeaders.intMachine))) +
           fnField("machine_number", std::to_string(udtHeaders.intMachine)) +
           fnField("type", JsonString(udtHeaders.IsDll() ? "DLL" : "EXE")) +
           fnField("subsystem", JsonString(pe::SubsystemName(udtHeaders.intSubsystem))) +
           fnField("subsystem_number", std::to_string(udtHeaders.intSubsystem)) +
           fnField("subsystem_version",
                   JsonString(VersionText(udtHeaders.intMajorSubsystemVersion,
                                          udtHeaders.intMinorSubsystemVersion))) +
           fnField("checksum_stored", std::to_string(udtHeaders.lngCheckSum)) +
           fnField("checksum_computed", std::to_string(xudtFacts.lngComputed)) +
           fnField("checksum", JsonString(xudtFacts.strState)) +
           fnField("signed", udtSignature.IsSigned() ? "true" : "false") +
           fnField("signature", JsonString(au::StateName(udtSignature.intState))) +
           fnField("signature_algorithm", fnOptional(udtSignature.udtSigned.strAlgorithm)) +
           fnField("signature_problem", fnOptional(udtSignature.strProblem)) +
           fnField("signature_digest", fnOptional(au::HexBytes(udtSignature.udtSigned.bytDigest))) +
           fnField("image_digest", fnOptional(au::HexBytes(udtSignature.bytComputed))) +
           fnField("certificate_table_size", std::to_string(udtHeaders.lngCertificateSize)) + "}";
}

FileReport PrintFile(const std::string& xstrPath, const Options& xudtOptions) {
    Facts udtFacts;
    const std::string strProblem = ReadFacts(xstrPath, udtFacts);
    if (!strProblem.empty() && xudtOptions.blnJson)
        return {false,
                "{\"file\":" + JsonString(xstrPath) + ",\"error\":" + JsonString(strProblem) + "}"};
    if (!strProblem.empty()) return {false, xstrPath + ": " + strProblem};
    return {true,
            xudtOptions.blnJson ? JsonLine(xstrPath, udtFacts) : PrintLine(xstrPath, udtFacts)};
}

uint32_t BoxIcon(int32_t xlngStatus) {
    if (xlngStatus == kExitSuccess) return vp::MB_ICONINFORMATION;
    return xlngStatus == kExitUsage ? vp::MB_ICONEXCLAMATION : vp::MB_ICONHAND;
}

// A report that could not be written fails the run.
int Finish(int32_t xlngStatus) {
    const bool blnWritten = vp::EndOutput(BoxIcon(xlngStatus));
    return !blnWritten && xlngStatus == kExitSuccess ? kExitFailed : xlngStatus;
}

}  // namespace

bool IsOptionsForm(const std::vector<std::string>& xstrArgs) {
    return !xstrArgs.empty() && xstrArgs.front().starts_with("--");
}

int Run(const std::vector<std::string>& xstrArgs) {
    Options udtOptions;
    const std::string strProblem = ParseArguments(xstrArgs, udtOptions);
    if (!strProblem.empty()) {
        vp::WriteLine("Varnox: " + strProblem, true);
        return Finish(kExitUsage);
    }
    if (udtOptions.blnHelp) WriteText(HelpText());
    if (udtOptions.blnVersion) vp::WriteLine("Varnox (clsConsoleToolkit) " VARNOX_VERSION, false);
    if (udtOptions.blnHelp || udtOptions.blnVersion) return Finish(kExitSuccess);
    int32_t lngStatus = kExitSuccess;
    for (const std::string& strPath : udtOptions.strFiles) {
        const FileReport udtReport =
            udtOptions.blnPrint ? PrintFile(strPath, udtOptions) : ChangeFile(strPath, udtOptions);
        // A JSON line goes to standard output even for a failure, for scripts.
        vp::WriteLine(udtReport.blnOk || udtOptions.blnJson ? udtReport.strLine
                                                            : "Varnox: " + udtReport.strLine,
                      !udtReport.blnOk && !udtOptions.blnJson);
        if (!udtReport.blnOk) lngStatus = kExitFailed;
    }
    return Finish(lngStatus);
}

}  // namespace modVarnoxOptions
