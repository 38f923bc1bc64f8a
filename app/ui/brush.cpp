// Brushes and colour helpers. No state.
#include "ui/brush.h"

#include <algorithm>

namespace zq::ui {

QColor SolidColorBrush::effectiveColor() const
{
    QColor c = color;
    c.setAlphaF(std::clamp(float(color.alphaF() * opacity), 0.0f, 1.0f));
    return c;
}

Brush solidBrush(QColor color, double opacity)
{
    return std::make_shared<const SolidColorBrush>(SolidColorBrush{color, opacity});
}

QColor argb(uint32_t value)
{
    return QColor(int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff), int(value >> 24));
}

} // namespace zq::ui
