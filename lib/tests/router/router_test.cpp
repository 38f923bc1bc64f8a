// The router: ids, fan-out to endpoints, completion, endpoints that go away, and waiting on a
// queue. Every RequestDone is observed through the event queue; endpoint threads are synchronised
// by latches and the queues' own waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "event/event_message.h"
#include "event/event_queue.h"
#include "messages/request_message.h"
#include "router/router.h"
#include "support/event_recorder.h"
#include "support/log_capture.h"
#include "support/test_environment.h"

namespace {

using namespace std::chrono_literals;
using zq::EventKind;
using zq::RequestBody;
using zq::RequestStatus;
using zq::RouterAddress;

// A request of `type` for `camera` whose member table is present and empty.
zq::Bytes request(RequestBody type, int32_t camera = 0)
{
    // StartTable followed at once by EndTable makes an empty table, and that empty table is set as
    // the body even when the body type is NONE.
    flatbuffers::FlatBufferBuilder fbb(256);
    const flatbuffers::Offset<void> body(fbb.EndTable(fbb.StartTable()));
    zq::RequestBuilder root(fbb);
    root.add_body(body);
    root.add_camera(camera);
    root.add_body_type(type);
    fbb.Finish(root.Finish());
    // The bytes are copied out of the builder's buffer before the builder is destroyed at return.
    return zq::Bytes(fbb.GetBufferPointer(), fbb.GetSize());
}

// Device numbers match the camera numbers used below: camera n is routed to device n, and camera 0
// is routed to every device.
const RouterAddress backend1{zq::ROUTER_BACKEND, 0};
const RouterAddress backend2{zq::ROUTER_BACKEND, 1};
const RouterAddress device1{zq::ROUTER_DEVICE, 1};
const RouterAddress device2{zq::ROUTER_DEVICE, 2};

// One RequestDone event, cut down to the fields the tests compare.
struct Done {
    int32_t camera;
    uint64_t id;
    RequestStatus status;
    bool operator==(const Done&) const = default;
};

// Lets gtest print Done values in failure messages.
std::ostream& operator<<(std::ostream& os, const Done& d)
{
    return os << "{camera " << d.camera << ", id " << d.id << ", status " << int(d.status) << "}";
}

class RouterTest : public ::testing::Test {
protected:
    // The event queue is opened before the router, and TearDown closes them in the reverse order.
    void SetUp() override
    {
        ASSERT_TRUE(zq::eventOpen(m_events.callback(), zq::makeEventMessage(EventKind::Opened, 0, 0, 0,
                                                                            RequestStatus::Ok, zq::DbTable::None)));
        ASSERT_TRUE(zq::routerOpen());
    }
    void TearDown() override
    {
        zq::routerClose();
        zq::eventClose();
    }

    // Every RequestDone delivered so far, after a marker posted now has arrived: whatever was
    // posted before this call is then in the list.
    std::vector<Done> doneSoFar()
    {
        // Each call posts its own marker value in a RecordInserted event. Once that marker appears
        // in the recorder, every event posted before this call has been delivered.
        const uint64_t marker = ++m_markers;
        zq::eventPost(
            zq::makeEventMessage(EventKind::RecordInserted, 0, marker, 0, RequestStatus::Ok, zq::DbTable::None));
        std::vector<Done> done;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            // The recorder returns every message delivered so far, so the list is rebuilt from the
            // start on each pass.
            done.clear();
            bool seen = false;
            const std::vector<zq::Bytes> messages = m_events.messages();
            for (const zq::Bytes& m : messages) {
                const auto f = zq::readEvent(m.span());
                EXPECT_TRUE(f);
                if (f && f->kind == EventKind::RequestDone)
                    done.push_back({f->camera, f->request, f->status});
                if (f && f->kind == EventKind::RecordInserted && f->value == marker)
                    seen = true;
            }
            // At the deadline the function returns what it has, so a missing event fails the
            // comparison instead of hanging the test.
            if (seen || std::chrono::steady_clock::now() > deadline)
                break;
            // Waits until at least one more message than this pass saw has arrived.
            m_events.waitFor(messages.size() + 1, 20s);
        }
        return done;
    }

