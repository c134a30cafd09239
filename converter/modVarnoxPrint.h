// modVarnoxPrint: what --print, --json and --check show of a file, and the
// open file with its headers that every job of the options form starts from.
#pragma once

#include <string>
#include <vector>

#include "modAuthenticode.h"
#include "modPeImage.h"
#include "modStatus.h"
#include "modVarnoxPlatform.h"

namespace modVarnoxPrint {

// The outcome of one file: its report line (and the lines after it) and
// whether it succeeded.
struct FileReport {
    bool blnOk = false;
    std::string strLine;
    std::vector<std::string> strMore;
    bool blnFinding = false;  // a failed check: its line goes to standard output
};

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

// Opens the file and reads its headers. A failed open leaves hFile kNoFile.
modStatus::Status Open(const std::string& xstrPath, bool xblnWrite, OpenImage& xudtImage);

// What --print and --json show of one file, and a change's before and after.
struct Facts {
    modPeImage::PeHeaders udtHeaders;
    modPeImage::CertificateTable udtTable;
    bool blnComputed = false;  // the checksum was computed and the signature verified
    uint32_t lngComputed = 0;
    modAuthenticode::Signature udtSignature;
};

// The facts of the headers alone (nothing computed).
Facts FactsOf(const modPeImage::PeHeaders& xudtHeaders);

// The fields of one file's JSON object after "file" (each with a leading
// comma, without braces).
std::string JsonFacts(const Facts& xudtFacts);

// {"file":...,"error":...}
std::string JsonError(const std::string& xstrName, const std::string& xstrReason);

// --print and --json of one file; --check of one file (with --json, one
// JSON object).
FileReport PrintFile(const std::string& xstrPath, bool xblnJson, bool xblnHeadersOnly);
FileReport CheckFile(const std::string& xstrPath, bool xblnJson,
                     const modAuthenticodeSigner::Rules& xudtRules = {});

}  // namespace modVarnoxPrint
