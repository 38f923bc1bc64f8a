// Element base: layout protocol, routed input and the plain-text tooltip. UI thread only.
#include "ui/element.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

#include "ui/text.h"

namespace zq::ui {

namespace {

// The minimum wins over the maximum when they conflict: value 50 with minimum 100 and maximum 80
// gives 100, not 80.
double clampSize(double value, double minimum, double maximum)
{
    return std::max(minimum, std::min(value, maximum));
}

// A NaN explicit size means "as the content needs", so it sets no upper bound when combined with
// the maximum by std::min.
double orInfinity(double value)
{
    return std::isnan(value) ? kInfinity : value;
}

// NaN and infinities place at 0. Other values are clamped to ±1e8 before rounding so the result
// fits in an int.
int roundPixel(double v)
{
    if (!std::isfinite(v))
        return 0;
    return int(std::lround(std::clamp(v, -1.0e8, 1.0e8)));
}

} // namespace

// Width and height start as NaN, so the size comes from the content until set. Hover stays off
// until an enter or exit handler is added.
Element::Element(QWidget* parent) : QWidget(parent), m_width(std::nan("")), m_height(std::nan(""))
{
    setAttribute(Qt::WA_Hover, false);
}

Element::~Element() = default;

// Each layout setter marks this element and all its ancestors dirty. Without that, measure would
// return its cached size for an unchanged available size.
void Element::setWidth(double width)
{
    m_width = width;
    invalidateMeasure();
}
void Element::setHeight(double height)
{
    m_height = height;
    invalidateMeasure();
}
void Element::setMinWidth(double value)
{
    m_minWidth = value;
    invalidateMeasure();
}
void Element::setMaxWidth(double value)
{
    m_maxWidth = value;
    invalidateMeasure();
}
void Element::setMinHeight(double value)
{
    m_minHeight = value;
    invalidateMeasure();
}
void Element::setMaxHeight(double value)
{
    m_maxHeight = value;
    invalidateMeasure();
}
void Element::setMargin(const Thickness& margin)
{
    m_margin = margin;
    invalidateMeasure();
}
void Element::setHorizontalAlignment(HAlign alignment)
{
    m_hAlign = alignment;
    invalidateMeasure();
}
void Element::setVerticalAlignment(VAlign alignment)
{
    m_vAlign = alignment;
    invalidateMeasure();
}

// Visibility is only touched when there is a parent, since showing a parentless widget would open
// it as a window. A collapsed element still measures as zero through the flag alone.
void Element::setCollapsed(bool collapsed)
{
    if (m_collapsed == collapsed)
        return;
    m_collapsed = collapsed;
    if (parentWidget())
        setVisible(!collapsed);
    invalidateMeasure();
}

// Out-of-range values are pulled in rather than rejected: (-2, 3, 0, 2) stores row 0, column 3,
// row span 1, column span 2.
void Element::setGridPosition(int row, int column, int rowSpan, int columnSpan)
{
    m_gridRow = std::max(0, row);
    m_gridColumn = std::max(0, column);
    m_gridRowSpan = std::max(1, rowSpan);
    m_gridColumnSpan = std::max(1, columnSpan);
    invalidateMeasure();
}

void Element::setCanvasPosition(double left, double top)
{
    m_canvasPosition = QPointF(left, top);
    invalidateMeasure();
}

// Handlers only accumulate; there is no removal, and adding the same behaviour twice runs it
// twice.
void Element::onTapped(TapHandler handler)
{
    m_tapHandlers.push_back(std::move(handler));
}
void Element::onDoubleTapped(TapHandler handler)
{
    m_doubleTapHandlers.push_back(std::move(handler));
}
void Element::onPointerEntered(PointerHandler handler)
{
    m_enterHandlers.push_back(std::move(handler));
    setAttribute(Qt::WA_Hover, true);
}
void Element::onPointerExited(PointerHandler handler)
{
    m_exitHandlers.push_back(std::move(handler));
    setAttribute(Qt::WA_Hover, true);
}

void Element::setToolTipText(const QString& text)
{
    m_toolTip = text;
}

// The walk stops at a window boundary, so an element inside a separate top-level window lays out
// as its own root.
Element* Element::parentElement() const
{
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* e = dynamic_cast<Element*>(w))
            return e;
        if (w->isWindow())
            break;
    }
    return nullptr;
}

bool Element::isLayoutRoot() const
{
    return parentElement() == nullptr;
}

// ---- layout ----

QSizeF Element::measure(QSizeF available)
{
    // A collapsed element measures as zero without touching the cache or dirty mark, so it
    // measures afresh when uncollapsed.
    if (m_collapsed) {
        m_desired = QSizeF(0, 0);
        return m_desired;
    }
    // The cache holds only while nothing was invalidated and the same available size is offered
    // again.
    if (!m_measureDirty && available == m_lastAvailable)
        return m_desired;

    // The content is offered the available size less the margins, never below zero.
    const double availW = std::max(0.0, available.width() - m_margin.width());
    const double availH = std::max(0.0, available.height() - m_margin.height());
    // An explicit width both caps and floors what the content is offered. Width 500 with maximum
    // 300 gives an offer clamped to [300, 300].
    const double maxW = std::min(m_maxWidth, orInfinity(m_width));
    const double maxH = std::min(m_maxHeight, orInfinity(m_height));
    const double minW = std::isnan(m_width) ? m_minWidth : clampSize(m_width, m_minWidth, m_maxWidth);
    const double minH = std::isnan(m_height) ? m_minHeight : clampSize(m_height, m_minHeight, m_maxHeight);

    // Example: available 300 with margins 10+10, no explicit width, maximum 150. The content is
    // offered 150. If it wants 200, w is clamped to 150, and the desired width is 150+20 = 170.
    QSizeF content = measureOverride(QSizeF(clampSize(availW, minW, maxW), clampSize(availH, minH, maxH)));
    double w = std::isnan(m_width) ? content.width() : m_width;
    double h = std::isnan(m_height) ? content.height() : m_height;
    w = clampSize(w, m_minWidth, m_maxWidth);
    h = clampSize(h, m_minHeight, m_maxHeight);
    // The desired size never exceeds the available size, margins included, so a parent never gets
    // back more than it offered.
    w = std::min(w + m_margin.width(), available.width());
    h = std::min(h + m_margin.height(), available.height());
    m_desired = QSizeF(std::max(0.0, w), std::max(0.0, h));
    m_lastAvailable = available;
    m_measureDirty = false;
    return m_desired;
}

void Element::arrange(const QRectF& rect)
{
    if (m_collapsed)
        return;
    // The margins are taken off the slot first; the alignment then works inside what remains.
    const QRectF inner = rect.adjusted(m_margin.left, m_margin.top, -m_margin.right, -m_margin.bottom);
    const double fullW = std::max(0.0, inner.width());
    const double fullH = std::max(0.0, inner.height());
    const double desiredW = std::max(0.0, m_desired.width() - m_margin.width());
    const double desiredH = std::max(0.0, m_desired.height() - m_margin.height());

    // Stretch fills the slot only without an explicit size. Otherwise the desired size is used,
    // cut to the slot.
    double w = (m_hAlign == HAlign::Stretch && std::isnan(m_width)) ? fullW : std::min(desiredW, fullW);
    double h = (m_vAlign == VAlign::Stretch && std::isnan(m_height)) ? fullH : std::min(desiredH, fullH);
    if (!std::isnan(m_width))
        w = m_width;
    if (!std::isnan(m_height))
        h = m_height;
    w = clampSize(w, m_minWidth, m_maxWidth);
    h = clampSize(h, m_minHeight, m_maxHeight);

    double x = inner.left();
    double y = inner.top();
    // A Stretch element held narrower by a maximum or explicit size is centred: slot 300 with
    // maximum 200 gives w=200, x+=50.
    if (m_hAlign == HAlign::Center || (m_hAlign == HAlign::Stretch && w < fullW))
        x += (fullW - w) / 2;
    else if (m_hAlign == HAlign::Right)
        x += fullW - w;
    if (m_vAlign == VAlign::Center || (m_vAlign == VAlign::Stretch && h < fullH))
        y += (fullH - h) / 2;
    else if (m_vAlign == VAlign::Bottom)
        y += fullH - h;

    // Edges are rounded rather than the size, so neighbours meet without gaps. For x=10.4 and
    // w=20.3, left is 10, right is round(30.7)=31, and width is 21.
    const int left = roundPixel(x);
    const int top = roundPixel(y);
    const QRect geometryRect(left, top, std::max(0, roundPixel(x + w) - left), std::max(0, roundPixel(y + h) - top));
    // Set while moving the widget, so the resizeEvent that setGeometry may raise does not start a
    // second layout from here.
    m_inLayout = true;
    if (geometry() != geometryRect)
        setGeometry(geometryRect);
    m_arrangedSize = QSizeF(w, h);
    arrangeOverride(m_arrangedSize);
    m_inLayout = false;
}

