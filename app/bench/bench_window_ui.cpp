// Window layer benchmarks on the offscreen platform: scrolling the rows repeater through 100,000
// rows (rows built, laid out and recycled per step), painting a frame, and building a 200-element
// page. Figures are per step or per page; see bench/README.md.
#include <memory>

#include <QApplication>
#include <QImage>
#include <benchmark/benchmark.h>

#include "ui/rows_repeater.h"
#include "ui/text.h"
#include "ui/theme.h"

using namespace zq::ui;

namespace {

constexpr int kRows = 100'000;

// A list row like the Photos table's: nine cells in a grid, one-line texts with ellipsis.
Element* tableRow(int index)
{
    auto* grid = new Grid;
    grid->setColumns({GridLength::pixels(60), GridLength::pixels(90), GridLength::pixels(90), GridLength::pixels(150),
                      GridLength::star(), GridLength::pixels(100), GridLength::pixels(150), GridLength::pixels(130),
                      GridLength::pixels(76)});
    grid->setHeight(44);
    const QString texts[] = {"",          "5m ago",  "2h ago", "Camera Mark IV", QString("IMG_%1.CR3").arg(index),
                             "6000×4000", "wedding", "★★★★☆",  "0190a2b3"};
    for (int c = 0; c < 9; ++c) {
        auto* t = new TextBlock(texts[c]);
        t->setTrimming(TextTrimming::CharacterEllipsis);
        t->setVerticalAlignment(VAlign::Center);
        t->setGridPosition(0, c);
        grid->add(t);
    }
    grid->setTag(index);
    return grid;
}

// A grid tile: a bordered card with a picture placeholder and two lines.
Element* tile(int index)
{
    auto* card = new Border;
    card->setBackground(themeBrush("CardBackgroundFillColorDefaultBrush"));
    card->setBorderBrush(themeBrush("CardStrokeColorDefaultBrush"));
    card->setBorderThickness(1);
    card->setCornerRadius(6);
    card->setMargin(4);
    auto* stack = new StackPanel;
    auto* thumb = new Border;
    thumb->setHeight(140);
    thumb->setBackground(themeBrush("ControlFillColorSecondaryBrush"));
    stack->add(thumb);
    stack->add(new TextBlock(QString("IMG_%1.CR3").arg(index)));
    stack->add(new TextBlock("★★★☆☆"));
    card->setChild(stack);
    return card;
}

struct ScrollPage {
    std::unique_ptr<ScrollViewer> scroller = std::make_unique<ScrollViewer>();
    RowsRepeater* repeater;

    explicit ScrollPage(bool grid)
    {
        repeater = rowsRepeater(kRows, grid, grid ? tile : tableRow, [](Element*) {});
        scroller->setContent(repeater);
        scroller->resize(1280, 820);
        scroller->show();
        scroller->updateLayout();
    }
};

// One scroll step of `stepPixels`, with the recycled rows destroyed as the event loop would.
void scrollSteps(benchmark::State& state, bool grid, double stepPixels)
{
    ScrollPage page(grid);
    double offset = 0;
    const double end = page.scroller->extentHeight() - 820;
    for (auto _ : state) {
        offset += stepPixels;
        if (offset > end)
            offset = 0;
        page.scroller->scrollToVerticalOffset(offset);
        // What the event loop does before the next frame: destroy recycled rows, deliver events.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::sendPostedEvents();
    }
    state.counters["realized"] = page.repeater->realizedCount();
}

void BM_ListScrollWheelStep(benchmark::State& state)
{
    scrollSteps(state, false, 48);
}
void BM_ListScrollPageStep(benchmark::State& state)
{
    scrollSteps(state, false, 820);
}
void BM_GridScrollWheelStep(benchmark::State& state)
{
    scrollSteps(state, true, 48);
}
void BM_GridScrollPageStep(benchmark::State& state)
{
    scrollSteps(state, true, 820);
}

// A wheel step and the paint of the whole 1280 x 820 view.
void BM_ListScrollStepWithPaint(benchmark::State& state)
{
    ScrollPage page(false);
    QImage frame(1280, 820, QImage::Format_ARGB32_Premultiplied);
    double offset = 0;
    for (auto _ : state) {
        offset += 48;
        page.scroller->scrollToVerticalOffset(offset);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::sendPostedEvents();
        page.scroller->render(&frame);
    }
}

// 40 cards, each a bordered stack of three texts, in a stack: 201 elements laid out in 1280 x 820.
void BM_Build200ElementPage(benchmark::State& state)
{
    int elements = 0;
    for (auto _ : state) {
        auto root = std::make_unique<StackPanel>();
        root->setSpacing(8);
        elements = 1;
        for (int i = 0; i < 40; ++i) {
            auto* card = new Border;
            card->setBackground(themeBrush("CardBackgroundFillColorDefaultBrush"));
            card->setBorderBrush(themeBrush("CardStrokeColorDefaultBrush"));
            card->setBorderThickness(1);
            card->setCornerRadius(6);
            card->setPadding(Thickness(16, 12, 16, 14));
            auto* stack = new StackPanel;
            stack->setSpacing(6);
            auto* title = new TextBlock(QString("Session %1").arg(i));
            title->setStyle(themeStyle("BodyStrongTextBlockStyle"));
            auto* detail = new TextBlock("Started 7 March 2025 · 124 photos");
            detail->setStyle(themeStyle("CaptionTextBlockStyle"));
            detail->setForeground(themeBrush("TextFillColorSecondaryBrush"));
            auto* status = new TextBlock("Uploaded");
            status->setForeground(statusColor(2));
            stack->add(title);
            stack->add(detail);
            stack->add(status);
            card->setChild(stack);
            root->add(card);
            elements += 5;
        }
        root->resize(1280, 820);
        root->updateLayout();
        benchmark::DoNotOptimize(root->desiredSize());
        root.reset();
        QCoreApplication::sendPostedEvents();
    }
    state.counters["elements"] = elements;
}

BENCHMARK(BM_ListScrollWheelStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListScrollPageStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GridScrollWheelStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GridScrollPageStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListScrollStepWithPaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Build200ElementPage)->Unit(benchmark::kMicrosecond);

} // namespace
