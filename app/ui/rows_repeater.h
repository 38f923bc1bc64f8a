// The virtualised rows repeater: a page gives a row count, a layout (stack or uniform grid) and two
// callbacks; only rows in view exist as elements, rows leaving view go back through `recycle` and
// are destroyed. UI thread only; the repeater calls the callbacks during layout and scrolling.
#pragma once

#include <functional>
#include <map>

#include "ui/panels.h"

namespace zq::ui {

// The two callbacks the repeater reaches the page through. The kit never reuses an element: a
// row realised again is built again.
struct RowFactory {
    std::function<Element*(int index)> build;
    std::function<void(Element* element)> recycle;
};

class RowsRepeater : public Element {
public:
    // Grid tiles are at least this size; the stack lays rows one under the other.
    static constexpr double kMinItemSize = 196;

    RowsRepeater(int count, bool grid, RowFactory factory, QWidget* parent = nullptr);
    ~RowsRepeater() override;

    int count() const { return m_count; }
    bool isGrid() const { return m_grid; }
    // Tiles per row (1 for the stack), for keyboard moves by rows.
    int columnCount() const { return m_columns; }
    // Builds row `index` again in its place when it is realised (its data changed, not its size
    // or place); a row out of view is built from the new data when it comes into view anyway.
    void rebuildRow(int index);
    // Scrolls the nearest ScrollViewer so that row `index` is in view, building it if needed.
    void bringIntoView(int index);

    // For tests and pages: what exists now.
    int realizedCount() const { return int(m_realized.size()); }
    Element* realizedElement(int index) const;
    std::pair<int, int> realizedRange() const; // [first, last), empty when nothing is realised

protected:
    QSizeF measureOverride(QSizeF available) override;
    void arrangeOverride(QSizeF size) override;

private:
    void attachToScroller();
    void realize();
    QRectF slotRect(int index) const;
    void recycleAt(int index);
    Element* buildAt(int index);

    int m_count;
    bool m_grid;
    RowFactory m_factory;
    std::map<int, Element*> m_realized;
    QPointer<ScrollViewer> m_scroller;
    double m_itemWidth = 0;
    double m_itemHeight = 0;
    int m_columns = 1;
    double m_width = 0;
    bool m_realizing = false;
};

// Builds a repeater over the row indexes 0 .. count - 1 (nothing for count <= 0).
RowsRepeater* rowsRepeater(int count, bool grid, const std::function<Element*(int)>& build,
                           const std::function<void(Element*)>& recycle);

} // namespace zq::ui
