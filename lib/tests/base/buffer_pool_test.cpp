// The buffer pool: a buffer comes back only when the last copy of its bytes goes (from any thread,
// even after the pool), the smallest kept buffer that fits is reused, the keep limit holds, and
// buffers unused for the idle time are freed.
#include <thread>

#include <gtest/gtest.h>

#include "base/buffer_pool.h"
#include "base/platform.h"

namespace {

constexpr int64_t kHour = 3'600'000'000;

int64_t nowMicros()
{
    return zq::steadyNanos() / 1000;
}

std::vector<uint8_t> filled(zq::BufferPool& pool, size_t bytes, uint8_t value)
{
    std::vector<uint8_t> buffer = pool.take(bytes);
    buffer.assign(bytes, value);
    return buffer;
}

TEST(BufferPool, SharedBytesComeBackWhenTheirLastCopyGoes)
{
    zq::BufferPool pool(64 << 20, kHour);
    zq::Bytes first = pool.share(filled(pool, 1 << 20, 1));
    const uint8_t* at = first.data();
    zq::Bytes copy = first;
    first = zq::Bytes();
    EXPECT_EQ(pool.keptBuffers(), 0u) << "a copy still holds it";
    std::thread([held = std::move(copy)]() mutable { held = zq::Bytes(); }).join();
    EXPECT_EQ(pool.keptBuffers(), 1u) << "the last copy went on another thread";

    std::vector<uint8_t> again = pool.take(1 << 20);
    EXPECT_EQ(again.data(), at) << "the same memory, not a fresh buffer";
    EXPECT_EQ(pool.keptBuffers(), 0u);

    // Bytes that outlive their pool are freed with the last copy (ASan sees a fault here).
    zq::Bytes orphan;
    {
        zq::BufferPool gone(64 << 20, kHour);
        orphan = gone.share(filled(gone, 1 << 20, 2));
    }
    EXPECT_EQ(orphan.data()[0], 2);
    orphan = zq::Bytes();
}

TEST(BufferPool, TakesTheSmallestThatFitsAndKeepsWithinItsLimit)
{
    zq::BufferPool pool(10 << 20, kHour);
    std::vector<uint8_t> small = pool.take(1 << 20);
    std::vector<uint8_t> large = pool.take(4 << 20);
    const uint8_t* smallAt = small.data();
    const uint8_t* largeAt = large.data();
    pool.give(std::move(large));
    pool.give(std::move(small));
    EXPECT_EQ(pool.take(900 << 10).data(), smallAt) << "a small request keeps the large buffer for a large one";
    EXPECT_EQ(pool.take(3 << 20).data(), largeAt);

    // Over the limit the oldest goes; a buffer larger than the whole limit is not kept at all.
    std::vector<uint8_t> a = pool.take(4 << 20), b = pool.take(4 << 20), c = pool.take(4 << 20);
    const uint8_t* oldest = a.data();
    pool.give(std::move(a));
    pool.give(std::move(b));
    pool.give(std::move(c));
    EXPECT_LE(pool.keptBytes(), uint64_t{10} << 20);
    EXPECT_EQ(pool.keptBuffers(), 2u);
    std::vector<uint8_t> next = pool.take(4 << 20);
    EXPECT_NE(next.data(), oldest) << "the oldest made room";
    pool.give(std::move(next));
    pool.give(pool.take(11 << 20));
    EXPECT_EQ(pool.keptBuffers(), 2u);
}

TEST(BufferPool, BuffersUnusedForTheIdleTimeAreFreed)
{
    zq::BufferPool pool(64 << 20, kHour);
    pool.give(pool.take(2 << 20));
    const int64_t given = nowMicros();
    EXPECT_EQ(pool.releaseIdle(given), 0u) << "just given back";
    EXPECT_EQ(pool.keptBuffers(), 1u);
    // A buffer in use when the idle time passes is not the pool's to free.
    zq::Bytes held = pool.share(filled(pool, 3 << 20, 3));
    EXPECT_GE(pool.releaseIdle(given + kHour), uint64_t{2} << 20);
    EXPECT_EQ(pool.keptBuffers(), 0u);
    EXPECT_EQ(held.size(), size_t{3} << 20);
    EXPECT_EQ(held.data()[held.size() - 1], 3);
}

} // namespace
