// Capture to screen without hardware: from sending InjectPhoto with the path of a 6000 x 4000
// JPEG to the virtual camera until the window's callback receives the photo's first
// RenditionMade. Includes the request routing, the file read, the engine's recording, hashing and
// storing, and the event path.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "event/event_message.h"
#include "imaging/codec.h"
#include "request_generated.h"
#include "transport/transport_context.h"
#include "zqlib.h"

namespace {

using Clock = std::chrono::steady_clock;

// Number of photos sent per run; the percentiles below are taken over this many latencies, or
// fewer if a wait times out and ends the loop early.
constexpr int INJECTIONS = 100;

using Timeline = zqbench::RenditionTimeline;

// Builds a serialized Request whose body is an InjectPhoto holding the source path and a
// camera-style file name; for example, n = 7 gives IMG_0007.JPG.
std::vector<uint8_t> injectRequest(const std::string& path, int n)
{
    flatbuffers::FlatBufferBuilder fbb(512);
    // Both strings are created before InjectPhotoBuilder starts, because FlatBuffers cannot build
    // another object while a table is under construction.
    const auto pathField = fbb.CreateString(path);
    const auto nameField = fbb.CreateString(fmt::format("IMG_{:04d}.JPG", n));
    zq::InjectPhotoBuilder b(fbb);
    b.add_path(pathField);
    b.add_name(nameField);
    const auto body = b.Finish().Union();
    fbb.Finish(zq::CreateRequest(fbb, 1, zq::RequestBody::InjectPhoto, body));
    // Copies the finished bytes out, since the builder's buffer is freed when fbb goes out of
    // scope.
    return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

void BM_InjectToRendition(benchmark::State& state)
{
    constexpr uint32_t W = 6000, H = 4000;
    // The JPEG is encoded once, before the timed iteration, so encoding cost is not part of any
    // latency.
    const zq::Bytes jpeg = zqbench::gradientJpeg(W, H, 90);

    for (auto _ : state) {
        // The folder name includes the process id so runs in different processes do not share it,
        // and it is removed first to clear anything left by a run that stopped early.
        const auto dir = std::filesystem::temp_directory_path() / fmt::format("quorin_bench_virtual_{}", ::getpid());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "library");
        const std::string library = (dir / "library").string();
        const std::string photos = (dir / "photos").string();
        const std::string source = (dir / "shot.jpg").string();
        std::ofstream(source, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));

        Timeline timeline;
        ZqOptions options{};
        options.appName = "Quorin";
        // options keeps raw pointers into library and photos; both strings stay alive until after
        // zqClose below.
        options.dataDir = library.c_str();
        options.photoDir = photos.c_str();
        options.eventFn = &Timeline::callback;
        options.eventUser = &timeline;
        options.transportFlags = ZQ_TRANSPORT_VIRTUAL_CAMERA;
        // With Iterations(1), this break ends the benchmark and no counters are set.
        if (!zqOpen(&options)) {
            state.SkipWithError("zqOpen failed");
            break;
        }
        {
            std::unique_lock lock(timeline.mutex);
            // Injections start only after the open event, so the first sample does not include the
            // core's start-up.
            timeline.cv.wait(lock, [&] { return timeline.opened; });
        }

        std::vector<double> toRendition;
        for (int n = 1; n <= INJECTIONS; ++n) {
            const std::vector<uint8_t> request = injectRequest(source, n);
            Clock::time_point sent;
            {
                std::lock_guard lock(timeline.mutex);
                // The reset and the send timestamp happen under the same mutex that the wait below
                // uses.
                timeline.renditions = 0;
                sent = Clock::now();
            }
            zqSendRequest(request.data(), request.size());
            // The next injection waits for all three renditions of this one, so that the first
            // RenditionMade after a send is always that photo's.
            std::unique_lock lock(timeline.mutex);
            if (!timeline.cv.wait_for(lock, std::chrono::seconds(60), [&] { return timeline.renditions >= 3; })) {
                state.SkipWithError("an injected photo did not arrive within a minute");
                break;
            }
            // The wait's lock is still held here, so timeline.rendition is read under the mutex.
            toRendition.push_back(std::chrono::duration<double, std::milli>(timeline.rendition - sent).count());
        }
        // The core is closed before its library folder is deleted.
        zqClose();
        std::filesystem::remove_all(dir);

        // This is empty only if the first injection timed out.
        if (toRendition.empty())
            break;
        state.counters["rendition_p50_ms"] = zqbench::percentile(toRendition, 0.50);
        state.counters["rendition_p99_ms"] = zqbench::percentile(toRendition, 0.99);
    }
}
// UseRealTime measures wall-clock time, because the work runs on the core's own threads and not on
// the benchmark thread.
BENCHMARK(BM_InjectToRendition)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
