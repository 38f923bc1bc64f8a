// The text element with non-ASCII text: character ellipsis never splits a character, highlight
// ranges are UTF-16 units and land under the right glyphs, and text is never read as markup.
#include <cmath>
#include <memory>

#include <QCheckBox>
#include <QFontMetricsF>
#include <QImage>
#include <QKeySequence>
#include <gtest/gtest.h>

#include "ui/controls.h"
#include "ui/panels.h"
#include "ui/text.h"

using namespace zq::ui;

namespace {

// A camera file name with accents, an emoji (a surrogate pair) and a dash.
const QString kName = QString::fromUtf8("Été à Zürich 📷 – IMG_0001.jpg");

std::unique_ptr<TextBlock> trimmedText(const QString& text, int width)
{
    auto t = std::make_unique<TextBlock>(text);
    t->setTrimming(TextTrimming::CharacterEllipsis);
    t->resize(width, 20);
    t->updateLayout();
    return t;
}

} // namespace

TEST(TextBlock, EllipsisKeepsWholeCharactersAtEveryWidth)
{
    auto full = std::make_unique<TextBlock>(kName);
    const double natural = full->measure(QSizeF(kInfinity, kInfinity)).width();
    ASSERT_GT(natural, 50);
    for (int width = 1; width < int(natural); width += 1) {
        auto t = trimmedText(kName, width);
        const QString shown = t->displayedText();
        SCOPED_TRACE(width);
        ASSERT_TRUE(t->isTrimmed());
        EXPECT_TRUE(QStringView(shown).isValidUtf16()) << "a cut inside the emoji leaves half a surrogate pair";
        EXPECT_TRUE(shown.endsWith(QChar(0x2026)) || shown.endsWith("..."));
        EXPECT_EQ(shown.left(t->keptLength()), kName.left(t->keptLength()));
    }
    auto roomy = trimmedText(kName, int(natural) + 2);
    EXPECT_FALSE(roomy->isTrimmed());
    EXPECT_EQ(roomy->displayedText(), kName);
}

TEST(TextBlock, HighlightRangesInUtf16Units)
{
    // "Été à Zürich 📷 – ...": the emoji is at units 13 and 14.
    ASSERT_TRUE(kName.at(13).isHighSurrogate());
    struct Row {
        const char* fault;
        int start, length;
        int expectedStart, expectedLength;
    };
    const Row rows[] = {
        {"plain range kept", 0, 3, 0, 3},
        {"start inside the pair widens back", 14, 1, 13, 2},
        {"end inside the pair widens forward", 12, 2, 12, 3},
        {"range past the end is clipped", 20, 1000, 20, int(kName.size()) - 20},
    };
    auto t = std::make_unique<TextBlock>(kName);
    for (const Row& row : rows) {
        t->setHighlights({TextHighlight{row.start, row.length, solidBrush(Qt::yellow), nullptr}});
        const auto ranges = t->displayRanges();
        ASSERT_EQ(ranges.size(), 1u) << row.fault;
        EXPECT_EQ(ranges[0].start, row.expectedStart) << row.fault;
        EXPECT_EQ(ranges[0].length, row.expectedLength) << row.fault;
    }
    t->setHighlights({TextHighlight{-1, 3, nullptr, nullptr}, TextHighlight{2, 0, nullptr, nullptr},
                      TextHighlight{INT32_MAX, INT32_MAX, nullptr, nullptr}});
    EXPECT_TRUE(t->displayRanges().empty()) << "negative, empty and out-of-range highlights draw nothing";

    // Trimmed text: a highlight beyond what is kept is dropped, one across the cut is clipped.
    auto cut = trimmedText(kName, 60);
    ASSERT_TRUE(cut->isTrimmed());
    const int kept = cut->keptLength();
    cut->setHighlights({TextHighlight{kept + 1, 3, solidBrush(Qt::yellow), nullptr},
                        TextHighlight{0, kept + 5, solidBrush(Qt::yellow), nullptr}});
    const auto ranges = cut->displayRanges();
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].start + ranges[0].length, kept);
}

