// The transport through the entry points: backend threads, device numbering, arrivals and
// departures, request routing, the busy watchdog and faults on the transport's threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/platform.h"
#include "event/event_message.h"
#include "event/event_queue.h"
#include "request_generated.h"
#include "support/core_harness.h"
#include "support/test_backend.h"
#include "support/test_environment.h"
#include "transport/transport_context.h"

namespace {

using namespace std::chrono_literals;
using zq::EventKind;
using zq::RequestStatus;
using zqtest::Core;
using zqtest::TestBackendControl;

// Microseconds on the same steady clock as busySince, the unit that stallAfterUs is given in.
int64_t steadyMicros()
{
    return zq::steadyNanos() / 1000;
}

// What a fake device does; the test changes it from its own thread.
struct FakeDeviceState {
    // 0 reads as idle; a steady-clock microsecond time makes the device look busy with a command
    // since then.
    std::atomic<int64_t> busySince{0};
    std::atomic<bool> throwOnTick{false};
    // One-shot: the next tick posts a single CameraClosed and clears the flag.
    std::atomic<bool> announceClose{false};
    // Wait handed back from every tick; 1 ms by default.
    std::atomic<int64_t> waitNs{1'000'000};
    // Number the device was started with; 0 until start runs, which tests poll for.
    std::atomic<uint32_t> startedAs{0};
    std::atomic<int> ticks{0};
    // Guards handled and threads, which the device thread writes and the test thread reads.
    std::mutex mutex;
    std::vector<uint64_t> handled;
    std::vector<std::thread::id> threads; // every thread that entered start, tick or handleRequest
};

// Handler opened for each plug; it notes the thread of every call and answers every request Ok at
// its next tick.
class FakeDevice final : public zq::TransportDeviceHandler {
public:
    explicit FakeDevice(std::shared_ptr<FakeDeviceState> state) : m_state(std::move(state)) {}

    void start(uint32_t index) override
    {
        note();
        m_state->startedAs = index;
    }
    // Completions only queue here and leave at the next tick, so a request is done no earlier than
    // the tick after it arrives.
    void handleRequest(const zq::RouterMessage& message) override
    {
        note();
        std::lock_guard lock(m_state->mutex);
        m_state->handled.push_back(message.requestId);
        m_done.push_back({message.requestId, static_cast<uint8_t>(RequestStatus::Ok)});
    }
    zq::TransportTickResult tick(int64_t) override
    {
        note();
        ++m_state->ticks;
        if (m_state->throwOnTick)
            throw std::runtime_error("scripted tick failure");
        // exchange clears the flag in the same step, so later ticks post no further close.
        if (m_state->announceClose.exchange(false)) {
            zq::eventPost(zq::makeEventMessage(EventKind::CameraClosed, static_cast<int32_t>(m_state->startedAs.load()),
                                               0, 0, zq::closeReasonStatus(zq::CameraCloseReason::StoppedAnswering),
                                               zq::DbTable::None));
            noteCloseAnnounced();
        }
        zq::TransportTickResult result;
        // Hands the queued completions over and leaves m_done empty for the next requests.
        result.completions.swap(m_done);
        result.waitNs = m_state->waitNs;
        return result;
    }
    int64_t busySince() override { return m_state->busySince; }

private:
    void note()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->threads.push_back(std::this_thread::get_id());
    }
    std::shared_ptr<FakeDeviceState> m_state;
    std::vector<zq::RequestCompletion> m_done;
};

// The factory shares the state, so the test keeps reading it after the transport owns the device.
zqtest::HandlerFactory fakeDevice(std::shared_ptr<FakeDeviceState> state)
{
    return [state] { return std::make_unique<FakeDevice>(state); };
}

