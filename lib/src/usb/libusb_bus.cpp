// UsbBus and UsbDeviceHandle over libusb-1.0. The bus's context belongs to the backend thread
// (listing); each opened device has a context of its own that only its device thread drives, so
// the interrupt transfer it keeps submitted completes inside that thread's bulk calls.
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <vector>

#include "base/log.h"
#include "base/thread_owner.h"
#include "usb/usb_device.h"

namespace zq {
namespace {

// Interrupt packets held while the port does not read them; beyond this the oldest go.
constexpr size_t INTERRUPT_QUEUE_CAP = 64;
// Size of the buffer each interrupt transfer reads into, which bounds one queued event packet.
constexpr int INTERRUPT_PACKET_MAX = 1024;
// Devices and configurations a listing looks at, however many a bus or device claims.
constexpr ssize_t LIST_CAP = 256;
constexpr int INTERFACE_CAP = 32;

// NOT_FOUND counts as Gone together with NO_DEVICE; any code not listed becomes Error.
UsbStatus statusOf(int rc)
{
    switch (rc) {
    case LIBUSB_SUCCESS:
        return UsbStatus::Ok;
    case LIBUSB_ERROR_TIMEOUT:
        return UsbStatus::Timeout;
    case LIBUSB_ERROR_PIPE:
        return UsbStatus::Stall;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
        return UsbStatus::Gone;
    case LIBUSB_ERROR_ACCESS:
        return UsbStatus::AccessDenied;
    case LIBUSB_ERROR_BUSY:
        return UsbStatus::Busy;
    case LIBUSB_ERROR_OVERFLOW:
        return UsbStatus::Overflow;
    default:
        return UsbStatus::Error;
    }
}

// The same mapping for an asynchronous completion; CANCELLED would fall to Error, but onInterrupt
// returns on it before calling this.
UsbStatus statusOfTransfer(libusb_transfer_status s)
{
    switch (s) {
    case LIBUSB_TRANSFER_COMPLETED:
        return UsbStatus::Ok;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return UsbStatus::Timeout;
    case LIBUSB_TRANSFER_STALL:
        return UsbStatus::Stall;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return UsbStatus::Gone;
    case LIBUSB_TRANSFER_OVERFLOW:
        return UsbStatus::Overflow;
    default:
        return UsbStatus::Error;
    }
}

// Builds the bus number followed by the port chain, e.g. bus 3 with ports {1, 4} gives "3-1.4". If
// the port numbers cannot be read, n is negative and the path is the bus number alone.
std::string portPathOf(libusb_device* dev)
{
    uint8_t ports[8];
    const int n = libusb_get_port_numbers(dev, ports, sizeof ports);
    std::string path = std::to_string(libusb_get_bus_number(dev));
    for (int i = 0; i < n; ++i)
        path += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    return path;
}

// Index 0 means the device has no such string; a failed read also yields an empty string.
std::string stringDescriptor(libusb_device_handle* handle, uint8_t index)
{
    if (!handle || index == 0)
        return {};
    unsigned char text[256];
    const int n = libusb_get_string_descriptor_ascii(handle, index, text, sizeof text);
    if (n <= 0)
        return {};
    // The length is clamped to the buffer before the bytes are copied into the string.
    return std::string(reinterpret_cast<const char*>(text), std::min<size_t>(static_cast<size_t>(n), sizeof text));
}

// The first Still Image interface, or Sigma's vendor-class variant with the same endpoints.
std::optional<UsbPtpInterface> findPtpInterface(libusb_device* dev, uint16_t vendorId)
{
    // The active configuration is preferred, configuration 0 is the fallback; whichever was
    // obtained is freed after the scan.
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(dev, &config) != 0 && libusb_get_config_descriptor(dev, 0, &config) != 0)
        return std::nullopt;
    std::optional<UsbPtpInterface> found;
    // INTERFACE_CAP bounds the scan whatever bNumInterfaces says.
    const int interfaces = std::min<int>(config->bNumInterfaces, INTERFACE_CAP);
    for (int i = 0; i < interfaces && !found; ++i) {
        const libusb_interface& itf = config->interface[i];
        if (itf.num_altsetting < 1)
            continue;
        // Only the first alternate setting of each interface is looked at.
        const libusb_interface_descriptor& alt = itf.altsetting[0];
        const bool still = alt.bInterfaceClass == USB_CLASS_STILL_IMAGE &&
                           alt.bInterfaceSubClass == USB_SUBCLASS_STILL_IMAGE &&
                           alt.bInterfaceProtocol == USB_PROTOCOL_PTP;
        const bool sigma = vendorId == USB_VENDOR_SIGMA && alt.bInterfaceClass == USB_CLASS_VENDOR;
        if (!still && !sigma)
            continue;
        UsbPtpInterface p;
        p.number = alt.bInterfaceNumber;
        p.interfaceClass = alt.bInterfaceClass;
        for (int e = 0; e < alt.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& ep = alt.endpoint[e];
            // The first bulk-in, first bulk-out and first interrupt-in endpoints win; later
            // endpoints of the same kind are ignored.
            const int type = ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
            const bool in = (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
            if (type == LIBUSB_TRANSFER_TYPE_BULK && in && !p.bulkIn) {
                p.bulkIn = ep.bEndpointAddress;
                // Only the low 11 bits are the packet size; the bits above are masked off, so
                // 0x0200 gives 512.
                p.maxPacket = ep.wMaxPacketSize & 0x7FF;
            } else if (type == LIBUSB_TRANSFER_TYPE_BULK && !in && !p.bulkOut) {
                p.bulkOut = ep.bEndpointAddress;
            } else if (type == LIBUSB_TRANSFER_TYPE_INTERRUPT && in && !p.interruptIn) {
                p.interruptIn = ep.bEndpointAddress;
            }
        }
        // An interface without both bulk pipes or with a zero packet size is passed over and the
        // scan moves to the next one.
        if (p.bulkIn && p.bulkOut && p.maxPacket > 0)
            found = p;
    }
    libusb_free_config_descriptor(config);
    return found;
}

UsbDeviceInfo describe(libusb_device* dev, const libusb_device_descriptor& desc, bool readStrings)
{
    UsbDeviceInfo info;
    info.vendorId = desc.idVendor;
    info.productId = desc.idProduct;
    info.portPath = portPathOf(dev);
    info.ptp = findPtpInterface(dev, desc.idVendor);
    if (info.ptp && readStrings) {
        // Opening only to read strings: a device we may not open keeps an empty serial and is
        // named by its port, which is still stable while it stays in that port.
        libusb_device_handle* h = nullptr;
        // The handle is closed again at once; when the open fails, strings stay empty and the id
        // rests on the port path.
        if (libusb_open(dev, &h) == 0) {
            info.serial = stringDescriptor(h, desc.iSerialNumber);
            info.manufacturer = stringDescriptor(h, desc.iManufacturer);
            info.product = stringDescriptor(h, desc.iProduct);
            libusb_close(h);
        }
    }
    // The id is derived from vendor, product, serial and port path, so the serial read above
    // changes which id a device gets.
    info.id = usbDeviceId(info.vendorId, info.productId, info.serial, info.portPath);
    return info;
}

class LibusbDeviceHandle final : public UsbDeviceHandle {
public:
    // The interrupt transfer is submitted here and resubmitted by onInterrupt, so events queue
    // between reads. If allocation fails, interruptIn reports Gone.
    LibusbDeviceHandle(libusb_context* ctx, libusb_device_handle* handle, UsbPtpInterface itf)
        : m_ctx(ctx), m_handle(handle), m_itf(itf)
    {
        if (m_itf.interruptIn) {
            m_interrupt = libusb_alloc_transfer(0);
            m_interruptBytes.resize(INTERRUPT_PACKET_MAX);
            if (m_interrupt)
                submitInterrupt();
        }
    }
    ~LibusbDeviceHandle() override { close(); }

