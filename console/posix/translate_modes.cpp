// Console mode bits <-> termios, by table.
//
// Each row says which termios flag (or control character) a mode bit
// governs and what it is set to when the bit is asked for on or off. A row's
// flag is copied from the snapshot instead whenever the snapshot already had
// that bit as asked, so restoring the bits read at start restores the
// terminal exactly.
#include <unistd.h>

#include <cstring>

#include "posix/translate.h"

namespace clsconsole::detail::posixcon {
namespace {

using modDeclarations::ENABLE_ECHO_INPUT;
using modDeclarations::ENABLE_LINE_INPUT;
using modDeclarations::ENABLE_PROCESSED_INPUT;
using modDeclarations::ENABLE_PROCESSED_OUTPUT;
using modDeclarations::ENABLE_WRAP_AT_EOL_OUTPUT;

enum class Set { kOn, kOff, kKeep };

struct FlagRule {
    DWORD bit;
    tcflag_t termios::*field;
    tcflag_t mask;
    Set whenOn;
    Set whenOff;
};

// kLive: the snapshot's character, or `value` when the snapshot had it disabled.
enum class CharSet { kKeep, kLive, kValue, kDisabled };

struct CharSetting {
    CharSet kind;
    cc_t value;
};

struct CharRule {
    DWORD bit;
    int index;
    CharSetting whenOn;
    CharSetting whenOff;
};

constexpr FlagRule kInputFlags[] = {
    // ISIG stays on in every mode: Ctrl-\ (VQUIT) is Ctrl-Break, which
    // raises a control event also in mode 0.
    {ENABLE_PROCESSED_INPUT, &termios::c_lflag, ISIG, Set::kOn, Set::kOn},
    // A signal character must not discard what the terminal still holds.
    {ENABLE_PROCESSED_INPUT, &termios::c_lflag, NOFLSH, Set::kKeep, Set::kOn},
    // Ctrl-V (VLNEXT) and Ctrl-O are characters, not editing commands.
    {ENABLE_PROCESSED_INPUT, &termios::c_lflag, IEXTEN, Set::kOn, Set::kOff},
    // Ctrl-S and Ctrl-Q are characters, not flow control.
    {ENABLE_PROCESSED_INPUT, &termios::c_iflag, IXON, Set::kOn, Set::kOff},
    {ENABLE_LINE_INPUT, &termios::c_lflag, ICANON, Set::kOn, Set::kOff},
    // Enter becomes NL in the terminal in every mode, so that a line typed
    // ahead for the shell ends as a line there; a raw read hands NL over as
    // the CR that Enter is on Windows.
    {ENABLE_LINE_INPUT, &termios::c_iflag, ICRNL, Set::kOn, Set::kOn},
    {ENABLE_LINE_INPUT, &termios::c_iflag, INLCR | IGNCR, Set::kOff, Set::kOff},
    {ENABLE_ECHO_INPUT, &termios::c_lflag, ECHO, Set::kOn, Set::kOff},
    {ENABLE_ECHO_INPUT, &termios::c_lflag, ECHONL, Set::kKeep, Set::kOff},
};

constexpr CharRule kInputChars[] = {
    // Ctrl-C is the character 3 while Ctrl-C is not processed.
    {ENABLE_PROCESSED_INPUT, VINTR, {CharSet::kLive, 0x03}, {CharSet::kDisabled, 0}},
    {ENABLE_PROCESSED_INPUT, VSUSP, {CharSet::kLive, 0x1a}, {CharSet::kDisabled, 0}},
    {ENABLE_PROCESSED_INPUT, VQUIT, {CharSet::kLive, 0x1c}, {CharSet::kLive, 0x1c}},
    // A raw read returns as soon as one byte is there.
    {ENABLE_LINE_INPUT, VMIN, {CharSet::kKeep, 0}, {CharSet::kValue, 1}},
    {ENABLE_LINE_INPUT, VTIME, {CharSet::kKeep, 0}, {CharSet::kValue, 0}},
};

constexpr FlagRule kOutputFlags[] = {
    {ENABLE_PROCESSED_OUTPUT, &termios::c_oflag, OPOST, Set::kOn, Set::kOff},
    {ENABLE_PROCESSED_OUTPUT, &termios::c_oflag, ONLCR, Set::kOn, Set::kOff},
};

bool AsInSnapshot(DWORD bit, DWORD bits, DWORD snapshotBits) {
    return (bits & bit) == (snapshotBits & bit);
}

void ApplyFlag(termios& state, const termios& snapshot, const FlagRule& rule, DWORD bits,
               DWORD snapshotBits) {
    tcflag_t& field = state.*rule.field;
    if (AsInSnapshot(rule.bit, bits, snapshotBits)) {
        field = (field & ~rule.mask) | (snapshot.*rule.field & rule.mask);
        return;
    }
    Set set = (bits & rule.bit) != 0 ? rule.whenOn : rule.whenOff;
    if (set == Set::kOn) field |= rule.mask;
    if (set == Set::kOff) field &= ~rule.mask;
}

void ApplyChar(termios& state, const termios& snapshot, const CharRule& rule, DWORD bits,
               DWORD snapshotBits) {
    cc_t& slot = state.c_cc[rule.index];
    cc_t saved = snapshot.c_cc[rule.index];
    if (AsInSnapshot(rule.bit, bits, snapshotBits)) {
        slot = saved;
        return;
    }
    CharSetting setting = (bits & rule.bit) != 0 ? rule.whenOn : rule.whenOff;
    switch (setting.kind) {
        case CharSet::kKeep:
            break;
        case CharSet::kLive:
            slot = saved != _POSIX_VDISABLE ? saved : setting.value;
            break;
        case CharSet::kValue:
            slot = setting.value;
            break;
        case CharSet::kDisabled:
            slot = _POSIX_VDISABLE;
            break;
    }
}

}  // namespace

bool ProcessesCtrlC(const termios& state) {
    return (state.c_lflag & ISIG) != 0 && state.c_cc[VINTR] != _POSIX_VDISABLE;
}

DWORD InputModeOf(const termios& state) {
    DWORD bits = 0;
    if (ProcessesCtrlC(state)) bits |= ENABLE_PROCESSED_INPUT;
    if ((state.c_lflag & ICANON) != 0) bits |= ENABLE_LINE_INPUT;
    if ((state.c_lflag & ECHO) != 0) bits |= ENABLE_ECHO_INPUT;
    return bits;
}

termios InputTermios(const termios& current, const termios& snapshot, DWORD bits) {
    termios state = current;
    DWORD snapshotBits = InputModeOf(snapshot);
    for (const FlagRule& rule : kInputFlags) ApplyFlag(state, snapshot, rule, bits, snapshotBits);
    for (const CharRule& rule : kInputChars) ApplyChar(state, snapshot, rule, bits, snapshotBits);
    return state;
}

DWORD OutputModeOf(const termios& state, bool autowrap) {
    DWORD bits = 0;
    if ((state.c_oflag & OPOST) != 0 && (state.c_oflag & ONLCR) != 0) {
        bits |= ENABLE_PROCESSED_OUTPUT;
    }
    if (autowrap) bits |= ENABLE_WRAP_AT_EOL_OUTPUT;
    return bits;
}

termios OutputTermios(const termios& current, const termios& snapshot, DWORD bits) {
    termios state = current;
    DWORD snapshotBits = OutputModeOf(snapshot, true);
    for (const FlagRule& rule : kOutputFlags) ApplyFlag(state, snapshot, rule, bits, snapshotBits);
    return state;
}

bool SameTermios(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

}  // namespace clsconsole::detail::posixcon
