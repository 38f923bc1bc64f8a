// Painting helpers shared by the elements. No state.
#include "ui/paint.h"

#include <algorithm>

namespace zq::ui {

// Each radius is clamped to half the shorter side: a 100x40 rect with radius 30 uses 20, so the
// ends become half circles.
QPainterPath roundedRectPath(const QRectF& rect, const CornerRadius& radius)
{
    QPainterPath path;
    // All-zero radii skip the arcs and give a plain rectangle.
    if (radius.isZero()) {
        path.addRect(rect);
        return path;
    }
    const double limit = std::min(rect.width(), rect.height()) / 2;
    auto r = [limit](double v) { return std::clamp(v, 0.0, limit); };
    const double tl = r(radius.topLeft), tr = r(radius.topRight), br = r(radius.bottomRight), bl = r(radius.bottomLeft);
    // Traced clockwise from the top edge; a zero corner skips its arc and stays square, and
    // negative sweeps turn clockwise in Qt's angles.
    path.moveTo(rect.left() + tl, rect.top());
    path.lineTo(rect.right() - tr, rect.top());
    if (tr > 0)
        path.arcTo(QRectF(rect.right() - 2 * tr, rect.top(), 2 * tr, 2 * tr), 90, -90);
    path.lineTo(rect.right(), rect.bottom() - br);
    if (br > 0)
        path.arcTo(QRectF(rect.right() - 2 * br, rect.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(rect.left() + bl, rect.bottom());
    if (bl > 0)
        path.arcTo(QRectF(rect.left(), rect.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(rect.left(), rect.top() + tl);
    if (tl > 0)
        path.arcTo(QRectF(rect.left(), rect.top(), 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}

} // namespace zq::ui
