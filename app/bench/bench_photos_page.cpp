// The Photos page's repaint on the offscreen platform over a library of 100,000 photos made by the
// core's migrations: one paint with nothing changed, one after a rating changed (the list's query
// runs again and the page rebuilds what its rows changed), and the queries of that paint alone.
// The Qt events that follow a paint (layout and painting of what was rebuilt) are kept out of the
// figure and reported beside it as the counter `qt_ms`. Benchmark (UI) thread only.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <benchmark/benchmark.h>

#include "bench_window.h"

#include "db/db_cameras.h"
#include "db/db_connection.h"
#include "db/db_context.h"
#include "db/db_ratings.h"
#include "pages/photos_page.h"
#include "pages/photos_rules.h"
#include "rows/query_rows.h"

namespace {

// A window over a core that opens at once, on a library of `photos` photos: every tenth rated,
// every hundredth marked, every fiftieth tagged, as bench_photos makes them.
struct PhotosLibrary : BenchWindow {
    explicit PhotosLibrary(int64_t photos)
    {
        open();
        const std::optional<zq::String> camera = zq::dbCameraUpsert({"", "Maker", "Body A"}, "SN-1");
        const std::string n = std::to_string(photos);
        zq::DbConnection& db = zq::dbConnection();
        db.exec("BEGIN");
        db.exec("WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " + n +
                ") INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height, "
                "recorded_at) SELECT printf('p%08d', i), (SELECT id FROM cameras WHERE uuid = '" +
                std::string(camera->c_str()) +
                "'), i, printf('IMG_%06d.JPG', i), 1700000000000000 + i * 1000000, 6000, 4000, 0 FROM s");
        db.exec("INSERT INTO ratings (photo_uuid, rating, updated_at, culled_at, culled_updated_at) "
                "SELECT uuid, ((id / 10) % 5) + 1, 1, CASE WHEN id % 100 = 0 THEN 1 ELSE 0 END, 0 FROM photos "
                "WHERE id % 10 = 0");
        db.exec("INSERT INTO tags (target, target_uuid, tag, tag_key, created_at) "
                "SELECT 0, uuid, 'beach', 'beach', 1 FROM photos WHERE id % 50 = 0");
        db.exec("COMMIT");
        window->queries().open(zq::String(window->core().databasePath().string()), QUORIN_APP_QUERIES);
        window->show();
        window->showMode(quorin::MODE_PHOTOS);
        pumpEvents();
    }
    quorin::PhotosPage& page() const { return dynamic_cast<quorin::PhotosPage&>(window->page(quorin::MODE_PHOTOS)); }
};

void BM_PhotosRepaintUnchanged(benchmark::State& state)
{
    PhotosLibrary library(state.range(0));
    if (library.page().rows().size() != 500) {
        state.SkipWithError(
            ("the list holds " + std::to_string(library.page().rows().size()) + " rows: " + library.page().queryError())
                .c_str());
        return;
    }
    const int built = library.page().listsBuilt();
    std::chrono::steady_clock::duration qt{};
    for (auto _ : state) {
        library.window->showMode(quorin::MODE_PHOTOS);
        pumpUntimed(state, qt);
    }
    reportQt(state, qt);
    if (library.page().listsBuilt() != built)
        state.SkipWithError("an unchanged repaint built the list again");
}
BENCHMARK(BM_PhotosRepaintUnchanged)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_PhotosRepaintAfterRating(benchmark::State& state)
{
    PhotosLibrary library(state.range(0));
    const std::string id = library.page().rows().at(3).id;
    int rating = 0;
    std::chrono::steady_clock::duration qt{};
    for (auto _ : state) {
        state.PauseTiming();
        rating = (rating + 1) % 6;
        zq::dbRatingSet({zq::String(id), rating, 1, 0, 0});
        state.ResumeTiming();
        library.window->showMode(quorin::MODE_PHOTOS);
        pumpUntimed(state, qt);
    }
    reportQt(state, qt);
}
BENCHMARK(BM_PhotosRepaintAfterRating)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(30);

// The three queries of that repaint alone, after the same change: the repaint less this is what
// the page itself adds.
void BM_PhotosQueriesAfterRating(benchmark::State& state)
{
    PhotosLibrary library(state.range(0));
    const std::string id = library.page().rows().at(3).id;
    const std::vector<std::string> arguments =
        quorin::libraryPageArguments(library.page().filters(), library.page().filterText(), library.page().sort());
    zq::LibraryQueries& queries = library.window->queries();
    int rating = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rating = (rating + 1) % 6;
        zq::dbRatingSet({zq::String(id), rating, 1, 0, 0});
        state.ResumeTiming();
        benchmark::DoNotOptimize(queries.tryRun(quorin::LibraryPageRow::QUERY, arguments));
        benchmark::DoNotOptimize(queries.tryRun(quorin::LibraryCountRow::QUERY, {}));
        benchmark::DoNotOptimize(queries.tryRun(quorin::LibraryMarkedRow::QUERY, {}));
    }
}
BENCHMARK(BM_PhotosQueriesAfterRating)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace
