// A download over the USB executor that runs out of memory: the download fails, the camera stays
// in step with its session, and the next download is whole.
#include <gtest/gtest.h>

#include <new>

#include "camera/ptp/camera_ptp_driver.h"
#include "support/log_capture.h"
#include "support/ptp_profiles_fixture.h"
#include "support/sim_usb_camera.h"
#include "usb/usb_executor.h"

namespace {

using namespace zqtest;

// Counts warning-level lines that start with start and end with end; an empty end matches every
// ending, as in the second case.
size_t linesLike(const LogCapture& log, std::string_view start, std::string_view end)
{
    size_t n = 0;
    for (const LogLine& l : log.lines())
        n += l.level == ZQ_LOG_WARNING && l.text.starts_with(start) && l.text.ends_with(end);
    return n;
}

TEST(UsbDownload, MemoryRunningOutFailsOnlyThatDownload)
{
    struct Case {
        const char* name;
        bool receiveBuffer;  // else the photo's own buffer, as the pieces are kept
        const char* warning; // its time in ms left out
        const char* warningEnd;
    };
    const Case cases[] = {
        {"the executor's piece buffer", true, "zqusb: read data of op 0x1009 failed after ",
         " ms: no memory for the data phase"},
        {"the photo's buffer, growing as the pieces are kept", false,
         "ptp: object 0x00000007 did not fit in memory - not downloaded", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedPtpProfiles profiles;
        auto body = std::make_shared<SimPtpCamera>(standardBody());
        SimObject object;
        object.handle = 7;
        object.storageId = 0x00010001;
        object.filename = u"IMG_0007.JPG";
        // More than three pieces, so the download takes several reads and the failure lands
        // partway through.
        object.content = SimContent::generated(3 * zq::USB_EXECUTOR_PIECE + 1000); // several pieces
        body->addObject(object);
        auto usb = std::make_shared<SimUsbCamera>(body);
        SimUsbBus bus;
        bus.plug(usb);
        const std::string id = usb->info().id;
        // The reopen function captures the bus by reference and the id by value; both the bus and
        // the driver live in this loop body.
        zq::CameraPtpDriver driver(
            std::make_unique<zq::UsbExecutor>(bus.open(id).handle, [&bus, id] { return bus.open(id); }));
        ASSERT_TRUE(driver.connect());

        LogCapture log;
        // In the photo-buffer case the sink throws on the first piece, as if keeping it ran out of
        // memory. In the receive-buffer case the sink takes every piece, and the failure comes
        // from the executor instead.
        const zq::CameraDriver::PieceSink failing = [&](std::span<const uint8_t>) {
            if (!c.receiveBuffer)
                throw std::bad_alloc();
        };
        // Allocations in the executor larger than one piece less a byte fail, so a buffer of a
        // whole piece cannot be made.
        if (c.receiveBuffer)
            zq::usbExecutorFailAllocationsOverForTest(zq::USB_EXECUTOR_PIECE - 1);
        EXPECT_FALSE(driver.downloadObjectStreamed(7, failing).has_value());
        // Put back straight after the failed download, before the retry below, which needs its
        // buffers.
        zq::usbExecutorFailAllocationsOverForTest(0);
        EXPECT_EQ(linesLike(log, c.warning, c.warningEnd), 1u);

        EXPECT_FALSE(driver.isLost());
        const auto again = driver.downloadObject(7);
        ASSERT_TRUE(again.has_value()) << "the session stayed in step";
        EXPECT_EQ(Blob(again->data.span().begin(), again->data.span().end()), body->contentOf(7));
        // Zero shows that no part of the abandoned data phase was read as the answer to a later
        // transaction.
        EXPECT_EQ(usb->hostFaults().unexpectedContainer, 0);
    }
}

} // namespace
