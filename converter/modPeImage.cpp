// modPeImage: header checks, the checksum pass and the name tables. Every
// field is read from a byte buffer with its offset checked against the bytes
// actually read, so a short or lying header can never be read past.
#include "modPeImage.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

namespace modPeImage {
namespace {

// IMAGE_DOS_HEADER.
constexpr int64_t kDosHeaderSize = 64;
constexpr int64_t kNewHeaderOffset = 60;  // e_lfanew

// From e_lfanew: "PE\0\0", then IMAGE_FILE_HEADER.
constexpr int64_t kMachine = 4;
constexpr int64_t kSizeOfOptionalHeader = 20;
constexpr int64_t kCharacteristics = 22;
constexpr int64_t kOptionalFromNewHeader = 24;

// The optional header: the directory count and the directories follow the
// 32-bit or 64-bit fields, so they lie 16 bytes further in PE32+.
constexpr int64_t kRvaCountPe32 = 92;
constexpr int64_t kRvaCountPe32Plus = 108;
constexpr int64_t kDirectoryEntrySize = 8;
constexpr int64_t kSecurityDirectory = 4;  // IMAGE_DIRECTORY_ENTRY_SECURITY
constexpr int64_t kSubsystemEnd = kSubsystem + 2;
// Enough of the optional header for every field used, in either layout.
constexpr int64_t kOptionalSpan =
    kRvaCountPe32Plus + 4 + (kSecurityDirectory + 1) * kDirectoryEntrySize;
static_assert(kOptionalSpan == 152);
static_assert(kOptionalFromNewHeader + kSubsystem == 92, "Subsystem lies at e_lfanew + 92");

// A multiple of 8, so words never straddle chunks; small enough that the
// chunk stays in the cache between the read's copy and the sum. The kernel
// copies into a page-aligned buffer about three times as fast as into one
// that malloc's header puts 16 bytes off.
constexpr int64_t kChunkSize = 128 << 10;
struct alignas(4096) Chunk {
    uint8_t bytData[kChunkSize];
};

// Bytes read from the file at a known offset; fields outside them are absent.
struct Span {
    int64_t lngStart = 0;
    std::vector<uint8_t> bytData;
    bool Holds(int64_t xlngOffset, int64_t xlngWidth) const {
        return xlngOffset >= lngStart &&
               xlngOffset + xlngWidth <= lngStart + static_cast<int64_t>(bytData.size());
    }
    uint32_t Get(int64_t xlngOffset, int32_t xlngWidth) const {
        uint32_t lngValue = 0;
        for (int32_t lngIndex = xlngWidth - 1; lngIndex >= 0; --lngIndex)
            lngValue = lngValue << 8 | bytData[xlngOffset - lngStart + lngIndex];
        return lngValue;
    }
};

// Reads up to xlngCount bytes at xlngOffset into xbytBuffer, looping over
// short reads; the count read (fewer only at the end of the file) or -1.
int64_t ReadInto(const ReadFunction& xfnRead, int64_t xlngOffset, uint8_t* xbytBuffer,
                 int64_t xlngCount, std::string& xstrError) {
    int64_t lngHave = 0;
    while (lngHave < xlngCount) {
        const int64_t lngRead =
            xfnRead(xlngOffset + lngHave, xbytBuffer + lngHave, xlngCount - lngHave, xstrError);
        if (lngRead < 0) return -1;
        if (lngRead == 0) break;
        lngHave += lngRead;
    }
    return lngHave;
}

bool ReadSpan(const ReadFunction& xfnRead, int64_t xlngOffset, int64_t xlngCount, Span& xudtSpan,
              std::string& xstrError) {
    xudtSpan.lngStart = xlngOffset;
    xudtSpan.bytData.assign(static_cast<size_t>(xlngCount), 0);
    const int64_t lngHave =
        ReadInto(xfnRead, xlngOffset, xudtSpan.bytData.data(), xlngCount, xstrError);
    if (lngHave < 0) return false;
    xudtSpan.bytData.resize(static_cast<size_t>(lngHave));
    return true;
}

std::string Hex(uint64_t xlngValue, int32_t xlngDigits) {
    char strBuffer[32];
    std::snprintf(strBuffer, sizeof strBuffer, "0x%0*llx", xlngDigits,
                  static_cast<unsigned long long>(xlngValue));
    return strBuffer;
}

std::string CheckDosHeader(const Span& xudtDos, int64_t xlngFileLength, int64_t& xlngNewHeader) {
    if (!xudtDos.Holds(0, kDosHeaderSize)) {
        return "too short for a DOS header (" + std::to_string(xlngFileLength) + " bytes)";
    }
    if (xudtDos.Get(0, 2) != 0x5A4D) return "not an executable file (no MZ signature)";
    xlngNewHeader = static_cast<int32_t>(xudtDos.Get(kNewHeaderOffset, 4));
    if (xlngNewHeader < 0 || xlngNewHeader + 4 > xlngFileLength) {
        return "e_lfanew " + Hex(static_cast<uint32_t>(xlngNewHeader), 8) +
               " lies beyond the end of the file (" + std::to_string(xlngFileLength) + " bytes)";
    }
    return std::string();
}

std::string CheckFileHeader(const Span& xudtNt, PeHeaders& xudtHeaders) {
    const int64_t lngNewHeader = xudtNt.lngStart;
    if (!xudtNt.Holds(lngNewHeader, 4) || xudtNt.Get(lngNewHeader, 4) != 0x00004550)
        return "no PE signature at e_lfanew " + Hex(lngNewHeader, 8);
    if (!xudtNt.Holds(lngNewHeader, kOptionalFromNewHeader + 2))
        return "the PE headers are truncated";
    xudtHeaders.intMachine = static_cast<uint16_t>(xudtNt.Get(lngNewHeader + kMachine, 2));
    xudtHeaders.intCharacteristics =
        static_cast<uint16_t>(xudtNt.Get(lngNewHeader + kCharacteristics, 2));
    xudtHeaders.lngOptionalHeader = lngNewHeader + kOptionalFromNewHeader;
    xudtHeaders.intMagic = static_cast<uint16_t>(xudtNt.Get(xudtHeaders.lngOptionalHeader, 2));
    if (xudtHeaders.intMagic != kMagicPe32 && xudtHeaders.intMagic != kMagicPe32Plus) {
        return "unknown optional header magic " + Hex(xudtHeaders.intMagic, 4) +
               " (neither PE32 nor PE32+)";
    }
    return std::string();
}

// The certificate table, when the optional header has room for the security
// directory and counts it among its directories.
void ReadSecurityDirectory(const Span& xudtNt, int64_t xlngOptionalSize, PeHeaders& xudtHeaders) {
    const int64_t lngOptional = xudtHeaders.lngOptionalHeader;
    const int64_t lngCount = xudtHeaders.IsPe32Plus() ? kRvaCountPe32Plus : kRvaCountPe32;
    const int64_t lngEntry = lngCount + 4 + kSecurityDirectory * kDirectoryEntrySize;
    if (xlngOptionalSize < lngEntry + kDirectoryEntrySize ||
        !xudtNt.Holds(lngOptional + lngEntry, 8))
        return;
    if (xudtNt.Get(lngOptional + lngCount, 4) <= kSecurityDirectory) return;
    xudtHeaders.lngCertificateOffset = xudtNt.Get(lngOptional + lngEntry, 4);
    xudtHeaders.lngCertificateSize = xudtNt.Get(lngOptional + lngEntry + 4, 4);
}

std::string CheckOptionalHeader(const Span& xudtNt, PeHeaders& xudtHeaders) {
    const int64_t lngOptional = xudtHeaders.lngOptionalHeader;
    const int64_t lngDeclared = xudtNt.Get(xudtNt.lngStart + kSizeOfOptionalHeader, 2);
    if (lngDeclared < kSubsystemEnd) {
        return "the optional header (" + std::to_string(lngDeclared) +
               " bytes) is too short to hold the Subsystem field";
    }
    if (!xudtNt.Holds(lngOptional, kSubsystemEnd)) return "the optional header is truncated";
    xudtHeaders.intMajorSubsystemVersion =
        static_cast<uint16_t>(xudtNt.Get(lngOptional + kMajorSubsystemVersion, 2));
    xudtHeaders.intMinorSubsystemVersion =
        static_cast<uint16_t>(xudtNt.Get(lngOptional + kMinorSubsystemVersion, 2));
    xudtHeaders.lngCheckSum = xudtNt.Get(lngOptional + kCheckSum, 4);
    xudtHeaders.intSubsystem = static_cast<uint16_t>(xudtNt.Get(lngOptional + kSubsystem, 2));
    ReadSecurityDirectory(xudtNt, lngDeclared, xudtHeaders);
    return std::string();
}

// Adds the little-endian 32-bit words of a buffer whose length is a multiple
// of 8, as the sum of the low and the high halves of its 64-bit words: two
// independent sums without carries, which the compiler can keep in vector
// registers. A chunk holds 2^14 words, so neither sum comes near overflow.
uint64_t SumWords(const uint8_t* xbytData, int64_t xlngLength) {
    uint64_t lngLow = 0;
    uint64_t lngHigh = 0;
    for (int64_t lngIndex = 0; lngIndex < xlngLength; lngIndex += 8) {
        uint64_t lngWord = 0;
        std::memcpy(&lngWord, xbytData + lngIndex, 8);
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
    return static_cast<uint32_t>(xlngSum);
}

// Puts the patch and the zero CheckSum into a chunk read from xlngStart.
void Overlay(uint8_t* xbytChunk, int64_t xlngStart, int64_t xlngLength, const Patch& xudtPatch,
             int64_t xlngCheckSumOffset) {
    const auto fnPut = [&](int64_t xlngAt, uint8_t xbytValue) {
        if (xlngAt >= xlngStart && xlngAt < xlngStart + xlngLength)
            xbytChunk[xlngAt - xlngStart] = xbytValue;
    };
    for (size_t lngIndex = 0; lngIndex < xudtPatch.bytData.size(); ++lngIndex)
        fnPut(xudtPatch.lngOffset + static_cast<int64_t>(lngIndex), xudtPatch.bytData[lngIndex]);
    for (int64_t lngIndex = 0; lngIndex < 4; ++lngIndex) fnPut(xlngCheckSumOffset + lngIndex, 0);
}

// The sum of one chunk, its last partial word padded with zeros.
uint64_t SumChunk(uint8_t* xbytChunk, int64_t xlngLength) {
    const int64_t lngWhole = xlngLength & ~int64_t{7};
    uint64_t lngSum = SumWords(xbytChunk, lngWhole);
    uint8_t bytLast[8] = {};
    std::memcpy(bytLast, xbytChunk + lngWhole, static_cast<size_t>(xlngLength - lngWhole));
    return lngSum + SumWords(bytLast, xlngLength > lngWhole ? 8 : 0);
}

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
    if (xstrA.size() != lngLength) return false;
    for (size_t lngIndex = 0; lngIndex < lngLength; ++lngIndex) {
        if (std::tolower(static_cast<unsigned char>(xstrA[lngIndex])) !=
            std::tolower(static_cast<unsigned char>(xstrB[lngIndex])))
            return false;
    }
    return true;
}

bool IsDefined(uint64_t xlngValue) {
    return std::any_of(
        std::begin(kSubsystems), std::end(kSubsystems),
        [&](const SubsystemEntry& xudtEntry) { return xudtEntry.intValue == xlngValue; });
}

// Digits only, decimal or after "0x" hexadecimal, at most 0xFFFF.
bool ParseNumber(const std::string& xstrText, uint64_t& xlngValue) {
    const bool blnHex =
        xstrText.size() > 2 && xstrText[0] == '0' && (xstrText[1] == 'x' || xstrText[1] == 'X');
    const std::string strDigits = blnHex ? xstrText.substr(2) : xstrText;
    if (strDigits.empty() || strDigits.size() > 5) return false;
    xlngValue = 0;
    for (const char chrDigit : strDigits) {
        const int32_t lngDigit =
            std::isdigit(static_cast<unsigned char>(chrDigit))
                ? chrDigit - '0'
                : (blnHex && std::isxdigit(static_cast<unsigned char>(chrDigit))
                       ? std::tolower(chrDigit) - 'a' + 10
                       : -1);
        if (lngDigit < 0) return false;
        xlngValue = xlngValue * (blnHex ? 16 : 10) + static_cast<uint64_t>(lngDigit);
    }
    return xlngValue <= 0xFFFF;
}

}  // namespace

std::string ReadHeaders(const ReadFunction& xfnRead, int64_t xlngFileLength,
                        PeHeaders& xudtHeaders) {
    xudtHeaders = PeHeaders{};
    xudtHeaders.lngFileLength = xlngFileLength;
    std::string strError;
    Span udtDos;
    if (!ReadSpan(xfnRead, 0, kDosHeaderSize, udtDos, strError)) return "cannot read: " + strError;
    int64_t lngNewHeader = 0;
    std::string strProblem = CheckDosHeader(udtDos, xlngFileLength, lngNewHeader);
    if (!strProblem.empty()) return strProblem;
    Span udtNt;
    if (!ReadSpan(xfnRead, lngNewHeader, kOptionalFromNewHeader + kOptionalSpan, udtNt, strError))
        return "cannot read: " + strError;
    strProblem = CheckFileHeader(udtNt, xudtHeaders);
    if (!strProblem.empty()) return strProblem;
    return CheckOptionalHeader(udtNt, xudtHeaders);
}

bool ComputeChecksum(const ReadFunction& xfnRead, int64_t xlngFileLength,
                     int64_t xlngCheckSumOffset, const Patch& xudtPatch, uint32_t& xlngChecksum,
                     std::string& xstrError) {
    const auto udtChunk = std::make_unique<Chunk>();
    uint8_t* const bytChunk = udtChunk->bytData;
    uint64_t lngSum = 0;
    for (int64_t lngStart = 0; lngStart < xlngFileLength; lngStart += kChunkSize) {
        const int64_t lngWant = std::min(kChunkSize, xlngFileLength - lngStart);
        const int64_t lngHave = ReadInto(xfnRead, lngStart, bytChunk, lngWant, xstrError);
        if (lngHave < 0) return false;
        if (lngHave != lngWant) {
            xstrError = "the file shrank while it was read";
            return false;
        }
        Overlay(bytChunk, lngStart, lngWant, xudtPatch, xlngCheckSumOffset);
        lngSum = Fold(lngSum + SumChunk(bytChunk, lngWant));
    }
    xlngChecksum = Fold(lngSum) + static_cast<uint32_t>(xlngFileLength);
    return true;
}

uint32_t ChecksumOf(const uint8_t* xbytData, int64_t xlngLength, int64_t xlngCheckSumOffset) {
    const ReadFunction fnRead = [&](int64_t xlngOffset, uint8_t* xbytBuffer, int64_t xlngCount,
                                    std::string&) -> int64_t {
        const int64_t lngCount = std::max<int64_t>(0, std::min(xlngCount, xlngLength - xlngOffset));
        std::memcpy(xbytBuffer, xbytData + xlngOffset, static_cast<size_t>(lngCount));
        return lngCount;
    };
    uint32_t lngChecksum = 0;
    std::string strIgnored;
    ComputeChecksum(fnRead, xlngLength, xlngCheckSumOffset, Patch{}, lngChecksum, strIgnored);
    return lngChecksum;
}

bool ParseSubsystem(const std::string& xstrText, uint16_t& xintValue) {
    for (const SubsystemEntry& udtEntry : kSubsystems) {
        if (SameIgnoringCase(xstrText, udtEntry.strName)) {
            xintValue = udtEntry.intValue;
            return true;
        }
    }
    uint64_t lngNumber = 0;
    if (!ParseNumber(xstrText, lngNumber) || !IsDefined(lngNumber)) return false;
    xintValue = static_cast<uint16_t>(lngNumber);
    return true;
}

std::string SubsystemName(uint16_t xintValue) {
    const std::vector<std::string> strNames = SubsystemNames(xintValue);
    return strNames.empty() ? "undefined" : strNames.front();
}

std::vector<std::string> SubsystemNames(uint16_t xintValue) {
    std::vector<std::string> strNames;
    for (const SubsystemEntry& udtEntry : kSubsystems)
        if (udtEntry.intValue == xintValue) strNames.emplace_back(udtEntry.strName);
    return strNames;
}

std::vector<uint16_t> SubsystemValues() {
    std::vector<uint16_t> intValues;
    for (const SubsystemEntry& udtEntry : kSubsystems)
        if (intValues.empty() || intValues.back() != udtEntry.intValue)
            intValues.push_back(udtEntry.intValue);
    return intValues;
}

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
