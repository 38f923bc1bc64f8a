// The scripted camera driver of the engine tests.
#include "support/scripted_camera.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/platform.h"

namespace zqtest {

namespace {

// busySince is kept in steady-clock microseconds: 2,500,000 ns becomes 2500.
int64_t steadyMicros()
{
    return zq::steadyNanos() / 1000;
}

} // namespace

// The event's kind is forced to ObjectAdded whatever the caller set. The event waits in the queue
// for the next tick, and the object is stored by handle so downloadObject can give its bytes;
// announcing a handle again replaces the stored object and queues a second event.
void ScriptedCamera::announce(Object object)
{
    std::lock_guard lock(m_mutex);
    object.event.kind = zq::CameraDriverEventKind::ObjectAdded;
    m_queued.push_back(object.event);
    m_objects[object.event.handle] = std::move(object);
}

// The outcome byte is cast straight to DriverOutcome; the event is built before the lock is taken
// and comes out at the next tick, after any events already queued.
void ScriptedCamera::finish(uint64_t requestId, uint8_t outcome)
{
    zq::CameraDriverEvent event;
    event.kind = zq::CameraDriverEventKind::RequestFinished;
    event.id = requestId;
    event.result = static_cast<zq::DriverOutcome>(outcome);
    std::lock_guard lock(m_mutex);
    m_queued.push_back(std::move(event));
}

void ScriptedCamera::holdDownloads()
{
    std::lock_guard lock(m_mutex);
    m_hold = true;
}

// notify_all wakes downloads parked in downloadObject, which share m_changed with the other waits.
void ScriptedCamera::releaseDownloads()
{
    std::lock_guard lock(m_mutex);
    m_hold = false;
    m_changed.notify_all();
}

// m_held is true only while a download sits in the hold, so a wait begun after release returns
// false at the deadline.
bool ScriptedCamera::waitDownloadHeld(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_held; });
}

// Returns a copy taken under the lock, since the device thread keeps appending.
std::vector<std::string> ScriptedCamera::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

// rfind at position 0 is a prefix test: prefix "card" counts both "card-begin" and "card-list 1
// 0". note() wakes this wait on every call.
bool ScriptedCamera::waitCalls(const std::string& prefix, size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        size_t n = 0;
        for (const std::string& call : m_calls)
            n += call.rfind(prefix, 0) == 0;
        return n >= count;
    });
}

void ScriptedCamera::note(std::string call)
{
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
    m_changed.notify_all();
}

// The first entry with this handle in vector order; nullptr when there is none.
const ScriptedCard::Entry* ScriptedCard::find(uint32_t handle) const
{
    for (const Entry& entry : entries) {
        if (entry.handle == handle)
            return &entry;
    }
    return nullptr;
}

// The change runs under the camera's mutex, so a card call on the device thread sees it whole or
// not at all.
void ScriptedCamera::withCard(const std::function<void(ScriptedCard&)>& change)
{
    std::lock_guard lock(m_mutex);
    change(card);
}

// Replaces any earlier hold; only calls of this one kind count against `allowed`.
void ScriptedCamera::holdCardCallsAfter(const std::string& kind, size_t allowed)
{
    std::lock_guard lock(m_mutex);
    m_cardHoldKind = kind;
    m_cardCallsAllowed = allowed;
}

// Clearing the count ends the hold for every waiting call and lets all later calls through.
void ScriptedCamera::releaseCardCalls()
{
    std::lock_guard lock(m_mutex);
    m_cardCallsAllowed.reset();
    m_changed.notify_all();
}

bool ScriptedCamera::waitCardCallHeld(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_cardCallHeld; });
}

// The caller passes its lock on m_mutex, which wait_for releases while parked. With allowed 2 for
// "card-read", the first two reads take the count to 0 and pass; the third and each later read
// parks until releaseCardCalls.
void ScriptedCamera::holdCardCall(const std::string& kind, std::unique_lock<std::mutex>& lock)
{
    if (!m_cardCallsAllowed || kind != m_cardHoldKind)
        return;
    if (*m_cardCallsAllowed > 0) {
        --*m_cardCallsAllowed;
        return;
    }
    m_cardCallHeld = true;
    m_changed.notify_all();
    // Bounded, so a test that forgets to release cannot hang the suite.
    m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return !m_cardCallsAllowed.has_value(); });
    // Cleared whether the hold was released or the 30 seconds ran out.
    m_cardCallHeld = false;
}

