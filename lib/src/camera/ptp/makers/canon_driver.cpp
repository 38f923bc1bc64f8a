// The Canon EOS driver: handshake, event poll and handling, buffered transfers and their expiry,
// capture with its diagnostics, announcement and grouping, the two download paths, and settings.
// Device thread only; no locks.
#include "camera/ptp/makers/canon_driver.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/log.h"
#include "base/platform.h"
#include "camera/camera_settings.h"
#include "camera/ptp/device/ptp_download.h"
#include "ptp/ptp_formats.h"
#include "ptp/ptp_operations.h"
#include "storage/storage_paths.h"

namespace zq {

namespace {

// A response with this code makes downloadBufferedObject wait and ask for the piece again; any
// other non-OK code ends the download.
constexpr uint16_t PTP_RC_DEVICE_BUSY = 0x2019;
// Every multi-file group is announced with this format, so PtpEventList classifies the group by
// its name hint rather than by a raw format.
constexpr uint16_t CANON_GROUP_FORMAT = PTP_FORMAT_UNDEFINED_IMAGE;
// Size codes in image-format entries; canonImageFormatQuality reads large and medium exactly and
// treats any other code as small.
constexpr uint32_t IMAGE_SIZE_LARGE = 0;
constexpr uint32_t IMAGE_SIZE_MEDIUM = 1;
constexpr uint32_t IMAGE_SIZE_SMALL = 14;
// Reserve no more than this before the first piece, whatever size the body claims.
constexpr uint64_t RESERVE_CAP = 64ull << 20;
// 2 GiB: a card object that claims more is refused, and the same value caps the card download's
// buffer.
constexpr uint64_t MAX_OBJECT_BYTES = 2ull << 30;

// Driver-side quality kinds; canonImageFormatQuality and canonImageFormatEntries translate between
// these and the body's entry lists.
constexpr uint8_t Q_RAW = 0, Q_CRAW = 1, Q_RAW_JPEG = 2, Q_CRAW_JPEG = 3, Q_JPEG = 4, Q_RAW_HEIF = 5, Q_CRAW_HEIF = 6,
                  Q_HEIF = 7;
constexpr uint8_t SIZE_NONE = 0, SIZE_LARGE = 1, SIZE_MEDIUM = 2, SIZE_SMALL = 3;
constexpr uint8_t CHROMA_NONE = 0, CHROMA_422 = 1;

// Hex response code for the log, or "no response" when the call returned none.
std::string codeText(const std::optional<uint16_t>& code)
{
    return code ? fmt::format("0x{:04x}", *code) : std::string("no response");
}

// Accepts an unsigned or a signed integer within 0..0xFFFFFFFF; a negative value, a larger one or
// any non-integer value gives nullopt.
std::optional<uint32_t> unsignedOf(const PtpValue& value)
{
    if (const auto* u = std::get_if<uint64_t>(&value.data))
        return *u <= 0xFFFFFFFFull ? std::optional<uint32_t>(static_cast<uint32_t>(*u)) : std::nullopt;
    if (const auto* s = std::get_if<int64_t>(&value.data))
        return *s >= 0 && *s <= 0xFFFFFFFFll ? std::optional<uint32_t>(static_cast<uint32_t>(*s)) : std::nullopt;
    return std::nullopt;
}

} // namespace

// The driver reads time and sleeps only through m_clock: steady time for transfer expiry and
// session age, wall time for new shot-group ids.
PtpCanonClock canonSystemClock()
{
    PtpCanonClock clock;
    clock.steadyNs = steadyNanos;
    clock.wallMicros = [] { return nowMicros(); };
    clock.sleepNs = [](int64_t ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); };
    return clock;
}

// At most one raw and one processed (JPEG or HEIF) entry are accepted; a duplicate, an unknown
// type or an empty list gives nullopt. A compact raw plus a HEIF with size code 14 reads as
// Q_CRAW_HEIF, SIZE_SMALL, CHROMA_422.
std::optional<CanonQuality> canonImageFormatQuality(std::span<const CanonImageEntry> entries)
{
    const CanonImageEntry* raw = nullptr;
    const CanonImageEntry* processed = nullptr;
    for (const CanonImageEntry& e : entries) {
        if (e.type == CANON_IMAGE_TYPE_RAW) {
            if (raw)
                return std::nullopt;
            raw = &e;
        } else if (e.type == CANON_IMAGE_TYPE_JPEG || e.type == CANON_IMAGE_TYPE_HEIF) {
            if (processed)
                return std::nullopt;
            processed = &e;
        } else {
            return std::nullopt;
        }
    }
    if (!raw && !processed)
        return std::nullopt;
    const bool compact = raw && raw->compression == CANON_RAW_COMPRESSION_COMPACT;
    if (!processed)
        return CanonQuality{compact ? Q_CRAW : Q_RAW, SIZE_NONE, CHROMA_NONE};
    const bool heif = processed->type == CANON_IMAGE_TYPE_HEIF;
    CanonQuality q;
    if (!raw)
        q.kind = heif ? Q_HEIF : Q_JPEG;
    else if (heif)
        q.kind = compact ? Q_CRAW_HEIF : Q_RAW_HEIF;
    else
        q.kind = compact ? Q_CRAW_JPEG : Q_RAW_JPEG;
    // Any processed size code other than large or medium reads as small.
    q.size = processed->size == IMAGE_SIZE_LARGE    ? SIZE_LARGE
             : processed->size == IMAGE_SIZE_MEDIUM ? SIZE_MEDIUM
                                                    : SIZE_SMALL;
    q.chroma = heif ? CHROMA_422 : CHROMA_NONE;
    return q;
}

