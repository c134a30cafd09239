// modPeImage: the PE/COFF headers as the options form of Varnox reads and
// writes them, for PE32 and PE32+ images of any machine, the certificate
// table's place, and the PE checksum. It reaches the file only through a read
// function that the caller gives, so it holds no file of its own and works on
// memory just as well. Field offsets are modPeLayout's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "modPeLayout.h"
#include "modStatus.h"

namespace modPeImage {

// Reads up to xlngCount bytes at xlngOffset into xbytBuffer; xlngRead is the
// number read (0 at the end of the file).
using ReadFunction = std::function<modStatus::Status(int64_t xlngOffset, uint8_t* xbytBuffer,
                                                     int64_t xlngCount, int64_t& xlngRead)>;

// What the headers hold. Offsets are file offsets.
struct PeHeaders {
    int64_t lngFileLength = 0;
    int64_t lngNewHeader = 0;       // e_lfanew
    int64_t lngFileHeader = 0;      // e_lfanew + 4
    int64_t lngOptionalHeader = 0;  // e_lfanew + 24
    // The bytes from e_lfanew to the end of the optional header as
    // SizeOfOptionalHeader gives it: every field Varnox reads or writes.
    std::vector<uint8_t> bytHeaders;
    uint16_t intMachine = 0;
    uint16_t intNumberOfSections = 0;
    uint32_t lngTimeDateStamp = 0;
    uint16_t intSizeOfOptionalHeader = 0;
    uint16_t intCharacteristics = 0;
    uint16_t intMagic = 0;
    uint64_t lngImageBase = 0;
    uint16_t intMajorOperatingSystemVersion = 0;
    uint16_t intMinorOperatingSystemVersion = 0;
    uint16_t intMajorImageVersion = 0;
    uint16_t intMinorImageVersion = 0;
    uint16_t intMajorSubsystemVersion = 0;
    uint16_t intMinorSubsystemVersion = 0;
    uint32_t lngCheckSum = 0;
    uint16_t intSubsystem = 0;
    uint16_t intDllCharacteristics = 0;
    uint64_t lngStackReserve = 0;
    uint64_t lngStackCommit = 0;
    uint64_t lngHeapReserve = 0;
    uint64_t lngHeapCommit = 0;
    uint32_t lngNumberOfRvaAndSizes = 0;
    // The directories Varnox looks at; zero when NumberOfRvaAndSizes leaves
    // them out.
    bool blnHasSecurityEntry = false;
    uint32_t lngCertificateOffset = 0;  // the security directory holds a file offset
    uint32_t lngCertificateSize = 0;
    uint32_t lngBaseRelocationSize = 0;
    uint32_t lngLoadConfigSize = 0;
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

// Reads and checks the headers of a file of xlngFileLength bytes. Fails with
// what is wrong (for instance "e_lfanew 0x00001000 lies beyond the end of the
// file (512 bytes)", "the section table (3 sections) runs past the end of
// the file").
modStatus::Status ReadHeaders(const ReadFunction& xfnRead, int64_t xlngFileLength,
                              PeHeaders& xudtHeaders);

// Fills the record's fields from its bytHeaders (after a change to them), as
// ReadHeaders does from the file.
void DecodeFields(PeHeaders& xudtHeaders);

// The certificate table (the security directory). All that Varnox knows of
// a signature comes through here.
enum class CertificateState {
    kNone,         // no security directory, or one of size 0
    kInFile,       // the table lies inside the file
    kOutsideFile,  // the directory points past the end of the file
};
struct CertificateTable {
    CertificateState enmState = CertificateState::kNone;
    uint32_t lngOffset = 0;
    uint32_t lngSize = 0;
    bool blnAtEnd = false;  // the table ends where the file ends
};
CertificateTable LocateCertificateTable(const PeHeaders& xudtHeaders);

// True when a change to the headers would break the file's signature.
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
