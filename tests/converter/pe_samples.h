// PE images built in the tests, and the outside tools that read real PE
// files back for comparison: objdump -p, cmp -l and python3-pefile's
// generate_checksum.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "varnox_test_support.h"

namespace varnox_test {

// The headers of a PE image with e_lfanew, the machine, the optional
// header's layout and the fields Varnox reads or writes; everything else is
// zero. Fields that would lie outside the file are left out.
struct PeLayout {
    bool pe32Plus = false;
    int64_t size = 1024;
    int32_t newHeader = 0x80;
    bool mz = true;
    bool peSignature = true;
    uint16_t machine = 0x14c;
    uint16_t characteristics = 0x0102;
    int optionalSize = -1;  // -1: the whole optional header of the format, 224 or 240
    int magic = -1;         // -1: 0x10b or 0x20b
    uint16_t subsystem = 2;
    uint16_t major = 4;
    uint16_t minor = 0;
    uint32_t checksum = 0;
    uint32_t certificateOffset = 0;
    uint32_t certificateSize = 0;
    uint32_t rvaCount = 16;  // NumberOfRvaAndSizes
    uint16_t dllCharacteristics = 0;
    uint32_t timestamp = 0;
    uint64_t imageBase = 0;
    uint64_t stackReserve = 0;
    uint64_t stackCommit = 0;
    uint64_t heapReserve = 0;
    uint64_t heapCommit = 0;
    uint16_t osMajor = 0;
    uint16_t osMinor = 0;
    uint16_t imageMajor = 0;
    uint16_t imageMinor = 0;
    uint32_t baseRelocationSize = 0;  // the base relocation directory's size
    uint16_t sections = 0;            // NumberOfSections; their headers stay zero
};
Bytes BuildPe(const PeLayout& layout);

// File offsets of the fields, from the image's own e_lfanew.
int64_t OptionalHeaderAt(const Bytes& file);
inline int64_t SubsystemAt(const Bytes& file) {
    return OptionalHeaderAt(file) + 68;
}
inline int64_t CheckSumAt(const Bytes& file) {
    return OptionalHeaderAt(file) + 64;
}
inline int64_t VersionAt(const Bytes& file) {
    return OptionalHeaderAt(file) + 48;
}

// Signs a file as far as Varnox can tell: appends a WIN_CERTIFICATE (PKCS#7
// signed data, payloadSize bytes of filler, 8-byte aligned) and points the
// security data directory at it.
void AppendCertificate(Bytes& file, uint32_t payloadSize);

// What objdump -p prints of the fields Varnox reads.
struct ObjdumpView {
    std::string magic;  // "010b" or "020b"
    unsigned subsystem = 0;
    unsigned major = 0;
    unsigned minor = 0;
    uint32_t checksum = 0;
    std::string security;  // the "Entry 4" line's offset and size
};
// By default the host's objdump; the mingw objdump reads PE files just as well.
ObjdumpView Objdump(const std::string& path, const std::string& objdump = OBJDUMP);

// pefile's generate_checksum for each file, by path, from one python run.
std::map<std::string, uint32_t> PefileChecksums(const std::vector<std::string>& paths);

// The offsets (from 0) at which two files of equal length differ, as cmp -l
// lists them.
std::vector<int64_t> ChangedOffsets(const std::string& before, const std::string& after);

}  // namespace varnox_test
