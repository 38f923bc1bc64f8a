// The PTP device service a maker's driver works over: one camera's session, its DeviceInfo and
// effective profile, the card operations and the guarded download of a whole object. It knows no
// driver. Everything belongs to the camera's device thread; nothing here is locked.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/string.h"
#include "camera/camera_driver.h"
#include "camera/ptp/device/ptp_download.h"
#include "ptp/ptp_datasets.h"
#include "ptp/ptp_profile.h"
#include "ptp/ptp_session.h"

namespace zq {

enum class PtpVendor : uint8_t { Canon = 0, Fujifilm = 1, Nikon = 2, Ricoh = 3, Sigma = 4, Sony = 5, Other = 6 };

// The maker by the Manufacturer text first, then by the VendorExtensionID.
PtpVendor ptpVendorOf(const PtpDeviceInfo& info);

// True when `needle` occurs in `text`, letters compared after Unicode case folding; an empty
// needle is always found.
bool containsNoCase(std::string_view text, std::string_view needle);

// A camera-supplied name made fit to show and to name a file: control characters removed, path
// separators replaced, "." and ".." never left alone. Its input is already valid UTF-8 (PTP strings
// are decoded with replacement).
String ptpDisplayName(std::string_view name);

// What an object is as a photo. Only JPEG, HEIF and the raw formats are photos; a movie, a script,
// a folder or any other format is not, whatever its ObjectFormat says.
enum class PtpPhotoKind : uint8_t { NotPhoto = 0, Jpeg = 1, Raw = 2, Heif = 3 };

// The kind by the ObjectFormat; an undefined format (as several bodies give their raw files) is a
// raw photo only when the file name has a raw extension.
PtpPhotoKind ptpPhotoKind(uint16_t objectFormat, std::string_view fileName);

struct PtpDownloadedObject {
    String fileName;
    uint16_t format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    Bytes data;
};

// A whole object as the camera sent it: its ObjectInfo's format and size, its name as display text.
PtpDownloadedObject ptpDownloadedObject(const PtpObjectInfo& info, Bytes data);

// A card thumbnail longer than this is refused as it arrives (cameras send a few tens of KB).
inline constexpr uint64_t PTP_MAX_THUMBNAIL_BYTES = 4ull << 20;

class PtpDevice {
public:
    explicit PtpDevice(PtpExecutor& executor);
    PtpDevice(const PtpDevice&) = delete;
    PtpDevice& operator=(const PtpDevice&) = delete;

    // Opens the session (when not open yet), reads the DeviceInfo with its one reset and retry and
    // takes the profile for it. False when the DeviceInfo did not come: it is then empty, and so
    // is the profile but for its standard layer.
    bool open();
    // Ends the session; the DeviceInfo and profile stay.
    void close();

    PtpSession& session() { return m_session; }
    const PtpDeviceInfo& deviceInfo() const { return m_deviceInfo; }
    const PtpProfile& profile() const { return m_profile; }
    PtpVendor vendor() const { return ptpVendorOf(m_deviceInfo); }

    // Card operations: none on failure; cardStorages gives an empty list instead.
    std::optional<std::vector<uint32_t>> cardStorages();
    std::optional<std::vector<uint32_t>> cardObjectHandles(uint32_t storageId, uint32_t parent);
    std::optional<PtpObjectInfo> cardObjectInfo(uint32_t handle);
    std::optional<Bytes> cardRead(uint32_t handle, uint32_t offset, uint32_t length);
    std::optional<Bytes> cardThumbnail(uint32_t handle); // none beyond PTP_MAX_THUMBNAIL_BYTES

    // GetObjectInfo and GetObject of one object, each piece handed to `onPiece` as it arrives. The
    // ObjectCompressedSize reserves at most the reserve cap; an object past maxBytes, or one that
    // ends short of the size the camera gave, is no download.
    std::optional<PtpDownloadedObject> downloadWhole(uint32_t handle, const DownloadPieceSink& onPiece = {},
                                                     const PtpDownloadLimits& limits = {});

    // The buffers the objects of this camera are downloaded into, reused from one to the next.
    BufferPool& downloadBuffers() { return m_downloads; }
    // Frees the download buffers unused for a while (the device thread's tick calls it).
    void releaseIdleBuffers(int64_t steadyNowMicros) { m_downloads.releaseIdle(steadyNowMicros); }

private:
    PtpSession m_session;
    // Two objects' worth, as a raw and its JPEG arrive together.
    BufferPool m_downloads{2 * PtpDownloadLimits{}.reserveCap, 30'000'000};
    PtpProfile m_profile;
    PtpDeviceInfo m_deviceInfo;
};

} // namespace zq
