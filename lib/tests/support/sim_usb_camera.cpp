// SimUsbCamera: containers from the host's bulk-out transfers become transactions of the body;
// its answers are queued as device-side bulk-in transfers and cut into packets as the host reads.
// The body runs under m_mutex (the body has its own lock beneath it); the bus has its own mutex.
#include "support/sim_usb_camera.h"

#include <algorithm>
#include <cstring>

#include "usb/ptp_usb_port.h"

namespace zqtest {
namespace {

// A PTP container header is 12 bytes: length, type, code and transaction id. Bit 7 of an endpoint
// address marks an IN endpoint, so 0x81 and 0x83 are device-to-host and 0x02 is host-to-device.
constexpr size_t HEADER = 12;
constexpr uint8_t BULK_IN = 0x81, BULK_OUT = 0x02, INTERRUPT_IN = 0x83;

// Writers and readers are little-endian, low byte first: putU16(b, 0x1234) appends 0x34 then 0x12.
void putU16(Blob& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void putU32(Blob& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The caller must make sure four readable bytes start at p.
uint32_t getU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t getU16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Passes each transfer to the shared camera while open. After close() every transfer answers Gone
// and clearHalt returns false. Timeouts and the request value word are ignored.
class SimUsbHandle final : public zq::UsbDeviceHandle {
public:
    explicit SimUsbHandle(std::shared_ptr<SimUsbCamera> camera, zq::UsbPtpInterface itf)
        : m_camera(std::move(camera)), m_itf(itf)
    {
    }
    const zq::UsbPtpInterface& ptpInterface() const override { return m_itf; }
    zq::UsbTransfer bulkOut(std::span<const uint8_t> bytes, unsigned) override
    {
        return m_open ? m_camera->bulkOut(bytes) : zq::UsbTransfer{zq::UsbStatus::Gone, 0};
    }
    zq::UsbTransfer bulkIn(std::span<uint8_t> into, unsigned) override
    {
        return m_open ? m_camera->bulkIn(into) : zq::UsbTransfer{zq::UsbStatus::Gone, 0};
    }
    zq::UsbTransfer interruptIn(std::span<uint8_t> into, unsigned) override
    {
        return m_open ? m_camera->interruptIn(into) : zq::UsbTransfer{zq::UsbStatus::Gone, 0};
    }
    zq::UsbTransfer classOut(uint8_t request, uint16_t, std::span<const uint8_t> data, unsigned) override
    {
        return m_open ? m_camera->classOut(request, data) : zq::UsbTransfer{zq::UsbStatus::Gone, 0};
    }
    zq::UsbTransfer classIn(uint8_t request, uint16_t, std::span<uint8_t> into, unsigned) override
    {
        return m_open ? m_camera->classIn(request, into) : zq::UsbTransfer{zq::UsbStatus::Gone, 0};
    }
    bool clearHalt(uint8_t endpoint) override { return m_open && m_camera->clearHalt(endpoint); }
    // Only this handle is shut; the camera's queued answers and any half-done transaction stay
    // until the next open() or class request.
    void close() override { m_open = false; }

private:
    std::shared_ptr<SimUsbCamera> m_camera;
    zq::UsbPtpInterface m_itf;
    bool m_open = true;
};

} // namespace

// Interface 0 with fixed bulk endpoints. The interrupt endpoint is present only when the options
// ask for it, and is 0 otherwise.
SimUsbCamera::SimUsbCamera(std::shared_ptr<SimPtpCamera> body, SimUsbOptions options)
    : m_body(std::move(body)), m_options(std::move(options))
{
    m_itf.number = 0;
    m_itf.interfaceClass = m_options.interfaceClass;
    m_itf.bulkIn = BULK_IN;
    m_itf.bulkOut = BULK_OUT;
    m_itf.interruptIn = m_options.interruptEndpoint ? INTERRUPT_IN : 0;
    m_itf.maxPacket = m_options.packetSize;
}

zq::UsbDeviceInfo SimUsbCamera::info() const
{
    zq::UsbDeviceInfo info;
    info.vendorId = m_options.vendorId;
    info.productId = m_options.productId;
    info.serial = m_options.serial;
    info.portPath = m_options.portPath;
    info.ptp = m_itf;
    // The bus matches open() requests against this id, so it depends on the vendor, product,
    // serial and port path together.
    info.id = zq::usbDeviceId(info.vendorId, info.productId, info.serial, info.portPath);
    return info;
}

// Opening drops any pending command, open data-out phase and queued answers, so a new handle
// starts between transactions. shared_from_this needs the camera to be owned by a shared_ptr, and
// it is taken after the lock is released.
std::unique_ptr<zq::UsbDeviceHandle> SimUsbCamera::open()
{
    {
        std::lock_guard lock(m_mutex);
        if (goneLocked())
            return nullptr;
        m_pending.reset();
        m_dataOutOpen = false;
        m_out.clear();
    }
    // The handle keeps the camera alive; the camera does not know its handles.
    return std::make_unique<SimUsbHandle>(shared_from_this(), m_itf);
}

// The caller holds m_mutex. The device counts as gone once either the USB side or the body reports
// unplugged.
bool SimUsbCamera::goneLocked() const
{
    return m_unplugged || m_body->unplugged();
}

bool SimUsbCamera::gone() const
{
    std::lock_guard lock(m_mutex);
    return goneLocked();
}

// Armed once and spent by the next transaction with a data-in phase. Operation 0 matches any code.
void SimUsbCamera::stallDataIn(uint16_t operation)
{
    std::lock_guard lock(m_mutex);
    m_stallOp = operation;
    m_stallArmed = true;
}

// One-shot: only the next response carries the transaction id plus one.
void SimUsbCamera::answerWithWrongTransaction()
{
    std::lock_guard lock(m_mutex);
    m_wrongTid = true;
}

// The next `times` GetDeviceStatus requests answer DeviceBusy.
void SimUsbCamera::statusBusyFor(int times)
{
    std::lock_guard lock(m_mutex);
    m_busyStatus = times;
}

// Queued answers are dropped, so bulkIn reports Gone at once instead of draining them.
void SimUsbCamera::unplug()
{
    std::lock_guard lock(m_mutex);
    m_unplugged = true;
    m_out.clear();
}

SimUsbHostFaults SimUsbCamera::hostFaults() const
{
    std::lock_guard lock(m_mutex);
    return m_faults;
}
int SimUsbCamera::cancels() const
{
    std::lock_guard lock(m_mutex);
    return m_cancels;
}
int SimUsbCamera::statusRequests() const
{
    std::lock_guard lock(m_mutex);
    return m_status;
}
int SimUsbCamera::deviceResets() const
{
    std::lock_guard lock(m_mutex);
    return m_resets;
}
int SimUsbCamera::clearedHalts() const
{
    std::lock_guard lock(m_mutex);
    return m_clears;
}
std::vector<size_t> SimUsbCamera::bulkInSizes() const
{
    std::lock_guard lock(m_mutex);
    return m_bulkInSizes;
}

// The caller holds m_mutex. The length counts the header plus 4 bytes per parameter: two
// parameters give 20.
void SimUsbCamera::queueContainer(uint16_t type, uint16_t code, uint32_t tid, const std::vector<uint32_t>& params)
{
    Segment s;
    putU32(s.bytes, static_cast<uint32_t>(HEADER + 4 * params.size()));
    putU16(s.bytes, type);
    putU16(s.bytes, code);
    putU32(s.bytes, tid);
    for (uint32_t p : params)
        putU32(s.bytes, p);
    s.zlp = m_options.sendsZeroLengthPackets;
    m_out.push_back(std::move(s));
}

// Requires m_pending set and m_mutex held. The body's data is appended after 12 reserved bytes,
// and the header is written afterwards because only then is the length known.
void SimUsbCamera::runPending(std::optional<Blob> dataOut)
{
    SimCommand command = *m_pending;
    m_pending.reset();
    command.dataOut = std::move(dataOut);
    Segment data;
    data.bytes.resize(HEADER);
    const SimResult result = m_body->transact(command, [&](std::span<const uint8_t> bytes) {
        data.bytes.insert(data.bytes.end(), bytes.begin(), bytes.end());
    });
    // A stall applies only to a transaction that sent data. Neither the data nor the response is
    // queued, and bulk-in answers Stall until clearHalt(BULK_IN) or a device reset.
    const bool stall = m_stallArmed && (m_stallOp == 0 || m_stallOp == command.code) && result.dataSent;
    if (stall) {
        m_stallArmed = false;
        m_inHalted = true;
        return;
    }
    if (result.dataSent) {
        // The claimed length includes the header. For a cut phase it is one packet more than was
        // sent: 112 bytes with 512-byte packets announce 624.
        uint64_t claimed = data.bytes.size();
        // A cut phase announced its whole length; the host sees it end early.
        if (!result.dataComplete)
            claimed += m_options.packetSize;
        Blob header;
        // Capped one below zq::PTP_LENGTH_UNKNOWN, so a long phase never announces that marker.
        putU32(header, static_cast<uint32_t>(std::min<uint64_t>(claimed, zq::PTP_LENGTH_UNKNOWN - 1)));
        putU16(header, zq::PTP_CONTAINER_DATA);
        putU16(header, command.code);
        putU32(header, command.transactionId);
        std::copy(header.begin(), header.end(), data.bytes.begin());
        data.zlp = m_options.sendsZeroLengthPackets;
        m_out.push_back(std::move(data));
    }
    // With no response from the body and the body unplugged, the camera marks itself unplugged.
    // Data already queued can still be read, because bulkIn reports Gone only once m_out is empty.
    if (result.responded) {
        const uint32_t tid = m_wrongTid ? command.transactionId + 1 : command.transactionId;
        m_wrongTid = false;
        queueContainer(zq::PTP_CONTAINER_RESPONSE, result.code, tid, result.params);
    } else if (m_body->unplugged()) {
        m_unplugged = true;
    }
}

// Works in two modes. While a data-out phase is open, each transfer appends payload; otherwise the
// transfer must begin a new container.
zq::UsbTransfer SimUsbCamera::bulkOut(std::span<const uint8_t> bytes)
{
    std::lock_guard lock(m_mutex);
    if (goneLocked())
        return {zq::UsbStatus::Gone, 0};
    const size_t packet = m_options.packetSize;
    if (m_dataOutOpen) {
        if (bytes.empty())
            return {zq::UsbStatus::Ok, 0};
        m_dataOut.insert(m_dataOut.end(), bytes.begin(), bytes.end());
        // The phase is complete when the payload plus the header reaches the announced length. A
        // length of 1036 needs 1024 payload bytes.
        const bool complete = m_dataOut.size() + HEADER >= m_dataOutLength;
        // A short packet before the end means the host ended its transfer early. It is counted as
        // a fault, not refused.
        if (!complete && bytes.size() % packet != 0)
            ++m_faults.shortPacketMidData;
        if (complete) {
            m_dataOutOpen = false;
            // A total length that is a multiple of the packet size needs a zero-length packet from
            // the host. The next bulkOut or bulkIn checks for it.
            m_expectZlp = m_dataOutLength % packet == 0;
            runPending(std::move(m_dataOut));
            m_dataOut.clear();
        }
        return {zq::UsbStatus::Ok, bytes.size()};
    }
    // An empty transfer outside a data phase is that zero-length packet.
    if (bytes.empty()) {
        m_expectZlp = false;
        return {zq::UsbStatus::Ok, 0};
    }
    // Any other transfer while a zero-length packet is owed counts it as missing.
    if (m_expectZlp) {
        ++m_faults.missingZeroLength;
        m_expectZlp = false;
    }
    if (bytes.size() < HEADER) {
        ++m_faults.unexpectedContainer;
        return {zq::UsbStatus::Ok, bytes.size()};
    }
    const uint32_t length = getU32(bytes.data());
    const uint16_t type = getU16(bytes.data() + 4);
    const uint16_t code = getU16(bytes.data() + 6);
    const uint32_t tid = getU32(bytes.data() + 8);
    // A new command makes the pending one run with no data-out phase. Parameters are read 4 bytes
    // at a time up to the smaller of the bytes received and the declared length, so length 20
    // gives two.
    if (type == zq::PTP_CONTAINER_COMMAND) {
        if (m_pending)
            runPending(std::nullopt);
        SimCommand command;
        command.transactionId = tid;
        command.code = code;
        for (size_t off = HEADER; off + 4 <= std::min<size_t>(bytes.size(), length); off += 4)
            command.params.push_back(getU32(bytes.data() + off));
        m_pending = command;
    } else if (type == zq::PTP_CONTAINER_DATA && m_pending && m_pending->transactionId == tid && length >= HEADER) {
        m_dataOutLength = length;
        m_dataOut.assign(bytes.begin() + HEADER, bytes.end());
        // A header sent alone with more announced counts as a fault, but the phase still opens.
        if (bytes.size() == HEADER && length > HEADER)
            ++m_faults.headerWithoutData;
        const bool complete = bytes.size() >= length;
        if (!complete && bytes.size() % packet != 0)
            ++m_faults.shortPacketMidData;
        if (complete) {
            m_expectZlp = length % packet == 0;
            runPending(std::move(m_dataOut));
            m_dataOut.clear();
        } else {
            m_dataOutOpen = true;
        }
    } else {
        ++m_faults.unexpectedContainer;
    }
    return {zq::UsbStatus::Ok, bytes.size()};
}

// Every requested size is recorded. A pending command without an open data-out phase runs here, so
// a command with no data phase executes on the host's first read.
zq::UsbTransfer SimUsbCamera::bulkIn(std::span<uint8_t> into)
{
    std::lock_guard lock(m_mutex);
    m_bulkInSizes.push_back(into.size());
    if (m_unplugged && m_out.empty())
        return {zq::UsbStatus::Gone, 0};
    if (m_inHalted)
        return {zq::UsbStatus::Stall, 0};
    if (m_expectZlp) {
        ++m_faults.missingZeroLength;
        m_expectZlp = false;
    }
    if (m_pending && !m_dataOutOpen)
        runPending(std::nullopt);
    // Checked again because runPending may just have stalled the endpoint.
    if (m_inHalted)
        return {zq::UsbStatus::Stall, 0};
    const size_t packet = m_options.packetSize;
    size_t filled = 0;
    // Whole packets are copied while both the segment and the buffer hold at least one. With
    // 512-byte packets, a 1036-byte segment and a 4096-byte buffer, 1024 bytes go first, then the
    // 12-byte short packet ends the transfer at 1036.
    while (filled < into.size() && !m_out.empty()) {
        Segment& s = m_out.front();
        const size_t avail = s.bytes.size() - s.pos;
        if (avail == 0) {
            // A segment ending on a packet boundary ends the transfer only if this device sends
            // zero-length packets.
            const bool aligned = s.bytes.size() % packet == 0;
            const bool zlp = aligned && s.zlp;
            m_out.pop_front();
            if (zlp)
                return {zq::UsbStatus::Ok, filled};
            continue; // no zero-length packet: the host reads on into the next transfer
        }
        const size_t space = into.size() - filled;
        if (avail >= packet && space >= packet) {
            const size_t n = std::min(avail, space) / packet * packet;
            std::memcpy(into.data() + filled, s.bytes.data() + s.pos, n);
            s.pos += n;
            filled += n;
            continue;
        }
        const size_t n = std::min(avail, packet);
        // With a 600-byte buffer and 1036 bytes queued, 512 are copied, then the next 512-byte
        // packet does not fit in the 88 left. The transfer returns Overflow with 512, and the
        // segment keeps its position.
        if (n > space)
            return {zq::UsbStatus::Overflow, filled};
        std::memcpy(into.data() + filled, s.bytes.data() + s.pos, n);
        s.pos += n;
        filled += n;
        if (n < packet) {
            m_out.pop_front();
            return {zq::UsbStatus::Ok, filled};
        }
    }
    // Nothing queued gives Timeout, or Gone once the device is gone.
    if (filled == 0 && m_out.empty())
        return {goneLocked() ? zq::UsbStatus::Gone : zq::UsbStatus::Timeout, 0};
    return {zq::UsbStatus::Ok, filled};
}

// Each call delivers at most one event with up to three parameters. A short buffer gets a
// truncated copy and Overflow.
zq::UsbTransfer SimUsbCamera::interruptIn(std::span<uint8_t> into)
{
    std::lock_guard lock(m_mutex);
    if (goneLocked())
        return {zq::UsbStatus::Gone, 0};
    const std::optional<SimEvent> e = m_body->nextEvent();
    if (!e)
        return {zq::UsbStatus::Timeout, 0};
    Blob b;
    const size_t count = std::min<size_t>(e->params.size(), 3);
    putU32(b, static_cast<uint32_t>(HEADER + 4 * count));
    putU16(b, zq::PTP_CONTAINER_EVENT);
    putU16(b, e->code);
    putU32(b, e->transactionId);
    for (size_t i = 0; i < count; ++i)
        putU32(b, e->params[i]);
    const size_t n = std::min(b.size(), into.size());
    std::memcpy(into.data(), b.data(), n);
    return {n < b.size() ? zq::UsbStatus::Overflow : zq::UsbStatus::Ok, n};
}

// Cancel needs exactly 6 bytes starting with the cancel-transaction event code. A reset the body
// refuses answers Gone, and only a reset clears the halt. Either request then discards queued
// answers and any half-done transaction.
zq::UsbTransfer SimUsbCamera::classOut(uint8_t request, std::span<const uint8_t> data)
{
    std::lock_guard lock(m_mutex);
    if (goneLocked())
        return {zq::UsbStatus::Gone, 0};
    if (request == zq::USB_STILL_CANCEL) {
        if (data.size() != 6 || getU16(data.data()) != zq::PTP_EVENT_CANCEL_TRANSACTION)
            return {zq::UsbStatus::Stall, 0};
        ++m_cancels;
    } else if (request == zq::USB_STILL_DEVICE_RESET) {
        ++m_resets;
        if (!m_body->deviceReset())
            return {zq::UsbStatus::Gone, 0};
        m_inHalted = false;
    } else {
        return {zq::UsbStatus::Stall, 0};
    }
    m_out.clear();
    m_pending.reset();
    m_dataOutOpen = false;
    m_dataOut.clear();
    m_expectZlp = false;
    return {zq::UsbStatus::Ok, data.size()};
}

// The answer is length and code, 4 bytes. While bulk-in is halted and not busy it is 8 bytes, with
// 0x81 as a u32. A busy answer hides the halt.
zq::UsbTransfer SimUsbCamera::classIn(uint8_t request, std::span<uint8_t> into)
{
    std::lock_guard lock(m_mutex);
    if (goneLocked())
        return {zq::UsbStatus::Gone, 0};
    if (request != zq::USB_STILL_GET_DEVICE_STATUS)
        return {zq::UsbStatus::Stall, 0};
    ++m_status;
    Blob b;
    const bool busy = m_busyStatus > 0;
    if (busy)
        --m_busyStatus;
    putU16(b, m_inHalted && !busy ? 8 : 4);
    putU16(b, busy ? zq::PTP_RESPONSE_DEVICE_BUSY : zq::PTP_RESPONSE_OK);
    if (m_inHalted && !busy)
        putU32(b, BULK_IN);
    const size_t n = std::min(b.size(), into.size());
    std::memcpy(into.data(), b.data(), n);
    return {zq::UsbStatus::Ok, n};
}

// Every call is counted, even when gone. Only the bulk-in endpoint has a halt to clear.
bool SimUsbCamera::clearHalt(uint8_t endpoint)
{
    std::lock_guard lock(m_mutex);
    ++m_clears;
    if (endpoint == BULK_IN)
        m_inHalted = false;
    return !goneLocked();
}

void SimUsbBus::plug(std::shared_ptr<SimUsbCamera> camera)
{
    std::lock_guard lock(m_mutex);
    m_cameras.push_back(std::move(camera));
}

// The camera is marked unplugged before the bus lock is taken. Handles already open then see Gone,
// even though they keep the camera alive.
void SimUsbBus::unplug(const std::shared_ptr<SimUsbCamera>& camera)
{
    camera->unplug();
    std::lock_guard lock(m_mutex);
    std::erase(m_cameras, camera);
}

void SimUsbBus::failListings(int times)
{
    std::lock_guard lock(m_mutex);
    m_failListings = times;
}

// Status Ok lifts a refusal. Refusals are keyed by the camera's address.
void SimUsbBus::refuseOpen(const std::shared_ptr<SimUsbCamera>& camera, zq::UsbStatus status)
{
    std::lock_guard lock(m_mutex);
    if (status == zq::UsbStatus::Ok)
        m_refusals.erase(camera.get());
    else
        m_refusals[camera.get()] = status;
}

int SimUsbBus::opens() const
{
    std::lock_guard lock(m_mutex);
    return m_opens;
}

// Counts from the listings made so far. Returns true after `more` further list() calls, or false
// on timeout.
bool SimUsbBus::waitListed(int more, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    const int target = m_listings + more;
    return m_listed.wait_for(lock, timeout, [&] { return m_listings >= target; });
}

// Every call counts and wakes waiters, failed ones included. Failures are spent one per call, and
// cameras that are gone are left out.
std::optional<std::vector<zq::UsbDeviceInfo>> SimUsbBus::list()
{
    std::lock_guard lock(m_mutex);
    ++m_listings;
    m_listed.notify_all();
    if (m_failListings > 0) {
        --m_failListings;
        return std::nullopt;
    }
    std::vector<zq::UsbDeviceInfo> out;
    for (const auto& c : m_cameras)
        if (!c->gone())
            out.push_back(c->info());
    return out;
}

// Every attempt is counted. A refused camera returns its status at once. If several cameras share
// the id, the last one matched is opened. The camera is opened after the bus lock is released.
zq::UsbOpenResult SimUsbBus::open(const std::string& id)
{
    std::shared_ptr<SimUsbCamera> camera;
    {
        std::lock_guard lock(m_mutex);
        ++m_opens;
        for (const auto& c : m_cameras) {
            if (c->info().id != id)
                continue;
            if (auto refused = m_refusals.find(c.get()); refused != m_refusals.end())
                return {nullptr, refused->second};
            camera = c;
        }
    }
    if (!camera)
        return {nullptr, zq::UsbStatus::Gone};
    std::unique_ptr<zq::UsbDeviceHandle> handle = camera->open();
    if (!handle)
        return {nullptr, zq::UsbStatus::Gone};
    return {std::move(handle), zq::UsbStatus::Ok};
}

} // namespace zqtest
