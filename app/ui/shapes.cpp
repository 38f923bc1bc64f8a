// Shapes. UI thread only.
#include "ui/shapes.h"

#include <algorithm>

#include <QPainter>

namespace zq::ui {

Shape::Shape(QWidget* parent) : Element(parent) {}

void Shape::setFill(Brush brush)
{
    m_fill = std::move(brush);
    update();
}
void Shape::setStroke(Brush brush)
{
    m_stroke = std::move(brush);
    update();
}
void Shape::setStrokeThickness(double thickness)
{
    // A negative thickness clamps to 0, which pen() turns into no stroke.
    m_thickness = std::max(0.0, thickness);
    update();
}
void Shape::setStrokeDashArray(std::vector<double> dashes)
{
    m_dashes = std::move(dashes);
    update();
}

QPen Shape::pen() const
{
    // No stroke brush or a zero thickness gives no pen, so draw() paints the fill only.
    if (!m_stroke || m_thickness <= 0)
        return QPen(Qt::NoPen);
    QPen pen(m_stroke->effectiveColor(), m_thickness);
    pen.setJoinStyle(Qt::RoundJoin);
    // Flat ends, as the original's strokes have by default: a square cap would eat the gaps.
    pen.setCapStyle(Qt::FlatCap);
    // Qt wants an even count of positive lengths; an odd list repeats, as dash arrays do.
    std::vector<double> dashes;
    for (double d : m_dashes)
        dashes.push_back(std::max(0.01, d));
    if (dashes.size() % 2 == 1)
        dashes.insert(dashes.end(), dashes.begin(), dashes.end());
    if (!dashes.empty())
        pen.setDashPattern(QList<qreal>(dashes.begin(), dashes.end()));
    return pen;
}

void Shape::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(pen());
    // The brush set here applies to every subclass's draw; Polyline replaces it.
    painter.setBrush(m_fill ? QBrush(m_fill->effectiveColor()) : QBrush(Qt::NoBrush));
    draw(painter);
}

Polygon::Polygon(QWidget* parent) : Shape(parent) {}

void Polygon::setPoints(QPolygonF points)
{
    m_points = std::move(points);
    // The desired size follows the points, so new points need a new measure.
    invalidateMeasure();
    update();
}

QSizeF Polygon::measureOverride(QSizeF)
{
    // Starting at 0 means points at negative coordinates add no size.
    double w = 0, h = 0;
    for (const QPointF& p : m_points) {
        w = std::max(w, p.x());
        h = std::max(h, p.y());
    }
    // Half the stroke sticks out past the furthest point: points (0,0) and (10,20) with thickness
    // 2 ask for 11 by 21.
    return QSizeF(w + m_thickness / 2, h + m_thickness / 2);
}

void Polygon::draw(QPainter& painter)
{
    painter.drawPolygon(m_points);
}

Polyline::Polyline(QWidget* parent) : Polygon(parent) {}

void Polyline::draw(QPainter& painter)
{
    // Clears the fill brush set by paintEvent; two or fewer points enclose no area to fill.
    painter.setBrush(Qt::NoBrush);
    if (m_fill && m_points.size() > 2) {
        // A filled polyline fills its closed outline but strokes only the open line.
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill->effectiveColor());
        painter.drawPolygon(m_points);
        painter.restore();
    }
    painter.drawPolyline(m_points);
}

RectangleShape::RectangleShape(QWidget* parent) : Shape(parent) {}

void RectangleShape::setRadius(double radiusX, double radiusY)
{
    m_rx = radiusX;
    m_ry = radiusY;
    update();
}

void RectangleShape::draw(QPainter& painter)
{
    // Insetting by half the stroke keeps the whole stroke inside the widget: a 100 by 40 widget
    // with thickness 2 strokes the rectangle at 1,1, 98 by 38.
    const double inset = m_stroke ? m_thickness / 2 : 0;
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    if (m_rx > 0 || m_ry > 0)
        painter.drawRoundedRect(r, m_rx, m_ry);
    else
        painter.drawRect(r);
}

} // namespace zq::ui
