// Cards and section builders: the card look, the status card of one file, a heading with its
// detail, a figure tile and a numbered step. UI thread only.
#pragma once

#include <functional>
#include <vector>

#include "ui/panels.h"
#include "ui/text.h"

namespace zq::kit {

void cardChrome(ui::Border* border);
ui::Border* card(ui::Element* child);
// Appends a titled card to the panel; returns its StackPanel for the content after the title.
ui::StackPanel* titledCard(ui::Panel* children, const QString& title);
ui::StackPanel* captionValue(const QString& heading, const QString& explanation);
// Text before, the control, text after; empty texts are left out.
ui::StackPanel* paragraph(const QString& before, ui::Element* control, const QString& after);
void appendBodyText(ui::Panel* panel, const QString& text);
// The toolbar row (made horizontal) beside a trailing element.
ui::Grid* withSidePane(ui::StackPanel* toolbar, ui::Element* trailing);
// Keeps the first child only (the page's toolbar survives a repaint); adds `first` when empty,
// otherwise `first` stays the caller's.
void keepFirstChild(ui::Panel* children, ui::Element* first);
ui::StackPanel* statusCard(const QString& primary, const QString& secondary, bool ok, const QString& note);
ui::StackPanel* headedText(const QString& heading, const QString& detail);
ui::Border* sectionHeader(const QString& label, const QString& value, const QString& caption);
// `body` is the caller's text block; it gets the body style and wrapping. `extra` may be null.
ui::Grid* labelledRow(int step, ui::TextBlock* body, const QString& caption, ui::Element* extra);

// One column's title over a table; a title with a sort of its own sorts by it when tapped.
struct ColumnTitle {
    QString title;
    int tapSort = -1;
};
// Fills `header`'s columns with the titles and returns it underlined.
ui::Border* columnHeader(ui::Grid* header, const std::vector<ColumnTitle>& titles, std::function<void(int)> onSort);

} // namespace zq::kit
