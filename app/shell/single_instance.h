// One window per user: a lock file held for the life of the process, and a local socket on which
// the running instance hears the one word "raise" from a later start. Both live in the user's
// private runtime folder. Owned by the start-up (UI) thread; the raise callback runs there.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

class QLocalServer;

namespace quorin {

// The only message the socket acts on.
inline constexpr std::string_view RAISE_MESSAGE = "raise";

bool isRaiseMessage(std::string_view bytes);

// Connects to the socket, sends "raise" and closes, giving up after the timeout. False when no
// instance listens there.
bool askToRaise(const std::filesystem::path& socketPath, int timeoutMs);

class SingleInstance {
public:
    enum class Claim {
        First,       // the lock is ours: this is the only instance
        AnotherRuns, // another instance holds it and was asked to come forward
        NoPlace,     // no private folder for the lock: single instance cannot be kept
    };

    // $XDG_RUNTIME_DIR/quorin, or /tmp/quorin-<uid> when the runtime folder is not set.
    static std::filesystem::path defaultFolder();

    explicit SingleInstance(std::filesystem::path folder = defaultFolder());
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Claim claim();
    // Once the Qt application object exists and the claim was First: listens on the socket and
    // calls onRaise on this thread for every "raise" from a process of this user.
    bool listen(std::function<void()> onRaise);

    std::filesystem::path lockPath() const { return m_folder / "instance.lock"; }
    std::filesystem::path socketPath() const { return m_folder / "instance.sock"; }

private:
    std::filesystem::path m_folder;
    int m_lockFd = -1;
    std::unique_ptr<QLocalServer> m_server;
    std::function<void()> m_onRaise;
};

// The start-up step: true when this process may go on to open its window (it is the only
// instance, or none can be kept and a WARNING says so); false when another instance runs and
// was asked to come forward, and this process should exit with 0.
bool singleInstance(SingleInstance& instance);

} // namespace quorin
