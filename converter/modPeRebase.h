// modPeRebase: moves an image to another ImageBase by applying its base
// relocations (the base relocation directory) to the words they name, and
// the checks a new base must pass. The relocated words are runs of
// modPeBody; ImageBase itself is the caller's to set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modPeBody.h"
#include "modPeImage.h"
#include "modStatus.h"

namespace modPeRebase {

// Loaders place images at multiples of 64 KiB: bases must be aligned so,
// and images given consecutive bases take their SizeOfImage rounded up.
inline constexpr uint64_t kBaseAlignment = 0x10000;

// The address range an image takes among images rebased together.
uint64_t Span(const modPeImage::PeHeaders& xudtHeaders);

// Whether the image may move to xlngBase: a multiple of 64 KiB, not 0; for
// PE32 the whole image below 2 GiB (4 GiB with large-address-aware), for
// PE32+ inside the 64-bit address space; and the file must have base
// relocations that were not stripped.
modStatus::Status CheckBase(const modPeImage::PeHeaders& xudtHeaders, uint64_t xlngBase);

// The name of a relocation kind on the machine ("HIGHLOW", "DIR64",
// "THUMB_MOV32", "MIPS_JMPADDR"), or "kind N" for a number no machine uses.
std::string KindName(uint32_t xlngKind, uint16_t intMachine);

struct Rebase {
    std::vector<modPeBody::Run> udtRuns;  // the words that change, sorted
    int64_t lngRelocations = 0;           // the entries applied (ABSOLUTE padding aside)
};

// Applies every base relocation for a move from the headers' ImageBase to
// xlngBase. Fails, changing nothing, on a directory that does not lie in a
// section's data, a malformed block, a kind Varnox does not apply, and a
// word outside the sections or past the end of the file.
modStatus::Status PlanRebase(const modPeImage::ReadFunction& xfnRead,
                             const modPeImage::PeHeaders& xudtHeaders, uint64_t xlngBase,
                             Rebase& xudtRebase);

}  // namespace modPeRebase
