// modPeLayout: where the fields of a PE/COFF image lie, and the values that
// mark its parts. Both forms of Varnox read the headers through these
// constants: the classic form within its 512-byte window, the options form
// in the whole file. Offsets within a header are counted from the header's
// first byte; every field is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace modPeLayout {

// IMAGE_DOS_HEADER.
inline constexpr int64_t kDosMagic = 0;        // e_magic, "MZ"
inline constexpr int64_t kDosRelocTable = 24;  // e_lfarlc
inline constexpr int64_t kDosNewHeader = 60;   // e_lfanew, 32-bit signed
inline constexpr int64_t kDosHeaderSize = 64;
inline constexpr uint16_t kDosSignature = 0x5A4D;    // "MZ"
inline constexpr uint16_t kNewStyleRelocTable = 64;  // e_lfarlc of a new-style executable
static_assert(kDosNewHeader + 4 == kDosHeaderSize);

// At e_lfanew: the signature "PE\0\0", then IMAGE_FILE_HEADER.
inline constexpr uint32_t kPeSignature = 0x00004550;
inline constexpr int64_t kSignatureSize = 4;
inline constexpr int64_t kFileHeader = kSignatureSize;  // from e_lfanew
inline constexpr int64_t kFileHeaderSize = 20;
inline constexpr int64_t kOptionalHeader = kFileHeader + kFileHeaderSize;  // from e_lfanew
static_assert(kOptionalHeader == 24);

// IMAGE_FILE_HEADER, from its first byte.
inline constexpr int64_t kMachine = 0;
inline constexpr int64_t kNumberOfSections = 2;
inline constexpr int64_t kTimeDateStamp = 4;
inline constexpr int64_t kSizeOfOptionalHeader = 16;
inline constexpr int64_t kCharacteristics = 18;
static_assert(kCharacteristics + 2 == kFileHeaderSize);

// Characteristics bits.
inline constexpr uint16_t kFileRelocsStripped = 0x0001;
inline constexpr uint16_t kFileLargeAddressAware = 0x0020;
inline constexpr uint16_t kFileSwapRunCd = 0x0400;   // IMAGE_FILE_REMOVABLE_RUN_FROM_SWAP
inline constexpr uint16_t kFileSwapRunNet = 0x0800;  // IMAGE_FILE_NET_RUN_FROM_SWAP
inline constexpr uint16_t kFileDll = 0x2000;

// The optional header, from its first byte. Up to BaseOfData the two layouts
// agree; PE32+ has no BaseOfData and a 64-bit ImageBase in its place, and its
// four stack and heap sizes are 64-bit, so everything from LoaderFlags on
// lies 16 bytes further in.
inline constexpr int64_t kMagic = 0;
inline constexpr uint16_t kMagicPe32 = 0x10b;
inline constexpr uint16_t kMagicPe32Plus = 0x20b;
inline constexpr int64_t kMajorLinkerVersion = 2;  // a byte, then MinorLinkerVersion
inline constexpr int64_t kAddressOfEntryPoint = 16;
inline constexpr int64_t kImageBasePe32 = 28;      // 32-bit
inline constexpr int64_t kImageBasePe32Plus = 24;  // 64-bit
inline constexpr int64_t kSectionAlignment = 32;
inline constexpr int64_t kFileAlignment = 36;
inline constexpr int64_t kMajorOperatingSystemVersion = 40;
inline constexpr int64_t kMinorOperatingSystemVersion = 42;
inline constexpr int64_t kMajorImageVersion = 44;
inline constexpr int64_t kMinorImageVersion = 46;
inline constexpr int64_t kMajorSubsystemVersion = 48;
inline constexpr int64_t kMinorSubsystemVersion = 50;
inline constexpr int64_t kSizeOfImage = 56;
inline constexpr int64_t kSizeOfHeaders = 60;
inline constexpr int64_t kCheckSum = 64;
inline constexpr int64_t kSubsystem = 68;
inline constexpr int64_t kDllCharacteristics = 70;
inline constexpr int64_t kSizeOfStackReserve = 72;  // then commit, heap reserve, heap commit
// Each of the four sizes is 4 bytes wide in PE32 and 8 in PE32+.
inline constexpr int64_t kSizeWidthPe32 = 4;
inline constexpr int64_t kSizeWidthPe32Plus = 8;
inline constexpr int64_t kLoaderFlagsPe32 = 88;
inline constexpr int64_t kLoaderFlagsPe32Plus = 104;
inline constexpr int64_t kNumberOfRvaAndSizesPe32 = 92;
inline constexpr int64_t kNumberOfRvaAndSizesPe32Plus = 108;
inline constexpr int64_t kDirectoriesPe32 = 96;
inline constexpr int64_t kDirectoriesPe32Plus = 112;
static_assert(kSizeOfStackReserve + 4 * kSizeWidthPe32 + 4 == kNumberOfRvaAndSizesPe32);
static_assert(kSizeOfStackReserve + 4 * kSizeWidthPe32Plus + 4 == kNumberOfRvaAndSizesPe32Plus);
static_assert(kNumberOfRvaAndSizesPe32 + 4 == kDirectoriesPe32);
static_assert(kNumberOfRvaAndSizesPe32Plus + 4 == kDirectoriesPe32Plus);
static_assert(kImageBasePe32 + 4 == kImageBasePe32Plus + 8, "both end at SectionAlignment");

