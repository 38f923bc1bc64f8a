// The USB layer under the PTP port: a bus that lists devices with their descriptors and opens one
// by id, and a handle that moves bulk, interrupt and class control transfers. A bus belongs to the
// backend thread; a handle to the device thread that opened it (each holds a ThreadOwner).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zq {

// The Still Image class interface PTP cameras offer (class 6, subclass 1, protocol 1).
constexpr uint8_t USB_CLASS_STILL_IMAGE = 6;
constexpr uint8_t USB_SUBCLASS_STILL_IMAGE = 1;
constexpr uint8_t USB_PROTOCOL_PTP = 1;
constexpr uint8_t USB_CLASS_VENDOR = 0xFF;

constexpr uint16_t USB_VENDOR_NIKON = 0x04B0;
constexpr uint16_t USB_VENDOR_SIGMA = 0x1003;
constexpr uint16_t USB_VENDOR_CANON = 0x04A9;

enum class UsbStatus : uint8_t {
    Ok,
    Timeout,
    Stall,        // the endpoint halted
    Gone,         // the device left the bus
    AccessDenied, // no permission on the device node
    Busy,         // another program (or kernel driver) holds the interface
    Overflow,     // the device sent more than asked for
    Error,
};

const char* usbStatusName(UsbStatus status);

struct UsbTransfer {
    UsbStatus status = UsbStatus::Ok;
    size_t transferred = 0;
    bool ok() const { return status == UsbStatus::Ok; }
};

// A PTP interface of a device: its number and its three endpoints.
struct UsbPtpInterface {
    uint8_t number = 0;
    uint8_t interfaceClass = 0;
    uint8_t bulkIn = 0;
    uint8_t bulkOut = 0;
    uint8_t interruptIn = 0; // 0: none
    uint16_t maxPacket = 512;
};

struct UsbDeviceInfo {
    // Stable while the device stays plugged in and across replugs: vendor, product and serial,
    // or the port path when the device has no serial.
    std::string id;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serial;
    std::string portPath; // "bus-port.port..."
    std::string manufacturer;
    std::string product;
    std::optional<UsbPtpInterface> ptp; // none: no interface a camera would use
};

// Makes the id from a listing's facts; keeps "vid_xxxx&pid_yyyy" so vendor rules match as text.
std::string usbDeviceId(uint16_t vendorId, uint16_t productId, const std::string& serial, const std::string& portPath);

class UsbDeviceHandle {
public:
    virtual ~UsbDeviceHandle() = default;
    virtual const UsbPtpInterface& ptpInterface() const = 0;
    virtual UsbTransfer bulkOut(std::span<const uint8_t> bytes, unsigned timeoutMs) = 0;
    // `into` is a multiple of the packet size, or the device may overflow it.
    virtual UsbTransfer bulkIn(std::span<uint8_t> into, unsigned timeoutMs) = 0;
    // The next interrupt packet; the implementation keeps one transfer submitted while open.
    virtual UsbTransfer interruptIn(std::span<uint8_t> into, unsigned timeoutMs) = 0;
    // A class request to the interface (bmRequestType 0x21 out, 0xA1 in).
    virtual UsbTransfer classOut(uint8_t request, uint16_t value, std::span<const uint8_t> data,
                                 unsigned timeoutMs) = 0;
    virtual UsbTransfer classIn(uint8_t request, uint16_t value, std::span<uint8_t> into, unsigned timeoutMs) = 0;
    virtual bool clearHalt(uint8_t endpoint) = 0;
    virtual void close() = 0;
};

struct UsbOpenResult {
    std::unique_ptr<UsbDeviceHandle> handle;
    UsbStatus status = UsbStatus::Ok; // why there is no handle
};

class UsbBus {
public:
    virtual ~UsbBus() = default;
    // None when the listing failed (not the same as no devices).
    virtual std::optional<std::vector<UsbDeviceInfo>> list() = 0;
    virtual UsbOpenResult open(const std::string& id) = 0;
};

// The real bus, over libusb-1.0.
std::unique_ptr<UsbBus> makeLibusbBus();

} // namespace zq
