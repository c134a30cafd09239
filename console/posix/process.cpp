// Process facts: the executable's path, the command line, Sleep.
#include "posix/process.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>

#include "modDeclarations.h"
#include "posix/input.h"
#include "posix/last_error.h"

namespace posixcon = clsconsole::detail::posixcon;

namespace clsconsole::detail::posixcon {
namespace {

// The space goes in front of each item but the first, so an empty range gives an empty string.
// Arguments are not quoted: "a b" and "c" join to "a b c".
std::string Joined(std::vector<std::string>::const_iterator first,
                   std::vector<std::string>::const_iterator last) {
    std::string text;
    for (auto it = first; it != last; ++it) {
        if (it != first) text += ' ';
        text += *it;
    }
    return text;
}

}  // namespace

std::vector<std::string> ProcessArguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    // Read to the end of the stream, as files under /proc report a size of 0. If the open fails,
    // the result is an empty list.
    std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    size_t start = 0;
    // A NUL ends each argument, so empty ones are kept: "a\0\0b\0" gives "a", "" and "b", and the
    // last NUL adds no extra item.
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

std::string ProcessCommandLine() {
    std::vector<std::string> arguments = ProcessArguments();
    return Joined(arguments.begin(), arguments.end());
}

}  // namespace clsconsole::detail::posixcon

namespace modDeclarations {

// Like Windows: a path that does not fit is cut to nSize - 1 characters
// with its NUL, and nSize is returned.
DWORD GetModuleFileNameA(HANDLE hModule, char* lpFilename, DWORD nSize) {
    if (hModule != 0 || lpFilename == nullptr || nSize == 0) return posixcon::Fail(0, EINVAL);
    char path[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    if (length < 0) return posixcon::Fail(0, errno);
    if (length == 0 || static_cast<size_t>(length) >= sizeof path)
        return posixcon::Fail(0, ENAMETOOLONG);
    size_t copied = std::min<size_t>(static_cast<size_t>(length), nSize - 1);
    std::memcpy(lpFilename, path, copied);
    lpFilename[copied] = '\0';
    return static_cast<size_t>(length) < nSize ? static_cast<DWORD>(copied) : nSize;
}

std::string GetCommandTail() {
    std::vector<std::string> arguments = posixcon::ProcessArguments();
    // Without this check, begin() + 1 would step past the end of an empty list.
    if (arguments.empty()) return {};
    return posixcon::Joined(arguments.begin() + 1, arguments.end());
}

char PathSeparator() {
    return '/';
}

// Waits the time; a key that arrives while console input holds only records
// without a character (a size change) ends it early (SleepUnlessKey), so
// that the raw read, which sleeps between its polls while such records
// are pending, echoes that key at once.
void Sleep(DWORD dwMilliseconds) {
    posixcon::SleepUnlessKey(dwMilliseconds);
}

}  // namespace modDeclarations
