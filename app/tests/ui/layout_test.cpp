// Layout arithmetic: grid tracks (pixel, Auto, star, spacing) on a table of sizes, and the
// panels' placement of children with margins, padding, per-side borders and alignment.
#include <memory>

#include <QImage>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include "ui/panels.h"
#include "ui/shapes.h"
#include "ui/text.h"

using namespace zq::ui;

namespace {

using L = GridLength;

// A child that asks for a fixed size.
Border* box(double w, double h)
{
    // Returns a Border that asks for a fixed size. The caller hands it to a panel through add or
    // setChild.
    auto* b = new Border;
    b->setWidth(w);
    b->setHeight(h);
    return b;
}

} // namespace

TEST(GridTracks, PixelAutoStarArithmetic)
{
    struct Row {
        const char* fault;
        std::vector<GridLength> tracks;
        std::vector<double> content;
        double available;
        double spacing;
        std::vector<double> expected;
    };
    // Each row gives tracks, content sizes, the available length, spacing and the expected sizes.
    // EXPECT_EQ on vectors of double compares exactly, so fractional results such as 250.0 / 3
    // must match the computed values exactly.
    const Row rows[] = {
        {"pixel tracks ignore content", {L::pixels(60), L::pixels(90)}, {500, 0}, 1000, 0, {60, 90}},
        {"auto takes its content", {L::automatic(), L::pixels(10)}, {37, 99}, 1000, 0, {37, 10}},
        {"one star takes the rest", {L::pixels(92), L::star()}, {0, 0}, 400, 0, {92, 308}},
        {"stars share by weight", {L::star(1), L::star(3)}, {0, 0}, 400, 0, {100, 300}},
        {"spacing comes off before stars", {L::star(), L::automatic()}, {0, 50}, 400, 12, {338, 50}},
        {"three tracks, two gaps", {L::pixels(10), L::star(), L::pixels(10)}, {}, 100, 5, {10, 70, 10}},
        {"stars never go negative", {L::pixels(300), L::star()}, {0, 0}, 200, 0, {300, 0}},
        {"unbounded stars size to content", {L::star(), L::star(2)}, {40, 70}, kInfinity, 0, {40, 70}},
        {"zero-weight star gets nothing", {L::star(0), L::star()}, {0, 0}, 100, 0, {0, 100}},
        {"negative sizes read as zero", {L::pixels(-5), L::star()}, {-3, 0}, 100, 0, {0, 100}},
        {"a star short of its least keeps it, the others share the rest",
         {L::star(1, 150), L::star(1), L::star(2)},
         {},
         400,
         0,
         {150, 250.0 / 3, 500.0 / 3}},
        {"a star whose share is past its least takes the share", {L::star(1, 50), L::star(1)}, {}, 400, 0, {200, 200}},
        {"a star held at its least can push another to its least",
         {L::star(1, 200), L::star(1, 150), L::star(2)},
         {},
         400,
         0,
         {200, 150, 50}},
        {"stars past their room keep their least widths", {L::star(1, 300), L::star(1, 200)}, {}, 400, 0, {300, 200}},
        {"the photo table's nine columns",
         {L::pixels(60), L::pixels(90), L::pixels(90), L::pixels(150), L::star(), L::pixels(100), L::pixels(150),
          L::pixels(130), L::pixels(76)},
         {},
         1200,
         0,
         {60, 90, 90, 150, 354, 100, 150, 130, 76}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(gridTrackSizes(row.tracks, row.content, row.available, row.spacing), row.expected) << row.fault;
}

TEST(GridLayout, PlacesChildrenInTracksWithSpacingAndSpans)
{
    auto grid = std::make_unique<Grid>();
    // Three columns: 92 pixels, a star, and an Auto column that takes its widest child, side at
    // 70. The star is 400 - 92 - 70 - 2 * 12 = 214.
    grid->setColumns({L::pixels(92), L::star(), L::automatic()});
    grid->setRows({L::automatic(), L::star()});
    grid->setColumnSpacing(12);
    grid->setRowSpacing(10);
    auto* label = box(50, 20);
    auto* value = new Border;
    auto* side = box(70, 30);
    side->setGridPosition(0, 2);
    value->setGridPosition(0, 1);
    auto* wide = new Border;
    // Row 1, column 0, covering all three columns. Its rectangle starts below row 0 plus the row
    // gap, 30 + 10 = 40, and spans the full 400.
    wide->setGridPosition(1, 0, 1, 3);
    grid->add(label);
    grid->add(value);
    grid->add(side);
    grid->add(wide);
    grid->resize(400, 200);
    grid->updateLayout();

    EXPECT_EQ(grid->columnWidths(), (std::vector<double>{92, 400 - 92 - 70 - 24, 70}));
    // The Auto row is 30, from side, the tallest child in row 0. The star row is 200 - 30 - 10 =
    // 160.
    EXPECT_EQ(grid->rowHeights(), (std::vector<double>{30, 160}));
    EXPECT_EQ(value->geometry(), QRect(104, 0, 214, 30)) << "the star column starts after 92 + 12";
    // The third column starts at 104 + 214 + 12 = 330.
    EXPECT_EQ(side->geometry(), QRect(330, 0, 70, 30));
    EXPECT_EQ(wide->geometry(), QRect(0, 40, 400, 160)) << "a span covers the tracks and the gaps between";
    // A fixed-size child that does not fill its cell is centred in it.
    EXPECT_EQ(label->geometry(), QRect(21, 5, 50, 20));
}

// Columns that give way leave a narrow grid in their order, their cells hidden and no gap left
// behind, and come back when there is room; a cell its page collapsed stays hidden.
TEST(GridLayout, ColumnsGiveWayInTheirOrderWhenTheLeastWidthsDoNotFit)
{
    auto grid = std::make_unique<Grid>();
    // The column leasts are 100, 80, 60, 50 and 40, which is 330, plus four gaps of 10 for 370 in
    // all. Two pixel columns carry givingWay orders 1 and 2.
    grid->setColumns({L::pixels(100), L::star(1, 80), L::pixels(60).givingWay(1), L::pixels(50).givingWay(2),
                      L::pixels(40)});
    grid->setColumnSpacing(10);
    std::vector<Border*> cells;
    for (int c = 0; c < 5; ++c) {
        cells.push_back(new Border);
        cells.back()->setGridPosition(0, c);
        grid->add(cells.back());
    }
    auto* collapsed = new Border;
    collapsed->setGridPosition(0, 3);
    // This second cell in column 3 is collapsed. It must stay hidden even when its column is
    // shown.
    collapsed->setCollapsed(true);
    grid->add(collapsed);
    auto* rule = new Border;
    rule->setGridPosition(0, 0, 1, 5);
    grid->add(rule);
    grid->show();
    EXPECT_EQ(grid->measure(QSizeF(1000, 40)).width(), 370)
        << "a grid asks for its least widths, so a grid sized to its wish keeps every column";

    struct Case {
        int width;
        std::vector<bool> shown;
        int lastColumnAt;
    };
    // At 320 the full 370 does not fit, and column 3, marked 2, leaves first: 310 fits. At 250
    // column 2 leaves too: 100 + 80 + 40 + 2 * 10 = 240. At 200 no giving-way column remains, so
    // the star keeps its 80 and the last column starts at 200. The final 500 shows every column
    // back.
    const std::vector<Case> cases = {
        {500, {true, true, true, true, true}, 460},
        {320, {true, true, true, false, true}, 280},
        {250, {true, true, false, false, true}, 210},
        {200, {true, true, false, false, true}, 200},
        {500, {true, true, true, true, true}, 460},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        grid->resize(c.width, 40);
        grid->updateLayout();
        for (int col = 0; col < 5; ++col) {
            EXPECT_EQ(grid->isColumnShown(col), c.shown[size_t(col)]) << col;
            EXPECT_EQ(cells[size_t(col)]->isVisible(), c.shown[size_t(col)]) << col;
        }
        EXPECT_EQ(cells[4]->geometry().left(), c.lastColumnAt) << "no gap is kept for a column gone";
        // The spanning rule ends where the last column ends, at its start plus its 40 pixels.
        EXPECT_EQ(rule->geometry().width(), c.lastColumnAt + 40) << "a span covers the columns that stay";
        EXPECT_FALSE(collapsed->isVisible());
    }
}

TEST(GridLayout, DesiredSizeOfAutoAndStarContent)
{
    auto grid = std::make_unique<Grid>();
    grid->setColumns({L::automatic(), L::star()});
    auto* a = box(40, 10);
    auto* b = box(80, 25);
    b->setGridPosition(0, 1);
    grid->add(a);
    grid->add(b);
    const QSizeF d = grid->measure(QSizeF(kInfinity, kInfinity));
    // The Auto column takes 40 and the star column takes its content, 80, for 120. The height is
    // the taller child, 25.
    EXPECT_EQ(d, QSizeF(120, 25));
    // In a bounded width the star column asks only for what its content needs.
    EXPECT_EQ(grid->measure(QSizeF(1000, 1000)), QSizeF(120, 25));
}

TEST(PanelLayout, StackSpacingMarginsAndCollapsedChildren)
{
    auto stack = std::make_unique<StackPanel>();
    stack->setSpacing(6);
    auto* a = box(50, 20);
    auto* hidden = box(50, 500);
    auto* b = box(30, 10);
    // Thickness reads left, top, right, bottom here. The measured height is 10 + 2 + 3 = 15, and
    // the width is max(50, 30 + 4) = 50.
    b->setMargin(Thickness(4, 2, 0, 3));
    b->setHorizontalAlignment(HAlign::Right);
    hidden->setCollapsed(true);
    stack->add(a);
    stack->add(hidden);
    stack->add(b);
    EXPECT_EQ(stack->measure(QSizeF(kInfinity, kInfinity)), QSizeF(50, 20 + 6 + 15))
        << "collapsed takes no room or gap";
    stack->resize(200, 100);
    stack->updateLayout();
    // Right alignment with no right margin places x at 200 - 30 = 170. y is 20 + 6 + 2 = 28, as
    // the collapsed child takes no gap.
    EXPECT_EQ(b->geometry(), QRect(170, 28, 30, 10));
    EXPECT_FALSE(hidden->isVisible());

    auto row = std::make_unique<StackPanel>(Orientation::Horizontal);
    row->setSpacing(10);
    row->add(box(24, 24));
    row->add(box(40, 10));
    // The widths are 24 + 10 + 40 = 74, and the taller child gives 24.
    EXPECT_EQ(row->measure(QSizeF(kInfinity, kInfinity)), QSizeF(74, 24));
}

TEST(PanelLayout, BorderPerSideThicknessPaddingAndMaxWidth)
{
    auto border = std::make_unique<Border>();
    border->setBorderThickness(Thickness(1, 2, 3, 4));
    border->setPadding(Thickness(16, 12, 16, 14));
    border->setMaxWidth(760);
    auto* child = new Border;
    border->setChild(child);
    // The empty child adds nothing, so the size is border plus padding: 1 + 3 + 16 + 16 = 36 wide
    // and 2 + 4 + 12 + 14 = 32 high.
    EXPECT_EQ(border->measure(QSizeF(kInfinity, kInfinity)), QSizeF(1 + 3 + 32, 2 + 4 + 26));
    border->resize(1000, 200);
    border->updateLayout();
    // The child starts after the left and top border and padding, (1 + 16, 2 + 12) = (17, 14).
    EXPECT_EQ(child->geometry(), QRect(17, 14, 1000 - 36, 200 - 32));

    // Inside a wider parent the max width holds and the border is centred.
    auto host = std::make_unique<Border>();
    auto* card = new Border;
    card->setMaxWidth(760);
    host->setChild(card);
    host->resize(1000, 100);
    host->updateLayout();
    // Inside a host 1000 wide, the card stops at its max width of 760.
    EXPECT_EQ(card->width(), 760);
}

TEST(PanelLayout, BorderPaintsEachSideItsOwnThickness)
{
    auto border = std::make_unique<Border>();
    border->setBorderThickness(Thickness(0, 0, 0, 3)); // an underline
    border->setBorderBrush(solidBrush(Qt::red));
    border->setBackground(solidBrush(Qt::blue));
    border->resize(40, 20);
    border->updateLayout();
    QImage image(40, 20, QImage::Format_ARGB32);
    image.fill(Qt::white);
    border->render(&image);
    // Only the bottom border is 3 thick, so row 18 of 20 is red. Row 2 and column 0 show the blue
    // background.
    EXPECT_EQ(QColor(image.pixel(20, 18)), QColor(Qt::red));
    EXPECT_EQ(QColor(image.pixel(20, 2)), QColor(Qt::blue)) << "no top border";
    EXPECT_EQ(QColor(image.pixel(0, 10)), QColor(Qt::blue)) << "no left border";
}

TEST(Shapes, DashedStrokeLeavesGapsAndPolygonsFill)
{
    auto line = std::make_unique<Polyline>();
    line->setPoints(QPolygonF({QPointF(0, 5), QPointF(100, 5)}));
    line->setStroke(solidBrush(Qt::black));
    line->setStrokeThickness(2);
    // Qt dash patterns are in units of the pen width, so with thickness 2 this gives 4-pixel
    // dashes and 4-pixel gaps.
    line->setStrokeDashArray({2, 2}); // 4 px dash, 4 px gap
    line->resize(100, 10);
    QImage image(100, 10, QImage::Format_ARGB32);
    image.fill(Qt::white);
    line->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    int dark = 0;
    for (int x = 0; x < 100; ++x)
        dark += qGray(image.pixel(x, 5)) < 128;
    EXPECT_GT(dark, 30);
    // The bounds 30 to 70 allow for antialiased edges around the expected half of 100 pixels.
    EXPECT_LT(dark, 70) << "a dashed line is about half ink";

    auto triangle = std::make_unique<Polygon>();
    triangle->setPoints(QPolygonF({QPointF(0, 0), QPointF(40, 0), QPointF(0, 40)}));
    triangle->setFill(solidBrush(Qt::green));
    EXPECT_EQ(triangle->measure(QSizeF(kInfinity, kInfinity)), QSizeF(40.5, 40.5));
    triangle->resize(40, 40);
    QImage tri(40, 40, QImage::Format_ARGB32);
    tri.fill(Qt::white);
    triangle->render(&tri, QPoint(), QRegion(), QWidget::DrawChildren);
    // (5, 5) lies inside the triangle, where x + y < 40. (35, 35) lies outside it, where the white
    // fill is untouched.
    EXPECT_EQ(QColor(tri.pixel(5, 5)), QColor(Qt::green));
    EXPECT_EQ(QColor(tri.pixel(35, 35)), QColor(Qt::white));
}

TEST(PanelLayout, ChangesOnScreenAreLaidOutOnTheNextTurn)
{
    auto root = std::make_unique<StackPanel>();
    root->resize(300, 200);
    root->show();
    // Built apart, then attached: the new tree's own queued layout must defer to the shown root.
    auto* card = new Border;
    card->setPadding(Thickness(10));
    auto* text = new TextBlock("IMG_0001.jpg");
    card->setChild(text);
    // The card is attached to a root that is already shown. Its layout happens on a later turn of
    // the event loop, and qWaitFor spins that loop until it has run.
    root->add(card);
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->width() == 300; }, 5000));
    EXPECT_EQ(card->geometry().topLeft(), QPoint(0, 0));
    // The text sits inside the card's padding of 10 on each side, so it starts at (10, 10).
    EXPECT_EQ(text->geometry().topLeft(), QPoint(10, 10));
    EXPECT_EQ(card->width(), 300);

    text->setMargin(Thickness(5, 0, 0, 0));
    // A left margin of 5 on the text is applied on the next layout pass, moving it to 10 + 5 = 15.
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->x() == 15; }, 5000));
}
