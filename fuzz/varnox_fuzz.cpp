// libFuzzer target for ConvertToConsole and the options form's header
// handling. Each input becomes the whole content of one temporary file (one
// per process, rewritten for every run), which ConvertToConsole tests and may
// patch through the real POSIX file operations; then the file is written
// afresh and the options form runs on it (see CheckOptionsForm). After the
// ConvertToConsole run:
//   - the outcome is exactly one of the outcome texts; the description after
//     "Failed -- Error converting to console app: " may be anything, and the
//     not-found text counts as a fault, for the file always exists;
//   - the file keeps its length;
//   - it differs from the input at most in the two bytes at L + 92 and L + 93
//     (L the signed 32-bit value at offset 60), only when the outcome begins
//     "Success -- ", and then those two bytes are 0x03, 0x00;
//   - the outcome text and the file's bytes are exactly those of the
//     independent model of the header rules (classic_model.h), so a test
//     that gives a wrong but well-formed outcome is found too.
// The options form's run takes its options from the input's last five bytes
// (see ChoiceOf), --output, --section, --strip-signature and every flag
// included; CheckOptionsForm holds it to: no byte of the input changes unless
// a named edit asks for it, a failure changes nothing, --output leaves the
// input as it was and a failed one the output too.
// Any breach prints what broke and aborts, which libFuzzer reports as a crash.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "classic_model.h"
#include "modPeImage.h"
#include "modVarnox.h"
#include "modVarnoxOptions.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kSuccessPrefix = "Success -- ";
const std::string kErrorPrefix = "Failed -- Error converting to console app: ";
const std::array<std::string, 6> kFixedOutcomes = {
    "Failed -- File is not an executable file.",
    "Failed -- File is 16-bit MSDOS EXE file.",
    "Failed -- Not correct file type.",
    "Failed -- File is unknown 32-bit NT executable file.",
    "Failed -- Already a console app",
    "Success -- Converted file to console app.",
};
constexpr int64_t kSubsystemFromNewHeader = 92;

std::string g_path;                                            // this process's temporary file
std::string g_output;                                          // and the --output file beside it
const Bytes kOldOutput = {'o', 'l', 'd', ' ', 'o', 'u', 't'};  // the output before a run

[[noreturn]] void Fail(const std::string& what, const std::string& outcome) {
    std::fprintf(stderr, "varnox_fuzz: %s; outcome \"%s\"\n", what.c_str(), outcome.c_str());
    std::abort();
}

void RemoveTemporaryFile() {
    ::unlink(g_path.c_str());
    ::unlink(g_output.c_str());
}

void CreateTemporaryFile() {
    const char* folder = std::getenv("TMPDIR");
    g_path =
        std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/varnox_fuzz_XXXXXX";
    const int fd = ::mkstemp(g_path.data());
    if (fd < 0) Fail("cannot create the temporary file " + g_path, "");
    ::close(fd);
    g_output = g_path + ".out";
    std::atexit(RemoveTemporaryFile);
}

// Replaces the file's content with the input, as an ordinary write would.
void WriteFileBytes(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Fail("cannot rewrite the temporary file", "");
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) Fail("cannot write the input to the temporary file", "");
        data += written;
        size -= static_cast<size_t>(written);
    }
    ::close(fd);
}

void WriteInput(const uint8_t* data, size_t size) {
    WriteFileBytes(g_path, data, size);
}

Bytes ReadFile(const std::string& outcome, const std::string& path = g_path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("cannot read the file back", outcome);
    Bytes file;
    uint8_t buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) Fail("cannot read the file back", outcome);
        if (count == 0) break;
        file.insert(file.end(), buffer, buffer + count);
    }
    ::close(fd);
    return file;
}

bool IsOutcomeText(const std::string& outcome) {
    return outcome.starts_with(kErrorPrefix) ||
           std::find(kFixedOutcomes.begin(), kFixedOutcomes.end(), outcome) != kFixedOutcomes.end();
}