// Forwards each driver call to the shared ScriptedCamera; sharing ownership keeps the test's
// camera alive after the driver is dropped, and the destructor sets the flag that destroyed()
// reports.
class ScriptedDriver final : public zq::CameraDriver {
public:
    explicit ScriptedDriver(std::shared_ptr<ScriptedCamera> camera) : m_camera(std::move(camera)) {}
    ~ScriptedDriver() override { m_camera->m_destroyed = true; }

    // Noted before returning connectOk, so a refused connect still appears in calls().
    bool connect() override
    {
        m_camera->note("connect");
        return m_camera->connectOk;
    }
    zq::CameraIdentity identity() override { return m_camera->identity; }
    std::optional<uint64_t> shutterCount() override { return m_camera->shutterCount; }
    bool disconnect() override { return true; }
    bool isLost() override { return m_camera->m_lost; }
    int64_t busySince() override { return m_camera->m_busySince; }

    // Objects are queued before the RequestFinished event, so one tick delivers the shot's files
    // ahead of the capture's outcome.
    void capture(uint64_t id) override
    {
        m_camera->note(fmt::format("capture {}", id));
        for (const ScriptedCamera::Object& object : m_camera->captureObjects)
            m_camera->announce(object);
        if (m_camera->finishCaptures)
            m_camera->finish(id, m_camera->captureOutcome);
    }
    void autofocus(uint64_t id) override
    {
        m_camera->note(fmt::format("autofocus {}", id));
        m_camera->finish(id, 0);
    }
    // The photo bytes are ignored; without injectSupported nothing is queued and the call returns
    // false.
    bool injectPhoto(uint64_t id, std::span<const uint8_t>) override
    {
        m_camera->note(fmt::format("inject {}", id));
        if (!m_camera->injectSupported)
            return false;
        m_camera->finish(id, 0);
        return true;
    }
    // The value and raw fields print as "-" when absent. Only outcome 0 with a value changes
    // descriptors, every one of that kind; raw alone changes none.
    void applySetting(uint64_t id, uint16_t kind, const zq::SettingTarget& target) override
    {
        m_camera->note(fmt::format("setting {} value={} raw={}", kind, target.value ? target.value->view() : "-",
                                   target.raw ? std::to_string(*target.raw) : "-"));
        if (m_camera->settingOutcome == 0 && target.value) {
            for (zq::SettingDescriptor& d : m_camera->settings) {
                if (d.kind == kind)
                    d.value = *target.value;
            }
        }
        m_camera->finish(id, m_camera->settingOutcome);
    }
    // Nothing is queued for the cancelled request.
    void cancel(uint64_t) override {}

    // swap hands over every queued event and leaves the queue empty in one step under the lock;
    // the time argument is unused.
    std::vector<zq::CameraDriverEvent> tick(int64_t) override
    {
        std::lock_guard lock(m_camera->m_mutex);
        std::vector<zq::CameraDriverEvent> events;
        events.swap(m_camera->m_queued);
        return events;
    }
    std::vector<zq::SettingDescriptor> describeSettings() override { return m_camera->settings; }

