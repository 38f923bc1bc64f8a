// zq_test_server: one TestServer as a program for benchmarks and by-hand runs. Prints its base URL
// (and with --tls the CA file) on stdout, then serves until stdin closes or SIGTERM/SIGINT. The
// main thread only waits for a signal; the server's own io threads do the work.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_accounts.h"
#include "test_pairing.h"
#include "test_server.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: zq_test_server [--tls DIR] [--files DIR] [--device UUID NAME ...] [--pair EMAIL]\n"
                         "  serves on 127.0.0.1 until stdin closes or SIGTERM/SIGINT\n"
                         "  --device     a device of the account \"account\"; its token is printed as\n"
                         "               \"token UUID TOKEN\" after the URL lines\n"
                         "  --tls DIR    make certificates in DIR and serve https/wss (CA file on line 2)\n"
                         "  --files DIR  GET /files/<name> serves DIR/<name>; POST /sink counts a body\n"
                         "  --pair EMAIL the account \"account\" takes pairing codes; prints \"code XXXXXX\" (typed\n"
                         "               as S XXX XXX) and another for each line \"code\" read on stdin\n");
    return 2;
}

// A name from a request never leaves the folder: no separators, no parent steps, nothing hidden.
bool safeName(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find("..") == std::string::npos && name.find('\0') == std::string::npos && name[0] != '.';
}

} // namespace

int main(int argc, char** argv)
{
    std::string tlsDir;
    std::string filesDir;
    std::vector<std::pair<std::string, std::string>> devices;
    std::string pairEmail;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--device" && i + 2 < argc) {
            devices.emplace_back(argv[i + 1], argv[i + 2]);
            i += 2;
        } else if (arg == "--pair" && i + 1 < argc) {
            pairEmail = argv[++i];
        } else if ((arg == "--tls" || arg == "--files") && i + 1 < argc) {
            (arg == "--tls" ? tlsDir : filesDir) = argv[++i];
        } else {
            return usage();
        }
    }

    // Every thread started from here on leaves these signals to the main thread's sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    zqtest::TestServerOptions options;
    zqtest::TestCertificates certificates;
    if (!tlsDir.empty()) {
        certificates = zqtest::makeTestCertificates(tlsDir);
        options.certFile = certificates.certFile;
        options.keyFile = certificates.keyFile;
    }
    if (!filesDir.empty()) {
        // Bodies of hundreds of megabytes pass through; only their sizes are of interest.
        options.journal = false;
        options.bodyLimit = 64 * 1024;
        options.journalBodyLimit = 64 * 1024;
    }
    zqtest::TestServer server(options);

    if (!filesDir.empty()) {
        const std::filesystem::path root(filesDir);
        server.routePrefix("GET", "/files/", [root](const zqtest::TestRequest& request) {
            const std::string name = request.path().substr(std::string("/files/").size());
            zqtest::TestReply reply;
            std::error_code ec;
            if (!safeName(name) || !std::filesystem::is_regular_file(root / name, ec)) {
                reply.status = 404;
                return reply;
            }
            reply.bodyFile = (root / name).string();
            reply.headers.emplace_back("Content-Type", "application/octet-stream");
            return reply;
        });
        server.route("POST", "/sink", [](const zqtest::TestRequest& request) {
            zqtest::TestReply reply;
            reply.headers.emplace_back("Content-Type", "application/json");
            reply.body = nlohmann::json{{"bytes", request.bodySize}}.dump();
            return reply;
        });
    }

    std::printf("%s\n", server.baseUrl().c_str());
    if (!tlsDir.empty()) {
        std::printf("%s\n", certificates.caFile.c_str());
    }
    std::shared_ptr<zqtest::TestPairing> pairing;
    if (!devices.empty() || !pairEmail.empty())
        server.accounts().addAccount("account");
    if (!pairEmail.empty()) {
        pairing = std::make_shared<zqtest::TestPairing>(server);
        pairing->addAccount("account", pairEmail);
        std::printf("code %s\n", pairing->issueCode("account").c_str());
    }
    if (!devices.empty()) {
        for (const auto& [uuid, name] : devices) {
            std::printf("token %s %s\n", uuid.c_str(), server.accounts().addDevice("account", uuid, name).c_str());
        }
    }
    std::fflush(stdout);

    // Closing stdin is the parent's way to stop us without a signal; a line "code" asks for another
    // pairing code.
    std::thread([pairing] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "code" && pairing) {
                std::printf("code %s\n", pairing->issueCode("account").c_str());
                std::fflush(stdout);
            }
        }
        ::kill(::getpid(), SIGTERM);
    }).detach();

    int signal = 0;
    sigwait(&stopSignals, &signal);
    return 0;
}
