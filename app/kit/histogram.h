// The histogram strip the preview panes and the photo page show: drawing a photo's histogram
// with shapes, redrawn whenever the strip's size changes.
// UI thread only.
#pragma once

#include <optional>
#include <string>

#include "kit/histogram_data.h"
#include "ui/panels.h"

namespace zq::kit {

// Replaces the panel's children with the drawing at that size.
void drawHistogram(ui::Panel* canvas, const PhotoHistogram& histogram, double width, double height);
// 52 pixels high, as wide as its parent; "No histogram for this photo" when there is none and
// `announceMissing` is set.
ui::Border* histogramStrip(const std::optional<PhotoHistogram>& histogram, bool announceMissing);

} // namespace zq::kit
