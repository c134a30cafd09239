// modPeImage: header checks, the certificate table, the checksum pass and the
// name tables. Every field is read through modPeLayout::ReadField, which
// checks it against the bytes actually read, so a short or lying header can
// never be read past.
#include "modPeImage.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "modVarnoxTexts.h"

namespace modPeImage {

modStatus::Status ReadInto(const ReadFunction& xfnRead, int64_t xlngOffset, uint8_t* xbytBuffer,
                           int64_t xlngCount, int64_t& xlngHave) {
    xlngHave = 0;
    while (xlngHave < xlngCount) {
        int64_t lngRead = 0;
        const modStatus::Status udtStatus =
            xfnRead(xlngOffset + xlngHave, xbytBuffer + xlngHave, xlngCount - xlngHave, lngRead);
        if (!udtStatus.Ok()) return modStatus::Prefixed("cannot read: ", udtStatus);
        if (lngRead == 0) break;
        xlngHave += lngRead;
    }
    return modStatus::Success();
}

modStatus::Status ReadExactly(const ReadFunction& xfnRead, int64_t xlngOffset, uint8_t* xbytBuffer,
                              int64_t xlngCount) {
    int64_t lngHave = 0;
    const modStatus::Status udtStatus =
        ReadInto(xfnRead, xlngOffset, xbytBuffer, xlngCount, lngHave);
    if (!udtStatus.Ok()) return udtStatus;
    return lngHave == xlngCount ? modStatus::Success()
                                : modStatus::Failure("the file shrank while it was read");
}

namespace {

namespace pl = modPeLayout;
using modStatus::Failure;
using modStatus::Prefixed;
using modStatus::Status;
using modStatus::Success;
using modVarnoxTexts::Hex;

// A multiple of 8, so words never straddle chunks; small enough that the
// chunk stays in the cache between the read's copy and the sum. The kernel
// copies into a page-aligned buffer about three times as fast as into one
// that malloc's header puts 16 bytes off.
constexpr int64_t kChunkSize = 128 << 10;
// The size is a whole number of 4096-byte pages (131072 = 32 * 4096), so the alignment adds no
// padding to the struct.
struct alignas(4096) Chunk {
    uint8_t bytData[kChunkSize];
};

// Bytes read from the file, fewer than asked for where it ends.
Status ReadBytes(const ReadFunction& xfnRead, int64_t xlngOffset, int64_t xlngCount,
                 std::vector<uint8_t>& xbytData) {
    // The vector gets its full size first because ReadInto writes through a raw pointer. It is cut
    // back afterwards, also after a failure, so its size is always the number of bytes that really
    // arrived.
    xbytData.assign(static_cast<size_t>(xlngCount), 0);
    int64_t lngHave = 0;
    const Status udtStatus = ReadInto(xfnRead, xlngOffset, xbytData.data(), xlngCount, lngHave);
    xbytData.resize(static_cast<size_t>(lngHave));
    return udtStatus;
}

// A field of the bytes; 0 when it lies outside them, which the checks of
// ReadHeaders rule out for every field read.
uint64_t Field(const std::vector<uint8_t>& xbytData, int64_t xlngOffset, int64_t xlngWidth) {
    uint64_t lngValue = 0;
    pl::ReadField(xbytData.data(), static_cast<int64_t>(xbytData.size()), xlngOffset, xlngWidth,
                  lngValue);
    return lngValue;
}

std::string Bytes(int64_t xlngCount) {
    return std::to_string(xlngCount) + (xlngCount == 1 ? " byte" : " bytes");
}

// Sets xlngNewHeader, the file offset from which the later reads and header offsets are counted. A
// file shorter than the DOS header shows up as a short xbytDos, since ReadBytes returns fewer
// bytes at the end of the file.
Status CheckDosHeader(const std::vector<uint8_t>& xbytDos, int64_t xlngFileLength,
                      int64_t& xlngNewHeader) {
    if (static_cast<int64_t>(xbytDos.size()) < pl::kDosHeaderSize)
        return Failure("too short for a DOS header (" + Bytes(xlngFileLength) + ")");
    if (Field(xbytDos, pl::kDosMagic, 2) != pl::kDosSignature)
        return Failure("not an executable file (no MZ signature)");
    // The cast to a signed 32-bit value makes 0xFFFFFFF0 into -16, which the next test refuses.
    // Without it the value would be 4294967280 and could pass in a file larger than 4 GB.
    xlngNewHeader = static_cast<int32_t>(Field(xbytDos, pl::kDosNewHeader, 4));
    if (xlngNewHeader < 0 || xlngNewHeader >= xlngFileLength) {
        // Going back to 32 bits shows the value as the file stores it, not sign-extended to 64
        // bits.
        return Failure("e_lfanew " + Hex(static_cast<uint32_t>(xlngNewHeader), 8) +
                       " lies beyond the end of the file (" + Bytes(xlngFileLength) + ")");
    }
    // The start can lie inside the file while the signature does not: in a file of 1000 bytes,
    // e_lfanew 998 passes the test above, but 998 + 4 is 1002.
    if (xlngNewHeader + pl::kSignatureSize > xlngFileLength) {
        return Failure("the PE signature at e_lfanew " + Hex(xlngNewHeader, 8) +
                       " does not fit in the file (" + Bytes(xlngFileLength) + ")");
    }
    return Success();
}

// The signature, the file header and the optional header's magic, in the
// first bytes from e_lfanew.
Status CheckFileHeader(const std::vector<uint8_t>& xbytNt, PeHeaders& xudtHeaders) {
    uint64_t lngSignature = 0;
    // The result of ReadField is tested here instead of going through Field, so a read that does
    // not fit is refused before lngSignature is compared.
    if (!pl::ReadField(xbytNt.data(), static_cast<int64_t>(xbytNt.size()), 0, 4, lngSignature) ||
        lngSignature != pl::kPeSignature)
        return Failure("no PE signature at e_lfanew " + Hex(xudtHeaders.lngNewHeader, 8));
    // The 2 is the width of the magic. ReadHeaders asks for exactly this many bytes in its first
    // read from e_lfanew, so a smaller buffer means that the file ended early.
    if (static_cast<int64_t>(xbytNt.size()) < pl::kOptionalHeader + 2)
        return Failure("the PE headers are truncated");
    // The magic is stored before the format is asked for, because the later checks choose between
    // the PE32 and PE32+ layouts by it.
    xudtHeaders.intMagic =
        static_cast<uint16_t>(Field(xbytNt, pl::kOptionalHeader + pl::kMagic, 2));
    if (!xudtHeaders.IsPe32Plus() && xudtHeaders.intMagic != pl::kMagicPe32) {
        return Failure("unknown optional header magic " + Hex(xudtHeaders.intMagic, 4) +
                       " (neither PE32 nor PE32+)");
    }
    return Success();
}

// The length of the optional header up to its first data directory, which is also the offset where
// the directories begin: 96 bytes for PE32 and 112 for PE32+.
int64_t FixedOptionalSize(const PeHeaders& xudtHeaders) {
    return xudtHeaders.IsPe32Plus() ? pl::kDirectoriesPe32Plus : pl::kDirectoriesPe32;
}

// The optional header must hold its fixed fields and the directories that
// NumberOfRvaAndSizes counts (at most 16), and lie inside the file.
Status CheckOptionalSize(const std::vector<uint8_t>& xbytNt, PeHeaders& xudtHeaders) {
    // The size comes from the raw bytes because DecodeFields has not run yet and
    // intSizeOfOptionalHeader is still unset. The file header lies before the magic, so the first
    // short read already holds it.
    const int64_t lngDeclared =
        static_cast<int64_t>(Field(xbytNt, pl::kFileHeader + pl::kSizeOfOptionalHeader, 2));
    const int64_t lngFixed = FixedOptionalSize(xudtHeaders);
    const char* strFormat = xudtHeaders.IsPe32Plus() ? "PE32+" : "PE32";
    if (lngDeclared < lngFixed) {
        return Failure("the optional header (" + Bytes(lngDeclared) + ") is too short for the " +
                       Bytes(lngFixed) + " of the " + strFormat + " fields");
    }
    // A header that ends exactly at the end of the file is accepted here; CheckSections then
    // decides whether the section table still fits.
    if (xudtHeaders.lngOptionalHeader + lngDeclared > xudtHeaders.lngFileLength) {
        return Failure("the optional header (" + Bytes(lngDeclared) +
                       " as SizeOfOptionalHeader gives it) runs past the end of the file (" +
                       Bytes(xudtHeaders.lngFileLength) + ")");
    }
    return Success();
}

// Needs DecodeFields to have run, since NumberOfRvaAndSizes lies in the part of the optional
// header that only the second read brings in. With 16 directories of 8 bytes a PE32+ header needs
// 112 + 16 * 8 = 240 bytes, so a declared size of 224 is refused. A count above 16 is treated as
// 16, not as an error.
Status CheckDirectories(PeHeaders& xudtHeaders) {
    const int64_t lngFixed = FixedOptionalSize(xudtHeaders);
    const int64_t lngCount =
        std::min<int64_t>(xudtHeaders.lngNumberOfRvaAndSizes, pl::kMaxDirectories);
    const int64_t lngNeeded = lngFixed + lngCount * pl::kDirectoryEntrySize;
    if (xudtHeaders.intSizeOfOptionalHeader < lngNeeded) {
        return Failure("the optional header (" + Bytes(xudtHeaders.intSizeOfOptionalHeader) +
                       ") is too short for its " + std::to_string(lngCount) +
                       " data directories (" + Bytes(lngNeeded) + ")");
    }
    return Success();
}

// The section table as bytHeaders holds it after the optional header, and
// where the image ends: the last section's raw data, or the section table
// when that ends further.
void DecodeSections(PeHeaders& xudtHeaders) {
    const std::vector<uint8_t>& bytHeaders = xudtHeaders.bytHeaders;
    // An index into bytHeaders, which begins at e_lfanew and not at the start of the file. File
    // offsets therefore add lngNewHeader, as lngEnd and lngHeaderOffset do below.
    const int64_t lngTable = pl::kOptionalHeader + xudtHeaders.intSizeOfOptionalHeader;
    const int64_t lngTableSize =
        static_cast<int64_t>(xudtHeaders.intNumberOfSections) * pl::kSectionHeaderSize;
    xudtHeaders.udtSections.clear();
    // ReadHeaders reaches this point twice. The first call, from DecodeFields, finds only the
    // optional header in bytHeaders and leaves the list empty and lngImageEnd untouched; the
    // second, from CheckSections, has the table. An image with no sections passes, and its end is
    // then the end of the headers.
    if (static_cast<int64_t>(bytHeaders.size()) < lngTable + lngTableSize) return;
    int64_t lngEnd = xudtHeaders.lngNewHeader + lngTable + lngTableSize;
    for (int64_t lngStart = lngTable; lngStart < lngTable + lngTableSize;
         lngStart += pl::kSectionHeaderSize) {
        Section udtSection;
        const auto fnField = [&](int64_t xlngField) {
            return static_cast<uint32_t>(Field(bytHeaders, lngStart + xlngField, 4));
        };
        const auto* const strName = reinterpret_cast<const char*>(bytHeaders.data() + lngStart);
        // A name that fills the whole field has no terminating zero, so the length is capped at
        // the field size instead of relying on strlen.
        udtSection.strName.assign(strName, strnlen(strName, pl::kSectionNameSize));
        udtSection.lngVirtualSize = fnField(pl::kSectionVirtualSize);
        udtSection.lngVirtualAddress = fnField(pl::kSectionVirtualAddress);
        udtSection.lngRawSize = fnField(pl::kSectionSizeOfRawData);
        udtSection.lngRawOffset = fnField(pl::kSectionPointerToRawData);
        udtSection.lngCharacteristics = fnField(pl::kSectionCharacteristics);
        // This is the file offset of the section's header, not of its data.
        udtSection.lngHeaderOffset = xudtHeaders.lngNewHeader + lngStart;
        // A section without raw data, such as one for uninitialised variables, has no bytes in the
        // file, so its pointer must not move the end. For the others, offset 0x400 and size 0x200
        // give 0x600. The sum is made in 64 bits because two 32-bit fields can exceed 32 bits. The
        // maximum is taken over all sections, as the table need not be in file order.
        if (udtSection.lngRawSize > 0)
            lngEnd = std::max<int64_t>(
                lngEnd, int64_t{udtSection.lngRawOffset} + int64_t{udtSection.lngRawSize});
        xudtHeaders.udtSections.push_back(std::move(udtSection));
    }
    xudtHeaders.lngImageEnd = lngEnd;
}

// The section table must lie inside the file; the end of the last section's
// raw data marks where the overlay begins.
Status CheckSections(const ReadFunction& xfnRead, PeHeaders& xudtHeaders) {
    // Here the table is addressed by its file offset, while DecodeSections uses the matching index
    // into bytHeaders.
    const int64_t lngTable = xudtHeaders.lngOptionalHeader + xudtHeaders.intSizeOfOptionalHeader;
    const int64_t lngTableSize =
        static_cast<int64_t>(xudtHeaders.intNumberOfSections) * pl::kSectionHeaderSize;
    if (lngTable + lngTableSize > xudtHeaders.lngFileLength) {
        return Failure("the section table (" + std::to_string(xudtHeaders.intNumberOfSections) +
                       (xudtHeaders.intNumberOfSections == 1 ? " section" : " sections") +
                       ") runs past the end of the file (" + Bytes(xudtHeaders.lngFileLength) +
                       ")");
    }
    std::vector<uint8_t> bytTable;
    const Status udtStatus = ReadBytes(xfnRead, lngTable, lngTableSize, bytTable);
    if (!udtStatus.Ok()) return udtStatus;
    // The table was just found to fit in xlngFileLength, so fewer bytes can only mean that the
    // file has changed since its length was taken.
    if (static_cast<int64_t>(bytTable.size()) != lngTableSize)
        return Failure("the file shrank while it was read");
    // The table lands where DecodeSections looks for it only because bytHeaders ends exactly
    // behind the optional header at this point, which ReadHeaders has checked. A second call on
    // the same headers would append a second copy.
    xudtHeaders.bytHeaders.insert(xudtHeaders.bytHeaders.end(), bytTable.begin(), bytTable.end());
    DecodeSections(xudtHeaders);
    return Success();
}

// Adds the little-endian 32-bit words of a buffer whose length is a multiple
// of 8, as the sum of the low and the high halves of its 64-bit words: two
// independent sums without carries, which the compiler can keep in vector
// registers. A chunk holds 2^14 words, so neither sum comes near overflow.
uint64_t SumWords(const uint8_t* xbytData, int64_t xlngLength) {
    uint64_t lngLow = 0;
    uint64_t lngHigh = 0;
    // The bytes 01 00 00 00 02 00 00 00 form the word 0x0000000200000001, which adds 1 to the low
    // sum and 2 to the high one. Each step adds less than 2^32 to either, so a full chunk of 2^14
    // words stays below 2^46.
    for (int64_t lngIndex = 0; lngIndex < xlngLength; lngIndex += 8) {
        uint64_t lngWord = 0;
        // Copying the word avoids any demand on the alignment or type of the buffer.
        std::memcpy(&lngWord, xbytData + lngIndex, 8);
        // On a big-endian machine the bytes within each half would otherwise count with the wrong
        // weight. Which half comes first does not matter, since both are added in the end.
        if constexpr (std::endian::native == std::endian::big) lngWord = __builtin_bswap64(lngWord);
        lngLow += lngWord & 0xFFFFFFFF;
        lngHigh += lngWord >> 32;
    }
    return lngLow + lngHigh;
}

// A 32-bit word w is lo + 65536 hi, which is lo + hi modulo 65535; so the
// folded sum of 32-bit words is the 16-bit end-around-carry sum, and it is 0
// only when every word is.
uint32_t Fold(uint64_t xlngSum) {
    while (xlngSum >> 16) xlngSum = (xlngSum & 0xFFFF) + (xlngSum >> 16);
    // One pass may not be enough: 0x1FFFF becomes 0xFFFF + 1 = 0x10000, and only the second pass
    // gives 1. The loop ends once nothing is left above bit 15.
    return static_cast<uint32_t>(xlngSum);
}

// Puts the patch and the zero CheckSum into a chunk read from xlngStart.
void Overlay(uint8_t* xbytChunk, int64_t xlngStart, int64_t xlngLength, const Patch& xudtPatch,
             int64_t xlngCheckSumOffset) {
    // Each byte is tested on its own, so a patch that crosses a chunk border is split correctly.
    // With chunks of 131072 bytes, an 8-byte patch at 131068 puts four bytes at the end of the
    // first chunk and four at the start of the second.
    const auto fnPut = [&](int64_t xlngAt, uint8_t xbytValue) {
        if (xlngAt >= xlngStart && xlngAt < xlngStart + xlngLength)
            xbytChunk[xlngAt - xlngStart] = xbytValue;
    };
    for (size_t lngIndex = 0; lngIndex < xudtPatch.bytData.size(); ++lngIndex)
        fnPut(xudtPatch.lngOffset + static_cast<int64_t>(lngIndex), xudtPatch.bytData[lngIndex]);
    // The CheckSum field counts as zero in its own sum. It is cleared after the patch is applied,
    // so the zeros win even when the patch covers the field.
    for (int64_t lngIndex = 0; lngIndex < 4; ++lngIndex) fnPut(xlngCheckSumOffset + lngIndex, 0);
}

// The sum of one chunk, its last partial word padded with zeros.
uint64_t SumChunk(uint8_t* xbytChunk, int64_t xlngLength) {
    // Rounds down to a multiple of 8, as SumWords requires: 13 bytes give 8 for the direct sum and
    // 5 for the padded word. A tail occurs only in the last chunk of a file, because kChunkSize is
    // itself a multiple of 8.
    const int64_t lngWhole = xlngLength & ~int64_t{7};
    uint64_t lngSum = SumWords(xbytChunk, lngWhole);
    uint8_t bytLast[8] = {};
    std::memcpy(bytLast, xbytChunk + lngWhole, static_cast<size_t>(xlngLength - lngWhole));
    return lngSum + SumWords(bytLast, xlngLength > lngWhole ? 8 : 0);
}

// One accepted spelling of a value. Several entries may share a value; they must stand next to
// each other in kSubsystems, because SubsystemValues drops repeats by comparing neighbours only.
struct SubsystemEntry {
    uint16_t intValue;
    const char* strName;
};

// The shown name of each value comes first: objcopy's where it has one.
constexpr SubsystemEntry kSubsystems[] = {
    {0, "unknown"},
    {1, "native"},
    {2, "windows"},
    {3, "console"},
    {5, "os2"},
    {7, "posix"},
    {8, "native-windows"},
    {9, "wince"},
    {10, "efi-app"},
    {10, "efi_application"},
    {11, "efi-bsd"},
    {11, "efi_boot_service_driver"},
    {12, "efi-rtd"},
    {12, "efi_runtime_driver"},
    {13, "sal-rtd"},
    {13, "efi_rom"},
    {13, "efi-rom"},
    {14, "xbox"},
    {16, "boot_application"},
};

bool SameIgnoringCase(const std::string& xstrA, const char* xstrB) {
    const size_t lngLength = std::strlen(xstrB);
    // Equal lengths are settled first, so the loop can index both strings without further checks.
    if (xstrA.size() != lngLength) return false;
    for (size_t lngIndex = 0; lngIndex < lngLength; ++lngIndex) {
        // The casts are needed because tolower is undefined for negative values other than EOF,
        // which a plain char above 0x7F can be.
        if (std::tolower(static_cast<unsigned char>(xstrA[lngIndex])) !=
            std::tolower(static_cast<unsigned char>(xstrB[lngIndex])))
            return false;
    }
    return true;
}

// Takes the wide type so that a number is compared whole, before ParseSubsystem narrows it to 16
// bits.
bool IsDefined(uint64_t xlngValue) {
    return std::any_of(
        std::begin(kSubsystems), std::end(kSubsystems),
        [&](const SubsystemEntry& xudtEntry) { return xudtEntry.intValue == xlngValue; });
}

// The index is the bit number, so the order must not change. A null pointer marks a bit without a
// name, which FlagNames shows in hexadecimal.
constexpr std::array<const char*, 16> kCharacteristicsNames = {"relocs-stripped",
                                                               "executable",
                                                               "line-nums-stripped",
                                                               "local-syms-stripped",
                                                               "aggressive-ws-trim",
                                                               "large-address-aware",
                                                               nullptr,
                                                               "bytes-reversed-lo",
                                                               "32bit-machine",
                                                               "debug-stripped",
                                                               "removable-run-from-swap",
                                                               "net-run-from-swap",
                                                               "system",
                                                               "dll",
                                                               "up-system-only",
                                                               "bytes-reversed-hi"};
// Indexed by bit number like the table above; the five lowest bits have no name here.
constexpr std::array<const char*, 16> kDllCharacteristicsNames = {
    nullptr,        nullptr,           nullptr,        nullptr,
    nullptr,        "high-entropy-va", "dynamic-base", "force-integrity",
    "nx-compat",    "no-isolation",    "no-seh",       "no-bind",
    "appcontainer", "wdm-driver",      "guard-cf",     "terminal-server-aware"};
// Ties bit numbers used as indexes to the layout constants: "large-address-aware" stands at index
// 5 and "dll" at 13. Only the numbers are compared, not the strings, so the order of the entries
// has to be kept by hand.
static_assert(1 << 5 == pl::kFileLargeAddressAware && 1 << 13 == pl::kFileDll);
static_assert(1 << 6 == pl::kDllDynamicBase && 1 << 15 == pl::kDllTerminalServerAware);

// Names the set bits from the lowest up; 0 gives an empty list. With kCharacteristicsNames, 0x2022
// has bits 1, 5 and 13 set and gives "executable", "large-address-aware" and "dll".
std::vector<std::string> FlagNames(uint16_t xintValue,
                                   const std::array<const char*, 16>& xstrNames) {
    std::vector<std::string> strNames;
    for (size_t lngBit = 0; lngBit < xstrNames.size(); ++lngBit) {
        if ((xintValue >> lngBit & 1) == 0) continue;
        // A set bit without a name is still listed, by its mask: bit 6 of the characteristics
        // appears as the hexadecimal form of 0x40.
        strNames.emplace_back(xstrNames[lngBit] != nullptr ? xstrNames[lngBit]
                                                           : Hex(1u << lngBit, 4));
    }
    return strNames;
}

}  // namespace

// The place of the certificate directory's entry, which depends on the format: 4 entries of 8
// bytes behind the fixed fields, so 96 + 32 = 128 bytes into a PE32 optional header and 112 + 32 =
// 144 into a PE32+ one. The result counts from the start of the file; EncodeFields subtracts
// lngNewHeader to get an index into bytHeaders.
int64_t PeHeaders::SecurityEntry() const {
    return Optional((IsPe32Plus() ? pl::kDirectoriesPe32Plus : pl::kDirectoriesPe32) +
                    pl::kDirectorySecurity * pl::kDirectoryEntrySize);
}

void DecodeFields(PeHeaders& xudtHeaders) {
    const std::vector<uint8_t>& bytHeaders = xudtHeaders.bytHeaders;
    // The format decides every other field's place, so it comes first.
    xudtHeaders.intMagic =
        static_cast<uint16_t>(Field(bytHeaders, pl::kOptionalHeader + pl::kMagic, 2));
    for (const HeaderField& udtField : HeaderFields()) {
        SetFieldValue(udtField,
                      Field(bytHeaders, FieldOffset(udtField, xudtHeaders),
                            FieldWidth(udtField, xudtHeaders)),
                      xudtHeaders);
    }
    const int64_t lngDirectories =
        pl::kOptionalHeader +
        (xudtHeaders.IsPe32Plus() ? pl::kDirectoriesPe32Plus : pl::kDirectoriesPe32);
    // NumberOfRvaAndSizes above 16 counts as 16, and a directory the
    // optional header does not hold as absent (CheckDirectories refuses a
    // file where that is one of the 16).
    const int64_t lngRoom =
        (pl::kOptionalHeader + int64_t{xudtHeaders.intSizeOfOptionalHeader} - lngDirectories) /
        pl::kDirectoryEntrySize;
    xudtHeaders.lngDirectoryCount = std::clamp<int64_t>(
        std::min<int64_t>(xudtHeaders.lngNumberOfRvaAndSizes, pl::kMaxDirectories), 0,
        std::max<int64_t>(lngRoom, 0));
    for (int64_t lngIndex = 0; lngIndex < pl::kMaxDirectories; ++lngIndex) {
        Directory& udtDirectory = xudtHeaders.udtDirectories[static_cast<size_t>(lngIndex)];
        udtDirectory = Directory{};
        if (lngIndex >= xudtHeaders.lngDirectoryCount) continue;
        const int64_t lngEntry = lngDirectories + lngIndex * pl::kDirectoryEntrySize;
        udtDirectory.lngAddress = static_cast<uint32_t>(Field(bytHeaders, lngEntry, 4));
        udtDirectory.lngSize = static_cast<uint32_t>(Field(bytHeaders, lngEntry + 4, 4));
    }
    const auto fnDirectory = [&](int64_t xlngIndex) -> const Directory& {
        return xudtHeaders.udtDirectories[static_cast<size_t>(xlngIndex)];
    };
    xudtHeaders.blnHasSecurityEntry = xudtHeaders.lngDirectoryCount > pl::kDirectorySecurity;
    xudtHeaders.lngCertificateOffset = fnDirectory(pl::kDirectorySecurity).lngAddress;
    xudtHeaders.lngCertificateSize = fnDirectory(pl::kDirectorySecurity).lngSize;
    xudtHeaders.lngBaseRelocationSize = fnDirectory(pl::kDirectoryBaseRelocation).lngSize;
    xudtHeaders.lngLoadConfigSize = fnDirectory(pl::kDirectoryLoadConfig).lngSize;
    DecodeSections(xudtHeaders);
}

Status EncodeFields(PeHeaders& xudtHeaders) {
    // Every field is written to a copy, so that a field outside the bytes
    // leaves the record's bytes as they were.
    std::vector<uint8_t> bytHeaders = xudtHeaders.bytHeaders;
    std::string strMissing;
    const auto fnStore = [&](const char* xstrName, int64_t xlngFromNewHeader, int64_t xlngWidth,
                             uint64_t xlngValue) {
        if (!strMissing.empty()) return;
        if (!pl::WriteField(bytHeaders.data(), static_cast<int64_t>(bytHeaders.size()),
                            xlngFromNewHeader, xlngWidth, xlngValue))
            strMissing = xstrName;
    };
    for (const HeaderField& udtField : HeaderFields()) {
        fnStore(udtField.strJsonKey, FieldOffset(udtField, xudtHeaders),
                FieldWidth(udtField, xudtHeaders), FieldValue(udtField, xudtHeaders));
    }
    if (xudtHeaders.blnHasSecurityEntry) {
        const int64_t lngEntry = xudtHeaders.SecurityEntry() - xudtHeaders.lngNewHeader;
        fnStore("certificate directory", lngEntry, 4, xudtHeaders.lngCertificateOffset);
        fnStore("certificate directory", lngEntry + 4, 4, xudtHeaders.lngCertificateSize);
    }
    if (!strMissing.empty())
        return Failure("the headers read (" + Bytes(static_cast<int64_t>(bytHeaders.size())) +
                       " from e_lfanew) do not hold the " + strMissing + " field");
    xudtHeaders.bytHeaders = std::move(bytHeaders);
    return Success();
}

namespace {

// The WIN_CERTIFICATE header at the start of the certificate table, as far
// as the table lies inside the file; nothing for a table outside it.
Status ReadCertificateHeader(const ReadFunction& xfnRead, PeHeaders& xudtHeaders) {
    const int64_t lngOffset = xudtHeaders.lngCertificateOffset;
    const int64_t lngSize = xudtHeaders.lngCertificateSize;
    // A table that runs past the end is no read error: bytCertificateHeader stays empty, and
    // LocateCertificateTable later reports the problem from the same two numbers. The headers
    // remain usable either way.
    if (lngSize == 0 || lngOffset + lngSize > xudtHeaders.lngFileLength) return Success();
    // A table smaller than the header yields only its own bytes, which LocateCertificateTable
    // recognises by the size.
    return ReadBytes(xfnRead, lngOffset, std::min(lngSize, kCertificateHeaderSize),
                     xudtHeaders.bytCertificateHeader);
}

// The file offset of an RVA: inside the headers, or inside a section's raw
// data; nothing for an address no byte of the file holds.
std::optional<int64_t> FileOffsetOf(const PeHeaders& xudtHeaders, uint32_t xlngRva,
                                    int64_t xlngCount) {
    // The headers are mapped at the start of the image as they stand in the file, so here the RVA
    // is the offset. The whole range of xlngCount bytes must fit, and the 64-bit sum keeps an RVA
    // near 4 GB from wrapping to a small number.
    if (int64_t{xlngRva} + xlngCount <= int64_t{xudtHeaders.lngSizeOfHeaders}) return xlngRva;
    for (const Section& udtSection : xudtHeaders.udtSections) {
        // With a section at RVA 0x2000 and raw data at 0x600, RVA 0x2010 is 0x10 into it and gives
        // 0x610. The difference is signed, so an address before the section comes out negative and
        // is passed over.
        const int64_t lngInto = int64_t{xlngRva} - int64_t{udtSection.lngVirtualAddress};
        // The raw size is the limit, not the virtual one, because memory beyond the raw data is
        // filled with zeros by the loader and has no bytes in the file. The first section that
        // holds the whole range wins.
        if (lngInto >= 0 && lngInto + xlngCount <= int64_t{udtSection.lngRawSize})
            return int64_t{udtSection.lngRawOffset} + lngInto;
    }
    return std::nullopt;
}

// The first CodeView (RSDS) record of the debug directory: a few hundred
// bytes at most, so --headers-only stays a read of the headers. A debug
// directory that names no such record, or one outside the file, is no
// fault of the image: it only has no record to show.
constexpr int64_t kMaxDebugEntries = 16;
// Limits the read of a record whose stated size may be anything up to 4 GB; a longer path is cut
// off.
constexpr int64_t kMaxPdbPath = 1024;

// Must run after CheckSections, because FileOffsetOf searches udtSections. Only a failed read is
// returned as an error; an entry that does not fit is skipped and the next one is tried.
Status ReadCodeView(const ReadFunction& xfnRead, PeHeaders& xudtHeaders) {
    xudtHeaders.udtCodeView.reset();
    const Directory& udtDebug =
        xudtHeaders.udtDirectories[static_cast<size_t>(pl::kDirectoryDebug)];
    // The division drops a partial entry at the end: with entries of 28 bytes, a size of 90 gives
    // 3.
    const int64_t lngEntries =
        std::min<int64_t>(udtDebug.lngSize / pl::kDebugEntrySize, kMaxDebugEntries);
    if (xudtHeaders.lngDirectoryCount <= pl::kDirectoryDebug || lngEntries == 0) return Success();
    const std::optional<int64_t> lngTable =
        FileOffsetOf(xudtHeaders, udtDebug.lngAddress, lngEntries * pl::kDebugEntrySize);
    if (!lngTable) return Success();
    std::vector<uint8_t> bytEntries;
    Status udtStatus = ReadBytes(xfnRead, *lngTable, lngEntries * pl::kDebugEntrySize, bytEntries);
    if (!udtStatus.Ok()) return udtStatus;
    // The limit is what was really read, so a short read ends the loop early without an error.
    for (int64_t lngEntry = 0;
         lngEntry + pl::kDebugEntrySize <= static_cast<int64_t>(bytEntries.size());
         lngEntry += pl::kDebugEntrySize) {
        if (Field(bytEntries, lngEntry + pl::kDebugType, 4) != pl::kDebugTypeCodeView) continue;
        const int64_t lngSize =
            static_cast<int64_t>(Field(bytEntries, lngEntry + pl::kDebugSizeOfData, 4));
        // The debug entry also gives the data's file offset directly, so no translation from an
        // RVA is needed.
        const int64_t lngAt =
            static_cast<int64_t>(Field(bytEntries, lngEntry + pl::kDebugPointerToRawData, 4));
        if (lngSize < pl::kCodeViewPath || lngAt + lngSize > xudtHeaders.lngFileLength) continue;
        std::vector<uint8_t> bytRecord;
        udtStatus = ReadBytes(xfnRead, lngAt, std::min(lngSize, pl::kCodeViewPath + kMaxPdbPath),
                              bytRecord);
        if (!udtStatus.Ok()) return udtStatus;
        // The size is tested again on the bytes that arrived, since the copies below rely on the
        // fixed part being complete. Only then is the record's own signature compared.
        if (static_cast<int64_t>(bytRecord.size()) < pl::kCodeViewPath ||
            Field(bytRecord, 0, 4) != pl::kCodeViewRsds)
            continue;
        CodeViewRecord udtRecord;
        std::copy_n(bytRecord.begin() + pl::kCodeViewGuid, udtRecord.bytGuid.size(),
                    udtRecord.bytGuid.begin());
        udtRecord.lngAge = static_cast<uint32_t>(Field(bytRecord, pl::kCodeViewAge, 4));
        const auto itPath = bytRecord.begin() + pl::kCodeViewPath;
        // The path ends at its first zero byte, or at the end of the bytes read when there is
        // none.
        udtRecord.strPdbPath.assign(itPath, std::find(itPath, bytRecord.end(), uint8_t{0}));
        xudtHeaders.udtCodeView = std::move(udtRecord);
        break;
    }
    return Success();
}

}  // namespace

// Each step relies on the ones before it, so the order is fixed: the DOS header gives e_lfanew,
// the file header gives the size of the optional header, the decoded fields give the section
// count, and the sections translate the debug directory's address. After a failure xudtHeaders is
// only partly filled.
Status ReadHeaders(const ReadFunction& xfnRead, int64_t xlngFileLength, PeHeaders& xudtHeaders) {
    xudtHeaders = PeHeaders{};
    xudtHeaders.lngFileLength = xlngFileLength;
    std::vector<uint8_t> bytDos;
    Status udtStatus = ReadBytes(xfnRead, 0, pl::kDosHeaderSize, bytDos);
    if (!udtStatus.Ok()) return udtStatus;
    udtStatus = CheckDosHeader(bytDos, xlngFileLength, xudtHeaders.lngNewHeader);
    if (!udtStatus.Ok()) return udtStatus;
    xudtHeaders.lngFileHeader = xudtHeaders.lngNewHeader + pl::kFileHeader;
    xudtHeaders.lngOptionalHeader = xudtHeaders.lngNewHeader + pl::kOptionalHeader;
    std::vector<uint8_t>& bytNt = xudtHeaders.bytHeaders;
    // Only the bytes up to the magic are read at first, because the size of the optional header is
    // not known until the file header has been seen.
    udtStatus = ReadBytes(xfnRead, xudtHeaders.lngNewHeader, pl::kOptionalHeader + 2, bytNt);
    if (!udtStatus.Ok()) return udtStatus;
    udtStatus = CheckFileHeader(bytNt, xudtHeaders);
    if (!udtStatus.Ok()) return udtStatus;
    udtStatus = CheckOptionalSize(bytNt, xudtHeaders);
    if (!udtStatus.Ok()) return udtStatus;
    const int64_t lngDeclared =
        static_cast<int64_t>(Field(bytNt, pl::kFileHeader + pl::kSizeOfOptionalHeader, 2));
    // Reads again from e_lfanew into the same buffer, replacing the short first read, so that
    // indexes into bytHeaders keep counting from the PE signature.
    udtStatus =
        ReadBytes(xfnRead, xudtHeaders.lngNewHeader, pl::kOptionalHeader + lngDeclared, bytNt);
    if (!udtStatus.Ok()) return udtStatus;
    // CheckOptionalSize has already compared this length with the file's, so a difference means
    // the file changed in between. The exact size also matters to CheckSections, which appends the
    // section table right behind it.
    if (static_cast<int64_t>(bytNt.size()) != pl::kOptionalHeader + lngDeclared)
        return Failure("the file shrank while it was read");
    DecodeFields(xudtHeaders);
    udtStatus = CheckDirectories(xudtHeaders);
    if (!udtStatus.Ok()) return udtStatus;
    udtStatus = CheckSections(xfnRead, xudtHeaders);
    if (!udtStatus.Ok()) return udtStatus;
    udtStatus = ReadCodeView(xfnRead, xudtHeaders);
    if (!udtStatus.Ok()) return udtStatus;
    return ReadCertificateHeader(xfnRead, xudtHeaders);
}

CertificateTable LocateCertificateTable(const PeHeaders& xudtHeaders) {
    CertificateTable udtTable;
    udtTable.lngOffset = xudtHeaders.lngCertificateOffset;
    udtTable.lngSize = xudtHeaders.lngCertificateSize;
    if (udtTable.lngSize == 0) return udtTable;
    const int64_t lngEnd = static_cast<int64_t>(udtTable.lngOffset) + udtTable.lngSize;
    udtTable.blnAtEnd = lngEnd == xudtHeaders.lngFileLength;
    const std::string strTable = "the certificate directory of " +
                                 std::to_string(udtTable.lngSize) + " bytes at " +
                                 Hex(udtTable.lngOffset, 8);
    udtTable.enmState = CertificateState::kNoCertificate;
    if (lngEnd > xudtHeaders.lngFileLength) {
        udtTable.enmState = CertificateState::kOutsideFile;
        udtTable.strProblem = strTable + " runs past the end of the file of " +
                              std::to_string(xudtHeaders.lngFileLength) + " bytes";
        return udtTable;
    }
    const std::vector<uint8_t>& bytHeader = xudtHeaders.bytCertificateHeader;
    if (udtTable.lngSize < kCertificateHeaderSize ||
        static_cast<int64_t>(bytHeader.size()) < kCertificateHeaderSize) {
        udtTable.strProblem = strTable + " is too small for a WIN_CERTIFICATE";
        return udtTable;
    }
    CertificateHeader udtHeader;
    const std::string strField =
        CertificateHeaderProblem(bytHeader.data(), udtTable.lngSize, udtHeader);
    if (!strField.empty()) {
        udtTable.strProblem = strTable + " begins with no WIN_CERTIFICATE: " + strField;
    } else {
        udtTable.enmState = CertificateState::kInFile;
        udtTable.lngLength = udtHeader.lngLength;
        udtTable.intType = udtHeader.intType;
    }
    return udtTable;
}

std::string CertificateHeaderProblem(const uint8_t* xbytHeader, int64_t xlngRoom,
                                     CertificateHeader& xudtHeader) {
    uint64_t lngLength = 0;
    uint64_t lngRevision = 0;
    uint64_t lngType = 0;
    pl::ReadField(xbytHeader, kCertificateHeaderSize, 0, 4, lngLength);
    pl::ReadField(xbytHeader, kCertificateHeaderSize, 4, 2, lngRevision);
    pl::ReadField(xbytHeader, kCertificateHeaderSize, 6, 2, lngType);
    xudtHeader.lngLength = static_cast<uint32_t>(lngLength);
    xudtHeader.intRevision = static_cast<uint16_t>(lngRevision);
    xudtHeader.intType = static_cast<uint16_t>(lngType);
    if (xudtHeader.lngLength < kCertificateHeaderSize || xudtHeader.lngLength > xlngRoom)
        return "dwLength " + std::to_string(xudtHeader.lngLength);
    if (xudtHeader.intRevision != kCertificateRevision)
        return "wRevision " + Hex(xudtHeader.intRevision, 4);
    if (xudtHeader.intType < kCertificateTypeX509 ||
        xudtHeader.intType > kCertificateTypeTsStackSigned)
        return "wCertificateType " + Hex(xudtHeader.intType, 4);
    return {};
}

// True means that the table begins with a well-formed entry. The signature inside is not verified.
bool IsSigned(const CertificateTable& xudtTable) {
    return xudtTable.enmState == CertificateState::kInFile;
}

Status ComputeChecksum(const ReadFunction& xfnRead, int64_t xlngFileLength,
                       int64_t xlngCheckSumOffset, const Patch& xudtPatch, uint32_t& xlngChecksum) {
    const auto udtChunk = std::make_unique<Chunk>();
    uint8_t* const bytChunk = udtChunk->bytData;
    uint64_t lngSum = 0;
    for (int64_t lngStart = 0; lngStart < xlngFileLength; lngStart += kChunkSize) {
        const int64_t lngWant = std::min(kChunkSize, xlngFileLength - lngStart);
        const Status udtStatus = ReadExactly(xfnRead, lngStart, bytChunk, lngWant);
        if (!udtStatus.Ok()) return udtStatus;
        Overlay(bytChunk, lngStart, lngWant, xudtPatch, xlngCheckSumOffset);
        lngSum = Fold(lngSum + SumChunk(bytChunk, lngWant));
    }
    xlngChecksum = Fold(lngSum) + static_cast<uint32_t>(xlngFileLength);
    return Success();
}

// Tries to read one byte just past the expected end. ComputeChecksum stops at the length it is
// given and notices only a file that became shorter, so growth has to be tested separately.
Status CheckLength(const ReadFunction& xfnRead, int64_t xlngFileLength) {
    uint8_t bytByte = 0;
    int64_t lngRead = 0;
    const Status udtStatus = xfnRead(xlngFileLength, &bytByte, 1, lngRead);
    if (!udtStatus.Ok()) return Prefixed("cannot read: ", udtStatus);
    return lngRead == 0 ? Success() : Failure("the file grew while it was read");
}

std::vector<std::string> CharacteristicsNames(uint16_t xintValue) {
    return FlagNames(xintValue, kCharacteristicsNames);
}

std::vector<std::string> DllCharacteristicsNames(uint16_t xintValue) {
    return FlagNames(xintValue, kDllCharacteristicsNames);
}

bool ParseSubsystem(const std::string& xstrText, uint16_t& xintValue) {
    for (const SubsystemEntry& udtEntry : kSubsystems) {
        if (SameIgnoringCase(xstrText, udtEntry.strName)) {
            xintValue = udtEntry.intValue;
            return true;
        }
    }
    uint64_t lngNumber = 0;
    if (!modVarnoxTexts::ParseNumber(xstrText, 0xFFFF, lngNumber) || !IsDefined(lngNumber))
        return false;
    xintValue = static_cast<uint16_t>(lngNumber);
    return true;
}

// A value outside the table gives "undefined", which differs from "unknown", the name of the value
// 0.
std::string SubsystemName(uint16_t xintValue) {
    const std::vector<std::string> strNames = SubsystemNames(xintValue);
    return strNames.empty() ? "undefined" : strNames.front();
}

// All accepted names in table order, the shown one first: 13 gives "sal-rtd", "efi_rom" and
// "efi-rom". The list is empty for a value not in the table.
std::vector<std::string> SubsystemNames(uint16_t xintValue) {
    std::vector<std::string> strNames;
    for (const SubsystemEntry& udtEntry : kSubsystems)
        if (udtEntry.intValue == xintValue) strNames.emplace_back(udtEntry.strName);
    return strNames;
}

// Each value once, in table order. Comparing with the last one added is enough because equal
// values are neighbours: the two entries for 10 give a single 10.
std::vector<uint16_t> SubsystemValues() {
    std::vector<uint16_t> intValues;
    for (const SubsystemEntry& udtEntry : kSubsystems)
        if (intValues.empty() || intValues.back() != udtEntry.intValue)
            intValues.push_back(udtEntry.intValue);
    return intValues;
}

// A machine code without an entry is no error; it is shown as a four-digit hexadecimal number
// instead.
std::string MachineName(uint16_t xintMachine) {
    static constexpr std::array<std::pair<uint16_t, const char*>, 14> kMachines = {{
        {0x0000, "unknown"},
        {0x014c, "i386"},
        {0x8664, "x86-64"},
        {0x01c0, "arm"},
        {0x01c2, "thumb"},
        {0x01c4, "armnt"},
        {0xaa64, "arm64"},
        {0xa641, "arm64ec"},
        {0x0200, "ia64"},
        {0x0ebc, "efi-bc"},
        {0x5032, "riscv32"},
        {0x5064, "riscv64"},
        {0x6232, "loongarch32"},
        {0x6264, "loongarch64"},
    }};
    for (const auto& [intCode, strName] : kMachines)
        if (intCode == xintMachine) return strName;
    return Hex(xintMachine, 4);
}

}  // namespace modPeImage
