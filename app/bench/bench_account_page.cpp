// The Account page on the offscreen platform, signed in, with 50 paired devices: a paint that
// builds the whole page (the table included), and the 15-second refresh with nothing changed, which
// must build nothing. The Qt events after a paint are kept out of the figure and reported beside
// it as `qt_ms`. Benchmark (UI) thread only.
#include <chrono>
#include <memory>
#include <string>

#include <QApplication>
#include <benchmark/benchmark.h>

#include "bench_window.h"

#include "db/db_connection.h"
#include "db/db_context.h"
#include "pages/account_page.h"

namespace {

// A signed-in window over a core that opens at once, its library listing `devices` devices.
struct AccountLibrary : BenchWindow {
    explicit AccountLibrary(int64_t devices)
    {
        settings.writeText("Library", "S/acc-1");
        std::filesystem::create_directories(dir / "data" / "quorin" / "S" / "acc-1");
        credentials.write("Quorin/S/acc-1", {"tok-1", "anna@example.test", "dev-1"});
        open();
        const std::string n = std::to_string(devices);
        zq::DbConnection& db = zq::dbConnection();
        db.exec("WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " + n +
                ") INSERT INTO account_devices (position, device_id, name, platform, live, reports_cameras, "
                "paired_at, last_seen_at, held_originals, held_original_bytes, held_displays) SELECT i, "
                "printf('dev-%d', i), printf('Device %d', i), 'linux', i % 2, 1, 1700000000000000, "
                "1700000000000000, i * 10, i * 250000000, i * 3 FROM s");
        window->queries().open(zq::String(window->core().databasePath().string()), QUORIN_APP_QUERIES);
        window->show();
        window->showMode(quorin::MODE_ACCOUNT);
        pumpEvents();
    }
    quorin::AccountPage& page() const { return dynamic_cast<quorin::AccountPage&>(window->page(quorin::MODE_ACCOUNT)); }
};

void BM_AccountPaintBuilt(benchmark::State& state)
{
    AccountLibrary library(state.range(0));
    std::chrono::steady_clock::duration qt{};
    for (auto _ : state) {
        library.page().invalidate();
        library.window->showMode(quorin::MODE_ACCOUNT);
        pumpUntimed(state, qt);
    }
    reportQt(state, qt);
}
BENCHMARK(BM_AccountPaintBuilt)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_AccountRefreshUnchanged(benchmark::State& state)
{
    AccountLibrary library(state.range(0));
    const int built = library.page().rebuilds();
    std::chrono::steady_clock::duration qt{};
    for (auto _ : state) {
        library.window->showMode(quorin::MODE_ACCOUNT);
        pumpUntimed(state, qt);
    }
    reportQt(state, qt);
    if (library.page().rebuilds() != built)
        state.SkipWithError("an unchanged refresh built the page again");
}
BENCHMARK(BM_AccountRefreshUnchanged)->Arg(50)->Unit(benchmark::kMillisecond);

} // namespace
