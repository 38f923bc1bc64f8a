// The Sigma driver's connection, camera state, polling, frame tracking, file listing and
// download. Settings are in sigma_settings.cpp. Device thread only; nothing is locked.
#include "camera/ptp/makers/sigma_driver.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/log.h"
#include "base/platform.h"
#include "camera/ptp/device/ptp_download.h"
#include "camera/ptp/makers/sigma_operations.h"
#include "ptp/ptp_formats.h"

namespace zq {

namespace {

// Time constants are in nanoseconds, the unit of the steady clock given to poll.
constexpr int64_t MS = 1'000'000;
constexpr int64_t SECOND = 1'000'000'000;
// The fast interval applies while a capture is pending, ImageIDs are tracked or the camera holds
// control; the idle interval applies otherwise.
constexpr int64_t FAST_POLL_NS = 50 * MS;
constexpr int64_t IDLE_POLL_NS = SECOND;
constexpr int64_t CAPTURE_TIMEOUT_NS = 60 * SECOND;
constexpr int64_t RELEASE_AFTER_NS = 30 * SECOND;
constexpr int64_t LOST_FRAME_QUIET_NS = 5 * SECOND;
constexpr int64_t STALL_AFTER_NS = 5 * SECOND;
constexpr int64_t BUSY_WAIT_NS = 10 * MS;
// A busy body gets up to 100 more tries with a 10 ms sleep before each, about one second of
// waiting, before the download gives up.
constexpr int MAX_BUSY_RETRIES = 100;
// A file whose download fails this many times is no longer announced again, and it counts as done
// when its frame is cleared.
constexpr int GIVE_UP_AFTER = 3;
// 0x800000 bytes is 8 MiB asked for per chunk; MAX_FILE_BYTES stops a file at 512 MiB.
constexpr uint32_t CHUNK_BYTES = 0x800000;
constexpr uint64_t MAX_FILE_BYTES = 512ull << 20;
constexpr uint16_t OP_CAM_OP_PERMISSION = 0x9039;
// Value written to field 15 of data group index 2 at connect so that captures are sent to the
// computer.
constexpr uint8_t TO_COMPUTER = 2;
// Bits tested on a CaptStatus destination: STAGED_FOR_COMPUTER marks a frame whose files wait to
// be listed and downloaded, and ON_CARD sets the flag passed when a file is announced.
constexpr uint8_t STAGED_FOR_COMPUTER = 0x02;
constexpr uint8_t ON_CARD = 0x01;

// Codes 0x6000 through 0x6FFF end a frame as failed, and 0x8000 through 0x8FFF as finished; both
// lead to its ImageID being cleared on the body.
bool failedStatus(uint16_t s)
{
    return s >= 0x6000 && s <= 0x6FFF;
}

bool finishedStatus(uint16_t s)
{
    return s >= 0x8000 && s <= 0x8FFF;
}

// The comparison is exact and case-sensitive, so "dng" or "JPEG" fall through to the undefined
// image format.
uint16_t objectFormatOf(const String& extension)
{
    if (extension.view() == "DNG")
        return PTP_FORMAT_TIFF_EP;
    if (extension.view() == "JPG")
        return PTP_FORMAT_EXIF_JPEG;
    return PTP_FORMAT_UNDEFINED_IMAGE;
}

// Only the last extension is stripped, so "A.B.DNG" groups under "A.B"; a name without a dot is
// its own base.
std::string_view baseName(std::string_view name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

} // namespace

// Space-separated hex codes: {0x9039, 0x12} gives "0x9039 0x0012". An empty list gives "none", so
// the status log never shows empty brackets.
String formatCodeList(std::span<const uint16_t> codes)
{
    if (codes.empty())
        return String("none");
    std::string out;
    for (uint16_t c : codes)
        out += fmt::format("{}0x{:04X}", out.empty() ? "" : " ", c);
    return String(std::move(out));
}

PtpSigmaDriver::PtpSigmaDriver(std::unique_ptr<PtpDevice> device)
    : PtpDriver(std::move(device)),
      m_sleep([](int64_t ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }),
      m_wallClock([] { return nowMicros(); })
{
}

// Connect order: open ConfigAPI, read every state table, direct captures to the computer, leave
// CINE, then seed ImageID tracking from the capture database.
bool PtpSigmaDriver::connect()
{
    PtpSession& session = m_device->session();
    m_configApi = sigmaConfigApi(session);
    if (!m_configApi) {
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: ConfigAPI refused - is the body's USB mode set to Camera Control?");
        return false;
    }
    m_connected = true;
    logFormat(ZQ_LOG_INFO, "ptp/sigma: {} firmware {} in Camera Control (communication version {})", m_configApi->model,
              m_configApi->firmwareVersion, m_configApi->communicationVersion);
    refreshState();
    const SigmaDataGroup& g3 = m_groups[2];
    // Only the low 16 bits of field 15 are compared, and the write is skipped when captures
    // already go to the computer. A refused write is logged but does not fail the connection.
    if (!g3.has(15) || (g3.fields[15] & 0xFFFF) != TO_COMPUTER) {
        const SigmaFieldWrite toComputer{15, TO_COMPUTER};
        if (!setDataGroupFields(2, std::span(&toComputer, 1)))
            logFormat(ZQ_LOG_WARNING, "ptp/sigma: could not direct captures to the PC - they may not arrive");
    }
    ensureStillMode();
    // The CaptStatus of ImageID 0 gives the database head and tail. Each ID from the head up to
    // but not including the tail is tracked, wrapping at 255, with at most 256 steps. Head 250 and
    // tail 2 track 250 to 255, then 0 and 1.
    if (const std::optional<SigmaCaptStatus> first = sigmaGetCaptStatus(session, 0)) {
        // m_next is the ImageID the next capture is expected to take.
        m_next = first->tail;
        uint8_t id = first->head;
        for (int steps = 0; id != first->tail && steps < 256; ++steps, ++id)
            m_tracked.try_emplace(id);
    }
    return true;
}

String PtpSigmaDriver::serialNumber()
{
    if (!m_device->deviceInfo().serialNumber.empty())
        return String();
    return m_configApi ? m_configApi->serialNumber : String();
}

// m_connected is cleared before the close, so a second disconnect returns at once. A failed close
// is logged and still reported as success.
bool PtpSigmaDriver::disconnect()
{
    if (!m_connected)
        return true;
    m_connected = false;
    const std::optional<uint16_t> rc = sigmaCloseApplication(m_device->session());
    if (rc != PTP_RC_OK)
        logFormat(ZQ_LOG_WARNING,
                  "ptp/sigma: CloseApplication failed (rc 0x{:04X}) - the body may stay in Camera Control until "
                  "power-cycled",
                  rc.value_or(0));
    return true;
}

// A read that fails leaves the earlier state in place. Groups are merged rather than replaced, and
// IFD entries overwrite by tag without removing tags missing from the new read.
void PtpSigmaDriver::refreshState()
{
    PtpSession& session = m_device->session();
    for (unsigned g = 0; g < SIGMA_DATA_GROUPS; ++g)
        if (const std::optional<SigmaDataGroup> read = sigmaGetDataGroup(session, g))
            sigmaMergeDataGroup(m_groups[g], *read);
    if (const std::optional<uint8_t> mode = sigmaGetCamOpPermission(session))
        m_controlMode = mode;
    if (const std::optional<SigmaIfd> ifd = sigmaGetIfd9030(session))
        for (const SigmaIfdEntry& e : ifd->entries)
            m_offered[e.tag] = e;
    if (const std::optional<SigmaIfd> ifd = sigmaGetIfd9031(session))
        for (const SigmaIfdEntry& e : ifd->entries)
            m_focus[e.tag] = e;
}

bool PtpSigmaDriver::setDataGroupFields(unsigned group, std::span<const SigmaFieldWrite> fields)
{
    const unsigned g = group < SIGMA_DATA_GROUPS ? group : 0;
    SigmaDataGroup request;
    // Only fields 0 to 15 are put in the request; any other field is dropped without a log.
    for (const SigmaFieldWrite& f : fields)
        if (f.field < 16)
            request.set(f.field, f.value);
    PtpSession& session = m_device->session();
    const std::optional<uint16_t> rc = sigmaSetDataGroup(session, g, request);
    if (rc != PTP_RC_OK) {
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: SetCamDataGrp FieldsPresent 0x{:04X} refused (rc 0x{:04X})",
                  request.fieldsPresent, rc.value_or(0));
        return false;
    }
    // After the write the group is read back and merged, and each requested field is checked
    // against what the body now reports. The call succeeds only if every field holds its value.
    if (const std::optional<SigmaDataGroup> back = sigmaGetDataGroup(session, g))
        sigmaMergeDataGroup(m_groups[g], *back);
    for (const SigmaFieldWrite& f : fields) {
        // The program mode keeps flags of the body's own in its high bits.
        const uint64_t mask = g == 1 && f.field == 2 ? 0x000F : 0xFFFF;
        if (!m_groups[g].has(f.field)) {
            logFormat(ZQ_LOG_WARNING, "ptp/sigma: DataGroup field {} did not hold 0x{:02X} (reads 0x{:02X})", f.field,
                      f.value, 0);
            return false;
        }
        const uint64_t held = m_groups[g].fields[f.field];
        if ((held & mask) != (f.value & mask)) {
            logFormat(ZQ_LOG_WARNING, "ptp/sigma: DataGroup field {} did not hold 0x{:02X} (reads 0x{:02X})", f.field,
                      f.value, held & 0xFFFF);
            return false;
        }
    }
    return true;
}

// Reads tag 1 of the still/cine IFD, and only the value 2 leads to a switch, written as tag 1 with
// byte 1. An unreadable mode leaves m_stillCine empty and does not block capture.
void PtpSigmaDriver::ensureStillMode()
{
    PtpSession& session = m_device->session();
    auto modeOf = [](const std::optional<SigmaIfd>& ifd) -> std::optional<uint8_t> {
        if (!ifd)
            return std::nullopt;
        const SigmaIfdEntry* e = sigmaFindIfdEntry(*ifd, 1);
        if (!e || e->value.empty())
            return std::nullopt;
        return e->value[0];
    };
    m_stillCine = modeOf(sigmaGetStillCineMode(session));
    if (m_stillCine != 2)
        return;
    const SigmaIfdEntry still = sigmaByteEntry(1, 1);
    const std::optional<uint16_t> rc = sigmaSetStillCineMode(session, std::span(&still, 1));
    if (rc != PTP_RC_OK)
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: the switch from CINE to STILL was refused (rc 0x{:04X})", rc.value_or(0));
    // An unreadable re-read keeps the old value 2, so the warning below still fires.
    if (const std::optional<uint8_t> again = modeOf(sigmaGetStillCineMode(session)))
        m_stillCine = again;
    if (m_stillCine == 2)
        logFormat(ZQ_LOG_WARNING,
                  "ptp/sigma: the body stays in CINE - move its STILL/CINE switch to STILL and reconnect to shoot");
    else
        logFormat(ZQ_LOG_INFO, "ptp/sigma: switched the body from CINE to STILL");
}

void PtpSigmaDriver::readControlMode()
{
    if (const std::optional<uint8_t> mode = sigmaGetCamOpPermission(m_device->session()))
        m_controlMode = mode;
}

// Accepts only "computer" (0) or "camera" (1); any other value, or none, fails without touching
// the body.
bool PtpSigmaDriver::setControlMode(const SettingTarget& target)
{
    static constexpr std::pair<std::string_view, uint8_t> rows[] = {{"computer", 0}, {"camera", 1}};
    if (!target.value)
        return false;
    const auto* row =
        std::find_if(std::begin(rows), std::end(rows), [&](const auto& r) { return r.first == target.value->view(); });
    if (row == std::end(rows))
        return false;
    PtpSession& session = m_device->session();
    const std::optional<uint16_t> rc = sigmaSetCamOpPermission(session, row->second);
    if (rc != PTP_RC_OK) {
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: SetCamOpPermission({}) refused (rc 0x{:04X})", row->first,
                  rc.value_or(0));
        return false;
    }
    // m_polled is reset so that the next poll runs at once. Success needs the re-read mode's low
    // seven bits to equal the requested one; the high bit is ignored.
    m_controlMode = sigmaGetCamOpPermission(session);
    m_polled = false;
    if (m_controlMode && (*m_controlMode & 0x7F) == row->second)
        return true;
    logFormat(ZQ_LOG_WARNING, "ptp/sigma: control mode did not become {} (reads 0x{:02X})", row->first,
              m_controlMode.value_or(255));
    return false;
}

