// The virtual camera's slot, driver and fault delays. A slot and its driver are used on the
// camera's device thread; the faults are shared with the backend thread (atomics and a mutex).
#include "camera/camera_virtual_driver.h"

#include <chrono>
#include <vector>

#include "base/large_buffer.h"
#include "base/log.h"
#include "base/log_text.h"
#include "imaging/image_size.h"
#include "messages/request_message.h"
#include "storage/photo_file_io.h"

namespace zq {

// Implements a camera that takes no pictures by itself. Injected photos come from a file or from
// request bytes, are checked as pictures and are stored in a slot under growing frame numbers. The
// next tick announces them as objects to fetch, and downloadObject hands each frame out once.
// Capture, autofocus and setting requests finish as unsupported through the same queued-event path
// that reports injection results. Shared fault counters and delays can slow or fail downloads, and
// close and cancel end those delays early through one mutex and condition variable.
bool VirtualFaults::consume(std::atomic<uint32_t>& counter)
{
    uint32_t value = counter.load();
    while (value != 0) {
        if (counter.compare_exchange_weak(value, value - 1))
            return true;
    }
    return false;
}

void VirtualFaults::close()
{
    // The flag is set under the wait mutex, so a waiter cannot check it just before it changes and
    // then sleep through the notify. It stays set, so later sleeps end at once.
    std::lock_guard lock(m_waitMutex);
    m_closing = true;
    m_wake.notify_all();
}

void VirtualFaults::cancel(FaultDelayCancel& token)
{
    std::lock_guard lock(m_waitMutex);
    token.cancelled = true;
    m_wake.notify_all();
}

bool sleepFaultDelay(VirtualFaults& faults, uint32_t ms, const FaultDelayCancel* token)
{
    if (ms == 0)
        return true;
    // A request for 120000 ms waits 60000 ms; the steady clock keeps changes to wall-clock time
    // from stretching or shortening the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(ms, MAX_FAULT_DELAY_MS));
    std::unique_lock lock(faults.m_waitMutex);
    // The predicate is checked before any sleep, so after close or a cancel the call returns false
    // without waiting. wait_until yields the predicate's final value, which is true only when the
    // wait was cut short.
    const bool cut = faults.m_wake.wait_until(
        lock, until, [&] { return faults.m_closing || (token != nullptr && token->cancelled); });
    return !cut;
}

uint8_t virtualFileFormat(std::string_view name)
{
    // Lowercasing first makes "IMG_01.JPG" map to 1 just like "img_01.jpg"; "a.cr3" falls through
    // to 2.
    const String lower = asciiLower(name);
    const std::string_view text = lower.view();
    if (text.ends_with(".jpg") || text.ends_with(".jpeg"))
        return 1;
    if (text.ends_with(".heif") || text.ends_with(".heic") || text.ends_with(".hif"))
        return 3;
    return 2;
}

String virtualSerialNumber(uint32_t slot, std::string_view nodeUuid)
{
    if (nodeUuid.empty())
        return String(fmt::format("VIRTUAL-{:07}", uint64_t(slot) + 1));
    // Only the last 12 characters of a longer node id are kept; a shorter id is used whole.
    const std::string_view tail = nodeUuid.size() > 12 ? nodeUuid.substr(nodeUuid.size() - 12) : nodeUuid;
    return String(fmt::format("VIRTUAL-{:07}-{}", uint64_t(slot) + 1, tail));
}

VirtualSlot::VirtualSlot(std::shared_ptr<VirtualFaults> faults, std::shared_ptr<FaultDelayCancel> cancel)
    : m_faults(std::move(faults)), m_cancel(std::move(cancel))
{
}

bool VirtualSlot::addFrame(const String& name, const Bytes& bytes)
{
    if (name.empty() || bytes.empty())
        return false;
    // A camera hands over pictures only: bytes of no known picture kind would become a 0 x 0
    // photo whose renditions can never be made.
    const ImageSize size = probeImageSize(bytes.span());
    if (!size.found || size.width == 0 || size.height == 0) {
        logFormat(ZQ_LOG_WARNING, "virtual camera: \"{}\" is not a picture; not injected", logText(name.view()));
        return false;
    }
    std::lock_guard lock(m_mutex);
    // Frame numbers start at 1 and only grow, so a slot does not give one number to two frames.
    const uint64_t frame = m_nextFrame++;
    m_frames.emplace(frame, bytes);
    m_pending.push_back({frame, name});
    return true;
}

namespace {

// The whole regular file in a buffer of `pool`; empty when it cannot be read whole.
Bytes readInjectedFile(const String& path, BufferPool& pool)
{
    const std::unique_ptr<FileReader> reader = FileReader::open(path);
    // An empty file is refused like an unreadable one, as is any file larger than
    // MAX_INJECT_FILE_BYTES.
    if (!reader || reader->size() == 0 || reader->size() > MAX_INJECT_FILE_BYTES)
        return Bytes();
    const auto size = static_cast<size_t>(reader->size());
    std::vector<uint8_t> buffer = pool.take(size);
    adviseHugePages(buffer);
    // Only growth past what the buffer held before is zeroed; every byte is read over.
    buffer.resize(size);
    if (reader->read(0, buffer) != size) {
        // After a short read the buffer goes back to the pool instead of being dropped.
        pool.give(std::move(buffer));
        return Bytes();
    }
    return pool.share(std::move(buffer));
}

} // namespace

bool VirtualSlot::addFile(const String& path, const String& name)
{
    const Bytes bytes = readInjectedFile(path, m_files);
    if (bytes.empty()) {
        logFormat(ZQ_LOG_WARNING, "virtual camera: cannot read \"{}\" to inject", logText(path.view()));
        return false;
    }
    String frameName = name;
    if (frameName.empty()) {
        const std::string_view text = path.view();
        const size_t cut = text.find_last_of("/\\");
        // With no name given, "/photos/a.jpg" or "C:\photos\a.jpg" becomes "a.jpg".
        frameName = String(cut == std::string_view::npos ? text : text.substr(cut + 1));
    }
    return addFrame(frameName, bytes);
}

std::list<VirtualSlot::Pending> VirtualSlot::takeAnnouncements()
{
    std::lock_guard lock(m_mutex);
    std::list<Pending> taken;
    // The swap holds the lock only for the exchange and hands back every pending announcement in
    // the order it was injected.
    taken.swap(m_pending);
    return taken;
}

std::optional<Bytes> VirtualSlot::takeFrame(uint64_t frame)
{
    sleepFaultDelay(*m_faults, m_faults->downloadDelayMs.load(), m_cancel.get());
    if (VirtualFaults::consume(m_faults->failDownload))
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    const auto it = m_frames.find(frame);
    if (it == m_frames.end())
        return std::nullopt;
    Bytes bytes = std::move(it->second);
    // Erasing the frame lets it be downloaded only once; a second request for it finds nothing.
    m_frames.erase(it);
    return bytes;
}

CameraVirtualDriver::CameraVirtualDriver(std::unique_ptr<VirtualSlot> slot, uint32_t slotNumber, String nodeUuid)
    : m_slot(std::move(slot)), m_slotNumber(slotNumber), m_nodeUuid(std::move(nodeUuid))
{
}

CameraIdentity CameraVirtualDriver::identity()
{
    m_deviceThread.check("virtual camera driver");
    return {String("Quorin"), String("Virtual Camera"), virtualSerialNumber(m_slotNumber, m_nodeUuid.view())};
}

void CameraVirtualDriver::refuseRequest(uint64_t requestId)
{
    // Refusals are queued like any other outcome and reach the engine on the next tick.
    finishRequest(requestId, DriverOutcome::Unsupported);
}

void CameraVirtualDriver::finishRequest(uint64_t requestId, DriverOutcome outcome)
{
    CameraDriverEvent event;
    event.kind = CameraDriverEventKind::RequestFinished;
    event.id = requestId;
    event.result = outcome;
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
}

bool CameraVirtualDriver::injectPhoto(uint64_t requestId, std::span<const uint8_t> requestBytes)
{
    m_deviceThread.check("virtual camera driver");
    const Bytes copy(requestBytes);
    const Request* request = verifyRequest(copy);
    // False means the request was not handled, because it failed verification or carries another
    // body; every InjectPhoto returns true with its outcome queued.
    if (!request || request->body_type() != RequestBody::InjectPhoto)
        return false;
    const InjectPhoto* body = request->body_as_InjectPhoto();
    if (!body) {
        finishRequest(requestId, DriverOutcome::Failed);
        return true;
    }
    const bool hasPath = body->path() && body->path()->size() > 0;
    const bool hasBytes = body->bytes() && body->bytes()->size() > 0;
    // Equal flags mean the request gave both a path and bytes, or neither.
    if (hasPath == hasBytes) {
        logFormat(ZQ_LOG_WARNING, "virtual camera: InjectPhoto needs exactly one of path or bytes (got {})",
                  hasPath ? "both" : "neither");
        finishRequest(requestId, DriverOutcome::Failed);
        return true;
    }
    const String name = body->name() ? String(body->name()->string_view()) : String();
    bool ok = false;
    if (hasPath)
        ok = m_slot->addFile(String(body->path()->string_view()), name);
    else
        ok = m_slot->addFrame(name, Bytes(std::span<const uint8_t>(body->bytes()->data(), body->bytes()->size())));
    finishRequest(requestId, ok ? DriverOutcome::Ok : DriverOutcome::Failed);
    return true;
}

std::vector<CameraDriverEvent> CameraVirtualDriver::tick(int64_t steadyNowNs)
{
    m_deviceThread.check("virtual camera driver");
    // Nanoseconds are divided by 1000 for the buffer pool's microsecond idle clock.
    m_slot->releaseIdleBuffers(steadyNowNs / 1000);
    std::vector<CameraDriverEvent> events;
    for (VirtualSlot::Pending& frame : m_slot->takeAnnouncements()) {
        CameraDriverEvent event;
        event.kind = CameraDriverEventKind::ObjectAdded;
        // Handles are 32 bits wide; four billion injections into one open camera do not happen.
        event.handle = static_cast<uint32_t>(frame.frame);
        event.fileName = frame.name;
        event.format = virtualFileFormat(frame.name.view());
        event.groupFormat = event.format;
        event.inBuffer = true;
        event.fetchNow = true;
        {
            std::lock_guard lock(m_mutex);
            // The name is kept per handle because downloadObject gets only the handle.
            m_names[event.handle] = frame.name;
        }
        events.push_back(std::move(event));
    }
    // Queued request outcomes come after the announcements, so an injection's ObjectAdded precedes
    // its RequestFinished within one tick.
    std::lock_guard lock(m_mutex);
    for (CameraDriverEvent& event : m_events)
        events.push_back(std::move(event));
    m_events.clear();
    return events;
}

std::optional<CameraDownloadedObject> CameraVirtualDriver::downloadObject(uint32_t handle)
{
    m_deviceThread.check("virtual camera driver");
    std::optional<Bytes> frame = m_slot->takeFrame(handle);
    String name;
    {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_names.find(handle); it != m_names.end()) {
            name = it->second;
            // The name is removed whether or not the frame itself was found.
            m_names.erase(it);
        }
    }
    if (!frame)
        return std::nullopt;
    CameraDownloadedObject object;
    object.fileName = name;
    object.data = std::move(*frame);
    return object;
}

} // namespace zq
