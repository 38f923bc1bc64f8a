// A camera driver run by a script: the test announces objects, finishes requests, fails
// downloads, makes the camera slow or lost. The shared ScriptedCamera is changed by the test
// thread and read by the device thread, under its own mutex; busySince is an atomic.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "camera/camera_driver.h"

namespace zqtest {

// A memory card in the scripted camera: storages holding folders and files, with the faults a
// card read can meet.
struct ScriptedCard {
    struct Entry {
        uint32_t handle = 0;
        uint32_t storage = 0;
        uint32_t parent = 0; // 0: the storage's root
        std::string name;
        bool folder = false;
        uint8_t kind = 0; // FileFormat as the camera reports it
        zq::Bytes data;
        int64_t captureTime = 0;
        zq::Bytes thumbnail;
        std::optional<uint32_t> claimedSize; // the size the description gives, when not the data's
    };

    bool readable = true;      // beginCardAccess
    bool storagesFail = false; // cardStorages gives none
    std::vector<uint32_t> storages;
    std::vector<Entry> entries;
    // Extra handles a listing gives under a parent (storage, parent), e.g. a folder naming itself.
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> extraHandles;
    std::set<std::pair<uint32_t, uint32_t>> listingFails; // (storage, parent)
    std::set<uint32_t> infoFails;
    std::set<uint32_t> readFails;
    uint32_t extraReadBytes = 0; // a read gives this many bytes more than asked

    const Entry* find(uint32_t handle) const;
};

class ScriptedCamera {
public:
    // One file of a shot as the driver announces it, with the bytes a download gives.
    struct Object {
        zq::CameraDriverEvent event; // kind, handle and the rest; kind is set to ObjectAdded
        zq::Bytes data;
        bool failDownload = false;
    };

    // Set before the engine starts.
    zq::CameraIdentity identity{"Quorin Test", "Scripted Body", "0042"};
    bool connectOk = true;
    std::optional<uint64_t> shutterCount;
    // What describeSettings returns; applySetting changes the value of a described kind.
    std::vector<zq::SettingDescriptor> settings;
    // Outcome codes that finish later requests; capture also announces `captureObjects`.
    uint8_t settingOutcome = 0;
    uint8_t captureOutcome = 0;
    bool finishCaptures = true; // false: captures stay open until finish() or the camera is lost
    std::vector<Object> captureObjects;
    bool injectSupported = false;

    // Announced at the driver's next tick.
    void announce(Object object);
    void finish(uint64_t requestId, uint8_t outcome);
    void setLost() { m_lost = true; }
    // While held, a download waits (with busySince set) until released.
    void holdDownloads();
    void releaseDownloads();
    // True once a download is waiting in a hold.
    bool waitDownloadHeld(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // The card; change it only through withCard once the engine runs.
    ScriptedCard card;
    void withCard(const std::function<void(ScriptedCard&)>& change);
    // Card calls of one kind ("card-read", "card-info"...) after the next `allowed` ones wait
    // until released.
    void holdCardCallsAfter(const std::string& kind, size_t allowed);
    void releaseCardCalls();
    // True once a card call is waiting in a hold.
    bool waitCardCallHeld(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // What the engine asked, one line each: "connect", "capture 5", "setting 10 value=host raw=-"...
    std::vector<std::string> calls() const;
    // Waits until `count` calls starting with `prefix` were made; false at the deadline.
    bool waitCalls(const std::string& prefix, size_t count,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool destroyed() const { return m_destroyed; }

private:
    friend class ScriptedDriver;
    void note(std::string call);
    // Waits in a hold set for this kind of card call; the lock is the camera's mutex.
    void holdCardCall(const std::string& kind, std::unique_lock<std::mutex>& lock);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<zq::CameraDriverEvent> m_queued;
    std::map<uint32_t, Object> m_objects;
    std::vector<std::string> m_calls;
    bool m_hold = false;
    bool m_held = false;
    std::string m_cardHoldKind;
    std::optional<size_t> m_cardCallsAllowed;
    bool m_cardCallHeld = false;
    std::atomic<bool> m_lost{false};
    std::atomic<int64_t> m_busySince{0};
    std::atomic<bool> m_destroyed{false};
};

std::unique_ptr<zq::CameraDriver> makeScriptedDriver(std::shared_ptr<ScriptedCamera> camera);

// An object of a shot: a file with its handle, name, format and group fields.
ScriptedCamera::Object shotFile(uint32_t handle, const std::string& name, uint8_t format, zq::Bytes data,
                                uint64_t group = 0, uint8_t groupSize = 1, uint8_t groupIndex = 0, bool primary = true,
                                uint8_t groupFormat = 0);

} // namespace zqtest
