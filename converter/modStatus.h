// modStatus: how Varnox's operations report failure. Every operation of the
// options form, its headers and its platform layer that can fail returns a
// Status and gives its results through parameters. A Status is empty for
// success, else it holds the reason in words that complete "prog.exe: ..."
// ("cannot read: Input/output error", "is read-only") and the kind of the
// failure, which the code tests where the next step depends on it.
#pragma once

#include <string>
#include <utility>

namespace modStatus {

enum class StatusKind {
    kSuccess,
    kFailure,        // any failure the caller reports as it is
    kNotOpened,      // the file could not be opened as asked: nothing of it was read
    kWrittenInPart,  // a write to the file failed after some of it was made
};

struct [[nodiscard]] Status {
    std::string strReason;  // empty: success
    StatusKind enmKind = StatusKind::kFailure;
    bool Ok() const { return strReason.empty(); }
    // The kind; a Status without a reason is a success whatever it was given.
    StatusKind Kind() const { return Ok() ? StatusKind::kSuccess : enmKind; }
};

inline Status Success() {
    return Status{std::string(), StatusKind::kSuccess};
}

inline Status Failure(std::string xstrReason) {
    return Status{std::move(xstrReason), StatusKind::kFailure};
}

inline Status Failure(StatusKind xenmKind, std::string xstrReason) {
    return Status{std::move(xstrReason), xenmKind};
}

// The reason with a lead-in, for a failure reported further up: "cannot
// read: " + the system's text. The kind stays.
inline Status Prefixed(const std::string& xstrLeadIn, const Status& xudtStatus) {
    return xudtStatus.Ok() ? xudtStatus
                           : Failure(xudtStatus.enmKind, xstrLeadIn + xudtStatus.strReason);
}

// The same failure as another kind.
inline Status AsKind(StatusKind xenmKind, const Status& xudtStatus) {
    return xudtStatus.Ok() ? xudtStatus : Failure(xenmKind, xudtStatus.strReason);
}

}  // namespace modStatus
