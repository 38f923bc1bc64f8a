// Filter chips, the view switch, preset rows and the subtree walks, as the pages use them.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>

#include "kit/chooser.h"
#include "kit/pills.h"
#include "kit_support.h"
#include "ui/controls.h"
#include "ui/image.h"
#include "ui/theme.h"

using namespace zq::ui;
using namespace zq::kit;

namespace {

// A null brush maps to the invalid QColor, so the colour comparisons never read through a null
// brush.
QColor chooserColor(const Brush& brush)
{
    return brush ? brush->color : QColor();
}

// The chip's second child is a stack panel of text segments followed by the remove control. Only
// TextBlock items are collected, in order, so the remove border at the end is skipped.
QStringList segmentsOf(Grid* chip)
{
    QStringList texts;
    for (Element* e : static_cast<StackPanel*>(chip->at(1))->items())
        if (auto* t = dynamic_cast<TextBlock*>(e))
            texts.append(t->text());
    return texts;
}

} // namespace

// The kind number chooses the wording: 0 quotes typed text, 1 shows the value, 2 to 4 are fixed
// words, 5 counts stars, and 6 maps a transfer state to a word. An unknown kind reads as stars. A
// value that is not a number gives zero stars, an empty segment before "and up". Five stars drop
// the "and up". A count such as 2000000000 is held at five.
TEST(FilterChips, TextsPerKindAndRemove)
{
    const struct {
        const char* name;
        int kind;
        std::string value;
        QStringList segments;
    } cases[] = {
        {"typed text in curly quotes", 0, "beach", {"“beach”"}},
        {"a value as is", 1, "Wedding", {"Wedding"}},
        {"marked", 2, "", {"Marked for culling"}},
        {"not marked", 3, "", {"Not marked"}},
        {"unrated", 4, "", {"Unrated"}},
        {"three stars and up", 5, "3", {"★★★", "and up"}},
        {"five stars alone", 5, "5", {"★★★★★"}},
        {"an unknown kind reads as stars; junk is 0 stars", 9, "x", {"", "and up"}},
        {"a huge star count is held at five", 5, "2000000000", {"★★★★★"}},
        {"transfer state words", 6, "gone", {"Deleted"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int removed = 0;
        Grid* chip = filterChips(c.kind, c.value, [&] { ++removed; });
        // The chip is put into a shown window and laid out before the remove border is clicked.
        auto window = kittest::shown(new StackPanel, 400, 40);
        window->add(chip);
        window->updateLayout();
        EXPECT_EQ(segmentsOf(chip), c.segments);
        // The remove control is the last item of the chip's second child.
        auto* remove = static_cast<Border*>(static_cast<StackPanel*>(chip->at(1))->items().back());
        EXPECT_EQ(remove->toolTipText(), QStringLiteral("Take this filter off"));
        kittest::click(remove);
        EXPECT_EQ(removed, 1);
    }
}

// viewSwitch takes the labels, the selected index and a callback with the chosen index. The
// selected segment is filled at opacity 0.28. The second segment carries a one-unit left border as
// the divider.
TEST(ViewSwitch, TapSelectsOnceAndRepaints)
{
    std::vector<int> chosen;
    Border* sw = viewSwitch({"List", "Grid"}, 0, [&](int i) { chosen.push_back(i); });
    auto window = kittest::shown(new StackPanel, 300, 60);
    window->add(sw);
    window->updateLayout();
    auto* strip = static_cast<StackPanel*>(sw->child());
    auto* list = static_cast<Border*>(strip->at(0));
    auto* grid = static_cast<Border*>(strip->at(1));
    EXPECT_DOUBLE_EQ(list->background()->opacity, 0.28);
    EXPECT_EQ(grid->borderThickness(), Thickness(1, 0, 0, 0));
    kittest::click(list);
    EXPECT_TRUE(chosen.empty()) << "the selected segment does nothing";
    // Pointing away first makes the next pointAt an entry onto the grid segment, so the hover fill
    // is applied.
    kittest::pointAway(window.get());
    kittest::pointAt(window.get(), grid);
    EXPECT_EQ(chooserColor(grid->background()), chooserColor(themeBrush("SubtleFillColorSecondaryBrush")));
    kittest::click(grid);
    EXPECT_EQ(chosen, std::vector<int>{1});
    // After the tap the selection moves. The grid segment takes the 0.28 fill, and the list
    // segment's fill becomes fully transparent.
    EXPECT_DOUBLE_EQ(grid->background()->opacity, 0.28);
    EXPECT_EQ(list->background()->color.alpha(), 0);
}

// The selected row must keep its own fill under the pointer. The row built with an empty callback
// must ignore taps, so only one click is counted.
TEST(PresetRow, SelectedKeepsItsFillAndStaticRowsIgnoreTaps)
{
    int clicks = 0;
    Border* selected = presetRow(new TextBlock("Selected"), true, [&] { ++clicks; });
    Border* plain = presetRow(new TextBlock("Static"), false, {});
    auto* holder = new StackPanel;
    holder->add(selected);
    holder->add(plain);
    auto window = kittest::shown(holder, 300, 100);
    const Brush fill = selected->background();
    kittest::pointAway(window.get());
    kittest::pointAt(window.get(), selected);
    EXPECT_EQ(selected->background(), fill);
    kittest::click(selected);
    kittest::click(plain);
    EXPECT_EQ(clicks, 1);
}

// Check boxes and radio buttons draw their own labels: the walks read them and mark them whole.
TEST(SubtreeWalks, ControlLabelsAreReadAndMarked)
{
    auto panel = std::make_unique<StackPanel>();
    auto* box = new CheckBox("Warn & keep");
    auto* group = new RadioGroup({"Light", "Dark"});
    panel->add(box);
    panel->add(group);
    QString text;
    // subtreeText appends each label followed by one space, in tree order. The check box comes
    // first, then both radio labels.
    subtreeText(panel.get(), text);
    EXPECT_EQ(text, QStringLiteral("Warn & keep Light Dark "));

    const Brush back = solidBrush(argb(0xFFFFFF00));
    // Only the "Dark" radio is marked: the label is lowered before matching, so "dark" finds it.
    // Marking turns on autoFillBackground and sets the window palette colour to the brush's
    // effective colour. The check box and the "Light" radio stay unfilled.
    highlightMatches(panel.get(), "dark", back, nullptr);
    EXPECT_FALSE(box->box()->autoFillBackground());
    EXPECT_FALSE(static_cast<QAbstractButton*>(group->item(0))->autoFillBackground());
    auto* dark = static_cast<QAbstractButton*>(group->item(1));
    EXPECT_TRUE(dark->autoFillBackground());
    EXPECT_EQ(dark->palette().color(QPalette::Window), back->effectiveColor());
    highlightMatches(panel.get(), "", back, nullptr);
    EXPECT_FALSE(dark->autoFillBackground()) << "an empty needle takes the mark off";
}

// The Image adds no text but still adds its space, which gives the two trailing spaces. The
// button's label is read like any other text block.
TEST(SubtreeWalks, TextAndHighlights)
{
    auto border = std::make_unique<Border>();
    auto* panel = new StackPanel;
    panel->add(new TextBlock("Keep for"));
    panel->add(Button::withText("Open"));
    panel->add(new Image);
    border->setChild(panel);
    QString text;
    subtreeText(border.get(), text);
    EXPECT_EQ(text, QStringLiteral("Keep for Open  "));

    const Brush back = solidBrush(argb(0xFFFFFF00));
    // Ranges are start and length pairs. Matching scans left to right and resumes after each
    // match, so "aa" in "aaaa" gives (0,2) and (2,2), and in "aaa" only (0,2).
    const struct {
        const char* name;
        QString text, needle;
        std::vector<std::pair<int, int>> ranges;
    } cases[] = {
        {"inside a word", "Keep for", "ee", {{1, 2}}},
        {"the text is lowered, the needle is not", "Keep for", "k", {{0, 1}}},
        {"a capital needle never matches", "Keep for", "K", {}},
        {"occurrences do not overlap", "aaaa", "aa", {{0, 2}, {2, 2}}},
        {"three units hold one", "aaa", "aa", {{0, 2}}},
        {"an empty needle clears", "aaaa", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto holder = std::make_unique<Border>();
        auto* block = new TextBlock(c.text);
        // A stale highlight is set first. Every case expects it to be replaced, and the empty and
        // capital needles leave no highlight at all.
        block->setHighlights({{0, 1, back, nullptr}});
        holder->setChild(block);
        highlightMatches(holder.get(), c.needle, back, nullptr);
        std::vector<std::pair<int, int>> ranges;
        for (const TextHighlight& h : block->highlights())
            ranges.emplace_back(h.start, h.length);
        EXPECT_EQ(ranges, c.ranges);
    }
}
