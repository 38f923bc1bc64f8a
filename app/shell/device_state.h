// What the window knows of the core's devices and requests, from the core's events: which devices
// are tethered and which camera each is, which are opening or not answering, and which camera
// commands and requests are still awaited. intake runs on the core's event thread, every other
// call on the UI thread; m_mutex guards all the state and the sink, and nothing is called out of
// here while it is held.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "event/event_message.h"

namespace quorin {

struct TetheredCamera {
    int32_t device = 0;
    int64_t cameraRowId = 0;
};

// Camera command kinds.
inline constexpr int COMMAND_CAPTURE = 1;
inline constexpr int COMMAND_FOCUS = 2;

class DeviceState {
public:
    // Called on the event thread with the kind of every verified event.
    using Sink = std::function<void(zq::EventKind)>;
    using Now = std::function<std::chrono::steady_clock::time_point()>;

    explicit DeviceState(Now now);
    DeviceState(const DeviceState&) = delete;
    DeviceState& operator=(const DeviceState&) = delete;

    // The core's event callback; `user` is the DeviceState.
    static void onEvent(void* user, const uint8_t* data, size_t size);
    void intake(const uint8_t* data, size_t size);

    void setSink(Sink sink);
    Sink sink() const;
    // The core stopped: it answers nothing more, so nothing is awaited from it, and the sink goes.
    void clear();

    std::optional<TetheredCamera> currentCamera() const;
    bool cameraOpening() const;
    bool cameraSilent() const;
    // Reads and clears the flag.
    bool takeStoppedAnswering();

    void trackCommand(uint64_t requestId, int kind);
    int commandState();
    bool commandPending();
    void trackRequest(uint64_t requestId);
    bool requestPending(uint64_t requestId) const;
    // The request's RequestDone said it did not succeed (the newest few are kept).
    bool requestFailed(uint64_t requestId) const;

private:
    struct Command {
        int kind = 0;
        std::chrono::steady_clock::time_point sentAt;
        bool done = false;
    };

    // Done commands sent 1.5 s ago or more go; commands not done stay. m_mutex held.
    void pruneCommands(std::chrono::steady_clock::time_point now);

    Now m_now;
    mutable std::mutex m_mutex;
    std::map<int32_t, int64_t> m_devices;
    bool m_stoppedAnswering = false;
    std::set<int32_t> m_opening;
    std::set<int32_t> m_silent;
    std::map<uint64_t, Command> m_commands;
    std::set<uint64_t> m_awaited;
    // Request ids whose RequestDone arrived before anyone tracked them (a library request answers
    // on the event thread while its sender still holds the id): the newest few, oldest first.
    std::deque<uint64_t> m_doneEarly;
    // Request ids whose RequestDone carried a status other than Ok: the newest few, oldest first.
    std::deque<uint64_t> m_failed;
    Sink m_sink;
};

} // namespace quorin