// The timeout clock starts at the first poll after capture(), which has no timestamp of its own.
// The request fails once 60 s pass without it being finished.
void PtpSigmaDriver::poll(int64_t now)
{
    if (!m_connected)
        return;
    const auto idleInterval = [&] { return !m_tracked.empty() || cameraHasControl() ? FAST_POLL_NS : IDLE_POLL_NS; };
    int64_t interval = FAST_POLL_NS;
    if (m_pendingCapture == 0) {
        interval = idleInterval();
    } else if (!m_captureStarted) {
        m_captureStarted = true;
        m_captureStart = now;
    } else if (now - m_captureStart >= CAPTURE_TIMEOUT_NS) {
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: capture produced no result in {}s", CAPTURE_TIMEOUT_NS / SECOND);
        // Detaching the request from its expected ImageID keeps a late status from finishing the
        // request a second time.
        if (m_expected)
            if (auto it = m_tracked.find(*m_expected); it != m_tracked.end())
                it->second.requestId = 0;
        m_events.finishRequest(m_pendingCapture, DriverOutcome::Failed);
        m_pendingCapture = 0;
        m_expected.reset();
        interval = idleInterval();
    }
    // Polls are rate-limited. The first poll after connect, or after m_polled is reset, always
    // runs; later ones run only once the interval has passed.
    if (m_polled && now - m_lastPoll < interval)
        return;
    m_polled = true;
    m_lastPoll = now;
    pollStatus(now);
}

// A capture is refused while another is pending, while the camera holds control, or while the body
// is in CINE. Each refusal finishes the request as Failed at once.
void PtpSigmaDriver::capture(uint64_t requestId)
{
    if (!m_connected || m_pendingCapture != 0) {
        m_events.finishRequest(requestId, DriverOutcome::Failed);
        return;
    }
    if (cameraHasControl()) {
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: the camera has control - capture from the body");
        m_events.finishRequest(requestId, DriverOutcome::Failed);
        return;
    }
    if (m_stillCine == 2) {
        logFormat(ZQ_LOG_WARNING,
                  "ptp/sigma: the body is in CINE - move its STILL/CINE switch to STILL and reconnect to shoot");
        m_events.finishRequest(requestId, DriverOutcome::Failed);
        return;
    }
    const std::optional<uint16_t> rc = sigmaSnapCommand(m_device->session(), 1);
    if (rc != PTP_RC_OK) {
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: SnapCommand refused (rc 0x{:04X})", rc.value_or(0));
        m_events.finishRequest(requestId, DriverOutcome::Failed);
        return;
    }
    // The request waits in m_pendingCapture. When the tail is known, the ImageID it should take
    // gets a fresh entry carrying the request id, replacing any earlier state under that ID.
    m_pendingCapture = requestId;
    m_captureStarted = false;
    m_expected.reset();
    m_polled = false;
    if (m_next) {
        m_expected = m_next;
        SigmaTrackedImageId& entry = m_tracked[*m_next];
        entry = SigmaTrackedImageId();
        entry.requestId = requestId;
    }
}

