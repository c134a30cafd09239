// modVarnoxOptions: argument parsing, the change, the check and the print of
// one file, and the report lines. Files are reached only through
// modVarnoxPlatform; the headers and the checksum are modPeImage's, the
// offsets modPeLayout's.
//
// A change is planned on a copy of the header bytes: the new field values
// are stored into the copy, and the bytes that differ from the file's are the
// change; the bytes from the first changed one to the last go out in one
// write. A file that may not be written is still read, so a dry run and a
// change that changes nothing need read access only. --output writes the
// edited copy to another file and leaves the input as it was.
#include "modVarnoxOptions.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "modAuthenticode.h"
#include "modPeImage.h"
#include "modPeLayout.h"
#include "modVarnoxPlatform.h"
#include "modVarnoxSignatures.h"

#ifndef VARNOX_VERSION
#error "VARNOX_VERSION must be set to the project's version"
#endif

namespace modVarnoxOptions {
namespace {

namespace vp = modVarnoxPlatform;
namespace pe = modPeImage;
namespace au = modAuthenticode;
namespace pl = modPeLayout;
using modStatus::Failure;
using modStatus::Status;
using modStatus::Success;

// The process exit codes, which Finish hands back to the caller. Scripts can rely on 2 meaning
// that the arguments were refused before any file was opened, and on 1 meaning that at least one
// file failed, a check found something, or the report could not be written.
constexpr int kExitSuccess = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// A version as the headers store it, in two separate 16-bit fields. A part left out of the text
// stays 0, so "6" becomes 6.0.
struct VersionPair {
    uint16_t intMajor = 0;
    uint16_t intMinor = 0;
};

// A reserve size with an optional commit size. An absent commit is not zero: it means that the
// file's own commit is kept, and PlanSizes then tests that stored value against the new reserve.
struct SizePair {
    uint64_t lngReserve = 0;
    std::optional<uint64_t> lngCommit;
};

// Everything the command line asked for. The plain bools are switches that start off, while an
// optional without a value means that the option was not given, so the field in the file is left
// alone. For a header bit that makes three states: absent keeps the bit, true sets it and false
// clears it.
struct Options {
    bool blnHelp = false;
    bool blnVersion = false;
    bool blnPrint = false;
    bool blnJson = false;
    bool blnHeadersOnly = false;
    bool blnCheck = false;
    bool blnChecksum = false;
    bool blnForce = false;
    bool blnDryRun = false;
    bool blnStripSignature = false;
    bool blnPreserveDates = false;
    std::optional<uint16_t> intSubsystem;
    std::optional<VersionPair> udtSubsystemVersion;
    std::optional<VersionPair> udtOsVersion;
    std::optional<VersionPair> udtImageVersion;
    std::optional<SizePair> udtStack;
    std::optional<SizePair> udtHeap;
    std::optional<uint32_t> lngTimestamp;
    std::optional<bool> blnLargeAddressAware;
    std::optional<bool> blnDynamicBase;
    std::optional<bool> blnNxCompat;
    std::optional<bool> blnHighEntropyVa;
    std::optional<bool> blnTerminalServerAware;
    std::optional<bool> blnGuardCf;
    std::optional<bool> blnNoBind;
    std::optional<bool> blnNoIsolation;
    std::optional<bool> blnAppContainer;
    std::optional<bool> blnForceIntegrity;
    std::optional<bool> blnSwapRunCd;
    std::optional<bool> blnSwapRunNet;
    // Kept as an optional so that its mere presence selects the copy path in ChangeFile.
    // ParseOption refuses an empty name, so a held value has at least one character.
    std::optional<std::string> strOutput;
    // The files in the order given, which is also the order of the reports. Names given twice are
    // kept and handled twice.
    std::vector<std::string> strFiles;
    // A header field is to be set; a DllCharacteristics bit is.
    bool HasEdit() const {
        // Each optional is tested for presence and not for its value, so a flag given with "=no"
        // counts as an edit although it holds false. An option added to the struct must be added
        // here or in HasDllBit; otherwise CheckCombination would answer "nothing to do" when it is
        // given alone.
        return intSubsystem || udtSubsystemVersion || udtOsVersion || udtImageVersion || udtStack ||
               udtHeap || lngTimestamp || blnLargeAddressAware || blnSwapRunCd || blnSwapRunNet ||
               HasDllBit();
    }
    bool HasDllBit() const {
        // Kept apart from HasEdit because UnchangedText also asks it whether the
        // DllCharacteristics item belongs in its line. As above, presence counts and not the
        // value.
        return blnDynamicBase || blnNxCompat || blnHighEntropyVa || blnTerminalServerAware ||
               blnGuardCf || blnNoBind || blnNoIsolation || blnAppContainer || blnForceIntegrity;
    }
    // The checksum and the strip are not edits of a chosen field but still write to the file. This
    // test separates a change from --print and --check throughout CheckCombination.
    bool HasChange() const { return HasEdit() || blnChecksum || blnStripSignature; }
};

// ---- Texts ----------------------------------------------------------------

std::string Hex(uint64_t xlngValue, int32_t xlngDigits) {
    // The digit count is a minimum width filled with zeros and cuts nothing off: 0x20 with 4
    // digits gives "0x0020", and with 1 digit "0x20". Sixteen digits are the most a 64-bit value
    // needs, so 32 bytes hold any width that the callers pass.
    char strBuffer[32];
    std::snprintf(strBuffer, sizeof strBuffer, "0x%0*llx", xlngDigits,
                  static_cast<unsigned long long>(xlngValue));
    return strBuffer;
}

std::string Hex32(uint32_t xlngValue) {
    return Hex(xlngValue, 8);
}

std::string SubsystemText(uint16_t xintValue) {
    return pe::SubsystemName(xintValue) + " (" + std::to_string(xintValue) + ")";
}

std::string VersionText(uint16_t xintMajor, uint16_t xintMinor) {
    return std::to_string(xintMajor) + "." + std::to_string(xintMinor);
}

// Puts the glue between parts and not after the last one. No parts give an empty string, which
// FlagsText therefore replaces with "none" itself.
std::string Joined(const std::vector<std::string>& xstrParts, const std::string& xstrGlue) {
    std::string strText;
    for (const std::string& strPart : xstrParts)
        strText += (strText.empty() ? "" : xstrGlue) + strPart;
    return strText;
}

std::string FlagsText(uint16_t xintValue, const std::vector<std::string>& xstrNames) {
    return Hex(xintValue, 4) + " (" + (xstrNames.empty() ? "none" : Joined(xstrNames, " ")) + ")";
}

// Seconds since 1970 as a UTC date and time, by the civil calendar.
std::string UtcText(uint32_t xlngSeconds) {
    // The count is split into whole days and the seconds left within the day. Both are widened to
    // 64 bits, so the later sums and multiplications cannot overflow even for the largest 32-bit
    // input, which falls in the year 2106.
    const int64_t lngDays = xlngSeconds / 86400;
    const int64_t lngSecond = xlngSeconds % 86400;
    // Moves day 0 from 1970-01-01 to 0000-03-01. A year that begins in March has its leap day at
    // the very end, so the month lengths before it follow one fixed pattern and February needs no
    // special case.
    const int64_t lngShifted = lngDays + 719468;
    // The Gregorian calendar repeats after 400 years, which are 146097 days. Day 0 of 1970 is
    // shifted day 719468, which gives era 4 and day 135080 within that era.
    const int64_t lngEra = lngShifted / 146097;
    const int64_t lngDayOfEra = lngShifted - lngEra * 146097;
    // Takes the leap days out before dividing by 365: one per 1460 days, less one per century,
    // plus the one at the end of the era. For day 135080 that is (135080 - 92 + 3 - 0) / 365 =
    // 369.
    const int64_t lngYearOfEra =
        (lngDayOfEra - lngDayOfEra / 1460 + lngDayOfEra / 36524 - lngDayOfEra / 146096) / 365;
    // The day within the March-based year, from 0. In the example it is 135080 - (134685 + 92 - 3)
    // = 306, which is the first of January when counting from the first of March.
    const int64_t lngDayOfYear =
        lngDayOfEra - (365 * lngYearOfEra + lngYearOfEra / 4 - lngYearOfEra / 100);
    // Five months starting in March, and again in August, hold 153 days, so this linear formula
    // finds the month without a table. Day 306 gives 1532 / 153 = 10, where index 0 is March and
    // 10 is January.
    const int64_t lngMonthIndex = (5 * lngDayOfYear + 2) / 153;
    // Subtracts the days before the month and counts from 1: 306 - 1532 / 5 + 1 = 306 - 306 + 1 =
    // 1.
    const int64_t lngDay = lngDayOfYear - (153 * lngMonthIndex + 2) / 5 + 1;
    const int64_t lngMonth = lngMonthIndex < 10 ? lngMonthIndex + 3 : lngMonthIndex - 9;
    // January and February belong to the March-based year that began before them, so they get one
    // more. In the example 369 + 1600 + 1 = 1970, which closes the trace at 1970-01-01.
    const int64_t lngYear = lngYearOfEra + lngEra * 400 + (lngMonth <= 2 ? 1 : 0);
    char strBuffer[40];
    std::snprintf(strBuffer, sizeof strBuffer, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld UTC",
                  static_cast<long long>(lngYear), static_cast<long long>(lngMonth),
                  static_cast<long long>(lngDay), static_cast<long long>(lngSecond / 3600),
                  static_cast<long long>(lngSecond / 60 % 60),
                  static_cast<long long>(lngSecond % 60));
    return strBuffer;
}

// ---- Parsing ---------------------------------------------------------------

// 0 to 65535 in decimal digits.
bool ParseVersionPart(const std::string& xstrText, uint16_t& xintValue) {
    // The length limit comes before the arithmetic: five digits reach at most 99999, which fits 32
    // bits, so the loop needs no overflow test. It also refuses longer texts with leading zeros,
    // such as "000006".
    if (xstrText.empty() || xstrText.size() > 5) return false;
    uint32_t lngValue = 0;
    for (const char chrDigit : xstrText) {
        if (chrDigit < '0' || chrDigit > '9') return false;
        lngValue = lngValue * 10 + static_cast<uint32_t>(chrDigit - '0');
    }
    // The output is stored before the range is tested, so after a false result it may hold a
    // truncated number. The callers discard the version in that case.
    xintValue = static_cast<uint16_t>(lngValue);
    return lngValue <= 0xFFFF;
}

// MAJOR[.MINOR]; a MAJOR alone sets MINOR to 0.
bool ParseVersion(const std::string& xstrText, VersionPair& xudtVersion) {
    // Without a dot the position is npos, and the first substr then takes the whole text. With a
    // dot both parts must be numbers, so "6." and ".1" are refused because a part is empty; in
    // "6.0.1" the second part is "0.1", whose dot is not a digit.
    const size_t lngDot = xstrText.find('.');
    xudtVersion = VersionPair{};
    return ParseVersionPart(xstrText.substr(0, lngDot), xudtVersion.intMajor) &&
           (lngDot == std::string::npos ||
            ParseVersionPart(xstrText.substr(lngDot + 1), xudtVersion.intMinor));
}

// Digits, decimal or after "0x" hexadecimal, at most xlngLimit.
bool ParseUnsigned(const std::string& xstrText, uint64_t xlngLimit, uint64_t& xlngValue) {
    // A prefix counts only when something follows it. The bare text "0x" is therefore read as
    // decimal and fails at the letter x.
    const bool blnHex =
        xstrText.size() > 2 && xstrText[0] == '0' && (xstrText[1] == 'x' || xstrText[1] == 'X');
    const std::string strDigits = blnHex ? xstrText.substr(2) : xstrText;
    if (strDigits.empty()) return false;
    const uint64_t lngBase = blnHex ? 16 : 10;
    uint64_t lngValue = 0;
    for (const char chrDigit : strDigits) {
        uint64_t lngDigit = 0;
        if (chrDigit >= '0' && chrDigit <= '9') {
            lngDigit = static_cast<uint64_t>(chrDigit - '0');
        } else if (blnHex && chrDigit >= 'a' && chrDigit <= 'f') {
            lngDigit = static_cast<uint64_t>(chrDigit - 'a') + 10;
        } else if (blnHex && chrDigit >= 'A' && chrDigit <= 'F') {
            lngDigit = static_cast<uint64_t>(chrDigit - 'A') + 10;
        } else {
            return false;
        }
        // Tests before multiplying, so the value cannot wrap around. With the limit 4294967295 and
        // 429496729 read so far, a last digit 5 allows up to 4294967290 / 10 = 429496729 and
        // passes, while a 6 allows 429496728 and is refused. The limit must be at least 15, the
        // largest digit, or the subtraction itself would wrap; the callers' limits are far above
        // that.
        if (lngValue > (xlngLimit - lngDigit) / lngBase) return false;
        lngValue = lngValue * lngBase + lngDigit;
    }
    // The output is written only here, after every digit has passed, so a refused text leaves the
    // caller's value as it was.
    xlngValue = lngValue;
    return true;
}

// A size in bytes: a number with an optional K (KiB) or M (MiB) after it.
bool ParseSize(const std::string& xstrText, uint64_t& xlngValue) {
    if (xstrText.empty()) return false;
    const char chrLast = xstrText.back();
    // Unit 1 doubles as the mark for "no suffix", which decides below whether the last character
    // is cut off. A text of just "K" leaves an empty number, which ParseUnsigned refuses.
    uint64_t lngUnit = 1;
    if (chrLast == 'K' || chrLast == 'k') lngUnit = 1024;
    if (chrLast == 'M' || chrLast == 'm') lngUnit = 1024 * 1024;
    // K and M are no hexadecimal digits, so a 0x number takes them too.
    const std::string strNumber = lngUnit == 1 ? xstrText : xstrText.substr(0, xstrText.size() - 1);
    uint64_t lngNumber = 0;
    // Dividing the limit by the unit first makes the multiplication below free of overflow. "64K"
    // gives 64 * 1024 = 65536, and "0x10K" gives 16 * 1024 = 16384.
    if (!ParseUnsigned(strNumber, UINT64_MAX / lngUnit, lngNumber)) return false;
    xlngValue = lngNumber * lngUnit;
    return true;
}

using ParseFunction = std::function<std::string(const std::string&, Options&)>;

// The value parsers share one contract: store the result in the options and return an empty
// string, or return the text of the problem. The name before the colon goes to modPeImage's parser
// and the version after it to ParseVersion, so "console:6.0" sets two options at once.
std::string ParseSubsystemValue(const std::string& xstrValue, Options& xudtOptions) {
    const size_t lngColon = xstrValue.find(':');
    const std::string strName = xstrValue.substr(0, lngColon);
    uint16_t intValue = 0;
    if (!pe::ParseSubsystem(strName, intValue))
        return "unknown subsystem: " + strName + " (varnox --help lists the names)";
    xudtOptions.intSubsystem = intValue;
    // A name without a version leaves udtSubsystemVersion untouched, so the file keeps its
    // subsystem version. A colon with nothing after it does not come this way and is refused as a
    // bad version.
    if (lngColon == std::string::npos) return std::string();
    const std::string strVersion = xstrValue.substr(lngColon + 1);
    VersionPair udtVersion;
    if (!ParseVersion(strVersion, udtVersion))
        return "bad subsystem version: " + strVersion + " (MAJOR[.MINOR], each 0 to 65535)";
    xudtOptions.udtSubsystemVersion = udtVersion;
    return std::string();
}

// Builds one parser for each version option, so that they differ only in the member they store to
// and the word in the message. The closure keeps the pointer to that word and not a copy, so it
// must outlive the parser; string literals do.
ParseFunction VersionParser(const char* xstrWhat, std::optional<VersionPair> Options::*xudtMember) {
    return [xstrWhat, xudtMember](const std::string& xstrValue, Options& xudtOptions) {
        VersionPair udtVersion;
        if (!ParseVersion(xstrValue, udtVersion))
            return std::string("bad ") + xstrWhat + ": " + xstrValue +
                   " (MAJOR[.MINOR], each 0 to 65535)";
        xudtOptions.*xudtMember = udtVersion;
        return std::string();
    };
}

// The counterpart of VersionParser for "RESERVE[,COMMIT]". Both parts take the forms of ParseSize,
// and the text pointer must outlive the closure here as well.
ParseFunction SizeParser(const char* xstrWhat, std::optional<SizePair> Options::*xudtMember) {
    return [xstrWhat, xudtMember](const std::string& xstrValue, Options& xudtOptions) {
        const size_t lngComma = xstrValue.find(',');
        SizePair udtSizes;
        uint64_t lngCommit = 0;
        // Commit goes to a local first because the optional must stay empty when there is no
        // comma. "1M,64K" gives reserve 1048576 and commit 65536, whereas "1M" gives the same
        // reserve and no commit. A comma with nothing after it is refused.
        const bool blnGood =
            ParseSize(xstrValue.substr(0, lngComma), udtSizes.lngReserve) &&
            (lngComma == std::string::npos || ParseSize(xstrValue.substr(lngComma + 1), lngCommit));
        if (!blnGood)
            return std::string("bad ") + xstrWhat + " size: " + xstrValue +
                   " (RESERVE[,COMMIT] in bytes; 0x for hexadecimal, K and M for KiB and MiB)";
        if (lngComma != std::string::npos) udtSizes.lngCommit = lngCommit;
        // Only a pair that contradicts itself can be judged here, such as "64K,1M", where 0x100000
        // is above 0x10000. A reserve given alone is compared with the file's commit later, in
        // PlanSizes, because the file has not been read yet.
        if (udtSizes.lngCommit && *udtSizes.lngCommit > udtSizes.lngReserve)
            return std::string(xstrWhat) + " commit " + Hex(lngCommit, 1) +
                   " is above its reserve " + Hex(udtSizes.lngReserve, 1);
        xudtOptions.*xudtMember = udtSizes;
        return std::string();
    };
}

// SECONDS since 1970, or SOURCE_DATE_EPOCH for the environment variable of
// reproducible builds.
std::string ParseTimestamp(const std::string& xstrValue, Options& xudtOptions) {
    // Starts as the argument itself and is replaced by the variable's content only for the one
    // special word. Both sources then go through the same number test, so a malformed variable is
    // reported like a malformed argument.
    std::string strSeconds = xstrValue;
    if (xstrValue == "SOURCE_DATE_EPOCH" && !vp::EnvironmentValue("SOURCE_DATE_EPOCH", strSeconds))
        return "--timestamp SOURCE_DATE_EPOCH: the variable is not set";
    uint64_t lngValue = 0;
    if (strSeconds.starts_with("0x") || !ParseUnsigned(strSeconds, UINT32_MAX, lngValue)) {
        return "bad timestamp: " + strSeconds + " (seconds since 1970 in decimal, 0 to " +
               std::to_string(UINT32_MAX) + ")";
    }
    // The cast loses nothing because ParseUnsigned was given UINT32_MAX as its limit, the most
    // that the 32-bit TimeDateStamp field holds.
    xudtOptions.lngTimestamp = static_cast<uint32_t>(lngValue);
    return std::string();
}

// An option that takes a value: its name, the form shown when the value is missing, and the parser
// that stores it. ParseOption handles "--name=value" and "--name value" alike, so a parser sees
// the value alone.
struct ValueOption {
    const char* strName;
    const char* strValueForm;
    ParseFunction fnParse;
};

// The table sits inside the function, so it is built at the first call and then kept. It holds
// std::function objects, which cannot be compile-time constants like the other two tables.
const std::vector<ValueOption>& ValueOptions() {
    static const std::vector<ValueOption> kOptions = {
        {"--subsystem", "NAME[:MAJOR[.MINOR]]", ParseSubsystemValue},
        {"--os-version", "MAJOR[.MINOR]", VersionParser("OS version", &Options::udtOsVersion)},
        {"--image-version", "MAJOR[.MINOR]",
         VersionParser("image version", &Options::udtImageVersion)},
        {"--stack", "RESERVE[,COMMIT]", SizeParser("stack", &Options::udtStack)},
        {"--heap", "RESERVE[,COMMIT]", SizeParser("heap", &Options::udtHeap)},
        {"--timestamp", "SECONDS|SOURCE_DATE_EPOCH", ParseTimestamp},
        {"--output", "FILE",
         [](const std::string& xstrValue, Options& xudtOptions) {
             if (xstrValue.empty()) return std::string("--output needs a file name");
             xudtOptions.strOutput = xstrValue;
             return std::string();
         }},
    };
    return kOptions;
}

// A switch without a value, which points at the member of Options that it turns on. There is no
// form to turn it off again, so repeating it has no further effect.
struct FlagOption {
    const char* strName;
    bool Options::*blnMember;
};

// Flags that set a header bit, and with "=no" clear it. Two can only be
// cleared: control flow guard needs the load configuration's guard tables,
// which only a linker writes, and forced integrity makes the loader refuse a
// file without a valid signature, which a change of the headers breaks.
struct BitOption {
    const char* strName;
    std::optional<bool> Options::*blnMember;
    bool blnClearOnly;
};

// Adding a bit takes more than an entry here: its member must be counted in HasEdit or HasDllBit,
// applied in PlanEdits or PlanDllFlags, and covered by UnchangedText. The size in the type must
// match as well.
constexpr std::array<BitOption, 12> kBitOptions = {{
    {"--large-address-aware", &Options::blnLargeAddressAware, false},
    {"--dynamic-base", &Options::blnDynamicBase, false},
    {"--nx-compat", &Options::blnNxCompat, false},
    {"--high-entropy-va", &Options::blnHighEntropyVa, false},
    {"--terminal-server-aware", &Options::blnTerminalServerAware, false},
    {"--guard-cf", &Options::blnGuardCf, true},
    {"--no-bind", &Options::blnNoBind, false},
    {"--no-isolation", &Options::blnNoIsolation, false},
    {"--appcontainer", &Options::blnAppContainer, false},
    {"--force-integrity", &Options::blnForceIntegrity, true},
    {"--swaprun-cd", &Options::blnSwapRunCd, false},
    {"--swaprun-net", &Options::blnSwapRunNet, false},
}};

// One option; xlngIndex moves past a value taken from the next argument.
std::string ParseOption(const std::vector<std::string>& xstrArgs, size_t& xlngIndex,
                        Options& xudtOptions) {
    // A reference into the argument list and not to the index, so it still names the option after
    // the index has moved on to its value.
    const std::string& strArg = xstrArgs[xlngIndex];
    static constexpr std::array<FlagOption, 11> kFlags = {{
        {"--help", &Options::blnHelp},
        {"--version", &Options::blnVersion},
        {"--print", &Options::blnPrint},
        {"--json", &Options::blnJson},
        {"--headers-only", &Options::blnHeadersOnly},
        {"--check", &Options::blnCheck},
        {"--checksum", &Options::blnChecksum},
        {"--force", &Options::blnForce},
        {"--dry-run", &Options::blnDryRun},
        {"--strip-signature", &Options::blnStripSignature},
        {"--preserve-dates", &Options::blnPreserveDates},
    }};
    // Switches must match the whole argument. "--json=1" therefore passes through all three tables
    // and ends as an unknown option.
    for (const FlagOption& udtFlag : kFlags) {
        if (strArg == udtFlag.strName) {
            xudtOptions.*udtFlag.blnMember = true;
            return std::string();
        }
    }
    for (const BitOption& udtBit : kBitOptions) {
        const std::string strName = udtBit.strName;
        // The exact "=no" form is tested before the general "=" form below, which would otherwise
        // report it as a bad value. Since the outcome is a plain store, the last of several
        // contradicting flags wins.
        if (strArg == strName + "=no") {
            xudtOptions.*udtBit.blnMember = false;
            return std::string();
        }
        // Must come before the test that sets the bit, since both compare the same text. It turns
        // "--guard-cf" into a message that names the accepted form.
        if (strArg == strName && udtBit.blnClearOnly)
            return strName + " can only be cleared (" + strName + "=no)";
        if (strArg == strName) {
            xudtOptions.*udtBit.blnMember = true;
            return std::string();
        }
        if (strArg.starts_with(strName + "="))
            return "bad value for " + strName + ": " + strArg.substr(strName.size() + 1) +
                   " (only =no)";
    }
    for (const ValueOption& udtOption : ValueOptions()) {
        const std::string strName = udtOption.strName;
        // Everything after the first equals sign belongs to the value, so a file name given to
        // --output may contain further ones. An empty value is passed on too, and each parser
        // refuses it.
        if (strArg.starts_with(strName + "="))
            return udtOption.fnParse(strArg.substr(strName.size() + 1), xudtOptions);
        if (strArg != strName) continue;
        // The step moves the caller's index, so the loop in ParseArguments does not read the value
        // again as a file or an option. The next argument is taken as it stands, even if it begins
        // with dashes. When the option was the last argument, the index equals the size and
        // nothing is read.
        if (++xlngIndex == xstrArgs.size())
            return strName + " needs a value: " + udtOption.strValueForm;
        return udtOption.fnParse(xstrArgs[xlngIndex], xudtOptions);
    }
    return "unknown option: " + strArg;
}

// What the options ask for must make one job, and it needs files.
std::string CheckCombination(Options& xudtOptions) {
    // The order of the tests decides which message appears when several apply. The options are
    // passed by reference because one step also completes them: JSON output without a change turns
    // on printing.
    Options& o = xudtOptions;
    // Help and version need no files and no job, so they leave before the rules that demand them.
    // They do not excuse a malformed option, since ParseArguments has returned by then.
    if (o.blnHelp || o.blnVersion) return std::string();
    const bool blnChange = o.HasChange();
    if (o.blnCheck && (blnChange || o.blnPrint || o.blnJson || o.blnDryRun || o.blnForce))
        return "--check changes and prints nothing else; give it without other options";
    // Run picks the action by blnPrint, so --json alone must switch it on. The step has to follow
    // the --check rule and precede the ones below, which read blnPrint to tell a print from a
    // missing job.
    if (o.blnJson && !blnChange) o.blnPrint = true;
    if (o.blnPrint && blnChange)
        return "--print changes nothing; give it without the options that change the file "
               "(--json shows a change)";
    if (o.blnHeadersOnly && (!o.blnPrint || blnChange))
        return "--headers-only goes with --print or --json alone";
    if (!blnChange && !o.blnPrint && !o.blnCheck)
        return "nothing to do: give a change, --check or --print (varnox --help lists them)";
    // At this point a run without a change is a print or a check, and the options named here would
    // have nothing to act on. The --check rule above has already caught --dry-run and --force, but
    // --output and --preserve-dates with --check are stopped here.
    if (!blnChange && (o.blnDryRun || o.blnForce || o.strOutput || o.blnPreserveDates))
        return "--dry-run, --force, --output and --preserve-dates go with a change, not with "
               "--print";
    if (o.strFiles.empty()) return "no file given";
    // Several inputs would be written to the same output one after another, each replacing the
    // last.
    if (o.strOutput && o.strFiles.size() != 1) return "--output takes one input file";
    // Catches the contradiction within the command line alone. An absent --dynamic-base counts as
    // true here, because the file may already have the bit; PlanDllFlags decides that once the
    // headers are known.
    if (o.blnHighEntropyVa.value_or(false) && !o.blnDynamicBase.value_or(true))
        return "--high-entropy-va needs dynamic base; give it without --dynamic-base=no";
    return std::string();
}

// Walks the arguments once and stops at the first problem. Files and options may be mixed, so
// "a.exe --json b.exe" gives two files. Returns an empty string when the options form a job that
// Run can carry out.
std::string ParseArguments(const std::vector<std::string>& xstrArgs, Options& xudtOptions) {
    bool blnFilesOnly = false;
    for (size_t lngIndex = 0; lngIndex < xstrArgs.size(); ++lngIndex) {
        const std::string& strArg = xstrArgs[lngIndex];
        // A lone dash is treated as a file name and not as an option. Other texts that begin with
        // a dash, including a single dash with a letter, go to ParseOption; a file with such a
        // name needs "--" before it.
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
        // Exactly large enough: the biggest 16-bit number has 5 digits, and two spaces and the
        // terminating zero make 8. A wider format would be cut off by snprintf.
        char strNumber[8];
        std::snprintf(strNumber, sizeof strNumber, "%4u  ", intValue);
        strList += strNumber + Joined(pe::SubsystemNames(intValue), "|") + "\n";
    }
    return strList;
}

// One text for all options, with the subsystem names taken from modPeImage's list so that they
// match what the parser accepts. The option tables above are not used to build it, so a new option
// has to be described here by hand.
std::string HelpText() {
    return "Usage: varnox FILE\n"
           "       varnox CHANGE... [--checksum] [--dry-run] [--force] [--output OUT]"
           " [--preserve-dates] [--json] [--] FILE...\n"
           "       varnox --print [--json] [--headers-only] [--] FILE...\n"
           "       varnox --check [--] FILE...\n"
           "Without options, marks a windowed 32-bit program as a console program.\n"
           "Changes, on PE32 and PE32+ files, combined in one write of the bytes that change:\n"
           "  --subsystem NAME[:MAJOR[.MINOR]]\n"
           "              set the Subsystem field, and with a version the subsystem\n"
           "              version (MINOR 0 when left out)\n"
           "  --os-version MAJOR[.MINOR], --image-version MAJOR[.MINOR]\n"
           "              set the operating system or the image version\n"
           "  --stack RESERVE[,COMMIT], --heap RESERVE[,COMMIT]\n"
           "              set the sizes in bytes (0x hexadecimal, K and M for KiB and\n"
           "              MiB; 32-bit fields in PE32); commit not above reserve\n"
           "  --timestamp SECONDS|SOURCE_DATE_EPOCH\n"
           "              set the file header's TimeDateStamp, from the number or the\n"
           "              environment variable of reproducible builds\n"
           "  --large-address-aware[=no]\n"
           "              let a 32-bit program use 4 GB (Characteristics 0x0020), or not\n"
           "  --swaprun-cd[=no], --swaprun-net[=no]\n"
           "              run from the swap file when started from removable media or\n"
           "              the network (Characteristics 0x0400, 0x0800), or not\n"
           "  --dynamic-base[=no], --nx-compat[=no], --terminal-server-aware[=no],\n"
           "  --high-entropy-va[=no], --no-bind[=no], --no-isolation[=no],\n"
           "  --appcontainer[=no], --guard-cf=no, --force-integrity=no\n"
           "              set (clear) the DllCharacteristics flag; dynamic base needs base\n"
           "              relocations, high entropy VA a PE32+ file with dynamic base;\n"
           "              control flow guard needs its load configuration's tables and\n"
           "              forced integrity a signature, so they are only cleared\n"
           "  --strip-signature\n"
           "              drop the certificate table: clear its directory, and shorten the\n"
           "              file when the table is its end\n"
           "  --checksum  set CheckSum to the file's PE checksum, after any other change\n"
           "Other options:\n"
           "  --dry-run   say what would change and list each byte as cmp -l does;\n"
           "              write nothing (read access is enough)\n"
           "  --force     change a signed file although its signature will no longer verify\n"
           "  --output OUT\n"
           "              write the changed copy to OUT, leaving FILE as it is\n"
           "  --preserve-dates\n"
           "              keep the file's access and modification times\n"
           "  --print     show the headers of each file, one line each, and whether its\n"
           "              signature's digest matches the file; changes nothing\n"
           "  --json      as --print, one JSON object per line; with a change, the\n"
           "              fields before and after it\n"
           "  --headers-only\n"
           "              with --print or --json: read the headers only, not the whole\n"
           "              file for the checksum and the signature's digest\n"
           "  --check     exit 1 when a file's CheckSum is stale (zero counts as not set)\n"
           "              or its signature's digest does not match; one line per file,\n"
           "              changes nothing\n"
           "  --help      show this text\n"
           "  --version   show the version\n"
           "  --          end of the options; every later argument is a file\n"
           "Subsystems, by number or by name (letter case does not matter):\n" +
           SubsystemList() +
           "Exit status: 0 when every file succeeded, 1 when any failed or a check found a\n"
           "stale CheckSum or a signature that does not match (or the report could not be\n"
           "written), 2 for a usage error.\n"
           "Example: varnox --subsystem console:6.0 --large-address-aware --checksum prog.exe\n";
}

// Splits the text because WriteLine takes one line at a time. The final newline of the help text
// produces no extra empty line, since the loop ends when the start reaches the size; text after
// the last newline would still be written.
void WriteText(const std::string& xstrText) {
    size_t lngStart = 0;
    while (lngStart < xstrText.size()) {
        const size_t lngEnd = xstrText.find('\n', lngStart);
        vp::WriteLine(xstrText.substr(lngStart, lngEnd - lngStart), false);
        lngStart = lngEnd == std::string::npos ? xstrText.size() : lngEnd + 1;
    }
}

// ---- JSON ------------------------------------------------------------------

// The length of the UTF-8 sequence at xlngAt, 0 when none begins there.
size_t Utf8Length(const std::string& xstrText, size_t xlngAt) {
    // Reads past the end as 0, which is not a continuation byte. A sequence cut off by the end of
    // the text therefore fails the loop's test without a separate length check.
    const auto fnByte = [&](size_t xlngIndex) -> uint32_t {
        return xlngIndex < xstrText.size() ? static_cast<unsigned char>(xstrText[xlngIndex]) : 0;
    };
    const uint32_t lngFirst = fnByte(xlngAt);
    size_t lngLength = 0;
    uint32_t lngCode = 0;
    if (lngFirst < 0x80) return 1;
    // The ranges leave out bytes that cannot begin a character: 0x80 to 0xBF are continuations,
    // 0xC0 and 0xC1 could only start an overlong form, and those from 0xF5 lie above the last code
    // point. The mask keeps the payload bits of the first byte.
    if (lngFirst >= 0xC2 && lngFirst <= 0xDF) {
        lngLength = 2;
        lngCode = lngFirst & 0x1F;
    } else if (lngFirst >= 0xE0 && lngFirst <= 0xEF) {
        lngLength = 3;
        lngCode = lngFirst & 0x0F;
    } else if (lngFirst >= 0xF0 && lngFirst <= 0xF4) {
        lngLength = 4;
        lngCode = lngFirst & 0x07;
    } else {
        return 0;
    }
    for (size_t lngIndex = 1; lngIndex < lngLength; ++lngIndex) {
        const uint32_t lngNext = fnByte(xlngAt + lngIndex);
        if ((lngNext & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits. The bytes E2 82 AC start with 0x2, become 0x82 and
        // then 0x20AC, the euro sign, so the result is 3.
        lngCode = lngCode << 6 | (lngNext & 0x3F);
    }
    // A code point has one valid length, so E0 80 80, which would spell 0 in three bytes, is
    // refused. Two-byte forms need no test because 0xC2 is their lowest first byte, which already
    // means 0x80.
    const bool blnShortest = (lngLength == 3 && lngCode >= 0x800) ||
                             (lngLength == 4 && lngCode >= 0x10000) || lngLength == 2;
    // Surrogates from 0xD800 to 0xDFFF and values above 0x10FFFF are not characters in UTF-8,
    // although their bit patterns pass the tests above.
    if (!blnShortest || lngCode > 0x10FFFF || (lngCode >= 0xD800 && lngCode <= 0xDFFF)) return 0;
    return lngLength;
}

// An empty text counts as valid. Each step is at least 1, so the loop ends.
bool IsUtf8(const std::string& xstrText) {
    for (size_t lngAt = 0; lngAt < xstrText.size();) {
        const size_t lngLength = Utf8Length(xstrText, lngAt);
        if (lngLength == 0) return false;
        lngAt += lngLength;
    }
    return true;
}

// A JSON string, always valid UTF-8: quotes, backslashes and control
// characters escaped, a byte that begins no UTF-8 character as U+FFFD.
std::string JsonString(const std::string& xstrText) {
    std::string strOut = "\"";
    for (size_t lngAt = 0; lngAt < xstrText.size();) {
        const char chrValue = xstrText[lngAt];
        const auto bytValue = static_cast<unsigned char>(chrValue);
        const size_t lngLength = Utf8Length(xstrText, lngAt);
        // An invalid byte is replaced and passed over alone, and the next byte gets a fresh chance
        // to begin a character. A euro sign that lost its last byte, E2 82, thus becomes two
        // replacement characters. What is lost here can be recovered from the "_hex" field of
        // JsonName.
        if (lngLength == 0) {
            strOut += "\xEF\xBF\xBD";
            ++lngAt;
            continue;
        }
        // Both characters that need a backslash are single bytes, as are the control characters
        // below, so adding lngLength at the end of the loop is right in all three branches.
        if (chrValue == '"' || chrValue == '\\') {
            strOut += '\\';
            strOut += chrValue;
        } else if (bytValue < 0x20) {
            char strEscape[8];
            std::snprintf(strEscape, sizeof strEscape, "\\u%04x", bytValue);
            strOut += strEscape;
        } else {
            strOut.append(xstrText, lngAt, lngLength);
        }
        lngAt += lngLength;
    }
    return strOut + "\"";
}

std::string HexBytes(const std::string& xstrText) {
    std::string strOut;
    for (const char chrValue : xstrText) {
        char strByte[4];
        // The cast keeps bytes from 0x80 up from being sign-extended where char is signed; without
        // it, 0xE9 would print as ffffffe9 and be cut by the small buffer.
        std::snprintf(strByte, sizeof strByte, "%02x", static_cast<unsigned char>(chrValue));
        strOut += strByte;
    }
    return strOut;
}

// "file" and, for a name that is not UTF-8, "file_hex" with its exact bytes.
std::string JsonName(const char* xstrKey, const std::string& xstrName) {
    // Has no leading comma, unlike JsonField, so it can open an object. The caller adds the comma
    // where the name is not the first field, as JsonChange does for "output".
    std::string strOut = std::string("\"") + xstrKey + "\":" + JsonString(xstrName);
    if (!IsUtf8(xstrName))
        strOut += std::string(",\"") + xstrKey + "_hex\":\"" + HexBytes(xstrName) + "\"";
    return strOut;
}

// Starts with a comma and takes the value as finished JSON. Texts must go through JsonString
// first, while numbers, true, false, null, lists and objects are passed as they are. The comma
// lets fields be chained after a first one without counting them.
std::string JsonField(const char* xstrName, const std::string& xstrValue) {
    return std::string(",\"") + xstrName + "\":" + xstrValue;
}

std::string JsonList(const std::vector<std::string>& xstrItems) {
    std::string strOut = "[";
    for (const std::string& strItem : xstrItems) {
        // A length above 1 means that something follows the opening bracket, so the comma goes
        // before each item but the first. An empty list gives "[]".
        if (strOut.size() > 1) strOut += ',';
        strOut += JsonString(strItem);
    }
    return strOut + "]";
}

// ---- Files -----------------------------------------------------------------

// The outcome of one file: its report line (and the lines after it) and
// whether it succeeded.
struct FileReport {
    bool blnOk = false;
    std::string strLine;
    std::vector<std::string> strMore;
    bool blnFinding = false;  // a failed check: its line goes to standard output
};

// The text form of a failed change. Its counterpart for JSON is JsonError, and ChangeFile picks
// between the two.
FileReport Failed(const std::string& xstrName, const std::string& xstrReason) {
    return {false, xstrName + ": " + xstrReason + "; the file is unchanged", {}};
}

// Wraps an open file as the read function that modPeImage and modAuthenticode expect, so those do
// not depend on the platform module. The function holds the handle and does not own it, so the
// OpenImage must outlive it.
pe::ReadFunction ReaderOf(vp::FileHandle xhFile) {
    return [xhFile](int64_t xlngOffset, uint8_t* xbytBuffer, int64_t xlngCount, int64_t& xlngRead) {
        return vp::ReadAt(xhFile, xlngOffset, xbytBuffer, xlngCount, xlngRead);
    };
}

// An open file with its headers.
struct OpenImage {
    vp::FileHandle hFile = vp::kNoFile;
    pe::PeHeaders udtHeaders;
    OpenImage() = default;
    OpenImage(const OpenImage&) = delete;
    OpenImage& operator=(const OpenImage&) = delete;
    ~OpenImage() { vp::CloseFile(hFile); }
};

// Opens the file and reads its headers. A failed open leaves hFile kNoFile.
Status Open(const std::string& xstrPath, bool xblnWrite, OpenImage& xudtImage) {
    // The three steps leave different states behind. If the length or the headers cannot be read,
    // the handle stays open and is closed by the owner's destructor; ChangeFile uses this to tell
    // a file that cannot be opened from one whose headers are bad.
    Status udtStatus = vp::OpenForOptions(xstrPath, xblnWrite, xudtImage.hFile);
    if (!udtStatus.Ok()) return udtStatus;
    int64_t lngLength = 0;
    udtStatus = vp::FileLength(xudtImage.hFile, lngLength);
    if (!udtStatus.Ok()) return modStatus::Prefixed("cannot read: ", udtStatus);
    return pe::ReadHeaders(ReaderOf(xudtImage.hFile), lngLength, xudtImage.udtHeaders);
}

// ---- What the headers show ------------------------------------------------

// What --print and --json show of one file, and a change's before and after.
struct Facts {
    pe::PeHeaders udtHeaders;
    pe::CertificateTable udtTable;
    bool blnComputed = false;  // the checksum was computed and the signature verified
    uint32_t lngComputed = 0;
    au::Signature udtSignature;
};

const char* ChecksumState(uint32_t xlngStored, uint32_t xlngComputed) {
    // Zero is tested first because a stored 0 stands for "not set", not for a wrong sum. It is
    // thus neither valid nor stale, and --check lets it pass.
    if (xlngStored == 0) return "zero";
    return xlngStored == xlngComputed ? "valid" : "stale";
}

const char* TableStateName(pe::CertificateState xenmState) {
    switch (xenmState) {
        case pe::CertificateState::kInFile:
            return "in file";
        case pe::CertificateState::kOutsideFile:
            return "outside file";
        case pe::CertificateState::kNoCertificate:
            return "no certificate";
        case pe::CertificateState::kNone:
            break;
    }
    // Reached for kNone, and it also gives a defined answer for a value outside the enumeration.
    return "none";
}

// What the certificate table says of a signature: with the file read
// whole, whether the signature's digest matches the image (the signature
// half of --print and --check); with the headers alone, only whether the
// file counts as signed.
struct SignatureFacts {
    bool blnOk = true;  // --check passes
    std::string strText;
};

SignatureFacts SignatureOf(const Facts& xudtFacts) {
    const pe::CertificateTable& udtTable = xudtFacts.udtTable;
    // An absent signature is no failure, so the first three states pass. A directory entry that
    // points outside the file, or at something that holds no certificate, counts as not signed
    // too, but the text adds the reason.
    switch (udtTable.enmState) {
        case pe::CertificateState::kNone:
            return {true, "not signed"};
        case pe::CertificateState::kOutsideFile:
        case pe::CertificateState::kNoCertificate:
            return {true, "not signed (" + udtTable.strProblem + ")"};
        case pe::CertificateState::kInFile:
            break;
    }
    // With --headers-only no digest has been computed, so the text says so and the state counts as
    // passing. The test must come before the last return, which reads udtSignature.
    if (!xudtFacts.blnComputed)
        return {true, "signed (certificate table of " + std::to_string(udtTable.lngSize) +
                          " bytes at " + Hex32(udtTable.lngOffset) + ", digest not checked)"};
    // Every signature's digest must be computed and match.
    return {xudtFacts.udtSignature.Passes(), au::Describe(xudtFacts.udtSignature)};
}

// The signature's JSON fields, when it was verified.
std::string JsonSignature(const Facts& xudtFacts) {
    // Leaves the fields out entirely instead of writing them as null, so a reader can tell "not
    // computed" from "computed, but nothing there". The before and after objects of a change take
    // this path too.
    if (!xudtFacts.blnComputed) return std::string();
    const au::Signature& udtSignature = xudtFacts.udtSignature;
    // An empty text becomes JSON null and not an empty string. The digests pass through here as
    // hexadecimal text, so an empty byte vector also shows as null.
    const auto fnOptional = [](const std::string& xstrText) {
        return xstrText.empty() ? std::string("null") : JsonString(xstrText);
    };
    return JsonField("signature", JsonString(au::StateName(udtSignature.intState))) +
           JsonField("signature_algorithm", fnOptional(udtSignature.udtSigned.strAlgorithm)) +
           JsonField("signature_problem", fnOptional(udtSignature.strProblem)) +
           JsonField("signature_digest",
                     fnOptional(au::HexBytes(udtSignature.udtSigned.bytDigest))) +
           JsonField("image_digest", fnOptional(au::HexBytes(udtSignature.bytComputed))) +
           modVarnoxSignatures::JsonSignatures(udtSignature);
}

std::string ChecksumText(const Facts& xudtFacts) {
    const uint32_t lngStored = xudtFacts.udtHeaders.lngCheckSum;
    // Without a computed sum there is nothing to compare with, so none of zero, valid or stale is
    // claimed.
    if (!xudtFacts.blnComputed) return "CheckSum " + Hex32(lngStored) + " (not computed)";
    return "CheckSum " + Hex32(lngStored) + " " + ChecksumState(lngStored, xudtFacts.lngComputed) +
           " (computed " + Hex32(xudtFacts.lngComputed) + ")";
}

std::string SizesText(const char* xstrWhat, uint64_t xlngReserve, uint64_t xlngCommit) {
    return std::string(xstrWhat) + " reserve " + Hex(xlngReserve, 1) + " commit " +
           Hex(xlngCommit, 1);
}

// One long line for a person to read, built from the same Facts as JsonFacts. A field added to one
// of them should be added to the other. ImageBase is padded to its field's width, 16 digits in
// PE32+ and 8 in PE32.
std::string PrintLine(const std::string& xstrName, const Facts& xudtFacts) {
    const pe::PeHeaders& h = xudtFacts.udtHeaders;
    return xstrName + ": " + (h.IsPe32Plus() ? "PE32+" : "PE32") + ", machine " +
           pe::MachineName(h.intMachine) + ", " + (h.IsDll() ? "DLL" : "EXE") + ", subsystem " +
           SubsystemText(h.intSubsystem) + " version " +
           VersionText(h.intMajorSubsystemVersion, h.intMinorSubsystemVersion) + ", " +
           ChecksumText(xudtFacts) + ", " + SignatureOf(xudtFacts).strText + ", OS version " +
           VersionText(h.intMajorOperatingSystemVersion, h.intMinorOperatingSystemVersion) +
           ", image version " + VersionText(h.intMajorImageVersion, h.intMinorImageVersion) +
           ", TimeDateStamp " + Hex32(h.lngTimeDateStamp) + " (" + UtcText(h.lngTimeDateStamp) +
           "), Characteristics " +
           FlagsText(h.intCharacteristics, pe::CharacteristicsNames(h.intCharacteristics)) +
           ", DllCharacteristics " +
           FlagsText(h.intDllCharacteristics,
                     pe::DllCharacteristicsNames(h.intDllCharacteristics)) +
           ", ImageBase " + Hex(h.lngImageBase, h.IsPe32Plus() ? 16 : 8) + ", " +
           SizesText("stack", h.lngStackReserve, h.lngStackCommit) + ", " +
           SizesText("heap", h.lngHeapReserve, h.lngHeapCommit) + ", overlay " +
           std::to_string(h.OverlaySize()) + " bytes";
}

// The fields of one file's JSON object after "file" (without braces).
std::string JsonFacts(const Facts& xudtFacts) {
    const pe::PeHeaders& h = xudtFacts.udtHeaders;
    const pe::CertificateTable& t = xudtFacts.udtTable;
    // Every field begins with a comma, since JsonField puts it there. PrintFile can therefore
    // append the text straight after the file name, while JsonChange cuts the first character off
    // to make an object of it.
    std::string strOut =
        JsonField("format", JsonString(h.IsPe32Plus() ? "PE32+" : "PE32")) +
        JsonField("machine", JsonString(pe::MachineName(h.intMachine))) +
        JsonField("machine_number", std::to_string(h.intMachine)) +
        JsonField("type", JsonString(h.IsDll() ? "DLL" : "EXE")) +
        JsonField("subsystem", JsonString(pe::SubsystemName(h.intSubsystem))) +
        JsonField("subsystem_number", std::to_string(h.intSubsystem)) +
        JsonField("subsystem_version",
                  JsonString(VersionText(h.intMajorSubsystemVersion, h.intMinorSubsystemVersion))) +
        JsonField("checksum_stored", std::to_string(h.lngCheckSum));
    // Present only when the file was read whole. "checksum_stored" above is there in either case,
    // so a reader should test for "checksum" before using it.
    if (xudtFacts.blnComputed) {
        strOut +=
            JsonField("checksum_computed", std::to_string(xudtFacts.lngComputed)) +
            JsonField("checksum", JsonString(ChecksumState(h.lngCheckSum, xudtFacts.lngComputed)));
    }
    return strOut + JsonField("signed", pe::IsSigned(t) ? "true" : "false") +
           JsonSignature(xudtFacts) +
           JsonField("certificate_table_size", std::to_string(t.lngSize)) +
           JsonField("certificate_table_offset", std::to_string(t.lngOffset)) +
           JsonField("certificate_table", JsonString(TableStateName(t.enmState))) +
           JsonField("os_version", JsonString(VersionText(h.intMajorOperatingSystemVersion,
                                                          h.intMinorOperatingSystemVersion))) +
           JsonField("image_version",
                     JsonString(VersionText(h.intMajorImageVersion, h.intMinorImageVersion))) +
           JsonField("timestamp", std::to_string(h.lngTimeDateStamp)) +
           JsonField("characteristics", std::to_string(h.intCharacteristics)) +
           JsonField("characteristics_flags",
                     JsonList(pe::CharacteristicsNames(h.intCharacteristics))) +
           JsonField("dll_characteristics", std::to_string(h.intDllCharacteristics)) +
           JsonField("dll_characteristics_flags",
                     JsonList(pe::DllCharacteristicsNames(h.intDllCharacteristics))) +
           JsonField("image_base", std::to_string(h.lngImageBase)) +
           JsonField("stack_reserve", std::to_string(h.lngStackReserve)) +
           JsonField("stack_commit", std::to_string(h.lngStackCommit)) +
           JsonField("heap_reserve", std::to_string(h.lngHeapReserve)) +
           JsonField("heap_commit", std::to_string(h.lngHeapCommit)) +
           JsonField("file_size", std::to_string(h.lngFileLength)) +
           JsonField("overlay_size", std::to_string(h.OverlaySize()));
}

// Fills the record that the text and JSON functions read. The headers are copied, so the facts
// stay usable after the file is closed. With xblnChecksum false nothing beyond the headers already
// held is read for the checksum and the signature.
Status ComputeFacts(const OpenImage& xudtImage, bool xblnChecksum, Facts& xudtFacts) {
    xudtFacts.udtHeaders = xudtImage.udtHeaders;
    xudtFacts.udtTable = pe::LocateCertificateTable(xudtFacts.udtHeaders);
    if (!xblnChecksum) return Success();
    const pe::PeHeaders& h = xudtFacts.udtHeaders;
    xudtFacts.blnComputed = true;
    // Gets the signature result and the checksum from a single call. blnComputed is already true
    // if this fails, which does no harm because both callers drop the facts on a failed status.
    return au::VerifyWithChecksum(ReaderOf(xudtImage.hFile), h, xudtFacts.udtSignature,
                                  xudtFacts.lngComputed);
}

// Keeps the output at one JSON object per file even for failures, with "error" where the other
// fields would be.
std::string JsonError(const std::string& xstrName, const std::string& xstrReason) {
    std::string strOut = "{";
    strOut += JsonName("file", xstrName);
    strOut += JsonField("error", JsonString(xstrReason));
    return strOut + "}";
}

FileReport PrintFile(const std::string& xstrPath, const Options& xudtOptions) {
    // The name in the report comes from FoundName, while the file is opened by the path as it was
    // given. The other two file actions do the same.
    const std::string strName = vp::FoundName(xstrPath);
    OpenImage udtImage;
    Facts udtFacts;
    Status udtStatus = Open(xstrPath, false, udtImage);
    if (udtStatus.Ok()) udtStatus = ComputeFacts(udtImage, !xudtOptions.blnHeadersOnly, udtFacts);
    if (!udtStatus.Ok()) {
        // A file that cannot be read leaves blnFinding false, so the text form goes to standard
        // error with the program's name in front. The JSON form goes to standard output, since Run
        // looks at blnJson.
        return {false,
                xudtOptions.blnJson ? JsonError(strName, udtStatus.strReason)
                                    : strName + ": " + udtStatus.strReason,
                {}};
    }
    if (xudtOptions.blnJson)
        return {true, "{" + JsonName("file", strName) + JsonFacts(udtFacts) + "}", {}};
    return {true, PrintLine(strName, udtFacts),
            modVarnoxSignatures::SignatureLines(udtFacts.udtSignature)};
}

// --check: the stored CheckSum against the computed one, and the signature.
FileReport CheckFile(const std::string& xstrPath) {
    const std::string strName = vp::FoundName(xstrPath);
    OpenImage udtImage;
    Facts udtFacts;
    Status udtStatus = Open(xstrPath, false, udtImage);
    if (udtStatus.Ok()) udtStatus = ComputeFacts(udtImage, true, udtFacts);
    if (!udtStatus.Ok()) return {false, strName + ": " + udtStatus.strReason, {}};
    const uint32_t lngStored = udtFacts.udtHeaders.lngCheckSum;
    // Held as a std::string so that the comparisons below compare the characters; with plain
    // pointers they would compare addresses.
    const std::string strState = ChecksumState(lngStored, udtFacts.lngComputed);
    const SignatureFacts udtSignature = SignatureOf(udtFacts);
    std::string strLine = strName + ": CheckSum " + Hex32(lngStored) + " " + strState;
    if (strState == "stale") strLine += " (computed " + Hex32(udtFacts.lngComputed) + ")";
    if (strState == "zero") strLine += " (not set)";
    strLine += ", " + udtSignature.strText;
    // A finding is not an error: the line goes to standard output either way.
    const bool blnOk = strState != "stale" && udtSignature.blnOk;
    // A bad result sets blnFinding as well, which separates it from the read error above: both end
    // in exit status 1, but only the finding is written to standard output.
    return {blnOk, strLine, modVarnoxSignatures::SignatureLines(udtFacts.udtSignature), !blnOk};
}

// ---- Changes ---------------------------------------------------------------

// A field of the headers as a change stores it: its offset from e_lfanew,
// its width and the value in the new headers.
void Store(pe::PeHeaders& xudtNew, int64_t xlngFromNewHeader, int64_t xlngWidth,
           uint64_t xlngValue) {
    // Byte 0 of the header copy is the byte at e_lfanew, so the field offset can be used as it is,
    // without adding the position in the file. The length goes along as the bound of the buffer.
    pl::WriteField(xudtNew.bytHeaders.data(), static_cast<int64_t>(xudtNew.bytHeaders.size()),
                   xlngFromNewHeader, xlngWidth, xlngValue);
}

// Writes the record's editable fields into its header bytes.
void EncodeFields(pe::PeHeaders& h) {
    // The two helpers add the start of the file header or of the optional header, so the lines
    // below can use the field offsets of modPeLayout. All fields are stored whether edited or not;
    // those that kept their value give the same bytes and do not show up in Differences.
    const auto fnFile = [&](int64_t xlngField, int64_t xlngWidth, uint64_t xlngValue) {
        Store(h, pl::kFileHeader + xlngField, xlngWidth, xlngValue);
    };
    const auto fnOptional = [&](int64_t xlngField, int64_t xlngWidth, uint64_t xlngValue) {
        Store(h, pl::kOptionalHeader + xlngField, xlngWidth, xlngValue);
    };
    fnFile(pl::kTimeDateStamp, 4, h.lngTimeDateStamp);
    fnFile(pl::kCharacteristics, 2, h.intCharacteristics);
    fnOptional(pl::kMajorOperatingSystemVersion, 2, h.intMajorOperatingSystemVersion);
    fnOptional(pl::kMinorOperatingSystemVersion, 2, h.intMinorOperatingSystemVersion);
    fnOptional(pl::kMajorImageVersion, 2, h.intMajorImageVersion);
    fnOptional(pl::kMinorImageVersion, 2, h.intMinorImageVersion);
    fnOptional(pl::kMajorSubsystemVersion, 2, h.intMajorSubsystemVersion);
    fnOptional(pl::kMinorSubsystemVersion, 2, h.intMinorSubsystemVersion);
    fnOptional(pl::kCheckSum, 4, h.lngCheckSum);
    fnOptional(pl::kSubsystem, 2, h.intSubsystem);
    fnOptional(pl::kDllCharacteristics, 2, h.intDllCharacteristics);
    // The four sizes are the fields whose width depends on the format. They lie next to each
    // other, so with 4 bytes they are at +0, +4, +8 and +12 from the first, and with 8 bytes at
    // +0, +8, +16 and +24.
    const int64_t lngWidth = h.SizeWidth();
    fnOptional(pl::kSizeOfStackReserve, lngWidth, h.lngStackReserve);
    fnOptional(pl::kSizeOfStackReserve + lngWidth, lngWidth, h.lngStackCommit);
    fnOptional(pl::kSizeOfStackReserve + 2 * lngWidth, lngWidth, h.lngHeapReserve);
    fnOptional(pl::kSizeOfStackReserve + 3 * lngWidth, lngWidth, h.lngHeapCommit);
    // An image may declare too few data directories to have this entry, and storing into it would
    // then overwrite whatever follows. The entry's position is given within the file, so e_lfanew
    // is taken off to match Store. Offset and size are two 32-bit values in that order.
    if (h.blnHasSecurityEntry) {
        const int64_t lngEntry = h.SecurityEntry() - h.lngNewHeader;
        Store(h, lngEntry, 4, h.lngCertificateOffset);
        Store(h, lngEntry + 4, 4, h.lngCertificateSize);
    }
}

// One byte that a change writes.
struct ByteChange {
    int64_t lngOffset = 0;
    uint8_t bytOld = 0;
    uint8_t bytNew = 0;
};

// The planned change of one file.
struct Plan {
    pe::PeHeaders udtOld;
    pe::PeHeaders udtNew;
    int64_t lngNewLength = 0;
    std::vector<ByteChange> udtBytes;
    std::vector<std::string> strItems;  // "subsystem windows (2) -> console (3)", ...
    bool blnBreaksSignature = false;    // a forced change to a signed file
};

std::vector<ByteChange> Differences(const pe::PeHeaders& xudtOld, const pe::PeHeaders& xudtNew) {
    std::vector<ByteChange> udtBytes;
    // Both copies must have the same size, which holds because the new record starts as a copy of
    // the old and Store writes within it. The result is in ascending order of offset, on which
    // PatchOf depends.
    for (size_t lngIndex = 0; lngIndex < xudtOld.bytHeaders.size(); ++lngIndex) {
        if (xudtOld.bytHeaders[lngIndex] != xudtNew.bytHeaders[lngIndex])
            udtBytes.push_back({xudtOld.lngNewHeader + static_cast<int64_t>(lngIndex),
                                xudtOld.bytHeaders[lngIndex], xudtNew.bytHeaders[lngIndex]});
    }
    return udtBytes;
}

uint16_t WithBit(uint16_t xintValue, uint16_t xintBit, const std::optional<bool>& xblnSet) {
    // An option that was not given returns the value untouched. With 0x0102 and bit 0x0020, true
    // gives 0x0122 and false gives 0x0102. The cast brings the result back from int, to which the
    // operators widen it.
    if (!xblnSet) return xintValue;
    return static_cast<uint16_t>(*xblnSet ? xintValue | xintBit : xintValue & ~xintBit);
}

// The four sizes: each must fit its field, and commit stay within reserve.
Status PlanSizes(const char* xstrWhat, const std::optional<SizePair>& xudtSizes, int64_t xlngWidth,
                 uint64_t& xlngReserve, uint64_t& xlngCommit) {
    if (!xudtSizes) return Success();
    // The width decides what fits: for PE32, "4096M" is 0x100000000 and exceeds 0xFFFFFFFF. With
    // 8-byte fields no 64-bit value can exceed the limit.
    const uint64_t lngLimit = xlngWidth == 4 ? UINT32_MAX : UINT64_MAX;
    const uint64_t lngReserve = xudtSizes->lngReserve;
    // When no commit was given, the file's own one is used, so it takes part in the test below.
    // "--stack 64K" on a file that commits 0x100000 is refused, because the stored commit would
    // then be above the new reserve.
    const uint64_t lngCommit = xudtSizes->lngCommit.value_or(xlngCommit);
    if (lngReserve > lngLimit || lngCommit > lngLimit)
        return Failure(std::string(xstrWhat) + " size " + Hex(std::max(lngReserve, lngCommit), 1) +
                       " does not fit the 32-bit field of a PE32 file");
    if (lngCommit > lngReserve)
        return Failure(std::string(xstrWhat) + " commit " + Hex(lngCommit, 1) +
                       " would be above the reserve " + Hex(lngReserve, 1));
    // The record is changed only after both tests, and both values together.
    xlngReserve = lngReserve;
    xlngCommit = lngCommit;
    return Success();
}

// The DllCharacteristics flags and the rules for setting them.
Status PlanDllFlags(const Options& o, pe::PeHeaders& n) {
    const uint16_t intOld = n.intDllCharacteristics;
    // All flags are combined first and judged afterwards. The rules thus see the final state, and
    // --high-entropy-va together with --dynamic-base is accepted in either order on a file that
    // had neither.
    uint16_t intFlags = intOld;
    intFlags = WithBit(intFlags, pl::kDllDynamicBase, o.blnDynamicBase);
    intFlags = WithBit(intFlags, pl::kDllNxCompat, o.blnNxCompat);
    intFlags = WithBit(intFlags, pl::kDllHighEntropyVa, o.blnHighEntropyVa);
    intFlags = WithBit(intFlags, pl::kDllTerminalServerAware, o.blnTerminalServerAware);
    intFlags = WithBit(intFlags, pl::kDllGuardCf, o.blnGuardCf);
    intFlags = WithBit(intFlags, pl::kDllNoBind, o.blnNoBind);
    intFlags = WithBit(intFlags, pl::kDllNoIsolation, o.blnNoIsolation);
    intFlags = WithBit(intFlags, pl::kDllAppContainer, o.blnAppContainer);
    intFlags = WithBit(intFlags, pl::kDllForceIntegrity, o.blnForceIntegrity);
    // Masking with the old value's complement leaves just the bits that are new. A file that
    // already carries dynamic base is not refused for lacking relocations when some other flag is
    // changed.
    const bool blnSetsDynamicBase = (intFlags & ~intOld & pl::kDllDynamicBase) != 0;
    if (blnSetsDynamicBase &&
        (n.lngBaseRelocationSize == 0 || (n.intCharacteristics & pl::kFileRelocsStripped) != 0))
        return Failure("dynamic base needs base relocations, which the file lacks");
    // As above, the rule applies only when the bit is being added. The dynamic base test reads the
    // combined flags, so the bit may come from the file or from the same command.
    if ((intFlags & ~intOld & pl::kDllHighEntropyVa) != 0) {
        if (!n.IsPe32Plus()) return Failure("high entropy VA is for PE32+ files only");
        if ((intFlags & pl::kDllDynamicBase) == 0)
            return Failure("high entropy VA needs dynamic base (--dynamic-base)");
    }
    n.intDllCharacteristics = intFlags;
    return Success();
}

// The new field values of every edit, in the record.
Status PlanEdits(const Options& o, pe::PeHeaders& n) {
    // Works on the record's fields and moves them into the header bytes at the end in one go. A
    // refused option returns before that; the record may then be partly changed, but the caller
    // gives the plan up.
    if (o.intSubsystem) n.intSubsystem = *o.intSubsystem;
    const auto fnVersion = [](const std::optional<VersionPair>& xudtVersion, uint16_t& xintMajor,
                              uint16_t& xintMinor) {
        if (!xudtVersion) return;
        xintMajor = xudtVersion->intMajor;
        xintMinor = xudtVersion->intMinor;
    };
    fnVersion(o.udtSubsystemVersion, n.intMajorSubsystemVersion, n.intMinorSubsystemVersion);
    fnVersion(o.udtOsVersion, n.intMajorOperatingSystemVersion, n.intMinorOperatingSystemVersion);
    fnVersion(o.udtImageVersion, n.intMajorImageVersion, n.intMinorImageVersion);
    if (o.lngTimestamp) n.lngTimeDateStamp = *o.lngTimestamp;
    n.intCharacteristics =
        WithBit(n.intCharacteristics, pl::kFileLargeAddressAware, o.blnLargeAddressAware);
    n.intCharacteristics = WithBit(n.intCharacteristics, pl::kFileSwapRunCd, o.blnSwapRunCd);
    n.intCharacteristics = WithBit(n.intCharacteristics, pl::kFileSwapRunNet, o.blnSwapRunNet);
    // From here on options can be refused. The width comes from the file's format, which no edit
    // changes. Each step runs only if the ones before it succeeded, so the first problem is the
    // one reported.
    Status udtStatus =
        PlanSizes("stack", o.udtStack, n.SizeWidth(), n.lngStackReserve, n.lngStackCommit);
    if (udtStatus.Ok())
        udtStatus = PlanSizes("heap", o.udtHeap, n.SizeWidth(), n.lngHeapReserve, n.lngHeapCommit);
    if (udtStatus.Ok()) udtStatus = PlanDllFlags(o, n);
    if (udtStatus.Ok()) EncodeFields(n);
    return udtStatus;
}

// The items of the report line, in a fixed order, for the fields that differ.
std::vector<std::string> DescribeChange(const Plan& xudtPlan) {
    // Compares the two records field by field. ChangeFile writes to the file only if this list is
    // not empty, so a newly editable field needs an item here; without one its change would be
    // planned and then reported as unchanged.
    const pe::PeHeaders& a = xudtPlan.udtOld;
    const pe::PeHeaders& b = xudtPlan.udtNew;
    std::vector<std::string> strItems;
    const auto fnItem = [&](bool xblnDiffers, const std::string& xstrName,
                            const std::string& xstrOld, const std::string& xstrNew) {
        if (xblnDiffers) strItems.push_back(xstrName + " " + xstrOld + " -> " + xstrNew);
    };
    const auto fnVersion = [&](const char* xstrName, uint16_t xintMajorOld, uint16_t xintMinorOld,
                               uint16_t xintMajorNew, uint16_t xintMinorNew) {
        // A version is shown as a pair, so a change in either half prints both.
        fnItem(xintMajorOld != xintMajorNew || xintMinorOld != xintMinorNew, xstrName,
               VersionText(xintMajorOld, xintMinorOld), VersionText(xintMajorNew, xintMinorNew));
    };
    fnItem(a.intSubsystem != b.intSubsystem, "subsystem", SubsystemText(a.intSubsystem),
           SubsystemText(b.intSubsystem));
    fnVersion("subsystem version", a.intMajorSubsystemVersion, a.intMinorSubsystemVersion,
              b.intMajorSubsystemVersion, b.intMinorSubsystemVersion);
    fnVersion("OS version", a.intMajorOperatingSystemVersion, a.intMinorOperatingSystemVersion,
              b.intMajorOperatingSystemVersion, b.intMinorOperatingSystemVersion);
    fnVersion("image version", a.intMajorImageVersion, a.intMinorImageVersion,
              b.intMajorImageVersion, b.intMinorImageVersion);
    fnItem(a.lngStackReserve != b.lngStackReserve, "stack reserve", Hex(a.lngStackReserve, 1),
           Hex(b.lngStackReserve, 1));
    fnItem(a.lngStackCommit != b.lngStackCommit, "stack commit", Hex(a.lngStackCommit, 1),
           Hex(b.lngStackCommit, 1));
    fnItem(a.lngHeapReserve != b.lngHeapReserve, "heap reserve", Hex(a.lngHeapReserve, 1),
           Hex(b.lngHeapReserve, 1));
    fnItem(a.lngHeapCommit != b.lngHeapCommit, "heap commit", Hex(a.lngHeapCommit, 1),
           Hex(b.lngHeapCommit, 1));
    fnItem(a.lngTimeDateStamp != b.lngTimeDateStamp, "TimeDateStamp",
           std::to_string(a.lngTimeDateStamp), std::to_string(b.lngTimeDateStamp));
    // Shows which flags were added and which removed, besides the two raw values. For 0x0102 ->
    // 0x0122 the added mask is 0x0020 and the removed mask 0, so one name with a plus follows. The
    // name functions are given just those masks, not the full values.
    const auto fnFlags = [&](const char* xstrName, uint16_t xintOld, uint16_t xintNew,
                             std::vector<std::string> (*fnNames)(uint16_t)) {
        if (xintOld == xintNew) return;
        std::vector<std::string> strMarks;
        for (const std::string& strName : fnNames(static_cast<uint16_t>(xintNew & ~xintOld)))
            strMarks.push_back("+" + strName);
        for (const std::string& strName : fnNames(static_cast<uint16_t>(xintOld & ~xintNew)))
            strMarks.push_back("-" + strName);
        strItems.push_back(std::string(xstrName) + " " + Hex(xintOld, 4) + " -> " +
                           Hex(xintNew, 4) + " (" + Joined(strMarks, " ") + ")");
    };
    fnFlags("Characteristics", a.intCharacteristics, b.intCharacteristics,
            pe::CharacteristicsNames);
    fnFlags("DllCharacteristics", a.intDllCharacteristics, b.intDllCharacteristics,
            pe::DllCharacteristicsNames);
    // The strip is the one change that touches these two fields, and it sets both to 0, hence the
    // wording "removed" and the size taken from the old record.
    if (a.lngCertificateSize != b.lngCertificateSize ||
        a.lngCertificateOffset != b.lngCertificateOffset)
        strItems.push_back("certificate table of " + std::to_string(a.lngCertificateSize) +
                           " bytes removed");
    // Compared with the planned length and not with the new record, whose lngFileLength is still
    // the old one.
    if (xudtPlan.lngNewLength != a.lngFileLength)
        strItems.push_back("length " + std::to_string(a.lngFileLength) + " -> " +
                           std::to_string(xudtPlan.lngNewLength));
    fnItem(a.lngCheckSum != b.lngCheckSum, "CheckSum", Hex32(a.lngCheckSum), Hex32(b.lngCheckSum));
    return strItems;
}

// What the options asked for as the file holds it, for "unchanged".
std::string UnchangedText(const Options& o, const pe::PeHeaders& h) {
    // Lists only what was asked for, in contrast to PrintLine. The old record can stand for both
    // states, since this is called only when nothing differs.
    std::vector<std::string> strItems;
    if (o.intSubsystem || o.udtSubsystemVersion)
        strItems.push_back("subsystem " + SubsystemText(h.intSubsystem) + " version " +
                           VersionText(h.intMajorSubsystemVersion, h.intMinorSubsystemVersion));
    if (o.udtOsVersion)
        strItems.push_back("OS version " + VersionText(h.intMajorOperatingSystemVersion,
                                                       h.intMinorOperatingSystemVersion));
    if (o.udtImageVersion)
        strItems.push_back("image version " +
                           VersionText(h.intMajorImageVersion, h.intMinorImageVersion));
    if (o.udtStack) strItems.push_back(SizesText("stack", h.lngStackReserve, h.lngStackCommit));
    if (o.udtHeap) strItems.push_back(SizesText("heap", h.lngHeapReserve, h.lngHeapCommit));
    if (o.lngTimestamp) strItems.push_back("TimeDateStamp " + std::to_string(h.lngTimeDateStamp));
    if (o.blnLargeAddressAware || o.blnSwapRunCd || o.blnSwapRunNet)
        strItems.push_back(
            "Characteristics " +
            FlagsText(h.intCharacteristics, pe::CharacteristicsNames(h.intCharacteristics)));
    if (o.HasDllBit())
        strItems.push_back("DllCharacteristics " +
                           FlagsText(h.intDllCharacteristics,
                                     pe::DllCharacteristicsNames(h.intDllCharacteristics)));
    if (o.blnStripSignature) strItems.push_back("no certificate table");
    // "valid" needs no new test: the sum was computed during planning, and had it differed from
    // the stored one, the list of changes would not be empty.
    if (o.blnChecksum) strItems.push_back("CheckSum " + Hex32(h.lngCheckSum) + " valid");
    return "unchanged, " + Joined(strItems, ", ");
}

// The lines a dry run lists, as cmp -l does: the offset counted from 1 in
// decimal, as wide as the file's length, then the old and the new byte in
// octal.
std::vector<std::string> CmpLines(const Plan& xudtPlan) {
    // The width is the number of digits in the old length, so the columns line up for all offsets.
    // In a file of 10240 bytes it is 5, and a change of 2 to 3 at offset 320 reads "  321   2
    // 3".
    const int32_t lngWidth =
        static_cast<int32_t>(std::to_string(xudtPlan.udtOld.lngFileLength).size());
    std::vector<std::string> strLines;
    for (const ByteChange& udtByte : xudtPlan.udtBytes) {
        char strLine[64];
        std::snprintf(strLine, sizeof strLine, "%*lld %3o %3o", lngWidth,
                      static_cast<long long>(udtByte.lngOffset) + 1, udtByte.bytOld,
                      udtByte.bytNew);
        strLines.emplace_back(strLine);
    }
    return strLines;
}

// The changed header bytes from the first to the last, as one patch.
pe::Patch PatchOf(const Plan& xudtPlan) {
    pe::Patch udtPatch;
    // Without changed bytes the patch stays empty. WriteInPlace tests for that and skips the
    // write, and in WriteCopy the overlay loop does not run.
    if (xudtPlan.udtBytes.empty()) return udtPatch;
    const int64_t lngFirst = xudtPlan.udtBytes.front().lngOffset;
    const int64_t lngLast = xudtPlan.udtBytes.back().lngOffset;
    const pe::PeHeaders& n = xudtPlan.udtNew;
    udtPatch.lngOffset = lngFirst;
    // The range is taken from the new header bytes, so unchanged bytes between two changed ones
    // are included with their present value. Offsets 320 and 324, for instance, give a patch of 5
    // bytes. Subtracting lngNewHeader turns file offsets back into positions in the copy, and the
    // + 1 makes the last byte part of the range.
    udtPatch.bytData.assign(n.bytHeaders.begin() + (lngFirst - n.lngNewHeader),
                            n.bytHeaders.begin() + (lngLast - n.lngNewHeader + 1));
    return udtPatch;
}

// Plans the change on the file as read: the edits, the signature rule, the
// strip and the checksum.
Status PlanChange(const Options& o, const OpenImage& xudtImage, Plan& xudtPlan) {
    // Two copies of the same headers: the old one is left alone as the base of all comparisons,
    // the new one takes the edits. The order of the steps below matters, as each works on the
    // result of the one before.
    xudtPlan.udtOld = xudtImage.udtHeaders;
    xudtPlan.udtNew = xudtImage.udtHeaders;
    xudtPlan.lngNewLength = xudtPlan.udtOld.lngFileLength;
    pe::PeHeaders& n = xudtPlan.udtNew;
    Status udtStatus = PlanEdits(o, n);
    if (!udtStatus.Ok()) return udtStatus;
    const pe::CertificateTable udtTable = pe::LocateCertificateTable(xudtPlan.udtOld);
    // The signature's hash leaves out CheckSum and the certificate table, so
    // only the other fields would break it; a stripped file has none to break.
    xudtPlan.blnBreaksSignature =
        pe::IsSigned(udtTable) && !o.blnStripSignature && !Differences(xudtPlan.udtOld, n).empty();
    if (xudtPlan.blnBreaksSignature && !o.blnForce) {
        return Failure("signed (a certificate table of " + std::to_string(udtTable.lngSize) +
                       " bytes): the signature would no longer verify; --force changes it anyway");
    }
    // Skipped when there is no entry or nothing in it, so a strip of an unsigned file changes
    // nothing. An entry that points outside the file is cleared too, since its state is not kNone.
    if (o.blnStripSignature && n.blnHasSecurityEntry &&
        udtTable.enmState != pe::CertificateState::kNone) {
        n.lngCertificateOffset = 0;
        n.lngCertificateSize = 0;
        // Only a table at the end of the file can be cut off, and the file then ends where the
        // table began. Otherwise the entry is cleared and the table's bytes stay, because removing
        // them would move what follows.
        if (udtTable.blnAtEnd) xudtPlan.lngNewLength = udtTable.lngOffset;
        EncodeFields(n);
    }
    if (o.blnChecksum) {
        // The checksum depends on the changed header bytes and on the new length, so it comes
        // after the strip. The differences are stored in the plan early because PatchOf reads them
        // from there; the reader still returns the file's old bytes, and the patch supplies the
        // new ones.
        xudtPlan.udtBytes = Differences(xudtPlan.udtOld, n);
        udtStatus =
            pe::ComputeChecksum(ReaderOf(xudtImage.hFile), xudtPlan.lngNewLength,
                                n.Optional(pl::kCheckSum), PatchOf(xudtPlan), n.lngCheckSum);
        if (!udtStatus.Ok()) return udtStatus;
        EncodeFields(n);
    }
    // Taken again so that the final list includes the bytes of the CheckSum field stored just
    // above. The descriptions follow, since they read the finished record.
    xudtPlan.udtBytes = Differences(xudtPlan.udtOld, n);
    xudtPlan.strItems = DescribeChange(xudtPlan);
    return Success();
}

// One write of the changed bytes, then the new length and the old times.
Status WriteInPlace(OpenImage& xudtImage, const Options& o, const Plan& xudtPlan,
                    const vp::FileTimes& xudtTimes) {
    // The steps have a fixed order: the header bytes, the length, the dates. The dates come last
    // because writing and shortening would set a new modification time.
    Status udtStatus;
    const pe::Patch udtPatch = PatchOf(xudtPlan);
    if (!udtPatch.bytData.empty()) {
        udtStatus = vp::WriteAt(xudtImage.hFile, udtPatch.lngOffset, udtPatch.bytData.data(),
                                static_cast<int64_t>(udtPatch.bytData.size()));
        if (!udtStatus.Ok()) return modStatus::Prefixed("cannot write: ", udtStatus);
    }
    // Happens only after a strip of a table at the end. By then the header on disk no longer
    // points at the bytes that are cut off.
    if (xudtPlan.lngNewLength != xudtPlan.udtOld.lngFileLength) {
        udtStatus = vp::SetLength(xudtImage.hFile, xudtPlan.lngNewLength);
        if (!udtStatus.Ok()) return modStatus::Prefixed("cannot shorten: ", udtStatus);
    }
    if (o.blnPreserveDates)
        return modStatus::Prefixed("cannot keep the dates: ",
                                   vp::SetTimes(xudtImage.hFile, xudtTimes));
    return Success();
}

// The edited copy: the input's bytes up to the new length with the change
// in place, in pieces of 1 MiB.
Status WriteCopy(const OpenImage& xudtInput, const std::string& xstrOutput, const Options& o,
                 const Plan& xudtPlan, const vp::FileTimes& xudtTimes) {
    OpenImage udtOutput;
    // The handle goes into an OpenImage of its own just for the automatic closing; its headers
    // stay unused.
    Status udtStatus = vp::CreateOutput(xstrOutput, udtOutput.hFile);
    if (!udtStatus.Ok())
        return modStatus::Prefixed("cannot create " + xstrOutput + ": ", udtStatus);
    const vp::FileHandle hOutput = udtOutput.hFile;
    const pe::Patch udtPatch = PatchOf(xudtPlan);
    // A fixed piece keeps the memory use the same for files of any size. The last piece is
    // shorter: with 2.5 MiB to copy, the loop takes two full pieces and one of 524288 bytes.
    constexpr int64_t kPiece = 1 << 20;
    std::vector<uint8_t> bytPiece(kPiece);
    for (int64_t lngStart = 0; lngStart < xudtPlan.lngNewLength; lngStart += kPiece) {
        const int64_t lngWant = std::min(kPiece, xudtPlan.lngNewLength - lngStart);
        int64_t lngRead = 0;
        udtStatus = vp::ReadAt(xudtInput.hFile, lngStart, bytPiece.data(), lngWant, lngRead);
        if (!udtStatus.Ok()) return modStatus::Prefixed("cannot read: ", udtStatus);
        // The new length is never above the length seen at opening, so a short read means that the
        // file became smaller in the meantime. Going on would write stale bytes from the previous
        // piece.
        if (lngRead != lngWant) return Failure("the file shrank while it was read");
        for (size_t lngIndex = 0; lngIndex < udtPatch.bytData.size(); ++lngIndex) {
            // The position of the patch byte within this piece; it is negative or too large when
            // the byte belongs to another one. A patch of 10 bytes at offset 1048570 puts 6 bytes
            // at the end of the first piece and 4 at the start of the second.
            const int64_t lngAt = udtPatch.lngOffset + static_cast<int64_t>(lngIndex) - lngStart;
            if (lngAt >= 0 && lngAt < lngWant) bytPiece[lngAt] = udtPatch.bytData[lngIndex];
        }
        udtStatus = vp::WriteAt(hOutput, lngStart, bytPiece.data(), lngWant);
        if (!udtStatus.Ok())
            return modStatus::Prefixed("cannot write " + xstrOutput + ": ", udtStatus);
    }
    if (o.blnPreserveDates)
        return modStatus::Prefixed("cannot keep the dates: ", vp::SetTimes(hOutput, xudtTimes));
    return Success();
}

// A list of [offset, old, new] triples in decimal, with offsets from 0. The same bytes in a text
// dry run appear counted from 1 and in octal.
std::string JsonBytes(const Plan& xudtPlan) {
    std::string strOut;
    for (const ByteChange& udtByte : xudtPlan.udtBytes)
        strOut += (strOut.empty() ? "[" : ",[") + std::to_string(udtByte.lngOffset) + "," +
                  std::to_string(udtByte.bytOld) + "," + std::to_string(udtByte.bytNew) + "]";
    return "[" + strOut + "]";
}

std::string JsonChange(const std::string& xstrName, const Options& o, const Plan& xudtPlan) {
    // Neither side sets blnComputed, so the before and after objects hold no computed checksum and
    // no signature result; those would describe the file and not the plan.
    Facts udtBefore;
    udtBefore.udtHeaders = xudtPlan.udtOld;
    udtBefore.udtTable = pe::LocateCertificateTable(udtBefore.udtHeaders);
    Facts udtAfter;
    udtAfter.udtHeaders = xudtPlan.udtNew;
    // The record still has the old length, so the planned one is put in before the table is
    // located and the overlay size is worked out.
    udtAfter.udtHeaders.lngFileLength = xudtPlan.lngNewLength;
    udtAfter.udtTable = pe::LocateCertificateTable(udtAfter.udtHeaders);
    // Counts a shortened file as changed even if no header byte differs. In a dry run it tells
    // what would change, and "dry_run" beside it says that nothing was written.
    const bool blnChanged =
        !xudtPlan.udtBytes.empty() || xudtPlan.lngNewLength != xudtPlan.udtOld.lngFileLength;
    return "{" + JsonName("file", xstrName) +
           (o.strOutput ? "," + JsonName("output", *o.strOutput) : "") +
           JsonField("dry_run", o.blnDryRun ? "true" : "false") +
           JsonField("changed", blnChanged ? "true" : "false") +
           JsonField("changes", JsonList(xudtPlan.strItems)) +
           JsonField("bytes", JsonBytes(xudtPlan)) +
           JsonField("before", "{" + JsonFacts(udtBefore).substr(1) + "}") +
           JsonField("after", "{" + JsonFacts(udtAfter).substr(1) + "}") +
           JsonField("breaks_signature", xudtPlan.blnBreaksSignature ? "true" : "false") + "}";
}

FileReport ChangeFile(const std::string& xstrPath, const Options& o) {
    const std::string strName = vp::FoundName(xstrPath);
    // Two failure forms for the text output: this one states that the file is unchanged, while
    // fnNotOpened below gives the bare reason for a file that could not be opened as needed. With
    // --json both give the same object.
    const auto fnFailed = [&](const std::string& xstrReason) {
        return o.blnJson ? FileReport{false, JsonError(strName, xstrReason), {}}
                         : Failed(strName, xstrReason);
    };
    // Tested before anything is opened, because creating the output would destroy the input that
    // is still to be read.
    if (o.strOutput && vp::FoundName(*o.strOutput) == strName)
        return fnFailed("--output names the input file");
    const auto fnNotOpened = [&](const std::string& xstrReason) {
        return o.blnJson ? FileReport{false, JsonError(strName, xstrReason), {}}
                         : FileReport{false, strName + ": " + xstrReason, {}};
    };
    // Planning needs read access only: a dry run, and a change that changes
    // nothing, succeed on a read-only file (or mount). A change in place
    // opens the file for writing at once when it may; when it may not, the
    // file is read and the reason given only if there is something to write.
    OpenImage udtImage;
    const bool blnInPlace = !o.blnDryRun && !o.strOutput;
    Status udtStatus = Open(xstrPath, blnInPlace, udtImage);
    // An open handle after the first attempt means that writing is allowed, even if the headers
    // then proved unreadable. It must be recorded before the second attempt, which fills the same
    // handle for reading.
    const bool blnWritable = blnInPlace && udtImage.hFile != vp::kNoFile;
    const std::string strNotWritable = blnInPlace ? udtStatus.strReason : std::string();
    // Runs only if the first attempt left no handle, so no open file is lost. The reason of the
    // first attempt was saved above, as this call overwrites the status.
    if (udtImage.hFile == vp::kNoFile && blnInPlace) udtStatus = Open(xstrPath, false, udtImage);
    if (udtImage.hFile == vp::kNoFile) return fnNotOpened(udtStatus.strReason);
    Plan udtPlan;
    if (udtStatus.Ok()) udtStatus = PlanChange(o, udtImage, udtPlan);
    vp::FileTimes udtTimes;
    // Read before any write, because writing would change them. The same times serve a change in
    // place and a copy.
    if (udtStatus.Ok() && o.blnPreserveDates)
        udtStatus =
            modStatus::Prefixed("cannot read the dates: ", vp::GetTimes(udtImage.hFile, udtTimes));
    if (!udtStatus.Ok()) return fnFailed(udtStatus.strReason);
    const bool blnChanges = !udtPlan.strItems.empty();
    const std::string strTarget = o.strOutput ? strName + " -> " + *o.strOutput : strName;
    // The copy is written even when nothing changes, so the output file exists after each
    // successful run. A change in place is skipped in that case, which leaves the file's dates
    // alone.
    if (!o.blnDryRun && o.strOutput) {
        udtStatus = WriteCopy(udtImage, *o.strOutput, o, udtPlan, udtTimes);
    } else if (blnInPlace && blnChanges) {
        // The delayed answer for a file that opened for reading only: there is something to write
        // now, so the reason of the first attempt is reported.
        if (!blnWritable) return fnNotOpened(strNotWritable);
        udtStatus = WriteInPlace(udtImage, o, udtPlan, udtTimes);
    }
    if (!udtStatus.Ok()) return fnFailed(udtStatus.strReason);
    if (o.blnJson) return {true, JsonChange(strName, o, udtPlan), {}};
    if (!blnChanges) return {true, strTarget + ": " + UnchangedText(o, udtPlan.udtOld), {}};
    const std::string strChange = Joined(udtPlan.strItems, ", ");
    // Comes after the unchanged case, so a dry run without an effect reads "unchanged" and lists
    // no bytes. With --json the dry run has already been answered above.
    if (o.blnDryRun)
        return {true,
                strTarget + ": would change " + strChange + " (dry run)" +
                    (udtPlan.blnBreaksSignature ? "; the signature would no longer verify" : ""),
                CmpLines(udtPlan)};
    return {true,
            strTarget + ": " + strChange +
                (udtPlan.blnBreaksSignature ? "; the signature no longer verifies" : ""),
            {}};
}

// Chooses the icon that EndOutput is given: information for success, an exclamation mark for a
// usage error and the error sign for a failure.
uint32_t BoxIcon(int32_t xlngStatus) {
    if (xlngStatus == kExitSuccess) return vp::MB_ICONINFORMATION;
    return xlngStatus == kExitUsage ? vp::MB_ICONEXCLAMATION : vp::MB_ICONHAND;
}

// A report that could not be written fails the run.
int Finish(int32_t xlngStatus) {
    // Called once at the end of each path through Run. A failed output turns success into 1, but
    // an existing 1 or 2 is kept, since it says more.
    const bool blnWritten = vp::EndOutput(BoxIcon(xlngStatus));
    return !blnWritten && xlngStatus == kExitSuccess ? kExitFailed : xlngStatus;
}

}  // namespace

// Looks at the first argument alone, so "--print a.exe" is the options form and "a.exe --print" is
// not. No arguments give false, and that test must come first because front() needs an element.
bool IsOptionsForm(const std::vector<std::string>& xstrArgs) {
    return !xstrArgs.empty() && xstrArgs.front().starts_with("--");
}

// Parses everything before touching a file, so a bad argument late in the line stops the run while
// all files are still as they were. After that each file is handled on its own, and a failure does
// not keep the next ones from being processed.
int Run(const std::vector<std::string>& xstrArgs) {
    Options udtOptions;
    const std::string strProblem = ParseArguments(xstrArgs, udtOptions);
    if (!strProblem.empty()) {
        vp::WriteLine("Varnox: " + strProblem, true);
        return Finish(kExitUsage);
    }
    // Both may be given and are then both answered, the help first. Files named beside them are
    // ignored.
    if (udtOptions.blnHelp) WriteText(HelpText());
    if (udtOptions.blnVersion) vp::WriteLine("Varnox (clsConsoleToolkit) " VARNOX_VERSION, false);
    if (udtOptions.blnHelp || udtOptions.blnVersion) return Finish(kExitSuccess);
    int32_t lngStatus = kExitSuccess;
    for (const std::string& strPath : udtOptions.strFiles) {
        FileReport udtReport;
        // CheckCombination has made sure that at most one of check, print and change is asked for,
        // so the order of these tests does not hide a request.
        if (udtOptions.blnCheck) {
            udtReport = CheckFile(strPath);
        } else if (udtOptions.blnPrint) {
            udtReport = PrintFile(strPath, udtOptions);
        } else {
            udtReport = ChangeFile(strPath, udtOptions);
        }
        // A JSON line, and a check's finding, go to standard output even for
        // a failure, for scripts.
        const bool blnToOutput = udtReport.blnOk || udtOptions.blnJson || udtReport.blnFinding;
        // Error lines carry the program's name and go to standard error; lines meant for standard
        // output have no prefix, which keeps a JSON line parseable.
        vp::WriteLine(blnToOutput ? udtReport.strLine : "Varnox: " + udtReport.strLine,
                      !blnToOutput);
        // Written for failures as well, so a failed check still lists the details of its
        // signatures.
        for (const std::string& strMore : udtReport.strMore) vp::WriteLine(strMore, false);
        // The status can go from success to failure but not back, so one bad file among many
        // decides the result.
        if (!udtReport.blnOk) lngStatus = kExitFailed;
    }
    return Finish(lngStatus);
}

}  // namespace modVarnoxOptions
