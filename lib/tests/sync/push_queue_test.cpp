// The push queue and the retry schedule, without threads: which item goes where, what waits once,
// and when the unsent rows are queued again after failures. Test thread only.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <vector>

#include "sync/push_queue.h"
#include "sync/push_retry.h"

namespace zq {

std::ostream& operator<<(std::ostream& out, const PushItem& item)
{
    return out << "{kind " << int(item.kind) << ", " << item.uuid.view() << ", row " << item.row << "}";
}

} // namespace zq

namespace {

using zq::PushItem;
using zq::PushKind;

PushItem photo(const char* uuid)
{
    return {PushKind::Photo, uuid, 0};
}
PushItem queuedRating(const char* uuid)
{
    return {PushKind::Rating, uuid, 0};
}
PushItem node(const char* uuid)
{
    return {PushKind::Node, uuid, 0};
}
PushItem presence(const char* uuid)
{
    return {PushKind::CameraPresence, uuid, 0};
}
PushItem camera(const char* uuid)
{
    return {PushKind::Camera, uuid, 0};
}
PushItem tag(int64_t row)
{
    return {PushKind::Tag, zq::String(), row};
}
PushItem rendition(int64_t row)
{
    return {PushKind::Rendition, zq::String(), row};
}

// A step pushes an item, or takes the front one when `pop` is set.
struct Step {
    std::optional<PushItem> push;
    bool pop = false;
};
Step push(PushItem item)
{
    return {std::move(item), false};
}
const Step POP{std::nullopt, true};

TEST(PushQueue, OrderAndWaitingOnce)
{
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<PushItem> left; // in the order they would be taken
    };
    const Case cases[] = {
        {"records keep the order they changed in",
         {push(photo("a")), push(queuedRating("a")), push(photo("b"))},
         {photo("a"), queuedRating("a"), photo("b")}},
        {"a node change goes before a presence item at the front",
         {push(photo("a")), push(presence("cam")), push(node("n"))},
         {node("n"), presence("cam"), photo("a")}},
        {"a camera's presence waits once however often its counter moves",
         {push(presence("cam")), push(photo("a")), push(presence("cam")), push(presence("cam"))},
         {presence("cam"), photo("a")}},
        {"rating a photo twice before the pusher runs sends it once",
         {push(queuedRating("a")), push(queuedRating("a"))},
         {queuedRating("a")}},
        {"a photo re-queued by a resync waits once, where it first stood",
         {push(photo("a")), push(photo("b")), push(photo("a"))},
         {photo("a"), photo("b")}},
        {"an item taken by the pusher is queued again by its next change",
         {push(photo("a")), POP, push(photo("a"))},
         {photo("a")}},
        {"a presence taken by the pusher lets the camera be queued again",
         {push(presence("cam")), POP, push(presence("cam"))},
         {presence("cam")}},
        {"one uuid under two kinds is two items",
         {push(camera("cam")), push(presence("cam"))},
         {presence("cam"), camera("cam")}},
        {"row-keyed kinds are told apart by their row",
         {push(tag(1)), push(tag(2)), push(tag(1)), push(rendition(1))},
         {tag(1), tag(2), rendition(1)}},
    };
    for (const Case& c : cases) {
        zq::PushQueue queue;
        for (const Step& step : c.steps) {
            if (step.pop) {
                EXPECT_TRUE(queue.pop().has_value()) << c.name;
            } else {
                queue.push(*step.push);
            }
        }
        EXPECT_EQ(queue.items(), c.left) << c.name;
        // What is left comes out in that order, and then nothing.
        for (const PushItem& expected : c.left)
            EXPECT_EQ(queue.pop(), expected) << c.name;
        EXPECT_FALSE(queue.pop().has_value()) << c.name;
    }
}

TEST(PushQueue, ClearForgetsWhatWaited)
{
    zq::PushQueue queue;
    queue.push(presence("cam"));
    queue.push(photo("a"));
    queue.clear();
    EXPECT_TRUE(queue.empty());
    // Nothing is remembered as waiting: both may be queued again.
    EXPECT_TRUE(queue.push(presence("cam")));
    EXPECT_TRUE(queue.push(photo("a")));
}

// The delays between a failure and the re-queueing, as the pusher would see them.
TEST(PushRetry, DoublesWhileFailingAndStartsOverOnceSettled)
{
    using std::chrono::milliseconds;
    using Clock = zq::PushRetry::Clock;
    const zq::SyncTimings timings;
    zq::PushRetry retry(timings);
    Clock::time_point now{};
    EXPECT_FALSE(retry.at().has_value()) << "nothing failed yet";

    // Each failure after a retry waits twice as long, up to ten minutes.
    const long expected[] = {30'000, 60'000, 120'000, 240'000, 480'000, 600'000, 600'000};
    for (long delay : expected) {
        retry.failed(now);
        ASSERT_TRUE(retry.at().has_value());
        EXPECT_EQ(*retry.at() - now, milliseconds(delay));
        // More failures before it is due do not push it back.
        retry.failed(now + milliseconds(5));
        EXPECT_EQ(*retry.at() - now, milliseconds(delay));
        // Nor does the queue running empty while it waits.
        retry.settled();
        EXPECT_FALSE(retry.dueBy(now + milliseconds(delay - 1)));
        EXPECT_TRUE(retry.dueBy(now + milliseconds(delay)));
        now += milliseconds(delay);
        retry.taken();
    }
    // A pass that empties the queue without a failure: the next failure waits the first delay.
    retry.settled();
    retry.failed(now);
    EXPECT_EQ(*retry.at() - now, milliseconds(30'000));
}

} // namespace
