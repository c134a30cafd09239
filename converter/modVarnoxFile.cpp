// modVarnoxFile: a file of the options form opened through the platform
// layer, and its headers read through modPeImage.
#include "modVarnoxFile.h"

namespace modVarnoxFile {

namespace vp = modVarnoxPlatform;
namespace pe = modPeImage;
using modStatus::Status;
using modStatus::StatusKind;

pe::ReadFunction ReaderOf(vp::FileHandle xhFile) {
    return [xhFile](int64_t xlngOffset, uint8_t* xbytBuffer, int64_t xlngCount, int64_t& xlngRead) {
        return vp::ReadAt(xhFile, xlngOffset, xbytBuffer, xlngCount, xlngRead);
    };
}

Status Open(const std::string& xstrPath, bool xblnWrite, OpenImage& xudtImage) {
    Status udtStatus = vp::OpenForOptions(xstrPath, xblnWrite, xudtImage.hFile);
    if (!udtStatus.Ok()) return modStatus::AsKind(StatusKind::kNotOpened, udtStatus);
    int64_t lngLength = 0;
    udtStatus = vp::FileLength(xudtImage.hFile, lngLength);
    if (!udtStatus.Ok()) return modStatus::Prefixed("cannot read: ", udtStatus);
    return pe::ReadHeaders(ReaderOf(xudtImage.hFile), lngLength, xudtImage.udtHeaders);
}

}  // namespace modVarnoxFile
