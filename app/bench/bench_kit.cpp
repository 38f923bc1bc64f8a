// Widget kit benchmarks on the offscreen platform: building photo rows from library rows (built
// and destroyed, no layout), building one laid-out row, and drawing a histogram strip at a size.
#include <memory>

#include <QApplication>
#include <benchmark/benchmark.h>

#include "kit/histogram.h"
#include "kit/photo.h"
#include "ui/panels.h"

using namespace zq::ui;
using namespace zq::kit;

namespace {

std::vector<std::string> libraryRow(int index)
{
    std::vector<std::string> row(20);
    row[0] = "0f8fad5b-d9cb-469f-a165-" + std::to_string(700000000000 + index);
    row[1] = "IMG_" + std::to_string(index) + ".JPG";
    row[2] = "1700000000000000";
    row[3] = "6000";
    row[4] = "4000";
    row[8] = "Body A";
    row[9] = "/nonexistent/thumb.jpg";
    row[10] = std::to_string(index % 6);
    row[13] = index % 7 == 0 ? "1" : "0";
    row[14] = "/photos/2025/IMG_" + std::to_string(index) + ".CR3";
    row[15] = std::string("wedding\x1f") + "beach";
    row[19] = "1699999990000000";
    return row;
}

PhotoHooks hooks()
{
    PhotoHooks h;
    h.filterBy = [](const std::string&) {};
    h.hover = [](const std::string&, bool) {};
    h.keep = [](const std::string&) {};
    h.isKept = [](const std::string&) { return false; };
    h.open = [](const std::string&) {};
    return h;
}

// 1,000 photo rows built and destroyed; the figure is per 1,000 rows.
void BM_Build1000PhotoRows(benchmark::State& state)
{
    std::vector<quorin::LibraryPageRow> rows;
    for (int i = 0; i < 1000; ++i)
        rows.push_back(quorin::LibraryPageRow::from(libraryRow(i)));
    const PhotoHooks h = hooks();
    const std::vector<std::string> filters{"beach"};
    for (auto _ : state) {
        for (const auto& row : rows) {
            std::unique_ptr<Border> built(photoRow(row, filters, h));
            benchmark::DoNotOptimize(built.get());
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

// One row built and laid out at 1,100 pixels, as the list shows it.
void BM_PhotoRowBuiltAndLaidOut(benchmark::State& state)
{
    const auto row = quorin::LibraryPageRow::from(libraryRow(3));
    const PhotoHooks h = hooks();
    for (auto _ : state) {
        std::unique_ptr<Border> built(photoRow(row, {}, h));
        built->measure(QSizeF(1100, 44));
        built->arrange(QRectF(0, 0, 1100, 48));
        benchmark::DoNotOptimize(built.get());
    }
}

// Drawing a histogram into a strip's canvas at 320 x 52 (the shapes replaced and laid out).
void BM_DrawHistogramStrip(benchmark::State& state)
{
    PhotoHistogram h;
    h.total = 1'000'000;
    for (int c = 0; c < 4; ++c)
        for (int j = 0; j < 256; ++j)
            h.bins[c][j] = uint32_t((j * (c + 3) * 7919) % 5000);
    h.bins[0][255] = 9000;
    Canvas canvas;
    canvas.resize(320, 52);
    for (auto _ : state) {
        drawHistogram(&canvas, h, 320, 52);
        canvas.updateLayout();
        benchmark::DoNotOptimize(canvas.count());
    }
}

// The geometry alone, for comparison with the drawing.
void BM_HistogramShapes(benchmark::State& state)
{
    PhotoHistogram h;
    h.total = 1'000'000;
    for (int j = 0; j < 256; ++j)
        h.bins[j % 4][j] = uint32_t(j * 13);
    for (auto _ : state)
        benchmark::DoNotOptimize(histogramShapes(h, 320, 52, false));
}

} // namespace

BENCHMARK(BM_Build1000PhotoRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhotoRowBuiltAndLaidOut)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawHistogramStrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HistogramShapes)->Unit(benchmark::kMicrosecond);
