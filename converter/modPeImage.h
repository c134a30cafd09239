// modPeImage: the PE/COFF headers as the options form of Varnox reads and
// writes them, for PE32 and PE32+ images of any machine, and the PE checksum.
// It reaches the file only through a read function that the caller gives, so
// it holds no file of its own and works on memory just as well.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace modPeImage {

// Reads up to xlngCount bytes at xlngOffset into xbytBuffer; returns the
// number read (0 at the end of the file) or -1, with xstrError set.
using ReadFunction = std::function<int64_t(int64_t xlngOffset, uint8_t* xbytBuffer,
                                           int64_t xlngCount, std::string& xstrError)>;

// Offsets within the optional header, the same in PE32 and PE32+.
inline constexpr int64_t kMajorSubsystemVersion = 48;
inline constexpr int64_t kMinorSubsystemVersion = 50;
inline constexpr int64_t kCheckSum = 64;
inline constexpr int64_t kSubsystem = 68;

inline constexpr uint16_t kMagicPe32 = 0x10b;
inline constexpr uint16_t kMagicPe32Plus = 0x20b;

// What the headers hold, with the file offsets of the fields that change.
struct PeHeaders {
    int64_t lngFileLength = 0;
    int64_t lngOptionalHeader = 0;  // file offset of the optional header: e_lfanew + 24
    uint16_t intMachine = 0;
    uint16_t intCharacteristics = 0;
    uint16_t intMagic = 0;
    uint16_t intMajorSubsystemVersion = 0;
    uint16_t intMinorSubsystemVersion = 0;
    uint32_t lngCheckSum = 0;
    uint16_t intSubsystem = 0;
    uint32_t lngCertificateOffset = 0;  // the security data directory: a file offset
    uint32_t lngCertificateSize = 0;
    bool IsPe32Plus() const { return intMagic == kMagicPe32Plus; }
    bool IsDll() const { return (intCharacteristics & 0x2000) != 0; }  // IMAGE_FILE_DLL
    bool IsSigned() const { return lngCertificateSize != 0; }
};

// Reads and checks the headers of a file of xlngFileLength bytes. Returns an
// empty text on success, else what is wrong (for instance "e_lfanew 0x1000
// lies beyond the end of the file (512 bytes)").
std::string ReadHeaders(const ReadFunction& xfnRead, int64_t xlngFileLength,
                        PeHeaders& xudtHeaders);

// Bytes that stand in place of the file's own at xlngOffset.
struct Patch {
    int64_t lngOffset = 0;
    std::vector<uint8_t> bytData;
};

// The PE checksum of the file as it would be with the patch applied and the
// CheckSum field (at xlngCheckSumOffset) taken as zero: the 16-bit
// end-around-carry sum of its little-endian words plus its length. Reads the
// file once, in order; false when a read fails or the file ends before
// xlngFileLength bytes (it shrank while being read), with xstrError set.
bool ComputeChecksum(const ReadFunction& xfnRead, int64_t xlngFileLength,
                     int64_t xlngCheckSumOffset, const Patch& xudtPatch, uint32_t& xlngChecksum,
                     std::string& xstrError);

// The checksum of bytes in memory, the CheckSum field at xlngCheckSumOffset
// taken as zero.
uint32_t ChecksumOf(const uint8_t* xbytData, int64_t xlngLength, int64_t xlngCheckSumOffset);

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

}  // namespace modPeImage
