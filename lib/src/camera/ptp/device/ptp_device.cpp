// PtpDevice: maker detection, the open session with its DeviceInfo and profile, card operations
// and the guarded download. Device thread only.
#include "camera/ptp/device/ptp_device.h"

#include <algorithm>

#include "base/log.h"
#include "base/raw_extensions.h"
#include "db/casefold.h"
#include "ptp/ptp_context.h"
#include "ptp/ptp_formats.h"
#include "ptp/ptp_operations.h"

namespace zq {

namespace {

// When ObjectCompressedSize equals this, no size goes into the download plan.
constexpr uint32_t SIZE_UNKNOWN = 0xFFFFFFFFu;

} // namespace

bool containsNoCase(std::string_view text, std::string_view needle)
{
    // Both sides are case folded before the search, so "Nikon Corporation" contains "NIKON".
    if (needle.empty())
        return true;
    return casefold(text).find(casefold(needle)) != std::string::npos;
}

PtpVendor ptpVendorOf(const PtpDeviceInfo& info)
{
    static constexpr std::pair<const char*, PtpVendor> makers[] = {
        {"CANON", PtpVendor::Canon}, {"FUJIFILM", PtpVendor::Fujifilm}, {"NIKON", PtpVendor::Nikon},
        {"RICOH", PtpVendor::Ricoh}, {"SIGMA", PtpVendor::Sigma},       {"SONY", PtpVendor::Sony},
    };
    // Manufacturer words are tried in this order and the first one found wins. Only when none
    // matches does the VendorExtensionID decide, and just three of its values name a maker.
    for (const auto& [word, vendor] : makers)
        if (containsNoCase(info.manufacturer.view(), word))
            return vendor;
    switch (info.vendorExtensionId) {
    case 11:
        return PtpVendor::Canon;
    case 10:
        return PtpVendor::Nikon;
    case 17:
        return PtpVendor::Sony;
    default:
        return PtpVendor::Other;
    }
}

String ptpDisplayName(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    // The loop works byte by byte. Multi-byte UTF-8 passes through untouched, except the two-byte
    // C1 controls.
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F)
            continue;
        // C1 controls are U+0080..U+009F: C2 80..C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(name[i + 1]) >= 0x80) {
            // This skips the second byte of the pair as well, so no lone continuation byte is left
            // behind.
            ++i;
            continue;
        }
        out.push_back(c == '/' || c == '\\' ? '_' : static_cast<char>(c));
    }
    // Only the whole name is checked: "DCIM/.." becomes "DCIM_..", while ".." alone becomes "_".
    if (out == "." || out == "..")
        out = "_";
    return String(std::move(out));
}

PtpDownloadedObject ptpDownloadedObject(const PtpObjectInfo& info, Bytes data)
{
    PtpDownloadedObject object;
    // The name is cleaned here because downloadWhole reads the ObjectInfo directly, not through
    // cardObjectInfo.
    object.fileName = ptpDisplayName(info.filename.view());
    object.format = info.objectFormat;
    object.width = info.imagePixWidth;
    object.height = info.imagePixHeight;
    object.data = std::move(data);
    return object;
}

PtpPhotoKind ptpPhotoKind(uint16_t objectFormat, std::string_view fileName)
{
    switch (objectFormat) {
    case PTP_FORMAT_EXIF_JPEG:
    case PTP_FORMAT_JFIF:
        return PtpPhotoKind::Jpeg;
    case CANON_FORMAT_HEIF:
    case SONY_FORMAT_HEIF:
        return PtpPhotoKind::Heif;
    case PTP_FORMAT_TIFF_EP:
    case PTP_FORMAT_CIFF:
    case PTP_FORMAT_DNG:
    case CANON_FORMAT_CRW: // and SONY_FORMAT_ARW, the same code
    case CANON_FORMAT_CR2:
    case CANON_FORMAT_CR3:
        return PtpPhotoKind::Raw;
    // Only the two undefined formats fall through to the name check; every other unlisted format
    // is NotPhoto. The check uses the text after the last dot, so for "a.raw.jpg" it tests "jpg".
    case PTP_FORMAT_UNDEFINED:
    case PTP_FORMAT_UNDEFINED_IMAGE:
        break;
    default:
        return PtpPhotoKind::NotPhoto;
    }
    const size_t dot = fileName.rfind('.');
    if (dot != std::string_view::npos && isRawExtension(fileName.substr(dot + 1)))
        return PtpPhotoKind::Raw;
    return PtpPhotoKind::NotPhoto;
}

PtpDevice::PtpDevice(PtpExecutor& executor) : m_session(executor) {}

