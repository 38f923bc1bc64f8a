// The Import page's figures on the offscreen platform over a source of 10,000 objects in a library
// the core's migrations made: a paint that loads the source whole (a new reading), a paint that
// loads 10 changed objects by change mark, and a paint during an import that follows its run over
// all 10,000 objects while 10 more are imported per paint. Benchmark (UI) thread only.
#include <QApplication>
#include <benchmark/benchmark.h>

#include "api/request_builders.h"
#include "db/db_connection.h"
#include "db/db_context.h"
#include "db/db_migrate.h"
#include "pages/dialogs.h"
#include "pages/import_page.h"
#include "support/temp_dir.h"
#include "ui/controls.h"
#include "ui/text.h"
#include "window/main_window.h"

namespace {

constexpr int OBJECTS = 10'000;
const std::string SOURCE = "/home/me/Pictures/Trip";

uint64_t g_nextId = 1;
uint64_t countingSender(const uint8_t*, size_t)
{
    return g_nextId++;
}

struct ImportBench {
    zqtest::TempDir dir;
    quorin::SettingsStore settings{dir / "config" / "settings"};
    quorin::MemoryCredentialStore credentials;
    std::unique_ptr<quorin::MainWindow> window;
    quorin::ImportPage* page = nullptr;
    int next = 0; // the next object an import or a change reaches

    ImportBench()
    {
        quorin::WindowStart start;
        start.settings = &settings;
        start.credentials = &credentials;
        start.places = {dir / "data", dir / "Pictures"};
        start.seams.open = [](const ZqOptions&) { return true; };
        start.seams.close = [] {};
        window = std::make_unique<quorin::MainWindow>(std::move(start));
        const zq::String path(window->core().databasePath().string());
        zq::dbOpen(path, zq::dbMigrations(), zq::dbTableIdOf);
        zq::DbConnection& db = zq::dbConnection();
        db.exec("BEGIN");
        db.exec("INSERT INTO import_sources (source, kind, camera_uuid, path, state, scanned_at, objects, kept, "
                "listing) VALUES ('" +
                SOURCE + "', 'folder', '', '" + SOURCE + "', 'done', 1, " + std::to_string(OBJECTS) + ", 1, 1)");
        // Folders of 250; every tenth file a raw with its JPEG.
        db.exec("WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " + std::to_string(OBJECTS) +
                ") INSERT INTO import_objects (source, key, camera_uuid, volume, folder, filename, format, byte_size, "
                "captured_at, width, height, pair_key, state, changed) SELECT '" +
                SOURCE +
                "', printf('%03d/IMG_%05d.%s', i / 250, i, CASE WHEN i % 10 = 0 THEN 'CR3' ELSE 'JPG' END), '', '', "
                "printf('%03d', i / 250), printf('IMG_%05d.%s', i, CASE WHEN i % 10 = 0 THEN 'CR3' ELSE 'JPG' END), "
                "CASE WHEN i % 10 = 0 THEN 2 ELSE 1 END, 8000000 + i, 1700000000000000 + i * 1000000, 6000, 4000, '', "
                "'new', 1 FROM s");
        db.exec("INSERT INTO import_objects (source, key, camera_uuid, volume, folder, filename, format, byte_size, "
                "captured_at, width, height, pair_key, state, changed) SELECT source, replace(key, '.CR3', '.JPG'), "
                "'', '', folder, replace(filename, '.CR3', '.JPG'), 1, 3000000, captured_at, 6000, 4000, key, 'new', 1 "
                "FROM import_objects WHERE format = 2");
        db.exec("COMMIT");
        db.exec("ANALYZE");
        quorin::ImportSeams seams;
        seams.cards.mountInfo = [] { return std::string(); };
        seams.cards.removable = [](uint32_t, uint32_t) { return false; };
        seams.cards.hasDcim = [](const std::string&) { return false; };
        seams.cards.label = [](const zq::kit::Mount&) { return std::string(); };
        window->setPage(quorin::MODE_IMPORT, std::make_unique<quorin::ImportPage>(window->context(), window.get(),
                                                                                  &window->sessionCard(), seams));
        page = &static_cast<quorin::ImportPage&>(window->page(quorin::MODE_IMPORT));
        window->queries().open(path, QUORIN_APP_QUERIES);
        window->show();
        window->resize(1280, 820);
        window->OnModeSelected(quorin::MODE_IMPORT);
        QApplication::processEvents();
    }
    ~ImportBench()
    {
        window.reset();
        zq::dbClose();
    }

