// Painting helpers shared by the elements. No state.
#pragma once

#include <QPainterPath>
#include <QRectF>

#include "ui/brush.h"

namespace zq::ui {

// A rectangle with its own radius per corner (radii clamped to half the sides).
QPainterPath roundedRectPath(const QRectF& rect, const CornerRadius& radius);

} // namespace zq::ui
