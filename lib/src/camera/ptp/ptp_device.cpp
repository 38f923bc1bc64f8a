// PtpDevice: connect, maker detection, the vendor driver's calls, event records, card operations
// and the guarded download. Device thread only.
#include "camera/ptp/ptp_device.h"

#include <algorithm>
#include <chrono>

#include "base/date.h"
#include "base/log.h"
#include "base/log_text.h"
#include "base/raw_extensions.h"
#include "camera/camera_settings.h"
#include "camera/ptp/ptp_driver.h"
#include "db/casefold.h"
#include "ptp/ptp_context.h"
#include "ptp/ptp_operations.h"

namespace zq {

namespace {

// The size a body gives when it does not know an object's size; such a claim is left out of the
// download plan, so no length is expected.
constexpr uint32_t SIZE_UNKNOWN = 0xFFFFFFFFu;

// The upper-case word for an outcome, used only in the request-finished log line; any value
// outside the four named outcomes logs as "?".
const char* outcomeWord(DriverOutcome outcome)
{
    switch (outcome) {
    case DriverOutcome::Ok:
        return "OK";
    case DriverOutcome::Failed:
        return "FAILED";
    case DriverOutcome::Unsupported:
        return "UNSUPPORTED";
    case DriverOutcome::Cancelled:
        return "CANCELLED";
    default:
        return "?";
    }
}

// Monotonic nanoseconds used to time downloads, so a change of the wall clock cannot skew an
// elapsed time.
int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// An empty needle matches any text. Both sides are case-folded before the search, so "Sony
// Corporation" contains "SONY".
bool containsNoCase(std::string_view text, std::string_view needle)
{
    if (needle.empty())
        return true;
    return casefold(text).find(casefold(needle)) != std::string::npos;
}

// The manufacturer text is tried first, in the table's order, and the first word found wins. The
// vendor extension id decides only when no word appears, and an unlisted id gives Other. For
// example, manufacturer "Nikon Corp." gives Nikon whatever the extension id is.
PtpVendor ptpVendorOf(const PtpDeviceInfo& info)
{
    static constexpr std::pair<const char*, PtpVendor> makers[] = {
        {"CANON", PtpVendor::Canon}, {"FUJIFILM", PtpVendor::Fujifilm}, {"NIKON", PtpVendor::Nikon},
        {"RICOH", PtpVendor::Ricoh}, {"SIGMA", PtpVendor::Sigma},       {"SONY", PtpVendor::Sony},
    };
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

// Turns a name the camera gives into one usable as a file name. C0 controls, DEL and UTF-8 C1
// controls are dropped, slashes and backslashes become underscores, and a result of "." or ".."
// becomes "_". For example, "A/B\x01.JPG" gives "A_B.JPG"; other multi-byte UTF-8 passes through
// unchanged.
String ptpDisplayName(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F)
            continue;
        // C1 controls are U+0080..U+009F: C2 80..C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(name[i + 1]) >= 0x80) {
            // The second byte is skipped as well, so both bytes of the C1 character go; a 0xC2
            // followed by any other byte is kept.
            ++i;
            continue;
        }
        out.push_back(c == '/' || c == '\\' ? '_' : static_cast<char>(c));
    }
    // The check runs after filtering, so a name that becomes ".." only once controls are removed
    // is still replaced.
    if (out == "." || out == "..")
        out = "_";
    return String(std::move(out));
}

// The file name goes through ptpDisplayName like every other name shown, and format and pixel size
// come from the object info.
PtpDownloadedObject ptpDownloadedObject(const PtpObjectInfo& info, std::vector<uint8_t> data)
{
    PtpDownloadedObject object;
    object.fileName = ptpDisplayName(info.filename.view());
    object.format = info.objectFormat;
    object.width = info.imagePixWidth;
    object.height = info.imagePixHeight;
    object.data = Bytes(std::move(data));
    return object;
}

// The object format decides first. Only the two undefined formats fall back to the file extension,
// and then only a raw extension counts: an undefined-format "x.jpg" or a name with no dot is
// NotPhoto.
PtpPhotoKind ptpPhotoKind(uint16_t objectFormat, std::string_view fileName)
{
    switch (objectFormat) {
    case 0x3801: // EXIF/JPEG
    case 0x3808: // JFIF
        return PtpPhotoKind::Jpeg;
    case 0xB10B: // HEIF, as the vendor codes give it
    case 0xB110:
        return PtpPhotoKind::Heif;
    case 0x3802: // TIFF/EP, the base of most raw files
    case 0x3805: // CIFF
    case 0x3811: // DNG
    case 0xB101: // Canon CRW, Sony ARW
    case 0xB103: // Canon CR2
    case 0xB108: // Canon CR3
        return PtpPhotoKind::Raw;
    case 0x3000: // Undefined
    case 0x3800: // Undefined image
        break;
    default:
        return PtpPhotoKind::NotPhoto;
    }
    // rfind takes the last dot, so "a.b.ARW" checks "ARW".
    const size_t dot = fileName.rfind('.');
    if (dot != std::string_view::npos && isRawExtension(fileName.substr(dot + 1)))
        return PtpPhotoKind::Raw;
    return PtpPhotoKind::NotPhoto;
}

