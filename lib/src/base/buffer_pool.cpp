// BufferPool: the kept list under its mutex; buffers shared as Bytes hold a weak reference back.
#include "base/buffer_pool.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <limits>
#include <mutex>

#include <malloc.h>

#include "base/large_buffer.h"
#include "base/platform.h"

namespace zq {

namespace {

std::atomic<bool> g_keepNothing{false};

int64_t steadyMicros()
{
    return steadyNanos() / 1000;
}

// Room for files a little larger than this one: steps of an eighth of the power of two above it.
size_t roundedCapacity(size_t bytes)
{
    constexpr size_t kMinStep = 64 << 10;
    if (bytes <= kMinStep)
        return kMinStep;
    const size_t step = std::max(kMinStep, std::bit_ceil(bytes) / 8);
    if (bytes > std::numeric_limits<size_t>::max() - step)
        return bytes;
    return (bytes + step - 1) / step * step;
}

} // namespace

void setBufferPoolsKeepNothingForBench(bool keepNothing)
{
    g_keepNothing.store(keepNothing);
}

struct BufferPool::State {
    struct Kept {
        std::vector<uint8_t> buffer;
        int64_t since = 0; // steady microseconds when given back
    };

    State(uint64_t keep, int64_t idle) : keepBytes(keep), idleMicros(idle) {}

    void give(std::vector<uint8_t>&& buffer)
    {
        const uint64_t capacity = buffer.capacity();
        if (capacity == 0 || capacity > keepBytes || g_keepNothing.load(std::memory_order_relaxed))
            return; // freed by the caller's vector
        std::lock_guard lock(mutex);
        // The oldest make room: the newest is the warmest and the likeliest to fit the next file.
        while (!kept.empty() && keptTotal + capacity > keepBytes) {
            keptTotal -= kept.front().buffer.capacity();
            kept.erase(kept.begin());
        }
        keptTotal += capacity;
        kept.push_back(Kept{std::move(buffer), steadyMicros()});
    }

    const uint64_t keepBytes;
    const int64_t idleMicros;
    mutable std::mutex mutex; // guards what follows
    std::vector<Kept> kept;   // oldest first
    uint64_t keptTotal = 0;
};

BufferPool::BufferPool(uint64_t keepBytes, int64_t idleMicros) : m_state(std::make_shared<State>(keepBytes, idleMicros))
{
}

BufferPool::~BufferPool()
{
    releaseIdle(std::numeric_limits<int64_t>::max());
}

std::vector<uint8_t> BufferPool::take(size_t bytes)
{
    {
        std::lock_guard lock(m_state->mutex);
        auto& kept = m_state->kept;
        auto best = kept.end();
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            if (it->buffer.capacity() >= bytes &&
                (best == kept.end() || it->buffer.capacity() < best->buffer.capacity()))
                best = it;
        }
        if (best != kept.end()) {
            std::vector<uint8_t> buffer = std::move(best->buffer);
            m_state->keptTotal -= buffer.capacity();
            kept.erase(best);
            return buffer;
        }
    }
    std::vector<uint8_t> buffer;
    buffer.reserve(roundedCapacity(bytes));
    adviseHugePages(buffer); // its first fill is the slow part where first touches are
    return buffer;
}

void BufferPool::give(std::vector<uint8_t>&& buffer)
{
    m_state->give(std::move(buffer));
}

Bytes BufferPool::share(std::vector<uint8_t>&& buffer)
{
    if (buffer.size() <= Bytes::INLINE_CAPACITY) {
        Bytes small(std::span<const uint8_t>(buffer.data(), buffer.size()));
        give(std::move(buffer));
        return small;
    }
    std::weak_ptr<State> pool = m_state;
    auto* held = new std::vector<uint8_t>(std::move(buffer));
    return Bytes(std::shared_ptr<const std::vector<uint8_t>>(held, [pool](const std::vector<uint8_t>* gone) {
        std::unique_ptr<std::vector<uint8_t>> owned(const_cast<std::vector<uint8_t>*>(gone));
        if (const std::shared_ptr<State> state = pool.lock())
            state->give(std::move(*owned));
    }));
}

uint64_t BufferPool::releaseIdle(int64_t nowMicros)
{
    std::vector<std::vector<uint8_t>> freed;
    uint64_t freedBytes = 0;
    {
        std::lock_guard lock(m_state->mutex);
        auto& kept = m_state->kept;
        const int64_t before = nowMicros > std::numeric_limits<int64_t>::min() + m_state->idleMicros
                                   ? nowMicros - m_state->idleMicros
                                   : std::numeric_limits<int64_t>::min();
        for (auto it = kept.begin(); it != kept.end();) {
            if (it->since > before) {
                ++it;
                continue;
            }
            freedBytes += it->buffer.capacity();
            m_state->keptTotal -= it->buffer.capacity();
            freed.push_back(std::move(it->buffer));
            it = kept.erase(it);
        }
    }
    if (freedBytes == 0)
        return 0;
    freed.clear(); // outside the lock
    // A freed buffer below the allocator's mmap threshold would stay in its heap. Under a
    // sanitizer the heap is the sanitizer's: glibc's own was never set up, and two threads
    // trimming it at once can meet it half initialised.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    malloc_trim(0);
#endif
    return freedBytes;
}

uint64_t BufferPool::keptBytes() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->keptTotal;
}

size_t BufferPool::keptBuffers() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->kept.size();
}

} // namespace zq
