// Keys typed ahead: the bytes a line discipline made of them, taken back.
//
// The discipline changes a typed CR or NL by three input flags. The table
// gives what each of the two keys becomes under them; a queued byte is read
// back as the key that becomes it, Enter (CR) first when both do, and
// unchanged when none does.
#include <array>

#include "posix/translate.h"

namespace clsconsole::detail::posixcon {
namespace {

constexpr unsigned char kCr = '\r';
constexpr unsigned char kNl = '\n';
constexpr int kDropped = -1;

struct LineEndRule {
    tcflag_t flag;
    unsigned char typed;
    int becomes;  // the byte queued, or kDropped
};

// In the discipline's order: IGNCR before ICRNL for a CR; INLCR for a NL.
constexpr std::array<LineEndRule, 3> kLineEndRules = {{
    {IGNCR, kCr, kDropped},
    {ICRNL, kCr, kNl},
    {INLCR, kNl, kCr},
}};

// What the discipline queues for a typed CR or NL.
int Queued(unsigned char typed, tcflag_t inputFlags) {
    for (const LineEndRule& rule : kLineEndRules) {
        if (rule.typed == typed && (inputFlags & rule.flag) != 0) return rule.becomes;
    }
    return typed;
}

}  // namespace

unsigned char TypedAheadByte(unsigned char queued, tcflag_t inputFlags) {
    if (queued != kCr && queued != kNl) return queued;
    for (unsigned char typed : {kCr, kNl}) {
        if (Queued(typed, inputFlags) == queued) return typed;
    }
    return queued;
}

}  // namespace clsconsole::detail::posixcon
