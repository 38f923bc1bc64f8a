// Figures, table cells, thumbnails and the file tests of a photo's file rows, including a file
// system that answers with an error other than "not found".
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <QFontMetricsF>

#include "kit/figures.h"
#include "kit_support.h"
#include "support/temp_dir.h"
#include "ui/theme.h"

using namespace zq::ui;
using namespace zq::kit;

namespace {

// A null brush maps to the invalid QColor, so comparing a possibly missing foreground or
// background never reads through a null brush.
QColor figureColor(const Brush& brush)
{
    return brush ? brush->color : QColor();
}

} // namespace

// PhotoFileRow::from takes a string list whose first entry is the file's kind and whose sixth
// entry is its path. A row shorter than six entries has no path. fileOnDisk needs the path to
// exist. fileHeldHere also needs the kind to be "original" or "original-preview", so thumbnails
// and viewing copies on disk are not held.
TEST(FileRows, OnDiskAndHeldHere)
{
    zqtest::TempDir dir;
    const std::string present = (dir.path() / "a.jpg").string();
    // One byte is written so that the file exists.
    std::ofstream(present) << "x";
    // A name longer than any file system allows: the existence test fails with an error that is
    // not "not found".
    const std::string tooLong = (dir.path() / std::string(400, 'n') / "a.jpg").string();
    // Never created, so the existence test answers "not found".
    const std::string missing = (dir.path() / "gone.jpg").string();
    const struct {
        const char* name;
        std::vector<std::string> row;
        bool onDisk, held;
    } cases[] = {
        {"original on disk", {"original", "", "", "", "", present}, true, true},
        {"original missing", {"original", "", "", "", "", missing}, false, false},
        {"original with no path", {"original", "", "", "", "", ""}, false, false},
        {"a thumbnail on disk is no held file", {"original-thumbnail", "", "", "", "", present}, true, false},
        {"a viewing copy on disk is no held file", {"original-display", "", "", "", "", present}, true, false},
        {"a camera preview on disk is held", {"original-preview", "", "", "", "", present}, true, true},
        {"a file-system error reads as not on disk", {"original", "", "", "", "", tooLong}, false, false},
        {"a short row has no path", {"original"}, false, false},
        {"an empty row", {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const quorin::PhotoFileRow row = quorin::PhotoFileRow::from(c.row);
        EXPECT_EQ(fileOnDisk(row), c.onDisk);
        EXPECT_EQ(fileHeldHere(row), c.held);
    }
    // The thumbnails go through the same test and show their placeholder instead of throwing.
    std::unique_ptr<Border> thumb(photoThumb(tooLong, 54, 36, Stretch::UniformToFill, "No thumbnail yet"));
    ASSERT_NE(dynamic_cast<TextBlock*>(thumb->child()), nullptr);
    std::unique_ptr<Border> live(liveThumb(tooLong));
    EXPECT_EQ(live->child(), nullptr);
}

// An 8 by 6 JPEG is written so that photoThumb has a real file to load.
TEST(PhotoThumb, SizesAndPlaceholders)
{
    zqtest::TempDir dir;
    const std::string file = (dir.path() / "t.jpg").string();
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString(file), "JPG"));

    // An empty path with an empty placeholder gives a frame with no child, filled with the
    // secondary control fill and a corner radius of 2.
    std::unique_ptr<Border> empty(photoThumb("", 54, 36, Stretch::UniformToFill, ""));
    EXPECT_EQ(empty->child(), nullptr) << "no path and no placeholder: an empty grey frame";
    EXPECT_EQ(figureColor(empty->background()), figureColor(themeBrush("ControlFillColorSecondaryBrush")));
    EXPECT_EQ(empty->cornerRadius(), CornerRadius(2));

    // A width of 0 leaves the explicit width unset (NaN). The image child keeps the stretch it was
    // given.
    std::unique_ptr<Border> wide(photoThumb(file, 0, 160, Stretch::Uniform, "none"));
    EXPECT_TRUE(std::isnan(wide->explicitWidth())) << "width 0 leaves the width to the parent";
    auto* picture = dynamic_cast<Image*>(wide->child());
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->stretch(), Stretch::Uniform);
}

