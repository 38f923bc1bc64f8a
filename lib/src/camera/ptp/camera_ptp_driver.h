// The camera driver of every PTP camera as the engine gets it: it owns the executor, opens the
// device at connect and hands it to the driver its maker gets, then passes each operation on to
// that driver; and the one entry a backend calls to open such a camera. Used on the camera's
// device thread, except busySince, which reads only the executor's atomic.
#pragma once

#include <functional>
#include <memory>

#include "camera/camera_driver.h"
#include "camera/device_handler.h"
#include "camera/ptp/device/ptp_device.h"
#include "camera/ptp/driver/ptp_driver.h"
#include "ptp/ptp_executor.h"

namespace zq {

// Run once before the first connect (a backend may settle a body that was just powered).
using PtpConnectHook = std::function<void(PtpExecutor&)>;

class CameraPtpDriver final : public CameraDriver {
public:
    CameraPtpDriver(std::unique_ptr<PtpExecutor> executor, PtpConnectHook hook = {});
    // Over an executor that outlives it (a connect before the camera's own, a test's).
    explicit CameraPtpDriver(PtpExecutor& executor);
    ~CameraPtpDriver() override;

    // The driver connect makes for the opened device; makePtpDriver unless a test gives another.
    using DriverFactory = std::function<std::unique_ptr<PtpDriver>(std::unique_ptr<PtpDevice>)>;
    void setDriverFactory(DriverFactory factory) { m_driverFactory = std::move(factory); }
    bool hasDriver() const { return m_driver != nullptr; }
    PtpDriver* driver() { return m_driver.get(); }
    PtpDevice& device() { return m_driver ? m_driver->device() : *m_device; }

    // Opens the device, makes its maker's driver (a driver of an earlier try goes without its
    // teardown) and runs the maker's handshake. False when the DeviceInfo did not come, a Nikon
    // body is switched off (charging over USB) or the handshake failed: a body that did not finish
    // its handshake is not ready to shoot.
    bool connect() override;
    CameraIdentity identity() override;
    std::optional<uint64_t> shutterCount() override;
    // The maker's teardown, then the session's end; the DeviceInfo and profile stay.
    bool disconnect() override;
    bool isLost() override { return m_executor.isLost(); }
    int64_t busySince() override { return m_executor.busySince(); }
    // A request without a driver (before a connect, after a disconnect) finishes Failed.
    void capture(uint64_t requestId) override;
    void autofocus(uint64_t requestId) override;
    bool injectPhoto(uint64_t, std::span<const uint8_t>) override { return false; }
    void applySetting(uint64_t requestId, uint16_t kind, const SettingTarget& target) override;
    void cancel(uint64_t requestId) override;
    std::vector<CameraDriverEvent> tick(int64_t steadyNowNs) override;
    std::vector<SettingDescriptor> describeSettings() override;
    std::optional<CameraDownloadedObject> downloadObject(uint32_t handle) override;
    std::optional<CameraDownloadedObject> downloadObjectStreamed(uint32_t handle, const PieceSink& onPiece) override;
    bool beginCardAccess() override;
    void endCardAccess() override;
    std::optional<std::vector<uint32_t>> cardStorages() override;
    std::optional<std::vector<uint32_t>> cardObjectHandles(uint32_t storage, uint32_t parent) override;
    std::optional<CardObjectInfo> cardObjectInfo(uint32_t handle) override;
    std::optional<Bytes> cardThumbnail(uint32_t handle) override;
    std::optional<Bytes> cardRead(uint32_t handle, uint64_t offset, uint32_t length) override;

private:
    void refuse(uint64_t requestId);
    // The device back from the driver, which goes.
    void dropDriver();

    std::unique_ptr<PtpExecutor> m_ownedExecutor;
    PtpExecutor& m_executor;
    // The device is here until a connect hands it to the driver of its maker.
    std::unique_ptr<PtpDevice> m_device;
    std::unique_ptr<PtpDriver> m_driver;
    DriverFactory m_driverFactory;
    PtpConnectHook m_hook;
    // News no driver is here to hand out: requests refused without one, and what a driver queued
    // before it went.
    std::vector<CameraDriverEvent> m_leftOver;
    bool m_notReadyLogged = false;
};

// What a backend calls for a PTP camera it opened: the camera engine over the adapter.
std::unique_ptr<TransportDeviceHandler> openPtpCamera(std::unique_ptr<PtpExecutor> executor, PtpConnectHook hook = {});

} // namespace zq
