// modVarnoxChange: a change is planned on a copy of the header bytes (from
// e_lfanew to the end of the section table): the edits set fields of the
// copy through modPeImage's field table, and the bytes that differ from the
// file's are the change; the bytes from the first changed one to the last
// go out in one write. A file that may not be written is still read, so a
// dry run and a change that changes nothing need read access only.
// --output writes the edited copy to a temporary file beside the output
// and renames it over the output once it is complete and on disk; the
// input is only read.
#include "modVarnoxChange.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "modPeBody.h"
#include "modPeLayout.h"
#include "modPeRebase.h"
#include "modPeStamps.h"
#include "modVarnoxFile.h"
#include "modVarnoxSign.h"
#include "modVarnoxTexts.h"

namespace modVarnoxChange {
namespace {

namespace vp = modVarnoxPlatform;
namespace pe = modPeImage;
namespace pl = modPeLayout;
using modStatus::AsKind;
using modStatus::Failure;
using modStatus::Prefixed;
using modStatus::Status;
using modStatus::StatusKind;
using modStatus::Success;
using modVarnoxArguments::FieldEdit;
using modVarnoxArguments::Options;
using modVarnoxArguments::SectionEdit;
using modVarnoxFile::OpenImage;
using modVarnoxPrint::FileReport;
using modVarnoxTexts::Hex;
using modVarnoxTexts::Joined;
using modVarnoxTexts::JsonField;
using modVarnoxTexts::JsonList;
using modVarnoxTexts::JsonName;
using modVarnoxTexts::NameText;
using Id = pe::HeaderFieldId;

// One byte that a change writes.
struct ByteChange {
    int64_t lngOffset = 0;
    uint8_t bytOld = 0;
    uint8_t bytNew = 0;
};

// The planned change of one file.
struct Plan {
    pe::PeHeaders udtOld;
    pe::PeHeaders udtNew;
    int64_t lngNewLength = 0;
    std::vector<ByteChange> udtBytes;
    std::vector<std::string> strItems;     // "subsystem windows (2) -> console (3)", ...
    std::vector<std::string> strWarnings;  // what the file cannot honour of the change
    bool blnBreaksSignature = false;       // a forced change to a signed file
    // The bytes outside the headers that change (relocated words, time
    // stamps), sorted; udtBytes lists them too for a dry run and --json,
    // which show each byte (a rebase may change millions).
    std::vector<modPeBody::Run> udtRuns;
    int64_t lngRelocations = -1;                // --rebase: the relocations applied
    std::vector<modPeStamps::Stamp> udtStamps;  // --reproducible: the directories' stamps
    std::string strCertificateItem;  // said of the certificate table in place of "removed"
    pe::Patch udtTail;               // bytes appended at the kept length (a signature)
    bool Changes() const {
        return !udtBytes.empty() || !udtRuns.empty() || lngNewLength != udtOld.lngFileLength;
    }
};

std::vector<ByteChange> Differences(const pe::PeHeaders& xudtOld, const pe::PeHeaders& xudtNew) {
    std::vector<ByteChange> udtBytes;
    for (size_t lngIndex = 0; lngIndex < xudtOld.bytHeaders.size(); ++lngIndex) {
        if (xudtOld.bytHeaders[lngIndex] != xudtNew.bytHeaders[lngIndex])
            udtBytes.push_back({xudtOld.lngNewHeader + static_cast<int64_t>(lngIndex),
                                xudtOld.bytHeaders[lngIndex], xudtNew.bytHeaders[lngIndex]});
    }
    return udtBytes;
}

// The bits newly set and newly cleared in a field.
uint64_t SetBits(Id xenmField, const pe::PeHeaders& xudtOld, const pe::PeHeaders& xudtNew) {
    const pe::HeaderField& udtField = pe::FieldOf(xenmField);
    return pe::FieldValue(udtField, xudtNew) & ~pe::FieldValue(udtField, xudtOld);
}

// Each of the four sizes must fit its field, and commit stay within reserve.
Status CheckSizes(const char* xstrWhat, Id xenmReserve, Id xenmCommit, const Options& xudtOptions,
                  const pe::PeHeaders& xudtNew, const std::vector<uint64_t>& xlngWanted) {
    if (!xudtOptions.Edits(xenmReserve) && !xudtOptions.Edits(xenmCommit)) return Success();
    const uint64_t lngReserve = xlngWanted[static_cast<size_t>(xenmReserve)];
    const uint64_t lngCommit = xlngWanted[static_cast<size_t>(xenmCommit)];
    if (xudtNew.SizeWidth() == pl::kSizeWidthPe32 &&
        (lngReserve > UINT32_MAX || lngCommit > UINT32_MAX))
        return Failure(std::string(xstrWhat) + " size " + Hex(std::max(lngReserve, lngCommit), 1) +
                       " does not fit the 32-bit field of a PE32 file");
    if (lngCommit > lngReserve)
        return Failure(std::string(xstrWhat) + " commit " + Hex(lngCommit, 1) +
                       " would be above the reserve " + Hex(lngReserve, 1));
    return Success();
}

// The rules for DllCharacteristics bits: what the file must have for a bit
// to be set, and what it cannot honour (a warning, the bit is set anyway).
Status CheckDllFlags(const pe::PeHeaders& xudtOld, const pe::PeHeaders& xudtNew,
                     std::vector<std::string>& xstrWarnings) {
    const uint64_t lngSet = SetBits(Id::kDllCharacteristics, xudtOld, xudtNew);
    if ((lngSet & pl::kDllDynamicBase) != 0 &&
        (xudtNew.lngBaseRelocationSize == 0 ||
         (xudtNew.intCharacteristics & pl::kFileRelocsStripped) != 0))
        return Failure("dynamic base needs base relocations, which the file lacks");
    if ((lngSet & pl::kDllHighEntropyVa) != 0) {
        if (!xudtNew.IsPe32Plus()) return Failure("high entropy VA is for PE32+ files only");
        if ((xudtNew.intDllCharacteristics & pl::kDllDynamicBase) == 0)
            return Failure("high entropy VA needs dynamic base (--dynamic-base)");
    }
    if ((lngSet & pl::kDllGuardCf) != 0 && xudtNew.lngLoadConfigSize == 0)
        xstrWarnings.emplace_back(
            "control flow guard needs the load configuration's guard tables, which the file "
            "lacks");
    if ((lngSet & pl::kDllForceIntegrity) != 0)
        xstrWarnings.emplace_back(
            "with forced integrity the loader refuses the file unless it carries a valid "
            "signature");
    if ((lngSet & pl::kDllWdmDriver) != 0 && xudtNew.intSubsystem != 1)
        xstrWarnings.emplace_back("a WDM driver has the native subsystem, which the file lacks");
    return Success();
}

// --section: the one section header of that name gets its new
// Characteristics in the header bytes.
Status PlanSection(const SectionEdit& xudtEdit, pe::PeHeaders& xudtNew) {
    std::vector<const pe::Section*> udtMatches;
    for (const pe::Section& udtSection : xudtNew.udtSections)
        if (udtSection.strName == xudtEdit.strName) udtMatches.push_back(&udtSection);
    if (udtMatches.empty()) return Failure("no section is named " + NameText(xudtEdit.strName));
    if (udtMatches.size() > 1)
        return Failure(std::to_string(udtMatches.size()) + " sections are named " +
                       NameText(xudtEdit.strName) + "; --section changes one");
    const pe::Section& udtSection = *udtMatches.front();
    const uint32_t lngFlags =
        (udtSection.lngCharacteristics | xudtEdit.lngSet) & ~xudtEdit.lngClear;
    if (!pl::WriteField(
            xudtNew.bytHeaders.data(), static_cast<int64_t>(xudtNew.bytHeaders.size()),
            udtSection.lngHeaderOffset - xudtNew.lngNewHeader + pl::kSectionCharacteristics, 4,
            lngFlags))
        return Failure("the section header of " + NameText(xudtEdit.strName) +
                       " lies outside the headers read");
    pe::DecodeFields(xudtNew);
    return Success();
}

// The new field values of every edit, in the record and its bytes.
Status PlanEdits(const Options& xudtOptions, Plan& xudtPlan) {
    pe::PeHeaders& udtNew = xudtPlan.udtNew;
    // The value each field is to hold, wider than the field, so that a size
    // too large for PE32 is caught before it is cut to fit.
    std::vector<uint64_t> lngWanted;
    for (const pe::HeaderField& udtField : pe::HeaderFields()) {
        const auto lngIndex = static_cast<size_t>(udtField.enmId);
        if (lngWanted.size() <= lngIndex) lngWanted.resize(lngIndex + 1);
        lngWanted[lngIndex] = pe::FieldValue(udtField, udtNew);
    }
    for (const FieldEdit& udtEdit : xudtOptions.udtEdits) {
        uint64_t& lngValue = lngWanted[static_cast<size_t>(udtEdit.enmField)];
        lngValue = (lngValue & ~udtEdit.lngMask) | (udtEdit.lngValue & udtEdit.lngMask);
    }
    Status udtStatus =
        CheckSizes("stack", Id::kStackReserve, Id::kStackCommit, xudtOptions, udtNew, lngWanted);
    if (udtStatus.Ok())
        udtStatus =
            CheckSizes("heap", Id::kHeapReserve, Id::kHeapCommit, xudtOptions, udtNew, lngWanted);
    if (!udtStatus.Ok()) return udtStatus;
    for (const FieldEdit& udtEdit : xudtOptions.udtEdits) {
        const pe::HeaderField& udtField = pe::FieldOf(udtEdit.enmField);
        pe::SetFieldValue(udtField, lngWanted[static_cast<size_t>(udtEdit.enmField)], udtNew);
    }
    udtStatus = CheckDllFlags(xudtPlan.udtOld, udtNew, xudtPlan.strWarnings);
    if (!udtStatus.Ok()) return udtStatus;
    udtStatus = pe::EncodeFields(udtNew);
    if (!udtStatus.Ok()) return udtStatus;
    for (const SectionEdit& udtEdit : xudtOptions.udtSectionEdits) {
        udtStatus = PlanSection(udtEdit, udtNew);
        if (!udtStatus.Ok()) return udtStatus;
    }
    return Success();
}

std::string FlagChange(const pe::HeaderField& xudtField, uint64_t xlngOld, uint64_t xlngNew,
                       std::vector<std::string> (*xfnNames)(uint16_t)) {
    std::vector<std::string> strMarks;
    for (const std::string& strName : xfnNames(static_cast<uint16_t>(xlngNew & ~xlngOld)))
        strMarks.push_back("+" + strName);
    for (const std::string& strName : xfnNames(static_cast<uint16_t>(xlngOld & ~xlngNew)))
        strMarks.push_back("-" + strName);
    return std::string(xudtField.strName) + " " + Hex(xlngOld, 4) + " -> " + Hex(xlngNew, 4) +
           " (" + Joined(strMarks, " ") + ")";
}

// A field's value as a change's description shows it.
std::string DescribedValue(const pe::HeaderField& xudtField, const pe::PeHeaders& xudtHeaders) {
    if (xudtField.blnDescribeAsPrinted) return pe::FieldText(xudtField, xudtHeaders);
    return std::to_string(pe::FieldValue(xudtField, xudtHeaders));
}

// The directories' stamps that change: "4 more time stamps -> 0 (export,
// resource 2, debug codeview)".
std::string StampsChange(const Plan& xudtPlan) {
    const uint32_t lngValue = xudtPlan.udtNew.lngTimeDateStamp;
    std::vector<std::pair<std::string, int64_t>> udtCounts;
    int64_t lngChanged = 0;
    for (const modPeStamps::Stamp& udtStamp : xudtPlan.udtStamps) {
        if (udtStamp.lngValue == lngValue) continue;
        ++lngChanged;
        auto itCount = std::find_if(udtCounts.begin(), udtCounts.end(), [&](const auto& xudtCount) {
            return xudtCount.first == udtStamp.strWhere;
        });
        if (itCount == udtCounts.end()) {
            udtCounts.emplace_back(udtStamp.strWhere, 1);
        } else {
            ++itCount->second;
        }
    }
    if (lngChanged == 0) return std::string();
    std::vector<std::string> strKinds;
    strKinds.reserve(udtCounts.size());
    for (const auto& [strWhere, lngCount] : udtCounts)
        strKinds.push_back(lngCount == 1 ? strWhere : strWhere + " " + std::to_string(lngCount));
    return std::to_string(lngChanged) +
           (lngChanged == 1 ? " more time stamp -> " : " more time stamps -> ") +
           std::to_string(lngValue) + " (" + Joined(strKinds, ", ") + ")";
}

// The items of the report line, in the table's order, for the fields that
// differ; the sections, the certificate table, the length and the CheckSum
// (which is computed after everything else) last.
std::vector<std::string> DescribeChange(const Plan& xudtPlan) {
    const pe::PeHeaders& udtOld = xudtPlan.udtOld;
    const pe::PeHeaders& udtNew = xudtPlan.udtNew;
    std::vector<std::string> strItems;
    for (const pe::HeaderField& udtField : pe::HeaderFields()) {
        const uint64_t lngOld = pe::FieldValue(udtField, udtOld);
        const uint64_t lngNew = pe::FieldValue(udtField, udtNew);
        if (lngOld == lngNew || udtField.enmId == Id::kCheckSum) continue;
        if (udtField.enmFormat == pe::FieldFormat::kCharacteristics) {
            strItems.push_back(FlagChange(udtField, lngOld, lngNew, pe::CharacteristicsNames));
        } else if (udtField.enmFormat == pe::FieldFormat::kDllCharacteristics) {
            strItems.push_back(FlagChange(udtField, lngOld, lngNew, pe::DllCharacteristicsNames));
        } else {
            strItems.push_back(std::string(udtField.strName) + " " +
                               DescribedValue(udtField, udtOld) + " -> " +
                               DescribedValue(udtField, udtNew));
        }
    }
    for (size_t lngIndex = 0; lngIndex < udtOld.udtSections.size(); ++lngIndex) {
        const pe::Section& udtBefore = udtOld.udtSections[lngIndex];
        const uint32_t lngAfter = udtNew.udtSections[lngIndex].lngCharacteristics;
        if (udtBefore.lngCharacteristics == lngAfter) continue;
        std::vector<std::string> strMarks;
        for (const std::string& strName :
             pe::SectionFlagNames(lngAfter & ~udtBefore.lngCharacteristics))
            strMarks.push_back("+" + strName);
        for (const std::string& strName :
             pe::SectionFlagNames(udtBefore.lngCharacteristics & ~lngAfter))
            strMarks.push_back("-" + strName);
        strItems.push_back("section " + NameText(udtBefore.strName) + " " +
                           Hex(udtBefore.lngCharacteristics, 8) + " -> " + Hex(lngAfter, 8) + " (" +
                           Joined(strMarks, " ") + ")");
    }
    if (!xudtPlan.strCertificateItem.empty())
        strItems.push_back(xudtPlan.strCertificateItem);
    else if (udtOld.lngCertificateSize != udtNew.lngCertificateSize ||
             udtOld.lngCertificateOffset != udtNew.lngCertificateOffset)
        strItems.push_back("certificate table of " + std::to_string(udtOld.lngCertificateSize) +
                           " bytes removed");
    if (xudtPlan.lngRelocations > 0 && udtOld.lngImageBase != udtNew.lngImageBase)
        strItems.push_back(std::to_string(xudtPlan.lngRelocations) + " relocations applied");
    const std::string strStamps = StampsChange(xudtPlan);
    if (!strStamps.empty()) strItems.push_back(strStamps);
    if (xudtPlan.lngNewLength != udtOld.lngFileLength)
        strItems.push_back("length " + std::to_string(udtOld.lngFileLength) + " -> " +
                           std::to_string(xudtPlan.lngNewLength));
    if (udtOld.lngCheckSum != udtNew.lngCheckSum)
        strItems.push_back("CheckSum " + Hex(udtOld.lngCheckSum, 8) + " -> " +
                           Hex(udtNew.lngCheckSum, 8));
    return strItems;
}

// What the options asked for as the file holds it, for "unchanged".
std::string UnchangedText(const Options& xudtOptions, const pe::PeHeaders& xudtHeaders) {
    std::vector<std::string> strItems;
    for (const pe::HeaderField& udtField : pe::HeaderFields()) {
        if (xudtOptions.Edits(udtField.enmId))
            strItems.push_back(std::string(udtField.strName) + " " +
                               DescribedValue(udtField, xudtHeaders));
    }
    for (const SectionEdit& udtEdit : xudtOptions.udtSectionEdits) {
        for (const pe::Section& udtSection : xudtHeaders.udtSections) {
            if (udtSection.strName != udtEdit.strName) continue;
            strItems.push_back("section " + NameText(udtSection.strName) + " " +
                               Hex(udtSection.lngCharacteristics, 8) + " (" +
                               Joined(pe::SectionFlagNames(udtSection.lngCharacteristics), " ") +
                               ")");
        }
    }
    if (xudtOptions.lngRebase) strItems.push_back("ImageBase " + Hex(xudtHeaders.lngImageBase, 1));
    if (xudtOptions.blnReproducible)
        strItems.push_back(std::to_string(xudtHeaders.lngTimeDateStamp) + " in every time stamp");
    if (xudtOptions.blnStripSignature) strItems.emplace_back("no certificate table");
    if (xudtOptions.blnChecksum)
        strItems.push_back("CheckSum " + Hex(xudtHeaders.lngCheckSum, 8) + " valid");
    return "unchanged, " + Joined(strItems, ", ");
}

// The lines a dry run lists, as cmp -l does: the offset counted from 1 in
// decimal, as wide as the file's length, then the old and the new byte in
// octal.
std::vector<std::string> CmpLines(const Plan& xudtPlan) {
    const auto lngWidth =
        static_cast<int32_t>(std::to_string(xudtPlan.udtOld.lngFileLength).size());
    std::vector<std::string> strLines;
    for (const ByteChange& udtByte : xudtPlan.udtBytes) {
        char strLine[64];
        std::snprintf(strLine, sizeof strLine, "%*lld %3o %3o", lngWidth,
                      static_cast<long long>(udtByte.lngOffset) + 1, udtByte.bytOld,
                      udtByte.bytNew);
        strLines.emplace_back(strLine);
    }
    return strLines;
}

// The changed header bytes from the first to the last, as one patch (the
// runs outside the headers go on their own).
pe::Patch PatchOf(const Plan& xudtPlan) {
    pe::Patch udtPatch;
    const pe::PeHeaders& udtNew = xudtPlan.udtNew;
    const int64_t lngStart = udtNew.lngNewHeader;
    const int64_t lngEnd = lngStart + static_cast<int64_t>(udtNew.bytHeaders.size());
    int64_t lngFirst = -1;
    int64_t lngLast = -1;
    for (const ByteChange& udtByte : xudtPlan.udtBytes) {
        if (udtByte.lngOffset < lngStart || udtByte.lngOffset >= lngEnd) continue;
        if (lngFirst < 0) lngFirst = udtByte.lngOffset;
        lngLast = udtByte.lngOffset;
    }
    if (lngFirst < 0) return udtPatch;
    udtPatch.lngOffset = lngFirst;
    udtPatch.bytData.assign(udtNew.bytHeaders.begin() + (lngFirst - udtNew.lngNewHeader),
                            udtNew.bytHeaders.begin() + (lngLast - udtNew.lngNewHeader + 1));
    return udtPatch;
}

// --strip-signature removes a table only when it makes the file signed (by
// the rule --print uses) and lies after the image: past every section's
// raw data and the headers, so that no byte of the image goes with it.
// xstrWho names the option in a refusal ("--strip-signature removes").
Status PlanStrip(const pe::CertificateTable& xudtTable, const std::string& xstrWho,
                 Plan& xudtPlan) {
    const pe::PeHeaders& udtOld = xudtPlan.udtOld;
    if (xudtTable.enmState == pe::CertificateState::kNone) return Success();
    if (!pe::IsSigned(xudtTable)) {
        // A directory that names no signature (one resource editors leave
        // behind): cleared, and the bytes it names stay.
        xudtPlan.udtNew.lngCertificateOffset = 0;
        xudtPlan.udtNew.lngCertificateSize = 0;
        const Status udtStatus = pe::EncodeFields(xudtPlan.udtNew);
        if (!udtStatus.Ok()) return udtStatus;
        pe::DecodeFields(xudtPlan.udtNew);
        xudtPlan.strCertificateItem =
            "certificate directory cleared (" + xudtTable.strProblem + "), no byte removed";
        return Success();
    }
    const int64_t lngImageEnd =
        std::max<int64_t>(udtOld.lngImageEnd, int64_t{udtOld.lngSizeOfHeaders});
    if (int64_t{xudtTable.lngOffset} < lngImageEnd)
        return Failure("the certificate table at " + Hex(xudtTable.lngOffset, 8) +
                       " lies inside the image, which ends at " + Hex(lngImageEnd, 8) + "; " +
                       xstrWho + " only a table after the sections' data");
    pe::PeHeaders& udtNew = xudtPlan.udtNew;
    udtNew.lngCertificateOffset = 0;
    udtNew.lngCertificateSize = 0;
    if (xudtTable.blnAtEnd) xudtPlan.lngNewLength = xudtTable.lngOffset;
    const Status udtStatus = pe::EncodeFields(udtNew);
    if (!udtStatus.Ok()) return udtStatus;
    pe::DecodeFields(udtNew);
    return Success();
}

// The bytes of the runs that change, among the header bytes in the order
// of the file.
void AddRunBytes(Plan& xudtPlan) {
    if (xudtPlan.udtRuns.empty()) return;
    for (const modPeBody::Run& udtRun : xudtPlan.udtRuns)
        for (size_t lngIndex = 0; lngIndex < udtRun.bytNew.size(); ++lngIndex)
            if (udtRun.bytOld[lngIndex] != udtRun.bytNew[lngIndex])
                xudtPlan.udtBytes.push_back({udtRun.lngOffset + static_cast<int64_t>(lngIndex),
                                             udtRun.bytOld[lngIndex], udtRun.bytNew[lngIndex]});
    std::stable_sort(xudtPlan.udtBytes.begin(), xudtPlan.udtBytes.end(),
                     [](const ByteChange& xudtA, const ByteChange& xudtB) {
                         return xudtA.lngOffset < xudtB.lngOffset;
                     });
}

// --rebase and --reproducible: ImageBase and the relocated words, the
// directories' time stamps, as runs outside the headers.
Status PlanBody(const Options& xudtOptions, const OpenImage& xudtImage, uint64_t xlngBase,
                Plan& xudtPlan) {
    const pe::ReadFunction fnRead = modVarnoxFile::ReaderOf(xudtImage.hFile);
    pe::PeHeaders& udtNew = xudtPlan.udtNew;
    if (xudtOptions.lngRebase) {
        modPeRebase::Rebase udtRebase;
        Status udtStatus = modPeRebase::PlanRebase(fnRead, xudtPlan.udtOld, xlngBase, udtRebase);
        if (!udtStatus.Ok()) return udtStatus;
        xudtPlan.lngRelocations = udtRebase.lngRelocations;
        xudtPlan.udtRuns = std::move(udtRebase.udtRuns);
        pe::SetFieldValue(pe::FieldOf(Id::kImageBase), xlngBase, udtNew);
        udtStatus = pe::EncodeFields(udtNew);
        if (!udtStatus.Ok()) return udtStatus;
    }
    if (xudtOptions.blnReproducible) {
        const Status udtStatus =
            modPeStamps::FindStamps(fnRead, xudtPlan.udtOld, xudtPlan.udtStamps);
        if (!udtStatus.Ok()) return udtStatus;
        const uint32_t lngValue = udtNew.lngTimeDateStamp;
        if (xudtPlan.udtOld.udtCodeView)
            xudtPlan.strWarnings.emplace_back(
                "the CodeView record's GUID and age are left as they are: the PDB matches them");
        for (const modPeStamps::Stamp& udtStamp : xudtPlan.udtStamps) {
            if (udtStamp.lngValue == lngValue) continue;
            modPeBody::Run udtRun;
            udtRun.lngOffset = udtStamp.lngOffset;
            for (int32_t lngByte = 0; lngByte < 4; ++lngByte) {
                udtRun.bytOld.push_back(static_cast<uint8_t>(udtStamp.lngValue >> (8 * lngByte)));
                udtRun.bytNew.push_back(static_cast<uint8_t>(lngValue >> (8 * lngByte)));
            }
            xudtPlan.udtRuns.push_back(std::move(udtRun));
        }
    }
    return modPeBody::SortRuns(xudtPlan.udtOld, xudtPlan.udtRuns);
}

// Plans the change on the file as read: the edits, the signature rule, the
// strip and the checksum.
Status PlanChange(const Options& xudtOptions, const OpenImage& xudtImage, uint64_t xlngBase,
                  Plan& xudtPlan) {
    xudtPlan.udtOld = xudtImage.udtHeaders;
    xudtPlan.udtNew = xudtImage.udtHeaders;
    xudtPlan.lngNewLength = xudtPlan.udtOld.lngFileLength;
    pe::PeHeaders& udtNew = xudtPlan.udtNew;
    Status udtStatus = PlanEdits(xudtOptions, xudtPlan);
    if (udtStatus.Ok()) udtStatus = PlanBody(xudtOptions, xudtImage, xlngBase, xudtPlan);
    if (!udtStatus.Ok()) return udtStatus;
    const pe::CertificateTable udtTable = pe::LocateCertificateTable(xudtPlan.udtOld);
    // The signature's hash leaves out CheckSum and the certificate table, so
    // only the other fields would break it; a stripped file has none to break.
    // A new signature replaces the old one, unless nested beside it.
    const bool blnReplaces =
        xudtOptions.blnStripSignature || (xudtOptions.Signs() && !xudtOptions.blnSignNest);
    xudtPlan.blnBreaksSignature =
        pe::IsSigned(udtTable) && !blnReplaces &&
        (!Differences(xudtPlan.udtOld, udtNew).empty() || !xudtPlan.udtRuns.empty());
    if (xudtPlan.blnBreaksSignature && !xudtOptions.blnForce) {
        return Failure("signed (a certificate table of " + std::to_string(udtTable.lngSize) +
                       " bytes): the signature would no longer verify; --force changes it anyway");
    }
    if (xudtOptions.blnStripSignature || xudtOptions.Signs()) {
        udtStatus = PlanStrip(udtTable,
                              xudtOptions.Signs() ? "--sign replaces" : "--strip-signature removes",
                              xudtPlan);
        if (!udtStatus.Ok()) return udtStatus;
    }
    if (xudtOptions.Signs()) {
        // The signature over the edited file (the body's changed runs, a
        // rebase's or the stamps', read in place of the file's bytes), its
        // table at the end and the CheckSum of the final file.
        modVarnoxSign::SignedEnd udtEnd;
        // The signature is over the bytes the change leaves, relocated
        // words and time stamps included.
        udtStatus = modVarnoxSign::PlanSignature(
            xudtOptions,
            modPeBody::OverlayReader(modVarnoxFile::ReaderOf(xudtImage.hFile), xudtPlan.udtRuns),
            xudtPlan.udtOld, udtTable, xudtPlan.lngNewLength, udtNew, udtEnd);
        if (!udtStatus.Ok()) return udtStatus;
        xudtPlan.strCertificateItem = xudtPlan.strCertificateItem.empty()
                                          ? udtEnd.strItem
                                          : xudtPlan.strCertificateItem + ", " + udtEnd.strItem;
        xudtPlan.udtTail = std::move(udtEnd.udtTail);
        xudtPlan.lngNewLength =
            xudtPlan.udtTail.lngOffset + static_cast<int64_t>(xudtPlan.udtTail.bytData.size());
    } else if (xudtOptions.blnChecksum) {
        xudtPlan.udtBytes = Differences(xudtPlan.udtOld, udtNew);
        const pe::ReadFunction fnRead = modVarnoxFile::ReaderOf(xudtImage.hFile);
        udtStatus = pe::ComputeChecksum(modPeBody::OverlayReader(fnRead, xudtPlan.udtRuns),
                                        xudtPlan.lngNewLength, udtNew.Optional(pl::kCheckSum),
                                        PatchOf(xudtPlan), udtNew.lngCheckSum);
        if (udtStatus.Ok() && xudtPlan.lngNewLength == xudtPlan.udtOld.lngFileLength)
            udtStatus = pe::CheckLength(fnRead, xudtPlan.lngNewLength);
        if (!udtStatus.Ok()) return udtStatus;
        udtStatus = pe::EncodeFields(udtNew);
        if (!udtStatus.Ok()) return udtStatus;
    }
    xudtPlan.udtBytes = Differences(xudtPlan.udtOld, udtNew);
    if (xudtOptions.blnDryRun || xudtOptions.blnJson) AddRunBytes(xudtPlan);
    xudtPlan.strItems = DescribeChange(xudtPlan);
    return Success();
}

// The runs outside the headers, a write each.
Status WriteRuns(vp::FileHandle xhFile, const Plan& xudtPlan) {
    for (const modPeBody::Run& udtRun : xudtPlan.udtRuns) {
        const Status udtStatus = vp::WriteAt(xhFile, udtRun.lngOffset, udtRun.bytNew.data(),
                                             static_cast<int64_t>(udtRun.bytNew.size()));
        if (!udtStatus.Ok()) return udtStatus;
    }
    return Success();
}

// One write of the changed header bytes, one of each run outside them,
// then the new length and the old times. A failure after the first byte
// went out is kWrittenInPart.
Status WriteInPlace(OpenImage& xudtImage, const Plan& xudtPlan) {
    const pe::Patch udtPatch = PatchOf(xudtPlan);
    if (!udtPatch.bytData.empty()) {
        const Status udtStatus =
            vp::WriteAt(xudtImage.hFile, udtPatch.lngOffset, udtPatch.bytData.data(),
                        static_cast<int64_t>(udtPatch.bytData.size()));
        if (!udtStatus.Ok())
            return Prefixed("cannot write: ", AsKind(StatusKind::kWrittenInPart, udtStatus));
    }
    if (const Status udtStatus = WriteRuns(xudtImage.hFile, xudtPlan); !udtStatus.Ok())
        return Prefixed("cannot write: ", AsKind(StatusKind::kWrittenInPart, udtStatus));
    const pe::Patch& udtTail = xudtPlan.udtTail;
    const int64_t lngCut = udtTail.bytData.empty() ? xudtPlan.lngNewLength : udtTail.lngOffset;
    if (lngCut < xudtPlan.udtOld.lngFileLength ||
        (udtTail.bytData.empty() && lngCut != xudtPlan.udtOld.lngFileLength)) {
        const Status udtStatus = vp::SetLength(xudtImage.hFile, lngCut);
        if (!udtStatus.Ok())
            return Prefixed("cannot shorten: ", AsKind(StatusKind::kWrittenInPart, udtStatus));
    }
    if (!udtTail.bytData.empty()) {
        const Status udtStatus =
            vp::WriteAt(xudtImage.hFile, udtTail.lngOffset, udtTail.bytData.data(),
                        static_cast<int64_t>(udtTail.bytData.size()));
        if (!udtStatus.Ok())
            return Prefixed("cannot write: ", AsKind(StatusKind::kWrittenInPart, udtStatus));
    }
    return Success();
}

// The edited copy: the input's bytes up to the new length, then the
// changed bytes over them, into a temporary file beside the output,
// which then takes the input's mode bits (and with --preserve-dates its
// times) and replaces the output. On failure the temporary file goes and
// the output stays as it was.
Status WriteCopy(const OpenImage& xudtInput, const std::string& xstrOutput, const Plan& xudtPlan,
                 const vp::FileTimes* xudtTimes) {
    vp::FileHandle hOutput = vp::kNoFile;
    std::string strTemporary;
    Status udtStatus = vp::CreateTemporary(xstrOutput, hOutput, strTemporary);
    if (!udtStatus.Ok())
        return Prefixed("cannot create a file beside " + NameText(xstrOutput) + ": ", udtStatus);
    int64_t lngCopied = 0;
    const pe::Patch& udtTail = xudtPlan.udtTail;
    const int64_t lngKept = udtTail.bytData.empty() ? xudtPlan.lngNewLength : udtTail.lngOffset;
    udtStatus = Prefixed("cannot copy to " + NameText(xstrOutput) + ": ",
                         vp::CopyBytes(xudtInput.hFile, hOutput, lngKept, lngCopied));
    if (udtStatus.Ok() && lngCopied != lngKept)
        udtStatus = Failure("the file shrank while it was read");
    if (udtStatus.Ok() && !udtTail.bytData.empty())
        udtStatus = Prefixed("cannot write " + NameText(xstrOutput) + ": ",
                             vp::WriteAt(hOutput, udtTail.lngOffset, udtTail.bytData.data(),
                                         static_cast<int64_t>(udtTail.bytData.size())));
    const pe::Patch udtPatch = PatchOf(xudtPlan);
    if (udtStatus.Ok() && !udtPatch.bytData.empty())
        udtStatus = Prefixed("cannot write " + NameText(xstrOutput) + ": ",
                             vp::WriteAt(hOutput, udtPatch.lngOffset, udtPatch.bytData.data(),
                                         static_cast<int64_t>(udtPatch.bytData.size())));
    if (udtStatus.Ok())
        udtStatus =
            Prefixed("cannot write " + NameText(xstrOutput) + ": ", WriteRuns(hOutput, xudtPlan));
    if (udtStatus.Ok() && xudtPlan.lngNewLength == xudtPlan.udtOld.lngFileLength)
        udtStatus =
            pe::CheckLength(modVarnoxFile::ReaderOf(xudtInput.hFile), xudtPlan.lngNewLength);
    if (udtStatus.Ok())
        udtStatus = Prefixed(
            "cannot write " + NameText(xstrOutput) + ": ",
            vp::CommitTemporary(xudtInput.hFile, xudtTimes, hOutput, strTemporary, xstrOutput));
    if (!udtStatus.Ok()) vp::DiscardTemporary(hOutput, strTemporary);
    return udtStatus;
}

std::string JsonBytes(const Plan& xudtPlan) {
    std::string strOut;
    for (const ByteChange& udtByte : xudtPlan.udtBytes)
        strOut += (strOut.empty() ? "[" : ",[") + std::to_string(udtByte.lngOffset) + "," +
                  std::to_string(udtByte.bytOld) + "," + std::to_string(udtByte.bytNew) + "]";
    return "[" + strOut + "]";
}

std::string JsonChange(const std::string& xstrName, const Options& xudtOptions,
                       const Plan& xudtPlan) {
    modVarnoxPrint::Facts udtBefore = modVarnoxPrint::FactsOf(xudtPlan.udtOld);
    pe::PeHeaders udtAfterHeaders = xudtPlan.udtNew;
    udtAfterHeaders.lngFileLength = xudtPlan.lngNewLength;
    modVarnoxPrint::Facts udtAfter = modVarnoxPrint::FactsOf(udtAfterHeaders);
    if (xudtOptions.blnReproducible) {
        udtBefore.blnStamps = udtAfter.blnStamps = true;
        udtBefore.udtStamps = udtAfter.udtStamps = xudtPlan.udtStamps;
        for (modPeStamps::Stamp& udtStamp : udtAfter.udtStamps)
            udtStamp.lngValue = udtAfterHeaders.lngTimeDateStamp;
    }
    return "{" + JsonName("file", xstrName) +
           (xudtOptions.strOutput ? "," + JsonName("output", *xudtOptions.strOutput) : "") +
           JsonField("dry_run", xudtOptions.blnDryRun ? "true" : "false") +
           JsonField("changed", xudtPlan.Changes() ? "true" : "false") +
           JsonField("changes", JsonList(xudtPlan.strItems)) +
           JsonField("warnings", JsonList(xudtPlan.strWarnings)) +
           JsonField("bytes", JsonBytes(xudtPlan)) +
           (xudtPlan.lngRelocations >= 0
                ? JsonField("relocations", std::to_string(xudtPlan.lngRelocations))
                : std::string()) +
           JsonField("before", "{" + modVarnoxPrint::JsonFacts(udtBefore).substr(1) + "}") +
           JsonField("after", "{" + modVarnoxPrint::JsonFacts(udtAfter).substr(1) + "}") +
           JsonField("breaks_signature", xudtPlan.blnBreaksSignature ? "true" : "false") + "}";
}

std::string WarningsText(const Plan& xudtPlan) {
    std::string strOut;
    for (const std::string& strWarning : xudtPlan.strWarnings) strOut += "; warning: " + strWarning;
    return strOut;
}

// The new base of the next file rebased: the cursor itself upwards, the
// image's range below it downwards.
Status BaseOf(const Options& xudtOptions, const pe::PeHeaders& xudtHeaders,
              const RebaseCursor* xudtCursor, uint64_t& xlngBase) {
    const RebaseCursor udtCursor =
        xudtCursor != nullptr ? *xudtCursor : RebaseCursor{*xudtOptions.lngRebase, false};
    if (udtCursor.blnFull) return Failure("no address is left above the images rebased before it");
    if (!xudtOptions.blnRebaseDown) {
        xlngBase = udtCursor.lngNext;
        return Success();
    }
    const uint64_t lngSpan = modPeRebase::Span(xudtHeaders);
    if (lngSpan > udtCursor.lngNext || udtCursor.lngNext - lngSpan == 0)
        return Failure("its image (" + Hex(lngSpan, 1) +
                       " bytes in 64 KiB steps) has no room below " + Hex(udtCursor.lngNext, 1));
    xlngBase = udtCursor.lngNext - lngSpan;
    return Success();
}

// The image took its range: the next file's begins above it, or ends
// where it begins.
void TakeRange(const pe::PeHeaders& xudtHeaders, uint64_t xlngBase, const Options& xudtOptions,
               RebaseCursor* xudtCursor) {
    if (xudtCursor == nullptr) return;
    const uint64_t lngSpan = modPeRebase::Span(xudtHeaders);
    if (xudtOptions.blnRebaseDown) {
        xudtCursor->lngNext = xlngBase;
    } else if (lngSpan >= 0 - xlngBase) {
        xudtCursor->blnFull = true;
    } else {
        xudtCursor->lngNext = xlngBase + lngSpan;
    }
}

// How a failed change of one file is reported: as a line, or with --json
// as an object with the reason.
struct FailureReports {
    std::string strName;
    bool blnJson = false;
    // The reason as it is: nothing was opened, or the reason says what
    // became of the file.
    FileReport AsIs(const std::string& xstrReason) const {
        return blnJson ? FileReport{false, modVarnoxPrint::JsonError(strName, xstrReason), {}}
                       : FileReport{false, NameText(strName) + ": " + xstrReason, {}};
    }
    // A failure that left the file as it was.
    FileReport Unchanged(const std::string& xstrReason) const {
        return blnJson
                   ? AsIs(xstrReason)
                   : FileReport{false,
                                NameText(strName) + ": " + xstrReason + "; the file is unchanged",
                                {}};
    }
};

// A step of ChangeFile: nothing when it succeeded, else the failure's report.
using StepFailure = std::optional<FileReport>;

// The output may be the input under another name (a path through other
// folders, a link): that is found out before anything is opened for
// writing.
StepFailure CheckOutput(const std::string& xstrPath, const Options& xudtOptions,
                        const FailureReports& xudtFailed) {
    if (!xudtOptions.strOutput) return std::nullopt;
    bool blnSame = false;
    const Status udtStatus = vp::SameFile(xstrPath, *xudtOptions.strOutput, blnSame);
    if (!udtStatus.Ok()) return xudtFailed.AsIs(udtStatus.strReason);
    if (blnSame) return xudtFailed.Unchanged("--output names the input file");
    // Replacing a read-only output would be a write the file's mode
    // refuses, which renaming over it would not notice.
    if (!xudtOptions.blnDryRun && vp::IsReadOnlyFile(*xudtOptions.strOutput))
        return xudtFailed.Unchanged("--output " + NameText(*xudtOptions.strOutput) +
                                    " is read-only");
    return std::nullopt;
}

// The times as they were before the file was opened, for
// --preserve-dates: reading it may move its access time.
StepFailure TakeTimes(const std::string& xstrPath, const Options& xudtOptions,
                      vp::FileTimes& xudtTimes, const FailureReports& xudtFailed) {
    if (!xudtOptions.blnPreserveDates) return std::nullopt;
    const Status udtStatus = vp::PathTimes(xstrPath, xudtTimes);
    if (!udtStatus.Ok()) return xudtFailed.AsIs(udtStatus.strReason);
    return std::nullopt;
}

// Opens the file and plans the change. Planning needs read access only: a
// dry run, and a change that changes nothing, succeed on a read-only file
// (or mount). A change in place opens the file for writing at once when it
// may; when it may not, the file is read and xstrNotWritable keeps the
// reason, given only if there is something to write.
StepFailure OpenAndPlan(const std::string& xstrPath, const Options& xudtOptions,
                        const RebaseCursor* xudtCursor, OpenImage& xudtImage, Plan& xudtPlan,
                        uint64_t& xlngBase, std::string& xstrNotWritable,
                        const FailureReports& xudtFailed) {
    const bool blnInPlace = !xudtOptions.blnDryRun && !xudtOptions.strOutput;
    Status udtStatus = modVarnoxFile::Open(xstrPath, blnInPlace, xudtImage);
    if (blnInPlace && udtStatus.Kind() == StatusKind::kNotOpened) {
        xstrNotWritable = udtStatus.strReason;
        udtStatus = modVarnoxFile::Open(xstrPath, false, xudtImage);
    }
    if (udtStatus.Kind() == StatusKind::kNotOpened) return xudtFailed.AsIs(udtStatus.strReason);
    if (udtStatus.Ok() && xudtOptions.lngRebase)
        udtStatus = BaseOf(xudtOptions, xudtImage.udtHeaders, xudtCursor, xlngBase);
    if (udtStatus.Ok()) udtStatus = PlanChange(xudtOptions, xudtImage, xlngBase, xudtPlan);
    if (!udtStatus.Ok()) return xudtFailed.Unchanged(udtStatus.strReason);
    return std::nullopt;
}

// Makes the planned change: the edited copy for --output, else the changed
// bytes in place; then the input's times go back, also when nothing was
// written to it: the reads may have moved its access time.
StepFailure Apply(const std::string& xstrPath, const Options& xudtOptions, OpenImage& xudtImage,
                  const Plan& xudtPlan, const vp::FileTimes& xudtTimes,
                  const std::string& xstrNotWritable, const FailureReports& xudtFailed) {
    if (xudtOptions.blnDryRun) return std::nullopt;
    const bool blnChanges = !xudtPlan.strItems.empty();
    const vp::FileTimes* udtKeptTimes = xudtOptions.blnPreserveDates ? &xudtTimes : nullptr;
    if (xudtOptions.strOutput) {
        const Status udtStatus =
            WriteCopy(xudtImage, *xudtOptions.strOutput, xudtPlan, udtKeptTimes);
        if (!udtStatus.Ok())
            return xudtFailed.Unchanged(udtStatus.strReason + "; " +
                                        NameText(*xudtOptions.strOutput) + " is as it was");
    } else if (blnChanges) {
        if (!xstrNotWritable.empty()) return xudtFailed.AsIs(xstrNotWritable);
        const Status udtStatus = WriteInPlace(xudtImage, xudtPlan);
        if (udtStatus.Kind() == StatusKind::kWrittenInPart)
            return xudtFailed.AsIs(udtStatus.strReason + "; the file may be changed in part");
        if (!udtStatus.Ok()) return xudtFailed.Unchanged(udtStatus.strReason);
    }
    if (udtKeptTimes != nullptr) {
        const Status udtStatus = vp::RestoreTimes(xstrPath, xudtTimes);
        if (!udtStatus.Ok())
            return xudtFailed.AsIs(
                "cannot keep the dates: " + udtStatus.strReason +
                (blnChanges ? "; the change is made" : "; the file is unchanged"));
    }
    return std::nullopt;
}

// The report of a change that succeeded (or of a dry run).
FileReport Report(const std::string& xstrName, const Options& xudtOptions, const Plan& xudtPlan) {
    if (xudtOptions.blnJson) return {true, JsonChange(xstrName, xudtOptions, xudtPlan), {}};
    const std::string strTarget =
        xudtOptions.strOutput ? NameText(xstrName) + " -> " + NameText(*xudtOptions.strOutput)
                              : NameText(xstrName);
    if (xudtPlan.strItems.empty())
        return {true, strTarget + ": " + UnchangedText(xudtOptions, xudtPlan.udtOld), {}};
    const std::string strChange = Joined(xudtPlan.strItems, ", ");
    if (xudtOptions.blnDryRun)
        return {true,
                strTarget + ": would change " + strChange + " (dry run)" +
                    (xudtPlan.blnBreaksSignature ? "; the signature would no longer verify" : "") +
                    WarningsText(xudtPlan),
                CmpLines(xudtPlan)};
    return {true,
            strTarget + ": " + strChange +
                (xudtPlan.blnBreaksSignature ? "; the signature no longer verifies" : "") +
                WarningsText(xudtPlan),
            {}};
}

}  // namespace

FileReport ChangeFile(const std::string& xstrPath, const Options& xudtOptions,
                      RebaseCursor* xudtCursor) {
    const std::string strName = vp::FoundName(xstrPath);
    const FailureReports udtFailed{strName, xudtOptions.blnJson};
    vp::FileTimes udtTimes;
    OpenImage udtImage;
    Plan udtPlan;
    std::string strNotWritable;
    uint64_t lngBase = 0;
    StepFailure udtFailure = CheckOutput(xstrPath, xudtOptions, udtFailed);
    if (!udtFailure) udtFailure = TakeTimes(xstrPath, xudtOptions, udtTimes, udtFailed);
    if (!udtFailure)
        udtFailure = OpenAndPlan(xstrPath, xudtOptions, xudtCursor, udtImage, udtPlan, lngBase,
                                 strNotWritable, udtFailed);
    if (!udtFailure)
        udtFailure =
            Apply(xstrPath, xudtOptions, udtImage, udtPlan, udtTimes, strNotWritable, udtFailed);
    if (udtFailure) return *udtFailure;
    if (xudtOptions.lngRebase) TakeRange(udtImage.udtHeaders, lngBase, xudtOptions, xudtCursor);
    return Report(strName, xudtOptions, udtPlan);
}

}  // namespace modVarnoxChange
