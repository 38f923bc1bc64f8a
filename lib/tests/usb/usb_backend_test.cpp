// The USB backend over a bus of simulated cameras: stable numbers across replugs, arrival and
// departure order, a failed listing, the two refusals a user can mend, ids, and the Canon hook.
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/sim_usb_camera.h"
#include "transport/usb_backend.h"
#include "usb/usb_executor.h"

namespace {

using namespace zqtest;

// Holds what the backend opened, so a test can drive it.
struct HeldHandler final : zq::TransportDeviceHandler {
    // The factory in Rig always fills this; busySince reads through it, so a handler built any
    // other way would need an executor too.
    std::unique_ptr<zq::PtpExecutor> executor;
    // Empty unless the backend supplied a settle hook; the Canon test tells the two kinds of body
    // apart by it.
    zq::UsbConnectHook hook;
    void start(uint32_t) override {}
    void handleRequest(const zq::RouterMessage&) override {}
    zq::TransportTickResult tick(int64_t) override { return {}; }
    int64_t busySince() override { return executor->busySince(); }
};

struct RecordingSink final : zq::TransportBackendSink {
    zq::UsbBackend* backend = nullptr;
    std::vector<std::string> calls;
    std::vector<std::unique_ptr<zq::TransportDeviceHandler>> opened;
    uint32_t next = 1;

    // Asks the backend to open the device it has just announced. A null handle is answered with 0
    // and recorded as "refused". Otherwise the handler is kept alive here and the next sink
    // number, from 1 upward, is returned. The number recorded in calls is the backend's id, not
    // this return value.
    uint32_t deviceArrived(uint64_t id) override
    {
        std::unique_ptr<zq::TransportDeviceHandler> h = backend->open(id);
        calls.push_back((h ? "arrived " : "refused ") + std::to_string(id));
        if (!h)
            return 0;
        opened.push_back(std::move(h));
        return next++;
    }
    void deviceGone(uint64_t id) override { calls.push_back("gone " + std::to_string(id)); }
    // Hands back the calls made since the last take and leaves the list empty, so each poll is
    // checked on its own.
    std::vector<std::string> take() { return std::exchange(calls, {}); }
};

// Every camera built here shares port "1-2" unless told otherwise, so two cameras differ only by
// vendor and serial.
std::shared_ptr<SimUsbCamera> camera(uint16_t vendor, std::string serial, std::string port = "1-2")
{
    SimUsbOptions o;
    o.vendorId = vendor;
    o.serial = std::move(serial);
    o.portPath = std::move(port);
    return std::make_shared<SimUsbCamera>(std::make_shared<SimPtpCamera>(), o);
}

struct Rig {
    SimUsbBus* bus = nullptr;
    std::unique_ptr<zq::UsbBackend> backend;
    RecordingSink sink;

