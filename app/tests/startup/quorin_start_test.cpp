// The `quorin` executable starts on the offscreen platform and ends with 0 when told to close, and
// a setting one run writes is read by the next.
#include <csignal>
#include <fstream>
#include <string>

#include <map>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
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

// A `quorin` of the test's own: home, settings, data and the runtime folder (where a running copy
// is found) under `home`, and no Secret Service, so a copy the user has open is neither met nor
// touched.
QProcessEnvironment ownEnvironment(const QString& home)
{
    QDir(home).mkpath("runtime");
    QFile::setPermissions(home + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_RUNTIME_DIR", home + "/runtime");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/no-bus");
    return env;
}

} // namespace

TEST(QuorinStart, OpensOffscreenAndExitsZeroWhenClosed)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcess process;
    process.setProcessEnvironment(ownEnvironment(home.path()));
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QUORIN_EXECUTABLE, {});
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return catchesSigterm(process.processId()) || process.state() != QProcess::Running; }, 30000));
    ASSERT_EQ(process.state(), QProcess::Running) << "the window ended on its own";
    ::kill(pid_t(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

namespace {

struct QuorinRun {
    int exitCode = -1;
    std::map<std::string, std::string> report;
};

// One `quorin` process in its own home, acted on by the preloaded test driver; it ends when the
// driver closes the window.
QuorinRun runQuorin(const QString& home, const QString& clicks)
{
    const QString out = home + "/driver-report";
    QFile::remove(out);
    QProcess process;
    QProcessEnvironment env = ownEnvironment(home);
    env.insert("LD_PRELOAD", QUORIN_TEST_DRIVER);
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    env.insert("QUORIN_TEST_DRIVER_CLICK", clicks);
    env.insert("QUORIN_TEST_DRIVER_OUT", out);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QUORIN_EXECUTABLE, {});
    QuorinRun run;
    if (!process.waitForStarted(10000) || !process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(10000);
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    std::ifstream in(out.toStdString());
    std::string line;
    while (std::getline(in, line))
        if (auto eq = line.find('='); eq != std::string::npos)
            run.report[line.substr(0, eq)] = line.substr(eq + 1);
    return run;
}

} // namespace

// The user picks Photos, then Account, in one run; the next run reads the stored mode, which is
// the only way it can start on Account without being forced there (nobody is signed in).
TEST(QuorinStart, SettingsWrittenByOneRunAreReadByTheNext)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());

    const QuorinRun fresh = runQuorin(home.path(), "");
    ASSERT_EQ(fresh.exitCode, 0);
    EXPECT_EQ(fresh.report.at("AccountStartForced"), "1") << "signed out with nothing stored: Account is forced";

    const QuorinRun chooser = runQuorin(home.path(), "Photos,Account");
    ASSERT_EQ(chooser.exitCode, 0);
    ASSERT_EQ(chooser.report.at("Clicked"), "2");

    const QuorinRun next = runQuorin(home.path(), "");
    ASSERT_EQ(next.exitCode, 0);
    EXPECT_EQ(next.report.at("StartMode"), "5");
    EXPECT_EQ(next.report.at("AccountStartForced"), "0") << "the stored choice was not read";
}
