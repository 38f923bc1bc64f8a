// Colours as a reader sees them, for the contrast tests: the WCAG contrast ratio and the colour a
// picture shows most in a rectangle (what a text is drawn on).
#pragma once

#include <algorithm>
#include <cmath>
#include <map>

#include <QColor>
#include <QImage>
#include <QRect>

namespace guitest {

inline double luminance(const QColor& c)
{
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The contrast ratio of two opaque colours, 1 to 21.
inline double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How often each colour is painted in the rectangle, or on its outline only.
inline std::map<QRgb, int> paintedCounts(const QImage& image, const QRect& rect, bool outlineOnly = false)
{
    std::map<QRgb, int> counts;
    const QRect inside = rect & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (!outlineOnly || y == inside.top() || y == inside.bottom() || x == inside.left() || x == inside.right())
                ++counts[image.pixel(x, y)];
    return counts;
}

inline QColor mostPainted(const std::map<QRgb, int>& counts)
{
    QRgb best = 0;
    int most = -1;
    for (const auto& [rgb, n] : counts)
        if (n > most) {
            best = rgb;
            most = n;
        }
    return QColor::fromRgb(best);
}

inline QColor mostPaintedIn(const QImage& image, const QRect& rect)
{
    return mostPainted(paintedCounts(image, rect));
}

// What a text is drawn on when its glyphs may fill its box (a star, a chevron): its box's edge,
// which the glyphs of a line leave free.
inline QColor mostPaintedAround(const QImage& image, const QRect& rect)
{
    return mostPainted(paintedCounts(image, rect, true));
}

} // namespace guitest
