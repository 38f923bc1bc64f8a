// A library of an account in a process of its own (zq_sync_peer), driven by line commands with a
// deadline on every answer, and read apart from it through a read-only SQLite connection. The
// folders outlive the process, so a test can stop a library and open it again. One thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zqtest {

struct SyncPeerOptions {
    std::string server; // empty: sync off (a library kept offline)
    std::string token;
    std::string node;
    std::string name;
    int level = 2;
    double scale = 1.0; // the sync schedule's factor
};

using LibraryRows = std::vector<std::vector<std::string>>;

// Every row of a query on a read-only connection of its own; none when any step failed, so that a
// busy library never reads as an empty one.
std::optional<LibraryRows> readLibrary(const std::string& dbPath, const std::string& sql);

class SyncPeer {
public:
    SyncPeer();
    ~SyncPeer();
    SyncPeer(const SyncPeer&) = delete;
    SyncPeer& operator=(const SyncPeer&) = delete;

    // Starts the program on this peer's folders and waits for it to be ready.
    bool start(const SyncPeerOptions& options, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // One command, its answer line ("ok", "refused", "failed N", "timeout"); none when the program
    // gave no line before the deadline or is gone.
    std::optional<std::string> command(const std::string& line,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(60));
    bool ok(const std::string& line) { return command(line) == std::optional<std::string>("ok"); }
    // Closes the core and waits for the program to end; false when it did not end cleanly in time.
    bool quit(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // SIGKILL, and the process reaped.
    void kill();
    bool running() const { return m_pid > 0; }

    // Every row of a query on the library, read-only; none while it cannot be read.
    std::optional<LibraryRows> rows(const std::string& sql) const;
    // The first column of the first row; none when there is no row or it cannot be read.
    std::optional<std::string> value(const std::string& sql) const;

    std::string databasePath() const;
    std::string photoDir() const { return (m_dir / "photos").string(); }
    std::string logPath() const { return (m_dir / "peer.log").string(); }
    // Lines of the core's log with this level's name ("ERROR", "WARNING").
    std::vector<std::string> logLines(const std::string& level) const;

private:
    std::optional<std::string> readLine(std::chrono::steady_clock::time_point deadline);
    void closePipes();

    TempDir m_dir;
    pid_t m_pid = -1;
    int m_in = -1;  // the program's stdin
    int m_out = -1; // its stdout
    std::string m_buffer;
};

// Waits until `done` holds, up to the deadline. Another process's library sends no signal, so it
// is checked again every few milliseconds; the last check decides.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30));

} // namespace zqtest
