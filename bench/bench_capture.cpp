// Capture to screen through the camera engine: from the tick in which a driver announces a 25 MB
// object until the window's callback receives its PhotoAdded and its first RenditionMade. The
// driver here is the bench's own, handing out the bytes from memory, so the figures are the
// engine's recording, hashing, storing and event path, not a camera's transfer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "camera/camera_engine.h"
#include "event/event_message.h"
#include "imaging/codec.h"
#include "transport/transport_context.h"
#include "zqlib.h"

namespace {

using Clock = std::chrono::steady_clock;

// 25 << 20 = 26,214,400 bytes per object.
constexpr size_t OBJECT_BYTES = 25u << 20;
// Number of captures in one run, each giving one sample for each percentile.
constexpr int CAPTURES = 200;

// Shared by the driver's tick, the event callback and the benchmark thread, all under the one
// mutex: announced comes from the tick, photoAdded and rendition from the callback.
struct Timeline {
    std::mutex mutex;
    std::condition_variable cv;
    Clock::time_point announced{};
    Clock::time_point photoAdded{};
    Clock::time_point rendition{};
    int renditions = 0; // of the current capture: its original, then its thumbnail and display copy
    // Counts CameraOpened and CameraPropertiesChanged events; the benchmark waits for it to pass
    // zero before the first capture.
    int opened = 0;

