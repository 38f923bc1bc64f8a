// The PTP port and the USB executor over the packet-level simulated camera: framing at each
// packet size with and without zero-length packets, recovery from stalls and silence, what makes
// a device lost, the data cap, events, reset, reopen and busySince seen from another thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "base/platform.h"
#include "ptp/ptp_operations.h"
#include "ptp/ptp_session.h"
#include "support/log_capture.h"
#include "support/sim_usb_camera.h"
#include "usb/usb_executor.h"

namespace {

using namespace zqtest;
namespace pc = zqtest::ptpcode;

// A vendor operation that takes a data phase from the host and answers its length and a sum.
constexpr uint16_t OpTakeData = 0x9801;

// The standard body plus OpTakeData. It answers with the number of bytes it received and a running
// sum (sum * 31 + byte), or 0 and 0 when there was no data phase.
SimPersonality bodyWithSink()
{
    SimPersonality p = standardBody();
    p.extraOperations[OpTakeData] = [](const SimCommand& c, const std::function<void(std::span<const uint8_t>)>&) {
        SimResult r;
        uint32_t sum = 0;
        if (c.dataOut) {
            for (uint8_t b : *c.dataOut)
                sum = sum * 31 + b;
        }
        r.params = {static_cast<uint32_t>(c.dataOut ? c.dataOut->size() : 0), sum};
        return r;
    };
    return p;
}

// No pause between status requests and four tries, so recovery runs without waiting. A device busy
// for two status replies recovers; one busy for a hundred does not.
zq::PtpUsbTimings quickTimings()
{
    zq::PtpUsbTimings t;
    t.statusPauseMs = 0;
    t.statusTries = 4;
    return t;
}

// Members are built in declaration order. The executor's initializer calls openHandle and
// reopener, which use bus and usb, so those must stay declared above it; session wraps executor
// and comes after it.
struct Rig {
    std::shared_ptr<SimPtpCamera> body;
    std::shared_ptr<SimUsbCamera> usb;
    SimUsbBus bus;
    zq::UsbExecutor executor;
    zq::PtpSession session;

    explicit Rig(SimUsbOptions options = {}, uint64_t cap = zq::PTP_USB_DATA_CAP,
                 std::shared_ptr<SimClock> clock = nullptr)
        : body(std::make_shared<SimPtpCamera>(bodyWithSink(), std::move(clock))),
          usb(std::make_shared<SimUsbCamera>(body, options)),
          executor(openHandle(), reopener(), quickTimings(), cap),
          session(executor)
    {
    }

    std::unique_ptr<zq::UsbDeviceHandle> openHandle()
    {
        bus.plug(usb);
        return bus.open(usb->info().id).handle;
    }
    zq::UsbExecutor::Reopen reopener()
    {
        // Captures this, so the Rig must stay where it was built for as long as the executor can
        // reopen.
        return [this] { return bus.open(usb->info().id); };
    }

