// modVarnoxPrint: what --print, --json and --check show of a file.
#pragma once

#include <string>
#include <vector>

#include "modAuthenticode.h"
#include "modPeImage.h"
#include "modPeStamps.h"
#include "modVarnoxFile.h"

namespace modVarnoxPrint {

// The outcome of one file: its report line (and the lines after it) and
// whether it succeeded.
struct FileReport {
    bool blnOk = false;
    std::string strLine;
    std::vector<std::string> strMore;
    bool blnFinding = false;  // a failed check: its line goes to standard output
};

// What --print and --json show of one file, and a change's before and after.
struct Facts {
    modPeImage::PeHeaders udtHeaders;
    modPeImage::CertificateTable udtTable;
    bool blnComputed = false;  // the checksum was computed and the signature verified
    uint32_t lngComputed = 0;
    modAuthenticode::Signature udtSignature;
    // The directories' time stamps (modPeStamps), when they were looked
    // for: those found, or why they could not be.
    bool blnStamps = false;
    std::vector<modPeStamps::Stamp> udtStamps;
    std::string strStampsProblem;
};

// The directories' time stamps of the facts, as --print shows them
// (", time stamps (export 0x... (date), ...)") and as JSON members (each
// with a leading comma); empty when they were not looked for.
std::string StampsText(const Facts& xudtFacts);
std::string StampsJson(const Facts& xudtFacts);

// Looks for the directories' time stamps of the open file.
void FindStamps(const modVarnoxFile::OpenImage& xudtImage, Facts& xudtFacts);

// The facts of the headers alone (nothing computed).
Facts FactsOf(const modPeImage::PeHeaders& xudtHeaders);

// The fields of one file's JSON object after "file" (each with a leading
// comma, without braces).
std::string JsonFacts(const Facts& xudtFacts);

// {"file":...,"error":...}
std::string JsonError(const std::string& xstrName, const std::string& xstrReason);

// --print and --json of one file; --check of one file (with --json, one
// JSON object). Without JSON, --print's block (modVarnoxReport) or, with
// xblnBrief, the one line for scripts.
FileReport PrintFile(const std::string& xstrPath, bool xblnJson, bool xblnHeadersOnly,
                     bool xblnBrief = true);
FileReport CheckFile(const std::string& xstrPath, bool xblnJson,
                     const modAuthenticodeSigner::Rules& xudtRules = {});

// What the one-line form and the block both show: the CheckSum's state
// ("zero", "valid", "stale"), a GUID as text, and the signatures' verdict.
const char* ChecksumVerdict(uint32_t xlngStored, uint32_t xlngComputed);
std::string GuidOf(const std::array<uint8_t, 16>& xbytGuid);
std::string SignatureSummary(const Facts& xudtFacts);

}  // namespace modVarnoxPrint
