// The Photos page's named query on large libraries made by the core's migrations: library_page
// for every sort with no filter, a tag, two words, marked, at least 4 stars, a word in every
// photo's name and a word too short for the full-text index, at 100,000 and 1,000,000 photos, and
// by camera, newest and best first at 1,000,000 photos in five bodies.
// Benchmark thread only.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <sqlite3.h>

#include "db/db_cameras.h"
#include "db/db_connection.h"
#include "db/db_context.h"
#include "db/db_migrate.h"
#include "db/library_queries.h"
#include "pages/photos_rules.h"
#include "support/temp_dir.h"
#include "ui/text_formats.h"

namespace {

// One library per size and number of bodies, made once: every tenth photo rated, every hundredth
// marked, every fiftieth tagged "beach". With several bodies each takes turns of 1,000 photos.
struct BigLibrary {
    zqtest::TempDir dir;
    zq::LibraryQueries queries;

    BigLibrary(int64_t photos, int bodies)
    {
        const zq::String path((dir / "quorin_db.sqlite").string());
        zq::dbOpen(path, zq::dbMigrations(), zq::dbTableIdOf);
        for (int b = 0; b < bodies; ++b)
            zq::dbCameraUpsert({"", "Maker", "Body " + std::string(1, static_cast<char>('A' + b))},
                               "SN-" + std::to_string(b + 1));
        const std::string n = std::to_string(photos);
        zq::DbConnection& db = zq::dbConnection();
        auto exec = [&db](const std::string& sql) {
            if (!db.exec(sql)) {
                std::fprintf(stderr, "making the bench library failed: %s\n", sql.c_str());
                std::abort();
            }
        };
        exec("BEGIN");
        exec("WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " + n +
             "), body(k, id) AS (SELECT row_number() OVER (ORDER BY id) - 1, id FROM cameras) "
             "INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height, "
             "recorded_at) SELECT printf('p%08d', i), body.id, i, printf('IMG_%06d.JPG', i), "
             "1700000000000000 + i * 1000000, 6000, 4000, 1700000000000000 + ((i * 7919) % " +
             n + ") * 1000000 FROM s JOIN body ON body.k = (s.i / 1000) % " + std::to_string(bodies));
        exec("INSERT INTO ratings (photo_uuid, rating, updated_at, culled_at, culled_updated_at) "
             "SELECT uuid, ((id / 10) % 5) + 1, 1, CASE WHEN id % 100 = 0 THEN 1 ELSE 0 END, 0 FROM photos "
             "WHERE id % 10 = 0");
        exec("INSERT INTO tags (target, target_uuid, tag, tag_key, created_at) "
             "SELECT 0, uuid, 'beach', 'beach', 1 FROM photos WHERE id % 50 = 0");
        exec("COMMIT"); // no ANALYZE: the core never runs one, so the plans must hold without statistics
        // The library at rest: its log copied into the file, rather than the checkpointer
        // thread copying it while the first cases are timed.
        int busy = 0;
        while (sqlite3_wal_checkpoint_v2(db.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) ==
                   SQLITE_BUSY &&
               ++busy < 100)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        queries.open(path, QUORIN_APP_QUERIES);
    }
    ~BigLibrary() { zq::dbClose(); }
};

BigLibrary& library(int64_t photos, int bodies)
{
    static std::map<std::pair<int64_t, int>, std::unique_ptr<BigLibrary>> made;
    const std::pair<int64_t, int> key{photos, bodies};
    if (!made.count(key)) {
        made.clear(); // one connection of the core's at a time
        made[key] = std::make_unique<BigLibrary>(photos, bodies);
    }
    return *made[key];
}

void runLibraryPage(benchmark::State& state, int bodies)
{
    const int64_t photos = state.range(0);
    const int filter = static_cast<int>(state.range(1));
    const int sort = static_cast<int>(state.range(2));
    quorin::PhotoFilters filters;
    std::string typed;
    switch (filter) {
    case 1:
        filters.push_back({quorin::FILTER_TAG, "beach"});
        break;
    case 2:
        filters.push_back({quorin::FILTER_TERM, "img"});
        typed = "0042";
        break;
    case 3:
        filters.push_back({quorin::FILTER_MARKED, ""});
        break;
    case 4:
        filters.push_back({quorin::FILTER_STARS, "4"});
        break;
    case 5:
        typed = "img"; // in every photo's name: the index narrows nothing
        break;
    case 6:
        typed = "42"; // too short for the index: every photo is tried
        break;
    default:
        break;
    }
    BigLibrary& lib = library(photos, bodies);
    const std::vector<std::string> arguments = quorin::libraryPageArguments(filters, typed, sort);
    size_t rows = 0;
    for (auto _ : state) {
        const zq::QueryResult result = lib.queries.tryRun("library_page", arguments);
        if (!result.ok()) {
            state.SkipWithError(result.error.c_str());
            return;
        }
        rows = result.rows.size();
        benchmark::DoNotOptimize(rows);
    }
    static const char* const names[] = {"none", "tag", "two words", "marked", "4 stars", "every name", "a short word"};
    state.SetLabel(std::string(names[filter]) + ", " + zq::ui::sortOrderKey(sort));
    state.counters["rows"] = static_cast<double>(rows);
}

void libraryPageCases(benchmark::internal::Benchmark* b)
{
    for (int64_t photos : {100'000, 1'000'000})
        for (int filter = 0; filter < 7; ++filter)
            for (int sort = 0; sort < quorin::PHOTO_SORTS; ++sort)
                b->Args({photos, filter, sort});
}
void BM_LibraryPage(benchmark::State& state)
{
    runLibraryPage(state, 1);
}
BENCHMARK(BM_LibraryPage)->Apply(libraryPageCases)->Unit(benchmark::kMillisecond)->Iterations(3);

// Five bodies in turns: by camera walks them in name order, the others are as with one body.
void BM_LibraryPageFiveBodies(benchmark::State& state)
{
    runLibraryPage(state, 5);
}
void fiveBodiesCases(benchmark::internal::Benchmark* b)
{
    for (int filter = 0; filter < 5; ++filter)
        for (int sort : {0, 4, 5})
            b->Args({1'000'000, filter, sort});
}
BENCHMARK(BM_LibraryPageFiveBodies)->Apply(fiveBodiesCases)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
