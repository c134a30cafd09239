// An independent model of the classic form's conversion, for the fuzzer to
// compare the product with. It is written from the header rules alone and
// shares no code or constants with the converter: the window of the first 512
// bytes, "MZ", e_lfarlc of 64 or more, e_lfanew as a signed 32-bit L with
// "PE" at L and L + 1 and two zero bytes at L + 2 and L + 3 inside the
// window, the console byte at L + 92 looked at only while it lies in the
// window, and the two bytes 03 00 written at L + 92.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace classic_model {

struct Conversion {
    std::string outcome;           // the exact outcome text
    std::vector<uint8_t> content;  // the file as it must be afterwards
};

// What converting a writable file holding these bytes must give.
Conversion Convert(const std::vector<uint8_t>& file);

}  // namespace classic_model
