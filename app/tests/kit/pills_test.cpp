// Pills: outline and text looks per kind, chosen and pointed at, the remove button that keeps its
// click from the pill, and the tag pill's report.
#include <gtest/gtest.h>

#include "kit/pills.h"
#include "kit_support.h"
#include "ui/shapes.h"
#include "ui/theme.h"

using namespace zq::ui;
using namespace zq::kit;

namespace {

// A null brush gives an invalid QColor, so a missing stroke or text brush can be compared without
// being dereferenced.
QColor pillColor(const Brush& brush)
{
    return brush ? brush->color : QColor();
}

// Child 0 of a pill Grid is its outline rectangle and child 1 the row of segment texts, which also
// holds the remove button when one is given.
struct Parts {
    RectangleShape* outline;
    StackPanel* texts;
    TextBlock* text(int i) const { return static_cast<TextBlock*>(texts->at(i)); }
};

Parts partsOf(Grid* pill)
{
    return {static_cast<RectangleShape*>(pill->at(0)), static_cast<StackPanel*>(pill->at(1))};
}
} // namespace

TEST(Pill, LooksPerKindChosenAndPointedAt)
{
    // A segment with a brush of its own, used to check that pointing at the pill never replaces
    // it.
    const Brush own = solidBrush(argb(0xFF00AA00));
    struct Case {
        const char* name;
        PillKind kind;
        bool chosen;
        std::vector<double> dashesAtRest;
        QString strokeAtRest, strokePointed;
        QFont::Weight weight;
        QColor textWhilePointed;
    };
    // An empty stroke key stands for the alert outline colour; the alert text colour is picked
    // from whichever theme is current when this table is built.
    const Case cases[] = {
        {"chosen tinted is SemiBold and solid",
         PillKind::Tinted,
         true,
         {},
         "AccentFillColorDefaultBrush",
         "AccentFillColorDefaultBrush",
         QFont::DemiBold,
         pillColor(themeBrush("TextFillColorPrimaryBrush"))},
        {"outline is dashed at rest and its plain text turns primary",
         PillKind::Outline,
         false,
         {3, 2},
         "ControlStrongStrokeColorDefaultBrush",
         "AccentFillColorDefaultBrush",
         QFont::Normal,
         pillColor(themeBrush("TextFillColorPrimaryBrush"))},
        {"chosen outline is solid",
         PillKind::Outline,
         true,
         {},
         "AccentFillColorDefaultBrush",
         "AccentFillColorDefaultBrush",
         QFont::DemiBold,
         pillColor(themeBrush("TextFillColorPrimaryBrush"))},
        {"alert keeps its outline and text colour when pointed at",
         PillKind::Alert,
         false,
         {},
         "",
         "",
         QFont::Normal,
         isDarkTheme() ? QColor(0xFF8A80) : QColor(0xB3261E)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Grid* pill = zq::kit::pill(c.kind, {{"Label", nullptr}, {"42", own}}, c.chosen, true);
        auto window = kittest::shown(new StackPanel, 300, 60);
        window->add(pill);
        window->updateLayout();
        const Parts p = partsOf(pill);
        // statusColor(2) is the alert outline both at rest and when pointed at.
        const QColor alertOutline = statusColor(2)->color;
        auto expectedStroke = [&](const QString& key) {
            return key.isEmpty() ? alertOutline : pillColor(themeBrush(key));
        };
        EXPECT_EQ(p.outline->strokeDashArray(), c.dashesAtRest);
        EXPECT_EQ(pillColor(p.outline->stroke()), expectedStroke(c.strokeAtRest));
        EXPECT_EQ(p.text(0)->font().weight(), c.weight);
        // Pointing away first makes the pointAt below a real entry into the pill.
        kittest::pointAway(window.get());
        kittest::pointAt(window.get(), pill);
        EXPECT_TRUE(p.outline->strokeDashArray().empty()) << "pointed at is always solid";
        EXPECT_EQ(pillColor(p.outline->stroke()), expectedStroke(c.strokePointed));
        EXPECT_EQ(pillColor(p.text(0)->foreground()), c.textWhilePointed);
        EXPECT_EQ(p.text(1)->foreground(), own) << "a segment with its own brush keeps it";
        kittest::pointAway(window.get());
        EXPECT_EQ(p.outline->strokeDashArray(), c.dashesAtRest) << "leaving restores the resting outline";
        EXPECT_EQ(pillColor(p.outline->stroke()), expectedStroke(c.strokeAtRest));
    }
}

TEST(Pill, RemoveButtonRunsAndTheTapStaysOffThePill)
{
    int removed = 0, pillTaps = 0;
    // A Card pill with a remove callback and its tool tip; the pill's own tap counter shows
    // whether the remove click leaked through to the pill.
    Grid* pill = zq::kit::pill(
        PillKind::Card, {{"Beach", nullptr}}, false, false, [&] { ++removed; }, "Take this off");
    pill->onTapped([&](TapArgs&) { ++pillTaps; });
    auto window = kittest::shown(new StackPanel, 300, 60);
    window->add(pill);
    window->updateLayout();
    const Parts p = partsOf(pill);
    // The remove button takes the right side, so the text row's right margin drops from 8 to 2.
    EXPECT_EQ(p.texts->margin(), Thickness(8, 0, 2, 0));
    auto* remove = static_cast<Border*>(p.texts->at(1));
    EXPECT_EQ(remove->toolTipText(), QStringLiteral("Take this off"));
    kittest::click(remove);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(pillTaps, 0);

    std::unique_ptr<Grid> plain(zq::kit::pill(PillKind::Card, {{"x", nullptr}}, false, false));
    EXPECT_EQ(partsOf(plain.get()).texts->margin(), Thickness(8, 0, 8, 0));
}

TEST(Pill, LongSegmentIsCutWithAnEllipsis)
{
    // Two hundred wide letters far exceed the 160 pixels a segment may take, so the text must be
    // cut.
    Grid* pill = zq::kit::pill(PillKind::Tinted, {{QString(200, QChar('w')), nullptr}}, false, false);
    auto window = kittest::shown(new StackPanel, 600, 60);
    window->add(pill);
    window->updateLayout();
    TextBlock* text = partsOf(pill).text(0);
    EXPECT_LE(text->width(), 160);
    EXPECT_TRUE(text->isTrimmed());
    EXPECT_TRUE(text->displayedText().endsWith(QStringLiteral("…")));
}

TEST(TagPill, ReportsTheTagOnceAndEmptyCallableIsInert)
{
    std::vector<std::string> seen;
    int behind = 0;
    auto* holder = new StackPanel;
    holder->onTapped([&](TapArgs&) { ++behind; });
    // A non-ASCII tag checks that the exact string is reported once; the pill with an empty
    // callable must call nothing and still keep its tap from the holder.
    Grid* tag = tagPill("Strand é", false, [&](const std::string& t) { seen.push_back(t); });
    Grid* inert = tagPill("x", false, {});
    holder->add(tag);
    holder->add(inert);
    auto window = kittest::shown(holder, 300, 80);
    // Either click would reach the holder's counter if its pill left the tap unhandled.
    kittest::click(tag);
    kittest::click(inert);
    EXPECT_EQ(seen, std::vector<std::string>{"Strand é"});
    EXPECT_EQ(behind, 0) << "tag pill taps are handled";
}
