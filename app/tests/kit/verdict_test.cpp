// Stars and culling marks used as a person would: hover previews, taps reported to the page (the
// kit sends nothing), and which taps reach the photo frame behind.
#include <gtest/gtest.h>

#include "kit/verdict.h"
#include "kit_support.h"
#include "ui/theme.h"

using namespace zq::ui;
using namespace zq::kit;

namespace {

QColor verdictColor(const Brush& brush)
{
    // A null brush yields an invalid QColor, so it never equals a real colour and is never
    // dereferenced.
    return brush ? brush->color : QColor();
}

std::vector<TextBlock*> starsOf(StackPanel* row)
{
    // Every child of a star row is taken to be a TextBlock.
    std::vector<TextBlock*> stars;
    for (Element* e : row->items())
        stars.push_back(static_cast<TextBlock*>(e));
    return stars;
}

// How many stars are amber, from the left; -1 when amber and grey are mixed out of order.
int filled(StackPanel* row)
{
    // Amber is whatever statusColor(0) holds in the current theme.
    const QColor amber = statusColor(0)->color;
    int n = 0;
    bool seenGrey = false;
    // Traces: amber, amber, grey, grey, grey gives 3. Amber, grey, amber returns -1 at the third
    // star, because seenGrey stays set once any grey star passes.
    for (TextBlock* star : starsOf(row)) {
        const bool isAmber = verdictColor(star->foreground()) == amber;
        if (isAmber && seenGrey)
            return -1;
        seenGrey = seenGrey || !isAmber;
        n += isAmber ? 1 : 0;
    }
    return n;
}

// A photo frame holding one widget, as a page puts it, recording the taps that reach it.
struct Behind {
    // The 20-unit padding leaves frame area around the child, and the counters below show which
    // taps the child let through.
    Border* frame = new Border;
    std::unique_ptr<Border> window;
    int taps = 0, doubleTaps = 0;

    explicit Behind(Element* child)
    {
        frame->setPadding(Thickness(20));
        frame->setChild(child);
        frame->onTapped([this](TapArgs&) { ++taps; });
        frame->onDoubleTapped([this](TapArgs&) { ++doubleTaps; });
        window = kittest::shown(frame, 400, 120);
    }
};

} // namespace

