// modVarnoxFile: the open file with its headers that every job of the
// options form starts from (--print, --json, --check and a change), and the
// read function through which modPeImage and modAuthenticode reach it.
#pragma once

#include <string>

#include "modPeImage.h"
#include "modStatus.h"
#include "modVarnoxPlatform.h"

namespace modVarnoxFile {

// An open file with its headers.
struct OpenImage {
    modVarnoxPlatform::FileHandle hFile = modVarnoxPlatform::kNoFile;
    modPeImage::PeHeaders udtHeaders;
    OpenImage() = default;
    OpenImage(const OpenImage&) = delete;
    OpenImage& operator=(const OpenImage&) = delete;
    ~OpenImage() { modVarnoxPlatform::CloseFile(hFile); }
};

modPeImage::ReadFunction ReaderOf(modVarnoxPlatform::FileHandle xhFile);

// Opens the file and reads its headers. A failed open is kNotOpened and
// leaves hFile kNoFile; a file that opens but is no image is kFailure with
// hFile open.
modStatus::Status Open(const std::string& xstrPath, bool xblnWrite, OpenImage& xudtImage);

}  // namespace modVarnoxFile