    // The time is read before taking the lock, so waiting for the mutex does not move the stamp.
    // Every parsed event wakes all waiters, which then recheck their own predicates.
    static void callback(void* user, const uint8_t* data, size_t size)
    {
        const auto e = zq::readEvent({data, size});
        if (!e)
            return;
        auto* self = static_cast<Timeline*>(user);
        const auto now = Clock::now();
        std::lock_guard lock(self->mutex);
        if (e->kind == zq::EventKind::PhotoAdded)
            self->photoAdded = now;
        else if (e->kind == zq::EventKind::RenditionMade) {
            // The post-increment compares the old count, so only the first RenditionMade after the
            // per-capture reset stamps rendition.
            if (self->renditions++ == 0)
                self->rendition = now;
        } else if (e->kind == zq::EventKind::CameraPropertiesChanged || e->kind == zq::EventKind::CameraOpened)
            ++self->opened;
        self->cv.notify_all();
    }
};

// Announces one object when asked, and marks the moment its tick hands the announcement over.
class BenchDriver final : public zq::CameraDriver {
public:
    // wanted is owned by the benchmark thread, which raises it to ask for the next object.
    BenchDriver(Timeline& timeline, zq::Bytes data, std::atomic<uint32_t>& wanted)
        : m_timeline(timeline), m_data(std::move(data)), m_wanted(wanted)
    {
    }
    bool connect() override { return true; }
    zq::CameraIdentity identity() override { return {"Bench", "Body", "1"}; }
    std::optional<uint64_t> shutterCount() override { return std::nullopt; }
    bool disconnect() override { return true; }
    bool isLost() override { return false; }
    int64_t busySince() override { return 0; }
    void capture(uint64_t) override {}
    void autofocus(uint64_t) override {}
    bool injectPhoto(uint64_t, std::span<const uint8_t>) override { return false; }
    // Each setting request is remembered and reported finished at the next tick.
    void applySetting(uint64_t id, uint16_t, const zq::SettingTarget&) override { m_finished.push_back(id); }
    void cancel(uint64_t) override {}
    // First reports the requests finished since the last tick, then announces one object when
    // wanted is above m_handed. If wanted rose from 2 to 3, it announces handle 3 as IMG_0003.JPG;
    // a jump of two still yields a single announcement, for the higher handle.
    std::vector<zq::CameraDriverEvent> tick(int64_t) override
    {
        std::vector<zq::CameraDriverEvent> events;
        for (uint64_t id : m_finished) {
            zq::CameraDriverEvent done;
            done.kind = zq::CameraDriverEventKind::RequestFinished;
            done.id = id;
            events.push_back(done);
        }
        m_finished.clear();
        const uint32_t wanted = m_wanted.load();
        if (wanted > m_handed) {
            m_handed = wanted;
            zq::CameraDriverEvent added;
            added.kind = zq::CameraDriverEventKind::ObjectAdded;
            added.handle = wanted;
            added.fileName = fmt::format("IMG_{:04d}.JPG", wanted);
            added.format = 1;
            added.groupFormat = 1;
            added.primary = true;
            added.fetchNow = true;
            added.width = 3000;
            added.height = 2000;
            events.push_back(added);
            // announced is written under the timeline's mutex because the benchmark thread reads
            // it after its wait.
            std::lock_guard lock(m_timeline.mutex);
            m_timeline.announced = Clock::now();
        }
        return events;
    }
    std::vector<zq::SettingDescriptor> describeSettings() override { return {}; }
    // Hands back the same in-memory bytes for every handle, named after the handle.
    std::optional<zq::CameraDownloadedObject> downloadObject(uint32_t handle) override
    {
        zq::CameraDownloadedObject object;
        object.fileName = fmt::format("IMG_{:04d}.JPG", handle);
        object.data = m_data;
        return object;
    }
    // The memory card is never offered: card access fails and every card query returns nothing.
    bool beginCardAccess() override { return false; }
    void endCardAccess() override {}
    std::optional<std::vector<uint32_t>> cardStorages() override { return std::nullopt; }
    std::optional<std::vector<uint32_t>> cardObjectHandles(uint32_t, uint32_t) override { return std::nullopt; }
    std::optional<zq::CardObjectInfo> cardObjectInfo(uint32_t) override { return std::nullopt; }
    std::optional<zq::Bytes> cardThumbnail(uint32_t) override { return std::nullopt; }
    std::optional<zq::Bytes> cardRead(uint32_t, uint64_t, uint32_t) override { return std::nullopt; }

private:
    Timeline& m_timeline;
    zq::Bytes m_data;
    std::atomic<uint32_t>& m_wanted;
    // Highest handle announced so far.
    uint32_t m_handed = 0;
    std::vector<uint64_t> m_finished;
};

// Offers its one camera at the first poll.
class BenchBackend final : public zq::TransportBackend {
public:
    BenchBackend(Timeline& timeline, zq::Bytes data, std::atomic<uint32_t>& wanted)
        : m_timeline(timeline), m_data(std::move(data)), m_wanted(wanted)
    {
    }
    // Reports device 1 on every poll.
    void poll(zq::TransportBackendSink& sink) override { sink.deviceArrived(1); }
    // Each device opened gets a camera engine around a new driver, sharing the timeline, the bytes
    // and the wanted counter.
    std::unique_ptr<zq::TransportDeviceHandler> open(uint64_t) override
    {
        return std::make_unique<zq::CameraEngine>(std::make_unique<BenchDriver>(m_timeline, m_data, m_wanted));
    }
    zq::BackendRequestResult handleRequest(const uint8_t*, size_t) override { return {}; }

private:
    Timeline& m_timeline;
    zq::Bytes m_data;
    std::atomic<uint32_t>& m_wanted;
};

void BM_CaptureToScreen(benchmark::State& state)
{
    // A 3000 x 2000 JPEG padded after its end marker to the size of a large camera file, so the
    // thumbnailer's decoding stays modest on a shared machine while storing moves all 25 MB.
    constexpr uint32_t W = 3000, H = 2000;
    const zq::Bytes jpeg = zqbench::gradientJpeg(W, H, 90);
    // At least 25 MiB, and never shorter than the JPEG itself.
    std::vector<uint8_t> bytes(std::max<size_t>(OBJECT_BYTES, jpeg.size()));
    // Fixed seed, so every run stores the same bytes.
    std::mt19937 random(7);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(random());
    // The JPEG goes over the start of the buffer, so the object decodes as a 3000 x 2000 picture
    // and the random bytes follow its end.
    std::copy(jpeg.data(), jpeg.data() + jpeg.size(), bytes.begin());
    const zq::Bytes data(std::move(bytes));

    // Runs once (Iterations(1)); the directory is named by process id and removed first, so a
    // leftover from an earlier run starts empty.
    for (auto _ : state) {
        const auto dir = std::filesystem::temp_directory_path() / fmt::format("quorin_bench_capture_{}", ::getpid());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "library");
        const std::string library = (dir / "library").string();
        const std::string photos = (dir / "photos").string();

        Timeline timeline;
        std::atomic<uint32_t> wanted{0};
        // The bench backend is added before zqOpen.
        zq::transportAddBackend(std::make_unique<BenchBackend>(timeline, data, wanted));
        ZqOptions options{};
        options.appName = "Quorin";
        options.dataDir = library.c_str();
        options.photoDir = photos.c_str();
        options.eventFn = &Timeline::callback;
        options.eventUser = &timeline;
        options.transportFlags = ZQ_TRANSPORT_NO_BACKENDS;
        if (!zqOpen(&options)) {
            state.SkipWithError("zqOpen failed");
            break;
        }
        {
            std::unique_lock lock(timeline.mutex);
            // No timeout here: the loop starts only once the camera has reported opening.
            timeline.cv.wait(lock, [&] { return timeline.opened > 0; });
        }

        std::vector<double> toPhoto, toRendition;
        for (int n = 1; n <= CAPTURES; ++n) {
            {
                std::lock_guard lock(timeline.mutex);
                // Resetting before wanted is raised ensures the stamps and counts the wait reads
                // belong to this capture; the zero photoAdded is what the predicate tests against.
                timeline.renditions = 0;
                timeline.photoAdded = {};
            }
            // The driver's next tick sees the higher value and announces handle n.
            wanted = static_cast<uint32_t>(n);
            // The next capture waits for all three renditions of this one, so that the first
            // RenditionMade after an announcement is always that capture's original.
            std::unique_lock lock(timeline.mutex);
            // Waits up to a minute for this capture's PhotoAdded and all three of its renditions.
            if (!timeline.cv.wait_for(lock, std::chrono::seconds(60), [&] {
                    return timeline.renditions >= 3 && timeline.photoAdded != Clock::time_point{};
                })) {
                state.SkipWithError("a capture did not arrive within a minute");
                break;
            }
            // Both figures are in milliseconds from the tick's announcement.
            toPhoto.push_back(
                std::chrono::duration<double, std::milli>(timeline.photoAdded - timeline.announced).count());
            toRendition.push_back(
                std::chrono::duration<double, std::milli>(timeline.rendition - timeline.announced).count());
        }
        zqClose();
        std::filesystem::remove_all(dir);

        // A failure before the first sample leaves no figures, so no counters are set.
        if (toPhoto.empty())
            break;
        // Percentiles come from the bench support over the 200 samples of each kind.
        state.counters["photo_p50_ms"] = zqbench::percentile(toPhoto, 0.50);
        state.counters["photo_p99_ms"] = zqbench::percentile(toPhoto, 0.99);
        state.counters["rendition_p50_ms"] = zqbench::percentile(toRendition, 0.50);
        state.counters["rendition_p99_ms"] = zqbench::percentile(toRendition, 0.99);
    }
}
// One run holds 200 captures; real time, because the benchmark thread mostly waits on the
// condition variable.
BENCHMARK(BM_CaptureToScreen)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
