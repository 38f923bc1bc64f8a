// Stars and culling marks: the rating row with its hover preview, the two culling toggles, and
// the shared hover look of clickable borders. Built and used on the UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/panels.h"
#include "ui/text.h"

namespace zq::kit {

using StarList = std::shared_ptr<std::vector<ui::TextBlock*>>;

// Five stars previewing the rating under the pointer; a tap reports the star number, unchanged.
ui::StackPanel* starRow(int rating, const QString& styleKey, std::function<void(int)> onRate);
// The first n stars amber, the rest grey.
void paintStars(const StarList& stars, int n);
// A star row whose tap sends the rating, or 0 when the chosen star is the current rating.
ui::StackPanel* verdictStars(const std::string& photo, int rating, const QString& styleKey);

ui::TextBlock* verdictMark(const std::string& photo, bool marked);
ui::Border* verdictMarkLabelled(const std::string& photo, bool marked);

// The hover look of a clickable border; nothing at all when not active.
void hoverable(ui::Border* border, bool active, bool keepBackground, std::function<void(bool)> onHover);

} // namespace zq::kit
