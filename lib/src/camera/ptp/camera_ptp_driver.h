// The camera driver of every PTP camera: the engine's CameraDriver over a PtpDevice and the
// executor it owns, and the one entry a backend calls to open such a camera. Used on the camera's
// device thread, except busySince, which reads only the executor's atomic.
#pragma once

#include <functional>
#include <memory>

#include "camera/camera_driver.h"
#include "camera/device_handler.h"
#include "camera/ptp/ptp_device.h"
#include "ptp/ptp_executor.h"

namespace zq {

// Run once before the first connect (a backend may settle a body that was just powered).
using PtpConnectHook = std::function<void(PtpExecutor&)>;

// The camera-driver file format of a PTP object (1 JPEG, 2 raw, 3 HEIF); 0 for an object that is
// no photo (a movie, a script, a folder).
uint8_t cameraFormatOfPtp(uint16_t objectFormat, std::string_view fileName);

class CameraPtpDriver final : public CameraDriver {
public:
    CameraPtpDriver(std::unique_ptr<PtpExecutor> executor, PtpConnectHook hook = {});
    ~CameraPtpDriver() override;

    bool connect() override;
    CameraIdentity identity() override;
    std::optional<uint64_t> shutterCount() override { return m_device->shutterCount(); }
    bool disconnect() override;
    bool isLost() override { return m_executor->isLost(); }
    int64_t busySince() override { return m_executor->busySince(); }
    void capture(uint64_t requestId) override { m_device->capture(requestId); }
    void autofocus(uint64_t requestId) override { m_device->autofocus(requestId); }
    bool injectPhoto(uint64_t, std::span<const uint8_t>) override { return false; }
    void applySetting(uint64_t requestId, uint16_t kind, const SettingTarget& target) override
    {
        m_device->applySetting(requestId, kind, target);
    }
    void cancel(uint64_t requestId) override { m_device->cancel(requestId); }
    std::vector<CameraDriverEvent> tick(int64_t steadyNowNs) override { return m_device->tick(steadyNowNs); }
    std::vector<SettingDescriptor> describeSettings() override { return m_device->describeSettings(); }
    std::optional<CameraDownloadedObject> downloadObject(uint32_t handle) override;
    std::optional<CameraDownloadedObject> downloadObjectStreamed(uint32_t handle, const PieceSink& onPiece) override;
    bool beginCardAccess() override { return m_device->beginCardAccess(); }
    void endCardAccess() override { m_device->endCardAccess(); }
    std::optional<std::vector<uint32_t>> cardStorages() override { return m_device->cardStorages(); }
    std::optional<std::vector<uint32_t>> cardObjectHandles(uint32_t storage, uint32_t parent) override;
    std::optional<CardObjectInfo> cardObjectInfo(uint32_t handle) override;
    std::optional<Bytes> cardThumbnail(uint32_t handle) override { return m_device->cardThumbnail(handle); }
    std::optional<Bytes> cardRead(uint32_t handle, uint64_t offset, uint32_t length) override;

    PtpDevice& device() { return *m_device; }

private:
    std::unique_ptr<PtpExecutor> m_executor;
    std::unique_ptr<PtpDevice> m_device;
    PtpConnectHook m_hook;
};

// What a backend calls for a PTP camera it opened: the camera engine over the adapter.
std::unique_ptr<TransportDeviceHandler> openPtpCamera(std::unique_ptr<PtpExecutor> executor, PtpConnectHook hook = {});

} // namespace zq