// Inverse of canonImageFormatQuality: raw entries always carry size 0, processed ones fine
// compression and the quality's size, with SIZE_NONE or an unknown size written as large.
// Q_RAW_JPEG, SIZE_MEDIUM gives {full raw, JPEG size 1}, which reads back as the same kind and
// size; an unknown kind gives an empty list.
std::vector<CanonImageEntry> canonImageFormatEntries(const CanonQuality& quality)
{
    const uint32_t s = quality.size == SIZE_MEDIUM  ? IMAGE_SIZE_MEDIUM
                       : quality.size == SIZE_SMALL ? IMAGE_SIZE_SMALL
                                                    : IMAGE_SIZE_LARGE;
    const CanonImageEntry rawFull{CANON_IMAGE_TYPE_RAW, 0, CANON_RAW_COMPRESSION_FULL};
    const CanonImageEntry rawCompact{CANON_IMAGE_TYPE_RAW, 0, CANON_RAW_COMPRESSION_COMPACT};
    const CanonImageEntry jpeg{CANON_IMAGE_TYPE_JPEG, s, CANON_PROCESSED_COMPRESSION_FINE};
    const CanonImageEntry heif{CANON_IMAGE_TYPE_HEIF, s, CANON_PROCESSED_COMPRESSION_FINE};
    switch (quality.kind) {
    case Q_RAW:
        return {rawFull};
    case Q_CRAW:
        return {rawCompact};
    case Q_RAW_JPEG:
        return {rawFull, jpeg};
    case Q_CRAW_JPEG:
        return {rawCompact, jpeg};
    case Q_JPEG:
        return {jpeg};
    case Q_RAW_HEIF:
        return {rawFull, heif};
    case Q_CRAW_HEIF:
        return {rawCompact, heif};
    case Q_HEIF:
        return {heif};
    default:
        return {};
    }
}

// The bytes applySetting sends for the image-format property: the entries serialised into a
// PtpBuffer and its payload copied out.
std::vector<uint8_t> canonEncodeImageFormat(const CanonQuality& quality)
{
    PtpBuffer buffer;
    canonAppendImageFormat(buffer, canonImageFormatEntries(quality));
    const auto payload = buffer.payload();
    return std::vector<uint8_t>(payload.begin(), payload.end());
}

// Among the property's values for this storage mode that hold an integer in 32-bit range, the
// first marked preferred wins, else the last one found; a missing property or no match gives
// nullopt.
std::optional<uint32_t> profileValueCode(const PtpPropertyDef* property, std::string_view storageMode)
{
    if (!property)
        return std::nullopt;
    std::optional<uint32_t> last;
    for (const PtpPropertyValueDef& value : property->values) {
        if (value.storageMode.view() != storageMode)
            continue;
        const std::optional<uint32_t> code = unsignedOf(value.value);
        if (!code)
            continue;
        if (value.preferred)
            return code;
        last = code;
    }
    return last;
}

// Lower-case extension for the known formats; any other format gives an empty view, which callers
// replace ("bin" at announce time, a sniffed extension after download).
std::string_view canonFormatExtension(uint16_t format)
{
    switch (format) {
    case PTP_FORMAT_EXIF_JPEG:
        return "jpg";
    case CANON_FORMAT_CRW:
        return "crw";
    case CANON_FORMAT_CR2:
        return "cr2";
    case CANON_FORMAT_MOV:
        return "mov";
    case CANON_FORMAT_CR3:
        return "cr3";
    case CANON_FORMAT_HEIF:
        return "hif";
    default:
        return {};
    }
}

// "IMG_0001.CR3" gives "img_0001"; a name with no dot or starting with its only dot (".x") gives
// an empty stem, which keeps that object out of pairing in announceRecovered.
String canonNameStem(const String& name)
{
    const std::string_view v = name.view();
    const size_t dot = v.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return asciiLower(v.substr(0, dot));
}

bool canonIsRawFormat(uint16_t format)
{
    return format == CANON_FORMAT_CRW || format == CANON_FORMAT_CR2 || format == CANON_FORMAT_CR3;
}

// Guesses an extension from the first bytes when the format has none: the three leading bytes
// checked give jpg; otherwise an "ftyp" box at offset 4 is needed, and the brand at offset 8 picks
// cr3 or hif. Anything else, or fewer than 8 bytes, is "bin".
std::string_view sniffObjectExtension(std::span<const uint8_t> b)
{
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return "jpg";
    if (b.size() < 8)
        return "bin";
    auto at = [&](size_t offset, std::string_view text) {
        // The length check comes first, so a short buffer answers false instead of reading past
        // its end.
        return b.size() >= offset + text.size() && std::equal(text.begin(), text.end(), b.begin() + offset);
    };
    if (!at(4, "ftyp"))
        return "bin";
    if (at(8, "crx "))
        return "cr3";
    for (std::string_view brand : {"heic", "heix", "hevc", "heim", "heis", "mif1", "msf1"})
        if (at(8, brand))
            return "hif";
    return "bin";
}

