// modPeStamps: the time stamps an image holds besides the file header's
// TimeDateStamp: the export directory's, every resource directory table's
// (all levels), every debug directory entry's and the load
// configuration's. --print shows them and --reproducible sets them all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modPeImage.h"
#include "modStatus.h"

namespace modPeStamps {

struct Stamp {
    std::string strWhere;   // "export", "resource", "debug codeview", "load config"
    uint32_t lngRva = 0;    // of the 4-byte field
    int64_t lngOffset = 0;  // in the file
    uint32_t lngValue = 0;
};

// Every stamp, in the order of the directories and, within the resource
// tree, breadth first from the root. Fails with what is wrong when a
// directory that holds stamps does not lie in a section's data or a
// resource table points outside the resource directory.
modStatus::Status FindStamps(const modPeImage::ReadFunction& xfnRead,
                             const modPeImage::PeHeaders& xudtHeaders,
                             std::vector<Stamp>& xudtStamps);

}  // namespace modPeStamps