// Out-of-range ratings are clamped: -2 paints like 0 and 9 like 5. There are always five stars,
// each with the ★ text.
TEST(StarRow, PaintsTheRatingClampedToFiveStars)
{
    const struct {
        const char* name;
        int rating;
        int amber;
    } rows[] = {
        {"three fills the first three", 3, 3},
        {"zero is all grey", 0, 0},
        {"a negative rating is all grey", -2, 0},
        {"above five fills all", 9, 5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // An empty callback still yields a painted row.
        std::unique_ptr<StackPanel> stars(starRow(row.rating, "BodyTextBlockStyle", {}));
        ASSERT_EQ(stars->count(), 5);
        EXPECT_EQ(filled(stars.get()), row.amber);
        EXPECT_EQ(starsOf(stars.get())[0]->text(), QStringLiteral("★"));
    }
}

TEST(StarRow, PreviewsUnderThePointerAndRestoresOnLeaving)
{
    std::vector<int> rated;
    StackPanel* row = starRow(3, "BodyTextBlockStyle", [&](int n) { rated.push_back(n); });
    Behind f(row);
    const auto stars = starsOf(row);
    // Pointing away first makes the next pointAt a fresh enter on the star.
    kittest::pointAway(f.window.get());
    kittest::pointAt(f.window.get(), stars[4]);
    // The preview fills up to the pointed star's index plus one: stars[4] gives 5 and stars[1]
    // gives 2.
    EXPECT_EQ(filled(row), 5) << "pointing at star 5 previews five";
    kittest::pointAt(f.window.get(), stars[1]);
    EXPECT_EQ(filled(row), 2);
    kittest::pointAway(f.window.get());
    EXPECT_EQ(filled(row), 3) << "leaving the row restores the rating it was built with";

    // Clicking star 3 on a row rated 3 still reports 3; the tap is also consumed, so the frame
    // sees neither a tap nor a double tap.
    kittest::click(stars[2]);
    EXPECT_EQ(rated, std::vector<int>{3}) << "the star row reports the star unchanged";
    EXPECT_EQ(f.taps, 0) << "a star tap does not select the frame behind";
    kittest::doubleClick(f.window.get(), stars[2]);
    EXPECT_EQ(f.doubleTaps, 0) << "a double click on the stars never opens the photo";
}

TEST(VerdictMark, ReportsItsTapAndKeepsItFromTheFrame)
{
    // Four cases in all, light and dark each with an unmarked and a marked mark, and every case
    // builds a fresh mark and frame.
    for (const bool dark : {false, true}) {
        setThemeChoice(dark ? 2 : 1);
        for (const bool marked : {false, true}) {
            SCOPED_TRACE(std::string(dark ? "dark " : "light ") + (marked ? "marked" : "unmarked"));
            int toggled = 0;
            TextBlock* mark = verdictMark(marked, [&toggled] { ++toggled; });
            Behind f(mark);
            const QColor before = verdictColor(mark->foreground());
            if (marked) {
                EXPECT_EQ(before, QColor(dark ? 0xFF8A80 : 0xB3261E)) << "marked is red in both themes";
            }
            kittest::pointAway(f.window.get());
            // An unmarked mark under the pointer switches to the primary text colour, while a
            // marked one keeps its red.
            kittest::pointAt(f.window.get(), mark);
            if (marked) {
                EXPECT_EQ(verdictColor(mark->foreground()), before) << "a marked mark has no hover change";
            } else {
                EXPECT_EQ(verdictColor(mark->foreground()), verdictColor(themeBrush("TextFillColorPrimaryBrush")));
            }
            EXPECT_EQ(mark->toolTipText(), marked ? QStringLiteral("Marked for culling — click to unmark")
                                                  : QStringLiteral("Mark for culling — nothing is deleted"));
            kittest::click(mark);
            EXPECT_EQ(toggled, 1);
            EXPECT_EQ(f.taps, 0) << "the bare mark's tap is not seen by the frame";
        }
    }
    // Theme choice 0 is restored for later tests.
    setThemeChoice(0);
}

TEST(VerdictMarkLabelled, TapIsReportedAndAlsoReachesTheFrame)
{
    int toggled = 0;
    // Unlike the bare mark, the labelled chip lets its tap continue to the frame, so the toggle
    // and the frame each count one.
    Border* chip = verdictMarkLabelled(false, [&toggled] { ++toggled; });
    Behind f(chip);
    auto* label = static_cast<TextBlock*>(chip->child());
    EXPECT_EQ(label->text(), QStringLiteral("✕  Mark for culling"));
    kittest::pointAway(f.window.get());
    kittest::pointAt(f.window.get(), chip);
    // Hover sets the chip's background to the subtle secondary fill, and leaving sets it back to
    // null rather than to a stored brush.
    EXPECT_EQ(verdictColor(chip->background()), verdictColor(themeBrush("SubtleFillColorSecondaryBrush")));
    kittest::pointAway(f.window.get());
    EXPECT_EQ(chip->background(), nullptr) << "leaving clears the hover fill";
    kittest::click(chip);
    EXPECT_EQ(toggled, 1);
    EXPECT_EQ(f.taps, 1) << "the labelled mark leaves its tap to the frame too";

    // Built with no callback. A marked chip carries statusColor(3) as its background without any
    // hover.
    std::unique_ptr<Border> marked(verdictMarkLabelled(true, {}));
    EXPECT_EQ(static_cast<TextBlock*>(marked->child())->text(), QStringLiteral("✕  Marked for culling"));
    EXPECT_EQ(verdictColor(marked->background()), statusColor(3)->color);
}

// Only active and not keepBackground tints. keepBackground still reports enter and leave, and
// inactive installs nothing, so no calls are recorded.
TEST(Hoverable, KeepBackgroundAndInactiveCases)
{
    const struct {
        const char* name;
        bool active, keep;
        bool tinted;
        std::vector<bool> calls;
    } rows[] = {
        {"active tints and reports", true, false, true, {true, false}},
        {"keepBackground never touches the background but still reports", true, true, false, {true, false}},
        {"inactive adds nothing", false, false, false, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto* inner = new Border;
        inner->setWidth(60);
        inner->setHeight(30);
        // The own brush is kept to compare by pointer, which proves that non-tinting cases leave
        // the very same brush in place.
        const Brush own = solidBrush(argb(0xFF123456));
        inner->setBackground(own);
        std::vector<bool> calls;
        // Calls record true on enter and false on leave, so one pass in and out gives {true,
        // false}.
        hoverable(inner, row.active, row.keep, [&](bool on) { calls.push_back(on); });
        Behind f(inner);
        kittest::pointAway(f.window.get());
        kittest::pointAt(f.window.get(), inner);
        if (row.tinted)
            EXPECT_EQ(verdictColor(inner->background()), verdictColor(themeBrush("SubtleFillColorSecondaryBrush")));
        else
            EXPECT_EQ(inner->background(), own);
        kittest::pointAway(f.window.get());
        // After leaving, a tinted border ends with no background at all: its own brush is not put
        // back.
        EXPECT_EQ(inner->background(), row.tinted ? nullptr : own);
        EXPECT_EQ(calls, row.calls);
    }
}
