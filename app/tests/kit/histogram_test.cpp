// Histograms: reading the stored row, the words of its tool tip, the drawing's geometry as a pure
// function, and the strip that draws again on every size change.
#include <cstring>

#include <gtest/gtest.h>

#include "kit/histogram.h"
#include "kit_support.h"
#include "ui/shapes.h"
#include "ui/text.h"
#include "ui/theme.h"

using namespace zq::ui;
using namespace zq::kit;

namespace {

// Channel rows of PhotoHistogram::bins, in the order the stored blob lays them out, as the round
// trip below asserts.
enum { Red, Green, Blue, Luma };

// Encodes the bins the way a stored row carries them: flat index i walks channel i / 256 and value
// i % 256, and each count goes out as four bytes, lowest first, at offset 4 * i. For example
// bins[Green][17] is i = 273, so 0x01020304 lands as 04 03 02 01 in bytes 1092 to 1095. The loop
// writes offsets up to 4095, so kHistogramBlobSize must be at least 4096.
std::string histogramBlob(const PhotoHistogram& h)
{
    std::string blob(kHistogramBlobSize, '\0');
    for (size_t i = 0; i < 1024; ++i) {
        const uint32_t v = h.bins[i / 256][i % 256];
        for (int b = 0; b < 4; ++b)
            blob[i * 4 + b] = char((v >> (8 * b)) & 0xFF);
    }
    return blob;
}

// Only the total is set; every bin keeps PhotoHistogram's default, which the flat shapes case
// expects to be zero.
PhotoHistogram withTotal(uint32_t total)
{
    PhotoHistogram h;
    h.total = total;
    return h;
}

} // namespace

TEST(HistogramRow, OnlyAnExactBlobReads)
{
    PhotoHistogram h = withTotal(6000);
    h.bins[Red][0] = 1;
    // Four distinct bytes catch a swapped byte order, and the all-ones count in luma's top bin
    // checks the last four bytes and the full 32-bit range.
    h.bins[Green][17] = 0x01020304;
    h.bins[Luma][255] = 0xFFFFFFFF;
    const std::string blob = histogramBlob(h);
    const auto read = histogramFromRow({"6000", blob});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->total, 6000u);
    EXPECT_EQ(read->bins, h.bins) << "little-endian, red, green, blue, luma";

    // Each of these rows lacks a column or has a blob one byte off, and must read as nothing
    // rather than as a partial histogram.
    const struct {
        const char* name;
        std::vector<std::string> row;
    } refused[] = {
        {"no columns", {}},
        {"one column", {"6000"}},
        {"4095 bytes", {"6000", blob.substr(1)}},
        {"4097 bytes", {"6000", blob + "x"}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(histogramFromRow(quorin::PhotoHistogramRow::from(c.row)));
    }
    // Both results are dereferenced without a check, so a total with trailing junk or no text at
    // all must still give a histogram.
    EXPECT_EQ(histogramFromRow({"12abc", blob})->total, 12u) << "the total reads its leading digits";
    EXPECT_EQ(histogramFromRow({"", blob})->total, 0u);
}

