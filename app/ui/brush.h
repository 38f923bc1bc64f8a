// Brushes and the small value types elements are dressed with (thickness, corner radius).
// Immutable values; brushes are shared read-only, so any thread may hold one, and a theme brush's
// colour is read on the UI thread, where the theme is.
#pragma once

#include <memory>

#include <QColor>
#include <QString>

namespace zq::ui {

// A solid colour with an opacity, shared the way theme resources are shared.
struct SolidColorBrush {
    QColor color; // as made
    double opacity = 1.0;
    // The theme resource the brush was taken from, empty for a colour of its own. An element keeps
    // its brushes from when it was built; through the name they paint in the theme in force, also
    // one chosen after the element was built.
    QString themeKey;

    // The colour to paint with (the resource's under the theme in force, for a theme brush): its
    // alpha times the opacity.
    QColor effectiveColor() const;
};
using Brush = std::shared_ptr<const SolidColorBrush>;

Brush solidBrush(QColor color, double opacity = 1.0);
// The same colour, or theme resource, at another opacity; nullptr stays nullptr.
Brush withOpacity(const Brush& brush, double opacity);
// 0xAARRGGBB, the way colours are written in resources.
QColor argb(uint32_t value);
// A colour as it shows over `under`: translucent colours composited, the result opaque.
QColor shownOver(const QColor& colour, const QColor& under);

// Left, top, right, bottom, in device-independent pixels.
struct Thickness {
    double left = 0, top = 0, right = 0, bottom = 0;
    Thickness() = default;
    Thickness(double uniform) : left(uniform), top(uniform), right(uniform), bottom(uniform) {}
    Thickness(double horizontal, double vertical) : left(horizontal), top(vertical), right(horizontal), bottom(vertical)
    {
    }
    Thickness(double l, double t, double r, double b) : left(l), top(t), right(r), bottom(b) {}
    double width() const { return left + right; }
    double height() const { return top + bottom; }
    bool operator==(const Thickness&) const = default;
};

struct CornerRadius {
    double topLeft = 0, topRight = 0, bottomRight = 0, bottomLeft = 0;
    CornerRadius() = default;
    CornerRadius(double uniform) : topLeft(uniform), topRight(uniform), bottomRight(uniform), bottomLeft(uniform) {}
    CornerRadius(double tl, double tr, double br, double bl)
        : topLeft(tl), topRight(tr), bottomRight(br), bottomLeft(bl)
    {
    }
    bool isZero() const { return topLeft <= 0 && topRight <= 0 && bottomRight <= 0 && bottomLeft <= 0; }
    bool operator==(const CornerRadius&) const = default;
};

} // namespace zq::ui
