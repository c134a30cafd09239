// modVarnoxPrint: the report of a file as its headers hold it. The header
// fields come from modPeImage's field table, in its order; the data
// directories, the section table and the CodeView record follow them.
#include "modVarnoxPrint.h"

#include <cstdio>

#include "modPeLayout.h"
#include "modVarnoxFile.h"
#include "modVarnoxReport.h"
#include "modVarnoxSignatures.h"
#include "modVarnoxTexts.h"

namespace modVarnoxPrint {
namespace {

namespace vp = modVarnoxPlatform;
namespace pe = modPeImage;
namespace au = modAuthenticode;
namespace pl = modPeLayout;
using modStatus::Status;
using modStatus::Success;
using modVarnoxFile::Open;
using modVarnoxFile::OpenImage;
using modVarnoxFile::ReaderOf;
using modVarnoxTexts::Hex;
using modVarnoxTexts::JsonField;
using modVarnoxTexts::JsonList;
using modVarnoxTexts::JsonName;
using modVarnoxTexts::JsonString;
using modVarnoxTexts::NameText;

// The stored CheckSum against the computed one.
enum class ChecksumState { kZero, kValid, kStale };

ChecksumState ChecksumStateOf(uint32_t xlngStored, uint32_t xlngComputed) {
    if (xlngStored == 0) return ChecksumState::kZero;
    return xlngStored == xlngComputed ? ChecksumState::kValid : ChecksumState::kStale;
}

const char* ChecksumStateName(ChecksumState xenmState) {
    switch (xenmState) {
        case ChecksumState::kZero:
            return "zero";
        case ChecksumState::kValid:
            return "valid";
        case ChecksumState::kStale:
            break;
    }
    return "stale";
}

const char* ChecksumWord(uint32_t xlngStored, uint32_t xlngComputed) {
    return ChecksumStateName(ChecksumStateOf(xlngStored, xlngComputed));
}

// There is no default label: kNone leaves through its break and shares the final return with a
// value outside the enumeration. The texts become the value of the JSON member
// "certificate_table".
const char* TableStateName(pe::CertificateState xenmState) {
    switch (xenmState) {
        case pe::CertificateState::kInFile:
            return "in file";
        case pe::CertificateState::kOutsideFile:
            return "outside file";
        case pe::CertificateState::kNoCertificate:
            return "no certificate";
        case pe::CertificateState::kNone:
            break;
    }
    return "none";
}

// What the certificate table says of the signatures: with the file read
// whole, whether each signature's digest matches the image (the signature
// half of --print and --check); with the headers alone, only whether the
// file counts as signed. The one place that renders signatures.
struct SignatureFacts {
    // Starts true and is lowered only for a table in the file whose digests were computed, so an
    // unsigned file passes.
    bool blnOk = true;  // --check passes
    std::string strText;
    // Stays empty when only the headers were read. The leading commas mean it can only be appended
    // behind a member already written.
    std::string strJson;  // the JSON members, each with a leading comma
};

SignatureFacts RenderSignatures(const Facts& xudtFacts) {
    const pe::CertificateTable& udtTable = xudtFacts.udtTable;
    const au::Signature& udtSignature = xudtFacts.udtSignature;
    SignatureFacts udtOut;
    if (xudtFacts.blnComputed) {
        const auto fnOptional = [](const std::string& xstrText) {
            return xstrText.empty() ? std::string("null") : JsonString(xstrText);
        };
        udtOut.strJson =
            JsonField("signature", JsonString(au::StateName(udtSignature.enmState))) +
            JsonField("signature_algorithm", fnOptional(udtSignature.udtSigned.strAlgorithm)) +
            JsonField("signature_problem", fnOptional(udtSignature.strProblem)) +
            JsonField("signature_digest",
                      fnOptional(modVarnoxTexts::HexBytes(udtSignature.udtSigned.bytDigest))) +
            JsonField("image_digest",
                      fnOptional(modVarnoxTexts::HexBytes(udtSignature.bytComputed))) +
            modVarnoxSignatures::JsonSignatures(udtSignature);
    }
    switch (udtTable.enmState) {
        case pe::CertificateState::kNone:
            udtOut.strText = "not signed";
            return udtOut;
        case pe::CertificateState::kOutsideFile:
        case pe::CertificateState::kNoCertificate:
            udtOut.strText = "not signed (" + udtTable.strProblem + ")";
            return udtOut;
        case pe::CertificateState::kInFile:
            break;
    }
    if (!xudtFacts.blnComputed) {
        udtOut.strText = "signed (certificate table of " + std::to_string(udtTable.lngSize) +
                         " bytes at " + Hex(udtTable.lngOffset, 8) + ", digest not checked)";
        return udtOut;
    }
    // Every signature's digest must be computed and match.
    udtOut.blnOk = udtSignature.Passes();
    udtOut.strText = au::Describe(udtSignature);
    return udtOut;
}

std::string ChecksumText(const Facts& xudtFacts) {
    const uint32_t lngStored = xudtFacts.udtHeaders.lngCheckSum;
    if (!xudtFacts.blnComputed) return "CheckSum " + Hex(lngStored, 8) + " (not computed)";
    return "CheckSum " + Hex(lngStored, 8) + " " + ChecksumWord(lngStored, xudtFacts.lngComputed) +
           " (computed " + Hex(xudtFacts.lngComputed, 8) + ")";
}

// Bytes 78 56 34 12 at the start print as 12345678, since the index order 3, 2, 1, 0 reverses
// them. The pairs 4-5 and 6-7 are swapped the same way, and bytes 8 to 15 print in stored order.
std::string GuidText(const std::array<uint8_t, 16>& xbytGuid) {
    // The first three parts are little-endian numbers, the rest bytes.
    char strBuffer[40];
    // The text has 32 digits and 4 hyphens, 36 characters, so with its terminator it takes 37 of
    // the buffer's 40 bytes.
    std::snprintf(strBuffer, sizeof strBuffer,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  xbytGuid[3], xbytGuid[2], xbytGuid[1], xbytGuid[0], xbytGuid[5], xbytGuid[4],
                  xbytGuid[7], xbytGuid[6], xbytGuid[8], xbytGuid[9], xbytGuid[10], xbytGuid[11],
                  xbytGuid[12], xbytGuid[13], xbytGuid[14], xbytGuid[15]);
    return strBuffer;
}

std::string FlagList(const std::vector<std::string>& xstrNames) {
    return xstrNames.empty() ? "none" : modVarnoxTexts::Joined(xstrNames, " ");
}

// The directories that are not empty, the sections and the CodeView record.
std::string TablesText(const pe::PeHeaders& xudtHeaders) {
    std::vector<std::string> strDirectories;
    // Only the directories the header declares are walked. The count must stay within both
    // udtDirectories and DirectoryNames(), which are indexed here without a check.
    for (int64_t lngIndex = 0; lngIndex < xudtHeaders.lngDirectoryCount; ++lngIndex) {
        const pe::Directory& udtDirectory =
            xudtHeaders.udtDirectories[static_cast<size_t>(lngIndex)];
        // Both values must be zero for an entry to be left out; one with an address but size 0 is
        // still listed.
        if (udtDirectory.lngAddress == 0 && udtDirectory.lngSize == 0) continue;
        strDirectories.push_back(std::string(pe::DirectoryNames()[static_cast<size_t>(lngIndex)]) +
                                 " " + Hex(udtDirectory.lngAddress, 8) + " size " +
                                 Hex(udtDirectory.lngSize, 1));
    }
    std::vector<std::string> strSections;
    for (const pe::Section& udtSection : xudtHeaders.udtSections) {
        strSections.push_back(
            NameText(udtSection.strName) + " address " + Hex(udtSection.lngVirtualAddress, 8) +
            " size " + Hex(udtSection.lngVirtualSize, 1) + " raw " +
            Hex(udtSection.lngRawOffset, 8) + " size " + Hex(udtSection.lngRawSize, 1) + " flags " +
            Hex(udtSection.lngCharacteristics, 8) + " (" +
            FlagList(pe::SectionFlagNames(udtSection.lngCharacteristics)) + ")");
    }
    // The text opens with a comma because PrintLine appends it straight after the overlay size. An
    // empty list prints "none", so the brackets are not left empty.
    std::string strOut =
        ", data directories (" +
        (strDirectories.empty() ? "none" : modVarnoxTexts::Joined(strDirectories, ", ")) +
        "), sections (" +
        (strSections.empty() ? "none" : modVarnoxTexts::Joined(strSections, ", ")) + ")";
    // A file without a CodeView record gets no text for it here, whereas TablesJson writes null.
    if (xudtHeaders.udtCodeView) {
        const pe::CodeViewRecord& udtRecord = *xudtHeaders.udtCodeView;
        strOut += ", CodeView GUID " + GuidText(udtRecord.bytGuid) + " age " +
                  std::to_string(udtRecord.lngAge) + " PDB " + NameText(udtRecord.strPdbPath);
    }
    return strOut;
}

// Unlike the text form, this lists every slot up to kMaxDirectories, empty ones too, so the array
// has the same length for every file. Numbers are written in decimal, not in hex.
std::string TablesJson(const pe::PeHeaders& xudtHeaders) {
    std::string strDirectories;
    for (int64_t lngIndex = 0; lngIndex < pl::kMaxDirectories; ++lngIndex) {
        const pe::Directory& udtDirectory =
            xudtHeaders.udtDirectories[static_cast<size_t>(lngIndex)];
        // The comma goes in front of every entry but the first, told by the string still being
        // empty. "present" compares the index with the declared count: with a count of 6, index 5
        // has true and index 6 false. The directory name is put between quotes without escaping,
        // so the name table must hold no quotes or backslashes.
        strDirectories += std::string(strDirectories.empty() ? "" : ",") + "{\"name\":\"" +
                          pe::DirectoryNames()[static_cast<size_t>(lngIndex)] + "\",\"present\":" +
                          (lngIndex < xudtHeaders.lngDirectoryCount ? "true" : "false") +
                          ",\"address\":" + std::to_string(udtDirectory.lngAddress) +
                          ",\"size\":" + std::to_string(udtDirectory.lngSize) + "}";
    }
    std::string strSections;
    for (const pe::Section& udtSection : xudtHeaders.udtSections) {
        // JsonName writes no comma of its own, so it can open the object, while JsonField brings a
        // leading one. Keep a JsonName member first, or put a comma before it as the CodeView
        // record does for "pdb".
        strSections += std::string(strSections.empty() ? "" : ",") + "{" +
                       JsonName("name", udtSection.strName) +
                       JsonField("virtual_address", std::to_string(udtSection.lngVirtualAddress)) +
                       JsonField("virtual_size", std::to_string(udtSection.lngVirtualSize)) +
                       JsonField("raw_offset", std::to_string(udtSection.lngRawOffset)) +
                       JsonField("raw_size", std::to_string(udtSection.lngRawSize)) +
                       JsonField("characteristics", std::to_string(udtSection.lngCharacteristics)) +
                       JsonField("characteristics_flags",
                                 JsonList(pe::SectionFlagNames(udtSection.lngCharacteristics))) +
                       "}";
    }
    std::string strCodeView = "null";
    if (xudtHeaders.udtCodeView) {
        const pe::CodeViewRecord& udtRecord = *xudtHeaders.udtCodeView;
        strCodeView = "{\"guid\":\"" + GuidText(udtRecord.bytGuid) + "\"" +
                      JsonField("age", std::to_string(udtRecord.lngAge)) + "," +
                      JsonName("pdb", udtRecord.strPdbPath) + "}";
    }
    return JsonField("data_directories", "[" + strDirectories + "]") +
           JsonField("sections", "[" + strSections + "]") + JsonField("codeview", strCodeView);
}

std::string PrintLine(const std::string& xstrName, const Facts& xudtFacts) {
    const pe::PeHeaders& udtHeaders = xudtFacts.udtHeaders;
    std::string strLine = NameText(xstrName) + ":";
    for (const pe::HeaderField& udtField : pe::HeaderFields()) {
        const std::string strName = udtField.strName;
        if (udtField.enmId == pe::HeaderFieldId::kCheckSum) {
            strLine +=
                " " + ChecksumText(xudtFacts) + ", " + RenderSignatures(xudtFacts).strText + ",";
            continue;
        }
        strLine += (strName.empty() ? " " : " " + strName + " ") +
                   pe::FieldText(udtField, udtHeaders) + ",";
        if (udtField.enmId == pe::HeaderFieldId::kMachine)
            strLine += udtHeaders.IsDll() ? " DLL," : " EXE,";
    }
    return strLine + " overlay " + std::to_string(udtHeaders.OverlaySize()) + " bytes" +
           TablesText(udtHeaders) + StampsText(xudtFacts);
}

Status ComputeFacts(const OpenImage& xudtImage, bool xblnChecksum, Facts& xudtFacts,
                    const modAuthenticodeSigner::Rules& xudtRules = {}) {
    xudtFacts = FactsOf(xudtImage.udtHeaders);
    if (!xblnChecksum) return Success();
    const pe::PeHeaders& udtHeaders = xudtFacts.udtHeaders;
    xudtFacts.blnComputed = true;
    const pe::ReadFunction fnRead = ReaderOf(xudtImage.hFile);
    // The checksum and every signature's digest in one pass over the file.
    const Status udtStatus = au::VerifyWithChecksum(fnRead, udtHeaders, xudtFacts.udtSignature,
                                                    xudtFacts.lngComputed, xudtRules);
    if (!udtStatus.Ok()) return udtStatus;
    return pe::CheckLength(fnRead, udtHeaders.lngFileLength);
}

}  // namespace

// Needs no open file: the certificate table is located from the headers alone. The checksum and
// signature members keep their defaults, and ComputeFacts fills them when asked.
Facts FactsOf(const pe::PeHeaders& xudtHeaders) {
    Facts udtFacts;
    udtFacts.udtHeaders = xudtHeaders;
    udtFacts.udtTable = pe::LocateCertificateTable(xudtHeaders);
    return udtFacts;
}

std::string JsonFacts(const Facts& xudtFacts) {
    const pe::PeHeaders& udtHeaders = xudtFacts.udtHeaders;
    const pe::CertificateTable& udtTable = xudtFacts.udtTable;
    std::string strOut;
    for (const pe::HeaderField& udtField : pe::HeaderFields()) {
        strOut += pe::FieldJson(udtField, udtHeaders);
        if (udtField.enmId == pe::HeaderFieldId::kMachine)
            strOut += JsonField("type", JsonString(udtHeaders.IsDll() ? "DLL" : "EXE"));
        if (udtField.enmId != pe::HeaderFieldId::kCheckSum) continue;
        if (xudtFacts.blnComputed) {
            strOut +=
                JsonField("checksum_computed", std::to_string(xudtFacts.lngComputed)) +
                JsonField("checksum",
                          JsonString(ChecksumWord(udtHeaders.lngCheckSum, xudtFacts.lngComputed)));
        }
        strOut += JsonField("signed", pe::IsSigned(udtTable) ? "true" : "false") +
                  RenderSignatures(xudtFacts).strJson +
                  JsonField("certificate_table_size", std::to_string(udtTable.lngSize)) +
                  JsonField("certificate_table_offset", std::to_string(udtTable.lngOffset)) +
                  JsonField("certificate_table", JsonString(TableStateName(udtTable.enmState)));
    }
    return strOut + JsonField("file_size", std::to_string(udtHeaders.lngFileLength)) +
           JsonField("overlay_size", std::to_string(udtHeaders.OverlaySize())) +
           TablesJson(udtHeaders) + StampsJson(xudtFacts);
}

std::string StampsText(const Facts& xudtFacts) {
    if (!xudtFacts.blnStamps) return std::string();
    if (!xudtFacts.strStampsProblem.empty())
        return ", time stamps (" + xudtFacts.strStampsProblem + ")";
    std::vector<std::string> strStamps;
    for (const modPeStamps::Stamp& udtStamp : xudtFacts.udtStamps)
        strStamps.push_back(udtStamp.strWhere + " " + Hex(udtStamp.lngValue, 8) + " (" +
                            modVarnoxTexts::UtcText(udtStamp.lngValue) + ")");
    return ", time stamps (" +
           (strStamps.empty() ? std::string("none") : modVarnoxTexts::Joined(strStamps, ", ")) +
           ")";
}

std::string StampsJson(const Facts& xudtFacts) {
    if (!xudtFacts.blnStamps) return std::string();
    std::string strStamps;
    for (const modPeStamps::Stamp& udtStamp : xudtFacts.udtStamps)
        strStamps += std::string(strStamps.empty() ? "" : ",") +
                     "{\"where\":" + JsonString(udtStamp.strWhere) +
                     JsonField("rva", std::to_string(udtStamp.lngRva)) +
                     JsonField("offset", std::to_string(udtStamp.lngOffset)) +
                     JsonField("value", std::to_string(udtStamp.lngValue)) + "}";
    return JsonField("time_stamps", "[" + strStamps + "]") +
           JsonField("time_stamps_problem", xudtFacts.strStampsProblem.empty()
                                                ? std::string("null")
                                                : JsonString(xudtFacts.strStampsProblem));
}

void FindStamps(const OpenImage& xudtImage, Facts& xudtFacts) {
    xudtFacts.blnStamps = true;
    const Status udtStatus = modPeStamps::FindStamps(ReaderOf(xudtImage.hFile),
                                                     xudtImage.udtHeaders, xudtFacts.udtStamps);
    if (!udtStatus.Ok()) {
        xudtFacts.udtStamps.clear();
        xudtFacts.strStampsProblem = udtStatus.strReason;
    }
}

// The object starts with "file" like a successful one, so the "error" member is what tells the two
// apart.
std::string JsonError(const std::string& xstrName, const std::string& xstrReason) {
    std::string strOut = "{";
    strOut += JsonName("file", xstrName);
    strOut += JsonField("error", JsonString(xstrReason));
    return strOut + "}";
}

FileReport PrintFile(const std::string& xstrPath, bool xblnJson, bool xblnHeadersOnly,
                     bool xblnBrief) {
    const std::string strName = vp::FoundName(xstrPath);
    OpenImage udtImage;
    Facts udtFacts;
    Status udtStatus = Open(xstrPath, false, udtImage);
    if (udtStatus.Ok()) udtStatus = ComputeFacts(udtImage, !xblnHeadersOnly, udtFacts);
    // The stamps lie in the sections' data, which --headers-only does not read.
    if (udtStatus.Ok() && !xblnHeadersOnly) FindStamps(udtImage, udtFacts);
    if (!udtStatus.Ok()) {
        return {false,
                xblnJson ? JsonError(strName, udtStatus.strReason)
                         : NameText(strName) + ": " + udtStatus.strReason,
                {}};
    }
    if (xblnJson) return {true, "{" + JsonName("file", strName) + JsonFacts(udtFacts) + "}", {}};
    if (!xblnBrief) {
        std::vector<std::string> strLines = modVarnoxReport::Block(strName, udtFacts);
        const std::string strFirst = strLines.front();
        strLines.erase(strLines.begin());
        return {true, strFirst, strLines};
    }
    return {true, PrintLine(strName, udtFacts),
            modVarnoxSignatures::SignatureLines(udtFacts.udtSignature)};
}

// --check: the stored CheckSum against the computed one, and the signature.
FileReport CheckFile(const std::string& xstrPath, bool xblnJson,
                     const modAuthenticodeSigner::Rules& xudtRules) {
    const std::string strName = vp::FoundName(xstrPath);
    OpenImage udtImage;
    Facts udtFacts;
    Status udtStatus = Open(xstrPath, false, udtImage);
    if (udtStatus.Ok()) udtStatus = ComputeFacts(udtImage, true, udtFacts, xudtRules);
    if (!udtStatus.Ok()) {
        return {false,
                xblnJson ? JsonError(strName, udtStatus.strReason)
                         : NameText(strName) + ": " + udtStatus.strReason,
                {}};
    }
    const uint32_t lngStored = udtFacts.udtHeaders.lngCheckSum;
    const ChecksumState enmState = ChecksumStateOf(lngStored, udtFacts.lngComputed);
    const std::string strState = ChecksumStateName(enmState);
    const SignatureFacts udtSignature = RenderSignatures(udtFacts);
    // A finding is not an error: the line goes to standard output either way.
    const bool blnOk = enmState != ChecksumState::kStale && udtSignature.blnOk;
    if (xblnJson) {
        return {blnOk,
                "{" + JsonName("file", strName) + JsonField("ok", blnOk ? "true" : "false") +
                    JsonField("checksum_stored", std::to_string(lngStored)) +
                    JsonField("checksum_computed", std::to_string(udtFacts.lngComputed)) +
                    JsonField("checksum", JsonString(strState)) +
                    JsonField("signed", pe::IsSigned(udtFacts.udtTable) ? "true" : "false") +
                    udtSignature.strJson + "}",
                {},
                !blnOk};
    }
    std::string strLine = NameText(strName) + ": CheckSum " + Hex(lngStored, 8) + " " + strState;
    if (enmState == ChecksumState::kStale)
        strLine += " (computed " + Hex(udtFacts.lngComputed, 8) + ")";
    if (enmState == ChecksumState::kZero) strLine += " (not set)";
    strLine += ", " + udtSignature.strText;
    return {blnOk, strLine, modVarnoxSignatures::SignatureLines(udtFacts.udtSignature), !blnOk};
}

const char* ChecksumVerdict(uint32_t xlngStored, uint32_t xlngComputed) {
    return ChecksumWord(xlngStored, xlngComputed);
}

std::string GuidOf(const std::array<uint8_t, 16>& xbytGuid) {
    return GuidText(xbytGuid);
}

std::string SignatureSummary(const Facts& xudtFacts) {
    return RenderSignatures(xudtFacts).strText;
}

}  // namespace modVarnoxPrint