PtpDevice::PtpDevice(PtpExecutor& executor) : m_session(executor) {}

// The driver is told to disconnect before it is destroyed; events still queued are dropped, not
// delivered.
PtpDevice::~PtpDevice()
{
    if (m_driver)
        m_driver->disconnect();
    m_events.clear();
    m_driver.reset();
}

// The driver is made even when GetDeviceInfo failed, from an empty info. True comes back only when
// device info was read and the driver's handshake passed.
bool PtpDevice::connect()
{
    // A failed open shows in the next step: the session refuses GetDeviceInfo.
    m_session.open();
    std::optional<PtpDeviceInfo> info = m_session.getDeviceInfo();
    // A default info on failure means the profile lookup and the driver factory always get a
    // value.
    m_deviceInfo = info ? std::move(*info) : PtpDeviceInfo();
    m_profile = ptpProfileFor(m_deviceInfo);
    // A factory set on the device takes precedence over makePtpDriver.
    m_driver = m_driverFactory ? m_driverFactory(*this) : makePtpDriver(*this);
    const auto& ops = m_deviceInfo.operationsSupported;
    // A body that is not ready is tried again every few seconds: say why once, not at every try.
    const bool firstRefusal = !m_notReadyLogged;
    // A Nikon body that lists operations but not InitiateCapture counts as switched off; an empty
    // operation list does not trigger this.
    if (info && vendor() == PtpVendor::Nikon && !ops.empty() &&
        std::find(ops.begin(), ops.end(), PTP_OC_INITIATE_CAPTURE) == ops.end()) {
        if (firstRefusal)
            logFormat(ZQ_LOG_INFO,
                      "ptp: {} appears to be switched off (charging over USB) - ignoring until it is powered on",
                      m_deviceInfo.model);
        m_notReadyLogged = true;
        return false;
    }
    // On a failed handshake m_driver stays set to the driver just made.
    if (!m_driver->connect()) {
        if (firstRefusal)
            logFormat(ZQ_LOG_WARNING, "ptp: vendor connect handshake failed");
        m_notReadyLogged = true;
        return false;
    }
    // Without device info the refusal flag is left as it was, and false is returned even though
    // the handshake passed.
    if (info)
        m_notReadyLogged = false;
    return info.has_value();
}

// Unlike the destructor, this also closes the session.
void PtpDevice::disconnect()
{
    if (m_driver) {
        m_driver->disconnect();
        m_driver.reset();
    }
    m_session.close();
}

// A non-empty serial from the driver wins over the one in the device info.
String PtpDevice::serialNumber()
{
    if (m_driver) {
        String serial = m_driver->serialNumber();
        if (!serial.empty())
            return serial;
    }
    return m_deviceInfo.serialNumber;
}

std::optional<uint64_t> PtpDevice::shutterCount()
{
    return m_driver ? m_driver->shutterCount() : std::nullopt;
}

// Without a driver the request still finishes, as Failed, so no caller waits on it; autofocus and
// applySetting do the same.
void PtpDevice::capture(uint64_t requestId)
{
    logFormat(ZQ_LOG_DEBUG, "ptp: capture {} requested", requestId);
    if (m_driver)
        m_driver->capture(requestId);
    else
        finishRequest(requestId, DriverOutcome::Failed);
}

void PtpDevice::autofocus(uint64_t requestId)
{
    logFormat(ZQ_LOG_DEBUG, "ptp: autofocus {} requested", requestId);
    if (m_driver)
        m_driver->autofocus(requestId);
    else
        finishRequest(requestId, DriverOutcome::Failed);
}

// Cancel without a driver records nothing.
void PtpDevice::cancel(uint64_t requestId)
{
    logFormat(ZQ_LOG_DEBUG, "ptp: cancel {} requested", requestId);
    if (m_driver)
        m_driver->cancel(requestId);
}