    std::optional<zq::PtpResponse> getObject(uint32_t handle) { return session.executeRead(pc::GetObject, {handle}); }
};

// Counts warning-level lines starting with prefix; the time in the middle of each message is not
// compared.
size_t warnings(const LogCapture& log, const std::string& prefix)
{
    size_t n = 0;
    for (const LogLine& l : log.lines())
        n += l.level == ZQ_LOG_WARNING && l.text.rfind(prefix, 0) == 0;
    return n;
}

TEST(UsbExecutor, DataPhasesSurviveEveryPacketBoundaryBothWays)
{
    // Sizes are payload bytes; the container adds 12, so "fills packets" rows end on a boundary.
    struct Size {
        const char* name;
        int64_t packetsTimes; // payload = packetsTimes * packet + extra
        int64_t extra;
    };
    const Size sizes[] = {
        {"empty", 0, 0},
        {"one byte", 0, 1},
        {"fills one packet", 1, -12},
        {"one past a packet", 1, -11},
        {"fills three packets", 3, -12},
        {"three packets and a tail", 3, 5},
        {"spans pieces and a boundary", 2560, -12},
        {"spans pieces with a tail", 2600, 77},
    };
    for (uint16_t packet : {uint16_t{64}, uint16_t{512}, uint16_t{1024}}) {
        for (bool zlp : {true, false}) {
            for (const Size& s : sizes) {
                // For packet 64, "fills one packet" is 64 - 12 = 52 payload bytes, a container of
                // exactly 64. "One past a packet" is 53, which spills one byte into a second
                // packet. 2560 * 512 - 12 spans many pieces and still ends on a boundary.
                const int64_t length = s.packetsTimes * packet + s.extra;
                SCOPED_TRACE(testing::Message() << "packet " << packet << (zlp ? " conforming " : " without ZLP ")
                                                << s.name << " (" << length << " bytes)");
                SimUsbOptions options;
                options.packetSize = packet;
                // When false, the simulated device leaves out the zero-length packet after a
                // transfer whose last packet is exactly full.
                options.sendsZeroLengthPackets = zlp;
                Rig rig(options);
                ASSERT_TRUE(rig.session.open());
                SimObject o;
                o.filename = u"A.JPG";
                Blob content(static_cast<size_t>(length));
                // The bytes depend on position, so a dropped, repeated or shifted byte fails the
                // comparison.
                for (size_t i = 0; i < content.size(); ++i)
                    content[i] = static_cast<uint8_t>(i * 7 + i / 251);
                o.content = SimContent::held(content);
                const uint32_t handle = rig.body->addObject(o);

                const auto got = rig.getObject(handle);
                ASSERT_TRUE(got);
                EXPECT_EQ(got->code, pc::OK);
                const auto payload = got->payload();
                EXPECT_TRUE(std::equal(payload.begin(), payload.end(), content.begin(), content.end()));

                // Streamed, the same bytes come in pieces of at most one read each.
                Blob streamed;
                size_t largest = 0;
                const zq::PtpPieceSink keep = [&](std::span<const uint8_t> piece) {
                    streamed.insert(streamed.end(), piece.begin(), piece.end());
                    largest = std::max(largest, piece.size());
                    return true;
                };
                const uint32_t params[] = {handle};
                const auto piecewise = rig.session.executeReadStreamed(pc::GetObject, params, keep);
                ASSERT_TRUE(piecewise);
                EXPECT_EQ(piecewise->code, pc::OK);
                // Streamed data goes only to the sink; the response itself carries none.
                EXPECT_FALSE(piecewise->hasData());
                EXPECT_EQ(streamed, content);
                EXPECT_LE(largest, zq::USB_EXECUTOR_PIECE);

                zq::PtpBuffer out;
                out.appendBytes(content);
                // The same bytes sent the other way, checked through the length and sum that
                // OpTakeData returns.
                const auto sent = rig.session.executeWrite(OpTakeData, out, {});
                ASSERT_TRUE(sent);
                ASSERT_EQ(sent->paramCount, 2);
                EXPECT_EQ(sent->params[0], content.size());
                uint32_t sum = 0;
                for (uint8_t b : content)
                    sum = sum * 31 + b;
                EXPECT_EQ(sent->params[1], sum);

                // The next transaction finds both pipes where they should be.
                EXPECT_TRUE(rig.session.getDeviceInfo());
                // The simulated device counts framing mistakes by the host across the transactions
                // above; each must stay zero.
                const SimUsbHostFaults faults = rig.usb->hostFaults();
                EXPECT_EQ(faults.headerWithoutData, 0);
                EXPECT_EQ(faults.shortPacketMidData, 0);
                EXPECT_EQ(faults.missingZeroLength, 0);
                EXPECT_EQ(faults.unexpectedContainer, 0);
                // Every bulk-in read asked for a whole number of packets, whatever the payload
                // size.
                for (size_t askedFor : rig.usb->bulkInSizes())
                    EXPECT_EQ(askedFor % packet, 0u) << askedFor;
                EXPECT_FALSE(rig.executor.isLost());
            }
        }
    }
}

// The receive buffer is reused between transactions: a shorter data phase after a longer one
// must come back as itself alone. Kept while idle it would hold the largest phase ever received,
// so it goes once no transaction took it for a while, but never while a response holds it.
TEST(UsbExecutor, TheReceiveBufferIsReusedCleanAndFreedWhenIdle)
{
    Rig rig;
    ASSERT_TRUE(rig.session.open());
    const auto add = [&](size_t size, uint8_t salt) {
        Blob content(size);
        for (size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<uint8_t>(i * 7 + i / 251) ^ salt;
        SimObject o;
        o.filename = u"A.JPG";
        o.content = SimContent::held(content);
        return std::make_pair(rig.body->addObject(o), content);
    };
    // 3 MiB plus 9 bytes, then 5000 bytes XORed with 0x5A, so the short content differs from the
    // start of the long one.
    const auto [longHandle, longContent] = add((3u << 20) + 9, 0);
    const auto [shortHandle, shortContent] = add(5000, 0x5A);
    const auto same = [](std::span<const uint8_t> payload, const Blob& content) {
        return std::equal(payload.begin(), payload.end(), content.begin(), content.end());
    };

    EXPECT_TRUE(same(rig.getObject(longHandle)->payload(), longContent));
    // After the long read, the kept buffer is at least as large as that payload.
    const size_t kept = rig.executor.keptReceiveCapacity();
    EXPECT_GE(kept, longContent.size());
    auto shortGot = rig.getObject(shortHandle);
    ASSERT_TRUE(shortGot);
    EXPECT_TRUE(same(shortGot->payload(), shortContent));
    EXPECT_EQ(rig.executor.keptReceiveCapacity(), kept) << "the same buffer, not a fresh one";

    // readEvent is given a time an hour ahead, so the idle check sees the buffer unused for that
    // long.
    const int64_t later = zq::steadyNanos() + 3'600'000'000'000;
    rig.session.readEvent(later);
    // shortGot still holds its data in the receive buffer, so the buffer is not given back.
    EXPECT_TRUE(same(shortGot->payload(), shortContent)) << "a response still held keeps its data";
    shortGot.reset();
    // Checked at the present time right after the response let go, the buffer has not been idle
    // long enough and stays.
    rig.session.readEvent(zq::steadyNanos());
    EXPECT_EQ(rig.executor.keptReceiveCapacity(), kept) << "just used: not idle yet";
    // The hour-ahead time again, now with nothing holding the buffer, so the capacity drops to
    // zero.
    rig.session.readEvent(later);
    EXPECT_EQ(rig.executor.keptReceiveCapacity(), 0u) << "idle: given back";
    // The next read builds a fresh buffer and still returns the whole payload.
    EXPECT_TRUE(same(rig.getObject(longHandle)->payload(), longContent)) << "and made again when needed";
}

TEST(UsbExecutor, RefusalsAndNoDataAnswersComeBackWhole)
{
    Rig rig;
    ASSERT_TRUE(rig.session.open());
    // A data-in operation the body refuses answers with a response and no data phase.
    const auto refused = rig.getObject(0x7777);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, pc::InvalidObjectHandle);
    EXPECT_FALSE(refused->hasData());
    // A later transaction with a data phase works, so the refused one left nothing behind on the
    // pipes.
    const auto ids = zq::ptpGetStorageIDs(rig.session);
    ASSERT_TRUE(ids);
    EXPECT_FALSE(ids->empty());
}

TEST(UsbExecutor, AStalledOrSilentPhaseIsCancelledAndTheDeviceGoesOn)
{
    struct Case {
        const char* name;
        std::function<void(Rig&)> arm;
        const char* warning;
        // How many busy answers the device gives to status requests before it reports ready.
        int busyStatus;
    };
    const Case cases[] = {
        {"stalled data-in pipe", [](Rig& r) { r.usb->stallDataIn(pc::GetObject); },
         "zqusb: read start of op 0x1009 failed after ", 0},
        {"stall while the device reports busy", [](Rig& r) { r.usb->stallDataIn(pc::GetObject); },
         "zqusb: read start of op 0x1009 failed after ", 2},
        {"no response at all", [](Rig& r) { r.body->inject(SimFault::noResponse(pc::GetObject)); },
         "zqusb: read start of op 0x1009 failed after ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Rig rig;
        ASSERT_TRUE(rig.session.open());
        SimObject o;
        o.content = SimContent::generated(5000);
        const uint32_t handle = rig.body->addObject(o);
        rig.usb->statusBusyFor(c.busyStatus);
        c.arm(rig);
        EXPECT_FALSE(rig.getObject(handle));
        EXPECT_FALSE(rig.executor.isLost());
        // Each case makes this one read fail with a single cancel and leaves the device usable.
        EXPECT_EQ(rig.usb->cancels(), 1);
        // One status request per busy answer, plus the one that finds the device ready: two busy
        // answers make three requests, within quickTimings' four tries.
        EXPECT_EQ(rig.usb->statusRequests(), c.busyStatus + 1);
        EXPECT_EQ(warnings(log, c.warning), 1u);
        EXPECT_EQ(log.count("zqusb: the device is lost to this session; nothing more is sent to it"), 0u);
        // Recovery left the pipes in step, so the same object now comes back whole.
        const auto again = rig.getObject(handle);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->payload().size(), 5000u);
    }
}

TEST(UsbExecutor, TheDeviceIsLostWhenGoneOutOfStepOrUnrecoverable)
{
    struct Case {
        const char* name;
        std::function<void(Rig&)> arm;
        const char* warning;
    };
    // The cases are an unplug at the body's second transaction, a response with another
    // transaction id, and a stall while the device stays busy for 100 status requests. The last is
    // more than the four tries quickTimings allows.
    const Case cases[] = {
        {"unplugged in the middle of a data phase", [](Rig& r) { r.body->unplugAtTransaction(2); },
         "zqusb: read data of op 0x1009 failed after "},
        {"a response for another transaction", [](Rig& r) { r.usb->answerWithWrongTransaction(); },
         "zqusb: end of op 0x1009 failed after "},
        {"busy for longer than recovery waits",
         [](Rig& r) {
             r.usb->stallDataIn(pc::GetObject);
             r.usb->statusBusyFor(100);
         },
         "zqusb: read start of op 0x1009 failed after "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Rig rig;
        ASSERT_TRUE(rig.session.open());
        SimObject o;
        // 200000 bytes, so the data phase runs over several reads.
        o.content = SimContent::generated(200000);
        const uint32_t handle = rig.body->addObject(o);
        c.arm(rig);
        EXPECT_FALSE(rig.getObject(handle));
        EXPECT_TRUE(rig.executor.isLost());
        EXPECT_EQ(warnings(log, c.warning), 1u);
        EXPECT_EQ(log.count("zqusb: the device is lost to this session; nothing more is sent to it"), 1u);
        // Lost is never left, and silent from here on.
        const size_t before = log.lines().size();
        // Once lost, execute and reset both fail without adding any log line, and the lost message
        // stays at one.
        EXPECT_FALSE(rig.executor.execute(9, zq::PtpCommand{pc::GetStorageIDs, {}, 0, true, nullptr}));
        EXPECT_FALSE(rig.executor.reset());
        EXPECT_EQ(log.lines().size(), before);
        EXPECT_EQ(log.count("zqusb: the device is lost to this session; nothing more is sent to it"), 1u);
    }
}

TEST(UsbExecutor, ADataPhaseOverTheCapIsCancelledNotStored)
{
    LogCapture log;
    Rig rig({}, /*cap=*/4096);
    ASSERT_TRUE(rig.session.open());
    SimObject big;
    big.content = SimContent::generated(4097);
    SimObject fits;
    fits.content = SimContent::generated(4096);
    const uint32_t bigHandle = rig.body->addObject(big);
    const uint32_t fitsHandle = rig.body->addObject(fits);
    // One byte over the cap: the read is cancelled and warned about, and the device stays usable.
    EXPECT_FALSE(rig.getObject(bigHandle));
    EXPECT_EQ(warnings(log, "zqusb: read start of op 0x1009 failed after "), 1u);
    EXPECT_FALSE(rig.executor.isLost());
    EXPECT_EQ(rig.usb->cancels(), 1);
    // Exactly the cap is accepted, so the limit includes its own value.
    const auto ok = rig.getObject(fitsHandle);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->payload().size(), 4096u);
}

TEST(UsbExecutor, AStreamedPhaseTheCallerStopsWantingIsCancelledAndTheDeviceGoesOn)
{
    LogCapture log;
    Rig rig;
    ASSERT_TRUE(rig.session.open());
    SimObject o;
    o.content = SimContent::generated(3 * zq::USB_EXECUTOR_PIECE + 100);
    const uint32_t handle = rig.body->addObject(o);
    size_t pieces = 0;
    // Returns true for the first piece and false for the second: ++pieces gives 1 < 2, then 2 < 2.
    const zq::PtpPieceSink refuseSecond = [&](std::span<const uint8_t>) { return ++pieces < 2; };
    const uint32_t params[] = {handle};
    EXPECT_FALSE(rig.session.executeReadStreamed(pc::GetObject, params, refuseSecond));
    EXPECT_EQ(pieces, 2u);
    // A stop by the caller is logged as "stopped", not "failed", and still cancels once.
    EXPECT_EQ(warnings(log, "zqusb: read data of op 0x1009 stopped after "), 1u);
    EXPECT_EQ(rig.usb->cancels(), 1);
    EXPECT_FALSE(rig.executor.isLost());
    const auto again = rig.getObject(handle);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->payload().size(), 3 * zq::USB_EXECUTOR_PIECE + 100);
    // The rest of the stopped phase was not read as part of the next transaction.
    EXPECT_EQ(rig.usb->hostFaults().unexpectedContainer, 0);
}