    // note() is called before taking m_mutex because note locks it too and std::mutex is not
    // recursive. busySince stays set through any hold and returns to 0 after; an unknown handle or
    // failDownload gives no object.
    std::optional<zq::CameraDownloadedObject> downloadObject(uint32_t handle) override
    {
        m_camera->note(fmt::format("download {}", handle));
        std::unique_lock lock(m_camera->m_mutex);
        m_camera->m_busySince = steadyMicros();
        if (m_camera->m_hold) {
            m_camera->m_held = true;
            m_camera->m_changed.notify_all();
            // Bounded, so a test that forgets to release cannot hang the suite.
            m_camera->m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return !m_camera->m_hold; });
            m_camera->m_held = false;
        }
        m_camera->m_busySince = 0;
        const auto it = m_camera->m_objects.find(handle);
        if (it == m_camera->m_objects.end() || it->second.failDownload)
            return std::nullopt;
        zq::CameraDownloadedObject object;
        object.fileName = it->second.event.fileName;
        object.data = it->second.data;
        return object;
    }

    bool beginCardAccess() override
    {
        m_camera->note("card-begin");
        std::lock_guard lock(m_camera->m_mutex);
        return m_camera->card.readable;
    }
    void endCardAccess() override { m_camera->note("card-end"); }
    // storagesFail gives nullopt, unlike an empty storages list, which is a successful answer.
    std::optional<std::vector<uint32_t>> cardStorages() override
    {
        m_camera->note("card-storages");
        std::lock_guard lock(m_camera->m_mutex);
        if (m_camera->card.storagesFail)
            return std::nullopt;
        return m_camera->card.storages;
    }
    // Listing failures are checked first. Matching entries come in vector order, then extraHandles
    // for the same (storage, parent), so a listing can name a handle twice.
    std::optional<std::vector<uint32_t>> cardObjectHandles(uint32_t storage, uint32_t parent) override
    {
        m_camera->note(fmt::format("card-list {} {}", storage, parent));
        std::lock_guard lock(m_camera->m_mutex);
        const ScriptedCard& card = m_camera->card;
        if (card.listingFails.count({storage, parent}))
            return std::nullopt;
        std::vector<uint32_t> handles;
        for (const ScriptedCard::Entry& entry : card.entries) {
            if (entry.storage == storage && entry.parent == parent)
                handles.push_back(entry.handle);
        }
        if (const auto extra = card.extraHandles.find({storage, parent}); extra != card.extraHandles.end())
            handles.insert(handles.end(), extra->second.begin(), extra->second.end());
        return handles;
    }
    std::optional<zq::CardObjectInfo> cardObjectInfo(uint32_t handle) override
    {
        m_camera->note(fmt::format("card-info {}", handle));
        std::unique_lock lock(m_camera->m_mutex);
        // The hold comes before the lookup, so a card changed through withCard during the hold is
        // what the call reads.
        m_camera->holdCardCall("card-info", lock);
        const ScriptedCard::Entry* entry = m_camera->card.find(handle);
        if (!entry || m_camera->card.infoFails.count(handle))
            return std::nullopt;
        zq::CardObjectInfo info;
        info.handle = entry->handle;
        info.storage = entry->storage;
        info.fileName = entry->name;
        info.isFolder = entry->folder;
        info.kind = entry->kind;
        // claimedSize wins over the data's length, letting a description disagree with what reads
        // return.
        info.size = entry->claimedSize.value_or(static_cast<uint32_t>(entry->data.size()));
        info.captureTime = entry->captureTime;
        return info;
    }
    std::optional<zq::Bytes> cardThumbnail(uint32_t handle) override
    {
        m_camera->note(fmt::format("card-thumb {}", handle));
        std::lock_guard lock(m_camera->m_mutex);
        const ScriptedCard::Entry* entry = m_camera->card.find(handle);
        // An empty thumbnail counts as none.
        if (!entry || entry->thumbnail.empty())
            return std::nullopt;
        return entry->thumbnail;
    }
    std::optional<zq::Bytes> cardRead(uint32_t handle, uint64_t offset, uint32_t length) override
    {
        m_camera->note(fmt::format("card-read {} {} {}", handle, offset, length));
        std::unique_lock lock(m_camera->m_mutex);
        m_camera->holdCardCall("card-read", lock);
        const ScriptedCard& card = m_camera->card;
        const ScriptedCard::Entry* entry = card.find(handle);
        // An offset equal to the data size passes and reads zero data bytes.
        if (!entry || card.readFails.count(handle) || offset > entry->data.size())
            return std::nullopt;
        const uint64_t available = entry->data.size() - offset;
        // With 10 bytes of data, offset 8, length 4 and extraReadBytes 3: available is 2, two data
        // bytes are copied, then the piece is padded to 5 with the byte 0xEE.
        const uint64_t count = std::min<uint64_t>(available, length) + card.extraReadBytes;
        std::vector<uint8_t> piece(entry->data.data() + offset,
                                   entry->data.data() + offset + std::min<uint64_t>(available, length));
        piece.resize(count, 0xEE);
        return zq::Bytes(std::move(piece));
    }

private:
    std::shared_ptr<ScriptedCamera> m_camera;
};

std::unique_ptr<zq::CameraDriver> makeScriptedDriver(std::shared_ptr<ScriptedCamera> camera)
{
    return std::make_unique<ScriptedDriver>(std::move(camera));
}

ScriptedCamera::Object shotFile(uint32_t handle, const std::string& name, uint8_t format, zq::Bytes data,
                                uint64_t group, uint8_t groupSize, uint8_t groupIndex, bool primary,
                                uint8_t groupFormat)
{
    ScriptedCamera::Object object;
    object.event.handle = handle;
    object.event.fileName = name;
    object.event.format = format;
    object.event.fetchNow = true;
    object.event.groupId = group;
    object.event.groupSize = groupSize;
    object.event.groupIndex = groupIndex;
    object.event.primary = primary;
    // groupFormat 0 means the file's own format; fetchNow is always set, and the kind is left for
    // announce to set.
    object.event.groupFormat = groupFormat != 0 ? groupFormat : format;
    object.data = std::move(data);
    return object;
}

} // namespace zqtest
