// A stand-in for the window's start-up in process tests: the console answers and the single
// instance exactly as the window runs them, then an event loop that prints "ready" once it
// listens and "raised" each time a later start asks it to come forward. One thread.
#include <cstdio>

#include <QCoreApplication>

#include "shell/command_line.h"
#include "shell/single_instance.h"

int main(int argc, char** argv)
{
    std::vector<std::string> arguments = quorin::argumentsAfterProgram(argc, argv);
    if (std::optional<std::string> answer = quorin::consoleAnswer(arguments)) {
        quorin::writeConsole(*answer);
        return 0;
    }
    quorin::SingleInstance instance;
    if (!quorin::singleInstance(instance))
        return 0;
    QCoreApplication app(argc, argv);
    instance.listen([] {
        std::fputs("raised\n", stdout);
        std::fflush(stdout);
    });
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    return QCoreApplication::exec();
}
