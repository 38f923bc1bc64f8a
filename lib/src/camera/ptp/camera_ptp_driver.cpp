// The PTP camera driver adapter: forwards to the device and turns its records into the engine's.
// Device thread only, except busySince.
#include "camera/ptp/camera_ptp_driver.h"

#include <new>

#include "base/date.h"
#include "base/log.h"
#include "camera/camera_engine.h"
#include "import/import_store.h"

namespace zq {

namespace {

constexpr uint16_t PTP_FORMAT_ASSOCIATION = 0x3001;
// GetPartialObject carries a 32-bit offset.
constexpr uint64_t PTP_PARTIAL_OFFSET_LIMIT = 0x100000000ull;
constexpr uint32_t PTP_STORAGE_ROOT = 0xFFFFFFFFu;

} // namespace

uint8_t cameraFormatOfPtp(uint16_t objectFormat, std::string_view fileName)
{
    return static_cast<uint8_t>(ptpPhotoKind(objectFormat, fileName));
}

CameraPtpDriver::CameraPtpDriver(std::unique_ptr<PtpExecutor> executor, PtpConnectHook hook)
    : m_executor(std::move(executor)), m_device(std::make_unique<PtpDevice>(*m_executor)), m_hook(std::move(hook))
{
}

CameraPtpDriver::~CameraPtpDriver()
{
    m_hook = nullptr;
    m_device.reset();
    m_executor.reset();
}

bool CameraPtpDriver::connect()
{
    if (m_hook) {
        PtpConnectHook hook = std::move(m_hook);
        m_hook = nullptr;
        hook(*m_executor);
    }
    return m_device->connect();
}

CameraIdentity CameraPtpDriver::identity()
{
    CameraIdentity id;
    id.manufacturer = ptpDisplayName(m_device->deviceInfo().manufacturer.view());
    id.model = ptpDisplayName(m_device->deviceInfo().model.view());
    id.serial = ptpDisplayName(m_device->serialNumber().view());
    return id;
}

bool CameraPtpDriver::disconnect()
{
    m_device->disconnect();
    return true;
}

std::optional<CameraDownloadedObject> CameraPtpDriver::downloadObject(uint32_t handle)
{
    return downloadObjectStreamed(handle, {});
}

std::optional<CameraDownloadedObject> CameraPtpDriver::downloadObjectStreamed(uint32_t handle, const PieceSink& onPiece)
{
    std::optional<PtpDownloadedObject> object;
    try {
        object = m_device->download(handle, onPiece);
    } catch (const std::bad_alloc&) {
        // A photo too large for the memory left is a failed download, not a lost camera.
        logFormat(ZQ_LOG_WARNING, "ptp: object 0x{:08x} did not fit in memory - not downloaded", handle);
        return std::nullopt;
    }
    if (!object)
        return std::nullopt;
    CameraDownloadedObject out;
    out.fileName = std::move(object->fileName);
    out.width = object->width;
    out.height = object->height;
    out.data = std::move(object->data);
    out.elapsedNs = object->elapsedNs;
    return out;
}

std::optional<std::vector<uint32_t>> CameraPtpDriver::cardObjectHandles(uint32_t storage, uint32_t parent)
{
    return m_device->cardObjectHandles(storage, parent == 0 ? PTP_STORAGE_ROOT : parent);
}

std::optional<CardObjectInfo> CameraPtpDriver::cardObjectInfo(uint32_t handle)
{
    const std::optional<PtpObjectInfo> info = m_device->cardObjectInfo(handle);
    if (!info)
        return std::nullopt;
    CardObjectInfo out;
    out.handle = handle;
    out.storage = info->storageId;
    out.fileName = info->filename;
    out.isFolder = info->objectFormat == PTP_FORMAT_ASSOCIATION;
    out.size = info->objectCompressedSize;
    // The same basis as an announced capture's time, so the card finds what was shot tethered.
    out.captureTime = parseCameraDateTime(info->captureDate.view()).value_or(0);
    out.width = info->imagePixWidth;
    out.height = info->imagePixHeight;
    if (!out.isFolder) {
        out.kind = cameraFormatOfPtp(info->objectFormat, info->filename.view());
        // An undefined format names its kind through the file name alone (a .HEIC or .JPG too).
        if (out.kind == 0 && (info->objectFormat == 0x3000 || info->objectFormat == 0x3800 || info->objectFormat == 0))
            out.kind = static_cast<uint8_t>(fileFormatOfName(info->filename));
    }
    return out;
}

std::optional<Bytes> CameraPtpDriver::cardRead(uint32_t handle, uint64_t offset, uint32_t length)
{
    if (offset >= PTP_PARTIAL_OFFSET_LIMIT)
        return std::nullopt;
    return m_device->cardRead(handle, static_cast<uint32_t>(offset), length);
}

std::unique_ptr<TransportDeviceHandler> openPtpCamera(std::unique_ptr<PtpExecutor> executor, PtpConnectHook hook)
{
    return std::make_unique<CameraEngine>(std::make_unique<CameraPtpDriver>(std::move(executor), std::move(hook)));
}

} // namespace zq