TEST(TextBlock, HighlightIsPaintedUnderItsCharacters)
{
    const QString text = QString::fromUtf8("abc été xyz");
    auto t = std::make_unique<TextBlock>(text);
    t->setHighlights({TextHighlight{4, 3, solidBrush(QColor(255, 0, 0)), nullptr}}); // "été"
    t->resize(200, 24);
    t->updateLayout();
    QImage image(200, 24, QImage::Format_ARGB32);
    image.fill(Qt::white);
    t->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    int minX = 1000, maxX = -1;
    for (int x = 0; x < 200; ++x)
        if (image.pixel(x, 10) == qRgb(255, 0, 0))
            minX = std::min(minX, x), maxX = std::max(maxX, x);
    const QFontMetricsF metrics(t->font());
    const double from = metrics.horizontalAdvance(text.left(4));
    const double to = metrics.horizontalAdvance(text.left(7));
    ASSERT_GE(maxX, 0) << "no highlight painted";
    EXPECT_NEAR(minX, from, 2);
    EXPECT_NEAR(maxX + 1, to, 2);
}

TEST(TextBlock, WrapsToMoreLinesInANarrowWidth)
{
    auto t = std::make_unique<TextBlock>("Point at a row to see it here. Click one to keep it.");
    t->setWrapping(TextWrapping::Wrap);
    const double oneLine = t->measure(QSizeF(kInfinity, kInfinity)).height();
    const QSizeF narrow = t->measure(QSizeF(80, kInfinity));
    EXPECT_GT(narrow.height(), 2 * oneLine);
    EXPECT_LE(narrow.width(), 80);
}

