// Cards and section builders (UI thread).
#include "kit/sections.h"

#include "kit/verdict.h"
#include "ui/shapes.h"
#include "ui/theme.h"

namespace zq::kit {

using namespace zq::ui;

namespace {

// A caption-styled text in the named theme brush; the card builders below use it for headings,
// notes and numbers.
TextBlock* caption(const QString& text, const char* brush)
{
    auto* block = new TextBlock(text);
    block->setStyle(themeStyle("CaptionTextBlockStyle"));
    block->setForeground(themeBrush(brush));
    return block;
}

} // namespace

// The shared surface of card, titledCard, sectionHeader and the tiles of other pages: card fill, a
// 1-unit card stroke and a corner radius of 6.
void cardChrome(Border* border)
{
    border->setBackground(themeBrush("CardBackgroundFillColorDefaultBrush"));
    border->setBorderBrush(themeBrush("CardStrokeColorDefaultBrush"));
    border->setBorderThickness(Thickness(1));
    border->setCornerRadius(CornerRadius(6));
}

// The padding is 2 units deeper at the bottom than at the top, and the card never grows wider than
// 760.
Border* card(Element* child)
{
    auto* border = new Border;
    cardChrome(border);
    border->setPadding(Thickness(16, 12, 16, 14));
    border->setMaxWidth(760);
    border->setChild(child);
    return border;
}

// The card is appended to `children` at once; the heading is the first item of the returned panel,
// so whatever the caller adds lands below it.
StackPanel* titledCard(Panel* children, const QString& title)
{
    auto* border = new Border;
    cardChrome(border);
    border->setPadding(Thickness(10, 8, 10, 10));
    auto* panel = new StackPanel;
    panel->setSpacing(6);
    TextBlock* heading = caption(title, "TextFillColorSecondaryBrush");
    heading->setFontWeight(QFont::DemiBold);
    panel->add(heading);
    border->setChild(panel);
    children->add(border);
    return panel;
}

StackPanel* captionValue(const QString& heading, const QString& explanation)
{
    auto* panel = new StackPanel;
    panel->setSpacing(6);
    auto* head = new TextBlock(heading);
    head->setStyle(themeStyle("BodyStrongTextBlockStyle"));
    panel->add(head);
    // Without an explanation the panel holds the heading alone.
    if (!explanation.isEmpty()) {
        TextBlock* more = caption(explanation, "TextFillColorSecondaryBrush");
        more->setWrapping(TextWrapping::Wrap);
        panel->add(more);
    }
    return panel;
}

// An empty text adds nothing, which is how paragraph leaves out a missing before or after text.
void appendBodyText(Panel* panel, const QString& text)
{
    if (text.isEmpty())
        return;
    auto* block = new TextBlock(text);
    block->setStyle(themeStyle("BodyTextBlockStyle"));
    block->setVerticalAlignment(VAlign::Center);
    panel->add(block);
}

StackPanel* paragraph(const QString& before, Element* control, const QString& after)
{
    auto* panel = new StackPanel(Orientation::Horizontal);
    panel->setSpacing(10);
    appendBodyText(panel, before);
    // The control is centred vertically so it lines up with the centred body texts around it.
    control->setVerticalAlignment(VAlign::Center);
    panel->add(control);
    appendBodyText(panel, after);
    return panel;
}

Grid* withSidePane(StackPanel* toolbar, Element* trailing)
{
    // The caller's toolbar is changed in place; the minimum height of 26 keeps the row's height
    // even while the toolbar is empty.
    toolbar->setOrientation(Orientation::Horizontal);
    toolbar->setSpacing(8);
    toolbar->setMinHeight(26);
    auto* grid = new Grid;
    grid->setColumnSpacing(12);
    // The toolbar stays at the default cell and takes the star column; the trailing element sits
    // in the second, automatic column and so gets only the width it asks for.
    grid->setColumns({GridLength::star(1), GridLength::automatic()});
    grid->add(toolbar);
    trailing->setGridPosition(0, 1);
    grid->add(trailing);
    return grid;
}

// With 5 children this truncates to 1 and leaves `first` unused; with none it adds `first`; with
// exactly 1 it changes nothing.
void keepFirstChild(Panel* children, Element* first)
{
    if (children->count() >= 2)
        children->truncate(1);
    if (children->count() == 0)
        children->add(first);
}

StackPanel* statusCard(const QString& primary, const QString& secondary, bool ok, const QString& note)
{
    auto* grid = new Grid;
    // The secondary text sits in an automatic column on the right, and the primary text fills the
    // rest of the line.
    grid->setColumns({GridLength::star(1), GridLength::automatic()});
    grid->add(caption(primary, "TextFillColorPrimaryBrush"));
    TextBlock* second = caption(secondary, "TextFillColorSecondaryBrush");
    second->setGridPosition(0, 1);
    grid->add(second);

    auto* dot = new RectangleShape;
    dot->setWidth(7);
    dot->setHeight(7);
    // A radius of half the 7-unit side makes the dot a circle; it is green when `ok` and a
    // tertiary grey otherwise.
    dot->setRadius(3.5, 3.5);
    dot->setVerticalAlignment(VAlign::Center);
    dot->setFill(themeBrush(ok ? "SystemFillColorSuccessBrush" : "TextFillColorTertiaryBrush"));
    TextBlock* words = caption(note, "TextFillColorSecondaryBrush");
    words->setWrapping(TextWrapping::Wrap);
    words->setVerticalAlignment(VAlign::Center);
    // A row would measure the words as one endless line and cut what did not fit the card; the
    // grid wraps them at the card's width.
    auto* line = new Grid;
    line->setColumns({GridLength::automatic(), GridLength::star(1)});
    line->setColumnSpacing(6);
    dot->setGridPosition(0, 0);
    words->setGridPosition(0, 1);
    line->add(dot);
    line->add(words);

    auto* result = new StackPanel;
    result->setSpacing(1);
    result->add(grid);
    result->add(line);
    return result;
}

StackPanel* headedText(const QString& heading, const QString& detail)
{
    auto* panel = new StackPanel(Orientation::Horizontal);
    panel->setSpacing(6);
    auto* head = new TextBlock(heading);
    head->setStyle(themeStyle("BodyStrongTextBlockStyle"));
    panel->add(head);
    if (!detail.isEmpty()) {
        // The detail is set off from the heading by a middle dot and left out entirely when empty.
        auto* more = new TextBlock(QStringLiteral("· ") + detail);
        more->setStyle(themeStyle("BodyTextBlockStyle"));
        more->setForeground(themeBrush("TextFillColorSecondaryBrush"));
        panel->add(more);
    }
    return panel;
}

Border* sectionHeader(const QString& label, const QString& value, const QString& captionText)
{
    auto* panel = new StackPanel;
    panel->setSpacing(1);
    panel->add(caption(label, "TextFillColorSecondaryBrush"));
    auto* shown = new TextBlock(value);
    shown->setStyle(themeStyle("SubtitleTextBlockStyle"));
    // A long value is cut with an ellipsis at the tile's width rather than wrapping.
    shown->setTrimming(TextTrimming::CharacterEllipsis);
    panel->add(shown);
    // The caption line is added even when its text is empty, so every header keeps three lines.
    panel->add(caption(captionText, "TextFillColorSecondaryBrush"));
    auto* tile = new Border;
    cardChrome(tile);
    tile->setPadding(Thickness(14, 10, 14, 10));
    // Right and bottom margins of 12 keep tiles laid side by side and wrapped apart.
    tile->setMargin(Thickness(0, 0, 12, 12));
    tile->setChild(panel);
    return tile;
}

Grid* labelledRow(int step, TextBlock* body, const QString& captionText, Element* extra)
{
    auto* grid = new Grid;
    // The 34-unit first column holds the 24-unit step badge; a radius of 12, half its size, makes
    // it round.
    grid->setColumns({GridLength::pixels(34), GridLength::star(1)});
    TextBlock* number = caption(QString::number(step), "TextFillColorSecondaryBrush");
    number->setHorizontalAlignment(HAlign::Center);
    number->setVerticalAlignment(VAlign::Center);
    auto* badge = new Border;
    badge->setWidth(24);
    badge->setHeight(24);
    badge->setCornerRadius(CornerRadius(12));
    badge->setBorderBrush(themeBrush("ControlStrokeColorDefaultBrush"));
    badge->setBorderThickness(Thickness(1));
    badge->setHorizontalAlignment(HAlign::Left);
    // Top-aligned, the badge stays beside the first line when the body wraps over several.
    badge->setVerticalAlignment(VAlign::Top);
    badge->setChild(number);
    grid->add(badge);

    auto* column = new StackPanel;
    column->setSpacing(2);
    column->setGridPosition(0, 1);
    body->setStyle(themeStyle("BodyTextBlockStyle"));
    body->setWrapping(TextWrapping::Wrap);
    column->add(body);
    // The caption and `extra` are appended only when present, so a bare step is its body alone.
    if (!captionText.isEmpty()) {
        TextBlock* below = caption(captionText, "TextFillColorSecondaryBrush");
        below->setWrapping(TextWrapping::Wrap);
        column->add(below);
    }
    if (extra)
        column->add(extra);
    grid->add(column);
    return grid;
}

// The header's column sizes are the caller's; this adds one title cell per entry at that entry's
// column index.
Border* columnHeader(Grid* header, const std::vector<ColumnTitle>& titles, std::function<void(int)> onSort)
{
    for (int column = 0; column < static_cast<int>(titles.size()); ++column) {
        auto* title = new TextBlock(titles[column].title);
        title->setStyle(themeStyle("CaptionTextBlockStyle"));
        title->setFontWeight(QFont::DemiBold);
        title->setForeground(themeBrush("TextFillColorSecondaryBrush"));
        title->setWrapping(TextWrapping::NoWrap);
        title->setTrimming(TextTrimming::CharacterEllipsis);
        auto* cell = new Border;
        cell->setPadding({4, 5, 4, 5});
        // The negative left margin cancels the 4-unit left padding, so the title text lines up
        // with the column's content while a hover fill reaches past it.
        cell->setMargin({-4, 0, 0, 0});
        cell->setCornerRadius(CornerRadius(4));
        cell->setChild(title);
        // onSort gets the entry's tapSort, not its column index: a title at column 0 with tapSort
        // 3 calls onSort(3); with -1 the cell neither hovers nor taps.
        if (const int tap = titles[column].tapSort; tap >= 0) {
            hoverable(cell, true, false, {});
            cell->onTapped([onSort, tap](TapArgs&) { onSort(tap); });
        }
        cell->setGridPosition(0, column);
        header->add(cell);
    }
    auto* underline = new Border;
    underline->setBorderBrush(themeBrush("CardStrokeColorDefaultBrush"));
    // Only the bottom edge is drawn, one unit thick, under the whole header.
    underline->setBorderThickness({0, 0, 0, 1});
    underline->setChild(header);
    return underline;
}

} // namespace zq::kit