// Only the pending capture can be cancelled; id 0 or any other id is ignored. The tracked entry
// stays but is detached, so its later status finishes nothing.
void PtpSigmaDriver::cancel(uint64_t requestId)
{
    if (requestId == 0 || requestId != m_pendingCapture)
        return;
    if (m_expected)
        if (auto it = m_tracked.find(*m_expected); it != m_tracked.end())
            it->second.requestId = 0;
    m_pendingCapture = 0;
    m_expected.reset();
    m_events.finishRequest(requestId, DriverOutcome::Cancelled);
}

// Finishes a tracked request at most once. The request id is zeroed after reporting, and the
// pending capture is released when it is that request.
void PtpSigmaDriver::finishTracked(SigmaTrackedImageId& entry, DriverOutcome outcome)
{
    if (entry.requestId == 0)
        return;
    m_events.finishRequest(entry.requestId, outcome);
    if (entry.requestId == m_pendingCapture) {
        m_pendingCapture = 0;
        m_expected.reset();
    }
    entry.requestId = 0;
}

// One status round reads CamStatus2, refreshes the control mode when it changed or the camera
// holds it, and watches for a stall. It then either follows cleared frames (camera in control) or
// polls each tracked ImageID, adopts new ones and releases waiting frames.
void PtpSigmaDriver::pollStatus(int64_t now)
{
    PtpSession& session = m_device->session();
    const std::optional<SigmaCamStatus2> status = sigmaGetCamStatus2(session);
    const String text =
        status ? String(fmt::format("CameraStatus 0x{:04X}, changed operations [{}], changed ImageIDs [{}]",
                                    status->cameraStatus, formatCodeList(status->changedOperations),
                                    formatCodeList(status->changedImageIds)))
               : String("unreadable");
    // The status line is logged only when it changes or when ImageIDs are reported, which keeps
    // steady polling quiet.
    if ((status && !status->changedImageIds.empty()) || !(text == m_lastCamStatus)) {
        logFormat(ZQ_LOG_DEBUG, "ptp/sigma: GetCamStatus2 {}", text);
        m_lastCamStatus = text;
    }
    const auto& ops = status ? status->changedOperations : std::vector<uint16_t>();
    if (std::find(ops.begin(), ops.end(), OP_CAM_OP_PERMISSION) != ops.end() || cameraHasControl())
        readControlMode();
    watchForStall(status, now);
    // A body may repeat an ImageID: each is taken once, so a poll costs at most one read per ImageID.
    std::vector<uint16_t> changed;
    std::set<uint16_t> seen;
    // IDs above 255 are dropped because ImageIDs are single bytes; [7, 7, 300, 8] becomes [7, 8].
    if (status)
        for (uint16_t id : status->changedImageIds)
            if (id <= 255 && seen.insert(id).second)
                changed.push_back(id);
    if (cameraHasControl()) {
        checkClearedImageId(changed, now);
        return;
    }

    // IDs are copied first because handleCaptStatus and clearImageId erase from m_tracked.
    std::vector<uint8_t> ids;
    for (const auto& [id, entry] : m_tracked)
        ids.push_back(id);
    for (uint8_t id : ids) {
        if (std::optional<SigmaCaptStatus> s = sigmaGetCaptStatus(session, id)) {
            s->imageId = id;
            handleCaptStatus(*s, now);
        } else if (auto it = m_tracked.find(id); it != m_tracked.end() && it->second.requestId == 0) {
            m_tracked.erase(it);
        }
    }

    // Reported IDs not yet tracked are read once, and an ID whose status is 0 is not adopted.
    for (uint16_t wide : changed) {
        if (wide > 255 || m_tracked.count(static_cast<uint8_t>(wide)))
            continue;
        const auto id = static_cast<uint8_t>(wide);
        std::optional<SigmaCaptStatus> s = sigmaGetCaptStatus(session, id);
        if (!s) {
            logFormat(ZQ_LOG_DEBUG, "ptp/sigma: reported change to ImageID {}, whose CaptStatus is unreadable", id);
            continue;
        }
        s->imageId = id;
        logFormat(ZQ_LOG_DEBUG,
                  "ptp/sigma: reported change to untracked ImageID {}: CaptStatus 0x{:04X} destination {} (database "
                  "head {} tail {})",
                  id, s->status, s->destination, s->head, s->tail);
        if (s->status == 0)
            continue;
        // A new ID is bound to the pending capture when no ID was expected, or when the expected
        // ID is still at status 0, meaning the body used another ID; the stale expected entry is
        // then dropped. Otherwise the frame is tracked with no request.
        uint64_t request = 0;
        if (m_pendingCapture != 0) {
            if (!m_expected) {
                request = m_pendingCapture;
                m_expected = id;
            } else if (auto it = m_tracked.find(*m_expected); it != m_tracked.end() && it->second.captStatus == 0) {
                // The body skipped the ImageID it was expected to use.
                m_tracked.erase(it);
                request = m_pendingCapture;
                m_expected = id;
            }
        }
        SigmaTrackedImageId entry;
        entry.requestId = request;
        m_tracked.try_emplace(id, entry);
        handleCaptStatus(*s, now);
    }
    releaseUnlistedImageIds(now);
}

// m_next follows the tail of every status read, so the next capture expects the slot after the
// latest one.
void PtpSigmaDriver::handleCaptStatus(const SigmaCaptStatus& s, int64_t now)
{
    m_next = s.tail;
    auto it = m_tracked.find(s.imageId);
    if (it == m_tracked.end())
        return;
    SigmaTrackedImageId& entry = it->second;
    if (s.status != entry.captStatus || s.destination != entry.destination)
        logFormat(ZQ_LOG_DEBUG, "ptp/sigma: ImageID {} CaptStatus 0x{:04X} destination {} (database head {} tail {})",
                  s.imageId, s.status, s.destination, s.head, s.tail);
    entry.captStatus = s.status;
    entry.destination = s.destination;
    // Failed and finished codes end the frame and clear its ImageID on the body. Status 0 drops an
    // entry with no request. Statuses 2, 4 and 5 finish the request as Ok but keep tracking, and 5
    // also starts the wait clock used by releaseUnlistedImageIds. Other values only update the
    // stored status.
    if (failedStatus(s.status)) {
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: ImageID {} ended with CaptStatus 0x{:04X}", s.imageId, s.status);
        finishTracked(entry, DriverOutcome::Failed);
        clearImageId(s.imageId);
    } else if (finishedStatus(s.status)) {
        finishTracked(entry, DriverOutcome::Ok);
        clearImageId(s.imageId);
    } else if (s.status == 0) {
        if (entry.requestId == 0)
            m_tracked.erase(it);
    } else if (s.status == 2 || s.status == 4) {
        finishTracked(entry, DriverOutcome::Ok);
    } else if (s.status == 5) {
        finishTracked(entry, DriverOutcome::Ok);
        if (!entry.waiting) {
            entry.waiting = true;
            entry.waitingSince = now;
        }
    }
}

// Among frames at status 5 that are staged for the computer, picks the one furthest back from the
// tail.
std::optional<uint8_t> PtpSigmaDriver::oldestStagedImageId() const
{
    std::optional<uint8_t> oldest;
    int bestAge = -1;
    for (const auto& [id, e] : m_tracked) {
        if (e.captStatus != 5 || (e.destination & STAGED_FOR_COMPUTER) == 0)
            continue;
        // Counted back from the tail, so that the order holds across the wrap of the ImageIDs.
        const int age = m_next ? static_cast<uint8_t>(*m_next - id) : 255 - id;
        if (age > bestAge) {
            bestAge = age;
            oldest = id;
        }
    }
    return oldest;
}

// The listing uses the destination of the last staged frame in map order; with no staged frame,
// nothing is listed.
void PtpSigmaDriver::releaseUnlistedImageIds(int64_t now)
{
    std::optional<uint8_t> destination;
    for (const auto& [id, e] : m_tracked)
        if (e.captStatus == 5 && (e.destination & STAGED_FOR_COMPUTER) != 0)
            destination = e.destination;
    if (!destination)
        return;
    const std::optional<std::set<SigmaFileKey>> keys = listFiles(*destination);
    if (!keys)
        return;
    // The body lists the files of its oldest waiting frame: that frame is cleared once they are all
    // downloaded (or given up), so that its buffer does not fill up.
    if (!keys->empty() && !m_current)
        if (const std::optional<uint8_t> oldest = oldestStagedImageId()) {
            m_current = oldest;
            m_currentKeys = *keys;
            clearFinishedImageId();
        }
    // Release goes on only when every listed file has been given up on, or when none are listed.
    // Frames that have waited 30 s or more are then cleared.
    for (const SigmaFileKey& key : *keys)
        if (!gaveUpOn(key))
            return;
    std::vector<uint8_t> release;
    for (const auto& [id, e] : m_tracked)
        if (e.captStatus == 5 && e.waiting && now - e.waitingSince >= RELEASE_AFTER_NS)
            release.push_back(id);
    for (uint8_t id : release) {
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: ImageID {} waits for the PC with no file listed - releasing it", id);
        clearImageId(id);
    }
}