// Valid UTF-8 goes straight through; otherwise each sequence is sized by its lead byte and kept if
// valid, and each bad byte becomes U+FFFD and is skipped on its own. "A\xC3" keeps "A", then 0xC3
// wants 2 bytes but only 1 is left, so it becomes U+FFFD.
String canonDisplayName(std::string_view raw)
{
    if (isValidUtf8(raw))
        return ptpDisplayName(raw);
    std::string text;
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size();) {
        const auto c = static_cast<unsigned char>(raw[i]);
        // A continuation byte, or a lead byte past the 4-byte form, gets length 0 and so is
        // replaced.
        const size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len != 0 && i + len <= raw.size() && isValidUtf8(raw.substr(i, len))) {
            text.append(raw.substr(i, len));
            i += len;
        } else {
            appendUtf8(text, 0xFFFD);
            ++i;
        }
    }
    return ptpDisplayName(text);
}

PtpCanonDriver::PtpCanonDriver(std::unique_ptr<PtpDevice> device)
    : PtpDriver(std::move(device)), m_clock(canonSystemClock())
{
}

// nullopt when the counter property cannot be read.
std::optional<uint64_t> PtpCanonDriver::shutterCount()
{
    return ptpReadUnsignedProp(m_device->session(), m_device->deviceInfo(), CANON_PROP_SHUTTER_COUNTER);
}

// The first remote-mode and event-mode calls must both answer OK or the connect fails. The drain
// runs with live false, so records already queued on the body are taken without being announced;
// it stops at the first empty batch or after DRAIN_POLLS, and a batch with no response fails the
// connect.
bool PtpCanonDriver::connect()
{
    m_owner.check("canon driver");
    PtpSession& s = m_device->session();
    canonGetDeviceInfoEx(s);
    if (canonSetRemoteMode(s, 1) != PTP_RC_OK)
        return false;
    if (canonSetEventMode(s, 1) != PTP_RC_OK)
        return false;
    canonRequestDevicePropValue(s, CANON_PROP_SERIAL_NUMBER);
    // The results of this second round are ignored; only the first pair decides the connect.
    canonSetRemoteMode(s, 1);
    canonSetEventMode(s, 1);
    canonSetPcHddCapacity(s);
    setCaptureDestination("host");
    canonRequestDevicePropValue(s, CANON_PROP_SERIAL_NUMBER);
    for (int poll = 0; poll < DRAIN_POLLS; ++poll) {
        size_t records = 0;
        const auto code = canonGetEvent(s, [&](const PtpCanonEvent& event) {
            ++records;
            handleEvent(event, false);
        });
        if (!code)
            return false;
        if (records == 0)
            break;
    }
    // Session start for the age shown in logRefusalDiagnostics.
    m_connectedAt = m_clock.steadyNs();
    return true;
}

void PtpCanonDriver::pollEvents(bool live)
{
    // One event batch; records are handled in the order the body sent them.
    canonGetEvent(m_device->session(), [&](const PtpCanonEvent& event) { handleEvent(event, live); });
}

void PtpCanonDriver::handleEvent(const PtpCanonEvent& event, bool live)
{
    switch (event.code) {
    case CANON_EC_OBJECT_ADDED:
    case CANON_EC_OBJECT_ADDED_EX64:
    case CANON_EC_OBJECT_ADDED_2: {
        // Objects added before this session are dropped during the connect drain; only outstanding
        // transfer requests are kept for recovery.
        if (!live)
            return;
        const std::optional<PtpCanonObjectEvent> object = canonReadObjectAdded(event.code, event.payload);
        if (!object) {
            logFormat(ZQ_LOG_WARNING, "canon: short ObjectAdded event (code 0x{:04x})", event.code);
            return;
        }
        announceObject(*object, liveShotFiles());
        return;
    }
    case CANON_EC_REQUEST_OBJECT_TRANSFER:
    case CANON_EC_REQUEST_OBJECT_TRANSFER_EX64:
    case CANON_EC_REQUEST_OBJECT_TRANSFER_2: {
        const std::optional<PtpCanonObjectEvent> object = canonReadObjectTransfer(event.code, event.payload);
        if (!object) {
            logFormat(ZQ_LOG_WARNING, "canon: short RequestObjectTransfer event (code 0x{:04x})", event.code);
            return;
        }
        // Outside live handling the transfer waits in m_deferred; the next poll announces it
        // through announceRecovered.
        if (live) {
            announceObject(*object, liveShotFiles());
        } else {
            logFormat(ZQ_LOG_INFO, "canon: transfer 0x{:08x} was already outstanding at connect - recovering it",
                      object->handle);
            m_deferred.push_back(*object);
        }
        return;
    }
    case CANON_EC_PROP_VALUE_CHANGED: {
        // Payload: the property code, then its value.
        PtpReader r(event.payload);
        const uint32_t prop = r.readU32();
        if (!r.ok())
            return;
        if (prop == CANON_PROP_IMAGE_FORMAT) {
            // A value that does not parse leaves m_imageFormat empty, and liveShotFiles then
            // counts one file per shot.
            m_imageFormat = canonReadImageFormat(r);
        } else if (prop == CANON_PROP_SERIAL_NUMBER) {
            std::string text;
            // The serial is the bytes after the property code up to the first zero; any byte
            // outside printable ASCII drops the whole value, and an empty result keeps the
            // previous serial.
            for (const uint8_t byte : event.payload.subspan(4)) {
                if (byte == 0)
                    break;
                if (byte < 32 || byte > 126)
                    return;
                text.push_back(static_cast<char>(byte));
            }
            if (!text.empty())
                m_serial = String(std::move(text));
        } else if (prop == CANON_PROP_CAPTURE_DESTINATION) {
            const uint32_t value = r.readU32();
            if (r.ok())
                m_propertyValues[CANON_PROP_CAPTURE_DESTINATION] = value;
        }
        return;
    }
    case CANON_EC_AVAIL_LIST_CHANGED: {
        PtpReader r(event.payload);
        const uint32_t prop = r.readU32();
        // Payload: property code, a skipped word, a count, then that many values; only the
        // image-format list is read.
        r.readU32();
        if (!r.ok() || prop != CANON_PROP_IMAGE_FORMAT)
            return;
        const uint32_t count = r.readU32();
        std::vector<std::vector<CanonImageEntry>> values;
        // Each value takes at least its 4-byte count, which bounds the walk by the payload.
        for (uint32_t i = 0; i < count && r.ok() && r.remaining() >= 4; ++i) {
            std::optional<std::vector<CanonImageEntry>> value = canonReadImageFormat(r);
            // A value that does not parse ends the walk; values read before it are kept.
            if (!value)
                break;
            values.push_back(std::move(*value));
        }
        // An empty list leaves the previous allowed formats in place.
        if (!values.empty())
            m_allowedImageFormats = std::move(values);
        return;
    }
    case CANON_EC_STATE_B:
    case CANON_EC_STATE_D:
    case CANON_EC_STATE_E: {
        PtpReader r(event.payload);
        const uint32_t value = r.readU32();
        // Kept only for the full-press refusal log; a short payload stores value 0.
        m_lastStateCode = event.code;
        m_lastStateValue = r.ok() ? value : 0;
        return;
    }
    default:
        return;
    }
}