    const UsbPtpInterface& ptpInterface() const override { return m_itf; }

    UsbTransfer bulkOut(std::span<const uint8_t> bytes, unsigned timeoutMs) override
    {
        // libusb's bulk call takes a non-const buffer for both directions; on an OUT endpoint it
        // only reads from it.
        return bulk(m_itf.bulkOut, const_cast<uint8_t*>(bytes.data()), bytes.size(), timeoutMs);
    }
    UsbTransfer bulkIn(std::span<uint8_t> into, unsigned timeoutMs) override
    {
        return bulk(m_itf.bulkIn, into.data(), into.size(), timeoutMs);
    }

    UsbTransfer interruptIn(std::span<uint8_t> into, unsigned timeoutMs) override
    {
        // Drives libusb events on this handle's own context until a packet is queued, the
        // interrupt pipe fails, the deadline passes or event handling errors; onInterrupt runs
        // inside that call on this thread.
        m_owner.check("usb device handle");
        if (!m_handle || !m_interrupt)
            return {UsbStatus::Gone, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_packets.empty() && m_interruptStatus == UsbStatus::Ok) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                break;
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
            // The time left becomes a timeval, e.g. 1,250,000 µs gives {1, 250000}.
            timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
            if (libusb_handle_events_timeout_completed(m_ctx, &tv, nullptr) != 0)
                break;
        }
        if (m_packets.empty())
            return {m_interruptStatus == UsbStatus::Ok ? UsbStatus::Timeout : m_interruptStatus, 0};
        std::vector<uint8_t> packet = std::move(m_packets.front());
        m_packets.pop_front();
        // A packet longer than the caller's span is cut short; the rest of it is discarded.
        const size_t n = std::min(packet.size(), into.size());
        std::copy_n(packet.begin(), n, into.begin());
        return {UsbStatus::Ok, n};
    }

