/*
 * Builds PE images in memory from a layout, and turns the text output of objdump, pefile and cmp
 * into values the tests can compare. The image half writes little-endian fields at offsets counted
 * from the new header, whose position is stored at byte 60 and read back from there when a
 * certificate is added. The tool half runs a program, records a test failure on a bad exit status
 * and still parses whatever was printed.
 */
#include "pe_samples.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace varnox_test {
namespace {

// Writes the low bytes of value, lowest first. Each byte is checked on its own, so a field that
// straddles the end of the file is written in part, and a negative offset writes nothing below
// byte 0.
void Put(Bytes& file, int64_t at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        if (at + i >= 0 && at + i < static_cast<int64_t>(file.size()))
            file[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Unlike Put, an offset outside the file throws, through at(). The result holds 32 bits, so width
// must not exceed 4.
uint32_t Get(const Bytes& file, int64_t at, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | file.at(at + i);
    return value;
}

// The security directory's entry: after the 96 (PE32) or 112 (PE32+) bytes
// of fields, four directories of 8 bytes.
int64_t SecurityEntry(bool pe32Plus) {
    // Counted from the start of the optional header: 128 for PE32, 144 for PE32+.
    return (pe32Plus ? 112 : 96) + 4 * 8;
}

}  // namespace

Bytes BuildPe(const PeLayout& layout) {
    Bytes file(static_cast<size_t>(layout.size), 0);
    const int64_t l = layout.newHeader;
    const int64_t o = l + 24;
    if (layout.peSignature) Put(file, l, 0x00004550, 4);
    Put(file, l + 4, layout.machine, 2);
    // Only a negative size picks the default, so a layout can ask for an explicit 0.
    const int optional = layout.optionalSize >= 0 ? layout.optionalSize
                         : layout.pe32Plus        ? 240
                                                  : 224;
    Put(file, l + 20, static_cast<uint64_t>(optional), 2);
    Put(file, l + 22, layout.characteristics, 2);
    Put(file, o,
        static_cast<uint64_t>(layout.magic >= 0 ? layout.magic
                              : layout.pe32Plus ? 0x20b
                                                : 0x10b),
        2);
    Put(file, o + 48, layout.major, 2);
    Put(file, o + 50, layout.minor, 2);
    Put(file, o + 64, layout.checksum, 4);
    Put(file, o + 68, layout.subsystem, 2);
    Put(file, l + 6, layout.sections, 2);
    Put(file, l + 8, layout.timestamp, 4);
    Put(file, o + (layout.pe32Plus ? 24 : 28), layout.imageBase, layout.pe32Plus ? 8 : 4);
    Put(file, o + 40, layout.osMajor, 2);
    Put(file, o + 42, layout.osMinor, 2);
    Put(file, o + 44, layout.imageMajor, 2);
    Put(file, o + 46, layout.imageMinor, 2);
    Put(file, o + 70, layout.dllCharacteristics, 2);
    // These four fields are pointer-sized, so each offset depends on the width: heapCommit lies at
    // o + 84 in PE32 and at o + 96 in PE32+.
    const int width = layout.pe32Plus ? 8 : 4;
    Put(file, o + 72, layout.stackReserve, width);
    Put(file, o + 72 + width, layout.stackCommit, width);
    Put(file, o + 72 + 2 * width, layout.heapReserve, width);
    Put(file, o + 72 + 3 * width, layout.heapCommit, width);
    Put(file, o + (layout.pe32Plus ? 108 : 92), layout.rvaCount, 4);  // NumberOfRvaAndSizes
    // The base relocation entry directly follows the security entry; 4 more bytes skip its
    // address, which is left alone.
    Put(file, o + SecurityEntry(layout.pe32Plus) + 8 + 4, layout.baseRelocationSize, 4);
    Put(file, o + SecurityEntry(layout.pe32Plus), layout.certificateOffset, 4);
    Put(file, o + SecurityEntry(layout.pe32Plus) + 4, layout.certificateSize, 4);
    // The MZ mark and the header offset go in last, so they survive when a small newHeader makes
    // the headers overlap them.
    if (layout.mz) Put(file, 0, 0x5A4D, 2);
    Put(file, 60, static_cast<uint32_t>(layout.newHeader), 4);
    return file;
}

int64_t OptionalHeaderAt(const Bytes& file) {
    // The cast keeps a negative header offset negative. The 24 bytes are the 4-byte signature and
    // the 20-byte file header.
    return static_cast<int32_t>(Get(file, 60, 4)) + 24;
}

void AppendCertificate(Bytes& file, uint32_t payloadSize) {
    while (file.size() % 8 != 0) file.push_back(0);
    // Taken after the padding, so the table starts on an 8-byte boundary.
    const auto offset = static_cast<uint32_t>(file.size());
    const uint32_t length = 8 + payloadSize;
    // Rounds up to a multiple of 8: a payload of 1500 gives length 1508 and padded 1512. The
    // directory gets the padded size, dwLength the exact one.
    const uint32_t padded = (length + 7) / 8 * 8;
    file.resize(file.size() + padded, 0);
    Put(file, offset, length, 4);      // dwLength
    Put(file, offset + 4, 0x0200, 2);  // wRevision: WIN_CERT_REVISION_2_0
    Put(file, offset + 6, 0x0002, 2);  // wCertificateType: WIN_CERT_TYPE_PKCS_SIGNED_DATA
    for (uint32_t i = 0; i < payloadSize; ++i)
        file[offset + 8 + i] = static_cast<uint8_t>(0x30 + i % 7);
    const int64_t o = OptionalHeaderAt(file);
    const bool pe32Plus = Get(file, o, 2) == 0x20b;
    Put(file, o + SecurityEntry(pe32Plus), offset, 4);
    Put(file, o + SecurityEntry(pe32Plus) + 4, padded, 4);
}

ObjdumpView Objdump(const std::string& path, const std::string& objdump) {
    const RunResult run = RunProgram(objdump, {"-p", path}, "/");
    EXPECT_EQ(run.exitStatus, 0) << path << ": " << run.err;
    ObjdumpView view;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string key, value;
        words >> key >> value;
        // A field whose line is missing keeps its default from ObjdumpView.
        if (key == "Magic") view.magic = value;
        if (key == "Subsystem") view.subsystem = std::stoul(value, nullptr, 16);
        if (key == "MajorSubsystemVersion") view.major = std::stoul(value);
        if (key == "MinorSubsystemVersion") view.minor = std::stoul(value);
        if (key == "CheckSum") view.checksum = std::stoul(value, nullptr, 16);
        if (key == "Entry" && value == "4") {
            std::string address, size;
            words >> address >> size;
            view.security = address + " " + size;
        }
    }
    return view;
}

std::map<std::string, uint32_t> PefileChecksums(const std::vector<std::string>& paths) {
    std::vector<std::string> args = {
        "-c",
        "import pefile, sys\n"
        "for path in sys.argv[1:]:\n"
        "    print(pefile.PE(path, fast_load=True).generate_checksum(), path)\n"};
    args.insert(args.end(), paths.begin(), paths.end());
    const RunResult run = RunProgram(PYTHON3, args, "/");
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    std::map<std::string, uint32_t> sums;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        // The sum is printed before the path, so cutting at the first space keeps a path with
        // spaces whole.
        const size_t space = line.find(' ');
        sums[line.substr(space + 1)] = static_cast<uint32_t>(std::stoul(line.substr(0, space)));
    }
    return sums;
}

std::vector<int64_t> ChangedOffsets(const std::string& before, const std::string& after) {
    const RunResult run = RunProgram(CMP, {"-l", before, after}, "/");
    // cmp exits with 1 when the files differ, which is an expected result here.
    EXPECT_NE(run.exitStatus, 2) << run.err;  // 2: trouble, such as differing lengths
    EXPECT_EQ(run.err, "");
    std::vector<int64_t> offsets;
    std::istringstream lines(run.out);
    for (int64_t position = 0; lines >> position;) {
        // The two byte values are octal, so they are read as text just to move on to the next
        // position.
        std::string oldByte, newByte;
        lines >> oldByte >> newByte;
        offsets.push_back(position - 1);  // cmp counts from 1
    }
    return offsets;
}

}  // namespace varnox_test