// Local tracking is dropped before the body is asked to clear, so a refused clear is only logged
// and never retried.
void PtpSigmaDriver::clearImageId(uint8_t imageId)
{
    logFormat(ZQ_LOG_DEBUG, "ptp/sigma: clearing ImageID {}", imageId);
    m_tracked.erase(imageId);
    if (m_current == imageId) {
        m_current.reset();
        m_currentKeys.clear();
    }
    const std::optional<uint16_t> rc = sigmaClearImageDBSingle(m_device->session(), imageId);
    if (rc != PTP_RC_OK)
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: ClearImageDBSingle({}) failed (rc 0x{:04X})", imageId, rc.value_or(0));
}

// While the camera holds control, no request is tracked. Each reported ID's status is logged when
// it changes, a head ID is finished directly, and staged IDs are held in m_staged until the head
// reaches them.
void PtpSigmaDriver::checkClearedImageId(std::span<const uint16_t> changed, int64_t now)
{
    clearFinishedImageId();
    PtpSession& session = m_device->session();
    for (uint16_t wide : changed) {
        if (wide > 255)
            continue;
        const auto id = static_cast<uint8_t>(wide);
        std::optional<SigmaCaptStatus> s = sigmaGetCaptStatus(session, id);
        if (!s)
            continue;
        s->imageId = id;
        logImageId(*s);
        // A cleared ID that still names a destination and is not the head is reported as a lost
        // frame, at most once every 5 s.
        if (s->status == 0 && s->destination != 0 && id != s->head) {
            if (!m_lostFrameWarnedBefore || now - m_lostFrameWarned >= LOST_FRAME_QUIET_NS) {
                logFormat(ZQ_LOG_WARNING,
                          "ptp/sigma: ImageID {} is cleared but staged for destination {} - the camera has lost a "
                          "frame",
                          id, s->destination);
                m_lostFrameWarned = now;
                m_lostFrameWarnedBefore = true;
            }
        }
        if (id == s->head) {
            m_staged.erase(id);
            finishImageId(id, s->status, s->destination);
            continue;
        }
        if (s->status == 5 && (s->destination & STAGED_FOR_COMPUTER) != 0)
            m_staged.try_emplace(id, s->destination);
        // Once the head reaches an ID staged earlier, that frame is finished as staged with the
        // destination recorded for it.
        if (auto it = m_staged.find(s->head); it != m_staged.end()) {
            const uint8_t head = it->first;
            const uint8_t destination = it->second;
            m_staged.erase(it);
            finishImageId(head, 5, destination);
        }
    }
}

// While another frame is current its files are still being downloaded, so the call returns without
// acting.
void PtpSigmaDriver::finishImageId(uint8_t imageId, uint16_t status, uint8_t destination)
{
    if (m_current)
        return;
    // A staged frame becomes current only if the listing shows files; with none it stays
    // uncleared. The immediate clearFinishedImageId covers files that are already done.
    if (status == 5 && (destination & STAGED_FOR_COMPUTER) != 0) {
        const std::optional<std::set<SigmaFileKey>> keys = listFiles(destination);
        if (keys && !keys->empty()) {
            m_current = imageId;
            m_currentKeys = *keys;
            clearFinishedImageId();
        }
        return;
    }
    if (finishedStatus(status)) {
        clearImageId(imageId);
    } else if (failedStatus(status)) {
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: ImageID {} ended with CaptStatus 0x{:04X}", imageId, status);
        clearImageId(imageId);
    }
}

// Remembers the last logged status per ID so repeats are not logged; the map holds at most 256
// entries.
void PtpSigmaDriver::logImageId(const SigmaCaptStatus& s)
{
    String text(fmt::format("CaptStatus 0x{:04X} destination {}", s.status, s.destination));
    String& last = m_lastCaptStatus[s.imageId];
    if (text == last)
        return;
    logFormat(ZQ_LOG_DEBUG, "ptp/sigma: ImageID {}{} {} (head {} tail {})", s.imageId,
              s.imageId == s.head ? " (head)" : "", text, s.head, s.tail);
    last = text;
}

