// modVarnoxOptions: the options form's run. The arguments and the help are
// modVarnoxArguments', the texts modVarnoxTexts', --print, --brief,
// --json and --check modVarnoxPrint's (the --print block modVarnoxReport's),
// a change modVarnoxChange's, the opening of a
// file for either modVarnoxFile's; files are reached only through
// modVarnoxPlatform, the headers and the checksum are
// modPeImage's, the offsets modPeLayout's.
#include "modVarnoxOptions.h"

#include <cstdint>
#include <string>
#include <vector>

#include "modVarnoxArguments.h"
#include "modVarnoxChange.h"
#include "modVarnoxCrypto.h"
#include "modVarnoxPlatform.h"
#include "modVarnoxPrint.h"
#include "modVarnoxSign.h"

#ifndef VARNOX_VERSION
#error "VARNOX_VERSION must be set to the project's version"
#endif

namespace modVarnoxOptions {
namespace {

namespace vp = modVarnoxPlatform;
using modVarnoxArguments::Options;
using modVarnoxPrint::FileReport;

constexpr int32_t kExitSuccess = 0;
constexpr int32_t kExitFailed = 1;
constexpr int32_t kExitUsage = 2;

// Splits the text because WriteLine takes one line at a time. The final newline of the help text
// produces no extra empty line, since the loop ends when the start reaches the size; text after
// the last newline would still be written.
void WriteText(const std::string& xstrText) {
    size_t lngStart = 0;
    while (lngStart < xstrText.size()) {
        const size_t lngEnd = xstrText.find('\n', lngStart);
        vp::WriteLine(xstrText.substr(lngStart, lngEnd - lngStart), false);
        lngStart = lngEnd == std::string::npos ? xstrText.size() : lngEnd + 1;
    }
}

// Chooses the icon that EndOutput is given: information for success, an exclamation mark for a
// usage error and the error sign for a failure.
uint32_t BoxIcon(int32_t xlngStatus) {
    if (xlngStatus == kExitSuccess) return vp::MB_ICONINFORMATION;
    return xlngStatus == kExitUsage ? vp::MB_ICONEXCLAMATION : vp::MB_ICONHAND;
}

// A report that could not be written (a full disk, a closed pipe) fails
// the run; the changes it would have reported are made all the same, and
// standard error says so where it still can.
int32_t Finish(int32_t xlngStatus, bool xblnChanging = false) {
    const bool blnWritten = vp::EndOutput(BoxIcon(xlngStatus));
    if (blnWritten) return xlngStatus;
    vp::WriteLine(std::string("Varnox: the report could not be written in full") +
                      (xblnChanging ? "; the changes it reports are made" : ""),
                  true);
    return xlngStatus == kExitSuccess ? kExitFailed : xlngStatus;
}

}  // namespace

// Looks at the first argument alone, so "--print a.exe" is the options form and "a.exe --print" is
// not. No arguments give false, and that test must come first because front() needs an element.
bool IsOptionsForm(const std::vector<std::string>& xstrArgs) {
    return !xstrArgs.empty() && xstrArgs.front().starts_with("--");
}

int Run(const std::vector<std::string>& xstrArgs) {
    Options udtOptions;
    const modStatus::Status udtStatus = modVarnoxArguments::ParseArguments(xstrArgs, udtOptions);
    if (!udtStatus.Ok()) {
        vp::WriteLine("Varnox: " + udtStatus.strReason, true);
        return Finish(kExitUsage);
    }
    if (udtOptions.blnHelp) WriteText(modVarnoxArguments::HelpText());
    if (udtOptions.blnVersion) vp::WriteLine("Varnox (clsConsoleToolkit) " VARNOX_VERSION, false);
    if (udtOptions.blnHelp || udtOptions.blnVersion) return Finish(kExitSuccess);
    std::string strMissing;
    if (udtOptions.strCaFile && !modVarnoxCrypto::CanCheckChains(strMissing)) {
        vp::WriteLine("Varnox: --ca cannot be checked: " + strMissing, true);
        return Finish(kExitUsage);
    }
    modAuthenticodeSigner::Rules udtRules;
    udtRules.strRootsFile = udtOptions.strCaFile.value_or(std::string());
    int32_t lngStatus = kExitSuccess;
    modVarnoxChange::RebaseCursor udtCursor{udtOptions.lngRebase.value_or(0), false};
    for (const std::string& strPath : udtOptions.strFiles) {
        FileReport udtReport;
        if (udtOptions.blnCheck) {
            udtReport = modVarnoxPrint::CheckFile(strPath, udtOptions.blnJson, udtRules);
        } else if (udtOptions.strExtractSignature) {
            udtReport = modVarnoxSign::ExtractSignature(strPath, udtOptions);
        } else if (udtOptions.blnPrint) {
            udtReport = modVarnoxPrint::PrintFile(strPath, udtOptions.blnJson,
                                                  udtOptions.blnHeadersOnly, udtOptions.blnBrief);
        } else {
            udtReport = modVarnoxChange::ChangeFile(strPath, udtOptions, &udtCursor);
        }
        // A JSON line, and a check's finding, go to standard output even for
        // a failure, for scripts.
        const bool blnToOutput = udtReport.blnOk || udtOptions.blnJson || udtReport.blnFinding;
        vp::WriteLine(blnToOutput ? udtReport.strLine : "Varnox: " + udtReport.strLine,
                      !blnToOutput);
        for (const std::string& strMore : udtReport.strMore) vp::WriteLine(strMore, false);
        if (!udtReport.blnOk) lngStatus = kExitFailed;
    }
    return Finish(lngStatus, !udtOptions.blnCheck && !udtOptions.blnPrint && !udtOptions.blnDryRun);
}

}  // namespace modVarnoxOptions
