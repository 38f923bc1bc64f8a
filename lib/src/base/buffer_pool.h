// Large byte buffers kept for reuse by the worker that owns the pool (an import run, a camera's
// device). A buffer's pages, once touched, cost nothing the next time, where a fresh one is faulted
// in page by page: on a virtual machine that can be a few hundred MB/s, slower than the disk.
// Buffers come back from any thread (a photo's bytes outlive the download in the thumbnailer's
// queue), so the kept list is under the pool's mutex; a buffer that comes back after the pool is
// gone is freed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/bytes.h"

namespace zq {

class BufferPool {
public:
    // Keeps at most `keepBytes` of buffers (by capacity) that nobody uses; one unused for longer
    // than `idleMicros` is freed at the next releaseIdle.
    BufferPool(uint64_t keepBytes, int64_t idleMicros);
    ~BufferPool();
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    // A buffer with room for at least `bytes`: the smallest kept one that fits, else a new one
    // with some room to spare, so that the next file of about the same size fits too. A kept
    // buffer still holds what it held: its size and bytes are left over, and the caller resizes
    // or clears it.
    std::vector<uint8_t> take(size_t bytes);
    // A buffer the caller is done with; kept while it fits in the limit, else freed.
    void give(std::vector<uint8_t>&& buffer);
    // The buffer as shared bytes, which come back to the pool when their last copy goes.
    Bytes share(std::vector<uint8_t>&& buffer);
    // Frees the buffers given back before `nowMicros` - idleMicros (steady clock, steadyNanos /
    // 1000) and hands the freed memory back to the system; the bytes freed. The owner calls it
    // from its idle wait or tick, so a pool does not hold memory while nothing arrives.
    uint64_t releaseIdle(int64_t nowMicros);

    uint64_t keptBytes() const;
    size_t keptBuffers() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Bench seam: every pool keeps nothing, so each buffer is fresh (the cost the pools take away,
// measured side by side in one process). Off by default.
void setBufferPoolsKeepNothingForBench(bool keepNothing);

} // namespace zq
