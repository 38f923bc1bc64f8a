// Round trip of a rating through the entry points on a 100,000-photo library: from
// zqSendRequest(SetRating) until its RequestDone reaches the application's callback, alone and
// while another thread records photos as fast as it can.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/request_builders.h"
#include "db/db_cameras.h"
#include "db/db_connection.h"
#include "db/db_context.h"
#include "db/db_photos.h"
#include "event/event_message.h"
#include "support/temp_dir.h"
#include "zqlib.h"

namespace {

// Builds photo number n's uuid by zero-padding n to twelve digits in the last group, so the
// seeding and the timed loop name the same rows without a lookup; n = 42 ends in 000000000042.
std::string photoUuid(int64_t n)
{
    return fmt::format("0190a000-0000-7000-8000-{:012d}", n);
}

// Lets the benchmark thread block until the event callback has seen the RequestDone of a given
// request id; lastDone is guarded by the mutex because the callback and the waiter run on
// different threads.
struct DoneWaiter {
    std::mutex mutex;
    std::condition_variable cv;
    uint64_t lastDone = 0;

    // Events that do not parse, or are of any other kind, return without touching the state. For a
    // RequestDone it stores the id and wakes the waiter while still holding the lock.
    static void callback(void* user, const uint8_t* data, size_t size)
    {
        const auto e = zq::readEvent({data, size});
        if (!e || e->kind != zq::EventKind::RequestDone)
            return;
        auto* self = static_cast<DoneWaiter*>(user);
        std::lock_guard lock(self->mutex);
        self->lastDone = e->request;
        self->cv.notify_one();
    }
    // The predicate compares with >=, so the wait also returns when lastDone already holds a
    // higher id than the one asked for.
    void wait(uint64_t id)
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return lastDone >= id; });
    }
};

// Inserts one camera model, one camera and photos 1 to `photos`, with captured_at n * 1000, all
// inside one transaction. The literal camera_id 1 in the photo insert relies on the camera
// inserted just above getting id 1 in the fresh library.
void seedPhotos(int64_t photos)
{
    zq::DbConnection& connection = zq::dbConnection();
    connection.exec("INSERT INTO camera_models (uuid, make, model) VALUES ('m', 'Make', 'Model');"
                    "INSERT INTO cameras (uuid, model_id, serial) VALUES ('c', 1, '1');");
    static thread_local zq::DbStatementKey photo(
        "INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height) VALUES (?, 1, ?, 'IMG.JPG', ?, 6000, 4000);");
    zq::DbTransaction transaction(connection);
    for (int64_t n = 1; n <= photos; ++n)
        photo.useInTransaction(transaction).bindText(1, photoUuid(n)).bindInt64(2, n).bindInt64(3, n * 1000).step();
    transaction.commit();
}

