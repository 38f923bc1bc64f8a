// Shapes: polygons, polylines and rounded rectangles with fill, stroke, stroke thickness and
// dashes (dash lengths in stroke thicknesses). UI thread only.
#pragma once

#include <vector>

#include <QPolygonF>

#include "ui/element.h"

namespace zq::ui {

class Shape : public Element {
public:
    void setFill(Brush brush);
    void setStroke(Brush brush);
    void setStrokeThickness(double thickness);
    // Alternating dash and gap lengths, in multiples of the stroke thickness; empty is solid.
    void setStrokeDashArray(std::vector<double> dashes);
    const std::vector<double>& strokeDashArray() const { return m_dashes; }
    const Brush& fill() const { return m_fill; }
    const Brush& stroke() const { return m_stroke; }

protected:
    explicit Shape(QWidget* parent);
    QPen pen() const;
    void paintEvent(QPaintEvent* event) override;
    virtual void draw(class QPainter& painter) = 0;

    Brush m_fill;
    Brush m_stroke;
    double m_thickness = 1;
    std::vector<double> m_dashes;
};

// Points in the element's own coordinates; it asks for the room up to its furthest point.
class Polygon : public Shape {
public:
    explicit Polygon(QWidget* parent = nullptr);
    void setPoints(QPolygonF points);
    const QPolygonF& points() const { return m_points; }

protected:
    QSizeF measureOverride(QSizeF available) override;
    void draw(QPainter& painter) override;
    QPolygonF m_points;
};

class Polyline : public Polygon {
public:
    explicit Polyline(QWidget* parent = nullptr);

protected:
    void draw(QPainter& painter) override;
};

class RectangleShape : public Shape {
public:
    explicit RectangleShape(QWidget* parent = nullptr);
    void setRadius(double radiusX, double radiusY);

protected:
    void draw(QPainter& painter) override;

private:
    double m_rx = 0, m_ry = 0;
};

} // namespace zq::ui
