// Containers and their layout arithmetic. UI thread only.
#include "ui/panels.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include "ui/paint.h"

namespace zq::ui {

// ---- Panel ----

Panel::Panel(QWidget* parent) : Element(parent) {}

// Deleted children leave null QPointers; every accessor purges first, so counts and indices cover
// live children only.
void Panel::purge() const
{
    std::erase_if(m_items, [](const QPointer<Element>& p) { return p.isNull(); });
}

void Panel::add(Element* child)
{
    insert(count(), child);
}

// A null child is ignored; the index is clamped, so -3 inserts first and 99 appends. Visibility
// follows the collapsed state.
void Panel::insert(int index, Element* child)
{
    if (!child)
        return;
    purge();
    index = std::clamp(index, 0, int(m_items.size()));
    child->setParent(this);
    m_items.insert(m_items.begin() + index, child);
    child->setVisible(!child->isCollapsed());
    invalidateMeasure();
}

// The caller gets the child hidden and unparented; an index out of range returns null.
Element* Panel::takeAt(int index)
{
    purge();
    if (index < 0 || index >= int(m_items.size()))
        return nullptr;
    Element* child = m_items[size_t(index)];
    m_items.erase(m_items.begin() + index);
    child->hide();
    child->setParent(nullptr);
    invalidateMeasure();
    return child;
}

void Panel::clear()
{
    truncate(0);
}

// A negative keep counts as 0; keep at or past the count changes nothing.
void Panel::truncate(int keep)
{
    purge();
    keep = std::max(0, keep);
    if (keep >= int(m_items.size()))
        return;
    // The Qt parent stays until deletion: a tap being routed through a cleared child can still
    // walk up to this panel.
    for (size_t i = size_t(keep); i < m_items.size(); ++i) {
        m_items[i]->hide();
        m_items[i]->deleteLater();
    }
    // Dropping the QPointers deletes nothing; deletion is the deleteLater above.
    m_items.resize(size_t(keep));
    invalidateMeasure();
}

int Panel::count() const
{
    purge();
    return int(m_items.size());
}

Element* Panel::at(int index) const
{
    purge();
    if (index < 0 || index >= int(m_items.size()))
        return nullptr;
    return m_items[size_t(index)];
}

// A snapshot of raw pointers, so layout loops are not disturbed by a later purge.
std::vector<Element*> Panel::items() const
{
    purge();
    std::vector<Element*> out;
    out.reserve(m_items.size());
    for (const auto& p : m_items)
        out.push_back(p);
    return out;
}

void Panel::setBackground(Brush brush)
{
    m_background = std::move(brush);
    update();
}

// Fills the whole rectangle only when a background is set; panels draw no radius.
void Panel::paintEvent(QPaintEvent*)
{
    if (!m_background)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), m_background->effectiveColor());
}

// ---- Border ----

Border::Border(QWidget* parent) : Element(parent) {}

// The replaced child is deleted later, not returned; null just clears.
void Border::setChild(Element* child)
{
    if (m_child == child)
        return;
    if (m_child) {
        m_child->hide();
        m_child->deleteLater();
    }
    m_child = child;
    if (child) {
        child->setParent(this);
        child->setVisible(!child->isCollapsed());
    }
    invalidateMeasure();
}

void Border::setBackground(Brush brush)
{
    m_background = std::move(brush);
    update();
}
void Border::setBorderBrush(Brush brush)
{
    m_borderBrush = std::move(brush);
    update();
}
void Border::setBorderThickness(const Thickness& thickness)
{
    m_thickness = thickness;
    invalidateMeasure();
    update();
}
void Border::setCornerRadius(const CornerRadius& radius)
{
    m_radius = radius;
    update();
}
void Border::setPadding(const Thickness& padding)
{
    m_padding = padding;
    invalidateMeasure();
}

// E.g. padding 8 and thickness 1 on each side give extraW 18: available 100 leaves 82 for the
// child, and a 50-wide child asks 68.
QSizeF Border::measureOverride(QSizeF available)
{
    const double extraW = m_padding.width() + m_thickness.width();
    const double extraH = m_padding.height() + m_thickness.height();
    QSizeF child(0, 0);
    if (m_child)
        child = m_child->measure(
            QSizeF(std::max(0.0, available.width() - extraW), std::max(0.0, available.height() - extraH)));
    return QSizeF(child.width() + extraW, child.height() + extraH);
}

