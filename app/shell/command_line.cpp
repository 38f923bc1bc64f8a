// The window's command line.
#include "shell/command_line.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

#include <algorithm>

#include "shell/version.h"

namespace quorin {

// Skips argv[0]; a null entry becomes an empty string, which photoArguments later keeps as a photo
// because it is shorter than two characters.
std::vector<std::string> argumentsAfterProgram(int argc, char** argv)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
    return arguments;
}

std::optional<std::string> consoleAnswer(std::span<const std::string> arguments)
{
    // An option counts only when an argument equals it exactly, so "--version=1" or "--Help" is
    // neither answer and the window starts as usual.
    auto given = [&](const char* option) { return std::ranges::find(arguments, option) != arguments.end(); };
    // Checked before "--help", so a command line with both prints only the version.
    if (given("--version"))
        return productVersion() + "\n";
    if (!given("--help"))
        return std::nullopt;
    return "Quorin " + productVersion() +
           "\n"
           "\n"
           "Usage: Quorin [options] [photo ...]\n"
           "\n"
           "  --virtual-camera  Run with a virtual camera, and not the ones\n"
           "                    plugged in. Each photo named is handed to it\n"
           "                    as though it had just been taken.\n"
           "  --version         Print the version and exit.\n"
           "  --help            Print this and exit.\n";
}

bool writeConsole(const std::string& text)
{
    // A reader that has gone must not end the process with SIGPIPE: the answer still exits 0.
    struct sigaction ignore {
    }, previous{};
    // Ignoring SIGPIPE makes a write to a gone reader fail with EPIPE instead of killing the
    // process; the previous action is put back after the loop whatever happened.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    size_t written = 0;
    bool ok = true;
    while (written < text.size()) {
        ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
        // A write interrupted by a signal before writing anything is simply tried again.
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write is taken as failure as well, so the loop cannot spin for ever on an
        // output that accepts nothing.
        if (n <= 0) {
            ok = false;
            break;
        }
        written += static_cast<size_t>(n);
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
    return ok;
}

bool wantsVirtualCamera(std::span<const std::string> arguments)
{
    return std::ranges::find(arguments, "--virtual-camera") != arguments.end();
}

std::vector<std::string> photoArguments(std::span<const std::string> arguments)
{
    std::vector<std::string> photos;
    for (const std::string& argument : arguments) {
        // "-" and "-x" are kept as photos, while "--" alone and any "--name" are dropped as
        // options, known or not.
        if (argument.size() < 2 || !argument.starts_with("--"))
            photos.push_back(argument);
    }
    return photos;
}

} // namespace quorin
