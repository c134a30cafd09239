// modPeBody: changes to bytes of an image that lie outside its headers (the
// words a rebase relocates, the time stamps of the directories). They are
// found through the section table and kept as runs of old and new bytes,
// which a change writes beside its header bytes and which the checksum
// sees through an overlaid reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modPeImage.h"
#include "modStatus.h"

namespace modPeBody {

// Bytes at lngOffset of the file: what they hold and what they are to hold
// (both of one length).
struct Run {
    int64_t lngOffset = 0;
    std::vector<uint8_t> bytOld;
    std::vector<uint8_t> bytNew;
    int64_t End() const { return lngOffset + static_cast<int64_t>(bytNew.size()); }
};

// Where the xlngWidth bytes at xlngRva lie in the file: inside the raw data
// of the one section whose addresses hold them. Fails with what is wrong:
// the bytes lie outside every section, beyond the data the section has in
// the file, or beyond the end of the file. xstrWhat names them in the
// reason ("the relocated word at RVA 0x00001234").
modStatus::Status FileOffset(const modPeImage::PeHeaders& xudtHeaders, uint64_t xlngRva,
                             int64_t xlngWidth, const std::string& xstrWhat, int64_t& xlngOffset);

// Reads exactly xlngCount bytes at xlngOffset; fails when the file ends
// before them.
modStatus::Status ReadExactly(const modPeImage::ReadFunction& xfnRead, int64_t xlngOffset,
                              int64_t xlngCount, std::vector<uint8_t>& xbytData);

// Sorts the runs by offset; fails when two overlap or one overlaps the
// header bytes Varnox edits (e_lfanew to the end of the section table),
// which would make the order of the writes matter.
modStatus::Status SortRuns(const modPeImage::PeHeaders& xudtHeaders, std::vector<Run>& xudtRuns);

// A reader that gives the runs' new bytes in place of the file's. The runs
// must be sorted and outlive the reader.
modPeImage::ReadFunction OverlayReader(modPeImage::ReadFunction xfnRead,
                                       const std::vector<Run>& xudtRuns);

}  // namespace modPeBody