// A dialog's paragraphs are split by blank lines: each "\n" starts a line, wrapped or not, and the
// text after it is painted there rather than run on after the full stop.
TEST(TextBlock, LineBreaksStartNewLines)
{
    const QString text = QStringLiteral("Cannot be undone.\n\nThe copies go now.");
    for (const TextWrapping wrapping : {TextWrapping::Wrap, TextWrapping::NoWrap}) {
        auto t = std::make_unique<TextBlock>(text);
        t->setWrapping(wrapping);
        const QFontMetricsF metrics(t->font());
        const QSizeF size = t->measure(QSizeF(400, kInfinity));
        EXPECT_GE(size.height(), 3 * metrics.height() - 1) << "three lines, the middle one empty";
        EXPECT_LT(size.width(), metrics.horizontalAdvance(QStringLiteral("Cannot be undone. The copies")));

        t->resize(400, int(std::ceil(size.height())));
        t->updateLayout();
        QImage image(400, t->height(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        t->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const auto inked = [&](int top, int bottom) {
            for (int y = top; y < bottom; ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (image.pixel(x, y) != qRgb(255, 255, 255))
                        return true;
            return false;
        };
        const int line = int(metrics.height());
        EXPECT_TRUE(inked(0, line));
        EXPECT_FALSE(inked(line + 1, 2 * line - 1)) << "the blank line stays blank";
        EXPECT_TRUE(inked(2 * line, image.height())) << "the second paragraph is painted on its own line";
    }
}

// A disabled button's label fades with the button: the darkest ink of its text is lighter than the
// same label's when enabled.
TEST(TextBlock, TextInADisabledControlFades)
{
    const auto darkest = [](bool enabled) {
        std::unique_ptr<Button> button(Button::withText(QStringLiteral("Focus")));
        button->resize(120, 40);
        button->updateLayout();
        button->setEnabled(enabled);
        QWidget* label = button->content();
        QImage image(label->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        label->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        int ink = 255;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ink = std::min(ink, qGray(image.pixel(x, y)));
        return ink;
    };
    const int enabled = darkest(true);
    const int disabled = darkest(false);
    EXPECT_LT(enabled, 100) << "the label is painted";
    EXPECT_GT(disabled, enabled + 60) << "enabled " << enabled << ", disabled " << disabled;
}

TEST(PlainText, OutsideTextIsNeverMarkupNorMnemonic)
{
    const QString markup = "<b>IMG_0001</b> & <i>co</i>";
    auto text = std::make_unique<TextBlock>(markup);
    EXPECT_EQ(text->displayedText(), markup);
    EXPECT_DOUBLE_EQ(text->measure(QSizeF(kInfinity, kInfinity)).width(),
                     QFontMetricsF(text->font()).horizontalAdvance(markup))
        << "measured as the literal characters";

    // Qt buttons would make "&D" a keyboard shortcut and hide the "&".
    CheckBox check("R&D <b>cam</b>");
    EXPECT_TRUE(QKeySequence::mnemonic(check.box()->text()).isEmpty());
    EXPECT_EQ(check.box()->text(), "R&&D <b>cam</b>");
    RadioGroup radios({"Smith & Sons", "A&B"});
    for (int i = 0; i < radios.itemCount(); ++i)
        EXPECT_TRUE(QKeySequence::mnemonic(static_cast<QAbstractButton*>(radios.item(i))->text()).isEmpty()) << i;
}

// A file name's underscore lies in the text's last pixel row. A block centred in a row sits at a
// fraction of a pixel, and if its edges round to one row fewer the underscore is cut away: the
// Import list read "DSC 1029.JPG". Drawn at every placement, the name differs from its spaced twin.
TEST(TextBlock, AnUnderscoreIsDrawnWhereverTheLineIsPlaced)
{
    struct Line {
        const char* fault;
        QString family;
        double pixels;
    };
    const Line lines[] = {
        {"a mono caption (the Import list's names) loses its underscore", "Cascadia Mono, Consolas", 12},
        {"a larger mono line loses it", "Cascadia Mono, Consolas", 13},
        {"a body line loses it", "Segoe UI Variable Text", 14},
    };
    constexpr int kRow = 49;
    const auto drawn = [](const Line& line, double top, const QString& text) {
        auto row = std::make_unique<Grid>();
        row->setPadding(Thickness(0, top, 0, 0));
        auto* cell = new TextBlock(text);
        cell->setFontFamily(line.family);
        cell->setFontSize(line.pixels);
        cell->setVerticalAlignment(VAlign::Center);
        row->add(cell);
        row->resize(240, kRow);
        row->updateLayout();
        QImage image(240, kRow, QImage::Format_ARGB32);
        image.fill(Qt::white);
        row->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    for (const Line& line : lines) {
        SCOPED_TRACE(line.fault);
        for (int eighths = 0; eighths < 16; ++eighths) {
            const double top = eighths / 8.0;
            EXPECT_NE(drawn(line, top, "DSC_1029.JPG"), drawn(line, top, "DSC 1029.JPG"))
                << "placed " << top << " down";
        }
    }
}

// A wrapping text in a row is given the width it asked for. Placed at a fraction of a pixel, its
// edges rounded to a pixel less than its text, and the last word went to a second line the row had
// no height for: the photo page's line read "...can be asked for the viewing".
TEST(TextBlock, AWrappingTextGivenItsOwnWidthKeepsItsLastWord)
{
    const QString text = QString::fromUtf8(
        "Showing the thumbnail — this computer is not paired, so no device can be asked for the viewing copy.");
    const auto drawn = [&](double left, TextWrapping wrapping) {
        auto row = std::make_unique<StackPanel>(Orientation::Horizontal);
        row->setPadding(Thickness(left, 0, 0, 0));
        auto* line = new TextBlock(text);
        line->setFontSize(12);
        line->setWrapping(wrapping);
        row->add(line);
        row->resize(900, 40);
        row->updateLayout();
        QImage image(900, 40, QImage::Format_ARGB32);
        image.fill(Qt::white);
        row->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    for (int eighths = 0; eighths < 16; ++eighths) {
        const double left = eighths / 8.0;
        EXPECT_EQ(drawn(left, TextWrapping::Wrap), drawn(left, TextWrapping::NoWrap)) << "placed " << left << " in";
    }
}