    UsbTransfer classOut(uint8_t request, uint16_t value, std::span<const uint8_t> data, unsigned timeoutMs) override
    {
        return control(LIBUSB_ENDPOINT_OUT, request, value, const_cast<uint8_t*>(data.data()), data.size(), timeoutMs);
    }
    UsbTransfer classIn(uint8_t request, uint16_t value, std::span<uint8_t> into, unsigned timeoutMs) override
    {
        return control(LIBUSB_ENDPOINT_IN, request, value, into.data(), into.size(), timeoutMs);
    }

    bool clearHalt(uint8_t endpoint) override
    {
        m_owner.check("usb device handle");
        return m_handle && libusb_clear_halt(m_handle, endpoint) == 0;
    }

    void close() override
    {
        if (!m_handle)
            return;
        if (m_interrupt) {
            // A pending transfer is cancelled, then events are pumped for up to 50 rounds of 20
            // ms, about one second, so its callback can run and clear m_interruptPending.
            if (m_interruptPending && libusb_cancel_transfer(m_interrupt) == 0) {
                // Bounded: a cancelled transfer completes within a few event rounds.
                for (int i = 0; i < 50 && m_interruptPending; ++i) {
                    timeval tv{0, 20000};
                    libusb_handle_events_timeout_completed(m_ctx, &tv, nullptr);
                }
            }
            if (!m_interruptPending)
                libusb_free_transfer(m_interrupt);
            m_interrupt = nullptr;
        }
        // Release and close come before libusb_exit ends this handle's private context; afterwards
        // m_handle is null and every transfer call returns Gone.
        libusb_release_interface(m_handle, m_itf.number);
        libusb_close(m_handle);
        m_handle = nullptr;
        libusb_exit(m_ctx);
        m_ctx = nullptr;
    }

private:
    UsbTransfer bulk(uint8_t endpoint, uint8_t* data, size_t size, unsigned timeoutMs)
    {
        m_owner.check("usb device handle");
        if (!m_handle)
            return {UsbStatus::Gone, 0};
        int done = 0;
        const int rc = libusb_bulk_transfer(m_handle, endpoint, data, static_cast<int>(size), &done, timeoutMs);
        // Bytes moved before a timeout or error are still reported beside the status; a negative
        // count is clamped to 0.
        return {statusOf(rc), static_cast<size_t>(std::max(done, 0))};
    }

