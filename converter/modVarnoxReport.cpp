// modVarnoxReport: the block form of --print. Every value a person needs
// to compare with readpe, objdump -x or dumpbin /headers is on a line of
// its own under the PE name of its field; a number is shown as the header
// holds it (hexadecimal for addresses, sizes and flags, decimal for
// counts), with the names of its flags or its meaning beside it.
#include "modVarnoxReport.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

#include "modAuthenticode.h"
#include "modVarnoxTexts.h"

namespace modVarnoxReport {
namespace {

namespace pe = modPeImage;
namespace vr = modVarnoxPrint;
using modVarnoxTexts::Hex;
using modVarnoxTexts::NameText;

// The field names are padded to this width; the values begin after it.
constexpr size_t kNameWidth = 24;
const std::string kGroup = "  ";
const std::string kField = "    ";

// The PE names of the flags, by bit, as winnt.h spells them (AGGRESIVE
// too) without their IMAGE_FILE_, IMAGE_DLLCHARACTERISTICS_ and IMAGE_SCN_
// prefixes, the first where it has two for a bit; a bit without a name
// shows as its value.
using FlagTable = std::array<const char*, 16>;
constexpr FlagTable kFileFlags = {"RELOCS_STRIPPED",
                                  "EXECUTABLE_IMAGE",
                                  "LINE_NUMS_STRIPPED",
                                  "LOCAL_SYMS_STRIPPED",
                                  "AGGRESIVE_WS_TRIM",
                                  "LARGE_ADDRESS_AWARE",
                                  "16BIT_MACHINE",
                                  "BYTES_REVERSED_LO",
                                  "32BIT_MACHINE",
                                  "DEBUG_STRIPPED",
                                  "REMOVABLE_RUN_FROM_SWAP",
                                  "NET_RUN_FROM_SWAP",
                                  "SYSTEM",
                                  "DLL",
                                  "UP_SYSTEM_ONLY",
                                  "BYTES_REVERSED_HI"};
constexpr FlagTable kDllFlags = {
    nullptr,        nullptr,           nullptr,        nullptr,
    nullptr,        "HIGH_ENTROPY_VA", "DYNAMIC_BASE", "FORCE_INTEGRITY",
    "NX_COMPAT",    "NO_ISOLATION",    "NO_SEH",       "NO_BIND",
    "APPCONTAINER", "WDM_DRIVER",      "GUARD_CF",     "TERMINAL_SERVER_AWARE"};
// Bits 20 to 23 are the alignment, a number rather than flags.
constexpr std::array<const char*, 32> kSectionFlags = {"TYPE_DSECT",
                                                       "TYPE_NOLOAD",
                                                       "TYPE_GROUP",
                                                       "TYPE_NO_PAD",
                                                       "TYPE_COPY",
                                                       "CNT_CODE",
                                                       "CNT_INITIALIZED_DATA",
                                                       "CNT_UNINITIALIZED_DATA",
                                                       "LNK_OTHER",
                                                       "LNK_INFO",
                                                       "LNK_OVER",
                                                       "LNK_REMOVE",
                                                       "LNK_COMDAT",
                                                       nullptr,
                                                       "MEM_PROTECTED",
                                                       "GPREL",
                                                       "MEM_SYSHEAP",
                                                       "MEM_PURGEABLE",
                                                       "MEM_LOCKED",
                                                       "MEM_PRELOAD",
                                                       nullptr,
                                                       nullptr,
                                                       nullptr,
                                                       nullptr,
                                                       "LNK_NRELOC_OVFL",
                                                       "MEM_DISCARDABLE",
                                                       "MEM_NOT_CACHED",
                                                       "MEM_NOT_PAGED",
                                                       "MEM_SHARED",
                                                       "MEM_EXECUTE",
                                                       "MEM_READ",
                                                       "MEM_WRITE"};
constexpr uint32_t kAlignMask = 0x00F00000;

template <size_t xlngBits>
std::vector<std::string> FlagNames(uint32_t xlngValue,
                                   const std::array<const char*, xlngBits>& xstrNames,
                                   uint32_t xlngSkip) {
    std::vector<std::string> strNames;
    for (size_t lngBit = 0; lngBit < xlngBits; ++lngBit) {
        const uint32_t lngMask = uint32_t{1} << lngBit;
        if ((xlngValue & lngMask) == 0 || (lngMask & xlngSkip) != 0) continue;
        strNames.emplace_back(xstrNames[lngBit] != nullptr ? xstrNames[lngBit]
                                                           : Hex(lngMask, 2 * xlngBits / 8));
    }
    return strNames;
}

std::string Flags(uint32_t xlngValue, int32_t xlngDigits,
                  const std::vector<std::string>& xstrNames) {
    return Hex(xlngValue, xlngDigits) + "  " +
           (xstrNames.empty() ? "none" : modVarnoxTexts::Joined(xstrNames, ", "));
}

std::vector<std::string> SectionFlagNames(uint32_t xlngValue) {
    std::vector<std::string> strNames = FlagNames(xlngValue, kSectionFlags, kAlignMask);
    // The alignment is a 4-bit field: 1 to 14 for 1 to 8192 bytes.
    const uint32_t lngAlign = (xlngValue & kAlignMask) >> 20;
    if (lngAlign >= 1 && lngAlign <= 14)
        strNames.push_back("ALIGN_" + std::to_string(uint32_t{1} << (lngAlign - 1)) + "BYTES");
    else if (lngAlign != 0)
        strNames.push_back(Hex(xlngValue & kAlignMask, 8));
    return strNames;
}

std::string Version(uint32_t xlngMajor, uint32_t xlngMinor) {
    return std::to_string(xlngMajor) + "." + std::to_string(xlngMinor);
}

// The number of characters (not bytes) of UTF-8 text.
size_t Columns(const std::string& xstrText) {
    return static_cast<size_t>(std::count_if(xstrText.begin(), xstrText.end(), [](char xchrByte) {
        return (static_cast<unsigned char>(xchrByte) & 0xC0) != 0x80;
    }));
}

// The bytes of the unit that begins at xlngAt: an escape (\xNN, or a
// backslash and the character after it) or one UTF-8 character.
size_t UnitLength(const std::string& xstrText, size_t xlngAt) {
    const size_t lngLeft = xstrText.size() - xlngAt;
    if (xstrText[xlngAt] == '\\') {
        if (lngLeft >= 4 && xstrText[xlngAt + 1] == 'x') return 4;
        return std::min<size_t>(lngLeft, 2);
    }
    size_t lngLength = 1;
    while (lngLength < lngLeft &&
           (static_cast<unsigned char>(xstrText[xlngAt + lngLength]) & 0xC0) == 0x80)
        ++lngLength;
    return lngLength;
}

class Lines {
  public:
    void Heading(const std::string& xstrName) { strLines_.push_back(kGroup + xstrName); }
    void Field(const std::string& xstrName, const std::string& xstrValue) {
        std::string strLead = kField + xstrName;
        strLead.append(strLead.size() < kField.size() + kNameWidth
                           ? kField.size() + kNameWidth - strLead.size()
                           : 2,
                       ' ');
        Add(strLead, xstrValue, strLead.size());
    }
    void Add(const std::string& xstrLead, const std::string& xstrText, size_t xlngIndent) {
        for (std::string& strLine : Fitted(xstrLead, xstrText, xlngIndent))
            strLines_.push_back(std::move(strLine));
    }
    std::vector<std::string> Take() { return std::move(strLines_); }