// A factory that yields null stands for a device whose open fails.
zqtest::HandlerFactory failingOpen()
{
    return [] { return nullptr; };
}

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        control = std::make_shared<TestBackendControl>();
        core.options.transportFlags = ZQ_TRANSPORT_NO_BACKENDS;
        // 5 ms polling and a 50 ms stall threshold keep waits in the tests short; both are set
        // before open.
        zq::TransportTimings timings;
        timings.pollIntervalNs = 5'000'000;
        timings.stallAfterUs = 50'000;
        zq::transportSetTimings(timings);
        zq::transportAddBackend(zqtest::makeTestBackend(control));
        ASSERT_TRUE(core.open());
    }

    uint64_t send(const zq::Bytes& request) { return zqSendRequest(request.data(), request.size()); }

    // A camera below 0 matches events of any camera.
    std::vector<zq::EventFields> eventsOf(EventKind kind, int32_t camera = -1)
    {
        std::vector<zq::EventFields> out;
        for (const auto& e : zqtest::eventFields(core.events)) {
            if (e.kind == kind && (camera < 0 || e.camera == camera))
                out.push_back(e);
        }
        return out;
    }

    // Waits until `count` events of the kind for the camera arrived.
    bool waitEvents(EventKind kind, int32_t camera, size_t count, std::chrono::milliseconds timeout = 20s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const size_t seen = core.events.size();
            if (eventsOf(kind, camera).size() >= count)
                return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !core.events.waitFor(seen + 1, left))
                return eventsOf(kind, camera).size() >= count;
        }
    }

    // A RequestDone to a backend request is the marker that every event posted before it by the
    // backend thread has been delivered.
    void flushBackend()
    {
        const auto done =
            core.done(send(zqtest::backendRequest(0, static_cast<uint8_t>(zq::RequestBody::RescanDevices))));
        ASSERT_TRUE(done.has_value());
    }

    Core core;
    std::shared_ptr<TestBackendControl> control;
};

TEST(TransportFlags, BothBitsMakeNoBackendAndSayWhy)
{
    Core core;
    // Unlike SetUp, no test backend is added, so nothing is there to answer backend requests.
    core.options.transportFlags = ZQ_TRANSPORT_NO_BACKENDS | ZQ_TRANSPORT_VIRTUAL_CAMERA;
    ASSERT_TRUE(core.open());
    EXPECT_TRUE(core.log.contains("transport: no camera backends - this session receives photos but does not tether"));
    // Nobody answers a backend request: the router fails it at once.
    const zq::Bytes rescan = zqtest::backendRequest(0, static_cast<uint8_t>(zq::RequestBody::RescanDevices));
    const auto done = core.done(zqSendRequest(rescan.data(), rescan.size()));
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->status, RequestStatus::Failed);
}

TEST_F(TransportTest, BackendRequestsAreAnsweredAfterAPoll)
{
    struct Row {
        const char* name;
        zq::RequestBody body;
        zq::BackendRequestResult result;
        RequestStatus expected;
    };
    // An empty BackendRequestResult means the backend did not handle the request, and the router
    // then chooses the status by request type.
    const Row rows[] = {
        {"unhandled rescan is Ok", zq::RequestBody::RescanDevices, {}, RequestStatus::Ok},
        {"unhandled virtual-camera control is Unsupported",
         zq::RequestBody::ControlVirtualCameras,
         {},
         RequestStatus::Unsupported},
        {"a handled request keeps the backend's status",
         zq::RequestBody::ControlVirtualCameras,
         {static_cast<uint8_t>(RequestStatus::Cancelled), true},
         RequestStatus::Cancelled},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        control->setRequestResult(row.result);
        // A rise in the poll count shows the answer came after the backend polled.
        const size_t pollsBefore = control->polls();
        const auto done = core.done(send(zqtest::backendRequest(0, static_cast<uint8_t>(row.body))));
        ASSERT_TRUE(done.has_value());
        EXPECT_EQ(done->status, row.expected);
        EXPECT_GT(control->polls(), pollsBefore);
    }
}

