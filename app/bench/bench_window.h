// What the window benchmarks share: a window on the offscreen platform over a core that opens at
// once (no core threads run), its library's database opened on the benchmark's thread for the
// benchmark to fill and change; and the pumping of the Qt events a paint leaves behind, outside
// the timing.
#pragma once

#include <chrono>
#include <memory>

#include <QApplication>
#include <benchmark/benchmark.h>

#include "db/db_context.h"
#include "db/db_migrate.h"
#include "support/temp_dir.h"
#include "window/main_window.h"

struct BenchWindow {
    zqtest::TempDir dir;
    quorin::SettingsStore settings{dir / "config" / "settings"};
    quorin::MemoryCredentialStore credentials;
    std::unique_ptr<quorin::MainWindow> window;

    // The settings and credentials written before this are the window's at its start.
    void open()
    {
        quorin::WindowStart start;
        start.settings = &settings;
        start.credentials = &credentials;
        start.places = {dir / "data", dir / "Pictures"};
        start.seams.open = [](const ZqOptions&) { return true; };
        start.seams.close = [] {};
        window = std::make_unique<quorin::MainWindow>(std::move(start));
        zq::dbOpen(zq::String(window->core().databasePath().string()), zq::dbMigrations(), zq::dbTableIdOf);
    }
    ~BenchWindow()
    {
        window.reset();
        zq::dbClose();
    }
};

inline void pumpEvents()
{
    QApplication::processEvents(QEventLoop::AllEvents, 0);
}

// Pumps the events a paint left behind, outside the timed region, and adds their time to `total`.
inline void pumpUntimed(benchmark::State& state, std::chrono::steady_clock::duration& total)
{
    state.PauseTiming();
    const auto started = std::chrono::steady_clock::now();
    pumpEvents();
    total += std::chrono::steady_clock::now() - started;
    state.ResumeTiming();
}

inline void reportQt(benchmark::State& state, std::chrono::steady_clock::duration total)
{
    if (state.iterations() > 0)
        state.counters["qt_ms"] =
            std::chrono::duration<double, std::milli>(total).count() / static_cast<double>(state.iterations());
}