// L + 92 of the input, L read as the header tests read it (zero past the end).
int64_t SubsystemOffset(const uint8_t* data, size_t size) {
    uint32_t raw = 0;
    for (size_t i = 0; i < 4; ++i) {
        const uint8_t value = 60 + i < size ? data[60 + i] : 0;
        raw |= static_cast<uint32_t>(value) << (8 * i);
    }
    return static_cast<int64_t>(static_cast<int32_t>(raw)) + kSubsystemFromNewHeader;
}

// The model and the product must agree to the letter and to the byte.
void CheckAgainstModel(const uint8_t* data, size_t size, const Bytes& after,
                       const std::string& outcome) {
    const classic_model::Conversion expected = classic_model::Convert(Bytes(data, data + size));
    if (outcome != expected.outcome)
        Fail("the model expects \"" + expected.outcome + "\"", outcome);
    for (size_t i = 0; i < size; ++i) {
        if (after[i] != expected.content[i])
            Fail("byte " + std::to_string(i) + " differs from the model's", outcome);
    }
}

void CheckFile(const uint8_t* data, size_t size, const Bytes& after, const std::string& outcome) {
    if (after.size() != size) {
        Fail("length changed from " + std::to_string(size) + " to " + std::to_string(after.size()),
             outcome);
    }
    const bool success = outcome.starts_with(kSuccessPrefix);
    const int64_t field = SubsystemOffset(data, size);
    for (size_t i = 0; i < size; ++i) {
        const auto at = static_cast<int64_t>(i);
        const bool inField = success && (at == field || at == field + 1);
        if (!inField && after[i] != data[i]) {
            Fail("byte " + std::to_string(i) + " changed", outcome);
        }
    }
    if (!success) return;
    if (field < 0 || field + 1 >= static_cast<int64_t>(size)) {
        Fail("success, but the file does not hold L + 92 and L + 93", outcome);
    }
    if (after[field] != 0x03 || after[field + 1] != 0x00) {
        Fail("success, but L + 92 and L + 93 do not hold 03 00", outcome);
    }
}

// The options for one run, from the input's last five bytes. The last: the
// subsystem (one of the defined values), a version or none, --checksum,
// --force, --dry-run. The one before: which of the other edits. The third
// from the end: the DllCharacteristics flags. The fourth: the sizes, versions
// and time stamp.
struct Choice {
    uint16_t subsystem = 0;
    bool version = false;
    uint16_t major = 0;
    uint16_t minor = 0;
    bool checksum = false;
    bool force = false;
    bool dryRun = false;
    bool stack = false;
    bool heap = false;
    uint64_t reserve = 0;
    uint64_t commit = 0;
    bool osVersion = false;
    bool imageVersion = false;
    bool timestamp = false;
    uint32_t seconds = 0;
    int largeAddressAware = -1;  // -1 not given, 0 =no, 1 set
    bool strip = false;
    std::vector<std::pair<uint16_t, int>> dllFlags;  // bit, 0 =no or 1 set
    bool output = false;                             // --output g_output
    bool section = false;                            // --section NAME=FLAGS
    std::string sectionName;
    uint32_t sectionSet = 0;
    uint32_t sectionClear = 0;
    std::vector<std::string> args;
};

// The section table as the input holds it: each header's file offset and
// name; empty when e_lfanew or the table lies outside the input.
std::vector<std::pair<int64_t, std::string>> SectionsOf(const uint8_t* data, size_t size) {
    const auto word = [&](int64_t at, int width) -> int64_t {
        if (at < 0 || at + width > static_cast<int64_t>(size)) return -1;
        int64_t value = 0;
        for (int i = width - 1; i >= 0; --i) value = value << 8 | data[at + i];
        return value;
    };
    std::vector<std::pair<int64_t, std::string>> sections;
    const int64_t newHeader = SubsystemOffset(data, size) - kSubsystemFromNewHeader;
    const int64_t count = word(newHeader + 6, 2);
    const int64_t optionalSize = word(newHeader + 20, 2);
    if (count < 0 || optionalSize < 0) return sections;
    const int64_t table = newHeader + 24 + optionalSize;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t at = table + 40 * i;
        if (at < 0 || at + 40 > static_cast<int64_t>(size)) break;
        const char* name = reinterpret_cast<const char*>(data + at);
        sections.push_back({at, std::string(name, strnlen(name, 8))});
    }
    return sections;
}