// A poll counts as stalled only while cameraStatus is 3, no ImageID changed and field 8 of group 0
// reads 0. Any other poll resets the watch and logs the recovery if a stall had been reported.
void PtpSigmaDriver::watchForStall(const std::optional<SigmaCamStatus2>& status, int64_t now)
{
    bool stalled = false;
    if (status && status->cameraStatus == 3 && status->changedImageIds.empty() && m_connected) {
        if (const std::optional<SigmaDataGroup> g1 = sigmaGetDataGroup(m_device->session(), 0))
            sigmaMergeDataGroup(m_groups[0], *g1);
        stalled = m_groups[0].has(8) && m_groups[0].fields[8] == 0;
    }
    if (!stalled) {
        if (m_stallReported)
            logFormat(ZQ_LOG_INFO, "ptp/sigma: the body is making images again");
        m_stallStarted = false;
        m_stallReported = false;
        return;
    }
    // The first stalled poll only stamps the start. The error is logged once after 5 s, along with
    // each ImageID from 0 to 28 that is not empty and the body's file listing.
    if (!m_stallStarted) {
        m_stallStarted = true;
        m_stallStart = now;
        return;
    }
    if (m_stallReported || now - m_stallStart < STALL_AFTER_NS)
        return;
    m_stallReported = true;
    logFormat(ZQ_LOG_ERROR,
              "ptp/sigma: the body has stopped making images - busy, its frame buffer full and no ImageID changing "
              "for {}s. Unplug the USB cable and plug it back in to recover",
              STALL_AFTER_NS / SECOND);
    PtpSession& session = m_device->session();
    for (uint8_t id = 0; id <= 28; ++id)
        if (const std::optional<SigmaCaptStatus> s = sigmaGetCaptStatus(session, id);
            s && (s->status != 0 || s->destination != 0))
            logFormat(ZQ_LOG_INFO,
                      "ptp/sigma: stalled ImageID {}: CaptStatus 0x{:04X} destination {} (database head {} tail {})",
                      id, s->status, s->destination, s->head, s->tail);
    if (const auto records = sigmaGetPictFileInfo2(session))
        for (const SigmaPictFileRecord& r : *records)
            logFormat(ZQ_LOG_INFO, "ptp/sigma: stalled with {} listed, {} bytes at 0x{:08X}", ptpDisplayName(r.name),
                      r.size, r.address);
}

// Lists the body's files, names them and prunes bookkeeping for files no longer listed. It
// announces each file not yet announced, grouped by base name, and returns the listed keys, or
// none when the listing fails.
std::optional<std::set<SigmaFileKey>> PtpSigmaDriver::listFiles(uint8_t destination)
{
    std::optional<std::vector<SigmaPictFileRecord>> records = sigmaGetPictFileInfo2(m_device->session());
    if (!records) {
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: GetPictFileInfo2 failed");
        return std::nullopt;
    }
    logFormat(ZQ_LOG_DEBUG, "ptp/sigma: GetPictFileInfo2 lists {} file(s)", records->size());
    std::set<SigmaFileKey> listed;
    for (SigmaPictFileRecord& r : *records) {
        // Names from the body become display text; a file without one is named by its address, and
        // without an extension it gets no trailing dot.
        if (r.name.empty())
            r.name = String(r.extension.empty() ? fmt::format("SIGMA_{:08X}", r.address)
                                                : fmt::format("SIGMA_{:08X}.{}", r.address, r.extension));
        r.name = ptpDisplayName(r.name.view());
        listed.insert(SigmaFileKey{r.address, r.name});
    }
    // Pruning bounds the maps to files the body still lists; a file that reappears later is
    // treated as new.
    const auto unlisted = [&](const SigmaFileKey& k) { return listed.count(k) == 0; };
    std::erase_if(m_announced, unlisted);
    std::erase_if(m_downloaded, unlisted);
    std::erase_if(m_attempts, [&](const auto& kv) { return unlisted(kv.first); });
    std::erase_if(m_groupOf, [&](const auto& kv) { return unlisted(kv.first); });

    // DSC1.DNG and DSC1.JPG share the base "DSC1" and form one group of two, with the DNG as
    // primary. Without a DNG, the first listed member is primary.
    std::map<std::string, std::vector<size_t>> groups;
    for (size_t i = 0; i < records->size(); ++i) {
        const SigmaPictFileRecord& r = (*records)[i];
        if (m_announced.count(SigmaFileKey{r.address, r.name}) == 0)
            groups[std::string(baseName(r.name.view()))].push_back(i);
    }
    const int64_t now = m_wallClock();
    for (const auto& [base, members] : groups) {
        size_t primary = members.front();
        for (size_t i : members)
            if ((*records)[i].extension.view() == "DNG")
                primary = i;
        const SigmaPictFileRecord& p = (*records)[primary];
        PtpShotGroup group;
        group.groupId = nextShotGroupId(m_lastGroupId, now);
        group.groupSize = static_cast<uint8_t>(std::min<size_t>(members.size(), 255));
        group.groupFormat = objectFormatOf(p.extension);
        group.nameHint = p.name;
        for (size_t k = 0; k < members.size(); ++k) {
            const SigmaPictFileRecord& r = (*records)[members[k]];
            const SigmaFileKey key{r.address, r.name};
            const uint32_t handle = m_nextHandle;
            // Handles count up from the current value and skip 0 on wrap: after 0xFFFFFFFF comes
            // 1.
            m_nextHandle = m_nextHandle == 0xFFFFFFFFu ? 1 : m_nextHandle + 1;
            m_announced.insert(key);
            m_files[handle] = r;
            PtpShotGroup mine = group;
            mine.groupIndex = static_cast<uint8_t>(std::min<size_t>(k, 255));
            mine.primary = members[k] == primary;
            // A file announced again after a failed download stays in its shot's group.
            if (auto known = m_groupOf.find(key); known != m_groupOf.end())
                mine = known->second;
            else
                m_groupOf[key] = mine;
            PtpObjectInfo info;
            info.objectFormat = objectFormatOf(r.extension);
            info.objectCompressedSize = r.size;
            info.imagePixWidth = r.width;
            info.imagePixHeight = r.height;
            info.filename = r.name;
            m_events.announceObject(handle, info, (destination & ON_CARD) == 0, true, mine);
        }
    }
    return listed;
}

