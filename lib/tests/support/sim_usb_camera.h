// The simulated PTP camera behind the USB layer: a packet-level Still Image interface (bulk
// containers, interrupt events, class requests) in front of the one simulated body. The host side
// (a device thread) and a test thread both reach it; every member is guarded by m_mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/sim_ptp_camera.h"
#include "usb/usb_device.h"

namespace zqtest {

struct SimUsbOptions {
    uint16_t packetSize = 512;
    // A conforming device sends a zero-length packet after a data phase that fills its last packet.
    bool sendsZeroLengthPackets = true;
    uint16_t vendorId = 0x0DEA;
    uint16_t productId = 0x0001;
    std::string serial = "SIM0001";
    std::string portPath = "1-2";
    uint8_t interfaceClass = zq::USB_CLASS_STILL_IMAGE;
    bool interruptEndpoint = true;
};

// What the device saw the host do wrong, for the tests to assert none.
struct SimUsbHostFaults {
    int headerWithoutData = 0;  // a data header sent alone though payload followed
    int shortPacketMidData = 0; // a transfer not a whole number of packets before the phase's end
    int missingZeroLength = 0;  // an aligned data phase the host did not close with one
    int unexpectedContainer = 0;
};

// Made with std::make_shared: its handles share it.
class SimUsbCamera : public std::enable_shared_from_this<SimUsbCamera> {
public:
    explicit SimUsbCamera(std::shared_ptr<SimPtpCamera> body, SimUsbOptions options = {});

    SimPtpCamera& body() { return *m_body; }
    const SimUsbOptions& options() const { return m_options; }
    zq::UsbDeviceInfo info() const;
    // A handle as the bus would open it. Fails once the camera is unplugged.
    std::unique_ptr<zq::UsbDeviceHandle> open();

    // Faults of the USB layer itself.
    // The bulk-in pipe halts at the next data phase of `operation` (0: any).
    void stallDataIn(uint16_t operation);
    // The next response carries another transaction id.
    void answerWithWrongTransaction();
    // Get Device Status says busy this many times before OK.
    void statusBusyFor(int times);
    // Nothing is answered any more; the next transfer finds the device gone.
    void unplug();
    // Unplugged here or in the body (an unplug at the nth transaction): the bus lists it no more.
    bool gone() const;

    SimUsbHostFaults hostFaults() const;
    int cancels() const;
    int statusRequests() const;
    int deviceResets() const;
    int clearedHalts() const;
    // Bulk-in transfers the host asked for, and their sizes; to check whole-packet reads.
    std::vector<size_t> bulkInSizes() const;

    // The handle's entry points (the handle forwards here).
    zq::UsbTransfer bulkOut(std::span<const uint8_t> bytes);
    zq::UsbTransfer bulkIn(std::span<uint8_t> into);
    zq::UsbTransfer interruptIn(std::span<uint8_t> into);
    zq::UsbTransfer classOut(uint8_t request, std::span<const uint8_t> data);
    zq::UsbTransfer classIn(uint8_t request, std::span<uint8_t> into);
    bool clearHalt(uint8_t endpoint);

private:
    // One device-side transfer on the bulk-in pipe: bytes, closed by a short packet, or by a
    // zero-length packet when `zlp`, or by nothing (the host reads on into the next).
    struct Segment {
        Blob bytes;
        size_t pos = 0;
        bool zlp = false;
        bool zlpSent = false;
    };
    void runPending(std::optional<Blob> dataOut);
    void queueContainer(uint16_t type, uint16_t code, uint32_t tid, const std::vector<uint32_t>& params);
    bool goneLocked() const;

    mutable std::mutex m_mutex;
    std::shared_ptr<SimPtpCamera> m_body;
    SimUsbOptions m_options;
    zq::UsbPtpInterface m_itf;
    // The command awaiting its data-out phase or the host's first read.
    std::optional<SimCommand> m_pending;
    Blob m_dataOut;
    uint32_t m_dataOutLength = 0;
    bool m_dataOutOpen = false;
    bool m_expectZlp = false; // an aligned data-out phase awaits its zero-length packet
    std::deque<Segment> m_out;
    uint16_t m_stallOp = 0;
    bool m_stallArmed = false;
    bool m_inHalted = false;
    bool m_wrongTid = false;
    int m_busyStatus = 0;
    bool m_unplugged = false;
    SimUsbHostFaults m_faults;
    int m_cancels = 0, m_status = 0, m_resets = 0, m_clears = 0;
    std::vector<size_t> m_bulkInSizes;
};

// A bus of simulated cameras, as the backend sees it; plugging and unplugging as a test does.
class SimUsbBus final : public zq::UsbBus {
public:
    void plug(std::shared_ptr<SimUsbCamera> camera);
    void unplug(const std::shared_ptr<SimUsbCamera>& camera);
    // The next listings fail (as libusb may while the bus settles).
    void failListings(int times);
    // Opening answers this status instead of a handle (permission, another program).
    void refuseOpen(const std::shared_ptr<SimUsbCamera>& camera, zq::UsbStatus status);
    int opens() const;
    // Waits until the bus has been listed `more` times after the call; false at the deadline.
    bool waitListed(int more, std::chrono::milliseconds timeout = std::chrono::seconds(20));

    std::optional<std::vector<zq::UsbDeviceInfo>> list() override;
    zq::UsbOpenResult open(const std::string& id) override;

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<SimUsbCamera>> m_cameras;
    std::map<SimUsbCamera*, zq::UsbStatus> m_refusals;
    std::condition_variable m_listed;
    int m_failListings = 0;
    int m_opens = 0;
    int m_listings = 0;
};

} // namespace zqtest