void PtpCanonDriver::poll(int64_t steadyNowNs)
{
    m_owner.check("canon driver");
    // Events come first so new transfers are in m_pending before the expiry check below.
    pollEvents(true);
    if (!m_deferred.empty()) {
        logFormat(ZQ_LOG_INFO, "canon: recovering {} transfer(s) left outstanding by a previous session",
                  m_deferred.size());
        // The deferred list is moved out and emptied before announcing, so each recovered transfer
        // is announced once.
        std::vector<PtpCanonObjectEvent> deferred;
        deferred.swap(m_deferred);
        announceRecovered(deferred);
    }
    // Elapsed time greater than expiry minus one means at least TRANSFER_EXPIRY_NS. At most one
    // transfer is cancelled per poll: finishTransfer erases from m_pending, so the loop must stop
    // before its iterator is used again.
    for (const auto& [handle, pending] : m_pending) {
        if (steadyNowNs - pending.since > TRANSFER_EXPIRY_NS - 1) {
            logFormat(ZQ_LOG_WARNING, "canon: transfer 0x{:08x} was never fetched - cancelling", handle);
            finishTransfer(handle, false);
            break;
        }
    }
}

size_t PtpCanonDriver::liveShotFiles() const
{
    // RAW+JPEG gives 2 files per shot; an unknown image format gives 1, which announceObject never
    // groups.
    return m_imageFormat ? m_imageFormat->size() : 1;
}

void PtpCanonDriver::announceRecovered(const std::vector<PtpCanonObjectEvent>& deferred)
{
    // The files of one shot carry the stem of the body's name: they come back as one shot, raw
    // first, as at capture. A shot holds at most two files; an unnamed object comes back alone.
    const uint64_t openGroup = m_groupId;
    // The open live group is saved here and restored at the end, so recovered files never take a
    // slot in a shot still being announced.
    const uint8_t openRemaining = m_groupRemaining;
    const uint8_t openSize = m_groupSize;
    std::vector<bool> taken(deferred.size(), false);
    for (size_t i = 0; i < deferred.size(); ++i) {
        if (taken[i])
            continue;
        taken[i] = true;
        std::vector<PtpCanonObjectEvent> shot{deferred[i]};
        const String stem = canonNameStem(deferred[i].name);
        // Pairs with at most one later object of the same stem; an empty stem never pairs.
        for (size_t j = i + 1; j < deferred.size() && shot.size() < 2 && !stem.empty(); ++j)
            if (!taken[j] && canonNameStem(deferred[j].name) == stem) {
                taken[j] = true;
                shot.push_back(deferred[j]);
            }
        // Raw moves first and the rest keep arrival order, so the raw file gets index 0 and is the
        // primary.
        std::stable_partition(shot.begin(), shot.end(),
                              [](const PtpCanonObjectEvent& o) { return canonIsRawFormat(o.format); });
        // Cleared so a pair opens its own new group; a lone file passes shot size 1 and gets no
        // group.
        m_groupId = 0;
        m_groupRemaining = 0;
        for (const PtpCanonObjectEvent& object : shot)
            announceObject(object, shot.size());
    }
    m_groupId = openGroup;
    m_groupRemaining = openRemaining;
    m_groupSize = openSize;
}