void Border::arrangeOverride(QSizeF size)
{
    if (!m_child)
        return;
    const double left = m_padding.left + m_thickness.left;
    const double top = m_padding.top + m_thickness.top;
    // The child sits inside padding and border on every side, its size clamped at 0 when they
    // overrun.
    m_child->arrange(QRectF(left, top, std::max(0.0, size.width() - left - m_padding.right - m_thickness.right),
                            std::max(0.0, size.height() - top - m_padding.bottom - m_thickness.bottom)));
}

void Border::paintEvent(QPaintEvent*)
{
    if (!m_background && !m_borderBrush)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, !m_radius.isZero());
    const QRectF outer(0, 0, width(), height());
    const QPainterPath outerPath = roundedRectPath(outer, m_radius);
    const QRectF innerRect = outer.adjusted(m_thickness.left, m_thickness.top, -m_thickness.right, -m_thickness.bottom);
    // Each inner corner is the outer radius minus the thicker adjoining side: radius 8 with left 2
    // and top 3 leaves 5.
    const CornerRadius innerRadius(
        std::max(0.0, m_radius.topLeft - std::max(m_thickness.left, m_thickness.top)),
        std::max(0.0, m_radius.topRight - std::max(m_thickness.right, m_thickness.top)),
        std::max(0.0, m_radius.bottomRight - std::max(m_thickness.right, m_thickness.bottom)),
        std::max(0.0, m_radius.bottomLeft - std::max(m_thickness.left, m_thickness.bottom)));
    // When the sides overrun the element the inner path is empty, so the border fills the whole
    // outer shape.
    const QPainterPath innerPath = innerRect.isValid() ? roundedRectPath(innerRect, innerRadius) : QPainterPath();
    if (m_background)
        painter.fillPath(m_borderBrush ? innerPath : outerPath, m_background->effectiveColor());
    if (m_borderBrush && m_thickness != Thickness(0))
        painter.fillPath(outerPath.subtracted(innerPath), m_borderBrush->effectiveColor());
}

// ---- StackPanel ----

StackPanel::StackPanel(Orientation orientation, QWidget* parent) : Panel(parent), m_orientation(orientation) {}

void StackPanel::setOrientation(Orientation orientation)
{
    m_orientation = orientation;
    invalidateMeasure();
}
void StackPanel::setSpacing(double spacing)
{
    m_spacing = spacing;
    invalidateMeasure();
}
void StackPanel::setPadding(const Thickness& padding)
{
    m_padding = padding;
    invalidateMeasure();
}

// Children are unbounded along the stack and get the padded cross size. E.g. vertical heights 20,
// 30, 10 with spacing 4 sum to 60 + 2*4 = 68 before padding; collapsed children add neither size
// nor spacing.
QSizeF StackPanel::measureOverride(QSizeF available)
{
    const bool vertical = m_orientation == Orientation::Vertical;
    const QSizeF inner(std::max(0.0, available.width() - m_padding.width()),
                       std::max(0.0, available.height() - m_padding.height()));
    const QSizeF childAvailable = vertical ? QSizeF(inner.width(), kInfinity) : QSizeF(kInfinity, inner.height());
    double along = 0, across = 0;
    int shown = 0;
    for (Element* child : items()) {
        if (child->isCollapsed())
            continue;
        const QSizeF d = child->measure(childAvailable);
        along += vertical ? d.height() : d.width();
        across = std::max(across, vertical ? d.width() : d.height());
        ++shown;
    }
    if (shown > 1)
        along += m_spacing * (shown - 1);
    return vertical ? QSizeF(across + m_padding.width(), along + m_padding.height())
                    : QSizeF(along + m_padding.width(), across + m_padding.height());
}

// Uses the desired sizes from the last measure: each child gets its own length along the stack and
// the full inner cross size.
void StackPanel::arrangeOverride(QSizeF size)
{
    const bool vertical = m_orientation == Orientation::Vertical;
    double pos = vertical ? m_padding.top : m_padding.left;
    const double across = vertical ? size.width() - m_padding.width() : size.height() - m_padding.height();
    for (Element* child : items()) {
        if (child->isCollapsed())
            continue;
        const QSizeF d = child->desiredSize();
        if (vertical) {
            child->arrange(QRectF(m_padding.left, pos, std::max(0.0, across), d.height()));
            pos += d.height() + m_spacing;
        } else {
            child->arrange(QRectF(pos, m_padding.top, d.width(), std::max(0.0, across)));
            pos += d.width() + m_spacing;
        }
    }
}

