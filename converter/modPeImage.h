// modPeImage: the PE/COFF headers as the options form of Varnox reads and
// writes them, for PE32 and PE32+ images of any machine, the certificate
// table's place, and the PE checksum. It reaches the file only through a read
// function that the caller gives, so it holds no file of its own and works on
// memory just as well. Field offsets are modPeLayout's.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "modPeLayout.h"
#include "modStatus.h"

namespace modPeImage {

// Reads up to xlngCount bytes at xlngOffset into xbytBuffer; xlngRead is the
// number read (0 at the end of the file).
using ReadFunction = std::function<modStatus::Status(int64_t xlngOffset, uint8_t* xbytBuffer,
                                                     int64_t xlngCount, int64_t& xlngRead)>;

// Reads up to xlngCount bytes at xlngOffset into xbytBuffer, looping over
// short reads; xlngHave is the count read, fewer only at the end of the
// file. A failed read is "cannot read: " and the reason.
modStatus::Status ReadInto(const ReadFunction& xfnRead, int64_t xlngOffset, uint8_t* xbytBuffer,
                           int64_t xlngCount, int64_t& xlngHave);

// ReadInto for exactly xlngCount bytes: fewer fail, as "the file shrank
// while it was read" (its length was taken before).
modStatus::Status ReadExactly(const ReadFunction& xfnRead, int64_t xlngOffset, uint8_t* xbytBuffer,
                              int64_t xlngCount);

// One entry of the section table.
struct Section {
    std::string strName;  // the 8 name bytes up to the first NUL
    uint32_t lngVirtualSize = 0;
    uint32_t lngVirtualAddress = 0;
    uint32_t lngRawSize = 0;    // SizeOfRawData
    uint32_t lngRawOffset = 0;  // PointerToRawData
    uint32_t lngCharacteristics = 0;
    int64_t lngHeaderOffset = 0;  // the file offset of this section header
};

// One data directory: an address (for the certificate table a file offset)
// and a size.
struct Directory {
    uint32_t lngAddress = 0;
    uint32_t lngSize = 0;
};

// The CodeView record (RSDS) that the debug directory points to.
struct CodeViewRecord {
    std::array<uint8_t, 16> bytGuid{};
    uint32_t lngAge = 0;
    std::string strPdbPath;
};

// ---- The header fields ------------------------------------------------------
//
// Every field Varnox shows or edits is one row of this table, in the order
// --print, --json and a change's description show them. A row declares the
// field's PeHeaders member, its HeaderFieldId and its row of HeaderFields();
// decoding, encoding, --print, --json, the description of a change,
// "unchanged" and the dry run's byte list all walk the rows, so a new field
// is a new row and nothing else.
//
//   FIELD(id, type, member, shown name, JSON key,
//         offset and width in PE32, offset and width in PE32+, format,
//         described as printed)
//   VERSION(id, major member, minor member, shown name, JSON key, offset)
//
// Offsets count from e_lfanew; a version is two 16-bit halves, major first,
// in both formats. "Described as printed" false: a change's description
// shows the plain number ("TimeDateStamp 1000 -> 0").
#define MODPEIMAGE_FILE(xField) (modPeLayout::kFileHeader + modPeLayout::xField)
#define MODPEIMAGE_OPT(xField) (modPeLayout::kOptionalHeader + modPeLayout::xField)
// The four stack and heap sizes: 4 bytes each in PE32, 8 in PE32+.
#define MODPEIMAGE_SIZE(xIndex, xWidth) \
    (modPeLayout::kOptionalHeader + modPeLayout::kSizeOfStackReserve + (xIndex) * (xWidth))
#define MODPEIMAGE_HEADER_FIELDS(FIELD, VERSION)                                                 \
    FIELD(kMagic, uint16_t, intMagic, "", "format", MODPEIMAGE_OPT(kMagic), 2,                   \
          MODPEIMAGE_OPT(kMagic), 2, kMagic, true)                                               \
    FIELD(kMachine, uint16_t, intMachine, "machine", "machine", MODPEIMAGE_FILE(kMachine), 2,    \
          MODPEIMAGE_FILE(kMachine), 2, kMachine, true)                                          \
    FIELD(kSubsystem, uint16_t, intSubsystem, "subsystem", "subsystem",                          \
          MODPEIMAGE_OPT(kSubsystem), 2, MODPEIMAGE_OPT(kSubsystem), 2, kSubsystem, true)        \
    VERSION(kSubsystemVersion, intMajorSubsystemVersion, intMinorSubsystemVersion,               \
            "subsystem version", "subsystem_version", MODPEIMAGE_OPT(kMajorSubsystemVersion))    \
    FIELD(kCheckSum, uint32_t, lngCheckSum, "CheckSum", "checksum_stored",                       \
          MODPEIMAGE_OPT(kCheckSum), 4, MODPEIMAGE_OPT(kCheckSum), 4, kHex32, true)              \
    VERSION(kOsVersion, intMajorOperatingSystemVersion, intMinorOperatingSystemVersion,          \
            "OS version", "os_version", MODPEIMAGE_OPT(kMajorOperatingSystemVersion))            \
    VERSION(kImageVersion, intMajorImageVersion, intMinorImageVersion, "image version",          \
            "image_version", MODPEIMAGE_OPT(kMajorImageVersion))                                 \
    FIELD(kTimeDateStamp, uint32_t, lngTimeDateStamp, "TimeDateStamp", "timestamp",              \
          MODPEIMAGE_FILE(kTimeDateStamp), 4, MODPEIMAGE_FILE(kTimeDateStamp), 4, kTimestamp,    \
          false)                                                                                 \
    FIELD(kCharacteristics, uint16_t, intCharacteristics, "Characteristics", "characteristics",  \
          MODPEIMAGE_FILE(kCharacteristics), 2, MODPEIMAGE_FILE(kCharacteristics), 2,            \
          kCharacteristics, true)                                                                \
    FIELD(kDllCharacteristics, uint16_t, intDllCharacteristics, "DllCharacteristics",            \
          "dll_characteristics", MODPEIMAGE_OPT(kDllCharacteristics), 2,                         \
          MODPEIMAGE_OPT(kDllCharacteristics), 2, kDllCharacteristics, true)                     \
    FIELD(kImageBase, uint64_t, lngImageBase, "ImageBase", "image_base",                         \
          MODPEIMAGE_OPT(kImageBasePe32), 4, MODPEIMAGE_OPT(kImageBasePe32Plus), 8, kHexAddress, \
          true)                                                                                  \
    FIELD(kStackReserve, uint64_t, lngStackReserve, "stack reserve", "stack_reserve",            \
          MODPEIMAGE_SIZE(0, 4), 4, MODPEIMAGE_SIZE(0, 8), 8, kHex, true)                        \
    FIELD(kStackCommit, uint64_t, lngStackCommit, "stack commit", "stack_commit",                \
          MODPEIMAGE_SIZE(1, 4), 4, MODPEIMAGE_SIZE(1, 8), 8, kHex, true)                        \
    FIELD(kHeapReserve, uint64_t, lngHeapReserve, "heap reserve", "heap_reserve",                \
          MODPEIMAGE_SIZE(2, 4), 4, MODPEIMAGE_SIZE(2, 8), 8, kHex, true)                        \
    FIELD(kHeapCommit, uint64_t, lngHeapCommit, "heap commit", "heap_commit",                    \
          MODPEIMAGE_SIZE(3, 4), 4, MODPEIMAGE_SIZE(3, 8), 8, kHex, true)                        \
    FIELD(kAddressOfEntryPoint, uint32_t, lngAddressOfEntryPoint, "AddressOfEntryPoint",         \
          "address_of_entry_point", MODPEIMAGE_OPT(kAddressOfEntryPoint), 4,                     \
          MODPEIMAGE_OPT(kAddressOfEntryPoint), 4, kHex32, true)                                 \
    FIELD(kSizeOfImage, uint32_t, lngSizeOfImage, "SizeOfImage", "size_of_image",                \
          MODPEIMAGE_OPT(kSizeOfImage), 4, MODPEIMAGE_OPT(kSizeOfImage), 4, kHex, true)          \
    FIELD(kSizeOfHeaders, uint32_t, lngSizeOfHeaders, "SizeOfHeaders", "size_of_headers",        \
          MODPEIMAGE_OPT(kSizeOfHeaders), 4, MODPEIMAGE_OPT(kSizeOfHeaders), 4, kHex, true)      \
    FIELD(kSectionAlignment, uint32_t, lngSectionAlignment, "SectionAlignment",                  \
          "section_alignment", MODPEIMAGE_OPT(kSectionAlignment), 4,                             \
          MODPEIMAGE_OPT(kSectionAlignment), 4, kHex, true)                                      \
    FIELD(kFileAlignment, uint32_t, lngFileAlignment, "FileAlignment", "file_alignment",         \
          MODPEIMAGE_OPT(kFileAlignment), 4, MODPEIMAGE_OPT(kFileAlignment), 4, kHex, true)      \
    FIELD(kLinkerVersion, uint16_t, intLinkerVersion, "linker version", "linker_version",        \
          MODPEIMAGE_OPT(kMajorLinkerVersion), 2, MODPEIMAGE_OPT(kMajorLinkerVersion), 2,        \
          kLinkerVersion, true)                                                                  \
    FIELD(kLoaderFlags, uint32_t, lngLoaderFlags, "LoaderFlags", "loader_flags",                 \
          MODPEIMAGE_OPT(kLoaderFlagsPe32), 4, MODPEIMAGE_OPT(kLoaderFlagsPe32Plus), 4, kHex,    \
          true)                                                                                  \
    FIELD(kNumberOfRvaAndSizes, uint32_t, lngNumberOfRvaAndSizes, "NumberOfRvaAndSizes",         \
          "number_of_rva_and_sizes", MODPEIMAGE_OPT(kNumberOfRvaAndSizesPe32), 4,                \
          MODPEIMAGE_OPT(kNumberOfRvaAndSizesPe32Plus), 4, kDecimal, true)                       \
    FIELD(kNumberOfSections, uint16_t, intNumberOfSections, "NumberOfSections",                  \
          "number_of_sections", MODPEIMAGE_FILE(kNumberOfSections), 2,                           \
          MODPEIMAGE_FILE(kNumberOfSections), 2, kDecimal, true)                                 \
    FIELD(kSizeOfOptionalHeader, uint16_t, intSizeOfOptionalHeader, "SizeOfOptionalHeader",      \
          "size_of_optional_header", MODPEIMAGE_FILE(kSizeOfOptionalHeader), 2,                  \
          MODPEIMAGE_FILE(kSizeOfOptionalHeader), 2, kDecimal, true)

#define MODPEIMAGE_MEMBER(xId, xType, xMember, ...) xType xMember = 0;
#define MODPEIMAGE_VERSION_MEMBERS(xId, xMajor, xMinor, ...) \
    uint16_t xMajor = 0;                                     \
    uint16_t xMinor = 0;

// What the headers hold. Offsets are file offsets.
struct PeHeaders {
    int64_t lngFileLength = 0;
    int64_t lngNewHeader = 0;       // e_lfanew
    int64_t lngFileHeader = 0;      // e_lfanew + 4
    int64_t lngOptionalHeader = 0;  // e_lfanew + 24
    // The bytes from e_lfanew to the end of the section table: every field
    // Varnox reads or writes.
    std::vector<uint8_t> bytHeaders;
    // The fields of HeaderFields(), one member each (a version two), filled
    // from bytHeaders by DecodeFields: declared by the table above.
    MODPEIMAGE_HEADER_FIELDS(MODPEIMAGE_MEMBER, MODPEIMAGE_VERSION_MEMBERS)
    // The data directories the optional header holds: the first
    // min(NumberOfRvaAndSizes, 16); those left out are zero.
    int64_t lngDirectoryCount = 0;
    std::array<Directory, modPeLayout::kMaxDirectories> udtDirectories{};
    // The directories Varnox looks at, from udtDirectories.
    bool blnHasSecurityEntry = false;
    uint32_t lngCertificateOffset = 0;  // the security directory holds a file offset
    uint32_t lngCertificateSize = 0;
    // The first bytes of the certificate table (a WIN_CERTIFICATE's header),
    // as far as the table lies inside the file.
    std::vector<uint8_t> bytCertificateHeader;
    uint32_t lngBaseRelocationSize = 0;
    uint32_t lngLoadConfigSize = 0;
    std::vector<Section> udtSections;
    // The first CodeView record of the debug directory, when there is one
    // that lies in the file.
    std::optional<CodeViewRecord> udtCodeView;
    // Where the last section's raw data ends, or the headers when that is
    // further: what follows is the overlay.
    int64_t lngImageEnd = 0;
    bool IsPe32Plus() const { return intMagic == modPeLayout::kMagicPe32Plus; }
    bool IsDll() const { return (intCharacteristics & modPeLayout::kFileDll) != 0; }
    int64_t SizeWidth() const {
        return IsPe32Plus() ? modPeLayout::kSizeWidthPe32Plus : modPeLayout::kSizeWidthPe32;
    }
    int64_t OverlaySize() const {
        return lngFileLength > lngImageEnd ? lngFileLength - lngImageEnd : 0;
    }
    // The file offset of a field of the optional header.
    int64_t Optional(int64_t xlngField) const { return lngOptionalHeader + xlngField; }
    int64_t SecurityEntry() const;  // file offset of the security directory entry
};
#undef MODPEIMAGE_MEMBER
#undef MODPEIMAGE_VERSION_MEMBERS

// How a field's value reads.
enum class FieldFormat {
    kMagic,            // "PE32", "PE32+"
    kMachine,          // "x86-64"; JSON adds the number
    kSubsystem,        // "console (3)"; JSON the name and the number
    kVersion,          // two 16-bit halves, major first: "6.0"
    kLinkerVersion,    // two bytes, major first: "2.40"
    kHex,              // "0x1000"
    kHexAddress,       // as wide as the field: "0x00400000"
    kHex32,            // eight digits: "0x0000a080"
    kDecimal,          // "1000"
    kTimestamp,        // "0x6553f100 (2023-11-14 22:13:20 UTC)"; JSON the number
    kCharacteristics,  // "0x0102 (executable 32bit-machine)"; JSON adds the names
    kDllCharacteristics,
};

// Where a field's value is kept: one member, or for a version its two
// halves (the value is major | minor << 16, as the bytes hold it).
struct VersionMembers {
    uint16_t PeHeaders::*intMajor;
    uint16_t PeHeaders::*intMinor;
};
using FieldMember = std::variant<uint16_t PeHeaders::*, uint32_t PeHeaders::*,
                                 uint64_t PeHeaders::*, VersionMembers>;

// The fields, one id each, in the table's order: an id is its row's index
// in HeaderFields().
enum class HeaderFieldId {
#define MODPEIMAGE_ID(xId, ...) xId,
    MODPEIMAGE_HEADER_FIELDS(MODPEIMAGE_ID, MODPEIMAGE_ID)
#undef MODPEIMAGE_ID
};

struct HeaderField {
    HeaderFieldId enmId;
    const char* strName;  // as --print and a change's description name it
    const char* strJsonKey;
    // The offset from e_lfanew and the width in bytes, in PE32 and PE32+.
    int64_t lngOffsetPe32;
    int64_t lngWidthPe32;
    int64_t lngOffsetPe32Plus;
    int64_t lngWidthPe32Plus;
    FieldMember udtMember;
    FieldFormat enmFormat;
    // The description of a change and "unchanged" show it in --print's form
    // (false: plain, "TimeDateStamp 1000 -> 0").
    bool blnDescribeAsPrinted;
};

// The rows, in the order --print, --json and a change's description show
// them; FieldOf gives the row of an id.
const std::vector<HeaderField>& HeaderFields();
const HeaderField& FieldOf(HeaderFieldId xenmId);

// The field's offset from e_lfanew and its width in the record's format.
int64_t FieldOffset(const HeaderField& xudtField, const PeHeaders& xudtHeaders);
int64_t FieldWidth(const HeaderField& xudtField, const PeHeaders& xudtHeaders);

// The field's value as its member(s) hold it, and a new value for them.
uint64_t FieldValue(const HeaderField& xudtField, const PeHeaders& xudtHeaders);
void SetFieldValue(const HeaderField& xudtField, uint64_t xlngValue, PeHeaders& xudtHeaders);

// The value as --print shows it ("console (3)", "6.0", "0x1000").
std::string FieldText(const HeaderField& xudtField, const PeHeaders& xudtHeaders);

// The field's JSON members, each with a leading comma
// (,"subsystem":"console","subsystem_number":3).
std::string FieldJson(const HeaderField& xudtField, const PeHeaders& xudtHeaders);

// The names of the 16 data directories ("export", "import", ...,
// "certificate", ...) and of the section flags.
const std::array<const char*, modPeLayout::kMaxDirectories>& DirectoryNames();
std::vector<std::string> SectionFlagNames(uint32_t xlngValue);

// Reads and checks the headers of a file of xlngFileLength bytes. Fails with
// what is wrong (for instance "e_lfanew 0x00001000 lies beyond the end of the
// file (512 bytes)", "the section table (3 sections) runs past the end of
// the file").
modStatus::Status ReadHeaders(const ReadFunction& xfnRead, int64_t xlngFileLength,
                              PeHeaders& xudtHeaders);

// Fills the record's fields from its bytHeaders (after a change to them), as
// ReadHeaders does from the file.
void DecodeFields(PeHeaders& xudtHeaders);

// Writes the record's fields (every row of HeaderFields(), and the security
// directory entry) into its bytHeaders; the inverse of DecodeFields. Fails,
// with the bytes left as they were, when a field does not lie inside them.
modStatus::Status EncodeFields(PeHeaders& xudtHeaders);

// The certificate table (the security directory). All that Varnox knows of
// a signature comes through here. A file is signed only when the table lies
// inside the file and begins with a plausible WIN_CERTIFICATE: dwLength from
// 8 to the table's size, wRevision 0x0200 and a known wCertificateType.
enum class CertificateState {
    kNone,           // no security directory, or one of size 0
    kInFile,         // the table lies inside the file and begins with a WIN_CERTIFICATE
    kOutsideFile,    // the directory points past the end of the file
    kNoCertificate,  // the table lies inside the file but holds no WIN_CERTIFICATE
};
struct CertificateTable {
    CertificateState enmState = CertificateState::kNone;
    uint32_t lngOffset = 0;
    uint32_t lngSize = 0;
    bool blnAtEnd = false;  // the table ends where the file ends
    // kInFile: the first WIN_CERTIFICATE's dwLength and wCertificateType.
    uint32_t lngLength = 0;
    uint16_t intType = 0;
    // kOutsideFile, kNoCertificate: what is wrong with the directory.
    std::string strProblem;
};
CertificateTable LocateCertificateTable(const PeHeaders& xudtHeaders);

// WIN_CERTIFICATE's header and the values a plausible one holds.
inline constexpr int64_t kCertificateHeaderSize = 8;
inline constexpr uint16_t kCertificateRevision = 0x0200;  // WIN_CERT_REVISION_2_0
inline constexpr uint16_t kCertificateTypeX509 = 0x0001;
inline constexpr uint16_t kCertificateTypePkcsSignedData = 0x0002;
inline constexpr uint16_t kCertificateTypeTsStackSigned = 0x0004;  // the last known type

// A WIN_CERTIFICATE's header as read from its 8 bytes.
struct CertificateHeader {
    uint32_t lngLength = 0;  // dwLength, the header included
    uint16_t intRevision = 0;
    uint16_t intType = 0;
};

// The one rule for a plausible WIN_CERTIFICATE: dwLength from 8 to the
// xlngRoom bytes left in the table, wRevision 0x0200 and a known
// wCertificateType. Reads the header from its 8 bytes at xbytHeader; empty
// when it is plausible, else the field that is not ("dwLength 4",
// "wRevision 0x0100", "wCertificateType 0x0009").
std::string CertificateHeaderProblem(const uint8_t* xbytHeader, int64_t xlngRoom,
                                     CertificateHeader& xudtHeader);

// True when the file is signed (kInFile): a change to the headers would
// break its signature.
bool IsSigned(const CertificateTable& xudtTable);

// Bytes that stand in place of the file's own at xlngOffset.
struct Patch {
    int64_t lngOffset = 0;
    std::vector<uint8_t> bytData;
};

// The PE checksum of the first xlngFileLength bytes of the file as they would
// be with the patch applied and the CheckSum field (at xlngCheckSumOffset)
// taken as zero: the 16-bit end-around-carry sum of their little-endian words
// plus their count. Reads the file once, in order; fails when a read fails or
// the file ends early (it shrank while being read).
modStatus::Status ComputeChecksum(const ReadFunction& xfnRead, int64_t xlngFileLength,
                                  int64_t xlngCheckSumOffset, const Patch& xudtPatch,
                                  uint32_t& xlngChecksum);

// Fails ("the file grew while it was read") when the file now holds more
// than the xlngFileLength bytes it held when its length was taken.
modStatus::Status CheckLength(const ReadFunction& xfnRead, int64_t xlngFileLength);

// Subsystem names: the names objcopy and llvm-objcopy accept, and a few of
// Varnox's own for the values neither names, compared without regard to
// letter case; or a number, decimal or 0x hexadecimal. Only IMAGE_SUBSYSTEM
// values are accepted. False for anything else.
bool ParseSubsystem(const std::string& xstrText, uint16_t& xintValue);

// The name Varnox shows for a subsystem value ("windows", "console", ...;
// "undefined" for a value that is no IMAGE_SUBSYSTEM value).
std::string SubsystemName(uint16_t xintValue);

// Every name ParseSubsystem accepts for the value, the shown one first.
std::vector<std::string> SubsystemNames(uint16_t xintValue);

// The defined IMAGE_SUBSYSTEM values in ascending order.
std::vector<uint16_t> SubsystemValues();

// The machine's name ("i386", "x86-64", "arm64", ...), else its number in hex.
std::string MachineName(uint16_t xintMachine);

// The names of the set bits of Characteristics and DllCharacteristics
// ("executable", "large-address-aware"; "dynamic-base", "nx-compat"), in bit
// order; a bit without a name as its hex value.
std::vector<std::string> CharacteristicsNames(uint16_t xintValue);
std::vector<std::string> DllCharacteristicsNames(uint16_t xintValue);

}  // namespace modPeImage
