// PtpNikonDriver: connect and disconnect, the readiness waits and polls, capture, autofocus, the
// event list with its shot groups, downloads with their retries, and the two settings. Device
// thread only; the group-id counter is the one value shared by every device, and it is atomic.
#include "camera/ptp/makers/nikon_driver.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <thread>

#include "base/log.h"
#include "base/platform.h"
#include "camera/ptp/device/ptp_download.h"
#include "ptp/ptp_datasets.h"
#include "ptp/ptp_formats.h"
#include "ptp/ptp_operations.h"
#include "storage/storage_paths.h"

namespace zq {

namespace {

// Time is counted in nanoseconds here. DeviceReady is asked at most once per READY_STEP_NS (100
// ms), both in the blocking waitDeviceReady and in the tick-driven pollDeviceReady.
constexpr int64_t NS_PER_MS = 1'000'000;
constexpr int64_t READY_STEP_NS = 100 * NS_PER_MS;
// A pending capture gets 120 s of busy answers before it is failed; an autofocus gets 10 s.
constexpr int64_t CAPTURE_BUSY_LIMIT_NS = 120'000 * NS_PER_MS;
constexpr int64_t AUTOFOCUS_BUSY_LIMIT_NS = 10'000 * NS_PER_MS;
constexpr uint32_t DOWNLOAD_PIECE = 262'144;
// An objectCompressedSize of 0xFFFFFFFF is read as "size not known", and fetchObject refuses to
// download such an object.
constexpr uint32_t SIZE_UNKNOWN = 0xFFFFFFFFu;
// Quality kinds as used in quality keys. Only RAW_JPEG and JPEG carry an image size
// (kindTakesSize), and only RAW_JPEG makes the driver pair files into shot groups.
constexpr uint8_t QUALITY_RAW = 0, QUALITY_RAW_JPEG = 2, QUALITY_JPEG = 4;

// The last group id handed out by any device. nikonNextGroupId advances it with a
// compare-and-swap, so ids stay distinct across device threads.
std::atomic<uint64_t> g_lastGroupId{0};

// Only the unsigned alternative counts: a value held as a signed integer or as text gives no code,
// and callers skip it.
std::optional<uint64_t> unsignedOf(const PtpValue& value)
{
    if (const auto* u = std::get_if<uint64_t>(&value.data))
        return *u;
    return std::nullopt;
}

const String* textOf(const PtpValue& value)
{
    return std::get_if<String>(&value.data);
}

// Form flag 2 is the PTP enumeration form. A range form or no form gives nullptr, which callers
// treat as "no list of values".
const std::vector<PtpValue>* enumerationOf(const PtpPropDesc& desc)
{
    if (desc.formFlag != 2)
        return nullptr;
    return std::get_if<std::vector<PtpValue>>(&desc.form);
}

bool isSignedType(uint16_t dataType)
{
    return dataType == PTP_DT_INT8 || dataType == PTP_DT_INT16 || dataType == PTP_DT_INT32 || dataType == PTP_DT_INT64;
}

// A small number in the property's own DataType; encoding refuses a DataType it does not fit.
PtpValue numberOfType(uint64_t n, uint16_t dataType)
{
    // The signed alternative is chosen for signed DataTypes, so that the encoder sees the kind of
    // number the property declares.
    PtpValue v;
    v.dataType = dataType;
    if (isSignedType(dataType))
        v.data = static_cast<int64_t>(n);
    else
        v.data = n;
    return v;
}

// The value whose text equals `wanted` in the chosen field: a preferred one at once, else the last.
template <typename Field>
std::optional<uint64_t> codeOfText(const PtpPropertyDef& def, std::string_view wanted, Field field)
{
    // Values without an unsigned code are skipped. For example, with codes 1 "card", 2 "card"
    // (preferred) and 3 "card", the loop stops at 2; with no preferred entry it ends on 3.
    std::optional<uint64_t> found;
    for (const PtpPropertyValueDef& v : def.values) {
        const std::optional<uint64_t> code = unsignedOf(v.value);
        if (!code || field(v).view() != wanted)
            continue;
        found = code;
        if (v.preferred)
            break;
    }
    return found;
}

std::optional<uint64_t> destinationCode(const PtpPropertyDef& def, std::string_view text)
{
    // Matches the wanted text against each profile value's storageMode, for example "host" or
    // "both".
    return codeOfText(def, text, [](const PtpPropertyValueDef& v) -> const String& { return v.storageMode; });
}

String destinationLabel(const String& key)
{
    // Falls back to the key itself when the setting vocabulary has no label for it.
    const std::string_view label = settingValueLabel(static_cast<uint16_t>(SettingKindId::StorageMode), key.view());
    return label.empty() ? key : String(label);
}

bool kindTakesSize(uint8_t kind)
{
    return kind == QUALITY_RAW_JPEG || kind == QUALITY_JPEG;
}

} // namespace

NikonWaits nikonRealWaits()
{
    // Real time for the driver: the steady clock for its waits and a real thread sleep.
    NikonWaits w;
    w.steadyNowNs = steadyNanos;
    w.sleepNs = [](int64_t ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); };
    return w;
}