bool PtpDevice::open()
{
    // A failed open shows in the next step: the session refuses GetDeviceInfo.
    m_session.open();
    std::optional<PtpDeviceInfo> info = m_session.getDeviceInfo();
    // On failure the DeviceInfo is reset to an empty one, so nothing from an earlier open lingers,
    // and the profile is taken anew on every open.
    m_deviceInfo = info ? std::move(*info) : PtpDeviceInfo();
    m_profile = ptpProfileFor(m_deviceInfo);
    return info.has_value();
}

void PtpDevice::close()
{
    m_session.close();
}

std::optional<std::vector<uint32_t>> PtpDevice::cardStorages()
{
    // A failed GetStorageIDs becomes an empty list, so this never returns none.
    std::vector<uint32_t> ids = ptpGetStorageIDs(m_session).value_or(std::vector<uint32_t>());
    // A storage id whose low half is 0 names a slot with no card in it.
    std::erase_if(ids, [](uint32_t id) { return (id & 0xFFFF) == 0; });
    return ids;
}

std::optional<std::vector<uint32_t>> PtpDevice::cardObjectHandles(uint32_t storageId, uint32_t parent)
{
    return ptpGetObjectHandles(m_session, storageId, 0, parent);
}

std::optional<PtpObjectInfo> PtpDevice::cardObjectInfo(uint32_t handle)
{
    std::optional<PtpObjectInfo> info = ptpGetObjectInfo(m_session, handle);
    if (info)
        info->filename = ptpDisplayName(info->filename.view());
    return info;
}

std::optional<Bytes> PtpDevice::cardRead(uint32_t handle, uint32_t offset, uint32_t length)
{
    std::vector<uint8_t> out;
    const auto code = ptpGetPartialObject(m_session, handle, offset, length, [&](std::span<const uint8_t> bytes) {
        // The camera may send more than asked; what was asked is all that is kept.
        const size_t take = std::min<size_t>(bytes.size(), length);
        out.insert(out.end(), bytes.begin(), bytes.begin() + take);
    });
    // On any code but OK, the bytes already received are thrown away.
    if (code != PTP_RC_OK)
        return std::nullopt;
    return Bytes(std::move(out));
}

std::optional<Bytes> PtpDevice::cardThumbnail(uint32_t handle)
{
    std::vector<uint8_t> out;
    bool tooLarge = false;
    const auto code = ptpGetThumb(m_session, handle, [&](std::span<const uint8_t> bytes) {
        // Comparing against the limit minus what is held avoids overflowing the sum. With 10 bytes
        // left below 4 MiB, an 11-byte piece sets tooLarge, and every later piece is then ignored.
        if (tooLarge || bytes.size() > PTP_MAX_THUMBNAIL_BYTES - out.size()) {
            tooLarge = true;
            return;
        }
        out.insert(out.end(), bytes.begin(), bytes.end());
    });
    // An empty thumbnail counts as none, as does one cut off for size.
    if (code != PTP_RC_OK || out.empty() || tooLarge)
        return std::nullopt;
    return Bytes(std::move(out));
}

std::optional<PtpDownloadedObject> PtpDevice::downloadWhole(uint32_t handle, const DownloadPieceSink& onPiece,
                                                            const PtpDownloadLimits& limits)
{
    // ObjectInfo comes first: it gives the claimed size for the plan and the name and format for
    // the result.
    const std::optional<PtpObjectInfo> info = ptpGetObjectInfo(m_session, handle);
    if (!info)
        return std::nullopt;
    const uint32_t claimed = info->objectCompressedSize;
    PtpPiecedDownload plan;
    plan.handle = handle;
    if (claimed != SIZE_UNKNOWN)
        plan.size = claimed;
    plan.limits = limits;
    // The plan draws on this device's pool, so buffers are reused from one object to the next.
    plan.buffers = &m_downloads;
    PtpDownloadResult got = ptpDownloadInPieces(
        plan,
        [&](uint64_t, uint32_t, const PtpPieceSink& keep) {
            return PtpPieceAnswer{ptpGetObjectStreamed(m_session, handle, keep), true};
        },
        onPiece);
    // The outcomes are checked in order. Too large is logged, empty data gives none, a short end
    // is logged with the bytes received against the size claimed, and any other end that is not
    // Whole gives none silently.
    if (got.end == PtpDownloadEnd::TooLarge) {
        logFormat(ZQ_LOG_WARNING, "ptp: object 0x{:08x} is larger than {} bytes - not downloaded", handle,
                  limits.maxBytes);
        return std::nullopt;
    }
    if (got.data.empty())
        return std::nullopt;
    if (got.end == PtpDownloadEnd::Short) {
        logFormat(ZQ_LOG_WARNING, "ptp: object 0x{:08x} ended after {} of {} bytes - not downloaded", handle,
                  got.data.size(), claimed);
        return std::nullopt;
    }
    if (got.end != PtpDownloadEnd::Whole)
        return std::nullopt;
    return ptpDownloadedObject(*info, got.takeBytes());
}

} // namespace zq
