// Shared by the console tests: access to the object's state, and helpers over
// the fake's records.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "clsConsole.h"
#include "fake_platform.h"
#include "log_texts.h"

// The object's state that the tests look at.
struct clsConsoleTestAccess {
    template <int V>
    static int32_t Result(const clsConsoleT<V>& console) {
        return console.m_lngResult;
    }
    template <int V>
    static std::wstring InFile(const clsConsoleT<V>& console) {
        return console.m_strInFile;
    }
    template <int V>
    static std::wstring OutFile(const clsConsoleT<V>& console) {
        return console.m_strOutFile;
    }
    template <int V>
    static bool RedirectsIn(const clsConsoleT<V>& console) {
        return console.m_blnRedirectIn != 0;
    }
    template <int V>
    static bool RedirectsOut(const clsConsoleT<V>& console) {
        return console.m_blnRedirectOut != 0;
    }
};

namespace test {

using Lines = std::vector<std::string>;

inline std::string Narrow(const std::wstring& text) {
    return modDeclarations::WideToAnsi(text);
}

inline std::wstring Wide(const std::string& text) {
    return modDeclarations::AnsiToWide(text);
}

// The trace entries from entry `from` on that begin with one of the prefixes.
inline Lines TraceOf(const Lines& prefixes, size_t from = 0) {
    Lines kept;
    const Lines& trace = fake::S().trace;
    for (size_t i = from; i < trace.size(); ++i) {
        const std::string& entry = trace[i];
        for (const std::string& prefix : prefixes) {
            if (entry.starts_with(prefix)) {
                kept.push_back(entry);
                break;
            }
        }
    }
    return kept;
}

// The trace from entry `from` on.
inline Lines TraceFrom(size_t from) {
    const Lines& trace = fake::S().trace;
    return Lines(trace.begin() + static_cast<std::ptrdiff_t>(std::min(from, trace.size())),
                 trace.end());
}

// The lines of a file in the fake, split at CR LF.
inline Lines FileLines(const std::string& name) {
    Lines lines;
    const std::string& content = fake::S().files[name];
    size_t start = 0;
    for (size_t end = content.find("\r\n"); end != std::string::npos;
         end = content.find("\r\n", start)) {
        lines.push_back(content.substr(start, end - start));
        start = end + 2;
    }
    if (start < content.size()) lines.push_back(content.substr(start) + " (no CR LF)");
    return lines;
}

// log "text" as the trace shows it.
inline std::string LogEntry(const std::string& line) {
    return "log " + fake::Quoted(line);
}

// The start of the trace entries of the log lines that begin with the text
// (one without characters that the trace escapes).
inline std::string LogEntryStart(const std::string& start) {
    return "log \"" + start;
}

// The log line of a write of count bytes with the shown text.
inline std::string WriteLine(int count, const std::string& shown) {
    return logtexts::Wrote(count, shown);
}

// Table cases print as their names.
template <class T>
requires requires(const T& testCase) {
    testCase.name;
}
void PrintTo(const T& testCase, std::ostream* os) {
    *os << testCase.name;
}

class FakeTest : public ::testing::Test {
  protected:
    void SetUp() override { fake::Reset(); }
    // A console taken over with the command-line tail.
    static std::unique_ptr<clsConsole> Initialized(const wchar_t* cmd) {
        auto console = std::make_unique<clsConsole>();
        console->Initialize(cmd);
        return console;
    }
};

// Distinct results for the calls of Initialize that store theirs, so a trace
// shows which call's result m_lngResult holds.
inline std::map<fake::Op, modDeclarations::BOOL> InitializeResults() {
    return {{fake::Op::kSetConsoleCtrlHandler, 11},  {fake::Op::kGetConsoleScreenBufferInfo, 13},
            {fake::Op::kGetConsoleCursorInfo, 14},   {fake::Op::kGetConsoleMode, 15},
            {fake::Op::kSetConsoleMode, 16},         {fake::Op::kSetConsoleCursorInfo, 17},
            {fake::Op::kSetConsoleTextAttribute, 18}};
}

}  // namespace test