// Every element up to the root is marked dirty, because a parent's cached size depends on its
// children's.
void Element::invalidateMeasure()
{
    Element* e = this;
    while (true) {
        e->m_measureDirty = true;
        Element* parent = e->parentElement();
        if (!parent)
            break;
        e = parent;
    }
    // A root inside a plain Qt layout tells it that its size hint changed.
    if (e->parentWidget())
        e->updateGeometry();
    // Trees not on screen are laid out when shown (or by updateLayout); building a page then costs
    // no queued layout per element.
    if (e->m_layoutQueued || !e->isVisible())
        return;
    // The flag allows one queued layout per root, however many invalidations arrive. The QPointer
    // lets the queued call notice the root was deleted.
    e->m_layoutQueued = true;
    QPointer<Element> root = e;
    QMetaObject::invokeMethod(
        e,
        [root] {
            // A layoutAsRoot run in the meantime (show, updateLayout) clears the flag, and the
            // queued call then does nothing.
            if (!root || !root->m_layoutQueued)
                return;
            root->m_layoutQueued = false;
            // Put into another tree since: that tree's root lays out instead.
            if (root->parentElement())
                root->invalidateMeasure();
            else
                root->layoutAsRoot();
        },
        Qt::QueuedConnection);
}

void Element::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Always: a tree rebuilt while hidden may have been measured since for Qt's size hint,
    // which clears the dirty mark, and kept its size, so nothing else would arrange it (the
    // stage's culling mark was left drawn over its stars).
    if (isLayoutRoot())
        layoutAsRoot();
}

// Lays out from the root whether or not anything was invalidated.
void Element::updateLayout()
{
    Element* e = this;
    while (Element* parent = e->parentElement())
        e = parent;
    e->layoutAsRoot();
}

// The root's own geometry comes from its Qt parent. It measures at its widget size and arranges
// its content straight into it, skipping its own margins and alignment.
void Element::layoutAsRoot()
{
    m_layoutQueued = false;
    // Guards against re-entry from a resize raised during this layout.
    if (m_inLayout)
        return;
    m_inLayout = true;
    const QSizeF size = QSizeF(width(), height());
    measure(size);
    m_arrangedSize = size;
    arrangeOverride(size);
    m_inLayout = false;
}

QSizeF Element::measureOverride(QSizeF)
{
    return QSizeF(0, 0);
}

void Element::arrangeOverride(QSizeF) {}

// Measuring at infinity caches that size and clears the dirty mark. The result is rounded up so
// content is never clipped: 10.2 gives 11.
QSize Element::sizeHint() const
{
    auto* self = const_cast<Element*>(this);
    const QSizeF d = self->measure(QSizeF(kInfinity, kInfinity));
    return QSize(int(std::ceil(d.width())), int(std::ceil(d.height())));
}

// Zero lets a Qt layout shrink the element below its size hint.
QSize Element::minimumSizeHint() const
{
    return QSize(0, 0);
}

// Only a root resized from outside lays out again; children are resized by their parent's arrange.
void Element::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!m_inLayout && isLayoutRoot())
        layoutAsRoot();
}

// ---- input ----

bool Element::event(QEvent* event)
{
    // Returning false with an empty tip leaves the help event unhandled, so no tooltip appears.
    if (event->type() == QEvent::ToolTip) {
        // A cut text without a tooltip of its own shows its whole text.
        QString tip = m_toolTip;
        if (const auto* text = dynamic_cast<const TextBlock*>(this); tip.isEmpty() && text && text->isTrimmed())
            tip = text->text();
        if (tip.isEmpty()) {
            event->ignore();
            return false;
        }
        ToolTipPopup::show(tip, static_cast<QHelpEvent*>(event)->globalPos());
        return true;
    }
    return QWidget::event(event);
}

// Only the left button starts a tap. Other buttons pass to the parent widget.
void Element::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    m_pressed = true;
}

// For a double click Qt sends press, release, double-click, release. This marks the second release
// as a double tap.
void Element::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    m_pressed = true;
    m_doublePending = true;
}

