// Containers: Panel (an ordered child list), Border (one child, background, per-side border,
// corner radius, padding), StackPanel, Grid (pixel / Auto / star tracks with spacing), Canvas and
// a vertical ScrollViewer. UI thread only; children are owned through Qt's parent chain.
#pragma once

#include <vector>

#include <QScrollBar>

#include "ui/element.h"

namespace zq::ui {

// Children in order. Removing keeps the element alive for the caller; clear() destroys them
// later, so a child's own handler may clear its parent safely.
class Panel : public Element {
public:
    explicit Panel(QWidget* parent = nullptr);

    void add(Element* child);
    void insert(int index, Element* child);
    // Detaches and returns the child; the caller owns it (nullptr when out of range).
    Element* takeAt(int index);
    // Hides and detaches every child and destroys it once control returns to the event loop.
    void clear();
    // Destroys, later, every child from `count` on.
    void truncate(int count);
    int count() const;
    Element* at(int index) const;
    std::vector<Element*> items() const;

    void setBackground(Brush brush);
    const Brush& background() const { return m_background; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void purge() const;

    mutable std::vector<QPointer<Element>> m_items;
    Brush m_background;
};

class Border : public Element {
public:
    explicit Border(QWidget* parent = nullptr);

    // Replaces the child; the old one is destroyed later. nullptr leaves the border empty.
    void setChild(Element* child);
    Element* child() const { return m_child; }

    void setBackground(Brush brush);
    void setBorderBrush(Brush brush);
    void setBorderThickness(const Thickness& thickness);
    void setCornerRadius(const CornerRadius& radius);
    void setPadding(const Thickness& padding);
    const Brush& background() const { return m_background; }
    const Brush& borderBrush() const { return m_borderBrush; }
    const Thickness& borderThickness() const { return m_thickness; }
    const CornerRadius& cornerRadius() const { return m_radius; }
    const Thickness& padding() const { return m_padding; }

protected:
    QSizeF measureOverride(QSizeF available) override;
    void arrangeOverride(QSizeF size) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<Element> m_child;
    Brush m_background;
    Brush m_borderBrush;
    Thickness m_thickness;
    CornerRadius m_radius;
    Thickness m_padding;
};

enum class Orientation { Vertical, Horizontal };

class StackPanel : public Panel {
public:
    explicit StackPanel(Orientation orientation = Orientation::Vertical, QWidget* parent = nullptr);
    void setOrientation(Orientation orientation);
    void setSpacing(double spacing);
    void setPadding(const Thickness& padding);
    Orientation orientation() const { return m_orientation; }
    double spacing() const { return m_spacing; }

protected:
    QSizeF measureOverride(QSizeF available) override;
    void arrangeOverride(QSizeF size) override;

private:
    Orientation m_orientation;
    double m_spacing = 0;
    Thickness m_padding;
};

// A column width or row height: pixels, Auto (as the content needs) or a star share of the rest.
struct GridLength {
    enum class Unit { Pixel, Auto, Star };
    double value = 1;
    Unit unit = Unit::Star;
    // A star track never gets less than this while the others can give way.
    double least = 0;
    // A column that leaves the grid when the columns cannot all have their least width: those
    // with the highest order go first. 0: it always stays.
    int givesWay = 0;

    static GridLength pixels(double v) { return {v, Unit::Pixel}; }
    static GridLength automatic() { return {0, Unit::Auto}; }
    static GridLength star(double weight = 1, double least = 0) { return {weight, Unit::Star, least}; }
    GridLength givingWay(int order) const
    {
        GridLength copy = *this;
        copy.givesWay = order;
        return copy;
    }
    bool operator==(const GridLength&) const = default;
};

// Track sizes for one axis. `content[i]` is the largest desired size of the one-track children
// of track i. With an infinite `available`, star tracks size to their content like Auto.
std::vector<double> gridTrackSizes(const std::vector<GridLength>& tracks, const std::vector<double>& content,
                                   double available, double spacing, const std::vector<bool>& shown = {});

// Which tracks stay in `available`: tracks that give way leave, the highest order first (the
// last of equals first), until the rest fit at their least sizes. All stay when `available` is
// infinite or nothing gives way.
std::vector<bool> gridShownTracks(const std::vector<GridLength>& tracks, const std::vector<double>& content,
                                  double available, double spacing);

class Grid : public Panel {
public:
    explicit Grid(QWidget* parent = nullptr);
    void setColumns(std::vector<GridLength> columns);
    void setRows(std::vector<GridLength> rows);
    void addColumn(GridLength length);
    void addRow(GridLength length);
    void setColumnSpacing(double spacing);
    void setRowSpacing(double spacing);
    void setPadding(const Thickness& padding);
    int columnCount() const { return int(std::max<size_t>(1, m_columns.size())); }
    int rowCount() const { return int(std::max<size_t>(1, m_rows.size())); }
    // The sizes of the last arrange, for tests and for pages that align other things with them.
    const std::vector<double>& columnWidths() const { return m_columnWidths; }
    // False for a column that gave way in the last layout; its cells are hidden.
    bool isColumnShown(int column) const
    {
        return column < 0 || size_t(column) >= m_columnShown.size() || m_columnShown[size_t(column)];
    }
    const std::vector<double>& rowHeights() const { return m_rowHeights; }
    const Thickness& padding() const { return m_padding; }

protected:
    QSizeF measureOverride(QSizeF available) override;
    void arrangeOverride(QSizeF size) override;

private:
    std::vector<GridLength> effectiveColumns() const;
    std::vector<GridLength> effectiveRows() const;
    void solve(QSizeF available, bool measureChildren);
    bool inShownColumns(const Element* child) const;

    std::vector<GridLength> m_columns;
    std::vector<GridLength> m_rows;
    double m_columnSpacing = 0;
    double m_rowSpacing = 0;
    Thickness m_padding;
    std::vector<double> m_columnWidths;
    std::vector<bool> m_columnShown;
    std::vector<double> m_rowHeights;
};

// Children at their canvas position and desired size; the canvas itself asks for no room.
class Canvas : public Panel {
public:
    explicit Canvas(QWidget* parent = nullptr);

protected:
    QSizeF measureOverride(QSizeF available) override;
    void arrangeOverride(QSizeF size) override;
};

// Scrolls one content element vertically. Descendants (a rows repeater) listen for viewport moves.
class ScrollViewer : public Element {
public:
    explicit ScrollViewer(QWidget* parent = nullptr);

    void setContent(Element* content);
    Element* content() const { return m_content; }

    double verticalOffset() const;
    double viewportHeight() const;
    double extentHeight() const;
    void scrollToVerticalOffset(double offset);
    // Scrolls as little as needed to show `rect` (content coordinates).
    void bringIntoView(const QRectF& rect);

    // Called after every change of offset or viewport size; `owner` ends the subscription.
    void onViewportChanged(QObject* owner, std::function<void()> handler);

    QScrollBar* verticalScrollBar() const { return m_bar; }

protected:
    QSizeF measureOverride(QSizeF available) override;
    void arrangeOverride(QSizeF size) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void placeContent();
    void notifyViewport();

    QPointer<Element> m_content;
    QScrollBar* m_bar;
    double m_extent = 0;
    double m_viewport = 0;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> m_viewportHandlers;
};

} // namespace zq::ui
