// The PTP camera driver: connect and the choice of the maker's driver, the request log lines, and
// the operations passed on to that driver. Device thread only, except busySince.
#include "camera/ptp/camera_ptp_driver.h"

#include <algorithm>

#include "base/log.h"
#include "camera/camera_engine.h"
#include "camera/camera_settings.h"
#include "camera/ptp/ptp_driver_factory.h"
#include "ptp/ptp_operations.h"

namespace zq {

// The owning constructor binds m_executor to the executor just moved into m_ownedExecutor. That
// works only because m_ownedExecutor is declared before m_executor. The device is made over that
// same executor, and the hook is kept until the first connect.
CameraPtpDriver::CameraPtpDriver(std::unique_ptr<PtpExecutor> executor, PtpConnectHook hook)
    : m_ownedExecutor(std::move(executor)),
      m_executor(*m_ownedExecutor),
      m_device(std::make_unique<PtpDevice>(m_executor)),
      m_hook(std::move(hook))
{
}

// The borrowing constructor leaves m_ownedExecutor empty and keeps no hook, so connect goes
// straight to opening the device.
CameraPtpDriver::CameraPtpDriver(PtpExecutor& executor)
    : m_executor(executor), m_device(std::make_unique<PtpDevice>(m_executor))
{
}

CameraPtpDriver::~CameraPtpDriver()
{
    // The hook goes first. Then the driver's own teardown runs, and the leftover events, driver,
    // device and finally the owned executor are released, so nothing working over the executor
    // outlives it.
    m_hook = nullptr;
    if (m_driver)
        m_driver->disconnect();
    m_leftOver.clear();
    m_driver.reset();
    m_device.reset();
    m_ownedExecutor.reset();
}

bool CameraPtpDriver::connect()
{
    if (m_hook) {
        // The hook is moved out and cleared before it runs, so it runs at most once even though
        // connect is tried again and again.
        PtpConnectHook hook = std::move(m_hook);
        m_hook = nullptr;
        hook(m_executor);
    }
    // A driver from an earlier try is dropped without its disconnect. Its queued events move to
    // m_leftOver and its device comes back to m_device, which the next lines need.
    if (m_driver)
        dropDriver();
    const bool info = m_device->open();
    // m_device is moved into the new driver here, so afterwards device() reaches it through
    // m_driver. A driver is made even when the DeviceInfo did not come.
    m_driver = m_driverFactory ? m_driverFactory(std::move(m_device)) : makePtpDriver(std::move(m_device));
    const PtpDeviceInfo& deviceInfo = m_driver->device().deviceInfo();
    const auto& ops = deviceInfo.operationsSupported;
    // A body that is not ready is tried again every few seconds: say why once, not at every try.
    const bool firstRefusal = !m_notReadyLogged;
    // A Nikon body whose DeviceInfo lists operations, but not InitiateCapture, is refused. The
    // driver stays, so identity() and device() still answer from it.
    if (info && ptpVendorOf(deviceInfo) == PtpVendor::Nikon && !ops.empty() &&
        std::find(ops.begin(), ops.end(), PTP_OC_INITIATE_CAPTURE) == ops.end()) {
        if (firstRefusal)
            logFormat(ZQ_LOG_INFO,
                      "ptp: {} appears to be switched off (charging over USB) - ignoring until it is powered on",
                      deviceInfo.model);
        m_notReadyLogged = true;
        return false;
    }
    if (!m_driver->connect()) {
        if (firstRefusal)
            logFormat(ZQ_LOG_WARNING, "ptp: vendor connect handshake failed");
        m_notReadyLogged = true;
        return false;
    }
    // Only a connect that also got its DeviceInfo re-arms the refusal log. A handshake that passes
    // without a DeviceInfo still returns false and keeps the flag.
    if (info)
        m_notReadyLogged = false;
    return info;
}

CameraIdentity CameraPtpDriver::identity()
{
    if (m_driver)
        return m_driver->identity();
    // With no driver, the identity comes from the DeviceInfo the device kept, each field passed
    // through ptpDisplayName.
    CameraIdentity id;
    id.manufacturer = ptpDisplayName(m_device->deviceInfo().manufacturer.view());
    id.model = ptpDisplayName(m_device->deviceInfo().model.view());
    id.serial = ptpDisplayName(m_device->deviceInfo().serialNumber.view());
    return id;
}

std::optional<uint64_t> CameraPtpDriver::shutterCount()
{
    return m_driver ? m_driver->shutterCount() : std::nullopt;
}

bool CameraPtpDriver::disconnect()
{
    // The maker's teardown, then dropDriver, which hands the device back so its session can be
    // closed below. The result is true in every case.
    if (m_driver) {
        m_driver->disconnect();
        dropDriver();
    }
    m_device->close();
    return true;
}

void CameraPtpDriver::dropDriver()
{
    // What it finished or announced is still told at the next tick.
    for (CameraDriverEvent& e : m_driver->takeEvents())
        m_leftOver.push_back(std::move(e));
    // Taking the device back lets a later connect open it again and make a new driver over it.
    m_device = m_driver->releaseDevice();
    m_driver.reset();
}

void CameraPtpDriver::refuse(uint64_t requestId)
{
    // A request with no driver finishes Failed through m_leftOver, so the engine hears of it at
    // the next tick like any other finished request.
    CameraDriverEvent e;
    e.kind = CameraDriverEventKind::RequestFinished;
    e.id = requestId;
    e.result = DriverOutcome::Failed;
    m_leftOver.push_back(std::move(e));
}

void CameraPtpDriver::capture(uint64_t requestId)
{
    logFormat(ZQ_LOG_DEBUG, "ptp: capture {} requested", requestId);
    if (m_driver)
        m_driver->capture(requestId);
    else
        refuse(requestId);
}

void CameraPtpDriver::autofocus(uint64_t requestId)
{
    logFormat(ZQ_LOG_DEBUG, "ptp: autofocus {} requested", requestId);
    if (m_driver)
        m_driver->autofocus(requestId);
    else
        refuse(requestId);
}

void CameraPtpDriver::applySetting(uint64_t requestId, uint16_t kind, const SettingTarget& target)
{
    // The text is built for the log line only: the setting's text value when set, else its raw
    // number, else "(nothing)".
    const std::string value = target.value ? std::string(target.value->view())
                              : target.raw ? fmt::format("{}", *target.raw)
                                           : std::string("(nothing)");
    logFormat(ZQ_LOG_DEBUG, "ptp: set {} = {} ({})", settingKindKey(kind), value, requestId);
    if (m_driver)
        m_driver->applySetting(requestId, kind, target);
    else
        refuse(requestId);
}

void CameraPtpDriver::cancel(uint64_t requestId)
{
    logFormat(ZQ_LOG_DEBUG, "ptp: cancel {} requested", requestId);
    // Without a driver there is nothing to cancel, and no event is added.
    if (m_driver)
        m_driver->cancel(requestId);
}

std::vector<CameraDriverEvent> CameraPtpDriver::tick(int64_t steadyNowNs)
{
    std::vector<CameraDriverEvent> events;
    // The swap empties m_leftOver. Leftover events come before the driver's own, so what was
    // refused or left by a dropped driver is told first.
    events.swap(m_leftOver);
    if (m_driver)
        for (CameraDriverEvent& e : m_driver->tick(steadyNowNs))
            events.push_back(std::move(e));
    return events;
}

std::vector<SettingDescriptor> CameraPtpDriver::describeSettings()
{
    return m_driver ? m_driver->describeSettings() : std::vector<SettingDescriptor>();
}

std::optional<CameraDownloadedObject> CameraPtpDriver::downloadObject(uint32_t handle)
{
    // A plain download is the streamed one with an empty piece sink.
    return downloadObjectStreamed(handle, {});
}

std::optional<CameraDownloadedObject> CameraPtpDriver::downloadObjectStreamed(uint32_t handle, const PieceSink& onPiece)
{
    if (m_driver)
        return m_driver->downloadObjectStreamed(handle, onPiece);
    logFormat(ZQ_LOG_WARNING, "ptp: object {} did not download", handle);
    return std::nullopt;
}

bool CameraPtpDriver::beginCardAccess()
{
    return m_driver ? m_driver->beginCardAccess() : false;
}

void CameraPtpDriver::endCardAccess()
{
    if (m_driver)
        m_driver->endCardAccess();
}

// Card reading begins only where a driver said it may, so without one there is nothing to read.
std::optional<std::vector<uint32_t>> CameraPtpDriver::cardStorages()
{
    return m_driver ? m_driver->cardStorages() : std::nullopt;
}

std::optional<std::vector<uint32_t>> CameraPtpDriver::cardObjectHandles(uint32_t storage, uint32_t parent)
{
    return m_driver ? m_driver->cardObjectHandles(storage, parent) : std::nullopt;
}

std::optional<CardObjectInfo> CameraPtpDriver::cardObjectInfo(uint32_t handle)
{
    return m_driver ? m_driver->cardObjectInfo(handle) : std::nullopt;
}

std::optional<Bytes> CameraPtpDriver::cardThumbnail(uint32_t handle)
{
    return m_driver ? m_driver->cardThumbnail(handle) : std::nullopt;
}

std::optional<Bytes> CameraPtpDriver::cardRead(uint32_t handle, uint64_t offset, uint32_t length)
{
    return m_driver ? m_driver->cardRead(handle, offset, length) : std::nullopt;
}

std::unique_ptr<TransportDeviceHandler> openPtpCamera(std::unique_ptr<PtpExecutor> executor, PtpConnectHook hook)
{
    // The engine owns this adapter, which owns the executor and the hook.
    return std::make_unique<CameraEngine>(std::make_unique<CameraPtpDriver>(std::move(executor), std::move(hook)));
}

} // namespace zq
