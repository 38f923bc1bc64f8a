// Stars and culling marks: the rating row with its hover preview, the two culling toggles, and
// the shared hover look of clickable borders. They report taps to the page's callbacks and send
// nothing themselves. Built and used on the UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/panels.h"
#include "ui/text.h"

namespace zq::kit {

using StarList = std::shared_ptr<std::vector<ui::TextBlock*>>;

// Five stars previewing the rating under the pointer; a tap reports the star number, unchanged
// (the page's verdict rule decides what it means).
ui::StackPanel* starRow(int rating, const QString& styleKey, std::function<void(int)> onRate);
// The first n stars amber, the rest grey.
void paintStars(const StarList& stars, int n);

// The culling mark as painted; a tap reports itself and the page decides the value.
ui::TextBlock* verdictMark(bool marked, std::function<void()> onToggle);
ui::Border* verdictMarkLabelled(bool marked, std::function<void()> onToggle);

// The hover look of a clickable border; nothing at all when not active.
void hoverable(ui::Border* border, bool active, bool keepBackground, std::function<void(bool)> onHover);

} // namespace zq::kit