// figureChoice takes a label, a value, an empty flag, a chosen flag and a handler. An empty figure
// that is not chosen dims its value to the tertiary text colour, has no tooltip, keeps its
// background under the pointer and ignores taps. A chosen figure stays tappable even when empty,
// with its own tooltip and no hover tint.
TEST(FigureChoice, ActiveChosenAndEmpty)
{
    const struct {
        const char* name;
        bool empty, chosen;
        QString tip;
        bool dimmed, tappable, hoverTint;
    } cases[] = {
        {"a count can be chosen", false, false, "Show only these photos", false, true, true},
        {"an empty figure is inert", true, false, "", true, false, false},
        {"the chosen empty figure stays active without hover change", true, true,
         "Showing only these photos. Choose it again to show them all.", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int chosenCount = 0;
        Border* choice = figureChoice("FAILED", "0", c.empty, c.chosen, [&] { ++chosenCount; });
        auto window = kittest::shown(new StackPanel, 200, 100);
        window->add(choice);
        window->updateLayout();
        EXPECT_EQ(choice->toolTipText(), c.tip);
        // The value is the second item of the figure's stack panel.
        auto* value = static_cast<TextBlock*>(static_cast<StackPanel*>(choice->child())->at(1));
        // The foreground may be null, so the check tests for it before comparing colours.
        EXPECT_EQ(value->foreground() &&
                      figureColor(value->foreground()) == figureColor(themeBrush("TextFillColorTertiaryBrush")),
                  c.dimmed);
        // Where no tint is expected, the background must be the very brush it had before hovering.
        const Brush before = choice->background();
        kittest::pointAway(window.get());
        kittest::pointAt(window.get(), choice);
        if (c.hoverTint)
            EXPECT_EQ(figureColor(choice->background()), figureColor(themeBrush("SubtleFillColorSecondaryBrush")));
        else
            EXPECT_EQ(choice->background(), before);
        kittest::click(choice);
        EXPECT_EQ(chosenCount, c.tappable ? 1 : 0);
    }
}

// photoTableGrid has nine columns, so index 8 is the last. An 80-character cell in a 1000 wide
// window must not widen that column past 200. The cell is cut with an ellipsis and stays at most
// 30 high, one line.
TEST(MonoText, LongTextInTheLastColumnIsCutNeverWrapped)
{
    Grid* grid = photoTableGrid();
    TextBlock* cell = monoText(QString(80, QChar('f')), 8, true, "TextFillColorSecondaryBrush");
    grid->add(cell);
    auto window = kittest::shown(grid, 1000, 40);
    EXPECT_EQ(grid->columnWidths().size(), 9u);
    EXPECT_LT(grid->columnWidths().at(8), 200) << "the column does not grow to its text";
    EXPECT_TRUE(cell->isTrimmed());
    EXPECT_TRUE(cell->displayedText().endsWith(QStringLiteral("…")));
    EXPECT_LE(cell->height(), 30) << "one line";
}

// A figure's value is what a photographer reads ("23.4 MB of 23.4 MB"): in a column narrower than
// its line it wraps, and the grid gives it the height of every line, so none of it is cut.
TEST(Figure, AValueWiderThanItsColumnIsShownWhole)
{
    struct Case {
        const char* fault;
        int width;
        QString value;
    };
    const Case cases[] = {
        {"a byte count cut in a narrow pane", 220, QStringLiteral("23.4 MB of 23.4 MB")},
        {"a count of photos cut in the narrowest pane", 160, QStringLiteral("1,204 of 1,388 photos")},
        {"a value that fits made taller", 600, QStringLiteral("23.4 MB")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Four figures go into the two-column grid at (0,0), (0,1), (1,0) and (1,1), from i/2 and
        // i%2: i = 3 gives (1,1).
        Grid* grid = twoColumnGrid();
        std::vector<TextBlock*> values;
        for (int i = 0; i < 4; ++i) {
            StackPanel* cell = figure(QStringLiteral("Copied"), c.value);
            cell->setGridPosition(i / 2, i % 2);
            grid->add(cell);
            values.push_back(static_cast<TextBlock*>(cell->at(1)));
        }
        auto shownGrid = kittest::shown(grid, c.width, 400);
        for (TextBlock* value : values) {
            EXPECT_FALSE(value->isTrimmed());
            const QFontMetricsF metrics(value->font());
            // This is the wrapped text's bounding box at the block's own width with unlimited
            // height: the space its lines really need. The checks allow half a unit for rounding,
            // and at most one extra line of height.
            const QRectF needed =
                metrics.boundingRect(QRectF(0, 0, value->width(), 1e6), Qt::TextWordWrap, value->text());
            EXPECT_LE(needed.width(), value->width() + 0.5) << "a word runs past the column";
            EXPECT_GE(value->height() + 0.5, needed.height()) << "lines below the first are cut";
            EXPECT_LE(value->height(), needed.height() + metrics.height()) << "taller than its lines";
        }
    }
}
