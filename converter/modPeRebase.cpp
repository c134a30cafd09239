// modPeRebase: the base relocation directory is a run of blocks, each a
// page RVA, the block's size and 16-bit entries (the kind in the top four
// bits, the offset in the page below). Every entry is checked and placed in
// the file before any word is read, so a bad entry changes nothing; the
// words are then read and relocated in groups of nearby words, one read a
// group, so the work follows the number of relocations, not the file's size.
#include "modPeRebase.h"

#include <algorithm>
#include <array>

#include "modPeLayout.h"
#include "modVarnoxTexts.h"

namespace modPeRebase {
namespace {

namespace pe = modPeImage;
namespace pl = modPeLayout;
using modPeBody::Run;
using modStatus::Failure;
using modStatus::Status;
using modStatus::Success;
using modVarnoxTexts::Hex;

enum class Kind : uint32_t {
    kAbsolute = 0,
    kHigh = 1,
    kLow = 2,
    kHighLow = 3,
    kHighAdj = 4,
    kArmMov32 = 5,  // on ARM machines; MIPS_JMPADDR and RISCV_HIGH20 elsewhere
    kThumbMov32 = 7,
    kDir64 = 10,
};

constexpr uint16_t kMachineArm = 0x1c0;
constexpr uint16_t kMachineThumb = 0x1c2;
constexpr uint16_t kMachineArmNt = 0x1c4;
constexpr uint16_t kMachineRiscV32 = 0x5032;
constexpr uint16_t kMachineRiscV64 = 0x5064;
constexpr uint16_t kMachineRiscV128 = 0x5128;
constexpr uint16_t kMachineLoongArch32 = 0x6232;
constexpr uint16_t kMachineLoongArch64 = 0x6264;
constexpr uint16_t kMachineIa64 = 0x200;

bool IsArm(uint16_t xintMachine) {
    return xintMachine == kMachineArm || xintMachine == kMachineThumb ||
           xintMachine == kMachineArmNt;
}
bool IsRiscV(uint16_t xintMachine) {
    return xintMachine == kMachineRiscV32 || xintMachine == kMachineRiscV64 ||
           xintMachine == kMachineRiscV128;
}
bool IsLoongArch(uint16_t xintMachine) {
    return xintMachine == kMachineLoongArch32 || xintMachine == kMachineLoongArch64;
}

constexpr int64_t kBlockHeaderSize = 8;  // VirtualAddress, SizeOfBlock
constexpr int64_t kEntrySize = 2;
constexpr uint32_t kOffsetMask = 0xFFF;
// Words closer than this are read and written as one group.
constexpr int64_t kGroupGap = 256;

// The width of the word a kind changes; 0 for a kind Varnox does not apply.
int64_t KindWidth(uint32_t xlngKind, uint16_t xintMachine) {
    switch (static_cast<Kind>(xlngKind)) {
        case Kind::kHigh:
        case Kind::kLow:
        case Kind::kHighAdj:
            return 2;
        case Kind::kHighLow:
            return 4;
        case Kind::kDir64:
            return 8;
        case Kind::kArmMov32:
        case Kind::kThumbMov32:
            return IsArm(xintMachine) ? 8 : 0;  // a MOVW and the MOVT after it
        case Kind::kAbsolute:
            break;
    }
    return 0;
}

// One entry to apply: where its word lies, and for HIGHADJ the low half
// from the entry's second slot.
struct Target {
    int64_t lngOffset = 0;
    int64_t lngWidth = 0;
    uint32_t lngKind = 0;
    uint16_t intLowHalf = 0;
};

// The 16-bit immediate of an ARM MOVW or MOVT (imm4 in bits 16-19, imm12
// in bits 0-11), and the instruction with another.
uint32_t ArmImmediate(uint32_t xlngInsn) {
    return ((xlngInsn >> 16) & 0xF) << 12 | (xlngInsn & 0xFFF);
}
uint32_t WithArmImmediate(uint32_t xlngInsn, uint32_t xlngImm) {
    return (xlngInsn & 0xFFF0F000) | ((xlngImm >> 12) & 0xF) << 16 | (xlngImm & 0xFFF);
}
// The same for Thumb-2's MOVW and MOVT, two halfwords read as one
// little-endian word: imm4 in bits 0-3 and i in bit 10 of the first, imm3 in
// bits 12-14 and imm8 in bits 0-7 of the second.
uint32_t ThumbImmediate(uint32_t xlngInsn) {
    return (xlngInsn & 0xF) << 12 | ((xlngInsn >> 10) & 1) << 11 | ((xlngInsn >> 28) & 7) << 8 |
           ((xlngInsn >> 16) & 0xFF);
}
uint32_t WithThumbImmediate(uint32_t xlngInsn, uint32_t xlngImm) {
    return (xlngInsn & 0x8F00FBF0) | ((xlngImm >> 12) & 0xF) | ((xlngImm >> 11) & 1) << 10 |
           ((xlngImm >> 8) & 7) << 28 | (xlngImm & 0xFF) << 16;
}

// A MOVW, MOVT pair holding a 32-bit address, moved by the difference.
void RelocateMov32(uint8_t* xbytAt, uint32_t xlngDelta, bool xblnThumb) {
    const auto lngLow = static_cast<uint32_t>(pl::LoadLittleEndian(xbytAt, 4));
    const auto lngHigh = static_cast<uint32_t>(pl::LoadLittleEndian(xbytAt + 4, 4));
    uint32_t (*fnGet)(uint32_t) = xblnThumb ? ThumbImmediate : ArmImmediate;
    uint32_t (*fnSet)(uint32_t, uint32_t) = xblnThumb ? WithThumbImmediate : WithArmImmediate;
    const uint32_t lngValue = (fnGet(lngLow) | fnGet(lngHigh) << 16) + xlngDelta;
    pl::StoreLittleEndian(xbytAt, 4, fnSet(lngLow, lngValue & 0xFFFF));
    pl::StoreLittleEndian(xbytAt + 4, 4, fnSet(lngHigh, lngValue >> 16));
}

void Apply(const Target& xudtTarget, uint8_t* xbytAt, uint64_t xlngDelta) {
    const auto lngDelta32 = static_cast<uint32_t>(xlngDelta);
    switch (static_cast<Kind>(xudtTarget.lngKind)) {
        case Kind::kHigh:
            pl::StoreLittleEndian(xbytAt, 2, pl::LoadLittleEndian(xbytAt, 2) + (lngDelta32 >> 16));
            break;
        case Kind::kLow:
            pl::StoreLittleEndian(xbytAt, 2,
                                  pl::LoadLittleEndian(xbytAt, 2) + (lngDelta32 & 0xFFFF));
            break;
        case Kind::kHighLow:
            pl::StoreLittleEndian(xbytAt, 4, pl::LoadLittleEndian(xbytAt, 4) + lngDelta32);
            break;
        case Kind::kDir64:
            pl::StoreLittleEndian(xbytAt, 8, pl::LoadLittleEndian(xbytAt, 8) + xlngDelta);
            break;
        case Kind::kHighAdj: {
            // The high half of a 32-bit value whose low half (signed) is in
            // the second slot, rounded as the low half will be added.
            const uint32_t lngValue =
                (static_cast<uint32_t>(pl::LoadLittleEndian(xbytAt, 2)) << 16) +
                static_cast<uint32_t>(
                    static_cast<int32_t>(static_cast<int16_t>(xudtTarget.intLowHalf))) +
                lngDelta32;
            pl::StoreLittleEndian(xbytAt, 2, (lngValue + 0x8000) >> 16);
            break;
        }
        case Kind::kArmMov32:
            RelocateMov32(xbytAt, lngDelta32, false);
            break;
        case Kind::kThumbMov32:
            RelocateMov32(xbytAt, lngDelta32, true);
            break;
        case Kind::kAbsolute:
            break;
    }
}

// Every entry of the directory, checked and placed in the file.
Status CollectTargets(const std::vector<uint8_t>& xbytDirectory, uint32_t xlngDirectoryRva,
                      const pe::PeHeaders& xudtHeaders, std::vector<Target>& xudtTargets) {
    const auto lngSize = static_cast<int64_t>(xbytDirectory.size());
    const uint8_t* bytData = xbytDirectory.data();
    for (int64_t lngBlock = 0; lngBlock < lngSize;) {
        const std::string strBlock =
            "the base relocation block at RVA " + Hex(xlngDirectoryRva + lngBlock, 8);
        if (lngSize - lngBlock < kBlockHeaderSize)
            return Failure(strBlock + " is cut short by the end of the directory");
        const uint64_t lngPage = pl::LoadLittleEndian(bytData + lngBlock, 4);
        const auto lngBlockSize =
            static_cast<int64_t>(pl::LoadLittleEndian(bytData + lngBlock + 4, 4));
        if (lngBlockSize < kBlockHeaderSize || lngBlockSize > lngSize - lngBlock ||
            lngBlockSize % kEntrySize != 0)
            return Failure(strBlock + " has SizeOfBlock " + std::to_string(lngBlockSize) +
                           ", which is not an even size from 8 to the " +
                           std::to_string(lngSize - lngBlock) + " bytes left in the directory");
        const int64_t lngEntries = (lngBlockSize - kBlockHeaderSize) / kEntrySize;
        for (int64_t lngEntry = 0; lngEntry < lngEntries; ++lngEntry) {
            const auto intEntry = static_cast<uint16_t>(pl::LoadLittleEndian(
                bytData + lngBlock + kBlockHeaderSize + kEntrySize * lngEntry, 2));
            Target udtTarget;
            udtTarget.lngKind = intEntry >> 12;
            if (udtTarget.lngKind == static_cast<uint32_t>(Kind::kAbsolute)) continue;
            const uint64_t lngRva = lngPage + (intEntry & kOffsetMask);
            // Made only for a failure: a million relocations would make a
            // million texts.
            const auto fnWhere = [&] { return "the relocation at RVA " + Hex(lngRva, 8); };
            udtTarget.lngWidth = KindWidth(udtTarget.lngKind, xudtHeaders.intMachine);
            if (udtTarget.lngWidth == 0)
                return Failure(fnWhere() + " is of kind " + std::to_string(udtTarget.lngKind) +
                               " (" + KindName(udtTarget.lngKind, xudtHeaders.intMachine) +
                               "), which Varnox does not apply on " +
                               pe::MachineName(xudtHeaders.intMachine));
            if (udtTarget.lngKind == static_cast<uint32_t>(Kind::kHighAdj)) {
                if (++lngEntry == lngEntries)
                    return Failure(fnWhere() + " (HIGHADJ) lacks its second slot");
                udtTarget.intLowHalf = static_cast<uint16_t>(pl::LoadLittleEndian(
                    bytData + lngBlock + kBlockHeaderSize + kEntrySize * lngEntry, 2));
            }
            // Placed without a text first; a failure is placed again for its
            // reason.
            if (!modPeBody::FileOffset(xudtHeaders, lngRva, udtTarget.lngWidth, std::string(),
                                       udtTarget.lngOffset)
                     .Ok())
                return modPeBody::FileOffset(
                    xudtHeaders, lngRva, udtTarget.lngWidth,
                    fnWhere() + " (" + KindName(udtTarget.lngKind, xudtHeaders.intMachine) + ")",
                    udtTarget.lngOffset);
            xudtTargets.push_back(udtTarget);
        }
        lngBlock += lngBlockSize;
    }
    return Success();
}

}  // namespace

uint64_t Span(const pe::PeHeaders& xudtHeaders) {
    return (uint64_t{xudtHeaders.lngSizeOfImage} + kBaseAlignment - 1) & ~(kBaseAlignment - 1);
}

Status CheckBase(const pe::PeHeaders& xudtHeaders, uint64_t xlngBase) {
    if ((xudtHeaders.intCharacteristics & pl::kFileRelocsStripped) != 0)
        return Failure(
            "its base relocations were stripped (Characteristics relocs-stripped): it cannot be "
            "rebased");
    const pe::Directory& udtDirectory =
        xudtHeaders.udtDirectories[static_cast<size_t>(pl::kDirectoryBaseRelocation)];
    if (xudtHeaders.lngDirectoryCount <= pl::kDirectoryBaseRelocation || udtDirectory.lngSize == 0)
        return Failure(
            "it has no base relocations (no base relocation directory): it cannot be "
            "rebased");
    if (xlngBase % kBaseAlignment != 0 || xlngBase == 0)
        return Failure("ImageBase " + Hex(xlngBase, 1) +
                       " is not a multiple of 64 KiB above 0, where images are loaded");
    const uint64_t lngSize = xudtHeaders.lngSizeOfImage;
    if (xudtHeaders.IsPe32Plus()) {
        if (lngSize > 0 - xlngBase)
            return Failure("the image (SizeOfImage " + Hex(lngSize, 1) + ") at " +
                           Hex(xlngBase, 1) +
                           " would run past the end of the 64-bit address space");
        return Success();
    }
    const bool blnLarge = (xudtHeaders.intCharacteristics & pl::kFileLargeAddressAware) != 0;
    const uint64_t lngLimit = blnLarge ? uint64_t{1} << 32 : uint64_t{1} << 31;
    if (xlngBase > lngLimit || lngSize > lngLimit - xlngBase)
        return Failure("the image (SizeOfImage " + Hex(lngSize, 1) + ") at " + Hex(xlngBase, 1) +
                       " would end above " + (blnLarge ? "4 GiB" : "2 GiB") +
                       (blnLarge ? ", the 32-bit address space"
                                 : ", the limit of a 32-bit image without large-address-aware"));
    return Success();
}

std::string KindName(uint32_t xlngKind, uint16_t xintMachine) {
    switch (xlngKind) {
        case 0:
            return "ABSOLUTE";
        case 1:
            return "HIGH";
        case 2:
            return "LOW";
        case 3:
            return "HIGHLOW";
        case 4:
            return "HIGHADJ";
        case 5:
            if (IsArm(xintMachine)) return "ARM_MOV32";
            if (IsRiscV(xintMachine)) return "RISCV_HIGH20";
            return "MIPS_JMPADDR";
        case 6:
            return "RESERVED";
        case 7:
            if (IsArm(xintMachine)) return "THUMB_MOV32";
            return IsRiscV(xintMachine) ? "RISCV_LOW12I" : "kind 7 (THUMB_MOV32 or RISCV_LOW12I)";
        case 8:
            if (IsRiscV(xintMachine)) return "RISCV_LOW12S";
            return IsLoongArch(xintMachine) ? "LOONGARCH_MARK_LA" : "kind 8 (RISCV_LOW12S)";
        case 9:
            return xintMachine == kMachineIa64 ? "IA64_IMM64" : "MIPS_JMPADDR16";
        case 10:
            return "DIR64";
        default:
            break;
    }
    return "kind " + std::to_string(xlngKind);
}

Status PlanRebase(const pe::ReadFunction& xfnRead, const pe::PeHeaders& xudtHeaders,
                  uint64_t xlngBase, Rebase& xudtRebase) {
    Status udtStatus = CheckBase(xudtHeaders, xlngBase);
    if (!udtStatus.Ok()) return udtStatus;
    const pe::Directory& udtDirectory =
        xudtHeaders.udtDirectories[static_cast<size_t>(pl::kDirectoryBaseRelocation)];
    int64_t lngDirectory = 0;
    udtStatus = modPeBody::FileOffset(xudtHeaders, udtDirectory.lngAddress, udtDirectory.lngSize,
                                      "the base relocation directory at RVA " +
                                          Hex(udtDirectory.lngAddress, 8) + " (" +
                                          std::to_string(udtDirectory.lngSize) + " bytes)",
                                      lngDirectory);
    if (!udtStatus.Ok()) return udtStatus;
    std::vector<uint8_t> bytDirectory;
    udtStatus = modPeBody::ReadExactly(xfnRead, lngDirectory, udtDirectory.lngSize, bytDirectory);
    if (!udtStatus.Ok()) return udtStatus;
    std::vector<Target> udtTargets;
    udtStatus = CollectTargets(bytDirectory, udtDirectory.lngAddress, xudtHeaders, udtTargets);
    if (!udtStatus.Ok()) return udtStatus;
    xudtRebase = Rebase{};
    xudtRebase.lngRelocations = static_cast<int64_t>(udtTargets.size());
    const uint64_t lngDelta = xlngBase - xudtHeaders.lngImageBase;
    if (lngDelta == 0) return Success();
    // Words at one offset keep the directory's order. Linkers write the
    // blocks in ascending order, so this seldom sorts.
    const auto fnBefore = [](const Target& xudtA, const Target& xudtB) {
        return xudtA.lngOffset < xudtB.lngOffset;
    };
    if (!std::is_sorted(udtTargets.begin(), udtTargets.end(), fnBefore))
        std::stable_sort(udtTargets.begin(), udtTargets.end(), fnBefore);
    for (size_t lngFirst = 0; lngFirst < udtTargets.size();) {
        int64_t lngEnd = udtTargets[lngFirst].lngOffset + udtTargets[lngFirst].lngWidth;
        size_t lngLast = lngFirst + 1;
        while (lngLast < udtTargets.size() && udtTargets[lngLast].lngOffset <= lngEnd + kGroupGap) {
            lngEnd = std::max(lngEnd, udtTargets[lngLast].lngOffset + udtTargets[lngLast].lngWidth);
            ++lngLast;
        }
        const int64_t lngStart = udtTargets[lngFirst].lngOffset;
        Run udtRun;
        udtStatus = modPeBody::ReadExactly(xfnRead, lngStart, lngEnd - lngStart, udtRun.bytOld);
        if (!udtStatus.Ok()) return udtStatus;
        udtRun.bytNew = udtRun.bytOld;
        for (size_t lngIndex = lngFirst; lngIndex < lngLast; ++lngIndex)
            Apply(udtTargets[lngIndex],
                  udtRun.bytNew.data() + (udtTargets[lngIndex].lngOffset - lngStart), lngDelta);
        // Only the bytes from the first that changed to the last.
        size_t lngFrom = 0;
        size_t lngTo = udtRun.bytNew.size();
        while (lngFrom < lngTo && udtRun.bytNew[lngFrom] == udtRun.bytOld[lngFrom]) ++lngFrom;
        while (lngTo > lngFrom && udtRun.bytNew[lngTo - 1] == udtRun.bytOld[lngTo - 1]) --lngTo;
        if (lngFrom < lngTo) {
            udtRun.lngOffset = lngStart + static_cast<int64_t>(lngFrom);
            for (std::vector<uint8_t>* bytPart : {&udtRun.bytOld, &udtRun.bytNew}) {
                bytPart->erase(bytPart->begin() + static_cast<int64_t>(lngTo), bytPart->end());
                bytPart->erase(bytPart->begin(), bytPart->begin() + static_cast<int64_t>(lngFrom));
            }
            xudtRebase.udtRuns.push_back(std::move(udtRun));
        }
        lngFirst = lngLast;
    }
    return Success();
}

}  // namespace modPeRebase