TEST(UsbExecutor, EventsComeFromTheInterruptPipe)
{
    Rig rig;
    ASSERT_TRUE(rig.session.open());
    // With nothing queued the read returns nothing.
    EXPECT_FALSE(rig.session.readEvent(0));
    rig.body->queueEvent(SimEvent{pc::EvObjectAdded, 0xFFFFFFFF, {0x42}});
    rig.body->queueEvent(SimEvent{pc::EvDevicePropChanged, 0xFFFFFFFF, {0x5005, 1, 2, 3}});
    // Events come out in the order they were queued.
    const auto added = rig.session.readEvent(0);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->code, pc::EvObjectAdded);
    EXPECT_EQ(added->paramCount, 1);
    EXPECT_EQ(added->params[0], 0x42u);
    const auto changed = rig.session.readEvent(0);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->code, pc::EvDevicePropChanged);
    EXPECT_EQ(changed->paramCount, 3); // an event container carries three at most
    EXPECT_FALSE(rig.session.readEvent(0));
}

TEST(UsbExecutor, ResetSendsTheClassDeviceResetAndReopenStartsAfresh)
{
    LogCapture log;
    Rig rig;
    ASSERT_TRUE(rig.session.open());
    // reset sends the USB class device reset once. The body counts a reset and no longer has a
    // session open.
    EXPECT_TRUE(rig.executor.reset());
    EXPECT_EQ(rig.usb->deviceResets(), 1);
    EXPECT_EQ(rig.body->resets(), 1);
    EXPECT_FALSE(rig.body->sessionOpen());

    const int opens = rig.bus.opens();
    // reopen opens the device again through the reopener; the session is then closed and opened
    // anew before use.
    rig.executor.reopen();
    EXPECT_EQ(rig.bus.opens(), opens + 1);
    rig.session.close();
    ASSERT_TRUE(rig.session.open());
    EXPECT_TRUE(rig.session.getDeviceInfo());

    // The next reopen is refused as Busy, which leaves the executor lost and logs the failure
    // once.
    rig.bus.refuseOpen(rig.usb, zq::UsbStatus::Busy);
    rig.executor.reopen();
    EXPECT_TRUE(rig.executor.isLost());
    EXPECT_EQ(log.count("zqusb: the device would not open again"), 1u);
}

