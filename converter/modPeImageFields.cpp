// modPeImage's field table: every header field Varnox shows or edits, one
// row each, and the texts and JSON members of a field's value; also the
// names of the data directories and of the section flags.
#include <algorithm>
#include <array>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "modPeImage.h"
#include "modVarnoxTexts.h"

namespace modPeImage {
namespace {

namespace pl = modPeLayout;
using modVarnoxTexts::Hex;
using modVarnoxTexts::UtcText;

// Each row ties a place in the header bytes to a PeHeaders member and a display format, and the
// functions below take a row plus a record, so none of them names a particular field. FieldOffset
// and FieldWidth pick the PE32 or PE32+ column by the record's magic. FieldValue flattens any kind
// of member to a 64-bit number, SetFieldValue reverses that, and FieldText and FieldJson format
// the number by the row's FieldFormat. The table is the only state and is never changed once
// built. Offsets in rows count from e_lfanew, so each adds kFile or kOpt to a field's place within
// its own header.
constexpr int64_t kFile = pl::kFileHeader;
constexpr int64_t kOpt = pl::kOptionalHeader;

// A field at the same place and of the same width in both formats.
HeaderField Same(HeaderFieldId xenmId, const char* xstrName, const char* xstrJsonKey,
                 int64_t xlngOffset, int64_t xlngWidth, FieldMember xudtMember,
                 FieldFormat xenmFormat, bool xblnDescribeAsPrinted = true) {
    // The one offset and width fill both the PE32 and the PE32+ column, so FieldOffset and
    // FieldWidth give the same answer whatever the magic is.
    return {xenmId,     xstrName,  xstrJsonKey, xlngOffset, xlngWidth,
            xlngOffset, xlngWidth, xudtMember,  xenmFormat, xblnDescribeAsPrinted};
}

// One of the four stack and heap sizes: 4 bytes in PE32, 8 in PE32+.
HeaderField SizeField(HeaderFieldId xenmId, const char* xstrName, const char* xstrJsonKey,
                      int64_t xlngIndex, uint64_t PeHeaders::*xlngMember) {
    // The four sizes lie one after another from SizeOfStackReserve, which starts at the same place
    // in both formats, so the index is scaled by the format's own width. For heap reserve, index
    // 2, the field starts 8 bytes further on in PE32 and 16 in PE32+. The member is 64-bit in
    // either case.
    return {xenmId,
            xstrName,
            xstrJsonKey,
            kOpt + pl::kSizeOfStackReserve + xlngIndex * pl::kSizeWidthPe32,
            pl::kSizeWidthPe32,
            kOpt + pl::kSizeOfStackReserve + xlngIndex * pl::kSizeWidthPe32Plus,
            pl::kSizeWidthPe32Plus,
            xlngMember,
            FieldFormat::kHex,
            true};
}

// Builds the table once for HeaderFields(). Row order is output order, so moving a row changes
// what users and scripts see. Each HeaderFieldId needs its row here, because FieldOf looks rows up
// by id and counts on finding one.
std::vector<HeaderField> MakeHeaderFields() {
    using Id = HeaderFieldId;
    using Format = FieldFormat;
    using H = PeHeaders;
    // Three rows spell out both columns. ImageBase differs in offset and in width. LoaderFlags and
    // NumberOfRvaAndSizes stay 4 bytes wide but follow the four stack and heap sizes, which grow
    // by 4 bytes each in PE32+ and so push them 16 bytes further. A row's width must match what
    // its member can hold: 2 bytes for uint16_t, 4 for uint32_t or a version pair, up to 8 for
    // uint64_t.
    return {
        Same(Id::kMagic, "", "format", kOpt + pl::kMagic, 2, &H::intMagic, Format::kMagic),
        Same(Id::kMachine, "machine", "machine", kFile + pl::kMachine, 2, &H::intMachine,
             Format::kMachine),
        Same(Id::kSubsystem, "subsystem", "subsystem", kOpt + pl::kSubsystem, 2, &H::intSubsystem,
             Format::kSubsystem),
        Same(Id::kSubsystemVersion, "subsystem version", "subsystem_version",
             kOpt + pl::kMajorSubsystemVersion, 4,
             VersionMembers{&H::intMajorSubsystemVersion, &H::intMinorSubsystemVersion},
             Format::kVersion),
        Same(Id::kCheckSum, "CheckSum", "checksum_stored", kOpt + pl::kCheckSum, 4, &H::lngCheckSum,
             Format::kHex32),
        Same(Id::kOsVersion, "OS version", "os_version", kOpt + pl::kMajorOperatingSystemVersion, 4,
             VersionMembers{&H::intMajorOperatingSystemVersion, &H::intMinorOperatingSystemVersion},
             Format::kVersion),
        Same(Id::kImageVersion, "image version", "image_version", kOpt + pl::kMajorImageVersion, 4,
             VersionMembers{&H::intMajorImageVersion, &H::intMinorImageVersion}, Format::kVersion),
        Same(Id::kTimeDateStamp, "TimeDateStamp", "timestamp", kFile + pl::kTimeDateStamp, 4,
             &H::lngTimeDateStamp, Format::kTimestamp, false),
        Same(Id::kCharacteristics, "Characteristics", "characteristics",
             kFile + pl::kCharacteristics, 2, &H::intCharacteristics, Format::kCharacteristics),
        Same(Id::kDllCharacteristics, "DllCharacteristics", "dll_characteristics",
             kOpt + pl::kDllCharacteristics, 2, &H::intDllCharacteristics,
             Format::kDllCharacteristics),
        {Id::kImageBase, "ImageBase", "image_base", kOpt + pl::kImageBasePe32, 4,
         kOpt + pl::kImageBasePe32Plus, 8, &H::lngImageBase, Format::kHexAddress, true},
        SizeField(Id::kStackReserve, "stack reserve", "stack_reserve", 0, &H::lngStackReserve),
        SizeField(Id::kStackCommit, "stack commit", "stack_commit", 1, &H::lngStackCommit),
        SizeField(Id::kHeapReserve, "heap reserve", "heap_reserve", 2, &H::lngHeapReserve),
        SizeField(Id::kHeapCommit, "heap commit", "heap_commit", 3, &H::lngHeapCommit),
        Same(Id::kAddressOfEntryPoint, "AddressOfEntryPoint", "address_of_entry_point",
             kOpt + pl::kAddressOfEntryPoint, 4, &H::lngAddressOfEntryPoint, Format::kHex32),
        Same(Id::kSizeOfImage, "SizeOfImage", "size_of_image", kOpt + pl::kSizeOfImage, 4,
             &H::lngSizeOfImage, Format::kHex),
        Same(Id::kSizeOfHeaders, "SizeOfHeaders", "size_of_headers", kOpt + pl::kSizeOfHeaders, 4,
             &H::lngSizeOfHeaders, Format::kHex),
        Same(Id::kSectionAlignment, "SectionAlignment", "section_alignment",
             kOpt + pl::kSectionAlignment, 4, &H::lngSectionAlignment, Format::kHex),
        Same(Id::kFileAlignment, "FileAlignment", "file_alignment", kOpt + pl::kFileAlignment, 4,
             &H::lngFileAlignment, Format::kHex),
        Same(Id::kLinkerVersion, "linker version", "linker_version", kOpt + pl::kMajorLinkerVersion,
             2, &H::intLinkerVersion, Format::kLinkerVersion),
        {Id::kLoaderFlags, "LoaderFlags", "loader_flags", kOpt + pl::kLoaderFlagsPe32, 4,
         kOpt + pl::kLoaderFlagsPe32Plus, 4, &H::lngLoaderFlags, Format::kHex, true},
        {Id::kNumberOfRvaAndSizes, "NumberOfRvaAndSizes", "number_of_rva_and_sizes",
         kOpt + pl::kNumberOfRvaAndSizesPe32, 4, kOpt + pl::kNumberOfRvaAndSizesPe32Plus, 4,
         &H::lngNumberOfRvaAndSizes, Format::kDecimal, true},
        Same(Id::kNumberOfSections, "NumberOfSections", "number_of_sections",
             kFile + pl::kNumberOfSections, 2, &H::intNumberOfSections, Format::kDecimal),
        Same(Id::kSizeOfOptionalHeader, "SizeOfOptionalHeader", "size_of_optional_header",
             kFile + pl::kSizeOfOptionalHeader, 2, &H::intSizeOfOptionalHeader, Format::kDecimal),
    };
}

// Joins the names with single blanks behind the four-digit hex value, as in "0x0102 (executable
// 32bit-machine)". The number comes first so that the exact value stays readable whatever the
// names are.
std::string FlagsText(uint16_t xintValue, const std::vector<std::string>& xstrNames) {
    std::string strNames;
    for (const std::string& strName : xstrNames)
        strNames += (strNames.empty() ? "" : " ") + strName;
    // A value with no bit set gives "0x0000 (none)" rather than empty parentheses.
    return Hex(xintValue, 4) + " (" + (strNames.empty() ? "none" : strNames) + ")";
}

// A JSON string of a text that is plain ASCII: names of Varnox's own.
std::string Quoted(const std::string& xstrText) {
    // Nothing is escaped, so a text holding a quotation mark, a backslash or a control character
    // would break the JSON. Text taken from the image, such as a section name or a PDB path, must
    // not come through here.
    return "\"" + xstrText + "\"";
}

// An empty list gives "[]", so the flags member is still a valid array when no bit is set.
std::string QuotedList(const std::vector<std::string>& xstrItems) {
    std::string strOut;
    for (const std::string& strItem : xstrItems) {
        // No comma goes before the first item. Testing strOut works because a quoted item is at
        // least two characters long, even for an empty text.
        if (!strOut.empty()) strOut += ',';
        strOut += Quoted(strItem);
    }
    return "[" + strOut + "]";
}

}  // namespace

const std::vector<HeaderField>& HeaderFields() {
    // Built on the first call and kept until the program ends, so references to rows may be held.
    // Initialization of a local static is thread-safe, and it also works when another static
    // initializer calls this first.
    static const std::vector<HeaderField> kFields = MakeHeaderFields();
    return kFields;
}

const HeaderField& FieldOf(HeaderFieldId xenmId) {
    const std::vector<HeaderField>& udtFields = HeaderFields();
    // The result of the search is dereferenced without a test for the end, which relies on the
    // table having a row for every enumerator. The search is linear over a short table.
    return *std::find_if(udtFields.begin(), udtFields.end(),
                         [&](const HeaderField& xudtField) { return xudtField.enmId == xenmId; });
}

// The record's intMagic must be set before this is asked about a field that moves between formats.
// The magic's own row has equal columns, so it can be located while the format is still unknown.
// Any magic other than PE32+ selects the PE32 column.
int64_t FieldOffset(const HeaderField& xudtField, const PeHeaders& xudtHeaders) {
    return xudtHeaders.IsPe32Plus() ? xudtField.lngOffsetPe32Plus : xudtField.lngOffsetPe32;
}

// This is the width in the file, which can be less than the member's: ImageBase is 4 bytes in PE32
// although lngImageBase holds 64 bits.
int64_t FieldWidth(const HeaderField& xudtField, const PeHeaders& xudtHeaders) {
    return xudtHeaders.IsPe32Plus() ? xudtField.lngWidthPe32Plus : xudtField.lngWidthPe32;
}

// The visitor is compiled once for each alternative of FieldMember, and the pointer to member is
// applied to the record given, so one shared table serves any number of records.
uint64_t FieldValue(const HeaderField& xudtField, const PeHeaders& xudtHeaders) {
    return std::visit(
        [&](const auto& xudtMember) -> uint64_t {
            using Member = std::decay_t<decltype(xudtMember)>;
            if constexpr (std::is_same_v<Member, VersionMembers>) {
                // Major goes in the low half because it comes first in the little-endian bytes.
                // Version 10.1 becomes 0x0001000A, the same number as a 4-byte read of the field
                // gives. Both halves are widened before the shift.
                return uint64_t{xudtHeaders.*xudtMember.intMajor} |
                       uint64_t{xudtHeaders.*xudtMember.intMinor} << 16;
            } else {
                return xudtHeaders.*xudtMember;
            }
        },
        xudtField.udtMember);
}

// Changes the member only; bytHeaders keeps its old bytes until EncodeFields runs, and
// DecodeFields before that would bring the old value back.
void SetFieldValue(const HeaderField& xudtField, uint64_t xlngValue, PeHeaders& xudtHeaders) {
    std::visit(
        [&](const auto& xudtMember) {
            using Member = std::decay_t<decltype(xudtMember)>;
            if constexpr (std::is_same_v<Member, VersionMembers>) {
                // The casts split the number the way FieldValue joined it: 0x0001000A gives major
                // 10 and minor 1. Bits above the lower 32 are dropped.
                xudtHeaders.*xudtMember.intMajor = static_cast<uint16_t>(xlngValue);
                xudtHeaders.*xudtMember.intMinor = static_cast<uint16_t>(xlngValue >> 16);
            } else {
                using Value = std::remove_reference_t<decltype(xudtHeaders.*xudtMember)>;
                // The value is cut to the member's width without notice, so the caller must have
                // checked the range. That width is not always FieldWidth: a 64-bit member keeps
                // all bits even in a PE32 record, where the file holds only 4 bytes.
                xudtHeaders.*xudtMember = static_cast<Value>(xlngValue);
            }
        },
        xudtField.udtMember);
}

std::string FieldText(const HeaderField& xudtField, const PeHeaders& xudtHeaders) {
    const uint64_t lngValue = FieldValue(xudtField, xudtHeaders);
    // The low 16 bits, for the name functions that take a uint16_t. Only formats used by 2-byte
    // fields read it, so nothing is lost there.
    const auto intValue = static_cast<uint16_t>(lngValue);
    switch (xudtField.enmFormat) {
        case FieldFormat::kMagic:
            return xudtHeaders.IsPe32Plus() ? "PE32+" : "PE32";
        case FieldFormat::kMachine:
            return MachineName(intValue);
        case FieldFormat::kSubsystem:
            return SubsystemName(intValue) + " (" + std::to_string(intValue) + ")";
        case FieldFormat::kVersion:
            // Major is the low half, so 0x0001000A reads "10.1". The shift needs no mask because a
            // version value has at most 32 bits.
            return std::to_string(lngValue & 0xFFFF) + "." + std::to_string(lngValue >> 16);
        case FieldFormat::kLinkerVersion:
            // Here the halves are single bytes: 0x2802 has 2 in the low byte and 0x28, which is
            // 40, in the high one, and reads "2.40".
            return std::to_string(lngValue & 0xFF) + "." + std::to_string(lngValue >> 8);
        case FieldFormat::kHex:
            return Hex(lngValue, 1);
        case FieldFormat::kHexAddress:
            // Two hex digits for each byte in the file, so the same address shows 8 digits in PE32
            // and 16 in PE32+.
            return Hex(lngValue, static_cast<int32_t>(2 * FieldWidth(xudtField, xudtHeaders)));
        case FieldFormat::kHex32:
            return Hex(lngValue, 8);
        case FieldFormat::kDecimal:
            return std::to_string(lngValue);
        case FieldFormat::kTimestamp:
            return Hex(lngValue, 8) + " (" + UtcText(static_cast<uint32_t>(lngValue)) + ")";
        case FieldFormat::kCharacteristics:
            return FlagsText(intValue, CharacteristicsNames(intValue));
        case FieldFormat::kDllCharacteristics:
            return FlagsText(intValue, DllCharacteristicsNames(intValue));
    }
    // Every enumerator returns inside the switch, so this is reached only by a value that is none
    // of them. A new format needs its own case, or its fields would appear as plain decimals.
    return std::to_string(lngValue);
}

// Unlike FieldText, most formats give the bare decimal number, so that a reader need not parse
// hex: an ImageBase of 0x00400000 becomes 4194304.
std::string FieldJson(const HeaderField& xudtField, const PeHeaders& xudtHeaders) {
    const uint64_t lngValue = FieldValue(xudtField, xudtHeaders);
    const auto intValue = static_cast<uint16_t>(lngValue);
    // The key is left without its closing quotation mark so that a suffix can follow. Subsystem 3
    // gives ,"subsystem":"console" from the key alone and then ,"subsystem_number":3 from the key
    // with "_number".
    const std::string strKey = std::string(",\"") + xudtField.strJsonKey;
    const std::string strNumber = std::to_string(lngValue);
    switch (xudtField.enmFormat) {
        case FieldFormat::kMagic:
        case FieldFormat::kVersion:
        case FieldFormat::kLinkerVersion:
            // These go out as strings because a JSON number would spoil them: version 6.10 would
            // read the same as 6.1.
            return strKey + "\":" + Quoted(FieldText(xudtField, xudtHeaders));
        case FieldFormat::kMachine:
            return strKey + "\":" + Quoted(MachineName(intValue)) + strKey +
                   "_number\":" + strNumber;
        case FieldFormat::kSubsystem:
            return strKey + "\":" + Quoted(SubsystemName(intValue)) + strKey +
                   "_number\":" + strNumber;
        case FieldFormat::kCharacteristics:
            return strKey + "\":" + strNumber + strKey +
                   "_flags\":" + QuotedList(CharacteristicsNames(intValue));
        case FieldFormat::kDllCharacteristics:
            return strKey + "\":" + strNumber + strKey +
                   "_flags\":" + QuotedList(DllCharacteristicsNames(intValue));
        // Listed by name rather than under a default, so a compiler that warns about unhandled
        // enumerators can point out a new format here.
        case FieldFormat::kHex:
        case FieldFormat::kHexAddress:
        case FieldFormat::kHex32:
        case FieldFormat::kDecimal:
        case FieldFormat::kTimestamp:
            break;
    }
    return strKey + "\":" + strNumber;
}

const std::array<const char*, pl::kMaxDirectories>& DirectoryNames() {
    // The position is the directory's index, as in PeHeaders::udtDirectories: "certificate" is
    // entry 4 and "debug" entry 6. Keep all 16 filled, since a shorter list would compile and
    // leave null pointers at its end.
    static constexpr std::array<const char*, pl::kMaxDirectories> kNames = {
        "export", "import",       "resource",    "exception", "certificate", "base-relocation",
        "debug",  "architecture", "global-ptr",  "tls",       "load-config", "bound-import",
        "iat",    "delay-import", "clr-runtime", "reserved"};
    return kNames;
}

// Names come in ascending bit order with the alignment last: 0x60500020 gives "code", "execute",
// "read", "align-16". A value of 0 gives an empty list.
std::vector<std::string> SectionFlagNames(uint32_t xlngValue) {
    // Indexed by bit number, so an entry added or dropped in the middle would shift the names of
    // all higher bits. A null entry has no name of its own; bits 20 to 23 are null because they
    // form the alignment field.
    static constexpr std::array<const char*, 32> kNames = {nullptr,
                                                           nullptr,
                                                           nullptr,
                                                           "no-pad",
                                                           nullptr,
                                                           "code",
                                                           "initialized-data",
                                                           "uninitialized-data",
                                                           "other",
                                                           "info",
                                                           nullptr,
                                                           "remove",
                                                           "comdat",
                                                           nullptr,
                                                           nullptr,
                                                           "gprel",
                                                           nullptr,
                                                           "purgeable",
                                                           "locked",
                                                           "preload",
                                                           nullptr,
                                                           nullptr,
                                                           nullptr,
                                                           nullptr,
                                                           "nreloc-ovfl",
                                                           "discardable",
                                                           "not-cached",
                                                           "not-paged",
                                                           "shared",
                                                           "execute",
                                                           "read",
                                                           "write"};
    constexpr uint32_t kAlignMask = 0x00F00000;
    std::vector<std::string> strNames;
    for (size_t lngBit = 0; lngBit < kNames.size(); ++lngBit) {
        const uint32_t lngMask = uint32_t{1} << lngBit;
        // The alignment bits are skipped here because they make up one number; taken singly they
        // would show as up to four unnamed flags.
        if ((xlngValue & lngMask) == 0 || (lngMask & kAlignMask) != 0) continue;
        // An unnamed bit is still reported, as its mask in hex, so that no set bit disappears from
        // the output: bit 4 gives "0x00000010".
        strNames.emplace_back(kNames[lngBit] != nullptr ? kNames[lngBit] : Hex(lngMask, 8));
    }
    // The alignment is a 4-bit field: 1 to 14 for 1 to 8192 bytes.
    const uint32_t lngAlign = (xlngValue & kAlignMask) >> 20;
    // The size is 2 to the power of the field less one: 0x00500000 holds 5, and 1 << 4 gives
    // "align-16". 0 means that no alignment is stated and adds nothing. 15 stands for no size, so
    // it is shown as the raw bits, "0x00f00000".
    if (lngAlign >= 1 && lngAlign <= 14)
        strNames.push_back("align-" + std::to_string(uint32_t{1} << (lngAlign - 1)));
    else if (lngAlign != 0)
        strNames.push_back(Hex(xlngValue & kAlignMask, 8));
    return strNames;
}

}  // namespace modPeImage
