// The base of every element of the window: measure and arrange over QWidget, margins, sizes and
// alignment, a Tag, routed tap / double tap / pointer enter and exit with a "handled" flag, and a
// plain-text tooltip. Elements live on the UI thread and are owned by their parent widget.
#pragma once

#include <functional>
#include <limits>
#include <vector>

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include "ui/brush.h"

namespace zq::ui {

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

enum class HAlign { Stretch, Left, Center, Right };
enum class VAlign { Stretch, Top, Center, Bottom };

class Element;

// What a tap handler gets. Setting `handled` stops the tap reaching the elements behind.
struct TapArgs {
    Element* originalSource = nullptr;
    QPointF position; // in the original source's coordinates
    bool handled = false;
};

class Element : public QWidget {
public:
    using TapHandler = std::function<void(TapArgs&)>;
    using PointerHandler = std::function<void()>;

    explicit Element(QWidget* parent = nullptr);
    ~Element() override;

    // Sizes. NaN width or height means "as the content needs".
    void setWidth(double width);
    void setHeight(double height);
    void setMinWidth(double value);
    void setMaxWidth(double value);
    void setMinHeight(double value);
    void setMaxHeight(double value);
    void setMargin(const Thickness& margin);
    void setHorizontalAlignment(HAlign alignment);
    void setVerticalAlignment(VAlign alignment);
    double explicitWidth() const { return m_width; }
    double explicitHeight() const { return m_height; }
    double maxWidth() const { return m_maxWidth; }
    const Thickness& margin() const { return m_margin; }
    HAlign horizontalAlignment() const { return m_hAlign; }
    VAlign verticalAlignment() const { return m_vAlign; }

    // Collapsed elements take no room and are not shown (a hidden QWidget would still be measured).
    void setCollapsed(bool collapsed);
    bool isCollapsed() const { return m_collapsed; }

    // Position in a Grid parent; position in a Canvas parent.
    void setGridPosition(int row, int column, int rowSpan = 1, int columnSpan = 1);
    int gridRow() const { return m_gridRow; }
    int gridColumn() const { return m_gridColumn; }
    int gridRowSpan() const { return m_gridRowSpan; }
    int gridColumnSpan() const { return m_gridColumnSpan; }
    void setCanvasPosition(double left, double top);
    QPointF canvasPosition() const { return m_canvasPosition; }

    // Free data the page attaches to the element (a photo id, an import object key...).
    void setTag(const QVariant& tag) { m_tag = tag; }
    const QVariant& tag() const { return m_tag; }

    // Routed input. Handlers run in the order added; a tap travels from the element under the
    // pointer to its ancestors until one marks it handled.
    void onTapped(TapHandler handler);
    void onDoubleTapped(TapHandler handler);
    void onPointerEntered(PointerHandler handler);
    void onPointerExited(PointerHandler handler);
    bool isPointerOver() const { return m_pointerOver; }

    // Shown as plain text on hover; empty removes it.
    void setToolTipText(const QString& text);
    const QString& toolTipText() const { return m_toolTip; }

    // Layout: desired size including margins, for the available size given.
    QSizeF measure(QSizeF available);
    QSizeF desiredSize() const { return m_desired; }
    // Places the element (margins included) in `rect`, in the parent's coordinates.
    void arrange(const QRectF& rect);
    // Marks this element and its ancestors for a new measure; the root lays out again soon.
    void invalidateMeasure();
    // Lays the tree out now (from its root), as the next event-loop turn would.
    void updateLayout();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The nearest ancestor that is an Element, skipping plain widgets in between.
    Element* parentElement() const;

protected:
    virtual QSizeF measureOverride(QSizeF available);
    virtual void arrangeOverride(QSizeF finalSize);
    // For element subclasses that lay out their children, after arrange: the content rectangle.
    QSizeF arrangedSize() const { return m_arrangedSize; }

    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

    // Raised before tap handlers see the tap (buttons click here).
    virtual void onOwnTap(TapArgs&) {}
    virtual void onPointerOverChanged() {}

private:
    enum class TapKind { Single, Double };
    void routeTap(TapKind kind, QPointF position);
    void layoutAsRoot();
    bool isLayoutRoot() const;

    double m_width;
    double m_height;
    double m_minWidth = 0, m_maxWidth = kInfinity, m_minHeight = 0, m_maxHeight = kInfinity;
    Thickness m_margin;
    HAlign m_hAlign = HAlign::Stretch;
    VAlign m_vAlign = VAlign::Stretch;
    bool m_collapsed = false;
    int m_gridRow = 0, m_gridColumn = 0, m_gridRowSpan = 1, m_gridColumnSpan = 1;
    QPointF m_canvasPosition;
    QVariant m_tag;
    QString m_toolTip;

    std::vector<TapHandler> m_tapHandlers;
    std::vector<TapHandler> m_doubleTapHandlers;
    std::vector<PointerHandler> m_enterHandlers;
    std::vector<PointerHandler> m_exitHandlers;
    bool m_pressed = false;
    bool m_doublePending = false;
    bool m_pointerOver = false;

    bool m_measureDirty = true;
    bool m_layoutQueued = false;
    bool m_inLayout = false;
    QSizeF m_lastAvailable{-1, -1};
    QSizeF m_desired;
    QSizeF m_arrangedSize;
};

// Qt tells an element that the pointer entered it only when the pointer moves, so elements built
// under a pointer standing still are never told. The window is left and entered again where the
// pointer stands: what lies under it now is told it entered, what was under it before that it left.
// Nothing while a button is held or the pointer is outside the widget's window.
void reenterPointer(QWidget* widget);

// The plain-text tooltip window shared by all elements (a QLabel that never guesses rich text).
class ToolTipPopup {
public:
    static void show(const QString& text, const QPoint& globalPosition);
    static void hide();
    // The label, for tests: nullptr before the first tooltip.
    static QWidget* current();
};

} // namespace zq::ui
