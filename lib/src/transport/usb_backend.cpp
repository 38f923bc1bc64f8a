// UsbBackend: listing, numbering, arrivals and departures, refusals that the user can mend said
// plainly and retried, and the executor chain an arrived camera opens into. Backend thread only,
// except the Canon hook, which runs on the camera's device thread.
#include "transport/usb_backend.h"

#include <chrono>

#include "base/log.h"
#include "base/platform.h"
#include "camera/ptp/camera_ptp_driver.h"
#include "ptp/ptp_context.h"
#include "usb/usb_executor.h"

namespace zq {
namespace {

std::string cameraName(const UsbDeviceInfo& info)
{
    if (!info.product.empty())
        return info.product;
    return info.id;
}

} // namespace

std::string usbRefusalText(UsbStatus status)
{
    switch (status) {
    case UsbStatus::AccessDenied:
        return "permission denied: install the udev rule";
    case UsbStatus::Busy:
        return "held by another program";
    default:
        return {};
    }
}

UsbBackend::UsbBackend(std::unique_ptr<UsbBus> bus, UsbHandlerFactory factory, UsbBackendTimings timings)
    : m_bus(std::move(bus)), m_factory(std::move(factory)), m_timings(timings)
{
}

std::optional<std::map<uint64_t, UsbDeviceInfo>> UsbBackend::listDevices()
{
    std::optional<std::vector<UsbDeviceInfo>> listed = m_bus->list();
    if (!listed)
        return std::nullopt;
    std::map<uint64_t, UsbDeviceInfo> out;
    for (UsbDeviceInfo& info : *listed) {
        if (info.id.empty() || !info.ptp)
            continue;
        auto [it, added] = m_numbers.emplace(info.id, m_nextNumber);
        if (added)
            ++m_nextNumber;
        m_devices[it->second] = info;
        out.emplace(it->second, std::move(info));
    }
    return out;
}

void UsbBackend::poll(TransportBackendSink& sink)
{
    m_owner.check("usb backend");
    const std::optional<std::map<uint64_t, UsbDeviceInfo>> listed = listDevices();
    // One failed listing keeps the cameras that were present rather than close them all.
    if (!listed)
        return;
    const int64_t now = steadyNanos();
    for (const auto& [number, info] : *listed) {
        if (m_present.count(number))
            continue;
        const auto refused = m_refused.find(number);
        if (refused != m_refused.end() && now - refused->second.at < m_timings.refusedRetryNs)
            continue;
        m_lastOpenStatus.reset();
        const uint32_t index = sink.deviceArrived(number);
        const UsbStatus status = m_lastOpenStatus.value_or(UsbStatus::Ok);
        const std::string text = usbRefusalText(status);
        if (index == 0 && !text.empty()) {
            if (refused == m_refused.end() || refused->second.status != status)
                logFormat(ZQ_LOG_WARNING, "transport: camera {}: {}", cameraName(info), text);
            m_refused[number] = Refusal{status, now};
            continue;
        }
        // Opened, or failed for a reason retrying will not mend: not offered again until it
        // leaves the bus and comes back.
        m_refused.erase(number);
        m_present.insert(number);
    }
    for (auto it = m_present.begin(); it != m_present.end();) {
        if (listed->count(*it)) {
            ++it;
            continue;
        }
        const uint64_t number = *it;
        it = m_present.erase(it);
        sink.deviceGone(number);
    }
    for (auto it = m_refused.begin(); it != m_refused.end();)
        it = listed->count(it->first) ? std::next(it) : m_refused.erase(it);
}

std::unique_ptr<TransportDeviceHandler> UsbBackend::open(uint64_t deviceId)
{
    m_owner.check("usb backend");
    const auto known = m_devices.find(deviceId);
    if (known == m_devices.end() || !m_factory)
        return nullptr;
    const std::string id = known->second.id;
    UsbOpenResult opened = m_bus->open(id);
    m_lastOpenStatus = opened.status;
    if (!opened.handle)
        return nullptr;
    UsbBus* bus = m_bus.get();
    // The reopen runs on the device thread; the bus's open makes a context of its own there.
    auto executor = std::make_unique<UsbExecutor>(std::move(opened.handle), [bus, id] { return bus->open(id); });
    UsbConnectHook hook;
    if (known->second.vendorId == USB_VENDOR_CANON) {
        hook = [](PtpExecutor& e) {
            settleColdCanon(e);
            static_cast<UsbExecutor&>(e).reopen();
        };
    }
    return m_factory(std::move(executor), std::move(hook));
}

void settleColdCanon(PtpExecutor& executor)
{
    const auto started = std::chrono::steady_clock::now();
    const bool openedContext = !ptpIsOpen() && ptpOpen();
    bool ok = false;
    {
        CameraPtpDriver camera(executor);
        ok = camera.connect();
        if (openedContext)
            ptpClose();
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        logFormat(ZQ_LOG_INFO, "transport: settled a cold Canon body in {}ms (connect {})", ms, ok ? "ok" : "failed");
    }
}

std::unique_ptr<UsbBackend> makeUsbBackend(std::unique_ptr<UsbBus> bus, UsbHandlerFactory factory)
{
    return std::make_unique<UsbBackend>(std::move(bus), std::move(factory));
}

} // namespace zq