// ---- Grid ----

namespace {

// An index past the mask counts as shown, so an empty mask, as rows pass, shows every track.
bool trackShown(const std::vector<bool>& shown, size_t i)
{
    return i >= shown.size() || shown[i];
}

size_t shownCount(const std::vector<bool>& shown, size_t n)
{
    size_t count = 0;
    for (size_t i = 0; i < n; ++i)
        count += trackShown(shown, i) ? 1 : 0;
    return count;
}

} // namespace

// Infinite room shows everything. Otherwise, while least sizes plus spacing overrun the room, the
// shown track with the highest givesWay leaves, ties going to the later one; tracks with givesWay
// 0 or less never leave. E.g. room 300, spacing 10, leasts 100, 150, 100 need 370; if the 150
// track leaves, 210 fits.
std::vector<bool> gridShownTracks(const std::vector<GridLength>& tracks, const std::vector<double>& content,
                                  double available, double spacing)
{
    const size_t n = tracks.size();
    std::vector<bool> shown(n, true);
    if (!std::isfinite(available))
        return shown;
    auto leastOf = [&](size_t i) {
        switch (tracks[i].unit) {
        case GridLength::Unit::Pixel:
            return std::max(0.0, tracks[i].value);
        case GridLength::Unit::Auto:
            return i < content.size() ? std::max(0.0, content[i]) : 0.0;
        case GridLength::Unit::Star:
            break;
        }
        return std::max(0.0, tracks[i].least);
    };
    double need = 0;
    for (size_t i = 0; i < n; ++i)
        need += leastOf(i);
    size_t count = n;
    while (count > 0 && need + spacing * double(count - 1) > available) {
        size_t leaving = n;
        for (size_t i = 0; i < n; ++i)
            if (shown[i] && tracks[i].givesWay > 0 &&
                (leaving == n || tracks[i].givesWay >= tracks[leaving].givesWay))
                leaving = i;
        if (leaving == n)
            break;
        shown[leaving] = false;
        need -= leastOf(leaving);
        --count;
    }
    return shown;
}

// Hidden tracks stay 0 and spacing counts only between shown ones. Pixel tracks take their value,
// Auto their content; with finite room stars are weighed below, with infinite room a star takes
// its content, or 0 at weight 0.
std::vector<double> gridTrackSizes(const std::vector<GridLength>& tracks, const std::vector<double>& content,
                                   double available, double spacing, const std::vector<bool>& shown)
{
    const size_t n = tracks.size();
    std::vector<double> sizes(n, 0.0);
    const bool finite = std::isfinite(available);
    const size_t visible = shownCount(shown, n);
    double used = visible > 1 ? spacing * double(visible - 1) : 0.0;
    double stars = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!trackShown(shown, i))
            continue;
        const double value = std::max(0.0, tracks[i].value);
        const double need = i < content.size() ? std::max(0.0, content[i]) : 0.0;
        switch (tracks[i].unit) {
        case GridLength::Unit::Pixel:
            sizes[i] = value;
            break;
        case GridLength::Unit::Auto:
            sizes[i] = need;
            break;
        case GridLength::Unit::Star:
            if (finite)
                stars += value;
            else
                sizes[i] = value > 0 ? need : 0.0;
            break;
        }
        // used gathers the sizes fixed here; finite stars are left out because they share what
        // remains.
        if (tracks[i].unit != GridLength::Unit::Star || !finite)
            used += sizes[i];
    }
    if (finite && stars > 0) {
        // A star track whose share falls short of its least width keeps that width, and the
        // others share what is left; past the sum of the least widths the grid is wider than its room.
        double rest = std::max(0.0, available - used);
        std::vector<bool> held(n, false);
        // E.g. room 300, two stars of weight 1 and 3, the first with least 100: its share 75 falls
        // short, so it holds 100, leaving 200 and weight 3; the second then gets 200 if that meets
        // its least.
        for (bool again = true; again;) {
            again = false;
            for (size_t i = 0; i < n; ++i) {
                if (tracks[i].unit != GridLength::Unit::Star || held[i] || !trackShown(shown, i))
                    continue;
                const double weight = std::max(0.0, tracks[i].value);
                const double share = stars > 0 ? rest * weight / stars : 0.0;
                if (share < tracks[i].least) {
                    held[i] = true;
                    sizes[i] = tracks[i].least;
                    rest = std::max(0.0, rest - tracks[i].least);
                    stars -= weight;
                    again = true;
                }
            }
        }
        // Unheld stars split what the held ones left by weight.
        for (size_t i = 0; i < n; ++i)
            if (tracks[i].unit == GridLength::Unit::Star && !held[i] && trackShown(shown, i))
                sizes[i] = stars > 0 ? rest * std::max(0.0, tracks[i].value) / stars : 0.0;
    }
    return sizes;
}

