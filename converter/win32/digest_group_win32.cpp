// modVarnoxDigest's clsDigestGroup for Windows: the digests one after
// another, each taking the bytes as they are added. (The toolchain's win32
// thread model has no std::thread; the POSIX build runs them side by side.)
#include "modVarnoxDigest.h"

namespace modVarnoxDigest {

struct clsDigestGroup::State {
    std::vector<std::unique_ptr<clsDigest>> digests;
    std::vector<modStatus::Status> status;
};

clsDigestGroup::clsDigestGroup(const std::vector<DigestAlgorithm>& xenmAlgorithms)
    : m_udtState(std::make_unique<State>()) {
    for (const DigestAlgorithm algorithm : xenmAlgorithms)
        m_udtState->digests.push_back(std::make_unique<clsDigest>(algorithm));
    m_udtState->status.resize(xenmAlgorithms.size());
}

clsDigestGroup::~clsDigestGroup() = default;

void clsDigestGroup::Add(const uint8_t* xbytData, size_t xlngLength) {
    for (size_t index = 0; index < m_udtState->digests.size(); ++index)
        if (m_udtState->status[index].Ok())
            m_udtState->status[index] = m_udtState->digests[index]->Add(xbytData, xlngLength);
}

void clsDigestGroup::Finish(std::vector<modStatus::Status>& xudtStatus,
                            std::vector<std::vector<uint8_t>>& xbytDigests) {
    xudtStatus.clear();
    xbytDigests.clear();
    for (size_t index = 0; index < m_udtState->digests.size(); ++index) {
        std::vector<uint8_t> value;
        modStatus::Status status = m_udtState->status[index];
        if (status.Ok()) status = m_udtState->digests[index]->Finish(value);
        xudtStatus.push_back(status);
        xbytDigests.push_back(value);
    }
}

}  // namespace modVarnoxDigest
