// The rows repeater over 100,000 rows: only rows in view exist, rows leaving view are recycled and
// built anew when they return, in the list and in the grid.
#include <memory>
#include <set>
#include <vector>

#include <QCoreApplication>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "ui/rows_repeater.h"
#include "ui/text.h"

using namespace zq::ui;

namespace {

// At 30 px a row, 100,000 rows give a scroll extent of 3,000,000 px, so building every row would
// show at once in the realized counts.
constexpr int kRows = 100'000;

// A scroller of a given size holding a repeater whose callbacks keep a page's list of built rows,
// the way the Photos page does.
struct Page {
    // Owned by the Page and destroyed with it. The tests reach the repeater only through the raw
    // pointer below, which the constructor sets.
    std::unique_ptr<ScrollViewer> scroller = std::make_unique<ScrollViewer>();
    // Non-owning. The constructor sets it from rowsRepeater and hands it to the scroller as
    // content.
    RowsRepeater* repeater = nullptr;
    // Each index the build callback was asked for, in call order, with duplicates kept. A row
    // built again after recycling appears twice, which the list test counts for index 0.
    std::vector<int> builds;
    // Elements passed to the recycle callback, in order. The list test compares the first one with
    // row 0's element and the total with the builds made before its scroll.
    std::vector<Element*> recycled;
    // An entry is added on each build and erased on each recycle, so its size should equal
    // realizedCount. A QPointer reads as null once its element is destroyed.
    std::vector<QPointer<Element>> live; // the page's list of its row elements

    // The rowHeight default of 30 is the figure behind the list tests' arithmetic. Grid tiles
    // ignore it.
    Page(int count, bool grid, QSize size, double rowHeight = 30)
    {
        repeater = rowsRepeater(
            count, grid,
            [this, grid, rowHeight](int index) {
                builds.push_back(index);
                auto* row = new TextBlock(QString("row %1").arg(index));
                // The tag carries the index, so realizedTags can check which rows exist by asking
                // the elements themselves.
                row->setTag(index);
                // Only list rows get a fixed height. Grid tiles are sized by the repeater, and the
                // grid test expects at least 196 px on each side.
                if (!grid)
                    row->setHeight(rowHeight);
                live.push_back(row);
                return row;
            },
            [this](Element* element) {
                recycled.push_back(element);
                // Removes every entry that points at the recycled element, comparing pointers
                // only.
                std::erase_if(live, [element](const QPointer<Element>& e) { return e == element; });
            });
        scroller->setContent(repeater);
        scroller->resize(size);
        scroller->show();
        // Lays out after the resize, so the first realization uses the full viewport. The tests
        // read the counts straight after construction.
        scroller->updateLayout();
    }

    // Walks the half-open realized range [first, last) and collects each element's tag, skipping
    // null slots. At the top of a 600 px list this yields 0 to 20.
    std::set<int> realizedTags() const
    {
        std::set<int> tags;
        const auto [first, last] = repeater->realizedRange();
        for (int i = first; i < last; ++i)
            if (Element* e = repeater->realizedElement(i))
                tags.insert(e->tag().toInt());
        return tags;
    }
};

} // namespace