Grid::Grid(QWidget* parent) : Panel(parent) {}

void Grid::setColumns(std::vector<GridLength> columns)
{
    m_columns = std::move(columns);
    invalidateMeasure();
}
void Grid::setRows(std::vector<GridLength> rows)
{
    m_rows = std::move(rows);
    invalidateMeasure();
}
void Grid::addColumn(GridLength length)
{
    m_columns.push_back(length);
    invalidateMeasure();
}
void Grid::addRow(GridLength length)
{
    m_rows.push_back(length);
    invalidateMeasure();
}
void Grid::setColumnSpacing(double spacing)
{
    m_columnSpacing = spacing;
    invalidateMeasure();
}
void Grid::setRowSpacing(double spacing)
{
    m_rowSpacing = spacing;
    invalidateMeasure();
}
void Grid::setPadding(const Thickness& padding)
{
    m_padding = padding;
    invalidateMeasure();
}

// With no columns declared the grid has one star column, so it is a single cell taking its room.
std::vector<GridLength> Grid::effectiveColumns() const
{
    return m_columns.empty() ? std::vector<GridLength>{GridLength::star()} : m_columns;
}
std::vector<GridLength> Grid::effectiveRows() const
{
    return m_rows.empty() ? std::vector<GridLength>{GridLength::star()} : m_rows;
}

namespace {

// Size of tracks [first, first + span) with the spacing between the shown ones.
double spanSize(const std::vector<double>& sizes, int first, int span, double spacing,
                const std::vector<bool>& shown = {})
{
    double total = 0;
    int count = 0;
    // Spans past the last track are cut off. E.g. sizes 100, 0, 50 with the middle hidden and
    // spacing 10 span to 150 + 10 = 160.
    const int end = std::min(int(sizes.size()), first + span);
    for (int i = first; i < end; ++i) {
        total += sizes[size_t(i)];
        count += trackShown(shown, size_t(i)) ? 1 : 0;
    }
    if (count > 1)
        total += spacing * (count - 1);
    return total;
}

// Each shown track before first adds its size and one spacing; with the same sizes, first 2 starts
// at 100 + 10 = 110.
double spanOffset(const std::vector<double>& sizes, int first, double spacing, const std::vector<bool>& shown = {})
{
    double offset = 0;
    for (int i = 0; i < first && i < int(sizes.size()); ++i)
        if (trackShown(shown, size_t(i)))
            offset += sizes[size_t(i)] + spacing;
    return offset;
}

// The grid hides the cells of columns that gave way, and shows again only those it hid.
const char* const kHiddenByGrid = "zqHiddenByGrid";

// Only visible cells get hidden and marked; only marked cells are shown again, and a collapsed one
// stays hidden, so a cell hidden elsewhere is left alone.
void showCell(Element* cell, bool show)
{
    if (show) {
        if (cell->property(kHiddenByGrid).toBool()) {
            cell->setProperty(kHiddenByGrid, false);
            if (!cell->isCollapsed())
                cell->setVisible(true);
        }
    } else if (!cell->isHidden()) {
        cell->setProperty(kHiddenByGrid, true);
        cell->setVisible(false);
    }
}

} // namespace

