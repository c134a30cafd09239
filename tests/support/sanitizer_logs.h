// Sanitizer reports of a program run in a pty. A report written to the
// terminal would only land on the screen, so the run sends reports to files
// in its own folder instead, and a test fails when one appears. In a build
// without sanitizers the options are ignored and no file ever appears.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "test_files.h"

namespace e2e {

inline constexpr const char* kSanitizerLog = "sanitizer";

// ASAN_OPTIONS, UBSAN_OPTIONS and TSAN_OPTIONS as the test's environment has
// them, with the reports sent to <folder>/sanitizer.<pid>. With
// keepSegv false the sanitizers leave SIGSEGV alone, so that the crash
// guard's own handling of it is what runs.
inline std::map<std::string, std::string> SanitizerEnvironment(const TempDir& dir,
                                                               bool keepSegv = true) {
    std::map<std::string, std::string> env;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* value = std::getenv(name);
        std::string options = value ? std::string(value) + ":" : "";
        options += "log_path=" + (dir / kSanitizerLog);
        if (!keepSegv) options += ":handle_segv=0";
        env[name] = options;
    }
    return env;
}

// Every sanitizer report in the folder, with its file name, or "" when none.
inline std::string SanitizerReports(const TempDir& dir) {
    std::string reports;
    for (const std::string& name : dir.Names())
        if (name.rfind(kSanitizerLog, 0) == 0)
            reports += "---- " + name + "\n" + ReadFile(dir / name);
    return reports;
}

}  // namespace e2e
