// The event list: the records and their log lines. Device thread only.
#include "camera/ptp/driver/ptp_events.h"

#include <algorithm>

#include "base/date.h"
#include "base/log.h"
#include "base/log_text.h"
#include "camera/ptp/device/ptp_device.h"

namespace zq {

namespace {

// Any value outside the four named outcomes is logged as "?" rather than failing, so the log line
// is always written.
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

} // namespace

// The " with N object(s)" suffix appears only when handles is non-empty; 3 handles on request 7
// logs "ptp: request 7 finished OK with 3 object(s)". The handles are moved into the queued event,
// so the vector taken by value ends up owned by the list.
void PtpEventList::finishRequestWithObjects(uint64_t id, DriverOutcome outcome, std::vector<uint32_t> handles)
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

// The debug line is written before the photo check, so an object that is then dropped still shows
// up in the log once at debug and once at info.
void PtpEventList::announceObject(uint32_t handle, const PtpObjectInfo& info, bool inBuffer, bool fetchNow,
                                  const PtpShotGroup& group)
{
    const String name = ptpDisplayName(info.filename.view());
    // groupIndex is zero-based and shown one-based: index 1 of a group of 2 logs ", 2 of 2";
    // single shots add nothing.
    const std::string place =
        group.groupSize > 1 ? fmt::format(", {} of {}", group.groupIndex + 1, group.groupSize) : "";
    logFormat(ZQ_LOG_DEBUG, "ptp: announcing {} ({} bytes, {}, {}{}{}){}", name.empty() ? String("(unnamed)") : name,
              info.objectCompressedSize, m_profile.objectFormatName(info.objectFormat), inBuffer ? "buffer" : "card",
              place, group.groupSize > 1 && group.primary ? ", primary" : "", fetchNow ? " - to fetch now" : "");
    // A kind of 0 means not a photo; nothing is queued for such an object.
    const auto format = static_cast<uint8_t>(ptpPhotoKind(info.objectFormat, name.view()));
    if (format == 0) {
        logFormat(ZQ_LOG_INFO, "ptp: {} (format 0x{:04x}) is not a photo - not recorded", logText(name),
                  info.objectFormat);
        return;
    }
    CameraDriverEvent e;
    e.kind = CameraDriverEventKind::ObjectAdded;
    // A capture date that does not parse becomes 0 instead of dropping the event.
    e.captureTime = parseCameraDateTime(info.captureDate.view()).value_or(0);
    e.groupId = group.groupId;
    e.fileName = name;
    e.handle = handle;
    e.size = info.objectCompressedSize;
    // An object that reports no pixel size takes the profile's sensor size; a negative profile
    // value is clamped to 0 before the unsigned cast.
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
    // groupFormat is never 0 here: if the group's format classifies as no photo kind, the object's
    // own kind is used instead.
    e.groupFormat = groupFormat != 0 ? groupFormat : format;
    m_events.push_back(std::move(e));
}

void PtpEventList::reportProgress(uint64_t id, uint64_t done, uint64_t total)
{
    CameraDriverEvent e;
    e.kind = CameraDriverEventKind::Progress;
    e.id = id;
    e.done = done;
    e.total = total;
    m_events.push_back(std::move(e));
}

// Swapping with an empty vector hands out every event in push order and leaves m_events empty, so
// nothing is delivered twice.
std::vector<CameraDriverEvent> PtpEventList::take()
{
    std::vector<CameraDriverEvent> out;
    out.swap(m_events);
    return out;
}

} // namespace zq
