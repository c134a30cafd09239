// POSIX backend of modVarnoxTimestamp: the HTTP post with libcurl, the
// nonce from getrandom.
//
// libcurl is loaded when a time stamp is first asked for, as libcrypto is
// (libcrypto.h): only signing with --timestamp-url needs it, every other run
// would pay for loading it (and the TLS libraries it pulls in), and Varnox
// runs without it installed. The functions are typed from curl.h, so a
// mismatch fails to compile; the library is libcurl.so.4, the ABI curl.h
// has described since 2006. Only http and https are allowed, redirects are
// not followed, and the whole exchange is bounded by the timeout.
#include <curl/curl.h>
#include <dlfcn.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "modVarnoxTimestamp.h"

namespace modVarnoxTimestamp {
namespace {

constexpr const char* kLibraryName = "libcurl.so.4";

struct Curl {
    decltype(&curl_easy_init) init = nullptr;
    decltype(&curl_easy_setopt) setopt = nullptr;
    decltype(&curl_easy_perform) perform = nullptr;
    decltype(&curl_easy_getinfo) getinfo = nullptr;
    decltype(&curl_easy_cleanup) cleanup = nullptr;
    decltype(&curl_easy_strerror) strerror = nullptr;
    decltype(&curl_slist_append) listAppend = nullptr;
    decltype(&curl_slist_free_all) listFree = nullptr;
    std::string failure;  // why libcurl cannot be used; empty when it can
};

template <typename Function>
void Take(void* library, const char* name, Function& function, std::string& failure) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (function == nullptr && failure.empty()) failure = std::string("libcurl has no ") + name;
}

Curl LoadCurl() {
    Curl curl;
    void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        curl.failure = std::string("cannot load ") + kLibraryName + ": " +
                       (reason != nullptr ? reason : "unknown error");
        return curl;
    }
    // Kept loaded for the rest of the run.
    Take(library, "curl_easy_init", curl.init, curl.failure);
    Take(library, "curl_easy_setopt", curl.setopt, curl.failure);
    Take(library, "curl_easy_perform", curl.perform, curl.failure);
    Take(library, "curl_easy_getinfo", curl.getinfo, curl.failure);
    Take(library, "curl_easy_cleanup", curl.cleanup, curl.failure);
    Take(library, "curl_easy_strerror", curl.strerror, curl.failure);
    Take(library, "curl_slist_append", curl.listAppend, curl.failure);
    Take(library, "curl_slist_free_all", curl.listFree, curl.failure);
    return curl;
}

const Curl& TheCurl() {
    static const Curl curl = LoadCurl();
    return curl;
}

struct Sink {
    std::vector<uint8_t>* body;
    bool tooLong = false;
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
    Sink& sink = *static_cast<Sink*>(user);
    const size_t bytes = size * count;
    if (sink.body->size() + bytes > kMostReplyBytes) {
        sink.tooLong = true;
        return 0;  // ends the transfer
    }
    sink.body->insert(sink.body->end(), data, data + bytes);
    return bytes;
}

}  // namespace

modStatus::Status PostQuery(const std::string& xstrUrl, const std::vector<uint8_t>& xbytBody,
                            int64_t xlngTimeoutMilliseconds, HttpReply& xudtReply) {
    xudtReply = HttpReply{};
    const Curl& curl = TheCurl();
    if (!curl.failure.empty()) return modStatus::Failure(curl.failure);
    CURL* handle = curl.init();
    if (handle == nullptr) return modStatus::Failure("libcurl could not start a transfer");
    curl_slist* headers = curl.listAppend(nullptr, "Content-Type: application/timestamp-query");
    if (headers != nullptr) {
        curl_slist* more = curl.listAppend(headers, "Accept: application/timestamp-reply");
        if (more != nullptr) headers = more;
    }
    Sink sink{&xudtReply.bytBody};
    CURLcode code = CURLE_OK;
    // Each option is set in turn until one fails.
    const auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK) code = curl.setopt(handle, option, value);
    };
    set(CURLOPT_URL, xstrUrl.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(xlngTimeoutMilliseconds));
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(xbytBody.data()));
    set(CURLOPT_POSTFIELDSIZE, static_cast<long>(xbytBody.size()));
    set(CURLOPT_HTTPHEADER, headers);
    set(CURLOPT_WRITEFUNCTION, &Collect);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&sink));
    if (code == CURLE_OK) code = curl.perform(handle);
    long status = 0;
    if (code == CURLE_OK) code = curl.getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl.cleanup(handle);
    if (headers != nullptr) curl.listFree(headers);
    if (sink.tooLong)
        return modStatus::Failure("a reply of more than " + std::to_string(kMostReplyBytes) +
                                  " bytes");
    if (code != CURLE_OK) return modStatus::Failure(curl.strerror(code));
    xudtReply.lngStatus = status;
    return modStatus::Success();
}

modStatus::Status RandomBytes(size_t xlngCount, std::vector<uint8_t>& xbytOut) {
    xbytOut.assign(xlngCount, 0);
    size_t have = 0;
    while (have < xlngCount) {
        const ssize_t got = getrandom(xbytOut.data() + have, xlngCount - have, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0)
            return modStatus::Failure(std::string("no random bytes: ") + std::strerror(errno));
        have += static_cast<size_t>(got);
    }
    return modStatus::Success();
}

}  // namespace modVarnoxTimestamp
