// The single-instance lock and the raise socket.
#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include "shell/shell_paths.h"

namespace quorin {
namespace {

// A peer gets this long to say its word; then it is dropped.
constexpr int PEER_TIMEOUT_MS = 2000;
// More open connections than this are refused at once: only this user can reach the socket,
// but a stuck script must not pile them up.
constexpr int MAX_PEERS = 8;

bool peerIsThisUser(qintptr fd)
{
    struct ucred cred {};
    socklen_t size = sizeof cred;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return false;
    return cred.uid == ::geteuid();
}

} // namespace

bool isRaiseMessage(std::string_view bytes)
{
    return bytes == RAISE_MESSAGE;
}

bool askToRaise(const std::filesystem::path& socketPath, int timeoutMs)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& path = socketPath.native();
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto waitFor = [&](short events) {
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{fd, events, 0};
            int n = ::poll(&p, 1, static_cast<int>(left.count()));
            if (n > 0)
                return (p.revents & (POLLERR | POLLNVAL)) == 0;
            if (n < 0 && errno != EINTR)
                return false;
        }
    };

    bool sent = false;
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // A full backlog answers EAGAIN on a non-blocking local socket; retry until the deadline.
    while (rc != 0 && errno == EAGAIN && std::chrono::steady_clock::now() < deadline) {
        ::usleep(10000);
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    if (rc == 0 || (errno == EINPROGRESS && waitFor(POLLOUT))) {
        size_t written = 0;
        while (written < RAISE_MESSAGE.size() && waitFor(POLLOUT)) {
            ssize_t n = ::send(fd, RAISE_MESSAGE.data() + written, RAISE_MESSAGE.size() - written, MSG_NOSIGNAL);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                break;
            written += static_cast<size_t>(n);
        }
        sent = written == RAISE_MESSAGE.size();
    }
    ::close(fd);
    return sent;
}

std::filesystem::path SingleInstance::defaultFolder()
{
    std::filesystem::path runtime = runtimeHome();
    if (!runtime.empty())
        return runtime / "quorin";
    return std::filesystem::path("/tmp") / ("quorin-" + std::to_string(::geteuid()));
}

SingleInstance::SingleInstance(std::filesystem::path folder) : m_folder(std::move(folder)) {}

SingleInstance::~SingleInstance()
{
    if (m_server) {
        m_server->close();
        m_server.reset();
    }
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

SingleInstance::Claim SingleInstance::claim()
{
    if (m_lockFd >= 0)
        return Claim::First;
    if (!makePrivateFolder(m_folder))
        return Claim::NoPlace;
    int fd = ::open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Claim::NoPlace;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        m_lockFd = fd;
        return Claim::First;
    }
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    if (!held)
        return Claim::NoPlace;
    // The other instance may still be starting and not listen yet: then nothing is raised, and
    // this process still ends without a window.
    askToRaise(socketPath(), 500);
    return Claim::AnotherRuns;
}

bool SingleInstance::listen(std::function<void()> onRaise)
{
    if (m_lockFd < 0)
        return false;
    m_onRaise = std::move(onRaise);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->setMaxPendingConnections(MAX_PEERS);
    const QString path = QString::fromStdString(socketPath().native());
    // The lock is ours, so a socket file left there belongs to an instance that has ended.
    QLocalServer::removeServer(path);
    if (!m_server->listen(path)) {
        shellLog(ZQ_LOG_WARNING, "quorin: a later start cannot bring this window forward (no socket)");
        m_server.reset();
        return false;
    }
    QLocalServer* server = m_server.get();
    QObject::connect(server, &QLocalServer::newConnection, server, [this, server] {
        while (QLocalSocket* peer = server->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            if (server->findChildren<QLocalSocket*>().size() > MAX_PEERS || !peerIsThisUser(peer->socketDescriptor())) {
                peer->abort();
                continue;
            }
            auto received = std::make_shared<std::string>();
            auto take = [peer, received] {
                QByteArray bytes = peer->readAll();
                // Anything longer than the word is not the word: stop collecting at once.
                if (received->size() + static_cast<size_t>(bytes.size()) > RAISE_MESSAGE.size()) {
                    received->assign("!");
                    peer->abort();
                    return;
                }
                received->append(bytes.constData(), static_cast<size_t>(bytes.size()));
            };
            QObject::connect(peer, &QLocalSocket::readyRead, peer, take);
            QObject::connect(peer, &QLocalSocket::readChannelFinished, peer, [this, peer, received, take] {
                if (peer->bytesAvailable() > 0)
                    take();
                const bool raise = isRaiseMessage(*received);
                received->assign("!");
                // The peer has said all it will: close, so that it sees its word was heard.
                peer->disconnectFromServer();
                if (raise && m_onRaise)
                    m_onRaise();
            });
            QTimer::singleShot(PEER_TIMEOUT_MS, peer, [peer] { peer->abort(); });
        }
    });
    return true;
}

bool singleInstance(SingleInstance& instance)
{
    switch (instance.claim()) {
    case SingleInstance::Claim::First:
        return true;
    case SingleInstance::Claim::AnotherRuns:
        return false;
    case SingleInstance::Claim::NoPlace:
        shellLog(ZQ_LOG_WARNING, "quorin: no private runtime folder; more than one window may run");
        return true;
    }
    return true;
}

} // namespace quorin
