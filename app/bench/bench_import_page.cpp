// The Import page's figures on the offscreen platform over a source of 10,000 objects in a library
// the core's migrations and import store made: a paint that loads the source whole (a new reading), a paint that
// loads 10 changed objects by change mark, and a paint during an import that follows its run over
// all 10,000 objects while 10 more are imported per paint. Benchmark (UI) thread only.
#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>
#include <benchmark/benchmark.h>

#include "bench_window.h"

#include "api/request_builders.h"
#include "db/db_connection.h"
#include "db/db_context.h"
#include "import/import_store.h"
#include "pages/dialogs.h"
#include "pages/import_page.h"
#include "ui/controls.h"
#include "ui/text.h"

namespace {

constexpr int OBJECTS = 10'000;
const std::string SOURCE = "/home/me/Pictures/Trip";

uint64_t g_nextId = 1;
uint64_t countingSender(const uint8_t*, size_t)
{
    return g_nextId++;
}

struct ImportBench : BenchWindow {
    quorin::ImportPage* page = nullptr;
    int next = 0; // the next object an import or a change reaches

    ImportBench()
    {
        open();
        const zq::String path(window->core().databasePath().string());
        // Written by the core's import store, as a reading of the folder would leave it. No ANALYZE:
        // the core never runs one, so the plans must hold without statistics.
        zq::dbImportSourceScanning(zq::String(SOURCE), "folder", "", zq::String(SOURCE), 1);
        zq::dbImportSourceSetKept(zq::String(SOURCE), 1);
        // Folders of 250; every tenth file a raw with its JPEG.
        std::vector<zq::ImportObjectRow> rows;
        for (int i = 1; i <= OBJECTS; ++i) {
            zq::ImportObjectRow row;
            row.source = SOURCE;
            row.key = key(i);
            row.folder = folder(i);
            row.filename = name(i, i % 10 == 0 ? "CR3" : "JPG");
            row.format = i % 10 == 0 ? 2 : 1;
            row.byteSize = 8'000'000 + i;
            row.capturedAt = 1'700'000'000'000'000 + int64_t(i) * 1'000'000;
            row.width = 6000;
            row.height = 4000;
            row.state = "new";
            rows.push_back(row);
            if (i % 10 == 0) {
                row.pairKey = row.key;
                row.key = folder(i) + "/" + name(i, "JPG");
                row.filename = name(i, "JPG");
                row.format = 1;
                row.byteSize = 3'000'000;
                rows.push_back(row);
            }
        }
        zq::dbImportReplaceListing(rows);
        zq::dbImportSourceSetState(zq::String(SOURCE), "done");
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
        window->onModeSelected(quorin::MODE_IMPORT);
        QApplication::processEvents();
    }

    static std::string folder(int i)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%03d", i / 250);
        return text;
    }
    static std::string name(int i, const char* extension)
    {
        char text[32];
        std::snprintf(text, sizeof text, "IMG_%05d.%s", i, extension);
        return text;
    }
    static std::string key(int i) { return folder(i) + "/" + name(i, i % 10 == 0 ? "CR3" : "JPG"); }

    // Moves `count` objects on to `state` through the import store, as an import run does.
    void change(int count, const char* state)
    {
        for (int i = 0; i < count; ++i)
            zq::dbImportObjectSetState(zq::String(SOURCE), zq::String(key(next + i + 1)), state, "");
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
        bench.window->showMode(quorin::MODE_IMPORT);
    }
    state.counters["objects"] = static_cast<double>(bench.page->list().objects().size());
    state.counters["full_loads"] = bench.page->list().fullLoads();
}
BENCHMARK(BM_ImportFullLoad)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ImportIncrementalTenChanged(benchmark::State& state)
{
    ImportBench bench;
    const int loads = bench.page->list().fullLoads();
    for (auto _ : state) {
        state.PauseTiming();
        bench.change(10, "imported");
        state.ResumeTiming();
        bench.window->showMode(quorin::MODE_IMPORT);
    }
    state.counters["full_loads"] = bench.page->list().fullLoads() - loads;
}
BENCHMARK(BM_ImportIncrementalTenChanged)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_ImportRepaintDuringImport(benchmark::State& state)
{
    ImportBench bench;
    const zq::RequestSender previous = zq::setRequestSender(countingSender);
    // A run over every new object, into no session; its request stays pending (no core answers).
    bench.page->askImport({});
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
        bench.window->showMode(quorin::MODE_IMPORT);
    }
    state.counters["running"] = bench.page->run().running ? 1 : 0;
    state.counters["photos_done"] = static_cast<double>(bench.page->run().photosDone);
    zq::setRequestSender(previous);
}
BENCHMARK(BM_ImportRepaintDuringImport)->Unit(benchmark::kMillisecond)->Iterations(100);

} // namespace
