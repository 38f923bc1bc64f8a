// Library database figures: a transfer progress update (which rewrites the photo's row of the
// trigger-kept activity copy) on 10,000- and 100,000-photo libraries, and the migration of a
// 100,000-photo version-1 library to the newest schema. Single-threaded.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "db/db_connection.h"
#include "db/db_context.h"
#include "db/db_migrate.h"
#include "db/library_codes.h"
#include "support/temp_dir.h"

namespace {

// Same numbering as the seeding below, so the benchmarks can name any seeded photo.
std::string photoUuid(int64_t n)
{
    return fmt::format("0190a000-0000-7000-8000-{:012d}", n);
}

// Photos with a thumbnail and an original each; one in ten still unsent; every photo has a
// finished upload and one in a hundred an active one.
void seedLibrary(int64_t photos)
{
    // All rows go in one transaction. synced is 0 for every tenth photo and 1 for the rest; the
    // rows inserted here all assume the camera gets id 1.
    zq::DbConnection& connection = zq::dbConnection();
    connection.exec("INSERT INTO camera_models (uuid, make, model) VALUES ('m', 'Make', 'Model');"
                    "INSERT INTO cameras (uuid, model_id, serial) VALUES ('c', 1, '1');");
    static thread_local zq::DbStatementKey photo(
        "INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height, synced_at) VALUES (?, 1, ?, 'IMG.JPG', ?, 6000, 4000, ?);");
    static thread_local zq::DbStatementKey rendition(
        "INSERT INTO renditions (photo_uuid, kind, byte_size, path, synced_at) VALUES (?, ?, ?, 'path', ?);");
    static thread_local zq::DbStatementKey transfer(
        "INSERT INTO transfers (photo_uuid, kind, direction, outcome, bytes_done, bytes_total, started_at, finished_at) VALUES (?, 'original', 'up', ?, 0, 25000000, ?, ?);");
    zq::DbTransaction transaction(connection);
    for (int64_t n = 1; n <= photos; ++n) {
        const zq::String uuid = photoUuid(n);
        const int64_t synced = n % 10 == 0 ? 0 : 1;
        photo.useInTransaction(transaction)
            .bindText(1, uuid)
            .bindInt64(2, n)
            .bindInt64(3, n * 1000)
            .bindInt64(4, synced)
            .step();
        rendition.useInTransaction(transaction)
            .bindText(1, uuid)
            .bindText(2, zq::RENDITION_THUMBNAIL)
            .bindInt64(3, 20000)
            .bindInt64(4, synced)
            .step();
        rendition.useInTransaction(transaction)
            .bindText(1, uuid)
            .bindText(2, zq::RENDITION_ORIGINAL)
            .bindInt64(3, 25000000)
            .bindInt64(4, synced)
            .step();
        // Every hundredth photo's upload is left active, with finished_at 0; the rest are done at
        // n + 1.
        const bool active = n % 100 == 0;
        transfer.useInTransaction(transaction)
            .bindText(1, uuid)
            .bindText(2, active ? "active" : "done")
            .bindInt64(3, n)
            .bindInt64(4, active ? 0 : n + 1)
            .step();
    }
    transaction.commit();
}

// Holds the temporary directory, which lives as long as the map entry.
struct Library {
    zqtest::TempDir dir;
};

// One library per size, kept open for the whole run (the context holds one library at a time).
Library& libraryOf(int64_t photos)
{
    // Static, so each size's library is seeded once and reused across benchmark runs.
    static std::map<int64_t, std::unique_ptr<Library>> libraries;
    static int64_t open = 0;
    auto& library = libraries[photos];
    // The first request for a size closes whatever library is open, creates this one and seeds it,
    // and records it as open, which skips the reopen below.
    if (!library) {
        library = std::make_unique<Library>();
        zq::dbClose();
        zq::dbOpen((library->dir / "quorin_db.sqlite").string(), zq::dbMigrations(), zq::dbTableIdOf);
        seedLibrary(photos);
        open = photos;
    }
    // Asked again for a size other than the open one, say 10,000 after 100,000 was made, it closes
    // the current library and reopens the requested one's file.
    if (open != photos) {
        zq::dbClose();
        zq::dbOpen((library->dir / "quorin_db.sqlite").string(), zq::dbMigrations(), zq::dbTableIdOf);
        open = photos;
    }
    return *library;
}

void BM_TransferProgress(benchmark::State& state)
{
    const int64_t photos = state.range(0);
    libraryOf(photos);
    // The progress update as the transfer queries write it: autocommit, one active row.
    static thread_local zq::DbStatementKey progress(
        "UPDATE transfers SET bytes_done = ?, bytes_total = ? WHERE photo_uuid = ? AND kind = ? AND direction = ? AND outcome = 'active';");
    // photos / 2 / 100 * 100 is a multiple of 100, so the photo has an active upload: 100,000
    // gives photo 50,000 and 10,000 gives 5,000.
    const zq::String uuid = photoUuid(photos / 2 / 100 * 100); // an active upload
    const zq::String kind("original");
    const zq::String direction("up");
    int64_t done = 0;
    for (auto _ : state) {
        // A new cursor per iteration; the update is a single statement with no surrounding
        // transaction.
        zq::DbCursor cursor = progress.use();
        // bytes_done grows by 65,536 each time, so every update writes a new value.
        done += 65536;
        // Anything but Done from the step marks the run as failed.
        if (cursor.bindInt64(1, done)
                .bindInt64(2, 25000000)
                .bindText(3, uuid)
                .bindText(4, kind)
                .bindText(5, direction)
                .step() != zq::DbStep::Done)
            state.SkipWithError("update failed");
    }
    state.counters["photos"] = static_cast<double>(photos);
}
BENCHMARK(BM_TransferProgress)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A version-1 file: photos with their ratings and renditions, and the cameras they came from.
void seedVersionOne(const std::string& path, int64_t photos)
{
    // A connection of its own, apart from the open library; only the first migration is applied,
    // which leaves the file at version 1.
    zq::DbConnection connection;
    connection.openPath(path);
    zq::dbMigrate(connection, zq::dbMigrations().first(1));
    // The explicit BEGIN and the COMMIT at the end make all the inserts one transaction.
    connection.exec("BEGIN;"
                    "INSERT INTO camera_models (uuid, make, model) VALUES ('m', 'Make', 'Model');"
                    "INSERT INTO cameras (uuid, model_id, serial) VALUES ('c', 1, '1');");
    zq::DbStatement photo;
    photo.prepare(
        connection,
        "INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height) VALUES (?, 1, ?, 'IMG.JPG', ?, 6000, 4000);");
    zq::DbStatement rating;
    rating.prepare(connection, "INSERT INTO ratings (photo_uuid, rating, updated_at) VALUES (?, 3, 1);");
    zq::DbStatement rendition;
    rendition.prepare(
        connection,
        "INSERT INTO renditions (photo_uuid, kind, byte_size, width, height, content_hash, path) VALUES (?, ?, 20000, 1, 1, 'h', 'p');");
    for (int64_t n = 1; n <= photos; ++n) {
        const zq::String uuid = photoUuid(n);
        zq::dbCursorOf(photo).bindText(1, uuid).bindInt64(2, n).bindInt64(3, n * 1000).step();
        zq::dbCursorOf(rating).bindText(1, uuid).step();
        zq::dbCursorOf(rendition).bindText(1, uuid).bindText(2, zq::RENDITION_ORIGINAL).step();
        zq::dbCursorOf(rendition).bindText(1, uuid).bindText(2, zq::RENDITION_THUMBNAIL).step();
    }
    connection.exec("COMMIT;");
}

// The seed file is built once; every iteration migrates a fresh copy of it, so each one starts
// from version 1.
void BM_MigrateVersionOne(benchmark::State& state)
{
    const int64_t photos = state.range(0);
    zqtest::TempDir dir;
    const std::string seed = (dir / "seed.sqlite").string();
    seedVersionOne(seed, photos);
    const std::string path = (dir / "quorin_db.sqlite").string();
    for (auto _ : state) {
        // Removing the old file and its -wal and -shm side files, copying the seed and opening it
        // stay out of the timing; the side files are removed so nothing left by the previous
        // iteration's migration sits next to the new copy.
        state.PauseTiming();
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(path + suffix);
        std::filesystem::copy_file(seed, path);
        zq::DbConnection connection;
        connection.openPath(path);
        state.ResumeTiming();
        if (!zq::dbMigrate(connection, zq::dbMigrations()))
            state.SkipWithError("migration failed");
        // Closing the connection is not timed either.
        state.PauseTiming();
        connection.close();
        state.ResumeTiming();
    }
    state.counters["photos"] = static_cast<double>(photos);
}
// Three iterations, each migrating all 100,000 photos.
BENCHMARK(BM_MigrateVersionOne)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