// Opens a library in a temporary directory, seeds it, then times each rating request from sending
// until the callback reports it done, and reports the percentiles of those times as counters.
void BM_SetRatingRoundTrip(benchmark::State& state)
{
    const int64_t photos = state.range(0);
    zqtest::TempDir dir;
    DoneWaiter waiter;
    ZqOptions options{};
    options.appName = "Quorin";
    const std::string dataDir = dir.str();
    // options only holds the pointer, so dataDir must outlive every use of options.
    options.dataDir = dataDir.c_str();
    options.photoDir = dataDir.c_str();
    // A captureless lambda converts to the plain function pointer the options take; it discards
    // every log line.
    options.logFn = [](void*, ZqLogLevel, int64_t, int32_t, const char*) {};
    options.eventFn = &DoneWaiter::callback;
    options.eventUser = &waiter;
    if (!zqOpen(&options)) {
        state.SkipWithError("zqOpen failed");
        return;
    }
    seedPhotos(photos);

    std::vector<double> micros;
    int64_t n = 0;
    for (auto _ : state) {
        // Consecutive iterations land 7919 photos apart: n = 0 gives photo 1, n = 1 gives 7920, n
        // = 13 gives 1 + 102947 % 100000 = 2948. The rating cycles through 0 to 5 with n % 6.
        const std::string photo = photoUuid(1 + (n * 7919) % photos);
        const auto start = std::chrono::steady_clock::now();
        // The clock runs from before the send until the wait returns, so each sample covers the
        // request's whole path to the callback.
        const uint64_t id = zq::sendSetRating(photo, static_cast<uint8_t>(n % 6));
        waiter.wait(id);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        ++n;
    }
    zqClose();
    std::sort(micros.begin(), micros.end());
    // Picks index q * size truncated and clamped to the last sample; with 5000 samples p50 reads
    // index 2500 and p99 index 4950.
    auto at = [&](double q) { return micros[std::min(micros.size() - 1, size_t(q * micros.size()))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = micros.back();
}
// The iteration count is fixed so every run yields 5000 samples for the percentiles.
BENCHMARK(BM_SetRatingRoundTrip)->Arg(100000)->Iterations(5000)->Unit(benchmark::kMicrosecond);

// The same round trip while a second thread records photos back to back, each in its own
// transaction, as a camera shooting at full speed or an import does.
void BM_SetRatingRoundTripWhilePhotosRecorded(benchmark::State& state)
{
    const int64_t photos = state.range(0);
    zqtest::TempDir dir;
    DoneWaiter waiter;
    ZqOptions options{};
    options.appName = "Quorin";
    const std::string dataDir = dir.str();
    options.dataDir = dataDir.c_str();
    options.photoDir = dataDir.c_str();
    options.logFn = [](void*, ZqLogLevel, int64_t, int32_t, const char*) {};
    options.eventFn = &DoneWaiter::callback;
    options.eventUser = &waiter;
    if (!zqOpen(&options)) {
        state.SkipWithError("zqOpen failed");
        return;
    }
    seedPhotos(photos);
    // A second camera for the recorder's rows; if the upsert yields nothing the rows carry an
    // empty camera uuid.
    const zq::String camera = zq::dbCameraUpsert({"", "Canon", "EOS R5"}, "2").value_or(zq::String());

    std::atomic<bool> stop{false};
    std::atomic<int64_t> recorded{0};
    // Records photos back to back until stop is set, counting each record that succeeds;
    // capturedAt and recordedAt grow by one per row, so no two rows share them.
    std::thread recorder([&] {
        zq::PhotoRow row;
        row.cameraUuid = camera;
        row.cameraFilename = "IMG_0001.CR3";
        row.width = 8192;
        row.height = 5464;
        // Relaxed ordering is enough: stop is a plain flag, and recorded is read only after the
        // join.
        for (int64_t n = 1; !stop.load(std::memory_order_relaxed); ++n) {
            row.capturedAt = 1'700'000'000'000'000 + n;
            row.recordedAt = row.capturedAt;
            if (zq::dbPhotoRecord(row))
                recorded.fetch_add(1, std::memory_order_relaxed);
        }
        // Runs on the recorder thread before it ends, so its connection is released before the
        // main thread's zqClose.
        zq::dbReleaseConnection();
    });

    std::vector<double> micros;
    int64_t n = 0;
    // Start of the whole timed stretch, the divisor for photos_per_s.
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const std::string photo = photoUuid(1 + (n * 7919) % photos);
        const auto start = std::chrono::steady_clock::now();
        const uint64_t id = zq::sendSetRating(photo, static_cast<uint8_t>(n % 6));
        waiter.wait(id);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        ++n;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The recorder is stopped and joined before zqClose, so it does not record into a closed
    // library.
    stop = true;
    recorder.join();
    zqClose();
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[std::min(micros.size() - 1, size_t(q * micros.size()))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = micros.back();
    // Photos recorded per second of the timed loop; 50,000 recorded over 10 s gives 5,000.
    state.counters["photos_per_s"] = double(recorded.load()) / seconds;
}
// Real time is used because the benchmark thread spends most of each iteration blocked in wait,
// which its CPU time would not count.
BENCHMARK(BM_SetRatingRoundTripWhilePhotosRecorded)
    ->Arg(100000)
    ->Iterations(5000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