// Columns come first because rows measure each child in its column width; results land in
// m_columnShown, m_columnWidths and m_rowHeights.
void Grid::solve(QSizeF available, bool measureChildren)
{
    const std::vector<GridLength> cols = effectiveColumns();
    const std::vector<GridLength> rows = effectiveRows();
    const int colCount = int(cols.size());
    const int rowCount = int(rows.size());
    const double availW = std::max(0.0, available.width() - m_padding.width());
    const double availH = std::max(0.0, available.height() - m_padding.height());
    const std::vector<Element*> children = items();

    // Indices past the last track go to it: column 5 of a 3-column grid is 2.
    auto colOf = [&](Element* c) { return std::min(c->gridColumn(), colCount - 1); };
    auto rowOf = [&](Element* c) { return std::min(c->gridRow(), rowCount - 1); };

    // Columns: content of one-column children outside star columns (stars take what is left).
    std::vector<double> colContent(size_t(colCount), 0.0);
    // Pixel columns measure their children at their width, Auto ones unbounded; star columns are
    // skipped when the width is finite.
    if (measureChildren) {
        for (Element* c : children) {
            if (c->isCollapsed() || c->gridColumnSpan() != 1)
                continue;
            const GridLength& track = cols[size_t(colOf(c))];
            if (track.unit == GridLength::Unit::Star && std::isfinite(availW))
                continue;
            const double w = track.unit == GridLength::Unit::Pixel ? track.value : kInfinity;
            const QSizeF d = c->measure(QSizeF(w, kInfinity));
            colContent[size_t(colOf(c))] = std::max(colContent[size_t(colOf(c))], d.width());
        }
    }
    m_columnShown = gridShownTracks(cols, colContent, availW, m_columnSpacing);
    m_columnWidths = gridTrackSizes(cols, colContent, availW, m_columnSpacing, m_columnShown);

    // Rows: every child measured in its column width.
    std::vector<double> rowContent(size_t(rowCount), 0.0);
    std::vector<double> starColumnContent(size_t(colCount), 0.0);
    // Each child in a shown column is measured again at its spanned width; a single-row Pixel row
    // bounds the height, other rows leave it unbounded.
    if (measureChildren) {
        for (Element* c : children) {
            if (c->isCollapsed() || !inShownColumns(c))
                continue;
            const double w = spanSize(m_columnWidths, colOf(c), c->gridColumnSpan(), m_columnSpacing, m_columnShown);
            const GridLength& rowTrack = rows[size_t(rowOf(c))];
            const double h =
                (c->gridRowSpan() == 1 && rowTrack.unit == GridLength::Unit::Pixel) ? rowTrack.value : kInfinity;
            const QSizeF d = c->measure(QSizeF(w, h));
            // Only single-row children set row heights and only single-column ones feed the star
            // column content.
            if (c->gridRowSpan() == 1)
                rowContent[size_t(rowOf(c))] = std::max(rowContent[size_t(rowOf(c))], d.height());
            if (c->gridColumnSpan() == 1)
                starColumnContent[size_t(colOf(c))] = std::max(starColumnContent[size_t(colOf(c))], d.width());
        }
    }
    // Rows take no shown mask, so rows never give way.
    m_rowHeights = gridTrackSizes(rows, rowContent, availH, m_rowSpacing);
    if (measureChildren) {
        // What a finite star column needs, for the desired size only: never less than its least
        // width, or a grid sized to its desired width would have to let columns give way.
        for (int i = 0; i < colCount; ++i)
            if (cols[size_t(i)].unit == GridLength::Unit::Star && std::isfinite(availW))
                m_columnWidths[size_t(i)] = std::min(
                    m_columnWidths[size_t(i)], std::max(starColumnContent[size_t(i)], cols[size_t(i)].least));
        // Finite star rows likewise shrink to their content, with no least to hold them.
        for (int i = 0; i < rowCount; ++i)
            if (rows[size_t(i)].unit == GridLength::Unit::Star && std::isfinite(availH))
                m_rowHeights[size_t(i)] = std::min(m_rowHeights[size_t(i)], rowContent[size_t(i)]);
    }
}

// Desired size is the shown tracks plus spacing and padding; with the star cut in solve it hugs
// the content rather than the room.
QSizeF Grid::measureOverride(QSizeF available)
{
    solve(available, true);
    const double w = spanSize(m_columnWidths, 0, int(m_columnWidths.size()), m_columnSpacing, m_columnShown);
    const double h = spanSize(m_rowHeights, 0, int(m_rowHeights.size()), m_rowSpacing);
    return QSizeF(w + m_padding.width(), h + m_padding.height());
}

// A child spanning columns stays while one of them does.
bool Grid::inShownColumns(const Element* child) const
{
    // E.g. column 1 span 2 in a 3-column grid checks columns 1 and 2; indices past the end count
    // as the last column.
    for (int c = child->gridColumn(); c < child->gridColumn() + child->gridColumnSpan(); ++c)
        if (isColumnShown(std::min(c, columnCount() - 1)))
            return true;
    return false;
}

