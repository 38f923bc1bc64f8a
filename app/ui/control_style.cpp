// The control style and the window palette (UI thread).
#include "ui/control_style.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>

#include "ui/theme.h"

namespace zq::ui {
namespace {

QColor brushColour(const char* key)
{
    // The colour is read under the theme in force at the time of the call, so callers see a theme
    // change only when they call again.
    return themeBrush(key)->effectiveColor();
}

// Qt's own style draws these parts from shades of the window colour, which on the dark
// background left an empty check box or radio button and a text box's frame all but invisible.
class ControlStyle : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        // Only the check and radio indicators and the line edit frame are drawn here; every other
        // primitive is left to the base style.
        switch (element) {
        case PE_IndicatorCheckBox:
        case PE_IndicatorRadioButton:
            drawIndicator(element == PE_IndicatorRadioButton, option, painter);
            return;
        case PE_FrameLineEdit:
            drawFrame(option, painter);
            return;
        default:
            QProxyStyle::drawPrimitive(element, option, painter, widget);
        }
    }

private:
    static void drawIndicator(bool radio, const QStyleOption* option, QPainter* painter)
    {
        const ControlColors c = controlColors();
        const bool enabled = option->state & State_Enabled;
        // State_NoChange is a tristate box's partly checked state; it counts as on, so it gets the
        // accent fill too.
        const bool on = option->state & (State_On | State_NoChange);
        // A disabled indicator uses the disabled text colour composited over the background, and
        // its accent falls back to that outline, so a checked disabled box shows no accent.
        const QColor outline = enabled ? c.outline : shownOver(brushColour("TextFillColorDisabledBrush"), c.background);
        const QColor accent = enabled ? c.accent : outline;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        // The 1.5 inset keeps the 1.5-wide antialiased stroke inside the option rect.
        const QRectF box = QRectF(option->rect).adjusted(1.5, 1.5, -1.5, -1.5);
        QPainterPath shape;
        if (radio)
            shape.addEllipse(box);
        else
            shape.addRoundedRect(box, 3, 3);
        // On, the shape is stroked and filled with the accent; off, it is outlined and filled with
        // the background.
        painter->setPen(QPen(on ? accent : outline, 1.5));
        painter->setBrush(on ? accent : c.background);
        painter->drawPath(shape);
        // Branch order matters: a radio that is on gets the dot, and since NoChange makes a radio
        // "on" too, a radio never reaches the dash branch.
        if (on && radio) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(c.onAccent);
            // The dot's radius is 22% of the box width, e.g. 4.4 for a box 20 wide.
            const double r = box.width() * 0.22;
            painter->drawEllipse(box.center(), r, r);
        } else if (option->state & State_NoChange) {
            painter->setPen(QPen(c.onAccent, 2, Qt::SolidLine, Qt::RoundCap));
            painter->drawLine(QPointF(box.left() + box.width() * 0.28, box.center().y()),
                              QPointF(box.right() - box.width() * 0.28, box.center().y()));
        } else if (on) {
            painter->setPen(QPen(c.onAccent, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            QPainterPath tick;
            // Tick points are fractions of the box, so the mark scales with the indicator.
            tick.moveTo(box.left() + box.width() * 0.24, box.top() + box.height() * 0.52);
            tick.lineTo(box.left() + box.width() * 0.43, box.top() + box.height() * 0.71);
            tick.lineTo(box.left() + box.width() * 0.77, box.top() + box.height() * 0.32);
            painter->setBrush(Qt::NoBrush);
            painter->drawPath(tick);
        }
        painter->restore();
    }

    static void drawFrame(const QStyleOption* option, QPainter* painter)
    {
        const ControlColors c = controlColors();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        // The frame turns accent while the text box has focus, otherwise it takes the outline
        // colour.
        painter->setPen(QPen(option->state & State_HasFocus ? c.accent : c.outline, 1));
        painter->setBrush(Qt::NoBrush);
        // The half-pixel inset puts the 1-wide pen on whole pixels and keeps it inside the rect.
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        painter->restore();
    }
};

// A window of its own (a tooltip, a menu, a dialog) takes nothing of the main window's palette: it
// drew in the computer's colours, light in the dark theme. Each takes the theme's when it shows.
class ThemedWindows : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Runs on every Show, so a window reopened after a theme change takes the new colours.
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            // Only top-level widgets are set; their children inherit the palette from them.
            if (widget->isWindow())
                widget->setPalette(themePalette(QApplication::palette()));
        }
        // Never consumes the event: showing goes on as normal, just with the palette already in
        // place.
        return false;
    }
};

} // namespace

ControlColors controlColors()
{
    ControlColors c;
    // Every colour below is composited over the background, so each is opaque and matches what is
    // actually seen on the window.
    c.background = brushColour("SolidBackgroundFillColorBaseBrush");
    c.text = shownOver(brushColour("TextFillColorPrimaryBrush"), c.background);
    c.placeholder = shownOver(brushColour("TextFillColorSecondaryBrush"), c.background);
    c.outline = shownOver(brushColour("ControlStrongStrokeColorDefaultBrush"), c.background);
    c.accent = shownOver(brushColour("AccentFillColorDefaultBrush"), c.background);
    // The tick and dot colour is composited over the accent, the colour it is drawn on.
    c.onAccent = shownOver(brushColour("TextOnAccentFillColorPrimaryBrush"), c.accent);
    return c;
}

Brush selectionFill()
{
    return themeBrush("SelectionFillColorBrush");
}

QPalette themePalette(QPalette palette)
{
    // The palette passed in keeps every role that is not set below.
    const ControlColors c = controlColors();
    // Qt's own tooltips (a plain button's) paint with the tooltip roles: the computer's pale yellow.
    for (QPalette::ColorRole role :
         {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase, QPalette::ToolTipBase})
        palette.setColor(role, c.background);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText})
        palette.setColor(role, c.text);
    palette.setColor(QPalette::PlaceholderText, c.placeholder);
    palette.setColor(QPalette::Highlight, c.accent);
    palette.setColor(QPalette::HighlightedText, c.onAccent);
    return palette;
}

void installControlStyle()
{
    // The type check keeps a second call from replacing a ControlStyle already installed.
    if (dynamic_cast<ControlStyle*>(QApplication::style()) == nullptr)
        QApplication::setStyle(new ControlStyle);
    // The QPointer clears itself when the filter is deleted with the application object, so a
    // later call installs a fresh one instead of using a dangling pointer.
    static QPointer<ThemedWindows> windows;
    if (!windows) {
        windows = new ThemedWindows(QApplication::instance());
        QApplication::instance()->installEventFilter(windows);
    }
}

} // namespace zq::ui
