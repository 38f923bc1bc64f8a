// From a capture on one computer to its thumbnail in the other computer's library: two libraries
// of one account, each the whole core in a process of its own (zq_sync_peer, the real schedule),
// and the test server on loopback with the relay up. A photo is injected into A's virtual camera
// every interval; B's library is read apart, read-only, every few milliseconds until it holds the
// photo's thumbnail. Prints the latencies' p50, p99 and max; the load is the caller's to note.
//
//   sync_capture [--captures N] [--every-ms M] [--warmup N]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/camera_jpeg.h"
#include "support/sync_peer.h"
#include "support/temp_dir.h"
#include "test_accounts.h"
#include "test_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string ACCOUNT = "acct-bench";
const std::string NODE_A = "0190b2c4-7a10-7000-8000-0000000000aa";
const std::string NODE_B = "0190b2c4-7a10-7000-8000-0000000000bb";

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Nearest rank.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

int usage()
{
    std::fprintf(stderr, "usage: sync_capture [--captures N] [--every-ms M] [--warmup N]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int captures = 50;
    int everyMs = 1000;
    int warmup = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage();
        const int value = std::atoi(argv[++i]);
        if (arg == "--captures" && value > 0)
            captures = value;
        else if (arg == "--every-ms" && value > 0)
            everyMs = value;
        else if (arg == "--warmup" && value >= 0)
            warmup = value;
        else
            return usage();
    }

    zqtest::TestServer server;
    server.accounts().addAccount(ACCOUNT);
    zqtest::SyncPeer a;
    zqtest::SyncPeer b;
    const auto options = [&](const std::string& node, const std::string& name) {
        zqtest::SyncPeerOptions o;
        o.server = server.baseUrl();
        o.token = server.accounts().addDevice(ACCOUNT, node, name);
        o.node = node;
        o.name = name;
        o.level = 2;
        return o;
    };
    if (!a.start(options(NODE_A, "Studio")) || !b.start(options(NODE_B, "Laptop"))) {
        std::fprintf(stderr, "a peer did not start\n");
        return 1;
    }
    if (!server.waitForDevices(2, 30s)) {
        std::fprintf(stderr, "the relay never had both peers\n");
        return 1;
    }

    // The camera's files, written before the clock starts; each differs, as shots do.
    zqtest::TempDir shots;
    const int total = warmup + captures;
    std::vector<std::string> names;
    for (int i = 0; i < total; ++i) {
        names.push_back("IMG_" + std::to_string(5000 + i) + ".JPG");
        zqtest::writeFile(shots / names.back(), zqtest::cameraLikeJpeg(6000 / 4, 4000 / 4, 90, 100 + i));
    }

    const std::string arrived = "SELECT p.camera_filename FROM renditions r JOIN photos p ON p.uuid = r.photo_uuid "
                                "WHERE r.kind = 'original-thumbnail';";
    std::vector<Clock::time_point> injected(total);
    std::map<std::string, double> latency; // file name -> ms
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(everyMs) * total + 60s;
    int next = 0;
    while (static_cast<int>(latency.size()) < total && Clock::now() < deadline) {
        if (next < total && Clock::now() >= start + std::chrono::milliseconds(everyMs) * next) {
            injected[next] = Clock::now();
            if (a.command("inject " + (shots / names[next]).string()) != std::optional<std::string>("ok")) {
                std::fprintf(stderr, "A refused %s\n", names[next].c_str());
                return 1;
            }
            ++next;
        }
        const auto rows = b.rows(arrived);
        const auto seen = Clock::now();
        for (const auto& row : rows.value_or(zqtest::LibraryRows{})) {
            const auto it = std::find(names.begin(), names.end(), row.at(0));
            if (it != names.end() && !latency.count(row.at(0)))
                latency[row.at(0)] = ms(seen - injected[static_cast<size_t>(it - names.begin())]);
        }
        std::this_thread::sleep_for(2ms);
    }
    if (static_cast<int>(latency.size()) < total) {
        std::fprintf(stderr, "B held %zu of %d thumbnails at the deadline\n", latency.size(), total);
        return 1;
    }

    std::vector<double> measured;
    for (int i = warmup; i < total; ++i)
        measured.push_back(latency.at(names[static_cast<size_t>(i)]));
    std::printf(
        "| captures | every | warm-up (not counted) | p50 | p99 | max | min |\n|---|---|---|---|---|---|---|\n");
    std::string warm;
    for (int i = 0; i < warmup; ++i)
        warm += (i ? ", " : "") + std::to_string(static_cast<int>(latency.at(names[static_cast<size_t>(i)]))) + " ms";
    std::printf("| %d | %d ms | %s | %.0f ms | %.0f ms | %.0f ms | %.0f ms |\n", captures, everyMs,
                warm.empty() ? "none" : warm.c_str(), percentile(measured, 50), percentile(measured, 99),
                *std::max_element(measured.begin(), measured.end()),
                *std::min_element(measured.begin(), measured.end()));
    const bool clean = a.quit() && b.quit();
    for (const auto* peer : {&a, &b}) {
        for (const auto& line : peer->logLines("ERROR"))
            std::fprintf(stderr, "%s: %s\n", peer == &a ? "A" : "B", line.c_str());
    }
    return clean ? 0 : 1;
}
