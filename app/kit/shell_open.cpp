// Opening with the desktop's handler and showing a file in the file manager (UI thread): an
// argument list to xdg-open or a D-Bus call, never a shell string, and only for absolute paths
// and http(s) addresses.
#include "kit/shell_open.h"

#include <memory>
#include <utility>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QProcess>
#include <QUrl>

#include "base/string.h"
#include "ui/text_formats.h"

namespace zq::kit {

namespace {

// Watched to its end rather than detached: xdg-open says by its exit status that it found no
// program, which would otherwise be lost and the click do nothing.
void startWatched(const QString& program, const QStringList& arguments, std::function<void()> failed)
{
    // The process has no parent; whichever handler ends it frees it with deleteLater.
    auto* process = new QProcess;
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Both handlers share one `failed` in a shared_ptr, and `fail` swaps it for an empty function
    // before calling it, so it runs at most once even if both signals fire.
    auto pending = std::make_shared<std::function<void()>>(std::move(failed));
    const auto fail = [pending] {
        if (*pending)
            std::exchange(*pending, {})();
    };
    QObject::connect(process, &QProcess::errorOccurred, process, [process, fail](QProcess::ProcessError error) {
        // Only a failure to start is handled here, since Qt does not emit finished for a process
        // that never started; other errors are left to the finished handler.
        if (error != QProcess::FailedToStart)
            return;
        fail();
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::finished, process, [process, fail](int code, QProcess::ExitStatus status) {
        // A crash or any nonzero exit code counts as a failure to open.
        if (status != QProcess::NormalExit || code != 0)
            fail();
        process->deleteLater();
    });
    process->start();
}

Launcher& launcher()
{
    // Starts as the process launcher; setLauncher swaps what this static holds.
    static Launcher current = startWatched;
    return current;
}

// A file manager started by the call itself may take a few seconds to answer.
constexpr int SHOW_ITEMS_TIMEOUT_MS = 5000;

void callShowItems(const QStringList& uris, std::function<void()> failed)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus the failure is reported synchronously, before anything is sent.
    if (!bus.isConnected()) {
        failed();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The arguments are the URI list and an empty string as the second argument.
    call << uris << QString();
    // The watcher deletes itself after the reply or the 5-second timeout.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, SHOW_ITEMS_TIMEOUT_MS));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, failed = std::move(failed)] {
        if (watcher->isError())
            failed();
        watcher->deleteLater();
    });
}

ShowItemsCall& showItemsCall()
{
    static ShowItemsCall current = callShowItems;
    return current;
}

} // namespace

std::optional<QStringList> shellOpenArguments(std::string_view target)
{
    // A text with an embedded NUL is refused outright.
    if (target.find('\0') != std::string_view::npos)
        return std::nullopt;
    const bool web = (zq::asciiStartsWithNoCase(target, "https://") && target.size() > 8) ||
                     (zq::asciiStartsWithNoCase(target, "http://") && target.size() > 7);
    const bool path = !target.empty() && target.front() == '/';
    if (!web && !path)
        return std::nullopt;
    // The target is passed as a single argument, and with its required leading '/' or http(s)
    // scheme it cannot start with '-'.
    return QStringList{zq::ui::utf8ToHstring(target)};
}

Launcher setLauncher(Launcher next)
{
    Launcher previous = std::move(launcher());
    launcher() = next ? std::move(next) : Launcher(startWatched);
    return previous;
}

void shellOpen(std::string_view target, std::function<void()> unopened)
{
    const auto arguments = shellOpenArguments(target);
    if (!arguments) {
        if (unopened)
            unopened();
        return;
    }
    if (!unopened)
        unopened = [] {};
    launcher()(QStringLiteral("xdg-open"), *arguments, std::move(unopened));
}

std::optional<QString> fileUri(std::string_view path)
{
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos)
        return std::nullopt;
    return QUrl::fromLocalFile(zq::ui::utf8ToHstring(path)).toString(QUrl::FullyEncoded);
}

ShowItemsCall setShowItemsCall(ShowItemsCall next)
{
    ShowItemsCall previous = std::move(showItemsCall());
    showItemsCall() = next ? std::move(next) : ShowItemsCall(callShowItems);
    return previous;
}

void showInFileManager(std::string_view path, std::function<void()> unshown)
{
    const std::optional<QString> uri = fileUri(path);
    if (!uri) {
        if (unshown)
            unshown();
        return;
    }
    // fileUri has ensured a leading '/', so rfind finds at least index 0: "/home/a/b.jpg" gives
    // "/home/a/" and "/b.jpg" gives "/".
    const size_t slash = path.rfind('/');
    std::string folder(path.substr(0, slash + 1));
    // When ShowItems fails, the folder is opened with xdg-open instead, and `unshown` runs only if
    // that fails too.
    showItemsCall()({*uri}, [folder = std::move(folder), unshown = std::move(unshown)] { shellOpen(folder, unshown); });
}

} // namespace zq::kit
