// Rows repeater: realises the rows that intersect the visible part of the nearest ScrollViewer (or
// of the window), plus one row of slack each side. Rows are taken to be as tall as the first one
// built (the window's lists have uniform rows). UI thread only.
#include "ui/rows_repeater.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/log.h"

namespace zq::ui {

// A negative count is clamped to 0, so every later count-based loop and division sees a count of
// at least zero.
RowsRepeater::RowsRepeater(int count, bool grid, RowFactory factory, QWidget* parent)
    : Element(parent), m_count(std::max(0, count)), m_grid(grid), m_factory(std::move(factory))
{
}

// Realised rows are child widgets of the repeater, so Qt's parent chain destroys any that are
// still realised here.
RowsRepeater::~RowsRepeater() = default;

Element* RowsRepeater::realizedElement(int index) const
{
    // Returns nullptr for a row out of view or one whose build returned nullptr; the pointer stays
    // valid only until the row leaves view or is rebuilt.
    auto it = m_realized.find(index);
    return it == m_realized.end() ? nullptr : it->second;
}

std::pair<int, int> RowsRepeater::realizedRange() const
{
    if (m_realized.empty())
        return {0, 0};
    // The map is ordered by index, so its first and last keys bound the span; an index inside the
    // span whose build failed has no element.
    return {m_realized.begin()->first, m_realized.rbegin()->first + 1};
}

Element* RowsRepeater::buildAt(int index)
{
    if (!m_factory.build) {
        zq::logFormat(ZQ_LOG_WARNING, "ui: rows repeater has no build callback (row {})", index);
        return nullptr;
    }
    Element* element = m_factory.build(index);
    if (!element)
        return nullptr;
    // Qt hides a widget when it changes parent, so visibility is set again after reparenting,
    // following the element's own collapsed state.
    element->setParent(this);
    element->setVisible(!element->isCollapsed());
    m_realized[index] = element;
    return element;
}

void RowsRepeater::recycleAt(int index)
{
    auto it = m_realized.find(index);
    if (it == m_realized.end())
        return;
    // The entry leaves the map before the callback runs, and the QPointer notices if the callback
    // destroys the element, so deleteLater is called only on a live one.
    QPointer<Element> element = it->second;
    m_realized.erase(it);
    if (!element)
        return;
    element->hide();
    if (m_factory.recycle)
        m_factory.recycle(element);
    if (element)
        element->deleteLater();
}

QSizeF RowsRepeater::measureOverride(QSizeF available)
{
    attachToScroller();
    // An unbounded width falls back to one tile width.
    const double width = std::isfinite(available.width()) ? available.width() : kMinItemSize;
    // The first row sets the size of all; built here when nothing is realised yet.
    if (m_itemHeight <= 0 && m_count > 0) {
        Element* first = realizedElement(0);
        if (!first)
            first = buildAt(0);
        if (first) {
            // Grid tiles are measured with unbounded width so they report their natural width;
            // stack rows get the full width.
            const QSizeF d = first->measure(QSizeF(m_grid ? kInfinity : width, kInfinity));
            m_itemWidth = d.width();
            m_itemHeight = d.height();
        }
    }
    if (m_grid) {
        const double itemWidth = std::max(kMinItemSize, m_itemWidth);
        const double itemHeight = std::max(kMinItemSize, m_itemHeight);
        // Worked example: width 800, a 250 by 180 tile and 10 rows give 3 columns, 4 tile rows and
        // a desired size of 750 by 720.
        m_columns = std::max(1, int(std::floor(width / itemWidth)));
        const int64_t rows = (int64_t(m_count) + m_columns - 1) / m_columns;
        return QSizeF(std::min(width, itemWidth * m_columns), double(rows) * itemHeight);
    }
    m_columns = 1;
    // The stack's height is the count times the first row's height, and 0 until a row has been
    // measured.
    return QSizeF(width, double(m_count) * std::max(0.0, m_itemHeight));
}

QRectF RowsRepeater::slotRect(int index) const
{
    if (m_grid) {
        const double itemWidth = std::max(kMinItemSize, m_itemWidth);
        const double itemHeight = std::max(kMinItemSize, m_itemHeight);
        return QRectF((index % m_columns) * itemWidth, double(index / m_columns) * itemHeight, itemWidth, itemHeight);
    }
    // m_width comes from the last arrange, so a stack slot has zero width until the first arrange.
    return QRectF(0, double(index) * m_itemHeight, m_width, m_itemHeight);
}

void RowsRepeater::arrangeOverride(QSizeF size)
{
    m_width = size.width();
    if (m_grid) {
        // A width change can change the columns; the measure knew only the available width.
        const double itemWidth = std::max(kMinItemSize, m_itemWidth);
        // The max keeps at least one column even when the arranged width is narrower than a tile;
        // 800 pixels with 196-pixel tiles gives 4 columns.
        m_columns = std::max(1, int(std::floor(std::max(m_width, itemWidth) / itemWidth)));
    }
    for (auto& [index, element] : m_realized) {
        const QRectF slot = slotRect(index);
        // Existing rows are placed again first, so rows that stay in view follow a width or column
        // change before realize adds or drops rows.
        element->measure(slot.size());
        element->arrange(slot);
    }
    realize();
}

void RowsRepeater::attachToScroller()
{
    ScrollViewer* found = nullptr;
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* sv = dynamic_cast<ScrollViewer*>(w)) {
            found = sv;
            break;
        }
    }
    // Subscribes only when the nearest scroller changes; the repeater is the subscription owner,
    // so the handler ends with the repeater.
    if (found == m_scroller)
        return;
    m_scroller = found;
    if (found)
        found->onViewportChanged(this, [this] { realize(); });
}