    UsbTransfer control(uint8_t direction, uint8_t request, uint16_t value, uint8_t* data, size_t size,
                        unsigned timeoutMs)
    {
        m_owner.check("usb device handle");
        if (!m_handle)
            return {UsbStatus::Gone, 0};
        // A class request addressed to the interface, so wIndex carries the PTP interface number.
        const uint8_t type = direction | LIBUSB_REQUEST_TYPE_CLASS | LIBUSB_RECIPIENT_INTERFACE;
        const int rc = libusb_control_transfer(m_handle, type, request, value, m_itf.number, data,
                                               static_cast<uint16_t>(size), timeoutMs);
        // A negative rc is an error code; anything else is the byte count.
        if (rc < 0)
            return {statusOf(rc), 0};
        return {UsbStatus::Ok, static_cast<size_t>(rc)};
    }

    // A timeout of 0 leaves the transfer pending until a packet, a cancel or an error. A failed
    // submit marks the pipe Gone, which stops interruptIn from waiting.
    void submitInterrupt()
    {
        libusb_fill_interrupt_transfer(m_interrupt, m_handle, m_itf.interruptIn, m_interruptBytes.data(),
                                       static_cast<int>(m_interruptBytes.size()), &LibusbDeviceHandle::onInterrupt,
                                       this, 0);
        m_interruptPending = libusb_submit_transfer(m_interrupt) == 0;
        if (!m_interruptPending)
            m_interruptStatus = UsbStatus::Gone;
    }

    static void LIBUSB_CALL onInterrupt(libusb_transfer* t)
    {
        auto* self = static_cast<LibusbDeviceHandle*>(t->user_data);
        // Cleared first so close sees the transfer as finished, including the cancelled case,
        // which ends here without a resubmit.
        self->m_interruptPending = false;
        if (t->status == LIBUSB_TRANSFER_CANCELLED)
            return;
        if (t->status == LIBUSB_TRANSFER_COMPLETED) {
            if (t->actual_length > 0) {
                // With the queue full the oldest packet is dropped; the warning is logged once per
                // handle.
                if (self->m_packets.size() >= INTERRUPT_QUEUE_CAP) {
                    self->m_packets.pop_front();
                    if (!self->m_droppedWarned) {
                        self->m_droppedWarned = true;
                        log(ZQ_LOG_WARNING,
                            "zqusb: camera events arrive faster than they are read; the oldest are dropped");
                    }
                }
                self->m_packets.emplace_back(t->buffer, t->buffer + t->actual_length);
            }
        } else if (t->status != LIBUSB_TRANSFER_TIMED_OUT) {
            // Any failure other than a stall is stored and not resubmitted, so interruptIn returns
            // it once the queue is empty; a timed-out transfer is simply resubmitted.
            self->m_interruptStatus = statusOfTransfer(t->status);
            if (self->m_interruptStatus != UsbStatus::Stall)
                return;
            // A halted interrupt pipe is cleared and read again; the bulk pipes decide loss.
            libusb_clear_halt(self->m_handle, self->m_itf.interruptIn);
            // A stall is cleared and the pipe is read again with its status back to Ok.
            self->m_interruptStatus = UsbStatus::Ok;
        }
        self->submitInterrupt();
    }

    ThreadOwner m_owner;
    libusb_context* m_ctx;
    libusb_device_handle* m_handle;
    UsbPtpInterface m_itf;
    libusb_transfer* m_interrupt = nullptr;
    std::vector<uint8_t> m_interruptBytes;
    std::deque<std::vector<uint8_t>> m_packets;
    UsbStatus m_interruptStatus = UsbStatus::Ok;
    bool m_interruptPending = false;
    bool m_droppedWarned = false;
};

class LibusbBus final : public UsbBus {
public:
    ~LibusbBus() override
    {
        if (m_ctx)
            libusb_exit(m_ctx);
    }

