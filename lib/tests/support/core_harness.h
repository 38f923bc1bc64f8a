// Opens the core through its entry points on a temporary library folder, with the event and log
// callbacks recorded, so integration tests can wait for outcomes with a deadline.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/library_files.h"
#include "event/event_message.h"
#include "support/event_recorder.h"
#include "support/temp_dir.h"
#include "zqlib.h"

namespace zqtest {

// The fields of every recorded event that reads as an Event message.
std::vector<zq::EventFields> eventFields(const EventRecorder& recorder);

// The RequestDone of a request, waiting for it up to the timeout.
std::optional<zq::EventFields> waitRequestDone(EventRecorder& recorder, uint64_t request,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(20));

// What the core's log callback received.
class CoreLog {
public:
    struct Line {
        ZqLogLevel level;
        int32_t thread;
        std::string text;
    };
    static void callback(void* user, ZqLogLevel level, int64_t micros, int32_t thread, const char* text);
    std::vector<Line> lines() const;
    bool contains(const std::string& text) const;

private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

// A core opened on a fresh library folder ("library" and "photos" under a temporary folder);
// closed at scope end.
class Core {
public:
    Core();
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    bool open() { return zqOpen(&options); }
    void close() { zqClose(); }
    std::string dbPath() const { return m_dataDir + "/" + zq::libraryFileNames(options.appName).database; }

    // Sends a request and waits for its RequestDone; nothing when refused or not answered.
    std::optional<zq::EventFields> done(uint64_t request);

    TempDir dir;
    EventRecorder events;
    CoreLog log;
    // Wired to the recorders; adjust before open().
    ZqOptions options{};

private:
    std::string m_dataDir;
    std::string m_photoDir;
};

} // namespace zqtest