    explicit Rig(zq::UsbBackendTimings timings = {})
    {
        auto owned = std::make_unique<SimUsbBus>();
        // Keeps a raw pointer to the bus before ownership moves into the backend; it stays valid
        // as long as the backend, which this Rig owns.
        bus = owned.get();
        backend = std::make_unique<zq::UsbBackend>(
            std::move(owned),
            [](std::unique_ptr<zq::PtpExecutor> e, zq::UsbConnectHook hook) {
                auto h = std::make_unique<HeldHandler>();
                h->executor = std::move(e);
                h->hook = std::move(hook);
                return h;
            },
            timings);
        // Set only after the backend exists, because deviceArrived calls open on it.
        sink.backend = backend.get();
    }
    // One poll, returning only the calls that poll caused.
    std::vector<std::string> poll()
    {
        backend->poll(sink);
        return sink.take();
    }
};

using Calls = std::vector<std::string>;

TEST(UsbBackend, NumbersStayWithADeviceAcrossReplugsAndArrivalsGoInOrder)
{
    Rig rig;
    auto a = camera(0x04B0, "A1");
    auto b = camera(0x054C, "B1");
    // b is plugged before a, and the backend numbers in plug order: b is 1, a is 2.
    rig.bus->plug(b);
    rig.bus->plug(a);
    EXPECT_EQ(rig.poll(), (Calls{"arrived 1", "arrived 2"}));
    EXPECT_EQ(rig.poll(), Calls{});
    rig.bus->unplug(b);
    // Only b's departure is reported, under its number.
    EXPECT_EQ(rig.poll(), Calls{"gone 1"});
    // The same body plugged in again (a fresh simulated device with the same identity).
    auto b2 = camera(0x054C, "B1");
    rig.bus->plug(b2);
    auto c = camera(0x054C, "C1");
    rig.bus->plug(c);
    // b2 has b's identity (vendor 0x054C, serial B1) and takes back number 1. c is new and gets 3,
    // because 2 still belongs to a.
    EXPECT_EQ(rig.poll(), (Calls{"arrived 1", "arrived 3"}));
}

TEST(UsbBackend, AFailedListingKeepsTheCamerasThatWerePresent)
{
    Rig rig;
    rig.bus->plug(camera(0x04B0, "A1"));
    EXPECT_EQ(rig.poll(), Calls{"arrived 1"});
    // The next two listings fail and the third works again. Across all three polls nothing is
    // reported gone or arrived, so the camera is kept through the failures.
    rig.bus->failListings(2);
    EXPECT_EQ(rig.poll(), Calls{});
    EXPECT_EQ(rig.poll(), Calls{});
    EXPECT_EQ(rig.poll(), Calls{});
}

TEST(UsbBackend, RefusalsAUserCanMendAreSaidOnceAndRetried)
{
    struct Case {
        const char* name;
        zq::UsbStatus status;
        const char* line;
    };
    const Case cases[] = {
        {"no permission on the device node", zq::UsbStatus::AccessDenied,
         "transport: camera usb#vid_04a9&pid_0001#sn_C1: permission denied: install the udev rule"},
        {"another program claimed the interface", zq::UsbStatus::Busy,
         "transport: camera usb#vid_04a9&pid_0001#sn_C1: held by another program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        zq::UsbBackendTimings slow;
        // One hour in nanoseconds, so no retry falls inside the test.
        slow.refusedRetryNs = 3600'000'000'000;
        Rig rig(slow);
        auto cam = camera(0x04A9, "C1");
        rig.bus->plug(cam);
        rig.bus->refuseOpen(cam, c.status);
        EXPECT_EQ(rig.poll(), Calls{"refused 1"});
        // Not tried again before the retry time.
        EXPECT_EQ(rig.poll(), Calls{});
        // The line names the camera by its id, with the vendor in lower-case hex and the serial.
        // It appears once even though the camera stays refused.
        EXPECT_EQ(log.count(c.line), 1u);

        zq::UsbBackendTimings now;
        now.refusedRetryNs = 0;
        Rig quick(now);
        // The same camera on a second backend. The LogCapture is shared, so counts add up across
        // both rigs.
        quick.bus->plug(cam);
        quick.bus->refuseOpen(cam, c.status);
        EXPECT_EQ(quick.poll(), Calls{"refused 1"});
        // With a retry time of zero, each poll tries again and reports the refusal again, yet the
        // warning stays at one for this backend.
        EXPECT_EQ(quick.poll(), Calls{"refused 1"});
        EXPECT_EQ(log.count(c.line), 2u); // one per backend, not one per try
        // Once the open is allowed, the camera arrives under the same number and is announced only
        // once.
        quick.bus->refuseOpen(cam, zq::UsbStatus::Ok);
        EXPECT_EQ(quick.poll(), Calls{"arrived 1"});
        EXPECT_EQ(quick.poll(), Calls{});
    }
}

TEST(UsbBackend, AnOpenThatFailsOtherwiseIsNotOfferedAgainUntilReplugged)
{
    Rig rig;
    auto cam = camera(0x04B0, "N1");
    rig.bus->plug(cam);
    // An Error refusal, unlike AccessDenied or Busy, is not retried: later polls stay silent until
    // the camera leaves.
    rig.bus->refuseOpen(cam, zq::UsbStatus::Error);
    EXPECT_EQ(rig.poll(), Calls{"refused 1"});
    EXPECT_EQ(rig.poll(), Calls{});
    rig.bus->unplug(cam);
    EXPECT_EQ(rig.poll(), Calls{"gone 1"});
}

TEST(UsbBackend, DeviceIdsAreStableAndKeepTheVendorText)
{
    struct Case {
        const char* name;
        uint16_t vendor, product;
        const char* serial;
        const char* port;
        const char* id;
    };
    // Vendor and product become four lower-case hex digits. A serial keeps its case, and without
    // one the port path follows "port_". In the hostile serial each '&', '#' and space becomes
    // '_', so "a&vid_04a9&#x y" turns into "a_vid_04a9__x_y" and cannot add a field.
    const Case cases[] = {
        {"serial names the body", 0x04A9, 0x3218, "0123AB", "1-2", "usb#vid_04a9&pid_3218#sn_0123AB"},
        {"no serial: the port path", 0x1003, 0xC432, "", "3-1.4", "usb#vid_1003&pid_c432#port_3-1.4"},
        {"a hostile serial cannot forge fields", 0x04B0, 0x0441, "a&vid_04a9&#x y", "1-1",
         "usb#vid_04b0&pid_0441#sn_a_vid_04a9__x_y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zq::usbDeviceId(c.vendor, c.product, c.serial, c.port), c.id);
    }
    // A 500-character serial is cut to 64 characters after the "sn_" prefix.
    EXPECT_EQ(zq::usbDeviceId(1, 2, std::string(500, 'S'), "1").size(),
              std::string("usb#vid_0001&pid_0002#sn_").size() + 64);
}

TEST(UsbBackend, OnlyCanonBodiesGetTheSettleHook)
{
    LogCapture log;
    Rig rig;
    auto canon = camera(0x04A9, "C1");
    auto other = camera(0x04B0, "N1");
    rig.bus->plug(canon);
    rig.bus->plug(other);
    ASSERT_EQ(rig.poll(), (Calls{"arrived 1", "arrived 2"}));
    // opened keeps arrival order, so index 0 is the Canon body, which was plugged first.
    auto& canonHandler = static_cast<HeldHandler&>(*rig.sink.opened[0]);
    auto& otherHandler = static_cast<HeldHandler&>(*rig.sink.opened[1]);
    // Only vendor 0x04A9 gets a hook.
    EXPECT_FALSE(otherHandler.hook);
    ASSERT_TRUE(canonHandler.hook);
    const int opens = rig.bus->opens();
    // Running the hook must reopen the device exactly once and leave the executor usable. It must
    // also log one "settled" line and reach the body with at least two logged exchanges.
    canonHandler.hook(*canonHandler.executor);
    EXPECT_EQ(rig.bus->opens(), opens + 1); // reopened after settling
    EXPECT_FALSE(canonHandler.executor->isLost());
    size_t settled = 0;
    // Counts lines that start with the prefix (rfind at position 0) and also contain "ms (connect
    // ok)" somewhere after the time.
    for (const LogLine& l : log.lines())
        settled += l.text.rfind("transport: settled a cold Canon body in ", 0) == 0 &&
                   l.text.find("ms (connect ok)") != std::string::npos;
    EXPECT_EQ(settled, 1u);
    EXPECT_GE(canon->body().log().size(), 2u); // the settling connect reached the body
}

} // namespace
