// modVarnoxArguments: the options form's arguments, what they ask for, and
// its help text. A header edit is a list of field edits on the rows of
// modPeImage's field table, so the plan applies every edit the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modPeImage.h"
#include "modStatus.h"
#include "modVarnoxDigest.h"

namespace modVarnoxArguments {

// One header field to set: the bits of xlngMask take those of lngValue.
struct FieldEdit {
    modPeImage::HeaderFieldId enmField;
    uint64_t lngValue = 0;
    uint64_t lngMask = 0;
};

// --section NAME=FLAGS: the Characteristics bits to set and to clear in the
// one section header of that name.
struct SectionEdit {
    std::string strName;
    uint32_t lngSet = 0;
    uint32_t lngClear = 0;
};

struct Options {
    bool blnHelp = false;
    bool blnVersion = false;
    bool blnPrint = false;
    bool blnBrief = false;  // --print as one line per file
    bool blnJson = false;
    bool blnHeadersOnly = false;
    bool blnCheck = false;
    bool blnChecksum = false;
    bool blnForce = false;
    bool blnDryRun = false;
    bool blnStripSignature = false;
    bool blnPreserveDates = false;
    // --rebase ADDRESS: the first file's new ImageBase (with --rebase-down
    // the top its image ends at); the later files' follow on from it.
    std::optional<uint64_t> lngRebase;
    bool blnRebaseDown = false;
    bool blnReproducible = false;     // every time stamp set to the TimeDateStamp edit's value
    std::vector<FieldEdit> udtEdits;  // in the order given; a later one wins
    std::vector<SectionEdit> udtSectionEdits;
    std::optional<std::string> strOutput;
    std::optional<std::string> strCaFile;  // --ca: the roots --check chains signers to
    std::vector<std::string> strFiles;
    // --sign and its key, --attach-signature, --extract-signature.
    bool blnSign = false;
    bool blnSignNest = false;
    std::optional<std::string> strKey, strCert, strPkcs12, strPasswordFile, strPasswordEnv;
    modVarnoxDigest::DigestAlgorithm enmSignDigest = modVarnoxDigest::DigestAlgorithm::kSha256;
    bool blnSignDigestGiven = false;
    std::string strSignDescription, strSignUrl;
    std::optional<int64_t> lngSignTime;
    std::optional<std::string> strTimestampUrl, strAttachSignature, strExtractSignature;
    bool HasEdit() const { return !udtEdits.empty() || !udtSectionEdits.empty(); }
    // True when the change ends with a new certificate table.
    bool Signs() const { return blnSign || strAttachSignature.has_value(); }
    bool HasChange() const {
        return HasEdit() || blnChecksum || blnStripSignature || lngRebase || blnReproducible ||
               Signs();
    }
    // True when an edit touches the field (for "unchanged").
    bool Edits(modPeImage::HeaderFieldId xenmField) const;
    // The value an edit sets for a bit of the field: empty when none does.
    std::optional<bool> BitEdit(modPeImage::HeaderFieldId xenmField, uint64_t xlngBit) const;
};

// Parses the arguments (those after the program's name); fails with the
// usage error ("unknown option: --frobnicate").
modStatus::Status ParseArguments(const std::vector<std::string>& xstrArgs, Options& xudtOptions);

// --help's text, lines ending in "\n".
std::string HelpText();

}  // namespace modVarnoxArguments
