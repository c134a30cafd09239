// Windows backend of modVarnoxTimestamp: the HTTP post with WinHTTP, the
// nonce from BCryptGenRandom.
//
// The URL is split by WinHttpCrackUrl; only http and https are taken,
// redirects are not followed, and the system's proxy settings are not used.
// Each step (name resolution, connection, sending, receiving) is bounded by
// the timeout through WinHttpSetTimeouts, and the whole exchange too: it
// runs on a thread of its own, which the caller waits for until the
// deadline and then leaves behind (Wine's WinHTTP neither times a response
// out by itself nor ends a waiting call when its handle is closed; the
// thread's state is its own, freed by whichever of the two ends last).
#include <windows.h>
// windows.h first: bcrypt.h and winhttp.h need its types.
#include <bcrypt.h>
#include <winhttp.h>

#include <cstdio>

#include "modVarnoxTimestamp.h"

namespace modVarnoxTimestamp {
namespace {

std::string Failed(const char* step, DWORD error) {
    if (error == ERROR_WINHTTP_TIMEOUT) return "Timeout: no answer in time";
    char text[96];
    std::snprintf(text, sizeof text, "%s failed (WinHTTP error %lu)", step,
                  static_cast<unsigned long>(error));
    return text;
}

std::wstring Wide(const std::string& text) {
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                            length);
    return wide;
}

// A WinHTTP handle, closed with it unless released.
struct Handle {
    HINTERNET handle = nullptr;
    explicit Handle(HINTERNET value) : handle(value) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (handle != nullptr) WinHttpCloseHandle(handle);
    }
};

// Sends the query on the open request and reads the reply.
modStatus::Status Exchange(HINTERNET request, const std::vector<uint8_t>& body, HttpReply& reply) {
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    static constexpr wchar_t kHeaders[] =
        L"Content-Type: application/timestamp-query\r\nAccept: application/timestamp-reply\r\n";
    const DWORD length = static_cast<DWORD>(body.size());
    if (!WinHttpSendRequest(request, kHeaders, static_cast<DWORD>(-1L),
                            const_cast<uint8_t*>(body.data()), length, length, 0))
        return modStatus::Failure(Failed("WinHttpSendRequest", GetLastError()));
    if (!WinHttpReceiveResponse(request, nullptr))
        return modStatus::Failure(Failed("WinHttpReceiveResponse", GetLastError()));
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return modStatus::Failure(Failed("WinHttpQueryHeaders", GetLastError()));
    for (;;) {
        uint8_t buffer[16384];
        DWORD got = 0;
        if (!WinHttpReadData(request, buffer, sizeof buffer, &got))
            return modStatus::Failure(Failed("WinHttpReadData", GetLastError()));
        if (got == 0) break;
        if (reply.bytBody.size() + got > kMostReplyBytes)
            return modStatus::Failure("a reply of more than " + std::to_string(kMostReplyBytes) +
                                      " bytes");
        reply.bytBody.insert(reply.bytBody.end(), buffer, buffer + got);
    }
    reply.lngStatus = status;
    return modStatus::Success();
}

// The whole post, on the caller's thread.
modStatus::Status Post(const std::string& xstrUrl, const std::vector<uint8_t>& xbytBody,
                       int64_t xlngTimeoutMilliseconds, HttpReply& xudtReply) {
    xudtReply = HttpReply{};
    const std::wstring url = Wide(xstrUrl);
    URL_COMPONENTS parts = {};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
        return modStatus::Failure(Failed("WinHttpCrackUrl", GetLastError()));
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return modStatus::Failure("only http:// and https:// URLs are asked");
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    const Handle session(WinHttpOpen(L"Varnox", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0));
    if (session.handle == nullptr) return modStatus::Failure(Failed("WinHttpOpen", GetLastError()));
    const int timeout = static_cast<int>(
        xlngTimeoutMilliseconds > 0x7FFFFFFF ? 0x7FFFFFFF : xlngTimeoutMilliseconds);
    if (!WinHttpSetTimeouts(session.handle, timeout, timeout, timeout, timeout))
        return modStatus::Failure(Failed("WinHttpSetTimeouts", GetLastError()));
    const Handle connection(WinHttpConnect(session.handle, host.c_str(), parts.nPort, 0));
    if (connection.handle == nullptr)
        return modStatus::Failure(Failed("WinHttpConnect", GetLastError()));
    const Handle request(
        WinHttpOpenRequest(connection.handle, L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES,
                           parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (request.handle == nullptr)
        return modStatus::Failure(Failed("WinHttpOpenRequest", GetLastError()));
    return Exchange(request.handle, xbytBody, xudtReply);
}

// A post on a thread of its own: what it needs and what it gives, and two
// owners, the thread and the caller.
struct Job {
    std::string url;
    std::vector<uint8_t> body;
    int64_t timeout = 0;
    HttpReply reply;
    modStatus::Status status;
    volatile LONG owners = 2;

    void Leave() {
        if (InterlockedDecrement(&owners) == 0) delete this;
    }
    static DWORD WINAPI Run(LPVOID context) {
        auto* job = static_cast<Job*>(context);
        job->status = Post(job->url, job->body, job->timeout, job->reply);
        job->Leave();
        return 0;
    }
};

}  // namespace

modStatus::Status PostQuery(const std::string& xstrUrl, const std::vector<uint8_t>& xbytBody,
                            int64_t xlngTimeoutMilliseconds, HttpReply& xudtReply) {
    xudtReply = HttpReply{};
    auto* job = new Job{xstrUrl, xbytBody, xlngTimeoutMilliseconds, {}, {}, 2};
    HANDLE thread = CreateThread(nullptr, 0, &Job::Run, job, 0, nullptr);
    if (thread == nullptr) {
        delete job;
        return Post(xstrUrl, xbytBody, xlngTimeoutMilliseconds, xudtReply);
    }
    const DWORD wait = static_cast<DWORD>(
        xlngTimeoutMilliseconds > 0x7FFFFFFF ? 0x7FFFFFFF : xlngTimeoutMilliseconds);
    const bool ended = WaitForSingleObject(thread, wait) == WAIT_OBJECT_0;
    CloseHandle(thread);
    modStatus::Status status = modStatus::Failure(Failed("", ERROR_WINHTTP_TIMEOUT));
    if (ended) {
        status = job->status;
        xudtReply = job->reply;
    }
    job->Leave();
    return status;
}

modStatus::Status RandomBytes(size_t xlngCount, std::vector<uint8_t>& xbytOut) {
    xbytOut.assign(xlngCount, 0);
    if (BCryptGenRandom(nullptr, xbytOut.data(), static_cast<ULONG>(xlngCount),
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
        return modStatus::Failure("no random bytes: BCryptGenRandom failed");
    return modStatus::Success();
}

}  // namespace modVarnoxTimestamp