// A body clock whose waits block until the test lets them go: a reply held back in real time.
class GateClock final : public SimClock {
public:
    // Time never moves here; only waitNs matters to the test.
    int64_t nowNs() override { return 0; }
    // Each wait blocks its caller until open is called. m_open is never cleared, so every wait
    // after that returns at once.
    void waitNs(int64_t) override
    {
        std::unique_lock lock(m_mutex);
        m_waiting = true;
        m_cv.notify_all();
        m_cv.wait(lock, [&] { return m_open; });
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_waiting = false;
    bool m_open = false;
};

TEST(UsbExecutor, BusySinceIsSeenFromAnotherThreadWhileAReplyIsLate)
{
    auto clock = std::make_shared<GateClock>();
    Rig rig({}, zq::PTP_USB_DATA_CAP, clock);
    std::atomic<bool> opened{false};
    std::optional<zq::PtpResponse> reply;
    // A delay fault on GetStorageIDs makes the body wait on the clock, which holds the device
    // thread inside that transaction until the gate opens.
    rig.body->inject(SimFault::delay(pc::GetStorageIDs, 1));
    // The session and executor are used only on this thread; the main thread only reads busySince
    // until the join.
    std::thread device([&] {
        opened = rig.session.open();
        reply = rig.session.executeRead(pc::GetStorageIDs, {});
        rig.session.close(); // the session and executor are the device thread's
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int64_t seen = 0;
    // Polls until busySince turns nonzero or 30 seconds pass; nonzero means a transaction has
    // started and not yet ended.
    while (seen == 0 && std::chrono::steady_clock::now() < deadline) {
        seen = rig.executor.busySince();
        std::this_thread::yield();
    }
    EXPECT_GT(seen, 0);
    // Lets the held reply go, so the device thread can finish and be joined.
    clock->open();
    device.join();
    EXPECT_TRUE(opened);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, pc::OK);
    // With no transaction running, busySince reads 0 again.
    EXPECT_EQ(rig.executor.busySince(), 0);
}

} // namespace
