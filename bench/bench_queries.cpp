// Record-module write latency and throughput on a library file on disk: a rating write while
// another thread records photos in small transactions (p50/p99), and photo recording per second.
// Each benchmark opens its own library in a fresh temporary folder, with the event queue running.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "db/db_cameras.h"
#include "db/db_context.h"
#include "db/db_migrate.h"
#include "db/db_photos.h"
#include "db/db_ratings.h"
#include "event/event_message.h"
#include "event/event_queue.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// An open core library: event queue (with a callback that only counts) and database context.
class Library {
public:
    // The event queue opens before the database, and the camera row is written only if the
    // database opened. ok() requires both, because a failed upsert leaves m_camera as an empty
    // String through value_or.
    Library()
    {
        // The callback only counts delivered messages, so relaxed ordering is enough.
        zq::eventOpen([this](const uint8_t*, size_t) { m_events.fetch_add(1, std::memory_order_relaxed); },
                      zq::makeEventMessage(zq::EventKind::Opened, 0, 0, 0, zq::RequestStatus::Ok, zq::DbTable::None));
        m_open = zq::dbOpen((m_dir / "quorin_db.sqlite").string(), zq::dbMigrations(), zq::dbTableIdOf);
        if (m_open)
            m_camera = zq::dbCameraUpsert({"", "Canon", "EOS R5"}, "1").value_or(zq::String());
    }
    // Closing runs in the reverse order of opening: database first, then the event queue.
    ~Library()
    {
        zq::dbClose();
        zq::eventClose();
    }
    bool ok() const { return m_open && !m_camera.empty(); }
    const zq::String& camera() const { return m_camera; }

private:
    // Members are destroyed after the destructor body, so this folder outlives dbClose().
    zqtest::TempDir m_dir;
    std::atomic<uint64_t> m_events{0};
    bool m_open = false;
    zq::String m_camera;
};

// Every photo shares one filename and differs only by capturedAt. For example, n 5 gives
// 1'700'000'000'000'005.
zq::PhotoRow photoOf(const zq::String& camera, int64_t n)
{
    zq::PhotoRow row;
    row.cameraUuid = camera;
    row.cameraFilename = "IMG_0001.CR3";
    row.capturedAt = 1'700'000'000'000'000 + n;
    row.recordedAt = row.capturedAt;
    row.width = 8192;
    row.height = 5464;
    row.format = 2;
    return row;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * double(values.size())));
    return values[index];
}

void BM_RatingSetWhilePhotosArrive(benchmark::State& state)
{
    Library library;
    if (!library.ok()) {
        state.SkipWithError("library did not open");
        return;
    }
    // The thousand photos to rate are recorded before the writer starts. A failed record
    // contributes an empty uuid from the default PhotoRow.
    std::vector<zq::String> photos;
    for (int i = 0; i < 1000; ++i)
        photos.push_back(zq::dbPhotoRecord(photoOf(library.camera(), i)).value_or(zq::PhotoRow()).uuid);

    // The recording thread: one photo per transaction, as a camera or the importer writes them.
    std::atomic<bool> stop{false};
    std::atomic<int64_t> recorded{0};
    // n starts at 1000 so the writer's capture times follow the seeded photos'. Only successful
    // records are counted.
    std::thread writer([&] {
        for (int64_t n = 1000; !stop.load(std::memory_order_relaxed); ++n)
            if (zq::dbPhotoRecord(photoOf(library.camera(), n)))
                recorded.fetch_add(1, std::memory_order_relaxed);
        // Called on the writer thread itself, before that thread ends.
        zq::dbReleaseConnection();
    });

    std::vector<double> micros;
    int64_t stamp = 1;
    size_t i = 0;
    int64_t failures = 0;
    const auto started = Clock::now();
    for (auto _ : state) {
        // The rating cycles through the seeded photos, with value stamp % 6 in 0..5. For example,
        // stamp 7 rates photos[6] with 1. The stamp grows on each write.
        const zq::RatingRow row{photos[i++ % photos.size()], stamp % 6, stamp};
        ++stamp;
        // Only the dbRatingSet call is timed, not building the row.
        const auto t0 = Clock::now();
        failures += !zq::dbRatingSet(row);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    // The wall time of the whole rating loop is the divisor for the writer's rate. The writer is
    // stopped only after this is taken.
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    stop = true;
    writer.join();

    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["max_us"] = percentile(micros, 1.0);
    state.counters["failures"] = double(failures);
    state.counters["bg_photos_per_s"] = double(recorded.load()) / seconds;
}
// Real time is used because the writer thread competes with the timed calls.
BENCHMARK(BM_RatingSetWhilePhotosArrive)->Iterations(20000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PhotoRecord(benchmark::State& state)
{
    Library library;
    if (!library.ok()) {
        state.SkipWithError("library did not open");
        return;
    }
    int64_t n = 0;
    int64_t failures = 0;
    for (auto _ : state)
        failures += !zq::dbPhotoRecord(photoOf(library.camera(), n++));
    // Each iteration records exactly one photo.
    state.SetItemsProcessed(state.iterations());
    state.counters["failures"] = double(failures);
}
BENCHMARK(BM_PhotoRecord)->Iterations(50000)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