void PtpCanonDriver::finishTransfer(uint32_t handle, bool done)
{
    // A handle no longer pending (already completed, expired or cancelled) is ignored, so the body
    // never gets a second complete or cancel for it.
    if (m_pending.erase(handle) == 0)
        return;
    if (done)
        canonTransferComplete(m_device->session(), handle);
    else
        canonCancelTransfer(m_device->session(), handle);
    // Once the last pending transfer is finished, the PC HDD capacity is sent to the body again.
    if (m_pending.empty())
        canonSetPcHddCapacity(m_device->session());
}

bool PtpCanonDriver::disconnect()
{
    // Transfers left by an earlier session were never offered to the host in this one; they stay in
    // the body's buffer for the next session rather than be thrown away (a settling connect ends so).
    if (!m_deferred.empty())
        logFormat(ZQ_LOG_INFO, "canon: leaving {} earlier transfer(s) in the body for the next session",
                  m_deferred.size());
    m_deferred.clear();
    // finishTransfer erases the first entry on each pass, so the loop ends once every pending
    // transfer is cancelled.
    while (!m_pending.empty()) {
        const uint32_t handle = m_pending.begin()->first;
        logFormat(ZQ_LOG_WARNING, "canon: cancelling unserviced transfer 0x{:08x} ({})", handle, "disconnecting");
        finishTransfer(handle, false);
    }
    PtpSession& s = m_device->session();
    // Both release stages are turned off before remote and event modes are left; these results are
    // not checked, and disconnect always returns true.
    canonRemoteReleaseOff(s, 2);
    canonRemoteReleaseOff(s, 1);
    canonSetRemoteMode(s, 0);
    canonSetEventMode(s, 0);
    return true;
}

// Half-press, then full-press, then both released. The group state is cleared first so this shot's
// files start a new group. Ok is reported only when the full press and both releases answer OK;
// every path finishes the request once.
void PtpCanonDriver::capture(uint64_t requestId)
{
    m_owner.check("canon driver");
    m_groupId = 0;
    m_groupRemaining = 0;
    PtpSession& s = m_device->session();
    const std::optional<CanonReleaseAnswer> half = canonRemoteReleaseOn(s, 1);
    if (!half || half->code != PTP_RC_OK) {
        logFormat(ZQ_LOG_WARNING,
                  "canon: half-press rejected (rc {}) - the body could not focus, or is not ready to capture",
                  codeText(half ? std::optional<uint16_t>(half->code) : std::nullopt));
        m_events.finishRequest(requestId, DriverOutcome::Failed);
        return;
    }
    // An OK code with a non-zero status still counts as failure; the half-press is released before
    // reporting.
    if (half->status != 0) {
        logFormat(ZQ_LOG_WARNING, "canon: half-press not honoured (rc ok, status {}) - not attempting the release",
                  half->status);
        canonRemoteReleaseOff(s, 1);
        m_events.finishRequest(requestId, DriverOutcome::Failed);
        return;
    }
    const std::optional<CanonReleaseAnswer> full = canonRemoteReleaseOn(s, 2);
    if (full && full->code == PTP_RC_OK) {
        const auto offFull = canonRemoteReleaseOff(s, 2);
        const auto offHalf = canonRemoteReleaseOff(s, 1);
        m_events.finishRequest(requestId, offFull == PTP_RC_OK && offHalf == PTP_RC_OK ? DriverOutcome::Ok
                                                                                       : DriverOutcome::Failed);
        return;
    }
    const std::string state = m_lastStateCode == 0
                                  ? std::string("none this session")
                                  : fmt::format("0x{:04x} value {}", m_lastStateCode, m_lastStateValue);
    logFormat(ZQ_LOG_WARNING, "canon: full-press rejected (rc {}) - half-press had succeeded; last state event {}",
              codeText(full ? std::optional<uint16_t>(full->code) : std::nullopt), state);
    // Diagnostics run while the half-press is still held, before it is released.
    logRefusalDiagnostics();
    canonRemoteReleaseOff(s, 1);
    m_events.finishRequest(requestId, DriverOutcome::Failed);
}

