// The peer program's driver.
#include "support/sync_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "api/library_files.h"

// Declared here because posix_spawn takes the environment to hand the child, and the child is
// given the test process's own environment.
extern char** environ;

namespace zqtest {

using namespace std::chrono_literals;

// The library and photo folders are made once, inside a TempDir that outlives every process
// started on it, so a later start runs on the same data.
SyncPeer::SyncPeer()
{
    std::filesystem::create_directories(m_dir / "library");
    std::filesystem::create_directories(m_dir / "photos");
}

// A peer still running is first asked to quit with 30 seconds to spare and killed only when that
// fails; m_dir is destroyed after this body, so the folders go only once the process has ended.
SyncPeer::~SyncPeer()
{
    if (running() && !quit(30s))
        kill();
}

std::string SyncPeer::databasePath() const
{
    return (m_dir / "library" / zq::libraryFileNames("Quorin").database).string();
}

// Refuses when a process is already running. The argument list names this peer's folders and log,
// and adds --name or --server/--token only when those options are non-empty.
bool SyncPeer::start(const SyncPeerOptions& options, std::chrono::milliseconds timeout)
{
    if (running())
        return false;
    // A write to a program that died must fail, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args = {ZQ_SYNC_PEER_PROGRAM,
                                     "--data",
                                     (m_dir / "library").string(),
                                     "--photos",
                                     photoDir(),
                                     "--node",
                                     options.node,
                                     "--level",
                                     std::to_string(options.level),
                                     "--scale",
                                     std::to_string(options.scale),
                                     "--log",
                                     logPath()};
    if (!options.name.empty())
        args.insert(args.end(), {"--name", options.name});
    if (!options.server.empty())
        args.insert(args.end(), {"--server", options.server, "--token", options.token});
    // argv points into the strings of args, which must stay alive until posix_spawn has returned.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // in carries commands to the program's stdin and out brings its stdout back; both are opened
    // close-on-exec, so the child keeps only the copies dup2 places on its descriptors 0 and 1.
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent closes the child's ends of both pipes; while the parent still held the write end
    // of out, reading m_out would never see end-of-file when the program exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return false;
    }
    m_pid = pid;
    m_in = in[1];
    m_out = out[0];
    m_buffer.clear();
    // start succeeds only when the program's first stdout line, read before the deadline, is
    // exactly "ready".
    const auto line = readLine(std::chrono::steady_clock::now() + timeout);
    return line == std::optional<std::string>("ready");
}

// The line and its newline are written in a loop that survives partial writes and EINTR; a failed
// write, such as EPIPE once the program has died (SIGPIPE is ignored), gives none. The answer's
// deadline starts after the write.
std::optional<std::string> SyncPeer::command(const std::string& line, std::chrono::milliseconds timeout)
{
    if (!running())
        return std::nullopt;
    const std::string text = line + "\n";
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(m_in, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        written += static_cast<size_t>(n);
    }
    return readLine(std::chrono::steady_clock::now() + timeout);
}

// Complete lines already buffered come first; bytes after the returned line stay in m_buffer for
// the next call. Example: a buffer of "ok\nbye\n" returns "ok" and keeps "bye\n".
std::optional<std::string> SyncPeer::readLine(std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        if (const size_t end = m_buffer.find('\n'); end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return line;
        }
        // The time left is computed again on every turn, so EINTR retries and partial reads all
        // count against the one deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd fd{m_out, POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char chunk[512];
        const ssize_t n = ::read(m_out, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt; // the program is gone
        m_buffer.append(chunk, static_cast<size_t>(n));
    }
}

bool SyncPeer::quit(std::chrono::milliseconds timeout)
{
    if (!running())
        return true;
    // One deadline bounds the whole quit: the "quit" answer, the wait for end-of-file and the
    // decision to kill.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto said = command("quit", timeout);
    bool clean = said == std::optional<std::string>("bye");
    // The program closes its stdout as it ends: wait for that with the deadline, then reap.
    while (clean && readLine(deadline)) {
    }
    int status = 0;
    // WNOHANG only checks whether the program has already ended. If "bye" came and the drain
    // stopped at end-of-file before the deadline, the program is ending and is waited for;
    // otherwise it is killed first.
    if (::waitpid(m_pid, &status, WNOHANG) != m_pid) {
        // No end within the deadline (or no "bye"): it does not get another.
        if (!clean || std::chrono::steady_clock::now() >= deadline) {
            ::kill(m_pid, SIGKILL);
            clean = false;
        }
        ::waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
    closePipes();
    // True only when "bye" came, no SIGKILL was sent, and the program exited normally with code 0.
    return clean && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void SyncPeer::kill()
{
    if (!running())
        return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    closePipes();
}

// Both descriptors are set back to -1 so that no later call closes them twice. The buffer is
// cleared so that no stale line reaches the next run.
void SyncPeer::closePipes()
{
    if (m_in >= 0)
        ::close(m_in);
    if (m_out >= 0)
        ::close(m_out);
    m_in = m_out = -1;
    m_buffer.clear();
}

// The handle is closed even after a failed open, because sqlite3_open_v2 may still have allocated
// one. The busy timeout makes a locked database wait up to two seconds before a step fails.
std::optional<LibraryRows> readLibrary(const std::string& dbPath, const std::string& sql)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return std::nullopt;
    }
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* st = nullptr;
    std::optional<LibraryRows> result;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        // A result exists only after the statement prepared; it is dropped again when stepping
        // ends with anything but SQLITE_DONE, such as SQLITE_BUSY after the timeout.
        result.emplace();
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(st)) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                // A NULL column reads as an empty string.
                row.emplace_back(text ? text : "");
            }
            result->push_back(std::move(row));
        }
        if (step != SQLITE_DONE)
            result.reset();
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return result;
}

std::optional<LibraryRows> SyncPeer::rows(const std::string& sql) const
{
    return readLibrary(databasePath(), sql);
}

// The first column of the first row. It is none when the query fails, returns no row, or the first
// row has no columns.
std::optional<std::string> SyncPeer::value(const std::string& sql) const
{
    const auto all = rows(sql);
    if (!all || all->empty() || all->front().empty())
        return std::nullopt;
    return all->front().front();
}

// The level must appear with a space on each side, so "ERROR" matches " ERROR " but no longer word
// that contains it. A missing log gives no lines.
std::vector<std::string> SyncPeer::logLines(const std::string& level) const
{
    std::vector<std::string> out;
    std::ifstream in(logPath());
    const std::string mark = " " + level + " ";
    for (std::string line; std::getline(in, line);) {
        if (line.find(mark) != std::string::npos)
            out.push_back(line);
    }
    return out;
}

// Polls every 20 ms. The check made after the deadline decides, so a condition that became true
// during the last sleep still counts.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

} // namespace zqtest
