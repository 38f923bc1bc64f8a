// Brushes and the small value types elements are dressed with (thickness, corner radius).
// Immutable values; brushes are shared read-only, so any thread may hold one.
#pragma once

#include <memory>

#include <QColor>

namespace zq::ui {

// A solid colour with an opacity, shared the way theme resources are shared.
struct SolidColorBrush {
    QColor color;
    double opacity = 1.0;

    // The colour to paint with: its own alpha times the opacity.
    QColor effectiveColor() const;
};
using Brush = std::shared_ptr<const SolidColorBrush>;

Brush solidBrush(QColor color, double opacity = 1.0);
// 0xAARRGGBB, the way colours are written in resources.
QColor argb(uint32_t value);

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