    // Moves `count` objects to `state` as the core would: one raised listing, changed set to it.
    void change(int count, const char* state)
    {
        zq::DbConnection& db = zq::dbConnection();
        db.exec("BEGIN");
        db.exec("UPDATE import_sources SET listing = listing + 1 WHERE source = '" + SOURCE + "'");
        db.exec("UPDATE import_objects SET state = '" + std::string(state) +
                "', changed = (SELECT listing FROM import_sources WHERE source = '" + SOURCE + "') WHERE source = '" +
                SOURCE +
                "' AND pair_key = '' AND rowid IN (SELECT rowid FROM import_objects "
                "WHERE source = '" +
                SOURCE + "' AND pair_key = '' ORDER BY rowid LIMIT " + std::to_string(count) + " OFFSET " +
                std::to_string(next) + ")");
        db.exec("COMMIT");
        next = (next + count) % (OBJECTS - count);
    }
};

void BM_ImportFullLoad(benchmark::State& state)
{
    ImportBench bench;
    int stamp = 1;
    for (auto _ : state) {
        state.PauseTiming();
        zq::dbConnection().exec("UPDATE import_sources SET scanned_at = " + std::to_string(++stamp));
        state.ResumeTiming();
        bench.window->ShowMode(quorin::MODE_IMPORT);
    }
    state.counters["objects"] = static_cast<double>(bench.page->objects().size());
    state.counters["full_loads"] = bench.page->fullLoads();
}
BENCHMARK(BM_ImportFullLoad)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ImportIncrementalTenChanged(benchmark::State& state)
{
    ImportBench bench;
    const int loads = bench.page->fullLoads();
    for (auto _ : state) {
        state.PauseTiming();
        bench.change(10, "imported");
        state.ResumeTiming();
        bench.window->ShowMode(quorin::MODE_IMPORT);
    }
    state.counters["full_loads"] = bench.page->fullLoads() - loads;
}
BENCHMARK(BM_ImportIncrementalTenChanged)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_ImportRepaintDuringImport(benchmark::State& state)
{
    ImportBench bench;
    const zq::RequestSender previous = zq::setRequestSender(countingSender);
    // A run over every new object, into no session; its request stays pending (no core answers).
    bench.page->AskImport({});
    quorin::Dialog* dialog = quorin::Dialog::current();
    zq::ui::Button* none = nullptr;
    int imports = 0;
    for (QWidget* w : dialog ? dialog->findChildren<QWidget*>() : QList<QWidget*>{})
        if (auto* button = dynamic_cast<zq::ui::Button*>(w))
            for (QWidget* c : button->findChildren<QWidget*>())
                if (auto* text = dynamic_cast<zq::ui::TextBlock*>(c);
                    text && text->text() == "Import" && ++imports == 2)
                    none = button;
    if (!none) {
        zq::setRequestSender(previous);
        state.SkipWithError("no import dialog");
        return;
    }
    none->click();
    QApplication::processEvents();
    for (auto _ : state) {
        state.PauseTiming();
        bench.change(10, "imported");
        state.ResumeTiming();
        bench.window->ShowMode(quorin::MODE_IMPORT);
    }
    state.counters["running"] = bench.page->run().running ? 1 : 0;
    state.counters["photos_done"] = static_cast<double>(bench.page->run().photosDone);
    zq::setRequestSender(previous);
}
BENCHMARK(BM_ImportRepaintDuringImport)->Unit(benchmark::kMillisecond)->Iterations(100);

} // namespace
