// The classic form's rules, one after the other, on 64-bit arithmetic, so
// that no 32-bit overflow question arises: every offset is compared with the
// window's bounds before it is used.
#include "classic_model.h"

#include <array>

namespace classic_model {
namespace {

using Window = std::array<uint8_t, 512>;

// The file's first 512 bytes; zero past its end.
Window WindowOf(const std::vector<uint8_t>& file) {
    Window window{};
    for (size_t i = 0; i < window.size() && i < file.size(); ++i) window[i] = file[i];
    return window;
}

int64_t SignedLongAt(const Window& window, size_t at) {
    const uint32_t raw =
        static_cast<uint32_t>(window[at]) | static_cast<uint32_t>(window[at + 1]) << 8 |
        static_cast<uint32_t>(window[at + 2]) << 16 | static_cast<uint32_t>(window[at + 3]) << 24;
    return static_cast<int32_t>(raw);
}

// The outcome of the header tests, in their order; empty when the file is to
// be written at L + 92.
std::string TestHeaders(const Window& window, size_t fileSize, int64_t& newHeader) {
    if (window[0] != 'M' || window[1] != 'Z') return "Failed -- File is not an executable file.";
    if ((window[24] | window[25] << 8) < 64) return "Failed -- File is 16-bit MSDOS EXE file.";
    const int64_t l = SignedLongAt(window, 60);
    if (l < 0 || l > 510 || window[l] != 'P' || window[l + 1] != 'E')
        return "Failed -- Not correct file type.";
    if (l > 508 || window[l + 2] != 0 || window[l + 3] != 0)
        return "Failed -- File is unknown 32-bit NT executable file.";
    if (l + 92 < 512 && window[l + 92] == 3) return "Failed -- Already a console app";
    // A file that cannot hold the two bytes is refused, never lengthened.
    if (static_cast<int64_t>(fileSize) < l + 94)
        return "Failed -- File is unknown 32-bit NT executable file.";
    newHeader = l;
    return std::string();
}

}  // namespace

Conversion Convert(const std::vector<uint8_t>& file) {
    Conversion result{std::string(), file};
    int64_t newHeader = -1;
    result.outcome = TestHeaders(WindowOf(file), file.size(), newHeader);
    if (!result.outcome.empty()) return result;
    result.content[newHeader + 92] = 0x03;
    result.content[newHeader + 93] = 0x00;
    result.outcome = "Success -- Converted file to console app.";
    return result;
}

}  // namespace classic_model