TEST(RowsRepeater, ListBuildsOnlyTheRowsInViewAndRecyclesOnScroll)
{
    Page page(kRows, false, QSize(400, 600));
    // 600 px of 30 px rows: 20 rows in view plus a row of slack below.
    EXPECT_LE(page.repeater->realizedCount(), 23);
    // 600 / 30 = 20, so at least 20 rows are needed to fill the view.
    EXPECT_GE(page.repeater->realizedCount(), 20);
    EXPECT_EQ(page.repeater->realizedRange().first, 0);
    // The extent counts every row: 100,000 × 30 = 3,000,000 px, even though only a handful of
    // elements exist.
    EXPECT_DOUBLE_EQ(page.scroller->extentHeight(), kRows * 30.0);
    EXPECT_EQ(page.repeater->columnCount(), 1);
    for (const auto& [index, tag] : std::vector<std::pair<int, int>>{{0, 0}, {5, 5}})
        EXPECT_EQ(page.repeater->realizedElement(index)->tag().toInt(), tag);

    // Guarded, so the check after scrolling back can tell whether row 0's element was destroyed.
    QPointer<Element> firstRow = page.repeater->realizedElement(0);
    const size_t buildsBefore = page.builds.size();
    // 50,000 × 30 = 1,500,000 px puts row 50,000 at the top. None of the first page's rows stay in
    // view.
    page.scroller->scrollToVerticalOffset(50'000 * 30.0);
    const auto [first, last] = page.repeater->realizedRange();
    EXPECT_LE(first, 50'000);
    EXPECT_GE(last, 50'020);
    EXPECT_LE(last - first, 23);
    // No row built before the scroll overlaps the new range, so each of them must have been
    // recycled.
    EXPECT_EQ(page.recycled.size(), buildsBefore) << "every row that left view was recycled";
    EXPECT_EQ(page.recycled.front(), firstRow.data()) << "recycle receives the element itself";
    EXPECT_EQ(int(page.live.size()), page.repeater->realizedCount()) << "the page's list follows the recycling";

    // Back to the top: row 0 is built again, as a new element, and the old one is gone.
    page.scroller->scrollToVerticalOffset(0);
    // The QPointer turns null only once the deferred deletions are delivered, so posted
    // DeferredDelete events are flushed before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(firstRow.isNull()) << "recycled rows are destroyed";
    // Index 0 was built once at construction and once more on the way back.
    EXPECT_EQ(std::count(page.builds.begin(), page.builds.end(), 0), 2);
    EXPECT_NE(page.repeater->realizedElement(0), nullptr);
    EXPECT_EQ(page.realizedTags(),
              (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
}

TEST(RowsRepeater, GridRealisesWholeRowsOfTilesAndReportsItsColumns)
{
    // Tiles are 196 px, and 1020 / 196 ≈ 5.2. The test therefore accepts 4 or 5 columns, depending
    // on how much width the scroller keeps for itself.
    Page page(kRows, true, QSize(1000 + 20, 600));
    const int columns = page.repeater->columnCount();
    EXPECT_GE(columns, 4);
    EXPECT_LE(columns, 5);
    const int realized = page.repeater->realizedCount();
    // 600 px of 196 px tiles: four rows of tiles in view, one more of slack.
    EXPECT_LE(realized, 5 * columns);
    // Realizing whole rows of tiles keeps the count a multiple of the column count.
    EXPECT_EQ(realized % columns, 0);
    Element* tile = page.repeater->realizedElement(1);
    ASSERT_NE(tile, nullptr);
    EXPECT_GE(tile->width(), 196);
    EXPECT_GE(tile->height(), 196);
    EXPECT_EQ(tile->y(), 0);
    // Tile 1 is the second in the first row. Its x equals one tile width, so there is no gap
    // before it.
    EXPECT_EQ(tile->x(), tile->width());

    // 10,000 tile rows × 196 px = 1,960,000 px, which puts tile row 10,000 at the top.
    page.scroller->scrollToVerticalOffset(10'000 * 196.0);
    const auto [first, last] = page.repeater->realizedRange();
    EXPECT_EQ(first % columns, 0) << "tiles are realised by whole rows";
    EXPECT_LE(first, 10'000 * columns);
    // At least three tile rows beyond row 10,000 must exist, so that 600 px of view is covered.
    EXPECT_GE(last, 10'003 * columns);
    EXPECT_EQ(page.repeater->realizedCount(), last - first);
    // Scrolling this far recycles at least every tile realized at the start.
    EXPECT_GE(page.recycled.size(), size_t(realized));
}

TEST(RowsRepeater, BringIntoViewScrollsToTheRow)
{
    Page page(kRows, false, QSize(400, 600));
    // Row 76,543 starts at 76,543 × 30 = 2,296,290 px, far outside the initial view.
    page.repeater->bringIntoView(76'543);
    Element* row = page.repeater->realizedElement(76'543);
    ASSERT_NE(row, nullptr);
    // Maps the row's top into scroller coordinates. The whole row must lie within 0 to 600.
    const QPoint inScroller = row->mapTo(page.scroller.get(), QPoint(0, 0));
    EXPECT_GE(inScroller.y(), 0);
    EXPECT_LE(inScroller.y() + row->height(), 600);
    // Already in view: no scroll.
    const double offset = page.scroller->verticalOffset();
    page.repeater->bringIntoView(76'541);
    // Compared exactly, so any scroll at all fails the check.
    EXPECT_EQ(page.scroller->verticalOffset(), offset);
}

TEST(RowsRepeater, EmptyCountNeverBuildsAndWheelScrolls)
{
    // With a count of 0 the build callback must never run.
    Page empty(0, false, QSize(400, 600));
    EXPECT_TRUE(empty.builds.empty());
    EXPECT_EQ(empty.repeater->realizedCount(), 0);

    Page page(kRows, false, QSize(400, 600));
    // An angle delta of -120 is one wheel notch toward the bottom in Qt's convention, so the
    // offset must rise above 0.
    QWheelEvent wheel(QPointF(100, 100), page.scroller->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(page.scroller.get(), &wheel);
    EXPECT_GT(page.scroller->verticalOffset(), 0);
}

TEST(RowsRepeater, ResizingTheViewRealisesMoreRows)
{
    Page page(kRows, false, QSize(400, 300));
    const int small = page.repeater->realizedCount();
    // Tripling the height from 300 to 900 px takes the view from 10 rows to 30, comfortably more
    // than 15 extra.
    page.scroller->resize(400, 900);
    // The repeater sees the new height only after a layout pass.
    page.scroller->updateLayout();
    EXPECT_GT(page.repeater->realizedCount(), small + 15);
}
