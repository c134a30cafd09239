// Windows backend of modVarnoxDigest: the system's BCrypt hash providers.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <cstdio>
#include <vector>

#include "modVarnoxDigest.h"
#include "win32/bcrypt_names.h"

namespace modVarnoxDigest {
namespace {

// Computes a digest piece by piece with BCrypt: the constructor opens a provider and creates a
// hash on it, Add feeds in bytes, and Finish reads the result out. They share one State, whose
// failure text is set by the first step that fails. From then on Add and Finish skip their BCrypt
// calls and report that same text, so an error in the constructor surfaces at the next call.
std::string Failure(const char* step, NTSTATUS status) {
    char text[64];
    // NTSTATUS is signed and negative for errors; the cast suits %lx, so an invalid handle prints
    // as 0xc0000008.
    std::snprintf(text, sizeof text, " failed (NTSTATUS 0x%08lx)",
                  static_cast<unsigned long>(status));
    return std::string("BCrypt ") + step + text;
}

}  // namespace

struct clsDigest::State {
    BCRYPT_ALG_HANDLE provider = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::vector<UCHAR> hashObject;  // the hash's working memory, which the caller provides
    std::string failure;            // why the computation cannot go on; empty while it can
};

clsDigest::clsDigest(DigestAlgorithm xenmAlgorithm) : m_udtState(std::make_unique<State>()) {
    State& state = *m_udtState;
    const wchar_t* name = varnox_win32::BcryptName(xenmAlgorithm);
    NTSTATUS status = BCryptOpenAlgorithmProvider(&state.provider, name, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) {
        state.provider = nullptr;
        state.failure = Failure("BCryptOpenAlgorithmProvider", status);
        return;
    }
    DWORD objectLength = 0;
    ULONG written = 0;
    status = BCryptGetProperty(state.provider, BCRYPT_OBJECT_LENGTH,
                               reinterpret_cast<PUCHAR>(&objectLength), sizeof objectLength,
                               &written, 0);
    if (!BCRYPT_SUCCESS(status)) {
        state.failure = Failure("BCryptGetProperty", status);
        return;
    }
    state.hashObject.resize(objectLength);
    status = BCryptCreateHash(state.provider, &state.hash, state.hashObject.data(), objectLength,
                              nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(status)) {
        state.hash = nullptr;
        state.failure = Failure("BCryptCreateHash", status);
    }
}

clsDigest::~clsDigest() {
    // The hash goes before its provider, and both before m_udtState frees hashObject. Either
    // handle is null if the constructor stopped early.
    if (m_udtState->hash != nullptr) BCryptDestroyHash(m_udtState->hash);
    if (m_udtState->provider != nullptr) BCryptCloseAlgorithmProvider(m_udtState->provider, 0);
}

modStatus::Status clsDigest::Add(const uint8_t* xbytData, size_t xlngLength) {
    State& state = *m_udtState;
    // BCryptHashData takes a 32-bit count.
    constexpr size_t kMostAtOnce = size_t{1} << 30;
    // 2.5 GiB goes in as 1, 1 and 0.5 GiB; a length of zero makes no call, and a failed piece ends
    // the loop.
    while (state.failure.empty() && xlngLength > 0) {
        const size_t count = xlngLength < kMostAtOnce ? xlngLength : kMostAtOnce;
        const NTSTATUS status =
            BCryptHashData(state.hash, const_cast<PUCHAR>(xbytData), static_cast<ULONG>(count), 0);
        if (!BCRYPT_SUCCESS(status)) state.failure = Failure("BCryptHashData", status);
        xbytData += count;
        xlngLength -= count;
    }
    return modStatus::Status{state.failure};
}

modStatus::Status clsDigest::Finish(std::vector<uint8_t>& xbytDigest) {
    State& state = *m_udtState;
    DWORD length = 0;
    ULONG written = 0;
    // The provider gives the digest's size, 32 bytes for SHA-256. After a failure length stays 0
    // and the buffer empty.
    if (state.failure.empty()) {
        const NTSTATUS status =
            BCryptGetProperty(state.provider, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length),
                              sizeof length, &written, 0);
        if (!BCRYPT_SUCCESS(status)) state.failure = Failure("BCryptGetProperty", status);
    }
    std::vector<uint8_t> digest(length);
    if (state.failure.empty()) {
        // The hash was created without the reusable flag, so this ends it: no Add or second Finish
        // can follow.
        const NTSTATUS status = BCryptFinishHash(state.hash, digest.data(), length, 0);
        if (!BCRYPT_SUCCESS(status)) state.failure = Failure("BCryptFinishHash", status);
    }
    if (!state.failure.empty()) return modStatus::Failure(state.failure);
    // Reached only on success, so a failure leaves the caller's vector as it was.
    xbytDigest = std::move(digest);
    return modStatus::Success();
}

}  // namespace modVarnoxDigest
