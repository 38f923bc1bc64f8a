// Closing the core while other threads still use it: requests in progress, a close from inside
// the event callback, a close from a destructor that runs after every ordinary static is gone.
// Threads are synchronised by latches and deadline waits; nothing sleeps.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <latch>
#include <string>
#include <thread>

#include <sqlite3.h>

#include "api/api_context.h"
#include "api/request_builders.h"
#include "api/request_dispatch.h"
#include "db/db_ratings.h"
#include "event/event_queue.h"
#include "ptp/ptp_context.h"
#include "request_generated.h"
#include "support/core_harness.h"
#include "support/test_environment.h"

namespace {

using namespace std::chrono_literals;
using zq::EventKind;
using zqtest::Core;

template <typename Predicate> bool waitUntil(Predicate predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A second connection to the library that holds its write lock while it lives.
class WriteLock {
public:
    explicit WriteLock(const std::string& path)
    {
        EXPECT_EQ(sqlite3_open(path.c_str(), &m_db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(m_db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~WriteLock() { release(); }
    void release()
    {
        if (!m_db)
            return;
        sqlite3_exec(m_db, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
        m_db = nullptr;
    }

private:
    sqlite3* m_db = nullptr;
};

std::latch* g_ratingStarted = nullptr;

void countRatingStart(uint8_t type)
{
    if (type == static_cast<uint8_t>(zq::RequestBody::SetRating) && g_ratingStarted)
        g_ratingStarted->count_down();
}

TEST(Close, WaitsForALibraryWriteInProgressAndRefusesNewRequests)
{
    const char* waiting = "0190a8e0-0000-7000-8000-0000000000a1";
    const char* lateComer = "0190a8e0-0000-7000-8000-0000000000a2";
    Core core;
    ASSERT_TRUE(core.open());
    WriteLock lock(core.dbPath());

    std::latch started(1);
    g_ratingStarted = &started;
    zq::apiSetRequestHook(&countRatingStart);
    std::atomic<int> order{0};
    std::atomic<int> requestEnded{0};
    std::atomic<int> closeReturned{0};
    std::atomic<uint64_t> id{0};
    std::thread sender([&] {
        id = zq::sendSetRating(waiting, 4); // admitted, then waits for the write lock
        requestEnded = ++order;
    });
    started.wait();
    zq::apiSetRequestHook(nullptr);
    std::thread closer([&] {
        zqClose();
        closeReturned = ++order;
    });

    ASSERT_TRUE(waitUntil([&] { return closeReturned != 0 || zq::apiGateState().closeWaiting; }));
    EXPECT_EQ(closeReturned.load(), 0) << "close returned while a request was still writing";
    EXPECT_EQ(zq::apiGateState().requestsInProgress, 1u);
    EXPECT_EQ(zq::sendSetRating(lateComer, 2), 0u) << "a closing core takes no new request";

    lock.release();
    sender.join();
    closer.join();
    g_ratingStarted = nullptr;
    EXPECT_LT(requestEnded.load(), closeReturned.load());
    EXPECT_NE(id.load(), 0u) << "the request that wrote was accepted";

    ASSERT_TRUE(core.open());
    const auto written = zq::dbRatingGet(waiting);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->rating, 4);
    EXPECT_FALSE(zq::dbRatingGet(lateComer).has_value());
}

// Closes the core from inside the event callback on the first RequestDone; records the rest.
struct ClosingCallback {
    zqtest::EventRecorder* recorder = nullptr;
    std::atomic<bool> armed{true};
    std::promise<bool> closed; // whether the core still counted as open right after zqClose
    std::latch mayReturn{1};
    std::atomic<bool> returned{false};

    static void onEvent(void* user, const uint8_t* data, size_t size)
    {
        auto* self = static_cast<ClosingCallback*>(user);
        self->recorder->record(data, size);
        const auto fields = zq::readEvent(std::span<const uint8_t>(data, size));
        if (!fields || fields->kind != EventKind::RequestDone || !self->armed.exchange(false))
            return;
        zqClose();
        self->closed.set_value(zq::apiIsOpen());
        self->mayReturn.wait(); // the test reopens while this callback is still running
        self->returned = true;
    }
};

TEST(Close, FromInsideTheEventCallbackClosesWithoutJoiningItself)
{
    ClosingCallback closing; // outlives the core, whose threads call it
    Core core;
    closing.recorder = &core.events;
    core.options.eventFn = &ClosingCallback::onEvent;
    core.options.eventUser = &closing;
    // Lets the old event thread leave its callback however the test ends.
    struct Release {
        ClosingCallback& c;
        ~Release()
        {
            c.mayReturn.count_down();
            waitUntil([&] { return c.returned.load(); });
        }
    } release{closing};
    ASSERT_TRUE(core.open());
    auto closed = closing.closed.get_future();

    ASSERT_NE(zq::sendClearTransferHistory(), 0u);
    ASSERT_EQ(closed.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(closed.get());
    EXPECT_EQ(zq::sendClearTransferHistory(), 0u);
    EXPECT_FALSE(zq::eventQueueState().opened);
    EXPECT_TRUE(core.log.contains("Quorin stopping"));

    // A new open gets a new event thread while the old one is still inside its callback.
    ASSERT_TRUE(core.open());
    const uint64_t id = zq::sendClearTransferHistory();
    const auto done = core.done(id);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->status, zq::RequestStatus::Ok);
}

// A close from the thread of a request in progress (its log callback, say) would wait for
// itself: it is refused and the core goes on.
TEST(Close, FromInsideARequestOnTheSameThreadIsRefused)
{
    Core core;
    ASSERT_TRUE(core.open());
    zq::apiSetRequestHook([](uint8_t) { zqClose(); });
    testing::internal::CaptureStderr();
    const uint64_t id = zq::sendClearTransferHistory();
    const std::string err = testing::internal::GetCapturedStderr();
    zq::apiSetRequestHook(nullptr);
    EXPECT_EQ(err, "zqlib: zqClose called from inside a request on the same thread - the core stays open\n");
    EXPECT_TRUE(zq::apiIsOpen());
    const auto done = core.done(id);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->status, zq::RequestStatus::Ok);
}

TEST(Open, FailsCleanlyWhenThePtpContextCannotOpen)
{
    Core core;
    ASSERT_TRUE(zq::ptpOpen()); // a context left open makes the core's own open fail
    zqtest::ExpectedErrors allow{"wasOpen == false"};
    EXPECT_FALSE(core.open());
    EXPECT_FALSE(zq::apiIsOpen());
    EXPECT_EQ(zq::sendClearTransferHistory(), 0u);
    EXPECT_FALSE(zq::eventQueueState().opened);
    ASSERT_TRUE(core.open()) << "the failed open closed everything it had opened";
}

// Built before any ordinary static of the program, so destroyed after all of them: a close from
// here finds every core context already past its own static destruction, unless it has none.
struct CloseAtVeryEnd {
    bool armed = false;
    ~CloseAtVeryEnd()
    {
        if (armed)
            zqClose();
    }
};
__attribute__((init_priority(101))) CloseAtVeryEnd g_closeAtVeryEnd;

TEST(CloseDeathTest, FromADestructorThatOutlivesEveryOrdinaryStatic)
{
    zqtest::TempDir dir;
    const std::string dataDir = dir.path().string();
    EXPECT_EXIT(
        {
            ZqOptions options{};
            options.appName = "Quorin";
            options.dataDir = dataDir.c_str();
            if (!zqOpen(&options))
                std::exit(2);
            g_closeAtVeryEnd.armed = true;
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
