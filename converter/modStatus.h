// modStatus: how Varnox's operations report failure. Every operation of the
// options form, its headers and its platform layer that can fail returns a
// Status and gives its results through parameters. A Status is empty for
// success, else it holds the reason in words that complete "prog.exe: ..."
// ("cannot read: Input/output error", "is read-only").
#pragma once

#include <string>
#include <utility>

namespace modStatus {

struct [[nodiscard]] Status {
    std::string strReason;  // empty: success
    bool Ok() const { return strReason.empty(); }
};

inline Status Success() {
    return Status{};
}

inline Status Failure(std::string xstrReason) {
    return Status{std::move(xstrReason)};
}

// The reason with a lead-in, for a failure reported further up: "cannot
// read: " + the system's text.
inline Status Prefixed(const std::string& xstrLeadIn, const Status& xudtStatus) {
    return xudtStatus.Ok() ? xudtStatus : Failure(xstrLeadIn + xudtStatus.strReason);
}

}  // namespace modStatus
