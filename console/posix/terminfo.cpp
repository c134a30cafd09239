// What the terminal understands, from its terminfo entry (ncurses' libtinfo),
// looked up once when the backend starts. Everything else in the backend
// works from the TerminalCaps this gives and never asks terminfo again, so
// the translations stay pure and the restore guard, which may run in a
// signal handler, only writes strings made here.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "posix/translate.h"

// term.h defines short macros (lines, columns, ...): it comes last, and none
// of its capability macros is used.
#include <curses.h>
#include <term.h>

namespace clsconsole::detail::posixcon {
namespace {

// A string capability of the entry set up last; empty when it lacks it.
std::string StringCap(const char* name) {
    char* value = tigetstr(name);
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
    return value;
}

// A capability with its one parameter filled in, padding removed.
std::string WithParameter(const std::string& capability, int parameter) {
    if (capability.empty()) return {};
    const char* filled = tiparm(capability.c_str(), parameter);
    return filled == nullptr ? std::string() : WithoutPadding(filled);
}

TerminalCaps FromEntry() {
    TerminalCaps caps;
    caps.escapes = true;
    const std::string setaf = StringCap("setaf");
    const std::string setab = StringCap("setab");
    const int colours = tigetnum("colors");
    caps.colours = setaf.empty() || colours < 8 ? 0 : colours;
    const int named = caps.colours >= 16 ? 16 : caps.colours;
    for (int colour = 0; colour < named; ++colour) {
        caps.foreground[static_cast<size_t>(colour)] = WithParameter(setaf, colour);
        caps.background[static_cast<size_t>(colour)] = WithParameter(setab, colour);
    }
    caps.reset = WithoutPadding(StringCap("sgr0"));
    caps.bold = WithoutPadding(StringCap("bold"));
    caps.reverse = WithoutPadding(StringCap("rev"));
    caps.underline = WithoutPadding(StringCap("smul"));
    caps.hide = WithoutPadding(StringCap("civis"));
    caps.show = WithoutPadding(StringCap("cnorm"));
    const std::string shape = StringCap("Ss");
    caps.shapes = {WithParameter(shape, 0), WithParameter(shape, 1), WithParameter(shape, 3)};
    caps.wrapOn = WithoutPadding(StringCap("smam"));
    caps.wrapOff = WithoutPadding(StringCap("rmam"));
    const std::string statusStart = StringCap("tsl");
    if (tigetflag("XT") > 0) {
        caps.titleStart = "\x1b]2;";
        caps.titleEnd = "\x07";
        caps.titleStack = true;
    } else if (tigetflag("hs") > 0 && !statusStart.empty()) {
        caps.titleStart = WithoutPadding(statusStart);
        caps.titleEnd = WithoutPadding(StringCap("fsl"));
        caps.titleStack = caps.titleStart.starts_with("\x1b]");
    }
    return caps;
}

}  // namespace

std::string WithoutPadding(std::string_view capability) {
    std::string out;
    out.reserve(capability.size());
    for (size_t i = 0; i < capability.size(); ++i) {
        if (capability.substr(i, 2) == "$<") {
            size_t end = capability.find('>', i + 2);
            const bool padding =
                end != std::string_view::npos &&
                capability.substr(i + 2, end - i - 2).find_first_not_of("0123456789.*/") ==
                    std::string_view::npos;
            if (padding) {
                i = end;
                continue;
            }
        }
        out += capability[i];
    }
    return out;
}

TerminalCaps LookUpCaps(const char* term) {
    if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return {};
    int error = 0;
    if (setupterm(term, STDOUT_FILENO, &error) != OK) return {};
    TerminalCaps caps = FromEntry();
    TERMINAL* entry = set_curterm(nullptr);
    if (entry != nullptr) del_curterm(entry);
    return caps;
}

const TerminalCaps& ProcessCaps() {
    static const auto* caps = new TerminalCaps(LookUpCaps(std::getenv("TERM")));
    return *caps;
}

}  // namespace clsconsole::detail::posixcon