void RowsRepeater::realize()
{
    // m_realizing stops re-entry when arranging a new row changes the viewport and the handler
    // calls back here; nothing is realised before the first row has a height.
    if (m_realizing || m_count == 0 || m_itemHeight <= 0)
        return;
    m_realizing = true;
    // The part of this repeater that can be seen: clipped by every ancestor up to the window.
    QRect visible = rect();
    QPoint offset(0, 0);
    // Each step translates the parent's rectangle into this repeater's coordinates and clips to
    // it, stopping at the window.
    for (QWidget* w = this; w->parentWidget() && !w->isWindow(); w = w->parentWidget()) {
        offset += w->pos();
        visible = visible.intersected(w->parentWidget()->rect().translated(-offset));
    }
    int first = 0, last = 0; // [first, last)
    if (!visible.isEmpty()) {
        const double itemHeight = m_grid ? std::max(kMinItemSize, m_itemHeight) : m_itemHeight;
        const int64_t rows = m_grid ? (int64_t(m_count) + m_columns - 1) / m_columns : m_count;
        // bottom() + 1 turns QRect's inclusive bottom into an exclusive edge. With 40-pixel rows
        // and visible rows 100 to 299: first row floor(2.5) - 1 = 1, last ceil(7.5) + 1 = 9, so
        // rows 1 to 8 exist, one of slack on each side.
        const int64_t firstRow = std::clamp<int64_t>(int64_t(std::floor(visible.top() / itemHeight)) - 1, 0, rows);
        const int64_t lastRow =
            std::clamp<int64_t>(int64_t(std::ceil((visible.bottom() + 1) / itemHeight)) + 1, 0, rows);
        // Tile rows become element indexes: with 3 columns, rows 1 to 9 give indexes 3 to 27, cut
        // at the count.
        first = int(std::min<int64_t>(firstRow * m_columns, m_count));
        last = int(std::min<int64_t>(lastRow * m_columns, m_count));
    }
    std::vector<int> leaving;
    // Indexes are collected first because recycleAt erases from the map being walked.
    for (const auto& [index, element] : m_realized)
        if (index < first || index >= last)
            leaving.push_back(index);
    for (int index : leaving)
        recycleAt(index);
    for (int index = first; index < last; ++index) {
        if (m_realized.count(index))
            continue;
        // A failed build leaves the index unrealised; the next realize tries it again.
        Element* element = buildAt(index);
        if (!element)
            continue;
        element->measure(slotRect(index).size());
        element->arrange(slotRect(index));
    }
    m_realizing = false;
}

void RowsRepeater::rebuildRow(int index)
{
    if (!m_realized.count(index))
        return;
    // The old element is recycled before the new one is built, so the factory never sees two
    // elements for one index at once.
    recycleAt(index);
    Element* element = buildAt(index);
    if (!element)
        return;
    const QRectF slot = slotRect(index);
    element->measure(slot.size());
    element->arrange(slot);
}

void RowsRepeater::bringIntoView(int index)
{
    if (index < 0 || index >= m_count)
        return;
    attachToScroller();
    if (!m_scroller || !m_scroller->content()) {
        realize();
        return;
    }
    QRectF slot = slotRect(index);
    // The slot is in repeater coordinates; mapping the repeater's origin into the scroller's
    // content gives the content coordinates bringIntoView expects.
    const QPoint inContent = mapTo(m_scroller->content(), QPoint(0, 0));
    slot.translate(inContent);
    m_scroller->bringIntoView(slot);
    // realize runs after the scroll so the target row is built even when no viewport change was
    // reported.
    realize();
}

RowsRepeater* rowsRepeater(int count, bool grid, const std::function<Element*(int)>& build,
                           const std::function<void(Element*)>& recycle)
{
    // The repeater is created without a parent; placing it in a tree gives it one.
    return new RowsRepeater(count, grid, RowFactory{build, recycle});
}

} // namespace zq::ui