// The value logged is the target's text, else its raw number, else "(nothing)".
void PtpDevice::applySetting(uint64_t requestId, uint16_t kind, const SettingTarget& target)
{
    const std::string value = target.value ? std::string(target.value->view())
                              : target.raw ? fmt::format("{}", *target.raw)
                                           : std::string("(nothing)");
    logFormat(ZQ_LOG_DEBUG, "ptp: set {} = {} ({})", settingKindKey(kind), value, requestId);
    if (m_driver)
        m_driver->applySetting(requestId, kind, target);
    else
        finishRequest(requestId, DriverOutcome::Failed);
}

std::vector<SettingDescriptor> PtpDevice::describeSettings()
{
    return m_driver ? m_driver->describeSettings() : std::vector<SettingDescriptor>();
}

// With no driver, queued events are drained here directly; with one, the driver's tick returns
// them.
std::vector<CameraDriverEvent> PtpDevice::tick(int64_t steadyNowNs)
{
    return m_driver ? m_driver->tick(steadyNowNs) : takeEvents();
}

bool PtpDevice::beginCardAccess()
{
    return m_driver ? m_driver->beginCardAccess() : false;
}

void PtpDevice::endCardAccess()
{
    if (m_driver)
        m_driver->endCardAccess();
}

// elapsedNs is measured around the driver's download and overwrites whatever the driver set. The
// rate is in MiB per second, and zero seconds gives 0 rather than a division by zero: 10 MiB in 2
// s logs 5.0 MB/s.
std::optional<PtpDownloadedObject> PtpDevice::download(uint32_t handle, const DownloadPieceSink& onPiece)
{
    const int64_t start = steadyNs();
    std::optional<PtpDownloadedObject> object = m_driver ? m_driver->downloadObject(handle, onPiece) : std::nullopt;
    if (!object) {
        logFormat(ZQ_LOG_WARNING, "ptp: object {} did not download", handle);
        return std::nullopt;
    }
    object->elapsedNs = steadyNs() - start;
    const double seconds = static_cast<double>(object->elapsedNs) / 1e9;
    const double rate = seconds > 0 ? static_cast<double>(object->data.size()) / (seconds * 1024 * 1024) : 0.0;
    logFormat(ZQ_LOG_DEBUG, "ptp: downloaded {} ({} bytes in {:.2f}s, {:.1f} MB/s)", object->fileName,
              object->data.size(), seconds, rate);
    return object;
}

// swap leaves m_events empty and hands the caller the whole batch in its order.
std::vector<CameraDriverEvent> PtpDevice::takeEvents()
{
    std::vector<CameraDriverEvent> out;
    out.swap(m_events);
    return out;
}

// Any object handles the request produced travel with the event; the log gives their count only
// when there are some.
void PtpDevice::finishRequestWithObjects(uint64_t id, DriverOutcome outcome, std::vector<uint32_t> handles)
{
    const std::string objects = handles.empty() ? std::string() : fmt::format(" with {} object(s)", handles.size());
    logFormat(ZQ_LOG_DEBUG, "ptp: request {} finished {}{}", id, outcomeWord(outcome), objects);
    CameraDriverEvent e;
    e.kind = CameraDriverEventKind::RequestFinished;
    e.id = id;
    e.result = outcome;
    e.objects = std::move(handles);
    m_events.push_back(std::move(e));
}

void PtpDevice::announceObject(uint32_t handle, const PtpObjectInfo& info, bool inBuffer, bool fetchNow,
                               const PtpShotGroup& group)
{
    const String name = ptpDisplayName(info.filename.view());
    const std::string place =
        group.groupSize > 1 ? fmt::format(", {} of {}", group.groupIndex + 1, group.groupSize) : "";
    logFormat(ZQ_LOG_DEBUG, "ptp: announcing {} ({} bytes, {}, {}{}{}){}", name.empty() ? String("(unnamed)") : name,
              info.objectCompressedSize, m_profile.objectFormatName(info.objectFormat), inBuffer ? "buffer" : "card",
              place, group.groupSize > 1 && group.primary ? ", primary" : "", fetchNow ? " - to fetch now" : "");
    const auto format = static_cast<uint8_t>(ptpPhotoKind(info.objectFormat, name.view()));
    // A kind of 0 is logged as not a photo and gets no event at all.
    if (format == 0) {
        logFormat(ZQ_LOG_INFO, "ptp: {} (format 0x{:04x}) is not a photo - not recorded", logText(name),
                  info.objectFormat);
        return;
    }
    CameraDriverEvent e;
    e.kind = CameraDriverEventKind::ObjectAdded;
    e.captureTime = parseCameraDateTime(info.captureDate.view()).value_or(0);
    e.groupId = group.groupId;
    e.fileName = name;
    e.handle = handle;
    // When the info gives no pixel size, the profile's sensor size is used, with a negative value
    // clamped to 0.
    e.width = info.imagePixWidth != 0 ? info.imagePixWidth : static_cast<uint32_t>(std::max(0, m_profile.sensorWidth));
    e.height =
        info.imagePixHeight != 0 ? info.imagePixHeight : static_cast<uint32_t>(std::max(0, m_profile.sensorHeight));
    e.format = format;
    e.inBuffer = inBuffer;
    e.fetchNow = fetchNow;
    e.groupSize = group.groupSize;
    e.groupIndex = group.groupIndex;
    e.primary = group.primary;
    e.nameHint = ptpDisplayName(group.nameHint.view());
    // The group's own format where the driver gives one, as named by the primary's predicted name.
    const uint8_t groupFormat =
        group.groupFormat == 0 || group.groupFormat == info.objectFormat
            ? format
            : static_cast<uint8_t>(
                  ptpPhotoKind(group.groupFormat, e.nameHint.empty() ? e.fileName.view() : e.nameHint.view()));
    // A group format that classifies as 0 falls back to this object's own kind.
    e.groupFormat = groupFormat != 0 ? groupFormat : format;
    m_events.push_back(std::move(e));
}