TEST_F(TransportTest, DevicesAreNumberedInOrderOfSuccessfulOpens)
{
    auto a = std::make_shared<FakeDeviceState>();
    auto b = std::make_shared<FakeDeviceState>();
    control->plug(10, fakeDevice(a));
    control->plug(10, fakeDevice(std::make_shared<FakeDeviceState>())); // the same device reported twice
    control->plug(11, failingOpen());
    control->plug(12, fakeDevice(b));
    ASSERT_TRUE(control->waitSettled());

    // Numbers count from 1 in order of successful opens: 10 gets 1, 11 fails and gets none, 12
    // gets 2.
    EXPECT_EQ(control->indexOf(10), 1u);
    EXPECT_EQ(control->indexOf(11), 0u) << "a failed open takes no number";
    EXPECT_EQ(control->indexOf(12), 2u);
    // Opens happen for 10, 11 and 12 once each; the second report of 10 is not opened.
    EXPECT_EQ(control->opens(), 2u + 1u) << "an arrival already in the map is not opened again";

    // Each device runs on a thread of its own, which starts it with its number.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Starts run on the device threads, so the test yields until both numbers are set or 20 s have
    // passed.
    while ((a->startedAs == 0 || b->startedAs == 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(a->startedAs, 1u);
    EXPECT_EQ(b->startedAs, 2u);
    std::lock_guard la(a->mutex);
    std::lock_guard lb(b->mutex);
    ASSERT_FALSE(a->threads.empty());
    ASSERT_FALSE(b->threads.empty());
    // The first recorded thread of each is the one that called start.
    EXPECT_NE(a->threads.front(), b->threads.front());
}

TEST_F(TransportTest, NumbersStartAgainAtOneAfterReopen)
{
    control->plug(1, fakeDevice(std::make_shared<FakeDeviceState>()));
    control->plug(2, fakeDevice(std::make_shared<FakeDeviceState>()));
    ASSERT_TRUE(control->waitSettled());
    EXPECT_EQ(control->indexOf(2), 2u);
    core.close();
    EXPECT_TRUE(eventsOf(EventKind::CameraClosed).empty()) << "devices stopped by close are not announced";

    // A new backend is added before the reopen, and numbering starts at 1 again.
    auto again = std::make_shared<TestBackendControl>();
    zq::transportAddBackend(zqtest::makeTestBackend(again));
    ASSERT_TRUE(core.open());
    again->plug(7, fakeDevice(std::make_shared<FakeDeviceState>()));
    ASSERT_TRUE(again->waitSettled());
    EXPECT_EQ(again->indexOf(7), 1u);
}

TEST_F(TransportTest, ARequestReachesItsDeviceAndWakesALongWait)
{
    auto state = std::make_shared<FakeDeviceState>();
    state->waitNs = int64_t(3600) * 1'000'000'000; // an hour: only a queued request can wake it
    control->plug(5, fakeDevice(state));
    ASSERT_TRUE(control->waitSettled());
    const uint32_t index = control->indexOf(5).value_or(0);
    ASSERT_EQ(index, 1u);

    // The request goes to the device by its number; the tick that hands over the completion had to
    // wake before the hour's wait ran out.
    const uint64_t id =
        send(zqtest::backendRequest(static_cast<int32_t>(index), static_cast<uint8_t>(zq::RequestBody::Capture)));
    const auto done = core.done(id);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->status, RequestStatus::Ok);
    EXPECT_EQ(done->camera, static_cast<int32_t>(index));
    std::lock_guard lock(state->mutex);
    EXPECT_EQ(state->handled, std::vector<uint64_t>{id});
}

TEST_F(TransportTest, AnUnplugGivesExactlyOneCameraClosed)
{
    struct Row {
        const char* name;
        bool handlerAnnouncedFirst;
        RequestStatus expected;
    };
    const Row rows[] = {
        {"the transport tells the window of a removal", false, RequestStatus::Ok},
        {"a handler that already said the camera stopped answering is not contradicted", true, RequestStatus::Failed},
    };
    // Each row plugs a new device id (101, then 102), so the rows do not share a device.
    uint64_t deviceId = 100;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto state = std::make_shared<FakeDeviceState>();
        control->plug(++deviceId, fakeDevice(state));
        ASSERT_TRUE(control->waitSettled());
        const auto camera = static_cast<int32_t>(control->indexOf(deviceId).value_or(0));
        ASSERT_NE(camera, 0);
        // The handler posts its own StoppedAnswering close first; its status is Failed, and the
        // transport must not add another close.
        if (row.handlerAnnouncedFirst) {
            state->announceClose = true;
            ASSERT_TRUE(waitEvents(EventKind::CameraClosed, camera, 1));
        }
        control->unplug(deviceId);
        control->unplug(deviceId); // a second departure of the same device finds nothing
        ASSERT_TRUE(control->waitSettled());
        // Makes sure every close the backend posted has arrived before counting.
        flushBackend();
        const auto closed = eventsOf(EventKind::CameraClosed, camera);
        ASSERT_EQ(closed.size(), 1u);
        EXPECT_EQ(closed[0].status, row.expected);
    }
}

