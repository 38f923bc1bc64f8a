// Filter chips, the view switch, the sort menu, preset rows, and the walks over an element
// subtree for its text and for match highlighting. UI thread only.
#pragma once

#include <functional>
#include <string>

#include "ui/panels.h"
#include "ui/text.h"

namespace zq::kit {

// One chip of a kept filter, always with its remove button ("Take this filter off").
ui::Grid* filterChips(int kind, const std::string& value, std::function<void()> onRemove);
ui::Border* viewSwitch(const QStringList& labels, int selected, std::function<void(int)> onSelect);
ui::StackPanel* sortMenu(ui::Element* chooser);
ui::Border* presetRow(ui::Element* content, bool selected, std::function<void()> onClick);
// A TextBlock in body style and the secondary text colour, wrapping.
ui::TextBlock* secondaryText(const QString& text);

// The texts of a subtree (check box and radio button labels included), each followed by a space;
// an element of no known kind adds a space.
void subtreeText(ui::Element* element, QString& text);
// In every TextBlock of the subtree: the old highlights go, then each non-overlapping occurrence
// of the (lower-case) needle in the lower-cased text is highlighted. A check box or radio button
// whose label holds the needle is marked as a whole.
void highlightMatches(QWidget* element, const QString& needle, ui::Brush background, ui::Brush foreground);

} // namespace zq::kit
