// Placeholder entry of the window until the application shell provides app/shell/main.cpp:
// opens an empty main window and ends with 0 when it is closed or the session asks it to end.
// Everything here runs on the UI thread, except the signal handler, which only writes a byte.
#include <csignal>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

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

    QWidget window;
    window.setWindowTitle("Quorin");
    window.resize(1280, 820);

    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &window, [&] {
        char byte;
        [[maybe_unused]] ssize_t n = ::read(g_signalPipe[0], &byte, 1);
        window.close();
    });

    window.show();
    return app.exec();
}