void PtpCanonDriver::logRefusalDiagnostics()
{
    // Session age in whole seconds, clamped at 0 if the clock reads before m_connectedAt.
    const int64_t upNs = m_clock.steadyNs() - m_connectedAt;
    logFormat(ZQ_LOG_WARNING, "  refusal: session up {}s, {} buffered object(s) outstanding, {} deferred",
              std::max<int64_t>(0, upNs) / 1'000'000'000, m_pending.size(), m_deferred.size());
    PtpSession& s = m_device->session();
    // Every property the body lists is described and read; only unsigned values are printed, any
    // other shows as unreadable.
    for (const uint16_t code : m_device->deviceInfo().devicePropertiesSupported) {
        const std::optional<PtpPropDesc> desc = ptpGetDevicePropDesc(s, code);
        if (!desc)
            continue;
        const std::optional<PtpValue> value = ptpGetDevicePropValue(s, code, desc->dataType);
        const auto* n = value ? std::get_if<uint64_t>(&value->data) : nullptr;
        logFormat(ZQ_LOG_WARNING, "  refusal: prop 0x{:04x} = {}", code,
                  n ? fmt::format("{}", *n) : std::string("(unreadable)"));
    }
    // The records are handled as well as shown: a photo the body reports here is not lost.
    canonGetEvent(s, [this](const PtpCanonEvent& event) {
        PtpReader r(event.payload);
        const uint32_t first = r.readU32();
        const uint32_t second = r.readU32();
        logFormat(ZQ_LOG_WARNING, "  refusal: event 0x{:04x} len {} [0x{:x} 0x{:x}]", event.code, event.payload.size(),
                  first, second);
        // Handled as live, so an object added or transfer requested now is announced and not lost.
        handleEvent(event, true);
    });
}

// Uses the raw format last announced, else the first raw format the body lists; empty when neither
// exists. A name the driver made up gets the lower-case extension as in "IMG_0001.cr3"; a
// body-given name gets upper case, as in "CR3".
String PtpCanonDriver::rawExtensionHint(bool madeUp) const
{
    uint16_t raw = m_rawFormat;
    if (raw == 0)
        for (const uint16_t f : m_device->deviceInfo().imageFormats)
            if (canonIsRawFormat(f)) {
                raw = f;
                break;
            }
    if (raw == 0)
        return {};
    std::string ext(canonFormatExtension(raw));
    if (!madeUp)
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return String(std::move(ext));
}

// A buffered object is recorded as pending with its arrival time, which drives expiry and
// fetchObject's choice of download path. With no body name one is made from the low 16 bits of the
// handle: handle 0x9001A2B3 in CR3 becomes "IMG_A2B3.cr3", and an unmapped format gets ".bin".
void PtpCanonDriver::announceObject(const PtpCanonObjectEvent& object, size_t shotFiles)
{
    const String bodyName = object.name.empty() ? String() : canonDisplayName(object.name.view());
    logFormat(ZQ_LOG_INFO, "canon: object 0x{:08x} format 0x{:04x} size {} name '{}' {}", object.handle, object.format,
              object.size, bodyName, object.inMemory ? "in-memory" : "on-card");
    if (object.inMemory)
        m_pending[object.handle] = Pending{object, m_clock.steadyNs()};
    if (canonIsRawFormat(object.format))
        m_rawFormat = object.format;

    const bool madeUp = bodyName.empty();
    String fileName = bodyName;
    if (madeUp) {
        const std::string_view ext = canonFormatExtension(object.format);
        fileName = String(fmt::format("IMG_{:04X}.{}", object.handle & 0xFFFF, ext.empty() ? "bin" : ext));
    }

    PtpShotGroup group;
    const size_t n = shotFiles;
    // The first file of a shot opens a group; each file takes index size minus remaining.
    // RAW+JPEG: the first file gets index 0 and leaves 1 remaining, the second gets index 1 and
    // leaves 0, which closes the group. The size is fixed when the group opens.
    if (n > 1) {
        if (m_groupId == 0) {
            m_groupId = nextShotGroupId(m_lastGroupId, m_clock.wallMicros());
            m_groupRemaining = static_cast<uint8_t>(n);
            m_groupSize = static_cast<uint8_t>(n);
        }
        group.groupId = m_groupId;
        group.groupSize = m_groupSize;
        group.groupIndex = static_cast<uint8_t>(m_groupSize - m_groupRemaining);
        group.groupFormat = CANON_GROUP_FORMAT;
        group.primary = canonIsRawFormat(object.format);
        // A non-raw file gets a hint naming its raw partner: its own name with the raw extension
        // put in.
        if (!group.primary) {
            const String ext = rawExtensionHint(madeUp);
            if (!ext.empty())
                group.nameHint = replaceExtension(fileName, ext);
        }
        // A count already at 0 closes the group without wrapping the uint8_t below zero.
        if (m_groupRemaining == 0 || --m_groupRemaining == 0)
            m_groupId = 0;
    }

    PtpObjectInfo info;
    info.storageId = object.storageId;
    info.objectFormat = object.format;
    info.objectCompressedSize = object.size;
    info.parentObject = object.parent;
    info.filename = fileName;
    // Buffered objects are announced as in the buffer and to be fetched now, since they expire;
    // card objects are only announced.
    m_events.announceObject(object.handle, info, object.inMemory, object.inMemory, group);
}

std::optional<PtpDownloadedObject> PtpCanonDriver::fetchObject(uint32_t handle, const DownloadPieceSink& onPiece)
{
    m_owner.check("canon driver");
    const auto it = m_pending.find(handle);
    if (it != m_pending.end()) {
        // Copied out because the buffered download erases this entry through finishTransfer.
        const Pending pending = it->second;
        return downloadBufferedObject(pending.object, pending.since, onPiece);
    }
    return downloadCardObject(handle, onPiece);
}

std::optional<PtpDownloadedObject> PtpCanonDriver::downloadCardObject(uint32_t handle, const DownloadPieceSink& onPiece)
{
    PtpSession& s = m_device->session();
    const std::optional<PtpObjectInfo> info = ptpGetObjectInfo(s, handle);
    if (!info)
        return std::nullopt;
    const uint32_t size = info->objectCompressedSize;
    // Refused before any transfer, so an oversized claim never reserves memory.
    if (size > MAX_OBJECT_BYTES) {
        logFormat(ZQ_LOG_WARNING, "canon: card object 0x{:08x} claims {} bytes - not downloaded", handle, size);
        return std::nullopt;
    }
    PtpPiecedDownload plan;
    plan.handle = handle;
    plan.size = size;
    plan.pieceBytes = PIECE_BYTES;
    plan.limits = {RESERVE_CAP, MAX_OBJECT_BYTES};
    plan.buffers = &m_device->downloadBuffers();
    PtpDownloadResult got = ptpDownloadInPieces(
        plan,
        [&](uint64_t offset, uint32_t length, const PtpPieceSink& keep) {
            // Each piece uses the standard partial-object read at its offset; the 32-bit cast
            // holds because size is at most MAX_OBJECT_BYTES.
            return PtpPieceAnswer{ptpGetPartialObject(s, handle, static_cast<uint32_t>(offset), length,
                                                      [&](std::span<const uint8_t> piece) { keep(piece); })};
        },
        onPiece);
    // Only a whole download is returned; a stalled or short end is logged, and any other end gives
    // nullopt without a log.
    if (got.end == PtpDownloadEnd::Whole)
        return ptpDownloadedObject(*info, got.takeBytes());
    if (got.end == PtpDownloadEnd::Stalled || got.end == PtpDownloadEnd::Short) {
        // The card keeps its copy; a short file is never handed on as the photo.
        logFormat(ZQ_LOG_WARNING, "canon: card object 0x{:08x} ended after {} of {} bytes - not downloaded", handle,
                  got.data.size(), size);
    }
    return std::nullopt;
}

std::optional<PtpDownloadedObject> PtpCanonDriver::downloadBufferedObject(const PtpCanonObjectEvent& object,
                                                                          int64_t since,
                                                                          const DownloadPieceSink& onPiece)
{
    PtpSession& s = m_device->session();
    // The size is the one the body gave in its event, not read again from the body.
    const uint32_t size = object.size;
    PtpPiecedDownload plan;
    plan.handle = object.handle;
    plan.size = size;
    plan.pieceBytes = PIECE_BYTES;
    // The body's own size bounds the buffer: a buffered object is taken whole or not at all.
    plan.limits = {RESERVE_CAP, 0xFFFFFFFFull};
    plan.buffers = &m_device->downloadBuffers();
    // A busy body or a piece that did not come is asked for again until the transfer expires; a
    // refusal, an empty piece (the object ends short of its size) or a lost body ends it at once.
    plan.again = [&](std::optional<uint16_t> code, int) {
        // The attempt count is ignored: retries go on only while the body is present, the answer
        // is busy or missing, and the transfer has not reached TRANSFER_EXPIRY_NS since it
        // arrived.
        if (s.executor().isLost() || (code && *code != PTP_RC_DEVICE_BUSY) ||
            m_clock.steadyNs() - since > TRANSFER_EXPIRY_NS - 1)
            return false;
        m_clock.sleepNs(PIECE_RETRY_WAIT_NS);
        return true;
    };
    PtpDownloadResult got = ptpDownloadInPieces(
        plan,
        [&](uint64_t offset, uint32_t length, const PtpPieceSink& keep) {
            const auto at = static_cast<uint32_t>(offset);
            // Size 100 read in pieces of 60: offset 0 is first, offset 60 reaching 100 is last. A
            // single piece covering the whole object is marked last, not first.
            const uint32_t position = at + length >= size ? CANON_PIECE_LAST
                                      : at == 0           ? CANON_PIECE_FIRST
                                                          : CANON_PIECE_MIDDLE;
            return PtpPieceAnswer{canonGetPartialObject(s, object.handle, at, length, position,
                                                        [&](std::span<const uint8_t> piece) { keep(piece); })};
        },
        onPiece);
    if (got.end != PtpDownloadEnd::Whole) {
        // A short object is never completed on the body.
        logFormat(ZQ_LOG_WARNING, "canon: transfer 0x{:08x} stopped after {} of {} bytes (rc {}) - cancelling",
                  object.handle, got.data.size(), size, codeText(got.code));
        // The body is told to cancel and the entry leaves m_pending; nullopt follows.
        finishTransfer(object.handle, false);
        return std::nullopt;
    }
    // Completed before returning, which also removes it from m_pending so poll cannot expire it
    // afterwards.
    finishTransfer(object.handle, true);
    PtpDownloadedObject out;
    // Without a body name the name is rebuilt from the format, or from the downloaded bytes when
    // the format is unmapped, so it can differ from the ".bin" name used at announce time.
    out.fileName = object.name.empty() ? objectName(object, got.data) : canonDisplayName(object.name.view());
    out.format = object.format;
    out.data = got.takeBytes();
    return out;
}

String PtpCanonDriver::objectName(const PtpCanonObjectEvent& object, std::span<const uint8_t> bytes) const
{
    std::string_view ext = canonFormatExtension(object.format);
    if (ext.empty()) {
        ext = sniffObjectExtension(bytes);
        logFormat(ZQ_LOG_WARNING,
                  "canon: object format 0x{:04x} is not in the extension map - named '.{}' from its container instead",
                  object.format, ext);
    }
    return String(fmt::format("IMG_{:04X}.{}", object.handle & 0xFFFF, ext));
}

// When the profile has no code for this mode the body is left untouched and false is returned.
bool PtpCanonDriver::setCaptureDestination(std::string_view text)
{
    const std::optional<uint32_t> code =
        profileValueCode(m_device->profile().findProperty(CANON_PROP_CAPTURE_DESTINATION), text);
    if (!code) {
        logFormat(ZQ_LOG_INFO, "canon: no CaptureDestination wire for '{}' - leaving the body's own setting alone",
                  text);
        return false;
    }
    PtpValue value;
    value.data = uint64_t{*code};
    value.dataType = PTP_DT_UINT32;
    if (canonSetDevicePropValueEx(m_device->session(), CANON_PROP_CAPTURE_DESTINATION, value) == PTP_RC_OK)
        return true;
    logFormat(ZQ_LOG_WARNING, "canon: CaptureDestination := {} (0x{:02x}) rejected", text, *code);
    return false;
}

// Nothing is described until the profile defines the capture destination and the body has reported
// a value. The current value is the first profile entry whose code matches the report; options are
// the distinct non-empty storage modes in profile order, labelled by settingValueLabel or by the
// mode itself.
std::vector<SettingDescriptor> PtpCanonDriver::describeSettings()
{
    const PtpPropertyDef* dest = m_device->profile().findProperty(CANON_PROP_CAPTURE_DESTINATION);
    const auto reported = m_propertyValues.find(CANON_PROP_CAPTURE_DESTINATION);
    if (!dest || reported == m_propertyValues.end())
        return {};
    std::vector<SettingDescriptor> out;
    SettingDescriptor d;
    d.kind = static_cast<uint16_t>(SettingKindId::StorageMode);
    d.settable = true;
    for (const PtpPropertyValueDef& value : dest->values)
        if (unsignedOf(value.value) == reported->second) {
            d.value = value.storageMode;
            break;
        }
    for (const PtpPropertyValueDef& value : dest->values) {
        if (value.storageMode.empty())
            continue;
        if (std::any_of(d.options.begin(), d.options.end(),
                        [&](const SettingOption& o) { return o.key == value.storageMode; }))
            continue;
        SettingOption option;
        option.key = value.storageMode;
        const std::string_view label = settingValueLabel(d.kind, value.storageMode.view());
        option.label = label.empty() ? value.storageMode : String(label);
        d.options.push_back(std::move(option));
    }
    out.push_back(std::move(d));

    // Image quality is offered only when the current image format parses as a quality.
    const std::optional<CanonQuality> current =
        m_imageFormat ? canonImageFormatQuality(*m_imageFormat) : std::optional<CanonQuality>();
    if (!current)
        return out;
    SettingDescriptor q;
    q.kind = static_cast<uint16_t>(SettingKindId::ImageQuality);
    q.settable = true;
    q.value = qualityKey(current->kind, current->size, current->chroma);
    std::vector<CanonQuality> candidates;
    for (const auto& value : m_allowedImageFormats)
        if (const std::optional<CanonQuality> quality = canonImageFormatQuality(value))
            candidates.push_back(*quality);
    // With no usable allowed list from the body, these five choices are offered instead.
    if (candidates.empty())
        candidates = {{Q_RAW, SIZE_NONE, CHROMA_NONE},
                      {Q_CRAW, SIZE_NONE, CHROMA_NONE},
                      {Q_RAW_JPEG, SIZE_LARGE, CHROMA_NONE},
                      {Q_CRAW_JPEG, SIZE_LARGE, CHROMA_NONE},
                      {Q_JPEG, SIZE_LARGE, CHROMA_NONE}};
    // Options are deduplicated by key, keeping the first of each.
    for (const CanonQuality& c : candidates) {
        SettingOption option = qualityOption(c.kind, c.size, c.chroma);
        if (std::none_of(q.options.begin(), q.options.end(),
                         [&](const SettingOption& o) { return o.key == option.key; }))
            q.options.push_back(std::move(option));
    }
    out.push_back(std::move(q));
    return out;
}

// No value or an unknown kind gives Unsupported; a storage mode with no profile code gives Failed;
// an unparsed quality key gives Unsupported; otherwise the body's answer decides Ok or Failed.
// Each path finishes the request exactly once.
void PtpCanonDriver::applySetting(uint64_t requestId, uint16_t kind, const SettingTarget& target)
{
    m_owner.check("canon driver");
    if (!target.value) {
        m_events.finishRequest(requestId, DriverOutcome::Unsupported);
        return;
    }
    PtpSession& s = m_device->session();
    if (kind == static_cast<uint16_t>(SettingKindId::StorageMode)) {
        const std::optional<uint32_t> code =
            profileValueCode(m_device->profile().findProperty(CANON_PROP_CAPTURE_DESTINATION), target.value->view());
        if (!code) {
            m_events.finishRequest(requestId, DriverOutcome::Failed);
            return;
        }
        PtpValue value;
        value.data = uint64_t{*code};
        value.dataType = PTP_DT_UINT32;
        const auto rc = canonSetDevicePropValueEx(s, CANON_PROP_CAPTURE_DESTINATION, value);
        m_events.finishRequest(requestId, rc == PTP_RC_OK ? DriverOutcome::Ok : DriverOutcome::Failed);
        return;
    }
    if (kind == static_cast<uint16_t>(SettingKindId::ImageQuality)) {
        const QualitySpec spec = parseQualityKey(target.value->view());
        if (!spec.found) {
            m_events.finishRequest(requestId, DriverOutcome::Unsupported);
            return;
        }
        const std::vector<uint8_t> bytes = canonEncodeImageFormat({spec.kind, spec.size, spec.chroma});
        const auto rc = canonSetDevicePropValueExBytes(s, CANON_PROP_IMAGE_FORMAT, bytes);
        m_events.finishRequest(requestId, rc == PTP_RC_OK ? DriverOutcome::Ok : DriverOutcome::Failed);
        return;
    }
    m_events.finishRequest(requestId, DriverOutcome::Unsupported);
}

} // namespace zq
