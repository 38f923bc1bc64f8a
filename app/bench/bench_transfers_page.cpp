// The Transfers page's repaint on the offscreen platform over 10,000 photos with something
// travelling (each one's thumbnail brought down, one original coming down), while that original's
// progress ticks between paints: the list's queries run again, the Status card is refilled and the
// built rows' bars move, and no list is built (the bench fails if one is). The Qt events that
// follow a paint are kept out of the figure and reported beside it as the counter `qt_ms`.
// Benchmark (UI) thread only.
#include <chrono>
#include <memory>
#include <string>

#include <QApplication>
#include <benchmark/benchmark.h>

#include "bench_window.h"

#include "db/db_cameras.h"
#include "db/db_connection.h"
#include "db/db_context.h"
#include "db/db_library.h"
#include "db/db_transfers.h"
#include "pages/transfers_page.h"

namespace {

int64_t nowMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct TransfersLibrary : BenchWindow {
    std::string moving;

    explicit TransfersLibrary(int64_t photos)
    {
        open();
        zq::dbLibraryEnsure();
        const std::optional<zq::String> camera = zq::dbCameraUpsert({"", "Maker", "Body A"}, "SN-1");
        const std::string n = std::to_string(photos);
        const std::string now = std::to_string(nowMicros());
        zq::DbConnection& db = zq::dbConnection();
        db.exec("BEGIN");
        db.exec("WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " + n +
                ") INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height, "
                "recorded_at, synced_at) SELECT printf('p%08d', i), (SELECT id FROM cameras WHERE uuid = '" +
                std::string(camera->c_str()) +
                "'), i, printf('IMG_%06d.JPG', i), 1700000000000000 + i * 1000000, 6000, 4000, 0, 1 FROM s");
        db.exec("INSERT INTO transfers (photo_uuid, kind, direction, outcome, bytes_done, bytes_total, started_at, "
                "finished_at) SELECT uuid, 'thumbnail', 'down', 'done', 30000, 30000, " +
                now + " - id * 1000000, " + now + " - id * 1000000 FROM photos");
        db.exec("COMMIT");
        moving = "p00000001";
        // As the sync engine does: a download opens a run, which the Status card counts from.
        zq::dbTransferBatchStart(zq::TransferDirection::Down, nowMicros());
        zq::dbTransferStart(zq::String(moving), zq::TransferKind::Original, zq::TransferDirection::Down, 50'000'000,
                            nowMicros());
        window->queries().open(zq::String(window->core().databasePath().string()), QUORIN_APP_QUERIES);
        window->show();
        window->onModeSelected(quorin::MODE_TRANSFERS);
        pumpEvents();
    }
    quorin::TransfersPage& page() const
    {
        return dynamic_cast<quorin::TransfersPage&>(window->page(quorin::MODE_TRANSFERS));
    }
};

void BM_TransfersRepaintWhileProgressTicks(benchmark::State& state)
{
    TransfersLibrary library(state.range(0));
    if (library.page().totals().total != static_cast<uint64_t>(state.range(0))) {
        state.SkipWithError(("the page counts " + std::to_string(library.page().totals().total) + " photos").c_str());
        return;
    }
    const int built = library.page().listsBuilt();
    int64_t done = 0;
    std::chrono::steady_clock::duration qt{};
    for (auto _ : state) {
        state.PauseTiming();
        done = (done + 100'000) % 50'000'000;
        zq::dbTransferProgress(zq::String(library.moving), zq::TransferKind::Original, zq::TransferDirection::Down,
                               done, 50'000'000);
        state.ResumeTiming();
        library.window->showMode(quorin::MODE_TRANSFERS);
        pumpUntimed(state, qt);
    }
    reportQt(state, qt);
    if (library.page().listsBuilt() != built)
        state.SkipWithError("a progress tick built the list again");
}
BENCHMARK(BM_TransfersRepaintWhileProgressTicks)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace
