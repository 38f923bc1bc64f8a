// Brushes and colour helpers. No state of their own; a theme brush reads the theme's (UI thread).
#include "ui/brush.h"

#include <algorithm>
#include <cmath>

#include "ui/theme.h"

namespace zq::ui {

QColor SolidColorBrush::effectiveColor() const
{
    // Only a brush with an empty key paints its own color; a theme brush looks its resource up on
    // each call, so it follows a theme chosen after it was made.
    QColor c = themeKey.isEmpty() ? color : themeColour(themeKey);
    // Alpha is multiplied by opacity and clamped, e.g. alpha 0.5 at opacity 0.4 gives 0.2, and an
    // opacity above 1 stops at opaque.
    c.setAlphaF(std::clamp(float(c.alphaF() * opacity), 0.0f, 1.0f));
    return c;
}

Brush solidBrush(QColor color, double opacity)
{
    return std::make_shared<const SolidColorBrush>(SolidColorBrush{color, opacity, {}});
}

Brush withOpacity(const Brush& brush, double opacity)
{
    if (!brush)
        return nullptr;
    // Keeps colour and theme key but replaces the old opacity rather than multiplying it.
    return std::make_shared<const SolidColorBrush>(SolidColorBrush{brush->color, opacity, brush->themeKey});
}

QColor argb(uint32_t value)
{
    // Example: 0x80FF0000 gives red 255, green 0, blue 0, alpha 128.
    return QColor(int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff), int(value >> 24));
}

QColor shownOver(const QColor& colour, const QColor& under)
{
    const double a = colour.alphaF();
    // Each channel is a·top + (1−a)·bottom rounded: a = 0.5, top 200 over bottom 0 gives 100;
    // under's own alpha is not used.
    const auto mix = [a](int top, int bottom) { return static_cast<int>(std::lround(a * top + (1 - a) * bottom)); };
    return QColor(mix(colour.red(), under.red()), mix(colour.green(), under.green()), mix(colour.blue(), under.blue()));
}

} // namespace zq::ui
