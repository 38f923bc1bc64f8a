// Event throughput: messages posted and delivered per second to a no-op callback, and heap
// allocations per event, counted by replacing the global operator new in this binary.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "event/event_message.h"
#include "event/event_queue.h"

namespace {
std::atomic<uint64_t> g_allocations{0};
}

// The replacements pair malloc with free; GCC cannot see that across inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

std::atomic<uint64_t> g_delivered{0};

// Posts in batches below the depth warning, then waits for the batch to be delivered, so no
// message is dropped and every one is counted through to the callback.
constexpr uint64_t BATCH = 1000;

void waitDelivered(uint64_t target)
{
    while (g_delivered.load(std::memory_order_acquire) < target)
        std::this_thread::yield();
}

template <bool Build> void postAndDeliver(benchmark::State& state)
{
    g_delivered = 0;
    zq::eventOpen([](const uint8_t*, size_t) { g_delivered.fetch_add(1, std::memory_order_release); },
                  zq::makeEventMessage(zq::EventKind::Opened, 0, 0, 0, zq::RequestStatus::Ok, zq::DbTable::None));
    const zq::Bytes prebuilt =
        zq::makeEventMessage(zq::EventKind::RecordUpdated, 0, 123456, 0, zq::RequestStatus::Ok, zq::DbTable::Photos);
    // Warm up: the queue's ring grows to its working size once.
    for (uint64_t i = 0; i < BATCH; ++i)
        zq::eventPost(prebuilt);
    waitDelivered(BATCH);

    uint64_t posted = BATCH;
    const uint64_t allocationsBefore = g_allocations.load();
    for (auto _ : state) {
        for (uint64_t i = 0; i < BATCH; ++i) {
            if constexpr (Build)
                zq::eventPost(zq::makeEventMessage(zq::EventKind::RecordUpdated, 0, i, 0, zq::RequestStatus::Ok,
                                                   zq::DbTable::Photos));
            else
                zq::eventPost(prebuilt);
        }
        posted += BATCH;
        waitDelivered(posted);
    }
    const uint64_t allocations = g_allocations.load() - allocationsBefore;
    zq::eventClose();
    const uint64_t events = state.iterations() * BATCH;
    state.SetItemsProcessed(static_cast<int64_t>(events));
    state.counters["allocs_per_event"] = events ? double(allocations) / double(events) : 0.0;
}

void BM_PostAndDeliver(benchmark::State& state)
{
    postAndDeliver<false>(state);
}

void BM_BuildPostAndDeliver(benchmark::State& state)
{
    postAndDeliver<true>(state);
}

void BM_MakeEventMessage(benchmark::State& state)
{
    const uint64_t before = g_allocations.load();
    uint64_t n = 0;
    for (auto _ : state) {
        zq::Bytes m =
            zq::makeEventMessage(zq::EventKind::RequestDone, 1, 0, ++n, zq::RequestStatus::Ok, zq::DbTable::None);
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs_per_event"] = double(g_allocations.load() - before) / double(state.iterations());
}

// Four threads post at once into one queue.
void BM_PostAndDeliverFourPosters(benchmark::State& state)
{
    g_delivered = 0;
    zq::eventOpen([](const uint8_t*, size_t) { g_delivered.fetch_add(1, std::memory_order_release); },
                  zq::makeEventMessage(zq::EventKind::Opened, 0, 0, 0, zq::RequestStatus::Ok, zq::DbTable::None));
    const zq::Bytes prebuilt =
        zq::makeEventMessage(zq::EventKind::RecordUpdated, 0, 123456, 0, zq::RequestStatus::Ok, zq::DbTable::Photos);
    uint64_t posted = 0;
    for (auto _ : state) {
        std::thread posters[4];
        for (auto& t : posters)
            t = std::thread([&] {
                for (uint64_t i = 0; i < BATCH / 4; ++i)
                    zq::eventPost(prebuilt);
            });
        for (auto& t : posters)
            t.join();
        posted += BATCH;
        waitDelivered(posted);
    }
    zq::eventClose();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * BATCH));
}

// Four long-lived threads post at once, together keeping at most half the queue's capacity in
// flight (so nothing is dropped); timed until the event thread has delivered every message.
// Run it once on a quiet machine and once beside a busy loop on every core.
void BM_FourPostersSteady(benchmark::State& state)
{
    constexpr int POSTERS = 4;
    constexpr uint64_t PER_POSTER = 25000;
    constexpr uint64_t IN_FLIGHT = 4096;
    g_delivered = 0;
    zq::eventOpen([](const uint8_t*, size_t) { g_delivered.fetch_add(1, std::memory_order_release); },
                  zq::makeEventMessage(zq::EventKind::Opened, 0, 0, 0, zq::RequestStatus::Ok, zq::DbTable::None));
    const zq::Bytes prebuilt =
        zq::makeEventMessage(zq::EventKind::RecordUpdated, 0, 123456, 0, zq::RequestStatus::Ok, zq::DbTable::Photos);

    std::atomic<uint64_t> round{0};
    std::atomic<int> ready{0};
    std::atomic<bool> quit{false};
    uint64_t base = 0; // delivered before the current round; written before the round starts
    auto poster = [&] {
        uint64_t seen = 0;
        for (;;) {
            while (round.load(std::memory_order_acquire) == seen && !quit.load(std::memory_order_acquire))
                std::this_thread::yield();
            if (quit.load(std::memory_order_acquire))
                return;
            seen = round.load(std::memory_order_acquire);
            for (uint64_t i = 0; i < PER_POSTER; ++i) {
                // Every poster moves at about the same pace, so its own count times four
                // stands for all that was posted.
                while (base + (i + 1) * POSTERS > g_delivered.load(std::memory_order_acquire) + IN_FLIGHT)
                    std::this_thread::yield();
                zq::eventPost(prebuilt);
            }
            ready.fetch_add(1, std::memory_order_release);
        }
    };
    std::thread threads[POSTERS];
    for (auto& t : threads)
        t = std::thread(poster);

    for (auto _ : state) {
        ready = 0;
        base = g_delivered.load();
        round.fetch_add(1, std::memory_order_release);
        waitDelivered(base + POSTERS * PER_POSTER);
        while (ready.load(std::memory_order_acquire) != POSTERS)
            std::this_thread::yield();
    }
    quit = true;
    for (auto& t : threads)
        t.join();
    zq::eventClose();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * POSTERS * PER_POSTER));
}

} // namespace

BENCHMARK(BM_PostAndDeliver)->UseRealTime();
BENCHMARK(BM_BuildPostAndDeliver)->UseRealTime();
BENCHMARK(BM_MakeEventMessage);
BENCHMARK(BM_PostAndDeliverFourPosters)->UseRealTime();
BENCHMARK(BM_FourPostersSteady)->UseRealTime()->MinTime(2.0);
