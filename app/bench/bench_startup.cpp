// Start-up of the window to its first painted page, in process on the offscreen platform: from
// the MainWindow constructor (which starts the real core on a library folder of its own, opens
// the library queries and paints its first page) through show() to the first paint event of the
// window. An empty library against one of 100,000 photos. Figures: see bench/README.md.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include "pages/page_frame.h"
#include "shell/credential_store.h"
#include "shell/shell_paths.h"
#include "window/main_window.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Notes the first paint of any widget of the watched window.
class FirstPaint : public QObject {
public:
    QWidget* window = nullptr;
    bool painted = false;
    Clock::time_point at{};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!painted && event->type() == QEvent::Paint && window != nullptr) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget != nullptr && widget->window() == window) {
                painted = true;
                at = Clock::now();
            }
        }
        return false;
    }
};

struct Library {
    QTemporaryDir dir;
    std::unique_ptr<quorin::SettingsStore> settings;
    quorin::MemoryCredentialStore credentials;

    Library()
    {
        settings = std::make_unique<quorin::SettingsStore>(fs::path(dir.path().toStdString()) / "config" / "settings");
    }

    std::unique_ptr<quorin::MainWindow> window()
    {
        quorin::WindowStart start;
        start.settings = settings.get();
        start.credentials = &credentials;
        const fs::path root = dir.path().toStdString();
        start.places = {root / "data", root / "Pictures"};
        return std::make_unique<quorin::MainWindow>(std::move(start));
    }
};

bool seedPhotos(const fs::path& database, int64_t photos)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(database.c_str(), &db) != SQLITE_OK)
        return false;
    bool ok = sqlite3_exec(db,
                           "BEGIN;"
                           "INSERT INTO camera_models (uuid, make, model) VALUES ('m', 'Make', 'Model');"
                           "INSERT INTO cameras (uuid, model_id, serial) VALUES ('c', 1, '1');",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* stmt = nullptr;
    ok = ok &&
         sqlite3_prepare_v2(db,
                            "INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height) "
                            "VALUES (?, 1, ?, 'IMG.JPG', ?, 6000, 4000)",
                            -1, &stmt, nullptr) == SQLITE_OK;
    for (int64_t n = 1; ok && n <= photos; ++n) {
        const std::string uuid = fmt::format("0190a000-0000-7000-8000-{:012d}", n);
        sqlite3_bind_text(stmt, 1, uuid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 2, n);
        sqlite3_bind_int64(stmt, 3, 1'700'000'000'000'000 + n * 1'000'000);
        ok = sqlite3_step(stmt) == SQLITE_DONE;
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    ok = ok && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

void BM_StartToFirstPaint(benchmark::State& state)
{
    // The window reads its named queries beside the executable, as the installed program does.
    std::error_code ignored;
    fs::copy_file(QUORIN_APP_QUERIES, quorin::executableFolder() / "queries.sql", fs::copy_options::overwrite_existing,
                  ignored);
    Library library;
    {
        // The first start makes the library; the photos go in while no core holds it.
        auto first = library.window();
        if (!first->queries().isOpen()) {
            state.SkipWithError(("the library did not open: " + first->queries().error()).c_str());
            return;
        }
        const fs::path database = first->core().databasePath();
        first.reset();
        if (state.range(0) > 0 && !seedPhotos(database, state.range(0))) {
            state.SkipWithError("seeding the library failed");
            return;
        }
    }
    FirstPaint watch;
    qApp->installEventFilter(&watch);
    for (auto _ : state) {
        watch.painted = false;
        watch.window = nullptr;
        const Clock::time_point started = Clock::now();
        auto window = library.window();
        watch.window = window.get();
        window->show();
        const Clock::time_point deadline = started + std::chrono::seconds(30);
        while (!watch.painted && Clock::now() < deadline)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!watch.painted) {
            state.SkipWithError("no paint within 30 s");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(watch.at - started).count());
        if (window->frame().pageHeading().isEmpty())
            state.SkipWithError("no page was painted");
        window.reset();
        QApplication::processEvents();
    }
    qApp->removeEventFilter(&watch);
    state.counters["photos"] = double(state.range(0));
}
BENCHMARK(BM_StartToFirstPaint)->Arg(0)->Arg(100000)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
