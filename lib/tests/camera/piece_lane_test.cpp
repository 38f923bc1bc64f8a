// A piece lane works its pieces on its own thread in the order given, and a drain returns only
// once every piece given so far is worked, so the feeder may then let go of them.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <vector>

#include "camera/piece_lane.h"

namespace {

using Blob = std::vector<uint8_t>;

TEST(PieceLane, WorksPiecesInOrderOffTheFeedersThreadAndDrainsThem)
{
    Blob source(1000);
    std::iota(source.begin(), source.end(), uint8_t{0});
    Blob worked;
    std::thread::id worker;
    zq::PieceLane lane([&](std::span<const uint8_t> piece) {
        worker = std::this_thread::get_id();
        worked.insert(worked.end(), piece.begin(), piece.end());
    });
    for (size_t at = 0; at < source.size(); at += 37)
        lane.give(std::span<const uint8_t>(source).subspan(at, std::min<size_t>(37, source.size() - at)));
    lane.drain();
    EXPECT_EQ(worked, source);
    EXPECT_NE(worker, std::this_thread::get_id());

    // Drained again with nothing given: returns at once.
    lane.drain();
    lane.give(std::span<const uint8_t>(source).first(3));
    lane.drain();
    EXPECT_EQ(worked.size(), source.size() + 3);
}

TEST(PieceLane, ADrainWaitsForThePieceBeingWorked)
{
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;
    bool release = false;
    std::atomic<int> done{0};
    const Blob piece{1, 2, 3};
    zq::PieceLane lane([&](std::span<const uint8_t>) {
        std::unique_lock lock(mutex);
        started = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        ++done;
    });
    lane.give(piece);
    lane.give(piece);
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return started; });
    }
    std::thread releaser([&] {
        std::lock_guard lock(mutex);
        release = true;
        cv.notify_all();
    });
    lane.drain();
    EXPECT_EQ(done.load(), 2) << "both pieces, the one in hand included";
    releaser.join();
}

TEST(PieceLane, DestroyingItWorksWhatWasGivenFirst)
{
    Blob worked;
    const Blob piece{4, 5, 6};
    {
        zq::PieceLane lane([&](std::span<const uint8_t> p) { worked.insert(worked.end(), p.begin(), p.end()); });
        for (int i = 0; i < 50; ++i)
            lane.give(piece);
    }
    EXPECT_EQ(worked.size(), 150u);
}

} // namespace
