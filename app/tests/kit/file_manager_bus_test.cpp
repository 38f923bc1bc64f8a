// Showing a file in the file manager over a private session bus: the call a file manager gets
// (ShowItems with the file's address and an empty startup id), and the folder opened with
// xdg-open when no file manager answers. Test (UI) thread only.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QProcess>
#include <QTest>

#include "kit/shell_open.h"
#include "support/temp_dir.h"

namespace {

using namespace zq::kit;

class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    std::vector<std::pair<QStringList, QString>> calls;

public slots:
    Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString& startupId)
    {
        calls.emplace_back(uris, startupId);
    }
};

TEST(FileManagerBus, TheFileManagerGetsShowItemsAndWithoutOneTheFolderOpens)
{
    zqtest::TempDir dir;
    QProcess daemon;
    daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1",
                                 "--address=unix:path=" + QString::fromStdString((dir / "bus").string())});
    ASSERT_TRUE(daemon.waitForStarted(10000)) << "dbus-daemon is installed by scripts/setup";
    ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.canReadLine(); }, 10000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    // The window's session bus is made on first use, from this variable.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

    FakeFileManager fake;
    {
        QDBusConnection server = QDBusConnection::connectToBus(address, "file-manager");
        ASSERT_TRUE(server.isConnected());
        ASSERT_TRUE(
            server.registerObject("/org/freedesktop/FileManager1", &fake, QDBusConnection::ExportScriptableSlots));
        ASSERT_TRUE(server.registerService("org.freedesktop.FileManager1"));
    }
    std::vector<QStringList> started;
    const Launcher previous = setLauncher(
        [&](const QString&, const QStringList& arguments, std::function<void()>) { started.push_back(arguments); });

    showInFileManager("/home/me/My Photos/a.jpg");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fake.calls.empty(); }, 10000));
    EXPECT_EQ(fake.calls[0].first, QStringList{"file:///home/me/My%20Photos/a.jpg"});
    EXPECT_EQ(fake.calls[0].second, QString());

    QDBusConnection::disconnectFromBus("file-manager");
    showInFileManager("/home/me/My Photos/a.jpg");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !started.empty(); }, 10000)) << "no file manager: the folder opens";
    EXPECT_EQ(started, std::vector<QStringList>{{"/home/me/My Photos/"}}) << "the answered call opened nothing";
    EXPECT_EQ(fake.calls.size(), 1u);

    setLauncher(previous);
    daemon.terminate();
    daemon.waitForFinished(10000);
}

} // namespace

#include "file_manager_bus_test.moc"