// Each handle can be fetched once, because its record is removed before downloading. After a
// failure, the next listing announces the file again under a new handle, unless it has been given
// up on.
std::optional<PtpDownloadedObject> PtpSigmaDriver::fetchObject(uint32_t handle, const DownloadPieceSink& onPiece)
{
    auto it = m_files.find(handle);
    if (it == m_files.end())
        return std::nullopt;
    const SigmaPictFileRecord record = std::move(it->second);
    m_files.erase(it);
    const SigmaFileKey key{record.address, record.name};

    PtpPiecedDownload plan;
    plan.handle = handle;
    // The listing's size is a hint: the body says where the file ends.
    plan.size = record.size;
    plan.ends = false;
    plan.pieceBytes = CHUNK_BYTES;
    plan.limits.maxBytes = MAX_FILE_BYTES;
    plan.buffers = &m_device->downloadBuffers();
    // Only a busy answer is retried, up to 100 times with a 10 ms sleep; any other code ends the
    // download.
    plan.again = [&](std::optional<uint16_t> code, int failedBefore) {
        if (code != PTP_RC_DEVICE_BUSY || failedBefore >= MAX_BUSY_RETRIES)
            return false;
        m_sleep(BUSY_WAIT_NS);
        return true;
    };
    PtpSession& session = m_device->session();
    PtpDownloadResult got = ptpDownloadInPieces(
        plan,
        [&](uint64_t offset, uint32_t length, const PtpPieceSink& keep) {
            const std::optional<SigmaChunkResult> chunk =
                sigmaGetPictureChunk(session, record.address, static_cast<uint32_t>(offset), length,
                                     [&](std::span<const uint8_t> bytes) { keep(bytes); });
            // No answer gives a default PtpPieceAnswer, and a chunk without the more flag marks
            // the file's end.
            return chunk ? PtpPieceAnswer{chunk->code, !chunk->more} : PtpPieceAnswer{};
        },
        onPiece);
    switch (got.end) {
    case PtpDownloadEnd::Whole:
        break;
    case PtpDownloadEnd::TooLarge:
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: {} exceeds {} bytes - abandoning it", record.name, MAX_FILE_BYTES);
        break;
    case PtpDownloadEnd::Stalled:
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: {} download stalled at byte {}", record.name, got.data.size());
        break;
    case PtpDownloadEnd::Refused:
    case PtpDownloadEnd::Short:
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: {} download failed at byte {} (rc 0x{:04X})", record.name,
                  got.data.size(), got.code.value_or(0));
        break;
    case PtpDownloadEnd::NoMemory:
        break;
    }
    // Every end but Whole counts as a failed attempt, including NoMemory, which logs nothing here.
    if (got.end != PtpDownloadEnd::Whole) {
        retryDownload(key);
        return std::nullopt;
    }
    // Marking the key downloaded and dropping its attempt count may complete the current frame,
    // which clearFinishedImageId then clears on the body.
    m_downloaded.insert(key);
    m_attempts.erase(key);
    clearFinishedImageId();
    PtpDownloadedObject out;
    out.fileName = record.name;
    out.format = objectFormatOf(record.extension);
    out.width = record.width;
    out.height = record.height;
    out.data = got.takeBytes();
    return out;
}

// With GIVE_UP_AFTER at 3, the first and second failures (before 0 and 1) un-announce the file so
// that the next listing offers it again. The third failure (before 2) logs, keeps the file
// announced, and its count of 3 makes gaveUpOn true.
void PtpSigmaDriver::retryDownload(const SigmaFileKey& key)
{
    int32_t& count = m_attempts[key];
    const int32_t before = count;
    count = before + 1;
    if (before >= GIVE_UP_AFTER - 1)
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: giving up on {} after {} attempts", key.name, before + 1);
    else
        m_announced.erase(key);
    clearFinishedImageId();
}

bool PtpSigmaDriver::gaveUpOn(const SigmaFileKey& key) const
{
    const auto it = m_attempts.find(key);
    return it != m_attempts.end() && it->second >= GIVE_UP_AFTER;
}

bool PtpSigmaDriver::keyDone(const SigmaFileKey& key) const
{
    return m_downloaded.count(key) != 0 || gaveUpOn(key);
}

// The current frame is cleared on the body only when each of its listed files is downloaded or
// given up. Until then it stays current, and finishImageId makes no other frame current.
void PtpSigmaDriver::clearFinishedImageId()
{
    if (!m_current)
        return;
    for (const SigmaFileKey& key : m_currentKeys)
        if (!keyDone(key))
            return;
    const uint8_t id = *m_current;
    m_current.reset();
    m_currentKeys.clear();
    clearImageId(id);
}

} // namespace zq
