// Command-line driver for the HTTP comparison with curl: one zq::HttpClient exchange per process,
// so that the two are timed as whole processes. Single-threaded, but for the one timer thread of
// --abort-after-ms, which sets the abort flag that the exchange reads.
//
//   http_fetch get URL [--to FILE] [--abort-after-ms N]   the body into memory, or streamed to FILE
//   http_fetch post URL FILE [--abort-after-ms N]         FILE (mapped) as the body, 256 KiB pieces
//   http_fetch idle                                       makes a client and exits (the RSS baseline)
//
// Prints the status, the bytes moved and the seconds taken; with --abort-after-ms, how long the
// call took to return after the flag was set.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "base/log.h"
#include "base/mapped_file.h"
#include "net/http_client.h"

namespace {

using Clock = std::chrono::steady_clock;

int usage()
{
    std::fprintf(stderr, "usage: http_fetch get URL [--to FILE] [--abort-after-ms N]\n"
                         "       http_fetch post URL FILE [--abort-after-ms N]\n"
                         "       http_fetch idle\n");
    return 2;
}

bool writeAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string mode = argv[1];
    // The client's failure lines, on standard error.
    zq::logOpen(zq::String(), [](ZqLogLevel level, int64_t, int32_t, const char* text) {
        std::fprintf(stderr, "%s %s\n", zq::logLevelName(level), text);
    });
    zq::HttpClientOptions options;
    options.abort = std::make_shared<std::atomic<bool>>(false);
    auto client = zq::makeHttpClient(options);
    if (!client) {
        std::fprintf(stderr, "http_fetch: no client\n");
        return 1;
    }
    if (mode == "idle")
        return 0;
    if (argc < 3 || (mode != "get" && mode != "post"))
        return usage();
    const std::string url = argv[2];
    std::string toFile;
    std::string bodyFile;
    long abortAfterMs = -1;
    int at = 3;
    if (mode == "post") {
        if (argc < 4)
            return usage();
        bodyFile = argv[3];
        at = 4;
    }
    for (; at < argc; ++at) {
        if (std::strcmp(argv[at], "--to") == 0 && at + 1 < argc)
            toFile = argv[++at];
        else if (std::strcmp(argv[at], "--abort-after-ms") == 0 && at + 1 < argc)
            abortAfterMs = std::strtol(argv[++at], nullptr, 10);
        else
            return usage();
    }

    std::atomic<int64_t> abortedAt{0};
    std::thread timer;
    const auto start = Clock::now();
    if (abortAfterMs >= 0) {
        timer = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(abortAfterMs));
            abortedAt = Clock::now().time_since_epoch().count();
            options.abort->store(true);
        });
    }

    bool ok = false;
    int status = 0;
    uint64_t bytes = 0;
    if (mode == "get" && toFile.empty()) {
        const auto reply = client->get(url, "");
        ok = reply.has_value();
        if (reply)
            status = reply->status, bytes = reply->body.size();
    } else if (mode == "get") {
        const int fd = ::open(toFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            std::fprintf(stderr, "http_fetch: cannot create %s\n", toFile.c_str());
            return 1;
        }
        const auto reply = client->getToSink(
            url, "", [&](std::span<const uint8_t> piece) { return writeAll(fd, piece.data(), piece.size()); }, {});
        ::close(fd);
        ok = reply.has_value();
        if (reply)
            status = reply->status, bytes = reply->bytes;
    } else {
        const zq::MappedFile body = zq::MappedFile::open(zq::String(bodyFile));
        if (!body.isOpen()) {
            std::fprintf(stderr, "http_fetch: %s\n", body.error().c_str());
            return 1;
        }
        const auto reply = client->postBody(url, body.bytes(), "application/octet-stream", "", {});
        ok = reply.has_value();
        if (reply)
            status = reply->status, bytes = body.size();
    }
    const auto end = Clock::now();
    if (timer.joinable())
        timer.join();

    std::printf("%s %s: status %d, %llu bytes, %.3f s", mode.c_str(), ok ? "done" : "failed", status,
                static_cast<unsigned long long>(bytes), seconds(end - start));
    if (abortedAt.load() != 0) {
        const auto flagged = Clock::time_point(Clock::duration(abortedAt.load()));
        if (end >= flagged)
            std::printf(", returned %.1f ms after the abort", 1000.0 * seconds(end - flagged));
        else
            std::printf(", finished before the abort");
    }
    std::printf("\n");
    return ok || abortAfterMs >= 0 ? 0 : 1;
}