uint8_t ControlByte(const uint8_t* data, size_t size, size_t fromEnd) {
    return size > fromEnd ? data[size - 1 - fromEnd] : 0;
}

Choice ChoiceOf(const uint8_t* data, size_t size) {
    const uint8_t control = ControlByte(data, size, 0);
    const uint8_t edits = ControlByte(data, size, 1);
    const uint8_t flags = ControlByte(data, size, 2);
    const uint8_t values = ControlByte(data, size, 3);
    const std::vector<uint16_t> subsystems = modPeImage::SubsystemValues();
    Choice choice;
    choice.subsystem = subsystems[control % subsystems.size()];
    choice.version = (control & 0x10) != 0;
    choice.major = static_cast<uint16_t>(control >> 5);
    choice.minor = static_cast<uint16_t>(control & 3);
    choice.checksum = (control & 0x20) != 0;
    choice.force = (control & 0x40) != 0;
    choice.dryRun = (control & 0x88) == 0x88;
    std::string value = std::to_string(choice.subsystem);
    if (choice.version)
        value += ":" + std::to_string(choice.major) + "." + std::to_string(choice.minor);
    choice.args = {"--subsystem", value};
    choice.reserve = (values + 1ULL) * 4096;
    choice.commit = (values & 15ULL) * 4096;
    const std::string sizes = std::to_string(choice.reserve) + "," + std::to_string(choice.commit);
    choice.stack = (edits & 0x01) != 0;
    choice.heap = (edits & 0x02) != 0;
    choice.osVersion = (edits & 0x04) != 0;
    choice.imageVersion = (edits & 0x08) != 0;
    choice.timestamp = (edits & 0x10) != 0;
    choice.seconds = values * 16777619u;
    choice.strip = (edits & 0x80) != 0;
    const std::string versionText = std::to_string(values) + "." + std::to_string(flags);
    if (choice.stack) choice.args.insert(choice.args.end(), {"--stack", sizes});
    if (choice.heap) choice.args.insert(choice.args.end(), {"--heap", sizes});
    if (choice.osVersion) choice.args.insert(choice.args.end(), {"--os-version", versionText});
    if (choice.imageVersion)
        choice.args.insert(choice.args.end(), {"--image-version", versionText});
    if (choice.timestamp)
        choice.args.insert(choice.args.end(), {"--timestamp", std::to_string(choice.seconds)});
    if (edits & 0x20) {
        choice.largeAddressAware = (edits & 0x40) != 0 ? 0 : 1;
        choice.args.push_back(choice.largeAddressAware ? "--large-address-aware"
                                                       : "--large-address-aware=no");
    }
    if (choice.strip) choice.args.push_back("--strip-signature");
    struct Flag {
        const char* name;
        uint16_t bit;
        uint8_t given;
        uint8_t no;
    };
    static constexpr Flag kFlags[] = {{"--dynamic-base", 0x0040, 0x01, 0x02},
                                      {"--nx-compat", 0x0100, 0x04, 0x08},
                                      {"--high-entropy-va", 0x0020, 0x10, 0x20},
                                      {"--terminal-server-aware", 0x8000, 0x40, 0x40}};
    for (const Flag& flag : kFlags) {
        if ((flags & flag.given) == 0) continue;
        const bool clear = flag.given != flag.no && (flags & flag.no) != 0;
        // High entropy VA with --dynamic-base=no is a usage error.
        if (flag.bit == 0x0020 && !clear && (flags & 0x03) == 0x03) continue;
        choice.dllFlags.push_back({flag.bit, clear ? 0 : 1});
        choice.args.push_back(std::string(flag.name) + (clear ? "=no" : ""));
    }
    // The fifth byte from the end: the bits that have no other place, and
    // --output, --section, --preserve-dates.
    const uint8_t more = ControlByte(data, size, 4);
    static constexpr std::pair<const char*, uint16_t> kMoreFlags[] = {{"--guard-cf", 0x4000},
                                                                      {"--force-integrity", 0x0080},
                                                                      {"--no-seh", 0x0400},
                                                                      {"--wdm-driver", 0x2000}};
    if (flags & 0x80) {
        const auto& [name, bit] = kMoreFlags[more & 3];
        const bool clear = (more & 4) != 0;
        choice.dllFlags.push_back({bit, clear ? 0 : 1});
        choice.args.push_back(std::string(name) + (clear ? "=no" : ""));
    }
    choice.output = (more & 0x08) != 0;
    if (choice.output) choice.args.insert(choice.args.end(), {"--output", g_output});
    const auto sections = SectionsOf(data, size);
    choice.section = (more & 0x10) != 0 && !sections.empty() && !sections[0].second.empty() &&
                     sections[0].second.find('=') == std::string::npos;
    if (choice.section) {
        // editbin's letters; k and p clear NOT_CACHED and NOT_PAGED.
        static constexpr std::pair<char, uint32_t> kLetters[] = {
            {'c', 0x20}, {'e', 0x20000000}, {'r', 0x40000000}, {'w', 0x80000000}, {'k', 0}};
        choice.sectionName = sections[0].second;
        const auto& [letter, bit] = kLetters[(more >> 5) % 5];
        const bool clear = (values & 0x80) != 0;
        const uint32_t flag = letter == 'k' ? 0x04000000 : bit;
        // k sets "cached": NOT_CACHED goes, and with =no comes.
        if ((letter == 'k') != clear) {
            choice.sectionClear = flag;
        } else {
            choice.sectionSet = flag;
        }
        choice.args.insert(choice.args.end(),
                           {"--section", choice.sectionName + "=" + std::string(1, letter) +
                                             (clear ? "=no" : "")});
    }
    if (more & 0x80) choice.args.push_back("--preserve-dates");
    if (choice.checksum) choice.args.push_back("--checksum");
    if (choice.force) choice.args.push_back("--force");
    if (choice.dryRun) choice.args.push_back("--dry-run");
    choice.args.push_back(g_path);
    return choice;
}