void PtpDevice::reportProgress(uint64_t id, uint64_t done, uint64_t total)
{
    CameraDriverEvent e;
    e.kind = CameraDriverEventKind::Progress;
    e.id = id;
    e.done = done;
    e.total = total;
    m_events.push_back(std::move(e));
}

std::optional<std::vector<uint32_t>> PtpDevice::cardStorages()
{
    // A failed storage query gives an empty list, not nullopt. Id 0x00010000 is dropped as an
    // empty slot, while 0x00010001 is kept.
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
    // The name is sanitized here so card listings use the same names as announced shots.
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
    // Any response other than OK gives nothing, even when bytes arrived.
    if (code != PTP_RC_OK)
        return std::nullopt;
    return Bytes(std::move(out));
}

std::optional<Bytes> PtpDevice::cardThumbnail(uint32_t handle)
{
    std::vector<uint8_t> out;
    bool tooLarge = false;
    const auto code = ptpGetThumb(m_session, handle, [&](std::span<const uint8_t> bytes) {
        // Once a chunk would pass PTP_MAX_THUMBNAIL_BYTES, later chunks are ignored and the whole
        // thumbnail is discarded. The subtraction cannot wrap, because out never grows past the
        // cap.
        if (tooLarge || bytes.size() > PTP_MAX_THUMBNAIL_BYTES - out.size()) {
            tooLarge = true;
            return;
        }
        out.insert(out.end(), bytes.begin(), bytes.end());
    });
    if (code != PTP_RC_OK || out.empty() || tooLarge)
        return std::nullopt;
    return Bytes(std::move(out));
}

std::optional<PtpDownloadedObject> PtpDevice::downloadWhole(uint32_t handle, const DownloadPieceSink& onPiece,
                                                            const PtpDownloadLimits& limits)
{
    // The info is read first because it supplies the claimed size, the name, the format and the
    // pixel size.
    const std::optional<PtpObjectInfo> info = ptpGetObjectInfo(m_session, handle);
    if (!info)
        return std::nullopt;
    const int64_t start = steadyNs();
    const uint32_t claimed = info->objectCompressedSize;
    PtpPiecedDownload plan;
    plan.handle = handle;
    if (claimed != SIZE_UNKNOWN)
        plan.size = claimed;
    plan.limits = limits;
    PtpDownloadResult got = ptpDownloadInPieces(
        plan,
        [&](uint64_t, uint32_t, const PtpPieceSink& keep) {
            // The piece callback ignores the offset and length it is given and streams the object
            // with one GetObject.
            return PtpPieceAnswer{ptpGetObjectStreamed(m_session, handle, keep), true};
        },
        onPiece);
    // Each end other than Whole gives nothing; only TooLarge and Short are logged.
    if (got.end == PtpDownloadEnd::TooLarge) {
        logFormat(ZQ_LOG_WARNING, "ptp: object 0x{:08x} is larger than {} bytes - not downloaded", handle,
                  limits.maxBytes);
        return std::nullopt;
    }
    // This check comes before the Short check, so a download that got no bytes fails without a log
    // line.
    if (got.data.empty())
        return std::nullopt;
    if (got.end == PtpDownloadEnd::Short) {
        logFormat(ZQ_LOG_WARNING, "ptp: object 0x{:08x} ended after {} of {} bytes - not downloaded", handle,
                  got.data.size(), claimed);
        return std::nullopt;
    }
    if (got.end != PtpDownloadEnd::Whole)
        return std::nullopt;
    PtpDownloadedObject object = ptpDownloadedObject(*info, std::move(got.data));
    object.elapsedNs = steadyNs() - start;
    return object;
}

} // namespace zq