// The cases agree with a clip threshold of total / 1000 that an end count must exceed: total 1000
// gives 1, so 10 clips; total 10000 gives 10, so 10 does not; total 0 lets any nonzero end count
// clip. When all three colours clip at one end, that clause drops its colour list.
TEST(HistogramWords, ClippingClauses)
{
    const struct {
        const char* name;
        uint32_t total;
        // Value 0 is the shadow end and 255 the highlight end.
        std::vector<std::pair<int, int>> ends; // channel, value set to 10
        std::string words;
    } cases[] = {
        {"no clipping", 100000, {}, "Shadows on the left, highlights on the right."},
        {"red and green highlights",
         1000,
         {{Red, 255}, {Green, 255}},
         "Shadows on the left, highlights on the right. Highlights clipped in red and green."},
        {"all three at both ends",
         1000,
         {{Red, 0}, {Green, 0}, {Blue, 0}, {Red, 255}, {Green, 255}, {Blue, 255}},
         "Shadows on the left, highlights on the right. Shadows clipped. Highlights clipped."},
        {"blue shadows only; luma is never tested",
         1000,
         {{Blue, 0}, {Luma, 255}},
         "Shadows on the left, highlights on the right. Shadows clipped in blue."},
        {"a count equal to the threshold is not clipped",
         10000,
         {{Red, 255}},
         "Shadows on the left, highlights on the right."},
        {"total 0: any end count clips",
         0,
         {{Green, 255}},
         "Shadows on the left, highlights on the right. Highlights clipped in green."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PhotoHistogram h = withTotal(c.total);
        for (const auto& [channel, value] : c.ends)
            h.bins[channel][value] = 10;
        EXPECT_EQ(histogramWords(h), c.words);
    }
}

TEST(HistogramShapes, GeometryScaleAndMarkers)
{
    // All zero: scale 1, every area and the luma line flat on the bottom, no marker.
    auto flat = histogramShapes(withTotal(0), 256, 52, false);
    // Seven filled areas and the luma line come first; a marker is added only for an end that
    // clips, and an all-zero histogram has none.
    ASSERT_EQ(flat.size(), 8u);
    for (const auto& shape : flat)
        for (const auto& p : shape.points)
            EXPECT_EQ(p.y, 52);
    // An area has a bottom point at x 0, one point per value at index 1 + value, and a bottom
    // point at x = width, hence 258 points; the luma line has only the 256 value points.
    EXPECT_EQ(flat[0].points.size(), 258u);
    EXPECT_EQ(flat[0].points.front().x, 0);
    EXPECT_EQ(flat[0].points.back().x, 256);
    EXPECT_TRUE(flat[7].line);
    EXPECT_EQ(flat[7].points.size(), 256u);
    EXPECT_EQ(flat[7].argb, 0xB3000000u);
    // In this check the last argument changes nothing but the luma line's colour.
    EXPECT_EQ(histogramShapes(withTotal(0), 256, 52, true)[7].argb, 0xCCFFFFFFu);

    // The scale comes from values 1 to 254; the end spikes are cut at the top.
    PhotoHistogram h = withTotal(1'000'000);
    h.bins[Red][128] = 200;
    h.bins[Green][128] = 100;
    h.bins[Blue][0] = 5000;
    // Width 255 puts value 128 at x 128. Red's 200 is the largest count in values 1 to 254 and so
    // sets the scale; green's 100 is half of it and lands half way down, at y 50.
    auto shapes = histogramShapes(h, 255, 100, false);
    ASSERT_EQ(shapes.size(), 9u) << "blue clipped in the shadows: one marker";
    EXPECT_EQ(shapes[0].argb, 0xFFB33A3Au);
    EXPECT_EQ(shapes[0].points[1 + 128].x, 128);
    EXPECT_EQ(shapes[0].points[1 + 128].y, 0) << "the largest middle count reaches the top";
    EXPECT_EQ(shapes[1].points[1 + 128].y, 50);
    EXPECT_EQ(shapes[3].points[1 + 128].y, 50) << "red and green: the smaller of the two";
    EXPECT_EQ(shapes[6].points[1 + 128].y, 100) << "blue is 0 there, so all three are too";
    // Blue's 5000 at value 0 lies outside the range that sets the scale, and is held at y 0
    // instead of rising above the strip.
    EXPECT_EQ(shapes[2].points[1].y, 0) << "an end count above the scale stays at the top";
    // The shadows marker sits near the top-left corner, its points spanning x 3 to 8 and y 3 to
    // 11.
    const auto& marker = shapes[8];
    EXPECT_EQ(marker.argb, 0xFF6A9BFFu);
    ASSERT_EQ(marker.points.size(), 3u);
    EXPECT_EQ(marker.points[0].x, 8);
    EXPECT_EQ(marker.points[0].y, 3);
    EXPECT_EQ(marker.points[2].x, 3);
    EXPECT_EQ(marker.points[2].y, 11);

    // Only end counts: they set the scale; a strip narrower than 13 still gets its marker.
    PhotoHistogram ends = withTotal(0);
    ends.bins[Red][255] = 40;
    ends.bins[Green][255] = 40;
    ends.bins[Blue][255] = 40;
    auto narrow = histogramShapes(ends, 8, 52, false);
    ASSERT_EQ(narrow.size(), 9u);
    EXPECT_EQ(narrow[6].points[1 + 255].y, 0);
    // The highlights marker has a colour of its own, different from the shadows marker's.
    EXPECT_EQ(narrow[8].argb, 0xFFF5F5F7u);
    EXPECT_EQ(narrow[8].points[2].x, -5) << "x0 = w - 13, left of the origin";
}

// With no histogram the strip keeps its 52-pixel height and is empty unless the second argument
// asks for the placeholder text.
TEST(HistogramStrip, PlaceholderTooltipAndRedrawOnResize)
{
    std::unique_ptr<Border> quiet(histogramStrip(std::nullopt, false));
    EXPECT_EQ(quiet->child(), nullptr);
    EXPECT_EQ(quiet->explicitHeight(), 52);
    std::unique_ptr<Border> told(histogramStrip(std::nullopt, true));
    auto* text = dynamic_cast<TextBlock*>(told->child());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("No histogram for this photo"));

    PhotoHistogram h = withTotal(100);
    h.bins[Red][255] = 50;
    h.bins[Luma][100] = 7;
    std::optional<PhotoHistogram> page = h;
    Border* strip = histogramStrip(page, true);
    page.reset(); // the strip keeps its own copy
    EXPECT_EQ(strip->toolTipText(),
              QStringLiteral("Shadows on the left, highlights on the right. Highlights clipped in red."));
    // The drawing lives in the strip's child Panel; total 100 lets red's 50 at value 255 clip, so
    // a drawn strip holds eight shapes and one marker.
    auto* canvas = dynamic_cast<Panel*>(strip->child());
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->count(), 0) << "nothing is drawn before the first layout";
    auto window = kittest::shown(new StackPanel, 300, 80);
    window->add(strip);
    window->updateLayout();
    ASSERT_EQ(canvas->count(), 9);
    auto* marker = static_cast<Polygon*>(canvas->at(8));
    EXPECT_DOUBLE_EQ(marker->points().at(2).x(), strip->width() - 13);
    // After narrowing, the count stays at 9 instead of growing to 18, and the marker follows the
    // new width, so each layout replaces the previous shapes.
    window->resize(200, 80);
    window->updateLayout();
    ASSERT_EQ(canvas->count(), 9) << "a resize draws again from scratch";
    marker = static_cast<Polygon*>(canvas->at(8));
    EXPECT_DOUBLE_EQ(marker->points().at(2).x(), strip->width() - 13);
}