    zqtest::LogCapture m_log;
    zqtest::EventRecorder m_events;
    uint64_t m_markers = 0;
};

// Drains the endpoint's queue without waiting, returning the request ids in the order they were
// queued.
std::vector<uint64_t> idsQueued(zq::RouterEndpoint& endpoint)
{
    std::vector<uint64_t> ids;
    while (auto m = endpoint.popRequest())
        ids.push_back(m->requestId);
    return ids;
}

TEST_F(RouterTest, RoutingTableSelectsEndpoints)
{
    zq::RouterEndpoint b1(backend1), b2(backend2), d1(device1), d2(device2);
    struct Case {
        const char* name;
        RequestBody type;
        int32_t camera;
        std::vector<zq::RouterEndpoint*> receivers;
    };
    // Backend requests go to every backend whatever the camera. Device requests go to the device
    // with the camera's number, or to every device for camera 0.
    const Case cases[] = {
        {"rescan goes to every backend", RequestBody::RescanDevices, 0, {&b1, &b2}},
        {"virtual camera control goes to every backend, whatever the camera",
         RequestBody::ControlVirtualCameras,
         2,
         {&b1, &b2}},
        {"capture for camera 0 goes to every device", RequestBody::Capture, 0, {&d1, &d2}},
        {"capture for camera 2 goes to device 2 only", RequestBody::Capture, 2, {&d2}},
        {"set setting", RequestBody::SetSetting, 1, {&d1}},
        {"inject photo", RequestBody::InjectPhoto, 1, {&d1}},
        {"autofocus", RequestBody::Autofocus, 0, {&d1, &d2}},
        {"read card", RequestBody::ReadCard, 2, {&d2}},
        {"import card objects", RequestBody::ImportCardObjects, 2, {&d2}},
        {"card thumbnails", RequestBody::RequestCardThumbnails, 1, {&d1}},
        {"stop card", RequestBody::StopCard, 1, {&d1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A nonzero id means the router accepted the request.
        const uint64_t id = zq::routerRoute(request(c.type, c.camera));
        ASSERT_NE(id, 0u);
        for (zq::RouterEndpoint* e : {&b1, &b2, &d1, &d2}) {
            const bool expected = std::find(c.receivers.begin(), c.receivers.end(), e) != c.receivers.end();
            // Draining all four queues in each case leaves them empty for the next case.
            EXPECT_EQ(idsQueued(*e), expected ? std::vector<uint64_t>{id} : std::vector<uint64_t>{});
        }
    }
}

TEST_F(RouterTest, RefusedRequestsGetNoIdAndNoEvent)
{
    zq::RouterEndpoint d1(device1);
    zq::Bytes truncated = request(RequestBody::Capture, 1);
    // Cut to its first 11 bytes, so the buffer no longer verifies as a Request.
    truncated = zq::Bytes(truncated.data(), 11);
    struct Case {
        const char* name;
        zq::Bytes bytes;
    };
    const Case cases[] = {
        {"library request type 13 is not routed", request(RequestBody::SetRating)},
        {"no body type", request(RequestBody::NONE)},
        {"unknown type 35", request(static_cast<RequestBody>(35), 1)},
        {"unverifiable bytes", truncated},
        {"empty buffer", zq::Bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zq::routerRoute(c.bytes), 0u);
    }
    EXPECT_TRUE(idsQueued(d1).empty());
    EXPECT_TRUE(doneSoFar().empty());
    // routerResult takes the next id, and it is 1, which shows that none of the five refusals used
    // an id.
    EXPECT_EQ(zq::routerResult(0, RequestStatus::Ok), 1u) << "refusals take no id";
}

TEST_F(RouterTest, RequestReachingNoEndpointFailsAtOnce)
{
    zq::RouterEndpoint d1(device1);
    // No endpoint exists for camera 5 or for any backend, so both requests get ids and an
    // immediate Failed event.
    EXPECT_EQ(zq::routerRoute(request(RequestBody::Capture, 5)), 1u);
    EXPECT_EQ(zq::routerRoute(request(RequestBody::RescanDevices)), 2u);
    EXPECT_EQ(doneSoFar(), (std::vector<Done>{{5, 1, RequestStatus::Failed}, {0, 2, RequestStatus::Failed}}));
}

TEST_F(RouterTest, FanOutCompletesWhenTheLastEndpointAnswersWithTheFirstNonZeroStatus)
{
    zq::RouterEndpoint d1(device1), d2(device2);
    const uint64_t okId = zq::routerRoute(request(RequestBody::Capture));
    const uint64_t failId = zq::routerRoute(request(RequestBody::Capture));
    d1.complete(okId, RequestStatus::Ok);
    // Device 1 fails failId with Unsupported. Its later Cancelled is ignored, and so is device 2's
    // Ok, so the first nonzero status, Unsupported, is what failId completes with.
    d1.complete(failId, RequestStatus::Unsupported);
    d1.complete(failId, RequestStatus::Cancelled); // a second answer from the same endpoint is ignored
    EXPECT_TRUE(doneSoFar().empty()) << "device 2 still owes both";
    d2.complete(failId, RequestStatus::Ok); // a later Ok does not clear the failure
    d2.complete(okId, RequestStatus::Ok);
    // failId completes first because device 2 answered failId before okId.
    EXPECT_EQ(doneSoFar(), (std::vector<Done>{{0, failId, RequestStatus::Unsupported}, {0, okId, RequestStatus::Ok}}));
    // Answers to settled or unknown ids post nothing, so the count stays at 2.
    d2.complete(okId, RequestStatus::Failed); // long settled
    d1.complete(999, RequestStatus::Failed);  // never routed
    EXPECT_EQ(doneSoFar().size(), 2u);
}

TEST_F(RouterTest, DestroyedEndpointFailsWhatItOwedInIdOrder)
{
    auto d1 = std::make_unique<zq::RouterEndpoint>(device1);
    zq::RouterEndpoint d2(device2);
    // The ids here are both = 1, mine1 = 2, mine2 = 3, answered = 4 and keepsStatus = 5.
    const uint64_t both = zq::routerRoute(request(RequestBody::Capture, 0));
    const uint64_t mine1 = zq::routerRoute(request(RequestBody::Capture, 1));
    const uint64_t mine2 = zq::routerRoute(request(RequestBody::ReadCard, 1));
    const uint64_t answered = zq::routerRoute(request(RequestBody::StopCard, 1));
    d1->complete(answered, RequestStatus::Ok);
    const uint64_t keepsStatus = zq::routerRoute(request(RequestBody::Autofocus, 0));
    d2.complete(keepsStatus, RequestStatus::Unsupported);
    d1.reset(); // unplugged with its requests still queued
    EXPECT_EQ(doneSoFar(), (std::vector<Done>{{1, answered, RequestStatus::Ok},
                                              {1, mine1, RequestStatus::Failed},
                                              {1, mine2, RequestStatus::Failed},
                                              {0, keepsStatus, RequestStatus::Unsupported}}));
    d2.complete(both, RequestStatus::Ok);
    // Device 1's Failed came first, so device 2's Ok cannot clear it.
    EXPECT_EQ(doneSoFar().back(), (Done{0, both, RequestStatus::Failed})) << "the missing device failed it";
    // The next id is 6, and camera 1 now has no endpoint, so it fails at once.
    EXPECT_EQ(zq::routerRoute(request(RequestBody::Capture, 1)), keepsStatus + 1);
    EXPECT_EQ(doneSoFar().back(), (Done{1, keepsStatus + 1, RequestStatus::Failed})) << "device 1 is unregistered";
}

TEST_F(RouterTest, StoppedEndpointReceivesNothingButStillOwes)
{
    auto d1 = std::make_unique<zq::RouterEndpoint>(device1);
    zq::RouterEndpoint d2(device2);
    const uint64_t queued = zq::routerRoute(request(RequestBody::Capture, 1));
    d1->requestStop();
    EXPECT_FALSE(d1->popRequest()) << "a stopped queue hands out nothing";
    const uint64_t id = zq::routerRoute(request(RequestBody::Capture, 0));
    EXPECT_EQ(idsQueued(d2), std::vector<uint64_t>{id});
    d2.complete(id, RequestStatus::Ok);
    // Device 2 answered, but device 1 still owes the id, so nothing is done yet.
    EXPECT_TRUE(doneSoFar().empty());
    d1.reset();
    // The reset fails both requests in id order, and id fails even though device 2 answered Ok.
    EXPECT_EQ(doneSoFar(), (std::vector<Done>{{1, queued, RequestStatus::Failed}, {0, id, RequestStatus::Failed}}));
}

TEST_F(RouterTest, IdsCountFromOneAcrossResultsAndRoutesAndRestartAfterReopen)
{
    zq::RouterEndpoint d1(device1);
    // routerResult and routerRoute draw from one id counter, so their ids interleave as 1, 2, 3.
    EXPECT_EQ(zq::routerResult(0, RequestStatus::Ok), 1u);
    EXPECT_EQ(zq::routerRoute(request(RequestBody::Capture, 1)), 2u);
    EXPECT_EQ(zq::routerResult(0, RequestStatus::Failed), 3u);
    zq::routerClose(); // forgets request 2 without an event
    // A closed router returns 0 from both calls and posts nothing.
    EXPECT_EQ(zq::routerResult(0, RequestStatus::Ok), 0u);
    EXPECT_EQ(zq::routerRoute(request(RequestBody::Capture, 1)), 0u);
    EXPECT_EQ(doneSoFar(), (std::vector<Done>{{0, 1, RequestStatus::Ok}, {0, 3, RequestStatus::Failed}}));

    ASSERT_TRUE(zq::routerOpen());
    // After reopening, ids restart at 1. Device 1 was registered before the close, so this request
    // finds no endpoint and fails.
    EXPECT_EQ(zq::routerRoute(request(RequestBody::Capture, 1)), 1u);
    EXPECT_EQ(doneSoFar().back(), (Done{1, 1, RequestStatus::Failed})) << "close unregistered device 1";
    // Completing request 2, dropped at the close, posts nothing, so the count stays at 3.
    d1.complete(2, RequestStatus::Ok); // the forgotten request
    EXPECT_EQ(doneSoFar().size(), 3u);
}

TEST_F(RouterTest, SecondEndpointOnAnAddressReplacesTheFirst)
{
    auto old = std::make_unique<zq::RouterEndpoint>(device1);
    const uint64_t first = zq::routerRoute(request(RequestBody::Capture, 1));
    // Registering a second endpoint on an address that is already taken logs one zq_ASSERT
    // failure. The test expects that error, so it is not treated as a failure.
    zqtest::ExpectedErrors assertion("zq_ASSERT failed");
    zq::RouterEndpoint replacement(device1);
    EXPECT_EQ(assertion.seen(), 1u) << "the assertion is logged";
    const uint64_t second = zq::routerRoute(request(RequestBody::Capture, 1));
    EXPECT_EQ(idsQueued(replacement), std::vector<uint64_t>{second});
    // Requests from now on reach only the replacement, which stays registered.
    old.reset(); // fails only what the old endpoint owed, and leaves the replacement registered
    EXPECT_EQ(doneSoFar(), (std::vector<Done>{{1, first, RequestStatus::Failed}}));
    const uint64_t third = zq::routerRoute(request(RequestBody::Capture, 1));
    EXPECT_EQ(idsQueued(replacement), std::vector<uint64_t>{third});
    replacement.complete(second, RequestStatus::Ok);
    EXPECT_EQ(doneSoFar().back(), (Done{1, second, RequestStatus::Ok}));
}

TEST_F(RouterTest, WaitForRequest)
{
    zq::RouterEndpoint d1(device1);
    const auto past = std::chrono::steady_clock::now() - 1s;
    EXPECT_FALSE(d1.waitForRequest(past)) << "nothing queued, deadline passed";
    const uint64_t a = zq::routerRoute(request(RequestBody::Capture, 1));
    const uint64_t b = zq::routerRoute(request(RequestBody::Capture, 1));
    // With requests queued, even a past deadline returns the oldest, and the next wait returns the
    // second.
    EXPECT_EQ(d1.waitForRequest(past)->requestId, a) << "a passed deadline still hands out the oldest";
    EXPECT_EQ(d1.waitForRequest(std::chrono::steady_clock::time_point::max())->requestId, b);
    EXPECT_FALSE(d1.waitForRequest(std::chrono::steady_clock::now() + 20ms)) << "times out empty";

    // A waiting thread wakes for a routed request, then for the stop.
    std::latch waiting(1), firstTaken(1);
    // Only the owner thread writes got, and the main thread reads it only after join.
    std::vector<std::optional<zq::RouterMessage>> got;
    std::thread owner([&] {
        waiting.count_down();
        got.push_back(d1.waitForRequest(std::chrono::steady_clock::now() + 1h));
        firstTaken.count_down();
        got.push_back(d1.waitForRequest(std::chrono::steady_clock::time_point::max()));
    });
    // The latch makes sure the thread has started before the route, so the route happens after the
    // thread is running.
    waiting.wait();
    const zq::Bytes capture = request(RequestBody::Capture, 1);
    const uint64_t c = zq::routerRoute(capture);
    // Waiting here makes the stop come after the first request was taken, so the second wait ends
    // only because of the stop and returns nothing.
    firstTaken.wait();
    d1.requestStop();
    owner.join();
    ASSERT_EQ(got.size(), 2u);
    ASSERT_TRUE(got[0]);
    EXPECT_EQ(got[0]->requestId, c);
    EXPECT_EQ(got[0]->request, capture);
    EXPECT_FALSE(got[1]);
}

TEST_F(RouterTest, ConcurrentRoutingAndCompletionAnswerEveryIdOnce)
{
    constexpr int SENDERS = 4;
    constexpr int PER_SENDER = 200;
    constexpr int TOTAL = SENDERS * PER_SENDER;
    std::vector<std::unique_ptr<zq::RouterEndpoint>> devices;
    // Three devices each receive every camera-0 capture, so each routed capture is complete only
    // after all three answer.
    for (uint32_t i = 1; i <= 3; ++i)
        devices.push_back(std::make_unique<zq::RouterEndpoint>(RouterAddress{zq::ROUTER_DEVICE, i}));
    std::atomic<int> answered{0};
    std::vector<std::thread> owners;
    for (auto& device : devices) {
        owners.emplace_back([&, endpoint = device.get()] {
            while (auto m = endpoint->waitForRequest(std::chrono::steady_clock::time_point::max())) {
                // Ids divisible by 7 are failed, so both statuses occur under load.
                endpoint->complete(m->requestId, m->requestId % 7 == 0 ? RequestStatus::Failed : RequestStatus::Ok);
                ++answered;
            }
        });
    }
    std::latch start(SENDERS);
    std::vector<std::thread> senders;
    std::mutex idsMutex;
    std::vector<uint64_t> ids;
    for (int s = 0; s < SENDERS; ++s) {
        senders.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < PER_SENDER; ++i) {
                // Odd iterations route a request and even ones post a result, so the two calls
                // compete for the shared id counter.
                const uint64_t id =
                    i % 2 ? zq::routerRoute(request(RequestBody::Capture, 0)) : zq::routerResult(0, RequestStatus::Ok);
                std::lock_guard lock(idsMutex);
                ids.push_back(id);
            }
        });
    }
    for (auto& t : senders)
        t.join();
    // Waits until the recorder holds TOTAL messages before stopping the devices, whose owner
    // threads then leave their loops.
    ASSERT_TRUE(m_events.waitFor(TOTAL));
    for (auto& device : devices)
        device->requestStop();
    for (auto& t : owners)
        t.join();

    std::sort(ids.begin(), ids.end());
    // After sorting, the ids must be exactly 1 to 800, with no gap and no duplicate between the
    // threads.
    for (int i = 0; i < TOTAL; ++i)
        ASSERT_EQ(ids[i], uint64_t(i + 1));
    const std::vector<Done> done = doneSoFar();
    ASSERT_EQ(done.size(), size_t(TOTAL));
    std::set<uint64_t> seen;
    for (const Done& d : done)
        EXPECT_TRUE(seen.insert(d.id).second) << "one RequestDone per id";
}

} // namespace