// The data directories: 8 bytes each, an address (for the certificate table
// a file offset) and a size.
inline constexpr int64_t kDirectoryEntrySize = 8;
inline constexpr int64_t kMaxDirectories = 16;
inline constexpr int64_t kDirectoryBaseRelocation = 5;
inline constexpr int64_t kDirectoryDebug = 6;
inline constexpr int64_t kDirectorySecurity = 4;  // the certificate table
inline constexpr int64_t kDirectoryLoadConfig = 10;

// DllCharacteristics bits.
inline constexpr uint16_t kDllHighEntropyVa = 0x0020;
inline constexpr uint16_t kDllDynamicBase = 0x0040;
inline constexpr uint16_t kDllForceIntegrity = 0x0080;
inline constexpr uint16_t kDllNxCompat = 0x0100;
inline constexpr uint16_t kDllNoIsolation = 0x0200;
inline constexpr uint16_t kDllNoSeh = 0x0400;
inline constexpr uint16_t kDllNoBind = 0x0800;
inline constexpr uint16_t kDllAppContainer = 0x1000;
inline constexpr uint16_t kDllWdmDriver = 0x2000;
inline constexpr uint16_t kDllGuardCf = 0x4000;
inline constexpr uint16_t kDllTerminalServerAware = 0x8000;

// IMAGE_SECTION_HEADER: 40 bytes each, after the optional header.
inline constexpr int64_t kSectionHeaderSize = 40;
inline constexpr int64_t kSectionNameSize = 8;
inline constexpr int64_t kSectionVirtualSize = 8;
inline constexpr int64_t kSectionVirtualAddress = 12;
inline constexpr int64_t kSectionSizeOfRawData = 16;
inline constexpr int64_t kSectionPointerToRawData = 20;
inline constexpr int64_t kSectionCharacteristics = 36;

// IMAGE_DEBUG_DIRECTORY: 28 bytes each, where the debug directory points.
inline constexpr int64_t kDebugEntrySize = 28;
inline constexpr int64_t kDebugType = 12;
inline constexpr int64_t kDebugSizeOfData = 16;
inline constexpr int64_t kDebugPointerToRawData = 24;
inline constexpr uint32_t kDebugTypeCodeView = 2;
// The CodeView record: "RSDS", a 16-byte GUID, a 32-bit age, the PDB path
// ending in NUL.
inline constexpr uint32_t kCodeViewRsds = 0x53445352;  // "RSDS"
inline constexpr int64_t kCodeViewGuid = 4;
inline constexpr int64_t kCodeViewAge = 20;
inline constexpr int64_t kCodeViewPath = 24;

// The Subsystem field from e_lfanew, the one field the classic form writes.
inline constexpr int64_t kSubsystemFromNewHeader = kOptionalHeader + kSubsystem;
static_assert(kSubsystemFromNewHeader == 92);
inline constexpr uint16_t kSubsystemWindowsCui = 3;

// The little-endian value of the xlngWidth bytes (0 to 8) at xbytAt, which
// the caller has bounded; ReadField below is the checked form.
inline uint64_t LoadLittleEndian(const uint8_t* xbytAt, int64_t xlngWidth) {
    uint64_t lngValue = 0;
    for (int64_t lngIndex = xlngWidth - 1; lngIndex >= 0; --lngIndex)
        lngValue = lngValue << 8 | xbytAt[lngIndex];
    return lngValue;
}

// Stores the value's low xlngWidth bytes (0 to 8) at xbytAt, little-endian;
// WriteField below is the checked form.
inline void StoreLittleEndian(uint8_t* xbytAt, int64_t xlngWidth, uint64_t xlngValue) {
    for (int64_t lngIndex = 0; lngIndex < xlngWidth; ++lngIndex)
        xbytAt[lngIndex] = static_cast<uint8_t>(xlngValue >> (8 * lngIndex));
}

// The little-endian value of xlngWidth bytes (1 to 8) at xlngOffset of
// xbytData (xlngSize bytes long). False, with xlngValue untouched, when the
// field does not lie wholly inside the bytes: every read of a header goes
// through this check.
inline bool ReadField(const uint8_t* xbytData, int64_t xlngSize, int64_t xlngOffset,
                      int64_t xlngWidth, uint64_t& xlngValue) {
    if (xlngOffset < 0 || xlngWidth < 1 || xlngWidth > 8 || xlngOffset > xlngSize - xlngWidth)
        return false;
    xlngValue = LoadLittleEndian(xbytData + xlngOffset, xlngWidth);
    return true;
}

// Stores the value in xlngWidth bytes at xlngOffset; false when they do not
// lie inside the buffer, which is then left as it was.
[[nodiscard]] inline bool WriteField(uint8_t* xbytData, int64_t xlngSize, int64_t xlngOffset,
                                     int64_t xlngWidth, uint64_t xlngValue) {
    if (xlngOffset < 0 || xlngWidth < 1 || xlngWidth > 8 || xlngOffset > xlngSize - xlngWidth)
        return false;
    StoreLittleEndian(xbytData + xlngOffset, xlngWidth, xlngValue);
    return true;
}

}  // namespace modPeLayout
