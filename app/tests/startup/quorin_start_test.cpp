// The `quorin` executable starts on the offscreen platform and ends with 0 when told to close.
#include <csignal>
#include <fstream>
#include <string>

#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// True once the process has installed its SIGTERM handler (the "SigCgt" mask of /proc).
bool catchesSigterm(qint64 pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask >> (SIGTERM - 1)) & 1;
        }
    }
    return false;
}

} // namespace

TEST(QuorinStart, OpensOffscreenAndExitsZeroWhenClosed)
{
    const QString executable = QUORIN_EXECUTABLE;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(executable, {});
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return catchesSigterm(process.processId()) || process.state() != QProcess::Running; }, 30000));
    ASSERT_EQ(process.state(), QProcess::Running) << "the window ended on its own";
    ::kill(pid_t(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}
