// The driver base (identity, the timed download, card reading, the default capture), the standard
// driver (settings from the standard properties, objects from ObjectAdded events) and the Fujifilm
// shutter count. Device thread only, except busySince.
#include "camera/ptp/driver/ptp_driver.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <new>

#include "base/date.h"
#include "base/log.h"
#include "base/platform.h"
#include "camera/camera_settings.h"
#include "import/import_store.h"
#include "ptp/ptp_datasets.h"
#include "ptp/ptp_formats.h"
#include "ptp/ptp_operations.h"

namespace zq {

namespace {

// Pairs a setting kind with the standard property that carries it. `exposure` marks the settings
// whose options carry a raw number and which accept a raw target in matchValue.
struct StandardSetting {
    SettingKindId kind;
    uint16_t propCode;
    bool exposure;
};

// Row order sets the order in which describeSettings reports settings. Each kind appears once, so
// the first match in standardSettingOf is the only one.
constexpr std::array<StandardSetting, 9> STANDARD_SETTINGS = {{
    {SettingKindId::Aperture, 0x5007, true},
    {SettingKindId::ShutterSpeed, 0x500D, true},
    {SettingKindId::Iso, 0x500F, true},
    {SettingKindId::ExposureCompensation, 0x5010, true},
    {SettingKindId::WhiteBalance, 0x5005, false},
    {SettingKindId::FocusMode, 0x500A, false},
    {SettingKindId::DriveMode, 0x5013, false},
    {SettingKindId::MeteringMode, 0x500B, false},
    {SettingKindId::ProgramMode, 0x500E, false},
}};

// Rows are looked up by property code and value together, because the same value (1, 2, ...) names
// different things under different properties.
struct StandardValueKey {
    uint16_t propCode;
    int64_t value;
    std::string_view key;
};

// The values ISO 15740 defines for these properties.
constexpr std::array<StandardValueKey, 24> STANDARD_VALUE_KEYS = {{
    {0x5005, 1, "manual"},
    {0x5005, 2, "auto"},
    {0x5005, 3, "auto-onepush"},
    {0x5005, 4, "daylight"},
    {0x5005, 5, "fluorescent"},
    {0x5005, 6, "tungsten"},
    {0x5005, 7, "flash"},
    {0x500A, 1, "manual"},
    {0x500A, 2, "auto"},
    {0x500A, 3, "auto-macro"},
    {0x500B, 1, "average"},
    {0x500B, 2, "center-weighted"},
    {0x500B, 3, "multi-spot"},
    {0x500B, 4, "center-spot"},
    {0x500E, 1, "manual"},
    {0x500E, 2, "auto"},
    {0x500E, 3, "aperture-priority"},
    {0x500E, 4, "shutter-priority"},
    {0x500E, 5, "program-creative"},
    {0x500E, 6, "program-action"},
    {0x500E, 7, "portrait"},
    {0x5013, 1, "single"},
    {0x5013, 2, "continuous"},
    {0x5013, 3, "timelapse"},
}};

// Scans the rows by the kind's numeric id. It returns null for a kind the table lacks, which
// applySetting answers as Unsupported.
const StandardSetting* standardSettingOf(uint16_t kind)
{
    for (const StandardSetting& row : STANDARD_SETTINGS)
        if (static_cast<uint16_t>(row.kind) == kind)
            return &row;
    return nullptr;
}

// Any integer of up to 64 bits, as a signed value and a flag for values past the signed range.
struct Integer {
    // `value` and `unsignedValue` hold the same 64 bits, so either can be read whatever the source
    // type. `isUnsigned` says which reading is the real one.
    int64_t value = 0;
    uint64_t unsignedValue = 0;
    bool isUnsigned = false;
};

// Only the two integer alternatives convert; a string or any other alternative gives none. For
// example, an unsigned 2^63 gives value INT64_MIN, unsignedValue 2^63, isUnsigned true.
std::optional<Integer> integerOf(const PtpValue& value)
{
    if (const auto* s = std::get_if<int64_t>(&value.data))
        return Integer{*s, static_cast<uint64_t>(*s), false};
    if (const auto* u = std::get_if<uint64_t>(&value.data))
        return Integer{static_cast<int64_t>(*u), *u, true};
    return std::nullopt;
}

// When both sides have the same signedness, the bits are compared directly. A mixed pair is equal
// only when the signed side is non-negative and matches. So signed -1 and unsigned
// 0xFFFFFFFFFFFFFFFF share their bits but are not the same here.
bool sameInteger(const Integer& a, const Integer& b)
{
    if (a.isUnsigned == b.isUnsigned)
        return a.unsignedValue == b.unsignedValue;
    const Integer& s = a.isUnsigned ? b : a;
    const Integer& u = a.isUnsigned ? a : b;
    return s.value >= 0 && static_cast<uint64_t>(s.value) == u.unsignedValue;
}

// Only form flag 2 counts as an enumeration. Any other form gives null, so describeSettings offers
// no options and matchValue matches nothing.
const std::vector<PtpValue>* enumerationOf(const PtpPropDesc& desc)
{
    if (desc.formFlag != 2)
        return nullptr;
    return std::get_if<std::vector<PtpValue>>(&desc.form);
}

// GetPartialObject carries a 32-bit offset.
constexpr uint64_t PTP_PARTIAL_OFFSET_LIMIT = 0x100000000ull;
// Stands in for "the storage's root" when asking for handles; cardObjectHandles maps the caller's
// parent 0 to it.
constexpr uint32_t PTP_STORAGE_ROOT = 0xFFFFFFFFu;

// The camera-driver file format of a PTP object (1 JPEG, 2 raw, 3 HEIF); 0 for an object that is
// no photo (a movie, a script, a folder).
uint8_t cameraFormatOfPtp(uint16_t objectFormat, std::string_view fileName)
{
    // The kind is narrowed to a byte. cardObjectInfo falls back to the file name when this gives 0
    // for an undefined format.
    return static_cast<uint8_t>(ptpPhotoKind(objectFormat, fileName));
}

} // namespace

uint64_t nextShotGroupId(uint64_t& last, int64_t nowMicros)
{
    // A nowMicros below 1 counts as 1. Example: with last 1000 and now 900, max(900, 1001) makes
    // the id 1001, and `last` becomes 1001.
    last = std::max(static_cast<uint64_t>(std::max<int64_t>(nowMicros, 1)), last + 1);
    return last;
}

String standardValueKey(uint16_t propCode, const PtpValue& value)
{
    if (const std::optional<Integer> n = integerOf(value)) {
        // Unsigned values above INT64_MAX skip the table, because their signed reading would be
        // negative. They print as unsigned decimal. Example: (0x5005, 4) gives "daylight", while
        // (0x5005, 9) falls through to "9".
        if (!n->isUnsigned || n->unsignedValue <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            for (const StandardValueKey& row : STANDARD_VALUE_KEYS)
                if (row.propCode == propCode && row.value == n->value)
                    return String(row.key);
        }
        return String(n->isUnsigned ? fmt::format("{}", n->unsignedValue) : fmt::format("{}", n->value));
    }
    if (const auto* text = std::get_if<String>(&value.data))
        return *text;
    // A value that is neither an integer nor a string has an empty key.
    return {};
}

// m_events is built from the device's profile, so the device must be non-null and m_device must be
// declared before m_events.
PtpDriver::PtpDriver(std::unique_ptr<PtpDevice> device) : m_device(std::move(device)), m_events(m_device->profile()) {}

CameraIdentity PtpDriver::identity()
{
    // A maker's serialNumber override wins, and an empty one falls back to DeviceInfo's serial.
    // All three fields pass through ptpDisplayName.
    const String serial = serialNumber();
    CameraIdentity id;
    id.manufacturer = ptpDisplayName(m_device->deviceInfo().manufacturer.view());
    id.model = ptpDisplayName(m_device->deviceInfo().model.view());
    id.serial = ptpDisplayName(serial.empty() ? m_device->deviceInfo().serialNumber.view() : serial.view());
    return id;
}

bool PtpDriver::isLost()
{
    return m_device->session().executor().isLost();
}

int64_t PtpDriver::busySince()
{
    return m_device->session().executor().busySince();
}

void PtpDriver::capture(uint64_t requestId)
{
    const std::optional<uint16_t> code = ptpInitiateCapture(m_device->session(), 0, 0);
    // The request finishes at once. It is Ok only on PTP_RC_OK; no response at all counts as
    // Failed.
    m_events.finishRequest(requestId, code == PTP_RC_OK ? DriverOutcome::Ok : DriverOutcome::Failed);
}

std::vector<CameraDriverEvent> PtpDriver::tick(int64_t steadyNowNs)
{
    // The maker's poll runs first, so anything it queues comes out in this tick's list.
    poll(steadyNowNs);
    // m_device can be empty after releaseDevice. Idle buffers are released with the time converted
    // from nanoseconds to microseconds.
    if (m_device)
        m_device->releaseIdleBuffers(steadyNowNs / 1000);
    return m_events.take();
}

std::optional<CameraDownloadedObject> PtpDriver::downloadObject(uint32_t handle)
{
    // The same path as a streamed download, with an empty sink.
    return downloadObjectStreamed(handle, {});
}

std::optional<CameraDownloadedObject> PtpDriver::downloadObjectStreamed(uint32_t handle, const PieceSink& onPiece)
{
    // The timing covers the maker's whole fetchObject, retries included.
    const int64_t start = steadyNanos();
    std::optional<PtpDownloadedObject> object;
    // A bad_alloc from the maker's transfer becomes a logged failed download here, instead of
    // leaving the driver call.
    try {
        object = fetchObject(handle, onPiece);
    } catch (const std::bad_alloc&) {
        logFormat(ZQ_LOG_WARNING, "ptp: object 0x{:08x} did not fit in memory - not downloaded", handle);
        return std::nullopt;
    }
    if (!object) {
        logFormat(ZQ_LOG_WARNING, "ptp: object {} did not download", handle);
        return std::nullopt;
    }
    CameraDownloadedObject out;
    out.elapsedNs = steadyNanos() - start;
    const double seconds = static_cast<double>(out.elapsedNs) / 1e9;
    // The rate is in MiB per second, and zero when the clock did not advance, which avoids
    // dividing by zero. Example: 24 MiB in 2 s logs 12.0.
    const double rate = seconds > 0 ? static_cast<double>(object->data.size()) / (seconds * 1024 * 1024) : 0.0;
    logFormat(ZQ_LOG_DEBUG, "ptp: downloaded {} ({} bytes in {:.2f}s, {:.1f} MB/s)", object->fileName,
              object->data.size(), seconds, rate);
    out.fileName = std::move(object->fileName);
    out.width = object->width;
    out.height = object->height;
    out.data = std::move(object->data);
    return out;
}

std::optional<std::vector<uint32_t>> PtpDriver::cardObjectHandles(uint32_t storage, uint32_t parent)
{
    // Parent 0 is swapped for the root marker before the device is asked.
    return m_device->cardObjectHandles(storage, parent == 0 ? PTP_STORAGE_ROOT : parent);
}

std::optional<CardObjectInfo> PtpDriver::cardObjectInfo(uint32_t handle)
{
    const std::optional<PtpObjectInfo> info = m_device->cardObjectInfo(handle);
    if (!info)
        return std::nullopt;
    CardObjectInfo out;
    out.handle = handle;
    out.storage = info->storageId;
    out.fileName = info->filename;
    out.isFolder = info->objectFormat == PTP_FORMAT_ASSOCIATION;
    // This is the size the camera reports in ObjectInfo, not a count of bytes read.
    out.size = info->objectCompressedSize;
    // The same basis as an announced capture's time, so the card finds what was shot tethered.
    out.captureTime = parseCameraDateTime(info->captureDate.view()).value_or(0);
    out.width = info->imagePixWidth;
    out.height = info->imagePixHeight;
    // Folders keep the default kind.
    if (!out.isFolder) {
        out.kind = cameraFormatOfPtp(info->objectFormat, info->filename.view());
        // An undefined format names its kind through the file name alone (a .HEIC or .JPG too).
        if (out.kind == 0 && (info->objectFormat == PTP_FORMAT_UNDEFINED ||
                              info->objectFormat == PTP_FORMAT_UNDEFINED_IMAGE || info->objectFormat == 0))
            out.kind = static_cast<uint8_t>(fileFormatOfName(info->filename));
    }
    return out;
}

std::optional<Bytes> PtpDriver::cardRead(uint32_t handle, uint64_t offset, uint32_t length)
{
    // Offsets at or past 4 GiB give none before any request is sent. Example: 0xFFFFFFFF passes,
    // 0x100000000 is refused.
    if (offset >= PTP_PARTIAL_OFFSET_LIMIT)
        return std::nullopt;
    return m_device->cardRead(handle, static_cast<uint32_t>(offset), length);
}

SettingOption PtpStandardDriver::describeOption(uint16_t kind, uint16_t propCode, bool exposure,
                                                const PtpValue& value) const
{
    SettingOption option;
    option.key = standardValueKey(propCode, value);
    // The label comes from the first of three sources that has one: the generic label for the kind
    // and key, then the profile's named value matched by integer or by equal string, then the key
    // itself.
    if (const std::string_view label = settingValueLabel(kind, option.key.view()); !label.empty()) {
        option.label = String(label);
    } else if (const PtpPropertyDef* def = m_device->profile().findProperty(propCode)) {
        const std::optional<Integer> n = integerOf(value);
        for (const PtpPropertyValueDef& named : def->values) {
            const std::optional<Integer> m = integerOf(named.value);
            const bool same = (n && m) ? sameInteger(*n, *m)
                                       : (std::holds_alternative<String>(value.data) &&
                                          std::holds_alternative<String>(named.value.data) &&
                                          std::get<String>(value.data) == std::get<String>(named.value.data));
            if (same && !named.label.empty()) {
                option.label = named.label;
                break;
            }
        }
    }
    if (option.label.empty())
        option.label = option.key;
    // Only exposure settings carry raw. A negative value gives its two's complement bits, e.g. -1
    // gives 0xFFFFFFFFFFFFFFFF, which matchValue reads back the same way.
    if (exposure) {
        if (const std::optional<Integer> n = integerOf(value))
            option.raw = n->unsignedValue;
    }
    return option;
}

std::vector<SettingDescriptor> PtpStandardDriver::describeSettings()
{
    std::vector<SettingDescriptor> out;
    for (const StandardSetting& row : STANDARD_SETTINGS) {
        // A property without a description is left out of the list instead of failing the whole
        // call.
        const std::optional<PtpPropDesc> desc = ptpGetDevicePropDesc(m_device->session(), row.propCode);
        if (!desc)
            continue;
        const auto kind = static_cast<uint16_t>(row.kind);
        SettingDescriptor d;
        d.kind = kind;
        // Only getSet 1 makes the setting settable.
        d.settable = desc->getSet == 1;
        d.exposure = row.exposure ? 1 : 0;
        d.value = standardValueKey(row.propCode, desc->currentValue);
        // Options are listed only when the description enumerates its values; otherwise the list
        // stays empty.
        if (const std::vector<PtpValue>* values = enumerationOf(*desc))
            for (const PtpValue& v : *values)
                d.options.push_back(describeOption(kind, row.propCode, row.exposure, v));
        out.push_back(std::move(d));
    }
    return out;
}

std::optional<PtpValue> PtpStandardDriver::matchValue(const PtpPropDesc& desc, bool exposure,
                                                      const SettingTarget& target)
{
    const std::vector<PtpValue>* values = enumerationOf(desc);
    if (!values)
        return std::nullopt;
    // A key target takes precedence and must match exactly. If no key matches, the result is none
    // even when a raw number is also given.
    if (target.value) {
        for (const PtpValue& v : *values)
            if (standardValueKey(desc.devicePropertyCode, v) == *target.value)
                return v;
        return std::nullopt;
    }
    // Raw targets are honoured only for exposure settings.
    if (!target.raw || !exposure)
        return std::nullopt;
    const PtpValue* best = nullptr;
    uint64_t bestDistance = 0;
    for (const PtpValue& v : *values) {
        const std::optional<Integer> n = integerOf(v);
        if (!n)
            continue;
        // Raw numbers carry a negative value in two's complement, as describeOption gives it.
        const uint64_t up = n->unsignedValue - *target.raw;
        const uint64_t down = *target.raw - n->unsignedValue;
        const uint64_t distance = std::min(up, down);
        if (!best || distance < bestDistance) {
            best = &v;
            bestDistance = distance;
        }
    }
    return best ? std::optional<PtpValue>(*best) : std::nullopt;
}

void PtpStandardDriver::applySetting(uint64_t requestId, uint16_t kind, const SettingTarget& target)
{
    // Unsupported means the kind is not standard or the camera gives no description. Failed means
    // no enumerated value matched, or the set answer was not OK.
    const StandardSetting* row = standardSettingOf(kind);
    if (!row) {
        m_events.finishRequest(requestId, DriverOutcome::Unsupported);
        return;
    }
    const std::optional<PtpPropDesc> desc = ptpGetDevicePropDesc(m_device->session(), row->propCode);
    if (!desc) {
        m_events.finishRequest(requestId, DriverOutcome::Unsupported);
        return;
    }
    const std::optional<PtpValue> value = matchValue(*desc, row->exposure, target);
    if (!value) {
        m_events.finishRequest(requestId, DriverOutcome::Failed);
        return;
    }
    const std::optional<uint16_t> code = ptpSetDevicePropValue(m_device->session(), row->propCode, *value);
    m_events.finishRequest(requestId, code == PTP_RC_OK ? DriverOutcome::Ok : DriverOutcome::Failed);
}

void PtpStandardDriver::pollEvents(int64_t steadyNowNs)
{
    // Bounded: a body that floods events is read again at the next tick.
    for (int i = 0; i < 256; ++i) {
        const std::optional<PtpEvent> event = m_device->session().readEvent(steadyNowNs);
        if (!event)
            return;
        // Events other than ObjectAdded, and any event without a parameter, are dropped.
        if (event->code != PTP_EC_OBJECT_ADDED || event->paramCount == 0)
            continue;
        const uint32_t handle = event->params[0];
        // Each new object costs one GetObjectInfo, read at once on the device thread.
        const std::optional<PtpObjectInfo> info = ptpGetObjectInfo(m_device->session(), handle);
        if (!info) {
            logFormat(ZQ_LOG_WARNING,
                      "ptp/standard: object 0x{:08x} was announced but its info could not be read - skipping it",
                      handle);
            continue;
        }
        m_events.announceObject(handle, *info, false, true, PtpShotGroup{});
    }
}

std::optional<PtpDownloadedObject> PtpStandardDriver::fetchObject(uint32_t handle, const DownloadPieceSink& onPiece)
{
    // The object comes in one whole transfer from the device, which hands pieces to onPiece as its
    // transfer allows.
    return m_device->downloadWhole(handle, onPiece);
}

std::optional<uint64_t> PtpFujifilmDriver::shutterCount()
{
    // This property code belongs to this driver alone; the standard and Ricoh drivers keep the
    // base's none.
    constexpr uint16_t FUJIFILM_SHUTTER_COUNT = 0xD310;
    return ptpReadUnsignedProp(m_device->session(), m_device->deviceInfo(), FUJIFILM_SHUTTER_COUNT);
}

} // namespace zq
