// The single-instance lock and the raise socket, in this process and between processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include "shell/command_line.h"
#include "shell/single_instance.h"
#include "shell/version.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Spins this thread's event loop until the condition holds or the deadline passes.
template <typename Condition> bool spinUntilOrTimeout(Condition condition, std::chrono::milliseconds timeout = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Sends the bytes, ends the write side, and spins the loop until the server closes the
// connection: by then it has acted on the bytes, or dropped them.
bool sendAndWaitForClose(const std::filesystem::path& socket, const std::string& bytes)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    size_t sent = 0;
    bool closed = spinUntilOrTimeout([&] {
        while (sent < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EAGAIN)
                return false;
            if (n <= 0) // the server dropped the connection part way
                return true;
            sent += static_cast<size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        char buffer[64];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN);
    });
    ::close(fd);
    return closed;
}

TEST(SingleInstance, SecondClaimRaisesTheFirst)
{
    zqtest::TempDir dir;
    quorin::SingleInstance first(dir / "run");
    ASSERT_EQ(first.claim(), quorin::SingleInstance::Claim::First);
    int raised = 0;
    ASSERT_TRUE(first.listen([&] { ++raised; }));
    EXPECT_EQ(std::filesystem::status(dir / "run").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    quorin::SingleInstance second(dir / "run");
    EXPECT_FALSE(quorin::singleInstance(second));
    EXPECT_TRUE(spinUntilOrTimeout([&] { return raised == 1; }));
    EXPECT_FALSE(second.listen([] {})) << "a second instance never listens";
}

TEST(SingleInstance, SocketActsOnlyOnTheWordRaise)
{
    zqtest::TempDir dir;
    quorin::SingleInstance first(dir / "run");
    ASSERT_EQ(first.claim(), quorin::SingleInstance::Claim::First);
    int raised = 0;
    ASSERT_TRUE(first.listen([&] { ++raised; }));

    struct Row {
        const char* name;
        std::string bytes;
        int raises;
    };
    const Row rows[] = {
        {"the word", "raise", 1},
        {"a path handed over as though it were a photo", "/etc/passwd", 0},
        {"the word with arguments", "raise --virtual-camera /tmp/x.jpg", 0},
        {"the word with a line feed", "raise\n", 0},
        {"the word twice", "raiseraise", 0},
        {"upper case", "RAISE", 0},
        {"a prefix", "rai", 0},
        {"nothing at all", "", 0},
        {"a flood is cut off, not buffered", std::string(4 << 20, 'r'), 0},
    };
    for (const Row& row : rows) {
        raised = 0;
        ASSERT_TRUE(sendAndWaitForClose(first.socketPath(), row.bytes)) << row.name;
        QCoreApplication::processEvents();
        EXPECT_EQ(raised, row.raises) << row.name;
    }
}

TEST(SingleInstance, SecondStartEndsWhileTheFirstIsStillStarting)
{
    zqtest::TempDir dir;
    quorin::SingleInstance first(dir / "run");
    ASSERT_EQ(first.claim(), quorin::SingleInstance::Claim::First);
    // No socket yet: nothing to raise, and still no second window.
    quorin::SingleInstance second(dir / "run");
    EXPECT_EQ(second.claim(), quorin::SingleInstance::Claim::AnotherRuns);
}

TEST(SingleInstance, LeftoversAndMissingPlaces)
{
    zqtest::TempDir dir;
    {
        // A socket file left by an instance that ended does not stop the next one listening.
        std::filesystem::create_directories(dir / "run");
        zqtest::writeFile(dir / "run" / "instance.sock", {'x'});
        quorin::SingleInstance instance(dir / "run");
        ASSERT_EQ(instance.claim(), quorin::SingleInstance::Claim::First);
        int raised = 0;
        ASSERT_TRUE(instance.listen([&] { ++raised; }));
        EXPECT_TRUE(quorin::askToRaise(instance.socketPath(), 2000));
        EXPECT_TRUE(spinUntilOrTimeout([&] { return raised == 1; }));
    }
    {
        // The lock went with the instance: the next start is first again.
        quorin::SingleInstance again(dir / "run");
        EXPECT_EQ(again.claim(), quorin::SingleInstance::Claim::First);
    }
    // A file where the folder should be: no single instance, but the window still opens.
    zqtest::writeFile(dir / "blocked", {'x'});
    quorin::SingleInstance nowhere(dir / "blocked" / "run");
    EXPECT_EQ(nowhere.claim(), quorin::SingleInstance::Claim::NoPlace);
    EXPECT_TRUE(quorin::singleInstance(nowhere));
    EXPECT_FALSE(quorin::askToRaise(dir / "no-such.sock", 200));
}

// The quorin executable, started as a user starts it, in its own runtime folder and home.
class Quorin {
public:
    Quorin(const zqtest::TempDir& home, QStringList arguments, bool display, bool noStdout = false)
    {
        if (noStdout)
            process.setChildProcessModifier([] { ::close(STDOUT_FILENO); });
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString(home.str()));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString((home / "run").string()));
        env.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        if (display)
            env.insert("QT_QPA_PLATFORM", "offscreen");
        else
            env.remove("QT_QPA_PLATFORM"); // with no platform at all, making a window would fail
        process.setProcessEnvironment(env);
        process.start(QUORIN_EXECUTABLE, arguments);
    }
    ~Quorin()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    QProcess process;
};

TEST(QuorinProcess, SecondStartExitsAndTheFirstComesForward)
{
    zqtest::TempDir home;
    Quorin first(home, {}, true);
    // The first listens once its socket is there.
    ASSERT_TRUE(
        spinUntilOrTimeout([&] { return std::filesystem::exists(home / "run" / "quorin" / "instance.sock"); }, 30s));

    Quorin second(home, {"photo.jpg"}, false);
    ASSERT_TRUE(second.process.waitForFinished(10000));
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_EQ(second.process.readAllStandardOutput(), QByteArray()) << "a second start prints nothing";

    QByteArray said;
    EXPECT_TRUE(spinUntilOrTimeout([&] {
        said += first.process.readAllStandardError();
        return said.contains("a later start brought the window forward");
    }));
    EXPECT_EQ(first.process.state(), QProcess::Running);
    ::kill(pid_t(first.process.processId()), SIGTERM);
    ASSERT_TRUE(first.process.waitForFinished(30000));
    EXPECT_EQ(first.process.exitCode(), 0);
}

TEST(QuorinProcess, ConsoleAnswersNeedNoDisplay)
{
    zqtest::TempDir home;
    Quorin version(home, {"--help", "--version"}, false);
    ASSERT_TRUE(version.process.waitForFinished(10000));
    EXPECT_EQ(version.process.exitCode(), 0);
    EXPECT_EQ(version.process.readAllStandardOutput(), QByteArray::fromStdString(quorin::productVersion() + "\n"));

    Quorin help(home, {"--help"}, false);
    ASSERT_TRUE(help.process.waitForFinished(10000));
    EXPECT_EQ(help.process.exitCode(), 0);
    EXPECT_EQ(help.process.readAllStandardOutput().toStdString(),
              *quorin::consoleAnswer(std::vector<std::string>{"--help"}));

    // No standard output to write to: nothing printed, still 0.
    Quorin closed(home, {"--version"}, false, true);
    ASSERT_TRUE(closed.process.waitForFinished(10000));
    EXPECT_EQ(closed.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(closed.process.exitCode(), 0);
}

} // namespace
