// modVarnoxDigest's clsDigestGroup for POSIX: one thread per digest.
//
// The caller's bytes are copied into a ring of chunks; each digest's thread
// takes the chunks in order, and a chunk is filled again only when every
// thread is done with it. The caller (reading the file and computing its
// checksum) thus runs beside the digests, and the digests beside each
// other: a dual-signed file costs about its slowest digest, not their sum.
// Should a thread not start, the digests are computed in the caller's
// thread instead.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "modVarnoxDigest.h"

namespace modVarnoxDigest {
namespace {

constexpr size_t kChunkSize = 1 << 20;
constexpr size_t kChunks = 4;

}  // namespace

struct clsDigestGroup::State {
    struct Worker {
        std::unique_ptr<clsDigest> digest;
        modStatus::Status status;
        std::vector<uint8_t> value;
        size_t consumed = 0;  // chunks done
        std::thread thread;
    };
    std::vector<Worker> workers;
    std::vector<std::vector<uint8_t>> chunks;  // kChunks of kChunkSize
    std::vector<size_t> lengths;               // the bytes in each chunk
    size_t published = 0;                      // chunks handed to the threads
    size_t filling = 0;                        // bytes in the chunk being filled
    bool done = false;                         // no chunk comes after the last published
    bool threaded = false;
    std::mutex mutex;
    std::condition_variable chunkReady;  // published or done changed
    std::condition_variable chunkFree;   // a worker's consumed changed

    void Work(Worker& worker) {
        for (;;) {
            size_t sequence = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                chunkReady.wait(lock, [&] { return published > worker.consumed || done; });
                if (published == worker.consumed) return;
                sequence = worker.consumed;
            }
            const size_t slot = sequence % kChunks;
            if (worker.status.Ok())
                worker.status = worker.digest->Add(chunks[slot].data(), lengths[slot]);
            {
                const std::lock_guard<std::mutex> lock(mutex);
                ++worker.consumed;
            }
            chunkFree.notify_all();
        }
    }

    size_t LeastConsumed() const {
        size_t least = published;
        for (const Worker& worker : workers) least = std::min(least, worker.consumed);
        return least;
    }

    // Hands the chunk being filled to the threads.
    void Publish() {
        if (filling == 0) return;
        if (!threaded) {
            for (Worker& worker : workers)
                if (worker.status.Ok())
                    worker.status = worker.digest->Add(chunks[0].data(), filling);
            filling = 0;
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex);
            lengths[published % kChunks] = filling;
            ++published;
        }
        filling = 0;
        chunkReady.notify_all();
    }

    // The chunk to fill next, once every thread is done with what it held.
    uint8_t* Filling() {
        if (!threaded) return chunks[0].data();
        if (filling == 0) {
            std::unique_lock<std::mutex> lock(mutex);
            chunkFree.wait(lock, [&] { return LeastConsumed() + kChunks > published; });
        }
        return chunks[published % kChunks].data();
    }
};

clsDigestGroup::clsDigestGroup(const std::vector<DigestAlgorithm>& xenmAlgorithms)
    : m_udtState(std::make_unique<State>()) {
    State& state = *m_udtState;
    state.workers.resize(xenmAlgorithms.size());
    for (size_t index = 0; index < xenmAlgorithms.size(); ++index)
        state.workers[index].digest = std::make_unique<clsDigest>(xenmAlgorithms[index]);
    state.threaded = !state.workers.empty();
    state.chunks.assign(state.threaded ? kChunks : 1, std::vector<uint8_t>(kChunkSize));
    state.lengths.assign(kChunks, 0);
    size_t started = 0;
    try {
        for (; started < state.workers.size(); ++started) {
            State::Worker& worker = state.workers[started];
            worker.thread = std::thread([&state, &worker] { state.Work(worker); });
        }
    } catch (const std::system_error&) {
        // The threads that did start end at once; the caller's thread does it all.
        {
            const std::lock_guard<std::mutex> lock(state.mutex);
            state.done = true;
        }
        state.chunkReady.notify_all();
        for (size_t index = 0; index < started; ++index) state.workers[index].thread.join();
        state.threaded = false;
        state.done = false;
        state.chunks.resize(1);
    }
}

clsDigestGroup::~clsDigestGroup() {
    State& state = *m_udtState;
    if (!state.threaded) return;
    {
        const std::lock_guard<std::mutex> lock(state.mutex);
        state.done = true;
    }
    state.chunkReady.notify_all();
    for (State::Worker& worker : state.workers)
        if (worker.thread.joinable()) worker.thread.join();
}

void clsDigestGroup::Add(const uint8_t* xbytData, size_t xlngLength) {
    State& state = *m_udtState;
    if (state.workers.empty()) return;
    while (xlngLength > 0) {
        uint8_t* chunk = state.Filling();
        const size_t count = std::min(xlngLength, kChunkSize - state.filling);
        std::memcpy(chunk + state.filling, xbytData, count);
        state.filling += count;
        xbytData += count;
        xlngLength -= count;
        if (state.filling == kChunkSize) state.Publish();
    }
}

void clsDigestGroup::Finish(std::vector<modStatus::Status>& xudtStatus,
                            std::vector<std::vector<uint8_t>>& xbytDigests) {
    State& state = *m_udtState;
    state.Publish();
    if (state.threaded) {
        {
            const std::lock_guard<std::mutex> lock(state.mutex);
            state.done = true;
        }
        state.chunkReady.notify_all();
        for (State::Worker& worker : state.workers) worker.thread.join();
    }
    xudtStatus.clear();
    xbytDigests.clear();
    for (State::Worker& worker : state.workers) {
        if (worker.status.Ok()) worker.status = worker.digest->Finish(worker.value);
        xudtStatus.push_back(worker.status);
        xbytDigests.push_back(worker.status.Ok() ? worker.value : std::vector<uint8_t>());
    }
}

}  // namespace modVarnoxDigest
