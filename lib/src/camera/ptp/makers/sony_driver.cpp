// The Sony driver and the camera module's handshake: connect, the held press, object polling with
// RAW+processed pairing and bounded retries, and destination and image quality through the
// profile's value texts. Device thread only.
#include "camera/ptp/makers/sony_driver.h"

#include <algorithm>

#include "base/log.h"
#include "base/log_text.h"
#include "base/platform.h"
#include "camera/camera_settings.h"
#include "ptp/ptp_formats.h"
#include "ptp/ptp_operations.h"
#include "ptp/ptp_profile.h"

namespace zq {

namespace {

// Sony extended property and control codes used by the quality, destination and polling paths.
constexpr uint16_t PROP_IMAGE_SIZE = 0xD203;
constexpr uint16_t PROP_OBJECTS_IN_MEMORY = 0xD215;
constexpr uint16_t PROP_DESTINATION = 0xD222;
constexpr uint16_t PROP_FILE_TYPE = 0xD253;
constexpr uint16_t PROP_COMPRESSION = 0xD287;
constexpr uint16_t CONTROL_SHUTTER = 0xD2C2;
constexpr uint16_t SHUTTER_PRESS = 2;
constexpr uint16_t SHUTTER_RELEASE = 1;
// The one handle under which the body serves whichever captured object it is holding; objects are
// told apart through sameObject.
constexpr uint32_t IN_MEMORY_HANDLE = 0xFFFFC001;
// The number of set-and-reread rounds setPropertyVerified makes before giving up.
constexpr int VERIFY_ROUNDS = 8;

constexpr uint8_t KIND_RAW = 0;
constexpr uint8_t KIND_RAW_JPEG = 2;
constexpr uint8_t KIND_JPEG = 4;
constexpr uint8_t KIND_RAW_HEIF = 5;
constexpr uint8_t KIND_HEIF = 7;

// Any other format is treated as the RAW half when groupFor pairs objects.
bool isProcessedFormat(uint16_t format)
{
    return format == PTP_FORMAT_EXIF_JPEG || format == PTP_FORMAT_JFIF || format == SONY_FORMAT_HEIF;
}

// Member pointers that pick which text field of a profile value lookup and textOf compare.
const String PtpPropertyValueDef::*const STORAGE_MODE = &PtpPropertyValueDef::storageMode;
const String PtpPropertyValueDef::*const COMPRESSION = &PtpPropertyValueDef::compression;
const String PtpPropertyValueDef::*const FORMAT = &PtpPropertyValueDef::format;
const String PtpPropertyValueDef::*const SIZE = &PtpPropertyValueDef::size;

// Among profile values whose integer parses and whose chosen text equals wanted, the first one
// marked preferred wins; otherwise the last match wins. A missing definition gives nothing.
std::optional<uint64_t> lookup(const PtpPropertyDef* def, const String PtpPropertyValueDef::*text,
                               std::string_view wanted)
{
    if (!def)
        return std::nullopt;
    std::optional<uint64_t> last;
    for (const PtpPropertyValueDef& v : def->values) {
        const std::optional<uint64_t> code = sonyInteger(v.value);
        if (!code || (v.*text).view() != wanted)
            continue;
        if (v.preferred)
            return code;
        last = code;
    }
    return last;
}

// The first profile value with this code that carries a text of that kind.
const String* textOf(const PtpPropertyDef* def, const String PtpPropertyValueDef::*text, uint64_t code)
{
    if (!def)
        return nullptr;
    for (const PtpPropertyValueDef& v : def->values)
        if (sonyInteger(v.value) == code && !(v.*text).empty())
            return &(v.*text);
    return nullptr;
}

// A linear search for the first record with this code; null when the body did not report it.
const SonyExtPropInfo* recordOf(const std::vector<SonyExtPropInfo>& records, uint16_t code)
{
    for (const SonyExtPropInfo& r : records)
        if (r.code == code)
            return &r;
    return nullptr;
}

// A missing code is never contained, so a size or kind the profile cannot name is not offered.
bool contains(const std::vector<uint64_t>& values, std::optional<uint64_t> code)
{
    return code && std::find(values.begin(), values.end(), *code) != values.end();
}

// Sizes 1 to 3 map to profile texts; any other size gives an empty text, which sonyImageSizeCode
// treats as having no code.
std::string_view sizeText(uint8_t size)
{
    switch (size) {
    case 1:
        return "large";
    case 2:
        return "medium";
    case 3:
        return "small";
    default:
        return {};
    }
}

// The inverse of sizeText: 0 for a null or unknown text.
uint8_t sizeOfText(const String* text)
{
    if (!text)
        return 0;
    for (uint8_t s = 1; s <= 3; ++s)
        if (text->view() == sizeText(s))
            return s;
    return 0;
}

// Chroma 1 and 2 name the two HEIF compressions; any other chroma gives an empty text that matches
// no profile value.
std::string_view chromaText(uint8_t chroma)
{
    return chroma == 1 ? "heif-422" : chroma == 2 ? "heif-420" : "";
}

// The in-memory handle never changes, so an object is recognised by its name, capture date, size
// and format together.
bool sameObject(const String& filename, const String& captureDate, uint32_t size, uint16_t format,
                const PtpObjectInfo& info)
{
    return filename == info.filename && captureDate == info.captureDate && size == info.objectCompressedSize &&
           format == info.objectFormat;
}

} // namespace

std::optional<uint64_t> sonyProfileValueCode(const PtpPropertyDef* def, std::string_view storageMode)
{
    return lookup(def, STORAGE_MODE, storageMode);
}

std::optional<uint64_t> sonyProfileValueCodeByText(const PtpPropertyDef* def, std::string_view compression)
{
    return lookup(def, COMPRESSION, compression);
}

// Looks up the format text of the kind's key with size and chroma 0, so it matches the kind alone.
std::optional<uint64_t> sonyQualityCode(const PtpPropertyDef* def, uint8_t qualityKind)
{
    return lookup(def, FORMAT, qualityKey(qualityKind, 0, 0).view());
}

std::optional<uint64_t> sonyImageSizeCode(const PtpPropertyDef* def, uint8_t size)
{
    const std::string_view text = sizeText(size);
    if (text.empty())
        return std::nullopt;
    return lookup(def, SIZE, text);
}

// Uses the enumeration's second list when it is non-empty, and the first otherwise. Values that
// are not integers are dropped, and a record that is missing or not an enumeration gives an empty
// list.
std::vector<uint64_t> sonyPropertyValues(const SonyExtPropInfo* record)
{
    std::vector<uint64_t> out;
    const auto* e = record ? std::get_if<SonyPropEnumeration>(&record->form) : nullptr;
    if (!e)
        return out;
    const std::vector<PtpValue>& list = e->second.empty() ? e->first : e->second;
    for (const PtpValue& v : list)
        if (const std::optional<uint64_t> n = sonyInteger(v))
            out.push_back(*n);
    return out;
}

// The steps must run in order: phases 1 and 2, then the extended device info, then phase 3.
// Connecting fails if any step fails or the info cannot be stored.
bool PtpSonyDriver::connect()
{
    PtpSession& session = m_device->session();
    if (sonySdioConnect(session, 1) != PTP_RC_OK || sonySdioConnect(session, 2) != PTP_RC_OK)
        return false;
    storeDeviceInfo(sonyGetExtDeviceInfo(session));
    if (!m_extDeviceInfo || sonySdioConnect(session, 3) != PTP_RC_OK)
        return false;
    m_targetedReads = m_device->profile().hasTrait("sony-targeted-prop-read");
    return true;
}

// Releases a held press and reports its request as cancelled; the result is always true.
bool PtpSonyDriver::disconnect()
{
    cancel(m_pendingRequest);
    return true;
}

// Only one press can be held at a time. The request is finished later, by poll when the press time
// runs out or by cancel; the press time is taken at the next poll.
void PtpSonyDriver::capture(uint64_t requestId)
{
    if (m_pressing) {
        m_events.finishRequest(requestId, DriverOutcome::Failed);
        return;
    }
    if (sonyControlDevice(m_device->session(), CONTROL_SHUTTER, SHUTTER_PRESS) != PTP_RC_OK) {
        m_events.finishRequest(requestId, DriverOutcome::Failed);
        return;
    }
    m_pressing = true;
    m_pendingRequest = requestId;
    m_pressTimeTaken = false;
}

void PtpSonyDriver::cancel(uint64_t requestId)
{
    // Only the request that owns the current press can cancel it. The release's result is not
    // checked, and the request still ends as cancelled.
    if (!m_pressing || requestId != m_pendingRequest)
        return;
    sonyControlDevice(m_device->session(), CONTROL_SHUTTER, SHUTTER_RELEASE);
    m_pressing = false;
    m_events.finishRequest(requestId, DriverOutcome::Cancelled);
}

void PtpSonyDriver::poll(int64_t steadyNowNs)
{
    // Objects are polled before the press is advanced, on every call.
    pollObjects(steadyNowNs);
    if (m_pressing) {
        if (!m_pressTimeTaken) {
            m_pressTimeNs = steadyNowNs;
            m_pressTimeTaken = true;
        } else if (const int64_t elapsed = steadyNowNs - m_pressTimeNs; elapsed < PRESS_NS) {
            // Progress is in milliseconds; the clamp at 0 keeps a clock that steps back from
            // reporting negative progress.
            m_events.reportProgress(m_pendingRequest, static_cast<uint64_t>(std::max<int64_t>(0, elapsed) / 1'000'000),
                                    PRESS_NS / 1'000'000);
        } else {
            // A release the body refuses still ends the press: the shot was taken at the press.
            sonyControlDevice(m_device->session(), CONTROL_SHUTTER, SHUTTER_RELEASE);
            m_events.finishRequest(m_pendingRequest, DriverOutcome::Ok);
            m_pressing = false;
        }
    }
}

// With the targeted-read trait the single-property read is tried first. The full list is the
// fallback when that read fails or its value is not unsigned.
std::optional<uint64_t> PtpSonyDriver::readProperty(uint16_t code)
{
    if (m_targetedReads) {
        if (const std::optional<SonyExtPropInfo> record = sonyGetExtDevicePropInfo(m_device->session(), code))
            if (const std::optional<uint64_t> v = sonyUnsigned(record->currentValue))
                return v;
    }
    const std::optional<std::vector<SonyExtPropInfo>> all = sonyGetAllExtDevicePropInfo(m_device->session());
    if (!all)
        return std::nullopt;
    const SonyExtPropInfo* record = recordOf(*all, code);
    return record ? sonyUnsigned(record->currentValue) : std::nullopt;
}

bool PtpSonyDriver::pairsFileType(uint64_t fileType) const
{
    // Which file types pair is the profile's: a value whose format names RAW with a processed image.
    const String* format = textOf(m_device->profile().findProperty(PROP_FILE_TYPE), FORMAT, fileType);
    if (!format)
        return false;
    const QualitySpec spec = parseQualityKey(format->view());
    // Only kinds that have both a RAW and a processed image pair up; JPEG or HEIF alone never
    // does.
    return spec.found && spec.kind != KIND_JPEG && spec.kind != KIND_HEIF && qualityHasProcessed(spec.kind);
}

// An injected wall clock takes the place of nowMicros when one is set.
uint64_t PtpSonyDriver::newGroupId()
{
    return nextShotGroupId(m_lastGroupId, m_wallClock ? m_wallClock() : nowMicros());
}

// The file type is read again for each object. A RAW object opens a group of two and leaves its id
// and format pending. The next processed object joins it as index 1 and clears the pending state.
// A second RAW before any processed object replaces the pending group.
PtpShotGroup PtpSonyDriver::groupFor(const PtpObjectInfo& info)
{
    PtpShotGroup group;
    const std::optional<uint64_t> fileType = readProperty(PROP_FILE_TYPE);
    if (!fileType || !pairsFileType(*fileType)) {
        // Alone, but with an id of its own, so that offering it again reaches the same photo.
        group.groupId = newGroupId();
        return group;
    }
    group.groupSize = 2;
    if (isProcessedFormat(info.objectFormat)) {
        const bool afterRaw = m_pendingGroupId != 0;
        group.groupId = afterRaw ? m_pendingGroupId : newGroupId();
        group.groupIndex = 1;
        // Without a RAW before it, the processed image is the photo's original.
        group.primary = !afterRaw;
        // The processed image records the RAW's format, or 0 when no RAW came before it.
        group.groupFormat = m_pendingGroupFormat;
        m_pendingGroupId = 0;
        m_pendingGroupFormat = 0;
    } else {
        group.groupId = newGroupId();
        group.groupIndex = 0;
        group.primary = true;
        group.groupFormat = info.objectFormat;
        m_pendingGroupId = group.groupId;
        m_pendingGroupFormat = info.objectFormat;
    }
    return group;
}

// Returns true whenever the object is the one already offered, so the caller does not offer it as
// new; the offer is repeated only once its retry time has come. Waits double with each try: the
// first repeat waits RETRY_WAIT_NS, then twice that, then four times.
bool PtpSonyDriver::retryOffered(const PtpObjectInfo& info, int64_t steadyNowNs)
{
    if (!m_offered ||
        !sameObject(m_offered->filename, m_offered->captureDate, m_offered->size, m_offered->format, info))
        return false;
    Offered& o = *m_offered;
    if (o.givenUp || steadyNowNs < o.retryAtNs)
        return true;
    // Once the limit is reached, the object is logged once and then left alone for as long as the
    // body keeps holding it.
    if (o.tries >= MAX_DOWNLOAD_TRIES) {
        o.givenUp = true;
        logFormat(ZQ_LOG_WARNING, "zqsony: {} did not download after {} tries - giving up on it",
                  logText(ptpDisplayName(o.filename.view())), o.tries);
        return true;
    }
    ++o.tries;
    o.retryAtNs = steadyNowNs + (RETRY_WAIT_NS << (o.tries - 1));
    m_events.announceObject(IN_MEMORY_HANDLE, info, true, true, o.group);
    return true;
}

void PtpSonyDriver::pollObjects(int64_t steadyNowNs)
{
    // Objects are polled only while the destination includes the host, and no more often than
    // OBJECT_POLL_NS.
    if (!m_hostDestination || steadyNowNs < m_nextObjectPollNs)
        return;
    m_nextObjectPollNs = steadyNowNs + OBJECT_POLL_NS;
    const std::optional<uint64_t> waiting = readProperty(PROP_OBJECTS_IN_MEMORY);
    if (!waiting || *waiting == 0)
        return;
    const std::optional<PtpObjectInfo> info = ptpGetObjectInfo(m_device->session(), IN_MEMORY_HANDLE);
    // groupFor runs once per new object, so a repeated offer does not move the pairing state.
    if (!info || retryOffered(*info, steadyNowNs))
        return;
    Offered o;
    o.filename = info->filename;
    o.captureDate = info->captureDate;
    o.size = info->objectCompressedSize;
    o.format = info->objectFormat;
    o.group = groupFor(*info);
    o.tries = 1;
    o.retryAtNs = steadyNowNs + RETRY_WAIT_NS;
    m_offered = std::move(o);
    m_events.announceObject(IN_MEMORY_HANDLE, *info, true, true, m_offered->group);
}

std::optional<PtpDownloadedObject> PtpSonyDriver::fetchObject(uint32_t handle, const DownloadPieceSink& onPiece)
{
    // Capped, and refused when it ends short of the size the body gave.
    std::optional<PtpDownloadedObject> object = m_device->downloadWhole(handle, onPiece);
    // Only a successful download of the in-memory object clears the offer. After a failure the
    // offer stays, and retryOffered keeps repeating it.
    if (object && handle == IN_MEMORY_HANDLE)
        m_offered.reset();
    return object;
}

bool PtpSonyDriver::setProperty(const std::vector<SonyExtPropInfo>& records, uint16_t code, uint64_t value)
{
    const SonyExtPropInfo* record = recordOf(records, code);
    // A data type of 0 is read as a property the body does not serve.
    if (!record || record->dataType == 0) {
        logFormat(ZQ_LOG_WARNING, "zqsony: prop 0x{:04X} not served by the body", code);
        return false;
    }
    PtpValue v;
    v.dataType = record->dataType;
    // Signed types carry the value reinterpreted as int64; unsigned types carry it unchanged.
    const bool isSigned = record->dataType == PTP_DT_INT8 || record->dataType == PTP_DT_INT16 ||
                          record->dataType == PTP_DT_INT32 || record->dataType == PTP_DT_INT64;
    if (isSigned)
        v.data = static_cast<int64_t>(value);
    else
        v.data = value;
    const std::optional<uint16_t> rc = sonySetExtDevicePropValue(m_device->session(), code, v);
    if (rc != PTP_RC_OK) {
        // A call that returned no code is logged as 0.
        logFormat(ZQ_LOG_WARNING, "zqsony: set prop 0x{:04X} = {} rejected (rc 0x{:04X})", code, value, rc.value_or(0));
        return false;
    }
    return true;
}

// Sets the property, rereads every record and repeats until the body reports the value or
// VERIFY_ROUNDS pass. records is replaced in place, so the caller's later writes see the fresh
// list. A refused set or a failed reread ends the attempt at once.
bool PtpSonyDriver::setPropertyVerified(std::vector<SonyExtPropInfo>& records, uint16_t code, uint64_t value)
{
    for (int round = 0; round < VERIFY_ROUNDS; ++round) {
        if (!setProperty(records, code, value))
            return false;
        std::optional<std::vector<SonyExtPropInfo>> fresh = sonyGetAllExtDevicePropInfo(m_device->session());
        if (!fresh)
            return false;
        records = std::move(*fresh);
        const SonyExtPropInfo* record = recordOf(records, code);
        if (record && sonyInteger(record->currentValue) == value)
            return true;
    }
    logFormat(ZQ_LOG_WARNING, "zqsony: prop 0x{:04X} would not hold {} after retries", code, value);
    return false;
}

void PtpSonyDriver::addQualityOptions(std::vector<SettingOption>& out, uint8_t kind, uint8_t chroma,
                                      const std::vector<uint8_t>& sizes)
{
    // A kind with a processed image gets one option per offered size; any other kind gets a single
    // option with size 0.
    if (qualityHasProcessed(kind) && !sizes.empty()) {
        for (uint8_t size : sizes)
            out.push_back(qualityOption(kind, size, chroma));
    } else {
        out.push_back(qualityOption(kind, 0, chroma));
    }
}

std::optional<SettingDescriptor> PtpSonyDriver::qualityOptions(
    const SonyExtPropInfo* fileType, const SonyExtPropInfo* size, const SonyExtPropInfo* compression,
    const PtpPropertyDef* fileTypeDef, const PtpPropertyDef* sizeDef, const PtpPropertyDef* compressionDef)
{
    if (!fileType || !fileTypeDef)
        return std::nullopt;
    std::vector<uint8_t> sizes;
    // A size is offered only when the profile names a code for it and the body's enumeration
    // includes that code.
    if (sizeDef) {
        const std::vector<uint64_t> offered = sonyPropertyValues(size);
        for (uint8_t s = 1; s <= 3; ++s)
            if (contains(offered, sonyImageSizeCode(sizeDef, s)))
                sizes.push_back(s);
    }
    std::vector<uint8_t> chromas;
    if (compressionDef && compression) {
        const std::vector<uint64_t> offered = sonyPropertyValues(compression);
        for (uint8_t c = 1; c <= 2; ++c)
            if (contains(offered, sonyProfileValueCodeByText(compressionDef, chromaText(c))))
                chromas.push_back(c);
    }
    SettingDescriptor d;
    d.kind = static_cast<uint16_t>(SettingKindId::ImageQuality);
    d.settable = fileType->settable;
    const std::vector<uint64_t> allowed = sonyPropertyValues(fileType);
    auto offers = [&](uint8_t kind) { return contains(allowed, sonyQualityCode(fileTypeDef, kind)); };
    if (offers(KIND_RAW))
        addQualityOptions(d.options, KIND_RAW, 0, sizes);
    // Each plain and HEIF pair is listed when either one is offered, with the plain option first
    // and then one HEIF set per offered chroma.
    for (const auto& [plain, heif] : {std::pair{KIND_RAW_JPEG, KIND_RAW_HEIF}, std::pair{KIND_JPEG, KIND_HEIF}}) {
        if (!offers(plain) && !offers(heif))
            continue;
        addQualityOptions(d.options, plain, 0, sizes);
        for (uint8_t chroma : chromas)
            addQualityOptions(d.options, heif, chroma, sizes);
    }
    if (const std::optional<uint64_t> current = sonyInteger(fileType->currentValue)) {
        const String* format = textOf(fileTypeDef, FORMAT, *current);
        const QualitySpec spec = format ? parseQualityKey(format->view()) : QualitySpec{};
        if (spec.found) {
            uint8_t s = 0;
            // The size shown is the first offered size unless the body's current size names
            // another.
            if (qualityHasProcessed(spec.kind) && !sizes.empty()) {
                s = sizes.front();
                if (const std::optional<uint64_t> sizeCode = size ? sonyInteger(size->currentValue) : std::nullopt)
                    if (const uint8_t named = sizeOfText(textOf(sizeDef, SIZE, *sizeCode)); named != 0)
                        s = named;
            }
            uint8_t chroma = 0;
            if (qualityIsHeif(spec.kind) && compression)
                if (const std::optional<uint64_t> code = sonyInteger(compression->currentValue))
                    if (const String* text = textOf(compressionDef, COMPRESSION, *code))
                        chroma = text->view() == "heif-422" ? 1 : text->view() == "heif-420" ? 2 : 0;
            d.value = qualityKey(spec.kind, s, chroma);
        }
    }
    return d;
}

std::vector<SettingDescriptor> PtpSonyDriver::describeSettings()
{
    std::vector<SettingDescriptor> out;
    const std::optional<std::vector<SonyExtPropInfo>> records = sonyGetAllExtDevicePropInfo(m_device->session());
    if (!records)
        return out;
    const PtpProfile& profile = m_device->profile();
    const SonyExtPropInfo* destination = recordOf(*records, PROP_DESTINATION);
    const PtpPropertyDef* destinationDef = profile.findProperty(PROP_DESTINATION);
    // Described only when both the body and the profile know the destination property. Each
    // offered code becomes an option only if the profile gives it a storage-mode text.
    if (destination && destinationDef) {
        SettingDescriptor d;
        d.kind = static_cast<uint16_t>(SettingKindId::StorageMode);
        d.settable = destination->settable;
        if (const std::optional<uint64_t> current = sonyInteger(destination->currentValue))
            if (const String* key = textOf(destinationDef, STORAGE_MODE, *current))
                d.value = *key;
        for (uint64_t code : sonyPropertyValues(destination)) {
            const String* key = textOf(destinationDef, STORAGE_MODE, code);
            if (!key)
                continue;
            const std::string_view label = settingValueLabel(d.kind, key->view());
            d.options.push_back(SettingOption{*key, label.empty() ? *key : String(label), std::nullopt});
        }
        out.push_back(std::move(d));
    }
    if (std::optional<SettingDescriptor> quality =
            qualityOptions(recordOf(*records, PROP_FILE_TYPE), recordOf(*records, PROP_IMAGE_SIZE),
                           recordOf(*records, PROP_COMPRESSION), profile.findProperty(PROP_FILE_TYPE),
                           profile.findProperty(PROP_IMAGE_SIZE), profile.findProperty(PROP_COMPRESSION)))
        out.push_back(std::move(*quality));
    return out;
}

// With a compression property and a kind that has a processed image, the body is first switched to
// RAW alone, then the compression is set, and only then the target file type; for example RAW+HEIF
// 4:2:0 runs RAW, then "heif-420", then RAW+HEIF. The image size is set last, and only when a size
// was asked for.
DriverOutcome PtpSonyDriver::applyQuality(std::string_view key)
{
    const PtpProfile& profile = m_device->profile();
    const QualitySpec spec = parseQualityKey(key);
    const PtpPropertyDef* fileTypeDef = profile.findProperty(PROP_FILE_TYPE);
    if (!spec.found || !fileTypeDef)
        return DriverOutcome::Failed;
    std::optional<std::vector<SonyExtPropInfo>> records = sonyGetAllExtDevicePropInfo(m_device->session());
    if (!records)
        return DriverOutcome::Failed;
    const PtpPropertyDef* compressionDef = profile.findProperty(PROP_COMPRESSION);
    if (compressionDef && recordOf(*records, PROP_COMPRESSION)) {
        if (qualityHasProcessed(spec.kind)) {
            const std::string_view text = qualityIsHeif(spec.kind) ? chromaText(spec.chroma) : "jpeg";
            const std::optional<uint64_t> compressionCode = sonyProfileValueCodeByText(compressionDef, text);
            const std::optional<uint64_t> rawCode = sonyQualityCode(fileTypeDef, KIND_RAW);
            // The body takes a new compression only while it records RAW alone.
            if (!compressionCode || !rawCode || !setPropertyVerified(*records, PROP_FILE_TYPE, *rawCode) ||
                !setPropertyVerified(*records, PROP_COMPRESSION, *compressionCode))
                return DriverOutcome::Failed;
        }
    } else if (qualityIsHeif(spec.kind)) {
        return DriverOutcome::Failed;
    }
    const std::optional<uint64_t> fileTypeCode = sonyQualityCode(fileTypeDef, spec.kind);
    if (!fileTypeCode || !setPropertyVerified(*records, PROP_FILE_TYPE, *fileTypeCode))
        return DriverOutcome::Failed;
    if (qualityHasProcessed(spec.kind) && spec.size != 0) {
        const std::optional<uint64_t> sizeCode = sonyImageSizeCode(profile.findProperty(PROP_IMAGE_SIZE), spec.size);
        if (!sizeCode || !setPropertyVerified(*records, PROP_IMAGE_SIZE, *sizeCode))
            return DriverOutcome::Failed;
    }
    return DriverOutcome::Ok;
}

void PtpSonyDriver::applySetting(uint64_t requestId, uint16_t kind, const SettingTarget& target)
{
    const auto storageMode = static_cast<uint16_t>(SettingKindId::StorageMode);
    const auto imageQuality = static_cast<uint16_t>(SettingKindId::ImageQuality);
    // Only storage and image quality can be changed, and only by text key.
    if (!target.value || (kind != storageMode && kind != imageQuality)) {
        m_events.finishRequest(requestId, DriverOutcome::Unsupported);
        return;
    }
    const std::string_view key = target.value->view();
    if (kind == imageQuality) {
        m_events.finishRequest(requestId, applyQuality(key));
        return;
    }
    const std::optional<std::vector<SonyExtPropInfo>> records = sonyGetAllExtDevicePropInfo(m_device->session());
    const std::optional<uint64_t> code =
        records ? sonyProfileValueCode(m_device->profile().findProperty(PROP_DESTINATION), key) : std::nullopt;
    // The destination is set without verifying it by reading it back.
    if (!code || !setProperty(*records, PROP_DESTINATION, *code)) {
        m_events.finishRequest(requestId, DriverOutcome::Failed);
        return;
    }
    // Object polling follows the destination and changes only after a successful write.
    m_hostDestination = key == "host" || key == "both";
    m_events.finishRequest(requestId, DriverOutcome::Ok);
}

// Runs the three phases in order, then the finish step; the first failure ends the connect.
bool PtpUmcDriver::connect()
{
    PtpSession& session = m_device->session();
    for (uint32_t phase = 1; phase <= 3; ++phase)
        if (umcConnectPhase(session, phase) != PTP_RC_OK)
            return false;
    return umcConnectFinish(session, 200) == PTP_RC_OK;
}

} // namespace zq
