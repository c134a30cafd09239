// modPeBody: an RVA is found in the section whose addresses hold it
// (VirtualAddress up to the larger of VirtualSize and SizeOfRawData, as the
// loader maps it), and then it must lie in that section's raw data.
#include "modPeBody.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "modVarnoxTexts.h"

namespace modPeBody {
namespace {

namespace pe = modPeImage;
using modStatus::Failure;
using modStatus::Status;
using modStatus::Success;
using modVarnoxTexts::Hex;
using modVarnoxTexts::NameText;

}  // namespace

Status FileOffset(const pe::PeHeaders& xudtHeaders, uint64_t xlngRva, int64_t xlngWidth,
                  const std::string& xstrWhat, int64_t& xlngOffset) {
    const uint64_t lngEnd = xlngRva + static_cast<uint64_t>(xlngWidth);
    for (const pe::Section& udtSection : xudtHeaders.udtSections) {
        const uint64_t lngStart = udtSection.lngVirtualAddress;
        const uint64_t lngMapped = std::max(udtSection.lngVirtualSize, udtSection.lngRawSize);
        if (xlngRva < lngStart || xlngRva >= lngStart + lngMapped) continue;
        // The texts are made only for a failure: a rebase places every
        // relocation through here.
        const auto fnSection = [&] { return "section " + NameText(udtSection.strName); };
        if (lngEnd > lngStart + udtSection.lngRawSize)
            return Failure(xstrWhat + " lies beyond the data " + fnSection() +
                           " has in the file (" + Hex(udtSection.lngRawSize, 1) +
                           " bytes from RVA " + Hex(lngStart, 8) + ")");
        const int64_t lngOffset = static_cast<int64_t>(udtSection.lngRawOffset) +
                                  static_cast<int64_t>(xlngRva - lngStart);
        if (lngOffset + xlngWidth > xudtHeaders.lngFileLength)
            return Failure(xstrWhat + " lies at file offset " + Hex(lngOffset, 8) +
                           ", past the end of the file (" +
                           std::to_string(xudtHeaders.lngFileLength) + " bytes; " + fnSection() +
                           "'s data is cut short)");
        xlngOffset = lngOffset;
        return Success();
    }
    return Failure(xstrWhat + " lies outside every section");
}

Status ReadExactly(const pe::ReadFunction& xfnRead, int64_t xlngOffset, int64_t xlngCount,
                   std::vector<uint8_t>& xbytData) {
    xbytData.assign(static_cast<size_t>(xlngCount), 0);
    int64_t lngDone = 0;
    while (lngDone < xlngCount) {
        int64_t lngRead = 0;
        const Status udtStatus =
            xfnRead(xlngOffset + lngDone, xbytData.data() + lngDone, xlngCount - lngDone, lngRead);
        if (!udtStatus.Ok()) return modStatus::Prefixed("cannot read: ", udtStatus);
        if (lngRead == 0) return Failure("the file shrank while it was read");
        lngDone += lngRead;
    }
    return Success();
}

Status SortRuns(const pe::PeHeaders& xudtHeaders, std::vector<Run>& xudtRuns) {
    std::sort(xudtRuns.begin(), xudtRuns.end(),
              [](const Run& xudtA, const Run& xudtB) { return xudtA.lngOffset < xudtB.lngOffset; });
    const int64_t lngHeaderStart = xudtHeaders.lngNewHeader;
    const int64_t lngHeaderEnd =
        lngHeaderStart + static_cast<int64_t>(xudtHeaders.bytHeaders.size());
    for (size_t lngIndex = 0; lngIndex < xudtRuns.size(); ++lngIndex) {
        const Run& udtRun = xudtRuns[lngIndex];
        if (udtRun.lngOffset < lngHeaderEnd && udtRun.End() > lngHeaderStart)
            return Failure("the bytes at file offset " + Hex(udtRun.lngOffset, 8) +
                           " to change lie in the PE headers");
        if (lngIndex > 0 && xudtRuns[lngIndex - 1].End() > udtRun.lngOffset)
            return Failure("two changes overlap at file offset " + Hex(udtRun.lngOffset, 8));
    }
    return Success();
}

pe::ReadFunction OverlayReader(pe::ReadFunction xfnRead, const std::vector<Run>& xudtRuns) {
    return [fnRead = std::move(xfnRead), &xudtRuns](int64_t xlngOffset, uint8_t* xbytBuffer,
                                                    int64_t xlngCount, int64_t& xlngRead) {
        const Status udtStatus = fnRead(xlngOffset, xbytBuffer, xlngCount, xlngRead);
        if (!udtStatus.Ok()) return udtStatus;
        const int64_t lngEnd = xlngOffset + xlngRead;
        // The first run that ends after the start of the bytes read.
        auto itRun = std::upper_bound(
            xudtRuns.begin(), xudtRuns.end(), xlngOffset,
            [](int64_t xlngAt, const Run& xudtRun) { return xlngAt < xudtRun.End(); });
        for (; itRun != xudtRuns.end() && itRun->lngOffset < lngEnd; ++itRun) {
            const int64_t lngFrom = std::max(itRun->lngOffset, xlngOffset);
            const int64_t lngTo = std::min(itRun->End(), lngEnd);
            std::memcpy(xbytBuffer + (lngFrom - xlngOffset),
                        itRun->bytNew.data() + (lngFrom - itRun->lngOffset),
                        static_cast<size_t>(lngTo - lngFrom));
        }
        return Success();
    };
}

}  // namespace modPeBody
