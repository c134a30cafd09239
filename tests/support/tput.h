// The terminfo database as ncurses' own tools read it: the oracle for the
// sequences the console backend takes from a terminal's entry.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// What `tput -T term words` prints (a capability, with its parameter if it
// takes one), padding left out as tput leaves it out when it writes to no
// terminal; "" where the entry lacks the capability.
inline std::string Tput(std::string_view term, std::string_view words) {
    std::string command =
        "tput -T '" + std::string(term) + "' " + std::string(words) + " 2>/dev/null </dev/null";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[256];
    for (size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        out.append(buffer, count);
    }
    ::pclose(pipe);
    return out;
}

// Whether the entry has the boolean capability (tput's exit status 0).
inline bool TputFlag(std::string_view term, std::string_view name) {
    std::string command =
        "tput -T '" + std::string(term) + "' " + std::string(name) + " >/dev/null 2>&1 </dev/null";
    int status = std::system(command.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The sequence a table of words stands for: each word is either tput's
// answer for "capability [parameter]" or, after a '=', literal bytes.
inline std::string Expected(std::string_view term, const std::vector<std::string_view>& words) {
    std::string out;
    for (std::string_view word : words) {
        out += word.starts_with('=') ? std::string(word.substr(1)) : Tput(term, word);
    }
    return out;
}

}  // namespace e2e