TEST_F(TransportTest, ALongCommandGivesOneStallAndOneEnd)
{
    auto state = std::make_shared<FakeDeviceState>();
    control->plug(3, fakeDevice(state));
    ASSERT_TRUE(control->waitSettled());
    const auto camera = static_cast<int32_t>(control->indexOf(3).value_or(0));

    // A command sent "a second ago" is past the shortened threshold at the next pass.
    const int64_t first = steadyMicros() - 1'000'000;
    // Past the 50 ms threshold already, so the next watchdog pass reports a stall.
    state->busySince = first;
    ASSERT_TRUE(waitEvents(EventKind::CameraStalled, camera, 1));
    // Two flushes give any duplicate stall already posted time to arrive before the count.
    flushBackend();
    flushBackend();
    EXPECT_EQ(eventsOf(EventKind::CameraStalled, camera).size(), 1u) << "one report however long it lasts";
    EXPECT_TRUE(eventsOf(EventKind::CameraStallEnded, camera).empty());

    // The next command, already old at the pass that sees it: ended first, then a new stall.
    state->busySince = first + 1;
    ASSERT_TRUE(waitEvents(EventKind::CameraStalled, camera, 2));
    std::vector<EventKind> order;
    for (const auto& e : zqtest::eventFields(core.events)) {
        if (e.camera == camera && (e.kind == EventKind::CameraStalled || e.kind == EventKind::CameraStallEnded))
            order.push_back(e.kind);
    }
    EXPECT_EQ(order, (std::vector<EventKind>{EventKind::CameraStalled, EventKind::CameraStallEnded,
                                             EventKind::CameraStalled}));

    // Going idle ends the second stall.
    state->busySince = 0;
    ASSERT_TRUE(waitEvents(EventKind::CameraStallEnded, camera, 2));
}

TEST_F(TransportTest, AFreshCommandIsNotAStall)
{
    auto state = std::make_shared<FakeDeviceState>();
    control->plug(4, fakeDevice(state));
    ASSERT_TRUE(control->waitSettled());
    const auto camera = static_cast<int32_t>(control->indexOf(4).value_or(0));
    // An hour in the future, so the busy time can never exceed the threshold.
    state->busySince = steadyMicros() + 3'600'000'000; // cannot reach the threshold during the test
    flushBackend();
    flushBackend();
    EXPECT_TRUE(eventsOf(EventKind::CameraStalled, camera).empty());
}

TEST_F(TransportTest, AnExceptionOnADeviceThreadLosesTheDeviceNotTheProcess)
{
    auto state = std::make_shared<FakeDeviceState>();
    // Zero wait makes ticks follow one another at once, so the throw comes soon after it is set.
    state->waitNs = 0;
    control->plug(20, fakeDevice(state));
    ASSERT_TRUE(control->waitSettled());
    const auto camera = static_cast<int32_t>(control->indexOf(20).value_or(0));

    // The only device of this test gets number 1, the one named in the log line.
    zqtest::ExpectedErrors allow{"transport: device 1 failed - scripted tick failure; treated as lost"};
    state->throwOnTick = true;
    ASSERT_TRUE(waitEvents(EventKind::CameraClosed, camera, 1));
    EXPECT_EQ(zq::closeReasonOf(eventsOf(EventKind::CameraClosed, camera)[0]), zq::CameraCloseReason::HandlerFailed)
        << "a handler that failed is not a camera that stopped answering";
    EXPECT_EQ(allow.seen(), 1u);

    // Its requests fail from now on, and the unplug that follows adds no second close.
    const auto done = core.done(send(zqtest::backendRequest(camera, static_cast<uint8_t>(zq::RequestBody::Capture))));
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->status, RequestStatus::Failed);
    control->unplug(20);
    ASSERT_TRUE(control->waitSettled());
    flushBackend();
    EXPECT_EQ(eventsOf(EventKind::CameraClosed, camera).size(), 1u);
}

TEST_F(TransportTest, AnExceptionOnTheBackendThreadStopsTheBackendOnly)
{
    auto state = std::make_shared<FakeDeviceState>();
    control->plug(30, fakeDevice(state));
    ASSERT_TRUE(control->waitSettled());
    const auto camera = static_cast<int32_t>(control->indexOf(30).value_or(0));

    zqtest::ExpectedErrors allow{"transport: backend 0 failed - scripted poll failure; no more devices are looked for"};
    // Backend requests are answered after a poll, so the rescan below meets the scripted throw and
    // fails.
    control->throwOnNextPoll();
    const auto failed =
        core.done(send(zqtest::backendRequest(0, static_cast<uint8_t>(zq::RequestBody::RescanDevices))));
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->status, RequestStatus::Failed);
    EXPECT_EQ(allow.seen(), 1u);

    // The device it opened still serves requests, and close still ends every thread.
    const auto done = core.done(send(zqtest::backendRequest(camera, static_cast<uint8_t>(zq::RequestBody::Capture))));
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->status, RequestStatus::Ok);
    core.close();
}

} // namespace