// Recomputes at the final size from the desired sizes of the last measure, so a column shown while
// measuring can still give way here.
void Grid::arrangeOverride(QSizeF size)
{
    const std::vector<GridLength> cols = effectiveColumns();
    const std::vector<GridLength> rows = effectiveRows();
    const std::vector<Element*> children = items();
    // Auto tracks keep what their content asked for in measure; stars share the final size.
    std::vector<double> colContent(cols.size(), 0.0), rowContent(rows.size(), 0.0);
    for (Element* c : children) {
        if (c->isCollapsed())
            continue;
        const int col = std::min(c->gridColumn(), int(cols.size()) - 1);
        if (c->gridColumnSpan() == 1)
            colContent[size_t(col)] = std::max(colContent[size_t(col)], c->desiredSize().width());
    }
    const double width = std::max(0.0, size.width() - m_padding.width());
    m_columnShown = gridShownTracks(cols, colContent, width, m_columnSpacing);
    m_columnWidths = gridTrackSizes(cols, colContent, width, m_columnSpacing, m_columnShown);
    // Only children in shown columns set row heights, so a hidden cell does not hold its row open.
    for (Element* c : children) {
        if (c->isCollapsed() || !inShownColumns(c))
            continue;
        const int row = std::min(c->gridRow(), int(rows.size()) - 1);
        if (c->gridRowSpan() == 1)
            rowContent[size_t(row)] = std::max(rowContent[size_t(row)], c->desiredSize().height());
    }
    m_rowHeights = gridTrackSizes(rows, rowContent, std::max(0.0, size.height() - m_padding.height()), m_rowSpacing);
    // Cells of columns that gave way are hidden and not arranged; the rest are placed at their
    // track offsets inside the padding.
    for (Element* c : children) {
        if (c->isCollapsed())
            continue;
        const bool shown = inShownColumns(c);
        showCell(c, shown);
        if (!shown)
            continue;
        const int col = std::min(c->gridColumn(), int(cols.size()) - 1);
        const int row = std::min(c->gridRow(), int(rows.size()) - 1);
        c->arrange(QRectF(m_padding.left + spanOffset(m_columnWidths, col, m_columnSpacing, m_columnShown),
                          m_padding.top + spanOffset(m_rowHeights, row, m_rowSpacing),
                          spanSize(m_columnWidths, col, c->gridColumnSpan(), m_columnSpacing, m_columnShown),
                          spanSize(m_rowHeights, row, c->gridRowSpan(), m_rowSpacing)));
    }
}

// ---- Canvas ----

Canvas::Canvas(QWidget* parent) : Panel(parent) {}

// Children are measured unbounded, but measureOverride returns 0x0 for the canvas itself.
QSizeF Canvas::measureOverride(QSizeF)
{
    for (Element* child : items())
        child->measure(QSizeF(kInfinity, kInfinity));
    return QSizeF(0, 0);
}

// Each child is placed at its canvas position with its desired size, with no bound from the
// canvas.
void Canvas::arrangeOverride(QSizeF)
{
    for (Element* child : items())
        child->arrange(QRectF(child->canvasPosition(), child->desiredSize()));
}

// ---- ScrollViewer ----

ScrollViewer::ScrollViewer(QWidget* parent) : Element(parent), m_bar(new QScrollBar(Qt::Vertical, this))
{
    // The bar stays hidden until the content outgrows the viewport.
    m_bar->hide();
    // 48 pixels per step, the same as one wheel notch below.
    m_bar->setSingleStep(48);
    // Scrolling moves the content directly, with no new layout, then tells the listeners.
    QObject::connect(m_bar, &QScrollBar::valueChanged, this, [this](int) {
        placeContent();
        notifyViewport();
    });
}

void ScrollViewer::setContent(Element* content)
{
    if (m_content == content)
        return;
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = content;
    if (content) {
        content->setParent(this);
        content->setVisible(!content->isCollapsed());
        // Raised so the bar stays above the newly parented content.
        m_bar->raise();
    }
    invalidateMeasure();
}

double ScrollViewer::verticalOffset() const
{
    return m_bar->value();
}
double ScrollViewer::viewportHeight() const
{
    return m_viewport;
}
double ScrollViewer::extentHeight() const
{
    return m_extent;
}