void Element::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed) {
        event->ignore();
        return;
    }
    event->accept();
    const bool isDouble = m_doublePending;
    m_pressed = false;
    m_doublePending = false;
    // Releasing outside the element cancels the tap, but the press state above is still cleared.
    if (!rect().contains(event->position().toPoint()))
        return;
    routeTap(isDouble ? TapKind::Double : TapKind::Single, event->position());
}

// The position stays in the original source's coordinates at every level. onOwnTap runs only for
// single taps.
void Element::routeTap(TapKind kind, QPointF position)
{
    TapArgs args;
    args.originalSource = this;
    args.position = position;
    QPointer<Element> current = this;
    while (current) {
        // Taken before the handlers run: a handler may clear the element's parent or itself.
        QPointer<Element> next = current->parentElement();
        if (kind == TapKind::Single)
            current->onOwnTap(args);
        if (!current)
            break;
        // Copied so a handler that adds handlers (or destroys the element) leaves this loop sound.
        const std::vector<TapHandler> handlers =
            kind == TapKind::Single ? current->m_tapHandlers : current->m_doubleTapHandlers;
        for (const TapHandler& handler : handlers) {
            handler(args);
            if (!current)
                break;
        }
        if (args.handled)
            break;
        current = next;
    }
}

void Element::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    // A repeated enter without a leave in between is ignored, so enter handlers run once per
    // visit.
    if (m_pointerOver)
        return;
    m_pointerOver = true;
    QPointer<Element> self = this;
    onPointerOverChanged();
    const std::vector<PointerHandler> handlers = m_enterHandlers;
    for (const PointerHandler& handler : handlers) {
        handler();
        if (!self)
            return;
    }
}

void Element::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    // The tooltip is hidden on every leave, even when the element had not counted the pointer as
    // over it.
    ToolTipPopup::hide();
    if (!m_pointerOver)
        return;
    m_pointerOver = false;
    QPointer<Element> self = this;
    onPointerOverChanged();
    const std::vector<PointerHandler> handlers = m_exitHandlers;
    for (const PointerHandler& handler : handlers) {
        handler();
        if (!self)
            return;
    }
}

// ---- tooltip ----

namespace {

QPointer<QLabel>& toolTipLabel()
{
    // Created on first show and shared by every element. The QPointer turns null if the label is
    // deleted.
    static QPointer<QLabel> label;
    return label;
}

} // namespace

void ToolTipPopup::show(const QString& text, const QPoint& globalPosition)
{
    QPointer<QLabel>& label = toolTipLabel();
    if (!label) {
        label = new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setMargin(6);
        label->setMaximumWidth(420);
        label->setObjectName("zqToolTip");
        // Goes with the application (a top-level widget nobody else would delete).
        qAddPostRoutine([] { delete toolTipLabel().data(); });
    }
    label->setText(text);
    label->adjustSize();
    // Placed below and right of the pointer (12, 18) so it does not sit under the cursor.
    label->move(globalPosition + QPoint(12, 18));
    label->show();
}

void ToolTipPopup::hide()
{
    if (QPointer<QLabel>& label = toolTipLabel())
        label->hide();
}

QWidget* ToolTipPopup::current()
{
    return toolTipLabel();
}

void reenterPointer(QWidget* widget)
{
    QWidget* window = widget ? widget->window() : nullptr;
    QWindow* handle = window && window->isVisible() ? window->windowHandle() : nullptr;
    // Does nothing while any mouse button is held, or when the widget's window is missing or
    // hidden.
    if (!handle || QGuiApplication::mouseButtons() != Qt::NoButton)
        return;
    const QPointF global(QCursor::pos());
    const QPointF local = handle->mapFromGlobal(global);
    const QWidget* modal = QApplication::activeModalWidget();
    // Also does nothing when the pointer is outside the window, a popup is open, or a modal widget
    // belongs to another window.
    if (!QRectF(QPointF(0, 0), QSizeF(handle->size())).contains(local) || QApplication::activePopupWidget() ||
        (modal && modal->window() != window))
        return;
    // Leave then enter goes to the window as a whole; Qt then works out which widgets now lie
    // under the pointer and tells each.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(handle, &leave);
    QEnterEvent enter(local, local, global);
    QCoreApplication::sendEvent(handle, &enter);
}

} // namespace zq::ui
