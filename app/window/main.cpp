// The entry of the quorin executable: console answers without a display, the single instance,
// then the application and its one window, which stops the core when it closes. Everything runs
// on the UI thread, except the signal handler, which only writes a byte.
#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>

#include "shell/command_line.h"
#include "shell/credential_store.h"
#include "shell/shell_paths.h"
#include "shell/single_instance.h"
#include "shell/update_install.h"
#include "shell/version.h"
#include "window/main_window.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments = quorin::argumentsAfterProgram(argc, argv);
    if (std::optional<std::string> answer = quorin::consoleAnswer(arguments)) {
        quorin::writeConsole(*answer);
        return 0;
    }
    // The update helper: no window, no single instance (the program it replaces still holds it).
    if (std::optional<quorin::HelperRequest> request = quorin::parseHelperArguments(arguments))
        return quorin::runUpdateHelper(*request, {});
    if (arguments.size() == 1 && arguments[0] == quorin::INSTALL_OPTION) {
        const char* home = std::getenv("HOME");
        std::string error;
        if (!home || home[0] != '/' ||
            !quorin::installForUser(quorin::executableFolder(), quorin::dataHome(),
                                    std::filesystem::path(home) / ".local" / "bin", quorin::productVersion(), error)) {
            quorin::writeConsole(
                "Quorin was not installed: " + (error.empty() ? std::string("no home folder.") : error) + "\n");
            return 1;
        }
        quorin::writeConsole("Quorin is installed for you; start it with ~/.local/bin/quorin.\n");
        return 0;
    }
    quorin::SingleInstance instance;
    if (!quorin::singleInstance(instance))
        return 0;

    // Installed before Qt starts so that a logout's SIGTERM always closes the window cleanly.
    if (::pipe(g_signalPipe) == 0) {
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName("Quorin");

    quorin::SettingsStore settings;
    std::unique_ptr<quorin::CredentialStore> credentials =
        quorin::openCredentialStore(quorin::dataHome() / "quorin" / "private");
    quorin::WindowStart start;
    start.arguments = arguments;
    start.settings = &settings;
    start.credentials = credentials.get();
    quorin::MainWindow window(std::move(start));

    instance.listen([&window] {
        if (window.isMinimized())
            window.showNormal();
        window.raise();
        window.activateWindow();
        quorin::shellLog(ZQ_LOG_INFO, "quorin: a later start brought the window forward");
    });

    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &window, [&] {
        char byte;
        [[maybe_unused]] ssize_t n = ::read(g_signalPipe[0], &byte, 1);
        window.close();
    });

    window.show();
    return app.exec();
}
