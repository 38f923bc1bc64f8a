// Names and ids of the USB layer; no state.
#include "usb/usb_device.h"

#include <fmt/format.h>

namespace zq {

const char* usbStatusName(UsbStatus status)
{
    switch (status) {
    case UsbStatus::Ok:
        return "ok";
    case UsbStatus::Timeout:
        return "timeout";
    case UsbStatus::Stall:
        return "stall";
    case UsbStatus::Gone:
        return "device gone";
    case UsbStatus::AccessDenied:
        return "permission denied";
    case UsbStatus::Busy:
        return "busy";
    case UsbStatus::Overflow:
        return "overflow";
    case UsbStatus::Error:
        return "error";
    }
    return "?";
}

std::string usbDeviceId(uint16_t vendorId, uint16_t productId, const std::string& serial, const std::string& portPath)
{
    // A serial is outside input: keep it printable and short so the id stays one line.
    std::string clean;
    for (char c : serial) {
        if (clean.size() >= 64)
            break;
        const auto u = static_cast<unsigned char>(c);
        clean += (u > 0x20 && u < 0x7F && c != '&' && c != '#') ? c : '_';
    }
    if (!clean.empty())
        return fmt::format("usb#vid_{:04x}&pid_{:04x}#sn_{}", vendorId, productId, clean);
    return fmt::format("usb#vid_{:04x}&pid_{:04x}#port_{}", vendorId, productId, portPath);
}

} // namespace zq
