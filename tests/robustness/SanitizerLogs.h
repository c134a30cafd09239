// Sanitizer reports of a program run in a pty. A report written to the
// terminal would only land on the screen, so the run sends reports to files
// in its own folder instead, and a test fails when one appears. In a build
// without sanitizers the options are ignored and no file ever appears.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "TestFiles.h"

namespace e2e {

inline constexpr const char* kSanitizerLog = "sanitizer";

// ASAN_OPTIONS, UBSAN_OPTIONS and TSAN_OPTIONS as the test's environment has
// them, with the reports sent to <folder>/sanitizer.<pid>. With
// xblnKeepSegv false the sanitizers leave SIGSEGV alone, so that the crash
// guard's own handling of it is what runs.
inline std::map<std::string, std::string> SanitizerEnvironment(const TempDir& xobjDir,
                                                               bool xblnKeepSegv = true) {
    std::map<std::string, std::string> strEnv;
    for (const char* strName : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* strValue = std::getenv(strName);
        std::string strOptions = strValue ? std::string(strValue) + ":" : "";
        strOptions += "log_path=" + (xobjDir / kSanitizerLog);
        if (!xblnKeepSegv) strOptions += ":handle_segv=0";
        strEnv[strName] = strOptions;
    }
    return strEnv;
}

// Every sanitizer report in the folder, with its file name, or "" when none.
inline std::string SanitizerReports(const TempDir& xobjDir) {
    std::string strReports;
    for (const std::string& strName : xobjDir.Names())
        if (strName.rfind(kSanitizerLog, 0) == 0)
            strReports += "---- " + strName + "\n" + ReadFile(xobjDir / strName);
    return strReports;
}

// The programs' processes leave no core files (a SIGQUIT or SIGSEGV that
// ends one would otherwise write one): the limit is inherited.
inline void NoCoreFiles() {
    rlimit udtNone{0, 0};
    setrlimit(RLIMIT_CORE, &udtNone);
}

}  // namespace e2e