    // The listing context is created on first use and kept; if init fails, the call returns
    // nullopt and init is tried again next time.
    std::optional<std::vector<UsbDeviceInfo>> list() override
    {
        m_owner.check("usb bus");
        if (!m_ctx && libusb_init(&m_ctx) != 0) {
            m_ctx = nullptr;
            return std::nullopt;
        }
        // No id is sought, so the callback does nothing and every PTP device goes into the
        // returned list.
        return listIn(m_ctx, nullptr, [](libusb_device*, const UsbDeviceInfo&) {});
    }

    UsbOpenResult open(const std::string& id) override
    {
        // Each opened device gets a fresh context, which the handle owns; every failure path below
        // exits it again.
        libusb_context* ctx = nullptr;
        if (libusb_init(&ctx) != 0)
            return {nullptr, UsbStatus::Error};
        libusb_device* dev = nullptr;
        UsbDeviceInfo info;
        listIn(ctx, &id, [&](libusb_device* d, const UsbDeviceInfo& i) {
            // A reference is taken because the device list is freed with its references dropped;
            // without it dev could be gone before libusb_open.
            dev = libusb_ref_device(d);
            info = i;
        });
        if (!dev || !info.ptp) {
            if (dev)
                libusb_unref_device(dev);
            libusb_exit(ctx);
            // A device no longer listed under this id, or without a PTP interface, is reported as
            // Gone.
            return {nullptr, UsbStatus::Gone};
        }
        libusb_device_handle* handle = nullptr;
        int rc = libusb_open(dev, &handle);
        libusb_unref_device(dev);
        if (rc == 0) {
            // The kernel driver is detached on claim; a claim refused as Busy or AccessDenied
            // reaches the caller through statusOf.
            libusb_set_auto_detach_kernel_driver(handle, 1);
            rc = libusb_claim_interface(handle, info.ptp->number);
            if (rc != 0) {
                libusb_close(handle);
                handle = nullptr;
            }
        }
        if (!handle) {
            libusb_exit(ctx);
            return {nullptr, statusOf(rc)};
        }
        return {std::make_unique<LibusbDeviceHandle>(ctx, handle, *info.ptp), UsbStatus::Ok};
    }

private:
    template <typename Found>
    static std::optional<std::vector<UsbDeviceInfo>> listIn(libusb_context* ctx, const std::string* wanted,
                                                            Found&& found)
    {
        libusb_device** devices = nullptr;
        const ssize_t count = libusb_get_device_list(ctx, &devices);
        if (count < 0)
            return std::nullopt;
        std::vector<UsbDeviceInfo> out;
        // LIST_CAP bounds how many devices are described, whatever the bus reports.
        for (ssize_t i = 0; i < std::min(count, LIST_CAP); ++i) {
            libusb_device_descriptor desc{};
            if (libusb_get_device_descriptor(devices[i], &desc) != 0)
                continue;
            // Every device with a PTP interface is briefly opened to read its strings, on listing
            // and on open alike.
            UsbDeviceInfo info = describe(devices[i], desc, true);
            if (!info.ptp)
                continue;
            if (wanted) {
                // When an id is sought, the first match goes to found and the scan stops; the
                // returned vector then stays empty.
                if (info.id == *wanted) {
                    found(devices[i], info);
                    break;
                }
                continue;
            }
            out.push_back(std::move(info));
        }
        libusb_free_device_list(devices, 1);
        return out;
    }

    ThreadOwner m_owner;
    libusb_context* m_ctx = nullptr;
};

} // namespace

std::unique_ptr<UsbBus> makeLibusbBus()
{
    return std::make_unique<LibusbBus>();
}

} // namespace zq