  private:
    std::vector<std::string> strLines_;
};

void FileHeader(const pe::PeHeaders& xudtHeaders, Lines& xudtLines) {
    const pe::PeHeaders& h = xudtHeaders;
    xudtLines.Heading("File header");
    xudtLines.Field("Machine", Hex(h.intMachine, 4) + "  " + pe::MachineName(h.intMachine));
    xudtLines.Field("NumberOfSections", std::to_string(h.intNumberOfSections));
    xudtLines.Field("TimeDateStamp", Hex(h.lngTimeDateStamp, 8) + "  " +
                                         modVarnoxTexts::UtcText(h.lngTimeDateStamp));
    xudtLines.Field("SizeOfOptionalHeader", std::to_string(h.intSizeOfOptionalHeader));
    xudtLines.Field("Characteristics",
                    Flags(h.intCharacteristics, 4, FlagNames(h.intCharacteristics, kFileFlags, 0)));
}

void OptionalHeader(const vr::Facts& xudtFacts, Lines& xudtLines) {
    const pe::PeHeaders& h = xudtFacts.udtHeaders;
    const int32_t lngWide = h.IsPe32Plus() ? 16 : 8;
    xudtLines.Heading("Optional header");
    xudtLines.Field("Magic", Hex(h.intMagic, 4) + "  " + (h.IsPe32Plus() ? "PE32+" : "PE32"));
    xudtLines.Field("LinkerVersion", Version(h.intLinkerVersion & 0xFFu, h.intLinkerVersion >> 8));
    xudtLines.Field("AddressOfEntryPoint", Hex(h.lngAddressOfEntryPoint, 8));
    xudtLines.Field("ImageBase", Hex(h.lngImageBase, lngWide));
    xudtLines.Field("SectionAlignment", Hex(h.lngSectionAlignment, 1));
    xudtLines.Field("FileAlignment", Hex(h.lngFileAlignment, 1));
    xudtLines.Field("OperatingSystemVersion",
                    Version(h.intMajorOperatingSystemVersion, h.intMinorOperatingSystemVersion));
    xudtLines.Field("ImageVersion", Version(h.intMajorImageVersion, h.intMinorImageVersion));
    xudtLines.Field("SubsystemVersion",
                    Version(h.intMajorSubsystemVersion, h.intMinorSubsystemVersion));
    xudtLines.Field("SizeOfImage", Hex(h.lngSizeOfImage, 1));
    xudtLines.Field("SizeOfHeaders", Hex(h.lngSizeOfHeaders, 1));
    std::string strCheckSum = Hex(h.lngCheckSum, 8) + "  ";
    if (xudtFacts.blnComputed)
        strCheckSum += std::string(vr::ChecksumVerdict(h.lngCheckSum, xudtFacts.lngComputed)) +
                       " (computed " + Hex(xudtFacts.lngComputed, 8) + ")";
    else
        strCheckSum += "not computed";
    xudtLines.Field("CheckSum", strCheckSum);
    xudtLines.Field("Subsystem",
                    std::to_string(h.intSubsystem) + "  " + pe::SubsystemName(h.intSubsystem));
    xudtLines.Field("DllCharacteristics", Flags(h.intDllCharacteristics, 4,
                                                FlagNames(h.intDllCharacteristics, kDllFlags, 0)));
    xudtLines.Field("SizeOfStackReserve", Hex(h.lngStackReserve, 1));
    xudtLines.Field("SizeOfStackCommit", Hex(h.lngStackCommit, 1));
    xudtLines.Field("SizeOfHeapReserve", Hex(h.lngHeapReserve, 1));
    xudtLines.Field("SizeOfHeapCommit", Hex(h.lngHeapCommit, 1));
    xudtLines.Field("LoaderFlags", Hex(h.lngLoaderFlags, 1));
    xudtLines.Field("NumberOfRvaAndSizes", std::to_string(h.lngNumberOfRvaAndSizes));
}

// Every entry the header has room for, empty ones too, as dumpbin lists
// them; the certificate table's address is a file offset.
void DataDirectories(const pe::PeHeaders& xudtHeaders, Lines& xudtLines) {
    xudtLines.Heading("Data directories");
    if (xudtHeaders.lngDirectoryCount == 0) xudtLines.Field("none", "");
    for (int64_t lngIndex = 0; lngIndex < xudtHeaders.lngDirectoryCount; ++lngIndex) {
        const auto lngAt = static_cast<size_t>(lngIndex);
        const pe::Directory& udtDirectory = xudtHeaders.udtDirectories[lngAt];
        xudtLines.Field(pe::DirectoryNames()[lngAt],
                        Hex(udtDirectory.lngAddress, 8) + "  size " + Hex(udtDirectory.lngSize, 1));
    }
}

std::string Padded(const std::string& xstrText, size_t xlngWidth) {
    const size_t lngColumns = Columns(xstrText);
    return xstrText + std::string(lngColumns < xlngWidth ? xlngWidth - lngColumns : 0, ' ') + "  ";
}

// One row a section, the columns as wide as their widest cell; the flag
// names last, wrapped under their column.
void Sections(const pe::PeHeaders& xudtHeaders, Lines& xudtLines) {
    xudtLines.Heading("Sections");
    if (xudtHeaders.udtSections.empty()) {
        xudtLines.Field("none", "");
        return;
    }
    std::vector<std::array<std::string, 7>> strRows = {{"#", "Name", "VirtualAddress",
                                                        "VirtualSize", "PointerToRawData",
                                                        "SizeOfRawData", "Characteristics"}};
    size_t lngNumber = 0;
    for (const pe::Section& udtSection : xudtHeaders.udtSections) {
        strRows.push_back({std::to_string(++lngNumber), NameText(udtSection.strName),
                           Hex(udtSection.lngVirtualAddress, 8), Hex(udtSection.lngVirtualSize, 8),
                           Hex(udtSection.lngRawOffset, 8), Hex(udtSection.lngRawSize, 8),
                           Flags(udtSection.lngCharacteristics, 8,
                                 SectionFlagNames(udtSection.lngCharacteristics))});
    }
    std::array<size_t, 6> lngWidths{};
    for (const auto& strRow : strRows)
        for (size_t lngColumn = 0; lngColumn < lngWidths.size(); ++lngColumn)
            lngWidths[lngColumn] = std::max(lngWidths[lngColumn], Columns(strRow[lngColumn]));
    for (const auto& strRow : strRows) {
        std::string strLead = kField;
        for (size_t lngColumn = 0; lngColumn < lngWidths.size(); ++lngColumn)
            strLead += Padded(strRow[lngColumn], lngWidths[lngColumn]);
        // The names continue under the first name, after the value.
        xudtLines.Add(strLead, strRow[6], Columns(strLead) + 12);
    }
}

void DebugRecord(const pe::PeHeaders& xudtHeaders, Lines& xudtLines) {
    if (!xudtHeaders.udtCodeView) return;
    const pe::CodeViewRecord& udtRecord = *xudtHeaders.udtCodeView;
    xudtLines.Heading("Debug record");
    xudtLines.Field("Type", "CodeView (RSDS)");
    xudtLines.Field("GUID", vr::GuidOf(udtRecord.bytGuid));
    xudtLines.Field("Age", std::to_string(udtRecord.lngAge));
    xudtLines.Field("PDB", NameText(udtRecord.strPdbPath));
}

// The directories' time stamps (modPeStamps), one a line, when they were
// looked for.
void TimeStamps(const vr::Facts& xudtFacts, Lines& xudtLines) {
    if (!xudtFacts.blnStamps) return;
    xudtLines.Heading("Time stamps");
    if (!xudtFacts.strStampsProblem.empty()) {
        xudtLines.Field("Problem", xudtFacts.strStampsProblem);
        return;
    }
    if (xudtFacts.udtStamps.empty()) xudtLines.Field("Directories", "none");
    for (const modPeStamps::Stamp& udtStamp : xudtFacts.udtStamps)
        xudtLines.Field(udtStamp.strWhere, Hex(udtStamp.lngValue, 8) + "  " +
                                               modVarnoxTexts::UtcText(udtStamp.lngValue));
}

// The verdict, then each signature under its number, its signer's fields
// indented under it (the names as RFC 4514 writes them).
void Signatures(const vr::Facts& xudtFacts, Lines& xudtLines) {
    namespace au = modAuthenticode;
    xudtLines.Heading("Signatures");
    xudtLines.Field("State", vr::SignatureSummary(xudtFacts));
    for (const au::SignatureCheck& udtCheck : xudtFacts.udtSignature.udtChecks) {
        const au::Signer& udtSigner = udtCheck.udtSigner;
        xudtLines.Field(
            "Signature " + udtCheck.strNumber + (udtCheck.lngDepth > 0 ? " (nested)" : ""),
            au::DescribeCheck(udtCheck));
        const auto fnPart = [&](const char* xstrName, const std::string& xstrValue) {
            if (!xstrValue.empty()) xudtLines.Field(std::string("  ") + xstrName, xstrValue);
        };
        if (udtCheck.enmState != au::SignatureState::kNotUnderstood)
            fnPart("Signer", modAuthenticodeSigner::DescribeSigner(udtCheck.udtSignerCheck));
        fnPart("Subject", udtSigner.strSubject);
        fnPart("Issuer", udtSigner.strIssuer);
        fnPart("Serial", udtSigner.strSerial);
        if (!udtSigner.strSigningTime.empty())
            fnPart("Signing time", udtSigner.strSigningTime + " (" + udtSigner.strTimeSource + ")");
        else if (udtCheck.enmState != au::SignatureState::kNotUnderstood)
            fnPart("Signing time", "none");
    }
}

}  // namespace

std::vector<std::string> Fitted(const std::string& xstrLead, const std::string& xstrText,
                                size_t xlngIndent) {
    std::vector<std::string> strLines;
    // A continuation keeps at least half the line for its text.
    const std::string strIndent(std::min(xlngIndent, kMostColumns / 2), ' ');
    std::string strLine = xstrLead;
    size_t lngAt = 0;
    while (Columns(strLine) + Columns(xstrText.substr(lngAt)) > kMostColumns) {
        const size_t lngRoom = kMostColumns - std::min(Columns(strLine), kMostColumns);
        size_t lngEnd = lngAt;    // the end of the units that fit
        size_t lngBreak = lngAt;  // the end of the last ", " or space that fits
        size_t lngUsed = 0;
        while (lngEnd < xstrText.size()) {
            const size_t lngUnit = UnitLength(xstrText, lngEnd);
            const size_t lngWidth = Columns(xstrText.substr(lngEnd, lngUnit));
            if (lngUsed + lngWidth > lngRoom) break;
            lngUsed += lngWidth;
            lngEnd += lngUnit;
            if (xstrText[lngEnd - 1] == ' ') lngBreak = lngEnd;
        }
        if (lngBreak > lngAt) lngEnd = lngBreak;
        // A line with only its indent takes at least one unit.
        if (lngEnd == lngAt && strLine == strIndent) lngEnd += UnitLength(xstrText, lngAt);
        strLines.push_back(strLine + xstrText.substr(lngAt, lngEnd - lngAt));
        strLine = strIndent;
        lngAt = lngEnd;
    }
    strLine += xstrText.substr(lngAt);
    // An empty value leaves no padding behind.
    if (xstrText.empty())
        while (!strLine.empty() && strLine.back() == ' ') strLine.pop_back();
    strLines.push_back(strLine);
    return strLines;
}

std::vector<std::string> Block(const std::string& xstrName, const vr::Facts& xudtFacts) {
    const pe::PeHeaders& udtHeaders = xudtFacts.udtHeaders;
    Lines udtLines;
    // A name too long for its line goes on after one space, which no other
    // line of the block begins with: a line at column 0 always begins a block.
    udtLines.Add("", NameText(xstrName), 1);
    udtLines.Heading("File");
    udtLines.Field("Format", udtHeaders.IsPe32Plus() ? "PE32+" : "PE32");
    udtLines.Field("Type", udtHeaders.IsDll() ? "DLL" : "EXE");
    udtLines.Field("Size", std::to_string(udtHeaders.lngFileLength) + " bytes");
    udtLines.Field("Overlay", std::to_string(udtHeaders.OverlaySize()) + " bytes");
    FileHeader(udtHeaders, udtLines);
    OptionalHeader(xudtFacts, udtLines);
    DataDirectories(udtHeaders, udtLines);
    Sections(udtHeaders, udtLines);
    DebugRecord(udtHeaders, udtLines);
    TimeStamps(xudtFacts, udtLines);
    Signatures(xudtFacts, udtLines);
    return udtLines.Take();
}

}  // namespace modVarnoxReport