void ScrollViewer::scrollToVerticalOffset(double offset)
{
    // Clamped to the bar's range and rounded to its integer value: 12.6 becomes 13, -5 becomes 0.
    m_bar->setValue(int(std::lround(std::clamp(offset, 0.0, double(m_bar->maximum())))));
}

// The rect is in content coordinates. Above the view it is aligned to the top; below it, to the
// bottom, but never past its top: viewport 400 at offset 0, rect 350 to 500 scrolls to min(350,
// 100) = 100, and a rect taller than the view shows its top.
void ScrollViewer::bringIntoView(const QRectF& rect)
{
    const double top = verticalOffset();
    if (rect.top() < top)
        scrollToVerticalOffset(rect.top());
    else if (rect.bottom() > top + m_viewport)
        scrollToVerticalOffset(std::min(rect.top(), rect.bottom() - m_viewport));
}

void ScrollViewer::onViewportChanged(QObject* owner, std::function<void()> handler)
{
    // Handlers whose owner is gone are pruned here and on every notify.
    std::erase_if(m_viewportHandlers, [](const auto& h) { return h.first.isNull(); });
    m_viewportHandlers.emplace_back(owner, std::move(handler));
}

QSizeF ScrollViewer::measureOverride(QSizeF available)
{
    if (!m_content)
        return QSizeF(0, 0);
    // The bar's width is always kept free: measuring twice (with and without it) costs more than
    // the pixels it saves.
    const double barWidth = m_bar->sizeHint().width();
    // The content gets unbounded height, so the viewer asks for the full content height; only a
    // bounded parent makes it scroll.
    const QSizeF d = m_content->measure(QSizeF(std::max(0.0, available.width() - barWidth), kInfinity));
    return QSizeF(d.width() + barWidth, d.height());
}

void ScrollViewer::arrangeOverride(QSizeF size)
{
    const int barWidth = m_bar->sizeHint().width();
    m_viewport = size.height();
    m_extent = m_content ? m_content->desiredSize().height() : 0;
    // Qt widgets cannot be taller than this; longer content stops there.
    m_extent = std::min(m_extent, double(QWIDGETSIZE_MAX - 1));
    // E.g. extent 1000 in a viewport of 400 gives a range of 0 to 600 and a page step of 400.
    const int maximum = int(std::max(0.0, std::ceil(m_extent - m_viewport)));
    {
        // Blocked so the range change, which can clamp the value, does not run placeContent and
        // notify before layout is done.
        const QSignalBlocker block(m_bar);
        m_bar->setRange(0, maximum);
        m_bar->setPageStep(std::max(1, int(m_viewport)));
    }
    m_bar->setGeometry(int(size.width()) - barWidth, 0, barWidth, int(size.height()));
    m_bar->setVisible(maximum > 0);
    // The content starts at minus the scroll value and is at least the viewport tall.
    if (m_content)
        m_content->arrange(
            QRectF(0, -m_bar->value(), std::max(0.0, size.width() - barWidth), std::max(m_extent, m_viewport)));
    // Listeners hear of every arrange, changed or not.
    notifyViewport();
}

void ScrollViewer::placeContent()
{
    if (!m_content)
        return;
    // Only y changes: the top margin less the scroll value; x stays.
    m_content->move(m_content->x(), int(std::lround(m_content->margin().top)) - m_bar->value());
}

void ScrollViewer::notifyViewport()
{
    std::erase_if(m_viewportHandlers, [](const auto& h) { return h.first.isNull(); });
    // Iterates a copy so a handler may register others, and skips owners destroyed by an earlier
    // handler.
    const auto handlers = m_viewportHandlers;
    for (const auto& [owner, handler] : handlers)
        if (owner)
            handler();
}

void ScrollViewer::wheelEvent(QWheelEvent* event)
{
    // Pixel deltas are used first; otherwise 120 angle units, one notch, scroll 48 pixels, so 240
    // scrolls 96. A positive delta moves toward the top.
    double delta = event->pixelDelta().y();
    if (delta == 0)
        delta = event->angleDelta().y() / 120.0 * 48.0;
    // With nothing to scroll the event is ignored and passes to the parent.
    if (delta == 0 || m_bar->maximum() == 0) {
        event->ignore();
        return;
    }
    scrollToVerticalOffset(verticalOffset() - delta);
    event->accept();
}

} // namespace zq::ui
