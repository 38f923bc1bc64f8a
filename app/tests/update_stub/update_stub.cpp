// A stand-in for the quorin executable in the update tests, built only with the tests. As the
// helper it runs the program's own helper code, trusting only the key the test left in the install
// root (the shipped program trusts only its compiled-in keys). As the program it appends the
// version written beside it to <root>/starts and ends; that version is also the one the helper
// updates from. "--stand-in" is a running program that the helper waits for: it lives until it is
// ended (at most a minute).
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "shell/command_line.h"
#include "shell/shell_paths.h"
#include "shell/update_install.h"

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void holdOn()
{
    ::poll(nullptr, 0, 60'000);
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments = quorin::argumentsAfterProgram(argc, argv);
    if (arguments.size() == 1 && arguments[0] == "--stand-in") {
        holdOn();
        return 0;
    }
    if (std::optional<quorin::HelperRequest> request = quorin::parseHelperArguments(arguments)) {
        const std::string key = readText(request->root / "test-release-key");
        static std::vector<quorin::Ed25519PublicKey> keys(1);
        if (key.size() != keys[0].size())
            return 2;
        std::copy(key.begin(), key.end(), keys[0].begin());
        quorin::HelperSeams seams;
        seams.keys = keys;
        seams.running = quorin::parseVersionParts(readText(quorin::executableFolder() / "version"));
        // Asked to, the helper writes no file longer than the limit, as on a disk that is filling:
        // the kernel refuses the write that goes past it.
        if (const std::string limit = readText(request->root / "file-size-limit"); !limit.empty()) {
            const rlimit bytes{std::stoul(limit), std::stoul(limit)};
            ::signal(SIGXFSZ, SIG_IGN);
            if (::setrlimit(RLIMIT_FSIZE, &bytes) != 0)
                return 2;
        }
        // Asked to stall, the helper stops for good after its first entry is on disk, and says so.
        if (fs::exists(request->root / "stall-unpack")) {
            seams.unpacked = [root = request->root](const quorin::TarEntry&) {
                std::ofstream(root / "stalled.new") << ::getpid();
                fs::rename(root / "stalled.new", root / "stalled");
                holdOn();
                std::_Exit(3);
            };
        }
        return quorin::runUpdateHelper(*request, seams);
    }
    const fs::path folder = quorin::executableFolder();
    std::ofstream(folder.parent_path().parent_path() / "starts", std::ios::app) << readText(folder / "version") << "\n";
    return 0;
}
