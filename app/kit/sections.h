// Cards and section builders: the card look, the status card of one file, a heading with its
// detail, a figure tile and a numbered step. UI thread only.
#pragma once

#include "ui/panels.h"
#include "ui/text.h"

namespace zq::kit {

void cardChrome(ui::Border* border);
ui::Border* card(ui::Element* child);
ui::StackPanel* statusCard(const QString& primary, const QString& secondary, bool ok, const QString& note);
ui::StackPanel* headedText(const QString& heading, const QString& detail);
ui::Border* sectionHeader(const QString& label, const QString& value, const QString& caption);
// `body` is the caller's text block; it gets the body style and wrapping. `extra` may be null.
ui::Grid* labelledRow(int step, ui::TextBlock* body, const QString& caption, ui::Element* extra);

} // namespace zq::kit
