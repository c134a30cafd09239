// modVarnoxArguments: every option is a row of one of three tables (flags,
// header bits, options with a value); a value is parsed by the row's
// function, which stores the edit or fails with the usage error.
#include "modVarnoxArguments.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>

#include "modPeLayout.h"
#include "modVarnoxPlatform.h"
#include "modVarnoxTexts.h"

namespace modVarnoxArguments {
namespace {

namespace vp = modVarnoxPlatform;
namespace pe = modPeImage;
namespace pl = modPeLayout;
using modStatus::Failure;
using modStatus::Status;
using modStatus::Success;
using modVarnoxTexts::Hex;
using modVarnoxTexts::Joined;
using modVarnoxTexts::ParseDigits;
using modVarnoxTexts::ParseNumber;
using Id = pe::HeaderFieldId;

// An edit with this mask claims all bits of its field, in contrast to a bit option, whose mask is
// just its own bit.
constexpr uint64_t kWhole = UINT64_MAX;

// Appends and never replaces, so udtEdits keeps the order of the command line and may hold several
// edits of one field. BitEdit relies on that order to let the last one win.
void AddEdit(Options& xudtOptions, Id xenmField, uint64_t xlngValue, uint64_t xlngMask = kWhole) {
    xudtOptions.udtEdits.push_back({xenmField, xlngValue, xlngMask});
}

// 0 to 65535 in decimal digits.
bool ParseVersionPart(const std::string& xstrText, uint16_t& xintValue) {
    uint64_t lngValue = 0;
    if (!ParseDigits(xstrText, 10, 0xFFFF, lngValue)) return false;
    xintValue = static_cast<uint16_t>(lngValue);
    return true;
}

// MAJOR[.MINOR]; a MAJOR alone sets MINOR to 0. The value as the two
// 16-bit fields hold it: major | minor << 16.
bool ParseVersion(const std::string& xstrText, uint64_t& xlngValue) {
    // Without a dot this is npos, and substr(0, npos) below yields the whole text as MAJOR. The
    // split is at the first dot, so "6.0.1" hands "0.1" to the MINOR parse, which fails on its
    // dot.
    const size_t lngDot = xstrText.find('.');
    uint16_t intMajor = 0;
    uint16_t intMinor = 0;
    if (!ParseVersionPart(xstrText.substr(0, lngDot), intMajor)) return false;
    if (lngDot != std::string::npos && !ParseVersionPart(xstrText.substr(lngDot + 1), intMinor))
        return false;
    // For "6.1" this is 6 | 1 << 16 = 0x00010006. Stored little-endian, that is the major number
    // in the first two bytes and the minor in the next two, the order in which the version pairs
    // lie in the optional header. One edit therefore covers both fields.
    xlngValue = uint64_t{intMajor} | uint64_t{intMinor} << 16;
    return true;
}

// A size in bytes: a number with an optional K (KiB) or M (MiB) after it.
bool ParseSize(const std::string& xstrText, uint64_t& xlngValue) {
    if (xstrText.empty()) return false;
    const char chrLast = xstrText.back();
    uint64_t lngUnit = 1;
    if (chrLast == 'K' || chrLast == 'k') lngUnit = 1024;
    if (chrLast == 'M' || chrLast == 'm') lngUnit = 1024 * 1024;
    // K and M are no hexadecimal digits, so a 0x number takes them too.
    const std::string strNumber = lngUnit == 1 ? xstrText : xstrText.substr(0, xstrText.size() - 1);
    uint64_t lngNumber = 0;
    if (!ParseNumber(strNumber, UINT64_MAX / lngUnit, lngNumber)) return false;
    xlngValue = lngNumber * lngUnit;
    return true;
}

using ParseFunction = std::function<Status(const std::string&, Options&)>;

// Turns one value into one or two edits: "console" edits the Subsystem field alone, "console:6.0"
// the subsystem version as well. The first edit is already stored when a bad version is found, so
// after a failure the options are half filled and must be dropped.
Status ParseSubsystemValue(const std::string& xstrValue, Options& xudtOptions) {
    const size_t lngColon = xstrValue.find(':');
    const std::string strName = xstrValue.substr(0, lngColon);
    uint16_t intValue = 0;
    if (!pe::ParseSubsystem(strName, intValue))
        return Failure("unknown subsystem: " + strName + " (varnox --help lists the names)");
    AddEdit(xudtOptions, Id::kSubsystem, intValue);
    if (lngColon == std::string::npos) return Success();
    // A colon promises a version: "console:" gives an empty text here and fails instead of being
    // taken as no version.
    const std::string strVersion = xstrValue.substr(lngColon + 1);
    uint64_t lngVersion = 0;
    if (!ParseVersion(strVersion, lngVersion))
        return Failure("bad subsystem version: " + strVersion +
                       " (MAJOR[.MINOR], each 0 to 65535)");
    AddEdit(xudtOptions, Id::kSubsystemVersion, lngVersion);
    return Success();
}

// Makes the parser for a table row whose value is a plain version. The lambda copies the pointer
// xstrWhat and not its text, so the text must live as long as the parser; the rows pass string
// literals, which do.
ParseFunction VersionParser(const char* xstrWhat, Id xenmField) {
    return [xstrWhat, xenmField](const std::string& xstrValue, Options& xudtOptions) {
        uint64_t lngVersion = 0;
        if (!ParseVersion(xstrValue, lngVersion))
            return Failure(std::string("bad ") + xstrWhat + ": " + xstrValue +
                           " (MAJOR[.MINOR], each 0 to 65535)");
        AddEdit(xudtOptions, xenmField, lngVersion);
        return Success();
    };
}

// RESERVE[,COMMIT]; whether they fit the file's fields, and a commit left
// as it is within a new reserve, is the plan's to check.
ParseFunction SizeParser(const char* xstrWhat, Id xenmReserve, Id xenmCommit) {
    // Captures by copy, since the parser outlives this call in the option table. As in
    // VersionParser, the copy of xstrWhat is a pointer and needs a text that lasts.
    return [=](const std::string& xstrValue, Options& xudtOptions) {
        const size_t lngComma = xstrValue.find(',');
        uint64_t lngReserve = 0;
        uint64_t lngCommit = 0;
        // The commit is parsed just when there is a comma, so "1M" is good while "1M," fails on
        // its empty second part. A second comma ends up in the commit text and is refused as no
        // digit.
        const bool blnGood =
            ParseSize(xstrValue.substr(0, lngComma), lngReserve) &&
            (lngComma == std::string::npos || ParseSize(xstrValue.substr(lngComma + 1), lngCommit));
        if (!blnGood)
            return Failure(std::string("bad ") + xstrWhat + " size: " + xstrValue +
                           " (RESERVE[,COMMIT] in bytes; 0x for hexadecimal, K and M for KiB and "
                           "MiB)");
        // Compares the two sizes of this one option, and equal sizes pass. Without a comma
        // lngCommit is still its initial 0, which means nothing, hence the test for the comma
        // first.
        if (lngComma != std::string::npos && lngCommit > lngReserve)
            return Failure(std::string(xstrWhat) + " commit " + Hex(lngCommit, 1) +
                           " is above its reserve " + Hex(lngReserve, 1));
        AddEdit(xudtOptions, xenmReserve, lngReserve);
        // No comma, no commit edit: "1M" leaves the commit field out of the edits, whereas "1M,0"
        // asks for a commit of 0. "1M,64K" stores 1048576 and 65536.
        if (lngComma != std::string::npos) AddEdit(xudtOptions, xenmCommit, lngCommit);
        return Success();
    };
}

// SECONDS since 1970 in decimal, or SOURCE_DATE_EPOCH for the environment
// variable of reproducible builds.
Status ParseTimestamp(const std::string& xstrValue, Options& xudtOptions) {
    std::string strSeconds = xstrValue;
    // The environment is asked just for this exact word. The variable's text replaces strSeconds
    // and then goes through the same parse as a typed number, so a malformed variable is reported
    // as a bad timestamp with its text.
    if (xstrValue == "SOURCE_DATE_EPOCH" && !vp::EnvironmentValue("SOURCE_DATE_EPOCH", strSeconds))
        return Failure("--timestamp SOURCE_DATE_EPOCH: the variable is not set");
    uint64_t lngValue = 0;
    // ParseDigits is called directly with base 10, so "0x" is refused here although sizes accept
    // it. The limit is the largest value that the 32-bit TimeDateStamp holds.
    if (!ParseDigits(strSeconds, 10, UINT32_MAX, lngValue)) {
        return Failure("bad timestamp: " + strSeconds + " (seconds since 1970 in decimal, 0 to " +
                       std::to_string(UINT32_MAX) + ")");
    }
    AddEdit(xudtOptions, Id::kTimeDateStamp, lngValue);
    return Success();
}

// --rebase ADDRESS, decimal or 0x hexadecimal; whether an image may go
// there is the plan's to check, file by file.
Status ParseRebase(const std::string& xstrValue, Options& xudtOptions) {
    uint64_t lngValue = 0;
    if (!ParseNumber(xstrValue, UINT64_MAX, lngValue))
        return Failure("bad address for --rebase: " + xstrValue +
                       " (decimal, or hexadecimal after 0x)");
    xudtOptions.lngRebase = lngValue;
    return Success();
}

// editbin's /SECTION letters. k and p name what the flag's absence means
// (cached, paged), so setting them clears NOT_CACHED or NOT_PAGED.
struct SectionLetter {
    // Matched exactly by ParseSection, so capital letters are unknown flags.
    char chrLetter;
    uint32_t lngBit;
    // True when the letter states the opposite of its bit; ParseSection then swaps setting and
    // clearing.
    bool blnInverted;
};
constexpr std::array<SectionLetter, 11> kSectionLetters = {{
    {'c', 0x00000020, false},  // code
    {'d', 0x02000000, false},  // discardable
    {'e', 0x20000000, false},  // execute
    {'i', 0x00000040, false},  // initialized data
    {'k', 0x04000000, true},   // cached: not NOT_CACHED
    {'m', 0x00000800, false},  // link remove
    {'o', 0x00000200, false},  // link info
    {'p', 0x08000000, true},   // paged: not NOT_PAGED
    {'r', 0x40000000, false},  // read
    {'s', 0x10000000, false},  // shared
    {'w', 0x80000000, false},  // write
}};

// NAME=LETTERS[,LETTERS=no]...: the letters of each item set (with "=no"
// clear) their flags; flags not named stay as they are.
Status ParseSection(const std::string& xstrValue, Options& xudtOptions) {
    const std::string strForm =
        " (NAME=FLAGS, FLAGS letters of cdeikmoprsw, \"=no\" after "
        "letters to clear them: .data=rw or .text=w=no)";
    const size_t lngEquals = xstrValue.find('=');
    // lngEquals is also the length of the name, which must be 1 to 8 bytes to fit a section
    // header. As the first "=" ends the name, a section with "=" in its name cannot be given.
    if (lngEquals == std::string::npos || lngEquals == 0 || lngEquals > pl::kSectionNameSize)
        return Failure("bad section change: " + xstrValue + strForm);
    SectionEdit udtEdit;
    udtEdit.strName = xstrValue.substr(0, lngEquals);
    std::string strItems = xstrValue.substr(lngEquals + 1);
    size_t lngStart = 0;
    // The bound is "<=" so that an empty item at the very end is still seen. For "rw," the size is
    // 3: after "rw" lngStart is 3, the loop runs once more, finds an empty item and fails. After a
    // proper last item lngStart is size + 1 and the loop ends.
    while (lngStart <= strItems.size()) {
        // For the last item find returns npos, which min turns into the end of the text. This also
        // keeps lngComma + 1 from wrapping to 0, which would restart the loop.
        const size_t lngComma = std::min(strItems.find(',', lngStart), strItems.size());
        std::string strItem = strItems.substr(lngStart, lngComma - lngStart);
        lngStart = lngComma + 1;
        // The suffix applies to its own item: "e,w=no" sets e and clears w. An item that is
        // nothing but "=no" is empty once cut and is refused below; any other "=" is looked up as
        // a letter and refused as an unknown flag.
        const bool blnClear = strItem.ends_with("=no");
        if (blnClear) strItem.resize(strItem.size() - 3);
        if (strItem.empty()) return Failure("bad section change: " + xstrValue + strForm);
        for (const char chrLetter : strItem) {
            const auto* itLetter = std::find_if(
                kSectionLetters.begin(), kSectionLetters.end(),
                [&](const SectionLetter& xudtLetter) { return xudtLetter.chrLetter == chrLetter; });
            if (itLetter == kSectionLetters.end())
                return Failure("bad section flag " + std::string(1, chrLetter) + " in " +
                               xstrValue + strForm);
            // Equal truth values mean set: "w" (false, false) sets its bit and "k=no" (true, true)
            // sets NOT_CACHED, while "w=no" and "k" clear theirs. The bit is added to one mask and
            // taken out of the other, so a bit named twice ends in one mask and the last mention
            // wins: "w,w=no" clears w.
            const bool blnSetBit = blnClear == itLetter->blnInverted;
            (blnSetBit ? udtEdit.lngSet : udtEdit.lngClear) |= itLetter->lngBit;
            (blnSetBit ? udtEdit.lngClear : udtEdit.lngSet) &= ~itLetter->lngBit;
        }
    }
    // Added after all items have parsed, so a refused value leaves no partial section edit. A
    // second --section for the same name becomes a further entry and is not merged with the first.
    xudtOptions.udtSectionEdits.push_back(std::move(udtEdit));
    return Success();
}

// A file name for one of the signing options.
ParseFunction FileParser(const char* xstrOption, std::optional<std::string> Options::*xstrMember) {
    return [=](const std::string& xstrValue, Options& xudtOptions) {
        if (xstrValue.empty()) return Failure(std::string(xstrOption) + " needs a file name");
        xudtOptions.*xstrMember = xstrValue;
        return Success();
    };
}

Status ParseSignDigest(const std::string& xstrValue, Options& xudtOptions) {
    using modVarnoxDigest::DigestAlgorithm;
    static const std::array<std::pair<const char*, DigestAlgorithm>, 4> kNames = {{
        {"sha256", DigestAlgorithm::kSha256},
        {"sha384", DigestAlgorithm::kSha384},
        {"sha512", DigestAlgorithm::kSha512},
        {"sha1", DigestAlgorithm::kSha1},
    }};
    for (const auto& udtName : kNames) {
        if (xstrValue == udtName.first) {
            xudtOptions.enmSignDigest = udtName.second;
            xudtOptions.blnSignDigestGiven = true;
            return Success();
        }
    }
    return Failure("unknown signature digest: " + xstrValue + " (sha256, sha384, sha512 or sha1)");
}

// SOURCE_DATE_EPOCH or SECONDS since 1970, as --timestamp takes them.
Status ParseSignTime(const std::string& xstrValue, Options& xudtOptions) {
    std::string strSeconds = xstrValue;
    if (xstrValue == "SOURCE_DATE_EPOCH" && !vp::EnvironmentValue("SOURCE_DATE_EPOCH", strSeconds))
        return Failure("--sign-time SOURCE_DATE_EPOCH: the variable is not set");
    uint64_t lngValue = 0;
    if (!ParseDigits(strSeconds, 10, UINT32_MAX, lngValue))
        return Failure("bad signing time: " + strSeconds +
                       " (seconds since 1970 in decimal, 0 to " + std::to_string(UINT32_MAX) + ")");
    xudtOptions.lngSignTime = static_cast<int64_t>(lngValue);
    return Success();
}

// A row for an option that needs a value. strValueForm is shown when that value is missing;
// fnParse checks the value and stores its edit.
struct ValueOption {
    const char* strName;
    const char* strValueForm;
    ParseFunction fnParse;
};

const std::vector<ValueOption>& ValueOptions() {
    static const std::vector<ValueOption> kOptions = {
        {"--subsystem", "NAME[:MAJOR[.MINOR]]", ParseSubsystemValue},
        {"--os-version", "MAJOR[.MINOR]", VersionParser("OS version", Id::kOsVersion)},
        {"--image-version", "MAJOR[.MINOR]", VersionParser("image version", Id::kImageVersion)},
        {"--stack", "RESERVE[,COMMIT]", SizeParser("stack", Id::kStackReserve, Id::kStackCommit)},
        {"--heap", "RESERVE[,COMMIT]", SizeParser("heap", Id::kHeapReserve, Id::kHeapCommit)},
        {"--timestamp", "SECONDS|SOURCE_DATE_EPOCH", ParseTimestamp},
        {"--section", "NAME=FLAGS", ParseSection},
        {"--rebase", "ADDRESS", ParseRebase},
        {"--output", "FILE",
         [](const std::string& xstrValue, Options& xudtOptions) {
             if (xstrValue.empty()) return Failure("--output needs a file name");
             xudtOptions.strOutput = xstrValue;
             return Success();
         }},
        {"--key", "KEY.pem", FileParser("--key", &Options::strKey)},
        {"--cert", "CHAIN.pem", FileParser("--cert", &Options::strCert)},
        {"--pkcs12", "FILE.p12", FileParser("--pkcs12", &Options::strPkcs12)},
        {"--password-file", "FILE", FileParser("--password-file", &Options::strPasswordFile)},
        {"--password-env", "NAME", FileParser("--password-env", &Options::strPasswordEnv)},
        {"--sign-digest", "sha256|sha384|sha512|sha1", ParseSignDigest},
        {"--sign-description", "TEXT",
         [](const std::string& xstrValue, Options& xudtOptions) {
             xudtOptions.strSignDescription = xstrValue;
             return Success();
         }},
        {"--sign-url", "URL",
         [](const std::string& xstrValue, Options& xudtOptions) {
             xudtOptions.strSignUrl = xstrValue;
             return Success();
         }},
        {"--sign-time", "SOURCE_DATE_EPOCH|SECONDS", ParseSignTime},
        {"--timestamp-url", "URL", FileParser("--timestamp-url", &Options::strTimestampUrl)},
        {"--attach-signature", "FILE",
         FileParser("--attach-signature", &Options::strAttachSignature)},
        {"--extract-signature", "FILE",
         FileParser("--extract-signature", &Options::strExtractSignature)},
        {"--ca", "FILE",
         [](const std::string& xstrValue, Options& xudtOptions) {
             if (xstrValue.empty()) return Failure("--ca needs a file name");
             xudtOptions.strCaFile = xstrValue;
             return Success();
         }},
    };
    return kOptions;
}

// The pointer to member lets ParseOption set whichever bool the row names with a single statement,
// so a new flag needs a member and a row but no new branch.
struct FlagOption {
    const char* strName;
    bool Options::*blnMember;
};

constexpr std::array<FlagOption, 16> kFlags = {{
    {"--help", &Options::blnHelp},
    {"--version", &Options::blnVersion},
    {"--print", &Options::blnPrint},
    {"--brief", &Options::blnBrief},
    {"--json", &Options::blnJson},
    {"--headers-only", &Options::blnHeadersOnly},
    {"--check", &Options::blnCheck},
    {"--checksum", &Options::blnChecksum},
    {"--force", &Options::blnForce},
    {"--dry-run", &Options::blnDryRun},
    {"--strip-signature", &Options::blnStripSignature},
    {"--preserve-dates", &Options::blnPreserveDates},
    {"--rebase-down", &Options::blnRebaseDown},
    {"--reproducible", &Options::blnReproducible},
    {"--sign", &Options::blnSign},
    {"--sign-nest", &Options::blnSignNest},
}};

// Flags that set a bit of Characteristics or DllCharacteristics, and with
// "=no" clear it.
struct BitOption {
    const char* strName;
    Id enmField;
    // Serves as both the value and the mask of the edit, so the field's other bits stay outside
    // it.
    uint16_t intBit;
};

constexpr std::array<BitOption, 14> kBitOptions = {{
    {"--large-address-aware", Id::kCharacteristics, pl::kFileLargeAddressAware},
    {"--swaprun-cd", Id::kCharacteristics, pl::kFileSwapRunCd},
    {"--swaprun-net", Id::kCharacteristics, pl::kFileSwapRunNet},
    {"--dynamic-base", Id::kDllCharacteristics, pl::kDllDynamicBase},
    {"--nx-compat", Id::kDllCharacteristics, pl::kDllNxCompat},
    {"--high-entropy-va", Id::kDllCharacteristics, pl::kDllHighEntropyVa},
    {"--terminal-server-aware", Id::kDllCharacteristics, pl::kDllTerminalServerAware},
    {"--guard-cf", Id::kDllCharacteristics, pl::kDllGuardCf},
    {"--no-bind", Id::kDllCharacteristics, pl::kDllNoBind},
    {"--no-isolation", Id::kDllCharacteristics, pl::kDllNoIsolation},
    {"--no-seh", Id::kDllCharacteristics, pl::kDllNoSeh},
    {"--appcontainer", Id::kDllCharacteristics, pl::kDllAppContainer},
    {"--wdm-driver", Id::kDllCharacteristics, pl::kDllWdmDriver},
    {"--force-integrity", Id::kDllCharacteristics, pl::kDllForceIntegrity},
}};

// One option; xlngIndex moves past a value taken from the next argument.
Status ParseOption(const std::vector<std::string>& xstrArgs, size_t& xlngIndex,
                   Options& xudtOptions) {
    const std::string& strArg = xstrArgs[xlngIndex];
    for (const FlagOption& udtFlag : kFlags) {
        if (strArg == udtFlag.strName) {
            xudtOptions.*udtFlag.blnMember = true;
            return Success();
        }
    }
    for (const BitOption& udtBit : kBitOptions) {
        const std::string strName = udtBit.strName;
        // "--nx-compat" stores value 0x0100 with mask 0x0100, and "--nx-compat=no" stores value 0
        // with the same mask. The mask is what tells clearing this bit from setting the whole
        // field to 0.
        if (strArg == strName || strArg == strName + "=no") {
            AddEdit(xudtOptions, udtBit.enmField, strArg == strName ? udtBit.intBit : 0,
                    udtBit.intBit);
            return Success();
        }
        // Any other value gets its own message here instead of falling through to "unknown
        // option". The "=" in the prefix keeps a longer name that merely begins with this one from
        // matching.
        if (strArg.starts_with(strName + "="))
            return Failure("bad value for " + strName + ": " + strArg.substr(strName.size() + 1) +
                           " (only =no)");
    }
    for (const ValueOption& udtOption : ValueOptions()) {
        const std::string strName = udtOption.strName;
        // The value is all that follows the first "=", later ones included: "--section=.data=rw"
        // passes ".data=rw" to the parser.
        if (strArg.starts_with(strName + "="))
            return udtOption.fnParse(strArg.substr(strName.size() + 1), xudtOptions);
        if (strArg != strName) continue;
        // Moves the caller's index onto the value, so that its loop does not read the value again
        // as an option or a file. The next argument is taken whatever it looks like: in "--output
        // --json" the output file is named "--json".
        if (++xlngIndex == xstrArgs.size())
            return Failure(strName + " needs a value: " + udtOption.strValueForm);
        return udtOption.fnParse(xstrArgs[xlngIndex], xudtOptions);
    }
    return Failure("unknown option: " + strArg);
}

// The signing options go with --sign (the key's with --sign alone), and
// --sign takes one key.
Status CheckSigning(const Options& xudtOptions) {
    const Options& udtOptions = xudtOptions;
    const bool blnKeyOption = udtOptions.strKey || udtOptions.strCert || udtOptions.strPkcs12 ||
                              udtOptions.strPasswordFile || udtOptions.strPasswordEnv;
    const bool blnSignOption = udtOptions.blnSignNest || udtOptions.blnSignDigestGiven ||
                               !udtOptions.strSignDescription.empty() ||
                               !udtOptions.strSignUrl.empty() || udtOptions.lngSignTime ||
                               udtOptions.strTimestampUrl;
    if (!udtOptions.blnSign && (blnKeyOption || blnSignOption))
        return Failure(
            "--key, --cert, --pkcs12, --password-file, --password-env and the --sign-... and "
            "--timestamp-url options go with --sign");
    if (udtOptions.blnSign && udtOptions.strAttachSignature)
        return Failure("--sign and --attach-signature each put a signature in the file; give one");
    if (udtOptions.Signs() && udtOptions.blnStripSignature)
        return Failure("--strip-signature goes without --sign and --attach-signature");
    if (udtOptions.blnSign && udtOptions.strPkcs12 && (udtOptions.strKey || udtOptions.strCert))
        return Failure(
            "--pkcs12 holds the key and the certificates; give it without --key and --cert");
    if (udtOptions.blnSign && !udtOptions.strPkcs12 && (!udtOptions.strKey || !udtOptions.strCert))
        return Failure("--sign needs --key KEY.pem and --cert CHAIN.pem, or --pkcs12 FILE.p12");
    if (udtOptions.strPasswordFile && udtOptions.strPasswordEnv)
        return Failure("--password-file and --password-env each give the password; give one");
    if (udtOptions.strExtractSignature &&
        (udtOptions.HasChange() || udtOptions.blnPrint || udtOptions.blnBrief ||
         udtOptions.blnCheck || udtOptions.blnDryRun || udtOptions.blnForce ||
         udtOptions.strOutput || udtOptions.blnPreserveDates || udtOptions.blnHeadersOnly))
        return Failure("--extract-signature changes and prints nothing else; give it alone");
    if (udtOptions.strExtractSignature && udtOptions.strFiles.size() > 1)
        return Failure("--extract-signature takes one input file");
    return Success();
}

// What the options ask for must make one job, and it needs files.
Status CheckCombination(Options& xudtOptions) {
    if (xudtOptions.blnHelp || xudtOptions.blnVersion) return Success();
    if (xudtOptions.blnRebaseDown && !xudtOptions.lngRebase)
        return Failure("--rebase-down goes with --rebase ADDRESS");
    // --reproducible sets every stamp to --timestamp's value, 0 without it,
    // and the CheckSum then follows the file.
    if (xudtOptions.blnReproducible) {
        if (!xudtOptions.Edits(Id::kTimeDateStamp)) AddEdit(xudtOptions, Id::kTimeDateStamp, 0);
        xudtOptions.blnChecksum = true;
    }
    const Status udtSigning = CheckSigning(xudtOptions);
    if (!udtSigning.Ok()) return udtSigning;
    const bool blnChange = xudtOptions.HasChange();
    // --brief is --print's one-line form.
    if (xudtOptions.blnBrief && xudtOptions.blnJson)
        return Failure("--brief is --print's one-line form; give it without --json");
    if (xudtOptions.blnBrief) xudtOptions.blnPrint = true;
    if (xudtOptions.blnCheck && (blnChange || xudtOptions.blnPrint || xudtOptions.blnDryRun ||
                                 xudtOptions.blnForce || xudtOptions.blnHeadersOnly))
        return Failure(
            "--check changes and prints nothing else; give it without other options (--json "
            "aside)");
    if (xudtOptions.strCaFile && !xudtOptions.blnCheck) return Failure("--ca goes with --check");
    if (xudtOptions.blnJson && !blnChange && !xudtOptions.blnCheck &&
        !xudtOptions.strExtractSignature)
        xudtOptions.blnPrint = true;
    if (xudtOptions.blnPrint && blnChange)
        return Failure(
            "--print changes nothing; give it without the options that change the file "
            "(--json shows a change)");
    if (xudtOptions.blnHeadersOnly && (!xudtOptions.blnPrint || blnChange))
        return Failure("--headers-only goes with --print or --json alone");
    if (!blnChange && !xudtOptions.blnPrint && !xudtOptions.blnCheck &&
        !xudtOptions.strExtractSignature)
        return Failure(
            "nothing to do: give a change, --check or --print (varnox --help lists them)");
    if (!blnChange && (xudtOptions.blnDryRun || xudtOptions.blnForce || xudtOptions.strOutput ||
                       xudtOptions.blnPreserveDates))
        return Failure(
            "--dry-run, --force, --output and --preserve-dates go with a change, not with "
            "--print");
    if (xudtOptions.strFiles.empty()) return Failure("no file given");
    if (xudtOptions.strOutput && xudtOptions.strFiles.size() != 1)
        return Failure("--output takes one input file");
    if (xudtOptions.BitEdit(Id::kDllCharacteristics, pl::kDllHighEntropyVa).value_or(false) &&
        !xudtOptions.BitEdit(Id::kDllCharacteristics, pl::kDllDynamicBase).value_or(true))
        return Failure("--high-entropy-va needs dynamic base; give it without --dynamic-base=no");
    return Success();
}

// Builds the subsystem lines of the help from the same functions of modPeImage that ParseSubsystem
// belongs to, one line per value with its names joined by "|".
std::string SubsystemList() {
    std::string strList;
    for (const uint16_t intValue : pe::SubsystemValues()) {
        // Eight bytes are exactly enough for the longest case: five digits of 65535, two spaces
        // and the ending NUL. A wider format below needs a larger buffer.
        char strNumber[8];
        // Right-aligns numbers of up to four digits so that the names line up: 3 becomes three
        // spaces, the digit and two spaces.
        std::snprintf(strNumber, sizeof strNumber, "%4u  ", intValue);
        strList += strNumber + Joined(pe::SubsystemNames(intValue), "|") + "\n";
    }
    return strList;
}

}  // namespace

// Tells whether the field is named by an edit at all, whatever the edit's value or mask; an edit
// that clears a bit counts too.
bool Options::Edits(Id xenmField) const {
    return std::any_of(udtEdits.begin(), udtEdits.end(),
                       [&](const FieldEdit& xudtEdit) { return xudtEdit.enmField == xenmField; });
}

// Has three results: true when the bit is to be set, false when it is to be cleared, and empty
// when no edit's mask covers it. Callers choose what empty means with value_or, as
// CheckCombination does.
std::optional<bool> Options::BitEdit(Id xenmField, uint64_t xlngBit) const {
    std::optional<bool> blnValue;
    // Runs through all edits without stopping at a match, so the last one that covers the bit
    // decides: "--nx-compat --nx-compat=no" gives false.
    for (const FieldEdit& udtEdit : udtEdits)
        if (udtEdit.enmField == xenmField && (udtEdit.lngMask & xlngBit) != 0)
            blnValue = (udtEdit.lngValue & xlngBit) != 0;
    return blnValue;
}

// Options and files may come in any order, because files are collected as they are met and the
// combination is judged after the last argument. The first error ends the parse, with xudtOptions
// holding whatever came before it.
Status ParseArguments(const std::vector<std::string>& xstrArgs, Options& xudtOptions) {
    bool blnFilesOnly = false;
    for (size_t lngIndex = 0; lngIndex < xstrArgs.size(); ++lngIndex) {
        const std::string& strArg = xstrArgs[lngIndex];
        // A lone "-" is taken as a file name, and so is an empty argument. Other arguments with a
        // leading dash go to ParseOption, so a file named "-x" must follow "--" or be written with
        // a folder, as "./-x".
        if (blnFilesOnly || !strArg.starts_with("-") || strArg == "-") {
            xudtOptions.strFiles.push_back(strArg);
        } else if (strArg == "--") {
            // From here on even a further "--" is a file name, since blnFilesOnly is tested first.
            blnFilesOnly = true;
        } else {
            // lngIndex goes by reference: after "--stack 1M" it stands on "1M", and the loop's
            // increment then moves to the argument behind it.
            const Status udtStatus = ParseOption(xstrArgs, lngIndex, xudtOptions);
            if (!udtStatus.Ok()) return udtStatus;
        }
    }
    return CheckCombination(xudtOptions);
}

std::string HelpText() {
    return "Usage: varnox FILE\n"
           "       varnox CHANGE... [--checksum] [--dry-run] [--force] [--output OUT]"
           " [--preserve-dates] [--json] [--] FILE...\n"
           "       varnox --print [--brief|--json] [--headers-only] [--] FILE...\n"
           "       varnox --check [--ca ROOTS.pem] [--json] [--] FILE...\n"
           "       varnox --extract-signature OUT.p7s [--json] [--] FILE\n"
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
           "              set the file header's TimeDateStamp, from the decimal number or\n"
           "              the environment variable of reproducible builds\n"
           "  --large-address-aware[=no]\n"
           "              let a 32-bit program use 4 GB (Characteristics 0x0020), or not\n"
           "  --swaprun-cd[=no], --swaprun-net[=no]\n"
           "              run from the swap file when started from removable media or\n"
           "              the network (Characteristics 0x0400, 0x0800), or not\n"
           "  --dynamic-base[=no], --nx-compat[=no], --terminal-server-aware[=no],\n"
           "  --high-entropy-va[=no], --no-bind[=no], --no-isolation[=no],\n"
           "  --appcontainer[=no], --no-seh[=no], --wdm-driver[=no], --guard-cf[=no],\n"
           "  --force-integrity[=no]\n"
           "              set (clear) the DllCharacteristics flag; dynamic base needs base\n"
           "              relocations, high entropy VA a PE32+ file with dynamic base;\n"
           "              control flow guard without a load configuration, forced\n"
           "              integrity, and a WDM driver outside the native subsystem warn\n"
           "  --section NAME=FLAGS\n"
           "              set editbin's /SECTION flags (c d e i k m o p r s w) of the one\n"
           "              section named NAME; letters then \"=no\" clear: .data=e,w=no\n"
           "  --strip-signature\n"
           "              drop the signature: clear its directory, and shorten the file\n"
           "              when the table is its end; a directory that holds no signature\n"
           "              (past the end of the file) is cleared, no byte removed; refused\n"
           "              for a table inside the sections' data\n"
           "  --rebase ADDRESS\n"
           "              move the image to ImageBase ADDRESS (64 KiB aligned) and apply\n"
           "              its base relocations; several files get consecutive ranges\n"
           "              (SizeOfImage rounded up to 64 KiB) upwards from ADDRESS\n"
           "  --rebase-down\n"
           "              with --rebase: downwards, the first image ending at ADDRESS\n"
           "  --reproducible\n"
           "              set every time stamp (file header, export, resource, debug,\n"
           "              load configuration) to --timestamp's value, 0 without it, and\n"
           "              recompute CheckSum; the CodeView GUID stays\n"
           "  --sign      sign the file after the other changes (Authenticode, PKCS#7):\n"
           "              the old signature is replaced, a directory that holds none is\n"
           "              cleared, the table is appended 8-byte aligned\n"
           "  --key KEY.pem --cert CHAIN.pem, --pkcs12 FILE.p12\n"
           "              the signer's key (RSA or EC) and certificates: the one that\n"
           "              matches the key is the signer's, the others its chain\n"
           "  --password-file FILE, --password-env NAME\n"
           "              the key's password: the first line of FILE, or the variable\n"
           "  --sign-digest sha256|sha384|sha512|sha1\n"
           "              the signature's digest (sha256 unless given)\n"
           "  --sign-description TEXT, --sign-url URL\n"
           "              the program's name and web page in the signature\n"
           "  --sign-nest add the signature nested in the existing one, which stays\n"
           "  --sign-time SOURCE_DATE_EPOCH|SECONDS\n"
           "              a signing time (none unless given: the same RSA key over the\n"
           "              same bytes gives the same signature; ECDSA's differ each run)\n"
           "  --timestamp-url URL\n"
           "              add an RFC 3161 time stamp from the authority at URL\n"
           "  --attach-signature FILE\n"
           "              put the PKCS#7 signature in FILE (DER) into the file after the\n"
           "              other changes; refused unless its digest is the file's\n"
           "  --checksum  set CheckSum to the file's PE checksum, after any other change\n"
           "Other options:\n"
           "  --dry-run   say what would change and list each byte as cmp -l does;\n"
           "              write nothing (read access is enough)\n"
           "  --force     change a signed file although its signature will no longer verify\n"
           "  --output OUT\n"
           "              write the changed copy to OUT (through a temporary file beside\n"
           "              it, with FILE's mode), leaving FILE as it is; a read-only OUT\n"
           "              is refused\n"
           "  --preserve-dates\n"
           "              keep the access and modification times FILE had before\n"
           "  --print     show the headers of each file as a block, one field a line\n"
           "              (file and optional header, data directories, sections as a\n"
           "              table, CodeView record, signatures), and whether its\n"
           "              signature's digest matches the file; changes nothing\n"
           "  --brief     as --print, one line per file, for scripts\n"
           "  --json      as --print, one JSON object per line; with a change, the\n"
           "              fields before and after it\n"
           "  --headers-only\n"
           "              with --print, --brief or --json: read the headers only, not\n"
           "              the whole file for the checksum and the signature's digest\n"
           "  --check     exit 1 when a file's CheckSum is stale (zero counts as not set)\n"
           "              or a signature fails: its digest, its signature value and\n"
           "              messageDigest, its time stamp; one line (with --json one JSON\n"
           "              object) per file, and one per signature; changes nothing\n"
           "  --ca ROOTS.pem\n"
           "              with --check: also chain each signer (and time stamp signer)\n"
           "              to these PEM roots, at the time stamp's time, else now; no\n"
           "              revocation and no system trust store\n"
           "  --extract-signature OUT\n"
           "              write the file's signature (PKCS#7, DER) to OUT\n"
           "  --help      show this text\n"
           "  --version   show the version\n"
           "  --          end of the options; every later argument is a file\n"
           "Subsystems, by number or by name (letter case does not matter):\n" +
           SubsystemList() +
           "Exit status: 0 when every file succeeded, 1 when any failed or a check found a\n"
           "stale CheckSum or a signature that does not match (or the report could not be\n"
           "written), 2 for a usage error.\n"
           "Example: varnox --subsystem console:6.0 --large-address-aware --checksum prog.exe\n"
           "         varnox --rebase 0x70000000 --rebase-down --dynamic-base=no *.dll\n";
}

}  // namespace modVarnoxArguments
