// Section builders: what each holds with empty and filled texts, and the status dot's colour.
#include <gtest/gtest.h>

#include "kit/sections.h"
#include "kit_support.h"
#include "ui/shapes.h"
#include "ui/theme.h"

using namespace zq::ui;
using namespace zq::kit;

// headedText adds its second line only for a non-empty detail, and prefixes that detail with "· ".
TEST(Sections, OptionalPartsAndKeptLines)
{
    std::unique_ptr<StackPanel> bare(headedText("Camera", ""));
    EXPECT_EQ(bare->count(), 1);
    std::unique_ptr<StackPanel> detailed(headedText("Camera", "connected"));
    ASSERT_EQ(detailed->count(), 2);
    EXPECT_EQ(static_cast<TextBlock*>(detailed->at(1))->text(), QStringLiteral("· connected"));

    for (const bool ok : {true, false}) {
        std::unique_ptr<StackPanel> status(statusCard("Original", "24 MB", ok, "On this computer"));
        // The status dot is the first child of the grid at index 1. Colours are compared rather
        // than brush pointers, because themeBrush may hand out distinct objects.
        auto* dot = static_cast<RectangleShape*>(static_cast<Grid*>(status->at(1))->at(0));
        EXPECT_EQ(dot->fill()->color,
                  themeBrush(ok ? "SystemFillColorSuccessBrush" : "TextFillColorTertiaryBrush")->color);
    }

    // Column 0 is a Border around the number text, and column 1 stacks body, caption and extra. An
    // empty caption and a null extra are left out, so only the body remains there.
    std::unique_ptr<Grid> row(labelledRow(2, new TextBlock("Plug in the camera"), "", nullptr));
    ASSERT_EQ(row->count(), 2);
    EXPECT_EQ(static_cast<StackPanel*>(row->at(1))->count(), 1) << "the body alone";
    std::unique_ptr<Grid> full(labelledRow(3, new TextBlock("Body"), "Caption", new TextBlock("Extra")));
    EXPECT_EQ(static_cast<StackPanel*>(full->at(1))->count(), 3);
    EXPECT_EQ(static_cast<TextBlock*>(static_cast<Border*>(full->at(0))->child())->text(), QStringLiteral("3"));

    auto* empty = sectionHeader("", "", "");
    auto* filled = sectionHeader("Shots", "1,024", "this month");
    auto* holder = new StackPanel(Orientation::Horizontal);
    holder->add(empty);
    holder->add(filled);
    // Heights exist only after layout, hence the shown window. An empty header keeps all three
    // lines so it stands as tall as a filled one.
    auto window = kittest::shown(holder, 400, 120);
    EXPECT_EQ(static_cast<StackPanel*>(empty->child())->count(), 3);
    EXPECT_EQ(empty->height(), filled->height()) << "empty texts keep their lines";
}

TEST(Sections, ParagraphSidePaneAndKeepFirstChild)
{
    // With both texts, the stack holds text, element, text. Empty texts leave only the element.
    std::unique_ptr<StackPanel> both(paragraph("Keep for", new TextBlock("[choice]"), "days"));
    EXPECT_EQ(both->count(), 3);
    std::unique_ptr<StackPanel> bare(paragraph("", new TextBlock("[choice]"), ""));
    EXPECT_EQ(bare->count(), 1) << "empty texts add nothing";

    StackPanel page;
    auto toolbar = std::unique_ptr<Grid>(withSidePane(new StackPanel, new TextBlock("Sort")));
    // The raw pointer is kept before release so the second call can pass the very element the page
    // already holds.
    Grid* kept = toolbar.get();
    keepFirstChild(&page, toolbar.release());
    ASSERT_EQ(page.count(), 1) << "an empty page gets the toolbar";
    page.add(new TextBlock("row 1"));
    page.add(new TextBlock("row 2"));
    // With the toolbar already first, the call drops everything after it, here the two rows,
    // rather than adding a second toolbar.
    keepFirstChild(&page, kept);
    ASSERT_EQ(page.count(), 1);
    EXPECT_EQ(page.at(0), kept) << "the toolbar survives the repaint";

    StackPanel cards;
    // titledCard appends one Border to the given panel and returns its inner stack. That stack's
    // first child is the DemiBold title.
    StackPanel* content = titledCard(&cards, "Storage");
    ASSERT_EQ(cards.count(), 1);
    EXPECT_EQ(static_cast<Border*>(cards.at(0))->child(), content);
    EXPECT_EQ(static_cast<TextBlock*>(content->at(0))->font().weight(), QFont::DemiBold);
}