uint64_t nikonNextGroupId()
{
    // The id is the current microsecond count, but never below 1, so that 0 can keep meaning "no
    // group".
    const uint64_t now = static_cast<uint64_t>(std::max<int64_t>(1, nowMicros()));
    uint64_t last = g_lastGroupId.load();
    uint64_t next = 0;
    // Takes max(now, last + 1), so ids strictly increase even within one microsecond: with now =
    // 1000 and last = 1000 the next id is 1001. On failure, compare_exchange_weak reloads last and
    // the value is worked out again.
    do {
        next = std::max(now, last + 1);
    } while (!g_lastGroupId.compare_exchange_weak(last, next));
    return next;
}

std::optional<uint32_t> parseDecimal(std::string_view text)
{
    // More than ten digits cannot fit a uint32_t, so such text is refused before parsing.
    // from_chars still refuses any value above UINT32_MAX and any sign.
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // Every character must be a digit: "4000px" stops before "px" and is refused.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Turns an enumeration of "WIDTHxHEIGHT" texts into sizes ranked 1 (largest), 2 (any middle one)
// and 3 (smallest). Texts that are not of that shape are skipped, and a range or missing form
// gives an empty list.
std::vector<NikonImageSize> nikonImageSizes(const PtpPropDesc& desc)
{
    std::vector<NikonImageSize> sizes;
    const std::vector<PtpValue>* values = enumerationOf(desc);
    if (!values)
        return sizes;
    for (const PtpValue& v : *values) {
        const String* text = textOf(v);
        if (!text)
            continue;
        const std::string_view t = text->view();
        // Splits at the first 'x', so "6000x4000" becomes 6000 and 4000. A text with spaces around
        // the x fails parseDecimal and is skipped.
        const size_t x = t.find('x');
        if (x == std::string_view::npos)
            continue;
        const std::optional<uint32_t> width = parseDecimal(t.substr(0, x));
        const std::optional<uint32_t> height = parseDecimal(t.substr(x + 1));
        if (!width || !height)
            continue;
        // The pixel count is computed in 64 bits, because two uint32 sides can overflow 32 bits.
        sizes.push_back(NikonImageSize{*text, uint64_t(*width) * *height, 1});
    }
    // The sort is stable, so sizes with equal pixel counts keep the order the camera listed them
    // in.
    std::stable_sort(sizes.begin(), sizes.end(),
                     [](const NikonImageSize& a, const NikonImageSize& b) { return a.pixels > b.pixels; });
    for (size_t i = 0; i < sizes.size(); ++i)
        sizes[i].rank = i == 0 ? 1 : i + 1 == sizes.size() ? 3 : 2;
    return sizes;
}

String profileValueKey(const PtpPropertyDef& def, uint64_t code)
{
    // Only the low byte of the code is compared with profile codes, so 0x0101 matches the profile
    // value 1. The first value with a non-empty storageMode wins; no match gives an empty key.
    for (const PtpPropertyValueDef& v : def.values)
        if (unsignedOf(v.value) == (code & 0xFF) && !v.storageMode.empty())
            return v.storageMode;
    return {};
}

std::optional<QualitySpec> nikonQualityOfCode(const PtpPropertyDef& def, uint64_t code)
{
    // Uses the first profile value with the same low byte whose format text parses as a quality
    // key. Values whose format is not a quality key are passed over.
    for (const PtpPropertyValueDef& v : def.values) {
        if (unsignedOf(v.value) != (code & 0xFF))
            continue;
        const QualitySpec q = parseQualityKey(v.format.view());
        if (q.found)
            return q;
    }
    return std::nullopt;
}

std::optional<uint64_t> nikonCodeOfQuality(const PtpPropertyDef& def, uint8_t kind)
{
    // The key is built with size and chroma 0, so only the kind selects the compression code. The
    // image size is written as a separate property by applyQuality.
    const String bare = qualityKey(kind, 0, 0);
    return codeOfText(def, bare.view(), [](const PtpPropertyValueDef& v) -> const String& { return v.format; });
}

PtpNikonDriver::PtpNikonDriver(std::unique_ptr<PtpDevice> device, NikonWaits waits)
    : PtpDriver(std::move(device)), m_waits(std::move(waits))
{
}

bool PtpNikonDriver::offered(uint16_t code) const
{
    // Looks only at the operation list of the device info the device holds.
    const auto& ops = m_device->deviceInfo().operationsSupported;
    return std::find(ops.begin(), ops.end(), code) != ops.end();
}

bool PtpNikonDriver::connect()
{
    // Set first, so that disconnect undoes the handshake from here on.
    m_connected = true;
    // The steps run in order: camera mode change when offered, application mode on, a wait until
    // the body is ready, and a reading of whether RAW+JPEG pairing applies. Only then are the
    // events read, so photos already waiting are grouped by the current quality. connect returns
    // true even when some of these steps fail.
    if (offered(NIKON_OC_CHANGE_CAMERA_MODE))
        nikonChangeCameraMode(m_device->session());
    setApplicationMode(true);
    waitDeviceReady(CONNECT_READY_LIMIT_MS);
    refreshGroupRawJpeg();
    // Photos shot while no computer read them are still in the body's memory with their events:
    // they are fetched, never dropped unseen.
    readEvents();
    if (!m_memory.empty())
        logFormat(ZQ_LOG_INFO, "nikon: {} photo(s) waiting in the camera's memory - downloading them", m_memory.size());
    return true;
}

void PtpNikonDriver::refreshGroupRawJpeg()
{
    // m_groupRawJpeg is left as it was when the property is absent from the profile or its
    // descriptor cannot be read.
    const PtpPropertyDef* def = m_device->profile().findProperty(PTP_DPC_COMPRESSION_SETTING);
    if (!def)
        return;
    const std::optional<PtpPropDesc> desc = ptpGetDevicePropDesc(m_device->session(), PTP_DPC_COMPRESSION_SETTING);
    const std::optional<uint64_t> current = desc ? unsignedOf(desc->currentValue) : std::nullopt;
    if (!current)
        return;
    const std::optional<QualitySpec> quality = nikonQualityOfCode(*def, *current);
    m_groupRawJpeg = quality && quality->kind == QUALITY_RAW_JPEG;
}

bool PtpNikonDriver::disconnect()
{
    // A body whose handshake never ran (switched off) has nothing of ours to undo.
    if (!m_connected)
        return true;
    m_connected = false;
    // A capture or autofocus still pending is ended with the body's final DeviceReady answer
    // before application mode is switched off.
    finishPending(waitDeviceReady(DISCONNECT_READY_LIMIT_MS));
    setApplicationMode(false);
    size_t kept = 0;
    // Entries marked downloaded are those whose drop the body refused after a good download, and
    // they are tried once more here. The rest stay in the body's memory and are only counted for
    // the log.
    for (const auto& [handle, object] : m_memory) {
        if (object.downloaded)
            dropFromMemory(handle);
        else
            ++kept;
    }
    if (kept > 0)
        logFormat(ZQ_LOG_WARNING, "nikon: {} photo(s) not downloaded - left in the camera's memory", kept);
    // Cleared so that a later connect rebuilds the list from the body's events.
    m_memory.clear();
    return true;
}

void PtpNikonDriver::setApplicationMode(bool on)
{
    if (!m_device->profile().findProperty(NIKON_DPC_APPLICATION_MODE))
        return;
    // The descriptor is read only for its DataType, so that 1 or 0 is encoded in the type the
    // property declares. A refusal is only logged.
    const std::optional<PtpPropDesc> desc = ptpGetDevicePropDesc(m_device->session(), NIKON_DPC_APPLICATION_MODE);
    if (!desc)
        return;
    const std::optional<uint16_t> code = ptpSetDevicePropValue(m_device->session(), NIKON_DPC_APPLICATION_MODE,
                                                               numberOfType(on ? 1 : 0, desc->dataType));
    if (code != PTP_RC_OK)
        logFormat(ZQ_LOG_WARNING, "nikon: ApplicationMode {} refused - {}", on ? "on" : "off",
                  nikonResponseText(code, m_device->profile()));
}

std::optional<uint16_t> PtpNikonDriver::waitDeviceReady(int64_t limitMs)
{
    // A body without DeviceReady is taken as ready at once.
    if (!offered(NIKON_OC_DEVICE_READY))
        return PTP_RC_OK;
    const int64_t start = m_waits.steadyNowNs();
    std::optional<uint16_t> answer = nikonDeviceReady(m_device->session());
    // Asks every READY_STEP_NS until an answer other than busy or the limit: with a limit of 5000
    // ms that is about fifty asks. A transport failure (nullopt) also ends the loop, and that
    // answer is returned as it is.
    while (answer == PTP_RC_DEVICE_BUSY) {
        if (m_waits.steadyNowNs() - start >= limitMs * NS_PER_MS)
            break;
        m_waits.sleepNs(READY_STEP_NS);
        answer = nikonDeviceReady(m_device->session());
    }
    if (answer == PTP_RC_DEVICE_BUSY)
        logFormat(ZQ_LOG_WARNING, "nikon: the camera is still busy after {} s", limitMs / 1000);
    return answer;
}

// Finishes the refused request itself with Failed, so a caller that gets false only returns. A
// body that is not busy, or that lacks DeviceReady, passes.
bool PtpNikonDriver::checkIdle(uint64_t requestId, const char* verb)
{
    if (m_pending) {
        logFormat(ZQ_LOG_WARNING, "nikon: {} refused - request {} is still running", verb, m_pending->requestId);
        m_events.finishRequest(requestId, DriverOutcome::Failed);
        return false;
    }
    if (offered(NIKON_OC_DEVICE_READY) && nikonDeviceReady(m_device->session()) == PTP_RC_DEVICE_BUSY) {
        logFormat(ZQ_LOG_WARNING, "nikon: {} refused - the camera is busy", verb);
        m_events.finishRequest(requestId, DriverOutcome::Failed);
        return false;
    }
    return true;
}

void PtpNikonDriver::capture(uint64_t requestId)
{
    if (!checkIdle(requestId, "capture"))
        return;
    // Reset so that the first file of this shot starts a new group in groupFor.
    m_groupId = 0;
    const char* operation = nullptr;
    std::optional<uint16_t> code;
    // InitiateCaptureRecInMedia is preferred and gets the media code only in host-memory mode,
    // else 0. Without it, host-memory mode uses InitiateCaptureRecInSdram and card mode uses the
    // standard InitiateCapture.
    if (offered(NIKON_OC_CAPTURE_REC_IN_MEDIA)) {
        operation = "InitiateCaptureRecInMedia";
        code = nikonInitiateCaptureRecInMedia(m_device->session(), m_sdramMode ? m_mediaCode : 0);
    } else if (m_sdramMode) {
        operation = "InitiateCaptureRecInSdram";
        code = nikonInitiateCaptureRecInSdram(m_device->session());
    } else {
        operation = "InitiateCapture";
        code = ptpInitiateCapture(m_device->session(), 0, 0);
    }
    if (code != PTP_RC_OK) {
        logFormat(ZQ_LOG_WARNING, "nikon: the camera refused the capture - {} answered {}", operation,
                  nikonResponseText(code, m_device->profile()));
        m_events.finishRequest(requestId, DriverOutcome::Failed);
        return;
    }
    // Without DeviceReady the end of the capture cannot be seen, so an accepted command counts as
    // success at once.
    if (!offered(NIKON_OC_DEVICE_READY)) {
        m_events.finishRequest(requestId, DriverOutcome::Ok);
        return;
    }
    // No poll has run yet, so pollDeviceReady sets the start time on its first tick.
    m_pending = Pending{0, std::nullopt, requestId, false};
}

void PtpNikonDriver::autofocus(uint64_t requestId)
{
    // Completion of a focus is known only through DeviceReady, so both operations are required.
    // This check comes before checkIdle, so such a body reports Unsupported and never busy.
    if (!offered(NIKON_OC_AF_DRIVE) || !offered(NIKON_OC_DEVICE_READY)) {
        m_events.finishRequest(requestId, DriverOutcome::Unsupported);
        return;
    }
    if (!checkIdle(requestId, "autofocus"))
        return;
    const std::optional<uint16_t> code = nikonAfDrive(m_device->session());
    if (code != PTP_RC_OK) {
        logFormat(ZQ_LOG_WARNING, "nikon: the camera refused to focus - AfDrive answered {}",
                  nikonResponseText(code, m_device->profile()));
        m_events.finishRequest(requestId, DriverOutcome::Failed);
        return;
    }
    m_pending = Pending{0, std::nullopt, requestId, true};
}

void PtpNikonDriver::poll(int64_t steadyNowNs)
{
    // Kept as the time base from which downloadFailed schedules retries.
    m_lastTickNs = steadyNowNs;
    pollDeviceReady(steadyNowNs);
    // Events are read only in host-memory mode, the only mode in which the body reports objects
    // added in its memory.
    if (m_sdramMode)
        readEvents();
    for (auto& [handle, object] : m_memory) {
        // A retryAtNs of 0 means no retry is scheduled. A due object is announced again and its
        // mark is cleared, so it is announced once per failure.
        if (object.retryAtNs == 0 || steadyNowNs < object.retryAtNs)
            continue;
        object.retryAtNs = 0;
        m_events.announceObject(handle, object.info, true, true, object.group);
    }
}

void PtpNikonDriver::pollDeviceReady(int64_t nowNs)
{
    if (!m_pending)
        return;
    // Asks at most once per READY_STEP_NS, however often poll is called.
    if (m_pending->lastPollNs && nowNs - *m_pending->lastPollNs < READY_STEP_NS)
        return;
    // Timed on the tick's clock from its first poll, which comes at once.
    if (!m_pending->lastPollNs)
        m_pending->startNs = nowNs;
    m_pending->lastPollNs = nowNs;
    const std::optional<uint16_t> answer = nikonDeviceReady(m_device->session());
    // Any answer other than busy ends the request, including a transport failure, which
    // finishPending reports as Failed.
    if (answer != PTP_RC_DEVICE_BUSY) {
        finishPending(answer);
        return;
    }
    const bool autofocus = m_pending->isAutofocus;
    const int64_t limit = autofocus ? AUTOFOCUS_BUSY_LIMIT_NS : CAPTURE_BUSY_LIMIT_NS;
    // For example, a capture whose first poll came at 2 s is failed on the first busy answer at
    // 122 s or later.
    if (nowNs - m_pending->startNs < limit)
        return;
    logFormat(ZQ_LOG_WARNING, "nikon: the camera is still busy with the {} after {} s",
              autofocus ? "autofocus" : "capture", limit / (1000 * NS_PER_MS));
    m_events.finishRequest(m_pending->requestId, DriverOutcome::Failed);
    m_pending.reset();
}

void PtpNikonDriver::finishPending(std::optional<uint16_t> answer)
{
    if (!m_pending)
        return;
    // The pending request is copied and cleared before it is reported, so the driver is idle again
    // whatever the outcome.
    const Pending pending = *m_pending;
    m_pending.reset();
    if (answer == PTP_RC_OK) {
        m_events.finishRequest(pending.requestId, DriverOutcome::Ok);
        return;
    }
    // OutOfFocus gets its own message. For a capture it means the shutter did not fire.
    if (answer == NIKON_RC_OUT_OF_FOCUS) {
        if (pending.isAutofocus)
            logFormat(ZQ_LOG_WARNING, "nikon: the camera could not find focus (OutOfFocus)");
        else
            logFormat(ZQ_LOG_WARNING, "nikon: the camera did not fire - it could not find focus (OutOfFocus)");
    } else {
        logFormat(ZQ_LOG_WARNING, "nikon: the {} ended badly - DeviceReady answered {}",
                  pending.isAutofocus ? "autofocus" : "capture", nikonResponseText(answer, m_device->profile()));
    }
    m_events.finishRequest(pending.requestId, DriverOutcome::Failed);
}

void PtpNikonDriver::readEvents()
{
    if (!offered(NIKON_OC_GET_EVENT))
        return;
    // A failed GetEvent is dropped. The next poll asks again.
    const std::optional<std::vector<PtpNikonEvent>> events = nikonGetEvent(m_device->session());
    if (!events)
        return;
    for (const PtpNikonEvent& e : *events)
        handleEvent(e);
}

PtpShotGroup PtpNikonDriver::groupFor(const PtpObjectInfo& info)
{
    PtpShotGroup group;
    // Every photo from the body's memory has an id of its own, so that announcing it again after
    // a failed download finds the same photo.
    if (!m_groupRawJpeg) {
        group.groupId = nikonNextGroupId();
        return group;
    }
    // Any format other than EXIF JPEG is treated as the raw primary of the pair.
    const bool jpeg = info.objectFormat == PTP_FORMAT_EXIF_JPEG;
    // A group holds one file of each kind: a second of the same kind, or a full group, starts the
    // next shot, so that a burst never joins several shots in one photo.
    if (m_groupId == 0 || m_groupMembers >= 2 || (jpeg ? m_groupHasJpeg : m_groupHasPrimary)) {
        m_groupId = nikonNextGroupId();
        m_groupMembers = 0;
        m_groupHasJpeg = false;
        m_groupHasPrimary = false;
    }
    group.groupId = m_groupId;
    group.groupSize = 2;
    group.groupIndex = m_groupMembers++;
    group.primary = !jpeg;
    group.groupFormat = PTP_FORMAT_UNDEFINED_IMAGE;
    // Both files carry the raw file's name with the extension NEF, so the pair is named after its
    // primary.
    group.nameHint = replaceExtension(ptpDisplayName(info.filename.view()), String("NEF"));
    (jpeg ? m_groupHasJpeg : m_groupHasPrimary) = true;
    return group;
}

void PtpNikonDriver::handleEvent(const PtpNikonEvent& event)
{
    if (event.code == NIKON_EC_CAPTURE_COMPLETE_REC_IN_SDRAM) {
        // The end of a capture closes the current group, so the next shot never joins it.
        m_groupId = 0;
        return;
    }
    if (event.code != NIKON_EC_OBJECT_ADDED_IN_SDRAM)
        return;
    const uint32_t handle = event.param;
    // Announced already and still on its way: the body told us twice. A handle that arrived
    // before names a new image (some bodies give every image in memory the same handle).
    if (auto it = m_memory.find(handle); it != m_memory.end() && !it->second.downloaded)
        return;
    std::optional<PtpObjectInfo> info = ptpGetObjectInfo(m_device->session(), handle);
    if (!info) {
        logFormat(ZQ_LOG_WARNING, "nikon: getObjectInfo failed for SDRam handle 0x{:08x}", handle);
        return;
    }
    MemoryObject object;
    object.group = groupFor(*info);
    object.info = std::move(*info);
    // A handle whose earlier object is marked downloaded is overwritten here by the new image.
    const MemoryObject& stored = m_memory[handle] = std::move(object);
    m_events.announceObject(handle, stored.info, true, true, stored.group);
}

void PtpNikonDriver::dropFromMemory(uint32_t handle)
{
    // The body's answer is ignored; this is a best-effort drop.
    if (offered(NIKON_OC_DELETE_IMAGES_IN_SDRAM))
        nikonDeleteImagesInSdram(m_device->session(), handle);
}

void PtpNikonDriver::downloadFailed(uint32_t handle)
{
    auto it = m_memory.find(handle);
    // Only objects in the body's memory are retried.
    if (it == m_memory.end())
        return; // a card object stays on the card
    MemoryObject& object = it->second;
    // failures counts the tries so far, so the log names the next try as failures + 1. poll
    // announces the object again once retryAtNs has passed.
    if (++object.failures < MAX_DOWNLOAD_TRIES) {
        object.retryAtNs = m_lastTickNs + RETRY_DELAY_NS;
        logFormat(ZQ_LOG_INFO, "nikon: {} will be downloaded again (try {} of {})",
                  ptpDisplayName(object.info.filename.view()), object.failures + 1, MAX_DOWNLOAD_TRIES);
        return;
    }
    logFormat(ZQ_LOG_WARNING, "nikon: {} did not download after {} tries - left in the camera's memory",
              ptpDisplayName(object.info.filename.view()), MAX_DOWNLOAD_TRIES);
    // After the last try the entry is forgotten but not deleted from the body, so the photo stays
    // there and disconnect no longer counts it.
    m_memory.erase(it);
}

std::optional<PtpDownloadedObject> PtpNikonDriver::fetchObject(uint32_t handle, const DownloadPieceSink& onPiece)
{
    const std::optional<PtpObjectInfo> info = ptpGetObjectInfo(m_device->session(), handle);
    if (!info) {
        downloadFailed(handle);
        return std::nullopt;
    }
    const uint32_t size = info->objectCompressedSize;
    const PtpDownloadLimits limits;
    // The size must be known and within the download limits before any data is asked for.
    if (size == 0 || size == SIZE_UNKNOWN || size > limits.maxBytes) {
        logFormat(ZQ_LOG_WARNING, "nikon: object 0x{:08x} gives no usable size ({}) - not downloaded", handle, size);
        downloadFailed(handle);
        return std::nullopt;
    }
    PtpPiecedDownload plan;
    plan.handle = handle;
    plan.size = size;
    plan.pieceBytes = DOWNLOAD_PIECE;
    // Each piece moves on by at least a byte; a body that sends far less than asked is given up on.
    plan.maxRequests = (uint64_t(size) / DOWNLOAD_PIECE + 1) * 16;
    plan.limits = limits;
    plan.buffers = &m_device->downloadBuffers();
    PtpDownloadResult got = ptpDownloadInPieces(
        plan,
        [&](uint64_t offset, uint32_t length, const PtpPieceSink& keep) {
            // The offset fits in 32 bits because size itself is a uint32.
            return PtpPieceAnswer{ptpGetPartialObject(m_device->session(), handle, static_cast<uint32_t>(offset),
                                                      length, [&](std::span<const uint8_t> bytes) { keep(bytes); })};
        },
        onPiece);
    // Only stalled and short ends are logged here. Every end other than Whole is counted as a
    // failed try.
    if (got.end == PtpDownloadEnd::Stalled || got.end == PtpDownloadEnd::Short)
        logFormat(ZQ_LOG_WARNING, "nikon: object 0x{:08x} ended after {} of {} bytes - not downloaded", handle,
                  got.data.size(), size);
    if (got.end != PtpDownloadEnd::Whole) {
        downloadFailed(handle);
        return std::nullopt;
    }
    // Card objects are not in m_memory and are left alone.
    if (auto it = m_memory.find(handle); it != m_memory.end()) {
        // Its copy is here now: the body's memory is freed for the next shots. A drop the body
        // refused is tried again at disconnect.
        const bool dropped = !offered(NIKON_OC_DELETE_IMAGES_IN_SDRAM) ||
                             nikonDeleteImagesInSdram(m_device->session(), handle) == PTP_RC_OK;
        if (dropped)
            m_memory.erase(it);
        else
            it->second.downloaded = true;
    }
    return ptpDownloadedObject(*info, got.takeBytes());
}

bool PtpNikonDriver::beginCardAccess()
{
    // Application mode is off while the card is read and back on in endCardAccess. beginCardAccess
    // always returns true.
    setApplicationMode(false);
    return true;
}

void PtpNikonDriver::endCardAccess()
{
    setApplicationMode(true);
}

std::vector<SettingDescriptor> PtpNikonDriver::describeSettings()
{
    std::vector<SettingDescriptor> out;
    PtpSession& session = m_device->session();
    if (const PtpPropertyDef* def = m_device->profile().findProperty(NIKON_DPC_RECORDING_MEDIA)) {
        const std::optional<PtpPropDesc> desc = ptpGetDevicePropDesc(session, NIKON_DPC_RECORDING_MEDIA);
        const std::optional<uint64_t> current = desc ? unsignedOf(desc->currentValue) : std::nullopt;
        if (current) {
            SettingDescriptor d;
            d.kind = static_cast<uint16_t>(SettingKindId::StorageMode);
            // settable follows the descriptor's GetSet flag.
            d.settable = desc->getSet != 0;
            d.value = profileValueKey(*def, *current);
            std::vector<String> keys;
            const std::vector<PtpValue>* values = enumerationOf(*desc);
            // Options come from the codes the body lists now, mapped to profile keys. When the
            // body lists none, every storageMode in the profile is offered. Codes without a key
            // are dropped.
            if (values && !values->empty()) {
                for (const PtpValue& v : *values)
                    if (const std::optional<uint64_t> code = unsignedOf(v))
                        if (String key = profileValueKey(*def, *code); !key.empty())
                            keys.push_back(std::move(key));
            } else {
                for (const PtpPropertyValueDef& v : def->values)
                    if (!v.storageMode.empty())
                        keys.push_back(v.storageMode);
            }
            // Several codes can map to one key. Only the first is kept, in the body's order.
            for (const String& key : keys) {
                if (std::any_of(d.options.begin(), d.options.end(),
                                [&](const SettingOption& o) { return o.key == key; }))
                    continue;
                d.options.push_back(SettingOption{key, destinationLabel(key), std::nullopt});
            }
            out.push_back(std::move(d));
        }
    }
    const PtpPropertyDef* quality = m_device->profile().findProperty(PTP_DPC_COMPRESSION_SETTING);
    if (!quality)
        return out;
    const std::optional<PtpPropDesc> compression = ptpGetDevicePropDesc(session, PTP_DPC_COMPRESSION_SETTING);
    const std::optional<PtpPropDesc> imageSize = ptpGetDevicePropDesc(session, PTP_DPC_IMAGE_SIZE);
    // The quality setting is offered only when both the compression and the image size descriptors
    // can be read.
    if (!compression || !imageSize)
        return out;
    const std::optional<uint64_t> current = unsignedOf(compression->currentValue);
    const std::optional<QualitySpec> currentQuality = current ? nikonQualityOfCode(*quality, *current) : std::nullopt;
    // Reading the current quality also refreshes whether new files are paired.
    if (current)
        m_groupRawJpeg = currentQuality && currentQuality->kind == QUALITY_RAW_JPEG;
    std::vector<uint8_t> kinds;
    // Kinds are kept in the order RAW, RAW+JPEG, JPEG, each only when some listed compression code
    // maps to it. Without an enumeration there are no kinds and no quality setting.
    for (const uint8_t kind : {QUALITY_RAW, QUALITY_RAW_JPEG, QUALITY_JPEG}) {
        const std::vector<PtpValue>* values = enumerationOf(*compression);
        if (!values)
            break;
        for (const PtpValue& v : *values) {
            const std::optional<uint64_t> code = unsignedOf(v);
            const std::optional<QualitySpec> q = code ? nikonQualityOfCode(*quality, *code) : std::nullopt;
            if (q && q->kind == kind) {
                kinds.push_back(kind);
                break;
            }
        }
    }
    if (kinds.empty())
        return out;
    const std::vector<NikonImageSize> sizes = nikonImageSizes(*imageSize);
    SettingDescriptor d;
    d.kind = static_cast<uint16_t>(SettingKindId::ImageQuality);
    d.settable = compression->getSet != 0 && imageSize->getSet != 0;
    for (const uint8_t kind : kinds) {
        // Sized kinds get one option per listed size rank. RAW, or a body without parseable sizes,
        // gets a single option with size 0.
        if (kindTakesSize(kind) && !sizes.empty())
            for (const NikonImageSize& size : sizes)
                d.options.push_back(qualityOption(kind, size.rank, 0));
        else
            d.options.push_back(qualityOption(kind, 0, 0));
    }
    if (currentQuality) {
        uint8_t rank = 0;
        if (kindTakesSize(currentQuality->kind) && !sizes.empty()) {
            // The rank of the largest size is the default when the current image size text matches
            // none of the listed sizes.
            rank = sizes.front().rank;
            if (const String* text = textOf(imageSize->currentValue))
                for (const NikonImageSize& size : sizes)
                    if (size.text == *text) {
                        rank = size.rank;
                        break;
                    }
        }
        d.value = qualityKey(currentQuality->kind, rank, 0);
    }
    out.push_back(std::move(d));
    return out;
}

void PtpNikonDriver::applySetting(uint64_t requestId, uint16_t kind, const SettingTarget& target)
{
    // A target without a value cannot be applied.
    if (!target.value) {
        m_events.finishRequest(requestId, DriverOutcome::Unsupported);
        return;
    }
    if (kind == static_cast<uint16_t>(SettingKindId::StorageMode))
        applyDestination(requestId, *target.value);
    else if (kind == static_cast<uint16_t>(SettingKindId::ImageQuality))
        applyQuality(requestId, *target.value);
    else
        m_events.finishRequest(requestId, DriverOutcome::Unsupported);
}

void PtpNikonDriver::applyDestination(uint64_t requestId, const String& text)
{
    const PtpPropertyDef* def = m_device->profile().findProperty(NIKON_DPC_RECORDING_MEDIA);
    // A destination the profile does not know fails. A body that will not describe the property is
    // reported as Unsupported.
    const std::optional<uint64_t> code = def ? destinationCode(*def, text.view()) : std::nullopt;
    if (!code) {
        m_events.finishRequest(requestId, DriverOutcome::Failed);
        return;
    }
    const std::optional<PtpPropDesc> desc = ptpGetDevicePropDesc(m_device->session(), NIKON_DPC_RECORDING_MEDIA);
    if (!desc) {
        m_events.finishRequest(requestId, DriverOutcome::Unsupported);
        return;
    }
    // Only the low byte of the code is written, in the property's own DataType.
    const uint8_t media = static_cast<uint8_t>(*code & 0xFF);
    if (ptpSetDevicePropValue(m_device->session(), NIKON_DPC_RECORDING_MEDIA, numberOfType(media, desc->dataType)) !=
        PTP_RC_OK) {
        m_events.finishRequest(requestId, DriverOutcome::Failed);
        return;
    }
    // "host" and "both" switch to host-memory mode. This mode drives event reading in poll and the
    // capture operation chosen, and the media code is kept for InitiateCaptureRecInMedia.
    m_sdramMode = text == String("host") || text == String("both");
    m_mediaCode = media;
    m_events.finishRequest(requestId, DriverOutcome::Ok);
}

void PtpNikonDriver::applyQuality(uint64_t requestId, const String& text)
{
    const QualitySpec q = parseQualityKey(text.view());
    const PtpPropertyDef* def = m_device->profile().findProperty(PTP_DPC_COMPRESSION_SETTING);
    if (!q.found || !def) {
        m_events.finishRequest(requestId, DriverOutcome::Failed);
        return;
    }
    PtpSession& session = m_device->session();
    const std::optional<uint64_t> code = nikonCodeOfQuality(*def, q.kind);
    const std::optional<PtpPropDesc> compression = ptpGetDevicePropDesc(session, PTP_DPC_COMPRESSION_SETTING);
    const std::optional<PtpPropDesc> imageSize = ptpGetDevicePropDesc(session, PTP_DPC_IMAGE_SIZE);
    if (!code || !compression || !imageSize) {
        m_events.finishRequest(requestId, DriverOutcome::Unsupported);
        return;
    }
    // Compression is written first. When the size write then fails, the request fails and the
    // compression value already written stays.
    if (ptpSetDevicePropValue(session, PTP_DPC_COMPRESSION_SETTING,
                              numberOfType(*code & 0xFF, compression->dataType)) != PTP_RC_OK) {
        m_events.finishRequest(requestId, DriverOutcome::Failed);
        return;
    }
    // The size is written only for kinds with a processed image and a non-zero size rank. It uses
    // the first listed size of that rank, which for rank 2 is the largest middle size.
    if (qualityHasProcessed(q.kind) && q.size != 0) {
        const std::vector<NikonImageSize> sizes = nikonImageSizes(*imageSize);
        const auto size =
            std::find_if(sizes.begin(), sizes.end(), [&](const NikonImageSize& s) { return s.rank == q.size; });
        PtpValue value;
        value.dataType = imageSize->dataType;
        if (size != sizes.end())
            value.data = size->text;
        if (size == sizes.end() || ptpSetDevicePropValue(session, PTP_DPC_IMAGE_SIZE, value) != PTP_RC_OK) {
            m_events.finishRequest(requestId, DriverOutcome::Failed);
            return;
        }
    }
    // Pairing changes only after every write has succeeded.
    m_groupRawJpeg = q.kind == QUALITY_RAW_JPEG;
    m_events.finishRequest(requestId, DriverOutcome::Ok);
}

} // namespace zq
