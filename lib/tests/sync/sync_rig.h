// The sync engine's test rig: a library with the event queue open, the engine's clients made over
// the in-memory fakes, and one wake-up that every HTTP call, log line and event rings, so that a
// test waits for a state with a deadline instead of sleeping. The fakes are called from the
// engine's threads; the rig's counters are atomics and its hold has its own mutex.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "net/sync_timings.h"
#include "support/event_recorder.h"
#include "support/fake_http_client.h"
#include "support/fake_ws_client.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "sync/sync_engine.h"

namespace zqtest {

// The bearer token of every engine test; the rig fails a test whose log shows it.
inline constexpr const char* SYNC_TOKEN = "tok-5d2e9a41";

// Rung from any thread; a waiter re-reads its condition at every ring. The condition is read
// without the mutex, so it may take the log's or the database's locks.
class Wakeup {
public:
    void ring();
    // True once `done` holds; false if it still does not at the deadline.
    bool until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    std::mutex m_mutex;
    std::condition_variable m_rung;
    std::atomic<uint64_t> m_rings{0};
};

class SyncRig : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Timings for the engine: the real ones unless a test shortens some.
    void useTimings(const zq::SyncTimings& timings);
    // Posts to a path ending so wait until release() or the engine's abort flag; one that the
    // abort ended fails as a broken exchange would.
    void holdPosts(std::string pathSuffix);
    void release();

    // The library row's sync state: "off", "on", "unauthorized", "other_account".
    std::string syncState();
    // Every event posted before the call has been delivered, to the engine's listener first.
    void drainEvents();
    size_t posts(const std::string& pathSuffix) const { return http.callsTo("POST", pathSuffix).size(); }
    bool logged(const std::string& text) const { return m_log.count(text) > 0; }

    TempDir m_dir;
    Wakeup wake;
    LogCapture m_log{[this](const LogLine&) { wake.ring(); }};
    EventRecorder m_events;

    FakeHttpClient http;
    FakeWsClient relay;
    std::atomic<bool> failHttpMake{false};
    std::atomic<bool> failWsMake{false};
    std::atomic<int> httpMade{0};
    std::atomic<int> wsMade{0};
    std::atomic<int> httpAlive{0};
    std::atomic<int> held{0};        // posts waiting at the hold now
    std::atomic<int> heldAborted{0}; // posts the abort flag let go

    // Shared by the clients of the rig; read by the forwarding clients.
    struct Hold {
        std::mutex mutex;
        std::condition_variable released;
        std::string pathSuffix;
        bool open = true;
    } m_hold;

private:
    class ForwardingHttp;
    class ForwardingWs;
    void installClients();

    zq::SyncTimings m_timings;
    uint64_t m_marker = 0;
};

} // namespace zqtest