// Runs the options form with its report lines sent nowhere. Sanitizer
// reports go to a copy of standard error made at the start, so a finding
// inside the run is still shown.
int RunOptionsQuietly(const std::vector<std::string>& args) {
    static const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    static const int out = ::dup(1);
    static const int err = ::dup(2);
    static const bool reportsKept = [] {
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(err)));
        return true;
    }();
    (void)reportsKept;
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(null, 1);
    ::dup2(null, 2);
    const int status = modVarnoxOptions::Run(args);
    ::dup2(out, 1);
    ::dup2(err, 2);
    return status;
}

// The PE checksum written out plainly, as the format describes it: the
// 16-bit words with end-around carry, CheckSum taken as zero, plus the
// length. Independent of the product's word-parallel sum.
uint32_t PlainChecksum(const Bytes& file, int64_t checkSumAt) {
    uint32_t sum = 0;
    for (size_t i = 0; i < file.size(); i += 2) {
        const auto at = static_cast<int64_t>(i);
        const bool inField = at >= checkSumAt && at < checkSumAt + 4;
        uint32_t word = inField ? 0 : file[i];
        if (i + 1 < file.size() && !(at + 1 >= checkSumAt && at + 1 < checkSumAt + 4))
            word |= static_cast<uint32_t>(file[i + 1]) << 8;
        sum += word;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum + static_cast<uint32_t>(file.size());
}

// A field of up to 8 bytes.
uint64_t Wide(const Bytes& file, int64_t at, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | file[at + i];
    return value;
}

uint32_t WordAt(const Bytes& file, int64_t at, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | file[at + i];
    return value;
}

// The layout of the input as the options form reads it.
struct Layout {
    int64_t optional = 0;  // file offset of the optional header
    int width = 4;         // of the stack and heap sizes
    int64_t security = 0;  // file offset of the security directory entry
};

Layout LayoutOf(const uint8_t* data, size_t size) {
    Layout layout;
    layout.optional = SubsystemOffset(data, size) - 92 + 24;
    const Bytes input(data, data + size);
    const bool plus = layout.optional >= 0 && layout.optional + 2 <= static_cast<int64_t>(size) &&
                      WordAt(input, layout.optional, 2) == 0x20b;
    layout.width = plus ? 8 : 4;
    layout.security = layout.optional + (plus ? 112 : 96) + 32;
    return layout;
}

// The bytes each chosen edit may change, from e_lfanew's layout.
std::vector<std::pair<int64_t, int>> AllowedFields(const Choice& choice, const Layout& layout) {
    const int64_t o = layout.optional;
    const int64_t w = layout.width;
    std::vector<std::pair<int64_t, int>> fields = {{o + 68, 2}};
    if (choice.version) fields.push_back({o + 48, 4});
    if (choice.checksum) fields.push_back({o + 64, 4});
    if (choice.osVersion) fields.push_back({o + 40, 4});
    if (choice.imageVersion) fields.push_back({o + 44, 4});
    if (choice.stack) fields.push_back({o + 72, static_cast<int>(2 * w)});
    if (choice.heap) fields.push_back({o + 72 + 2 * w, static_cast<int>(2 * w)});
    if (choice.timestamp) fields.push_back({o - 24 + 8, 4});
    if (choice.largeAddressAware >= 0) fields.push_back({o - 24 + 22, 2});
    if (!choice.dllFlags.empty()) fields.push_back({o + 70, 2});
    if (choice.strip) fields.push_back({layout.security, 8});
    return fields;
}

// The Characteristics of every section header with the chosen name (only
// one may change, and only when the name is that of one section).
std::vector<int64_t> SectionFlagsOffsets(const Choice& choice, const uint8_t* data, size_t size) {
    std::vector<int64_t> offsets;
    if (!choice.section) return offsets;
    for (const auto& [at, name] : SectionsOf(data, size))
        if (name == choice.sectionName) offsets.push_back(at + 36);
    return offsets;
}

// After the options form: exit status 0 or 1 (the arguments are always
// valid); nothing changed on failure or in a dry run; on success only the
// chosen fields changed, holding what was asked, the length kept (but for a
// stripped certificate table at the end of the file), and with --checksum
// the CheckSum that of the file as it now is.
//
// With --output the input is only read, whatever the outcome; the output
// holds the change on success and stays as it was otherwise. A stripped
// table never takes a byte of a section's raw data with it.
void CheckOptionsForm(const uint8_t* data, size_t size) {
    WriteInput(data, size);
    WriteFileBytes(g_output, kOldOutput.data(), kOldOutput.size());
    const Choice choice = ChoiceOf(data, size);
    const int status = RunOptionsQuietly(choice.args);
    const std::string statusText = "options form, exit status " + std::to_string(status);
    if (status != 0 && status != 1) Fail("exit status not 0 or 1", statusText);
    const bool wrote = status == 0 && !choice.dryRun;
    if (choice.output) {
        if (ReadFile(statusText) != Bytes(data, data + size))
            Fail("--output changed the input", statusText);
        if (!wrote && ReadFile(statusText, g_output) != kOldOutput)
            Fail("a failed or dry --output changed the output", statusText);
    }
    const Bytes after = ReadFile(statusText, choice.output && wrote ? g_output : g_path);
    const Layout layout = LayoutOf(data, size);
    const std::vector<int64_t> sectionFlags = SectionFlagsOffsets(choice, data, size);
    if (wrote && choice.section && sectionFlags.size() != 1)
        Fail("--section succeeded for a name " + std::to_string(sectionFlags.size()) +
                 " sections have",
             statusText);
    if (after.size() != size) {
        const Bytes input(data, data + size);
        if (!wrote || !choice.strip || after.size() > size ||
            static_cast<int64_t>(after.size()) !=
                static_cast<int64_t>(WordAt(input, layout.security, 4)))
            Fail("length changed from " + std::to_string(size) + " to " +
                     std::to_string(after.size()),
                 statusText);
    }
    const std::vector<std::pair<int64_t, int>> fields = AllowedFields(choice, layout);
    const auto allowed = [&](int64_t at) {
        return std::any_of(fields.begin(), fields.end(), [&](const auto& field) {
            return at >= field.first && at < field.first + field.second;
        });
    };
    const auto allowedSection = [&](int64_t at) {
        return sectionFlags.size() == 1 && at >= sectionFlags[0] && at < sectionFlags[0] + 4;
    };
    for (size_t i = 0; i < after.size(); ++i) {
        const auto at = static_cast<int64_t>(i);
        if (after[i] != data[i] && (!wrote || !(allowed(at) || allowedSection(at))))
            Fail("byte " + std::to_string(i) + " changed", statusText);
    }
    if (!wrote) return;
    if (after.size() < size) {
        // Only a table after every section's raw data may go.
        for (const auto& [at, name] : SectionsOf(data, size)) {
            const Bytes input(data, data + size);
            const uint64_t rawSize = WordAt(input, at + 16, 4);
            const uint64_t rawEnd = WordAt(input, at + 20, 4) + rawSize;
            if (rawSize > 0 && rawEnd > after.size())
                Fail("the strip cut section " + name + "'s raw data", statusText);
        }
    }
    if (sectionFlags.size() == 1) {
        const uint32_t flagsAfter = WordAt(after, sectionFlags[0], 4);
        if ((flagsAfter & choice.sectionSet) != choice.sectionSet ||
            (flagsAfter & choice.sectionClear) != 0)
            Fail("section flags not as asked", statusText);
    }
    const int64_t o = layout.optional;
    const int w = layout.width;
    if (WordAt(after, o + 68, 2) != choice.subsystem) Fail("Subsystem not set", statusText);
    if (choice.version &&
        (WordAt(after, o + 48, 2) != choice.major || WordAt(after, o + 50, 2) != choice.minor))
        Fail("subsystem version not set", statusText);
    const auto sizesSet = [&](int64_t at) {
        return Wide(after, at, w) == choice.reserve && Wide(after, at + w, w) == choice.commit;
    };
    if (choice.stack && !sizesSet(o + 72)) Fail("stack sizes not set", statusText);
    if (choice.heap && !sizesSet(o + 72 + 2 * w)) Fail("heap sizes not set", statusText);
    const uint16_t major = ControlByte(data, size, 3);
    const uint16_t minor = ControlByte(data, size, 2);
    if (choice.osVersion &&
        (WordAt(after, o + 40, 2) != major || WordAt(after, o + 42, 2) != minor))
        Fail("OS version not set", statusText);
    if (choice.imageVersion &&
        (WordAt(after, o + 44, 2) != major || WordAt(after, o + 46, 2) != minor))
        Fail("image version not set", statusText);
    if (choice.timestamp && WordAt(after, o - 24 + 8, 4) != choice.seconds)
        Fail("TimeDateStamp not set", statusText);
    if (choice.largeAddressAware >= 0 &&
        ((WordAt(after, o - 24 + 22, 2) & 0x20) != 0) != (choice.largeAddressAware == 1))
        Fail("large address aware not as asked", statusText);
    for (const auto& [bit, set] : choice.dllFlags) {
        if (((WordAt(after, o + 70, 2) & bit) != 0) != (set == 1))
            Fail("DllCharacteristics bit " + std::to_string(bit) + " not as asked", statusText);
    }
    if (choice.checksum && WordAt(after, o + 64, 4) != PlainChecksum(after, o + 64))
        Fail("CheckSum is not the file's checksum", statusText);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CreateTemporaryFile();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WriteInput(data, size);
    const std::string outcome = modVarnox::ConvertToConsole(g_path);
    if (!IsOutcomeText(outcome)) Fail("not an outcome text", outcome);
    const Bytes after = ReadFile(outcome);
    CheckFile(data, size, after, outcome);
    CheckAgainstModel(data, size, after, outcome);
    CheckOptionsForm(data, size);
    return 0;
}
