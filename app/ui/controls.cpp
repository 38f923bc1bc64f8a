// Controls of the window. UI thread only.
#include "ui/controls.h"

#include <algorithm>

#include <QAbstractSpinBox>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/paint.h"

namespace zq::ui {

// ---- Button ----

Button::Button(Element* content, QWidget* parent) : Element(parent)
{
    // Strong focus lets tab and click focus the button, which keyboard clicks and the dotted focus
    // outline rely on.
    setFocusPolicy(Qt::StrongFocus);
    setContent(content);
    // Fills the brush fields for the default Standard look; without it the button would have no
    // background or border.
    applyLook();
}

Button* Button::withText(const QString& text)
{
    auto* label = new TextBlock(text);
    label->setStyle(themeStyle("BodyTextBlockStyle"));
    label->setHorizontalAlignment(HAlign::Center);
    label->setVerticalAlignment(VAlign::Center);
    return new Button(label);
}

void Button::setContent(Element* content)
{
    // Passing the content already held does nothing; otherwise the old content is hidden at once
    // and deleted later, outside any event it may be handling.
    if (m_content == content)
        return;
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = content;
    if (content) {
        content->setParent(this);
        // The button takes the pointer as a whole, as the original's buttons do.
        content->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        // A collapsed content stays hidden after being reparented.
        content->setVisible(!content->isCollapsed());
    }
    invalidateMeasure();
}

void Button::setStyle(const Style& style)
{
    // Matched on the style name alone; any other name, the empty one included, gives the Standard
    // look.
    if (style.name == "AccentButtonStyle")
        setLook(ButtonLook::Accent);
    else if (style.name == "RowButtonStyle")
        setLook(ButtonLook::Row);
    else
        setLook(ButtonLook::Standard);
}

void Button::setLook(ButtonLook look)
{
    // Even the same look is applied again, which replaces brushes set earlier through
    // setBackground and the other setters with theme brushes.
    m_look = look;
    applyLook();
}

void Button::applyLook()
{
    switch (m_look) {
    case ButtonLook::Standard:
        m_background = themeBrush("ControlFillColorDefaultBrush");
        m_overBackground = themeBrush("ControlFillColorSecondaryBrush");
        m_pressedBackground = themeBrush("ControlFillColorTransparentBrush");
        m_border = themeBrush("ButtonBorderBrush");
        m_borderThickness = Thickness(1);
        break;
    case ButtonLook::Accent:
        m_background = themeBrush("AccentFillColorDefaultBrush");
        m_overBackground = themeBrush("AccentFillColorSecondaryBrush");
        m_pressedBackground = themeBrush("AccentFillColorTertiaryBrush");
        m_border = themeBrush("AccentControlElevationBorderBrush");
        m_borderThickness = Thickness(1);
        // Only a TextBlock content is recoloured for the accent look; other content keeps its own
        // colours.
        if (auto* text = dynamic_cast<TextBlock*>(m_content.data()))
            text->setForeground(themeBrush("TextOnAccentFillColorPrimaryBrush"));
        break;
    case ButtonLook::Subtle:
    case ButtonLook::Row:
        m_background = themeBrush("SubtleFillColorTransparentBrush");
        m_overBackground = themeBrush("SubtleFillColorSecondaryBrush");
        m_pressedBackground = themeBrush("SubtleFillColorTertiaryBrush");
        // A null border makes paintEvent skip the border ring.
        m_border = nullptr;
        m_borderThickness = Thickness(0);
        break;
    }
    // Row also sets padding and stretches the button and its content across the width; the other
    // looks leave padding and alignment as they find them.
    if (m_look == ButtonLook::Row) {
        m_padding = Thickness(12, 8, 12, 8);
        setHorizontalAlignment(HAlign::Stretch);
        if (m_content)
            m_content->setHorizontalAlignment(HAlign::Stretch);
    }
    invalidateMeasure();
    update();
}

void Button::setBackground(Brush brush)
{
    m_background = std::move(brush);
    update();
}
void Button::setPointerOverBackground(Brush brush)
{
    m_overBackground = std::move(brush);
    update();
}
void Button::setPressedBackground(Brush brush)
{
    m_pressedBackground = std::move(brush);
    update();
}
void Button::setBorderBrush(Brush brush)
{
    m_border = std::move(brush);
    update();
}
void Button::setBorderThickness(const Thickness& thickness)
{
    m_borderThickness = thickness;
    // The thickness is part of measureOverride's size, so the button is measured again.
    invalidateMeasure();
}
void Button::setCornerRadius(const CornerRadius& radius)
{
    m_radius = radius;
    update();
}
void Button::setPadding(const Thickness& padding)
{
    m_padding = padding;
    invalidateMeasure();
}

const Brush& Button::currentBackground() const
{
    // Pressed wins over pointer-over; a null pressed or over brush falls through to the next state
    // and finally to the plain background.
    if (m_pressedLook && m_pressedBackground)
        return m_pressedBackground;
    if (isPointerOver() && m_overBackground)
        return m_overBackground;
    return m_background;
}

void Button::onClick(std::function<void()> handler)
{
    m_clickHandlers.push_back(std::move(handler));
}

void Button::click()
{
    if (!isEnabled())
        return;
    // A handler may delete the button; the QPointer then reads null and the loop stops before
    // touching its members.
    QPointer<Button> self = this;
    // The loop runs over a copy, so a handler that adds handlers cannot invalidate it.
    const auto handlers = m_clickHandlers;
    for (const auto& handler : handlers) {
        handler();
        if (!self)
            return;
    }
}

void Button::onOwnTap(TapArgs& args)
{
    // A button keeps its tap: the row or card behind it does not see it.
    args.handled = true;
    click();
}

void Button::mousePressEvent(QMouseEvent* event)
{
    Element::mousePressEvent(event);
    // Only the left button shows the pressed look; any release clears it.
    if (event->button() == Qt::LeftButton) {
        m_pressedLook = true;
        update();
    }
}

void Button::mouseReleaseEvent(QMouseEvent* event)
{
    m_pressedLook = false;
    update();
    Element::mouseReleaseEvent(event);
}

void Button::keyPressEvent(QKeyEvent* event)
{
    // Space, Return and Enter click at once without showing the pressed look; other keys go to
    // Element.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        event->accept();
        return;
    }
    Element::keyPressEvent(event);
}

QSizeF Button::measureOverride(QSizeF available)
{
    // Padding and border add on both axes: the default padding 11,5,11,6 with border 1 adds 24 to
    // the width and 13 to the height.
    const double extraW = m_padding.width() + m_borderThickness.width();
    const double extraH = m_padding.height() + m_borderThickness.height();
    QSizeF content(0, 0);
    // The content is offered what is left after padding and border, never less than zero.
    if (m_content)
        content = m_content->measure(
            QSizeF(std::max(0.0, available.width() - extraW), std::max(0.0, available.height() - extraH)));
    return QSizeF(content.width() + extraW, content.height() + extraH);
}

void Button::arrangeOverride(QSizeF size)
{
    if (!m_content)
        return;
    // The content is placed inside border and padding, its size clamped at zero when the button is
    // smaller than both.
    const double left = m_padding.left + m_borderThickness.left;
    const double top = m_padding.top + m_borderThickness.top;
    m_content->arrange(QRectF(left, top, std::max(0.0, size.width() - left - m_padding.right - m_borderThickness.right),
                              std::max(0.0, size.height() - top - m_padding.bottom - m_borderThickness.bottom)));
}

void Button::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // A disabled button is drawn at 45% opacity, affecting background, border and focus outline
    // alike.
    painter.setOpacity(isEnabled() ? 1.0 : 0.45);
    const QRectF r(0, 0, width(), height());
    const QPainterPath outer = roundedRectPath(r, m_radius);
    // A null background paints nothing, leaving what is behind visible.
    if (const Brush& bg = currentBackground())
        painter.fillPath(outer, bg->effectiveColor());
    // The border is filled as the ring between outer and inner paths rather than stroked, so each
    // side can have its own thickness.
    if (m_border && m_borderThickness != Thickness(0)) {
        const QRectF inner = r.adjusted(m_borderThickness.left, m_borderThickness.top, -m_borderThickness.right,
                                        -m_borderThickness.bottom);
        // Inner corners are one less than the outer, clamped at zero, e.g. radius 4 gives 3.
        const CornerRadius innerRadius(std::max(0.0, m_radius.topLeft - 1), std::max(0.0, m_radius.topRight - 1),
                                       std::max(0.0, m_radius.bottomRight - 1), std::max(0.0, m_radius.bottomLeft - 1));
        painter.fillPath(outer.subtracted(roundedRectPath(inner, innerRadius)), m_border->effectiveColor());
    }
    // The dotted focus outline follows the corner shape, 1.5 inside the edge.
    if (hasFocus()) {
        painter.setPen(QPen(themeBrush("TextFillColorPrimaryBrush")->effectiveColor(), 1, Qt::DotLine));
        painter.drawPath(roundedRectPath(r.adjusted(1.5, 1.5, -1.5, -1.5), m_radius));
    }
}

// ---- Hyperlink ----

Hyperlink::Hyperlink(const QString& text, QWidget* parent) : TextBlock(text, parent)
{
    setForeground(themeBrush("AccentTextFillColorPrimaryBrush"));
    setCursor(Qt::PointingHandCursor);
    // WA_Hover makes Qt deliver hover events to the widget.
    setAttribute(Qt::WA_Hover, true);
}

void Hyperlink::onClick(std::function<void()> handler)
{
    m_clickHandlers.push_back(std::move(handler));
}

void Hyperlink::onOwnTap(TapArgs& args)
{
    // With no handlers the tap is left unhandled, so a row or card behind the link still receives
    // it.
    if (m_clickHandlers.empty())
        return;
    args.handled = true;
    QPointer<Hyperlink> self = this;
    const auto handlers = m_clickHandlers;
    for (const auto& handler : handlers) {
        handler();
        if (!self)
            return;
    }
}

void Hyperlink::onPointerOverChanged()
{
    setUnderline(isPointerOver());
}

// ---- hosted controls ----

QString literalButtonText(const QString& text)
{
    // Doubling '&' makes Qt show it literally, e.g. "Q&A" becomes "Q&&A" and shows as Q&A.
    QString out = text;
    out.replace('&', QStringLiteral("&&"));
    return out;
}

HostedControl::HostedControl(QWidget* control, QWidget* parent) : Element(parent), m_control(control)
{
    // As a child, the Qt control is deleted together with this element.
    control->setParent(this);
}

QSizeF HostedControl::measureOverride(QSizeF available)
{
    // The larger of size hint and minimum size hint, capped by the space offered, e.g. hint 120×30
    // in 100 wide gives 100×30.
    const QSize hint = m_control->sizeHint().expandedTo(m_control->minimumSizeHint());
    return QSizeF(std::min(double(hint.width()), available.width()),
                  std::min(double(hint.height()), available.height()));
}

void HostedControl::arrangeOverride(QSizeF size)
{
    // The control fills the element; fractional sizes are truncated to whole pixels.
    m_control->setGeometry(0, 0, int(size.width()), int(size.height()));
}

// ---- CheckBox ----

CheckBox::CheckBox(const QString& text, QWidget* parent) : HostedControl(new QCheckBox, parent)
{
    setText(text);
}

QCheckBox* CheckBox::box() const
{
    return static_cast<QCheckBox*>(m_control);
}

void CheckBox::setText(const QString& text)
{
    box()->setText(literalButtonText(text));
    invalidateMeasure();
}

void CheckBox::setChecked(bool checked)
{
    // The blocker keeps toggled and related signals from firing for a change made in code.
    const QSignalBlocker block(box());
    box()->setChecked(checked);
}

bool CheckBox::isChecked() const
{
    return box()->isChecked();
}

void CheckBox::onClick(std::function<void(bool)> handler)
{
    // QCheckBox emits clicked for user clicks, not for setChecked; the connection is dropped when
    // this element is destroyed.
    QObject::connect(box(), &QCheckBox::clicked, this,
                     [handler = std::move(handler)](bool checked) { handler(checked); });
}

// ---- RadioGroup ----

RadioGroup::RadioGroup(const QStringList& items, QWidget* parent)
    : HostedControl(new QWidget, parent), m_group(new QButtonGroup(this))
{
    auto* layout = new QVBoxLayout(m_control);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // idClicked reports user clicks only, with the button's id, which setItems makes its index in
    // the list.
    QObject::connect(m_group, &QButtonGroup::idClicked, this, [this](int id) {
        QPointer<RadioGroup> self = this;
        const auto handlers = m_handlers;
        for (const auto& handler : handlers) {
            handler(id);
            if (!self)
                return;
        }
    });
    setItems(items);
}

void RadioGroup::setItems(const QStringList& items)
{
    // Old buttons leave the group before the new ones join, so their ids cannot clash; they are
    // hidden now and deleted later.
    for (QAbstractButton* b : m_group->buttons()) {
        m_group->removeButton(b);
        b->hide();
        b->deleteLater();
    }
    for (int i = 0; i < items.size(); ++i) {
        auto* radio = new QRadioButton(literalButtonText(items[i]), m_control);
        m_control->layout()->addWidget(radio);
        m_group->addButton(radio, i);
    }
    invalidateMeasure();
}

void RadioGroup::setSelectedIndex(int index)
{
    // An index with no button, e.g. -1 or past the end, leaves the selection as it is.
    if (QAbstractButton* b = m_group->button(index)) {
        const QSignalBlocker block(m_group);
        b->setChecked(true);
    }
}

int RadioGroup::selectedIndex() const
{
    // -1 when no button is checked, as after setItems.
    return m_group->checkedId();
}

int RadioGroup::itemCount() const
{
    return int(m_group->buttons().size());
}

QWidget* RadioGroup::item(int index) const
{
    return m_group->button(index);
}

void RadioGroup::onSelect(std::function<void(int)> handler)
{
    m_handlers.push_back(std::move(handler));
}

// ---- NumberBox ----

namespace {

class NumberSpin : public QAbstractSpinBox {
public:
    NumberSpin()
    {
        setKeyboardTracking(false);
        setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
        QObject::connect(this, &QAbstractSpinBox::editingFinished, this, [this] { commitText(); });
        showValue();
    }

    // Fields are read and written directly by NumberBox; bounds take effect through
    // setValueQuietly.
    double minimum = 0, maximum = 100, smallChange = 1, largeChange = 10;
    double value = 0;
    std::vector<std::function<void(double)>> handlers;

    void setValueQuietly(double v)
    {
        // NaN passes through as the empty value; otherwise the value is clamped, with the upper
        // bound raised to the minimum so std::clamp gets a valid range, e.g. min 10, max 5, value
        // 7 gives 10.
        value = std::isnan(v) ? v : std::clamp(v, minimum, std::max(minimum, maximum));
        showValue();
    }

    // Arrow keys, spin buttons and the wheel step through here, by smallChange per step.
    void stepBy(int steps) override { stepByAmount(steps * smallChange); }

    QSize sizeHint() const override
    {
        QSize s = QAbstractSpinBox::sizeHint();
        // At least wide enough for seven digits plus 40 pixels.
        s.setWidth(std::max(s.width(), fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 40));
        return s;
    }

protected:
    StepEnabled stepEnabled() const override
    {
        // Both directions stay enabled at the bounds; clamping, not disabled buttons, keeps the
        // value in range.
        if (!isEnabled())
            return StepNone;
        return StepUpEnabled | StepDownEnabled;
    }

    // Any text counts as Intermediate, so typing is never blocked; parsing happens only in
    // commitText.
    QValidator::State validate(QString&, int&) const override { return QValidator::Intermediate; }

    void keyPressEvent(QKeyEvent* event) override
    {
        // Page Up and Page Down step by largeChange instead of smallChange.
        if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
            stepByAmount(event->key() == Qt::Key_PageUp ? largeChange : -largeChange);
            event->accept();
            return;
        }
        QAbstractSpinBox::keyPressEvent(event);
    }

private:
    void stepByAmount(double amount)
    {
        // Typed text is committed first so the step starts from what is shown; an empty box steps
        // from 0, e.g. empty plus smallChange 1 gives 1.
        commitText();
        const double base = std::isnan(value) ? 0 : value;
        userSet(base + amount);
    }

    void commitText()
    {
        const QString text = lineEdit()->text().trimmed();
        // Clearing the box sets NaN and tells handlers, as for any other change.
        if (text.isEmpty()) {
            userSet(std::nan(""));
            return;
        }
        bool ok = false;
        // The C locale makes the dot the decimal separator whatever the system locale, so "1,5"
        // fails to parse.
        const double typed = QLocale::c().toDouble(text, &ok);
        // Infinite values are refused as well as text that does not parse.
        if (!ok || !std::isfinite(typed)) {
            showValue(); // input that is no number is replaced by the last good value
            return;
        }
        userSet(typed);
    }

    void userSet(double v)
    {
        const double before = value;
        setValueQuietly(v);
        // NaN never equals NaN, so two NaNs are matched explicitly; otherwise clearing an empty
        // box would notify handlers again.
        const bool same = (std::isnan(before) && std::isnan(value)) || before == value;
        if (same)
            return;
        QPointer<NumberSpin> self = this;
        const auto copy = handlers;
        for (const auto& handler : copy) {
            handler(value);
            if (!self)
                return;
        }
    }

    void showValue()
    {
        const QSignalBlocker block(lineEdit());
        // Up to 15 significant digits in general format, e.g. 0.1 shows as "0.1"; the blocker
        // keeps this rewrite from counting as an edit.
        lineEdit()->setText(std::isnan(value) ? QString() : QLocale::c().toString(value, 'g', 15));
    }
};

} // namespace

NumberBox::NumberBox(QWidget* parent) : HostedControl(new NumberSpin, parent)
{
    setMinWidth(160);
    setHorizontalAlignment(HAlign::Left);
}

QAbstractSpinBox* NumberBox::spinBox() const
{
    return static_cast<QAbstractSpinBox*>(m_control);
}

void NumberBox::setMinimum(double minimum)
{
    auto* s = static_cast<NumberSpin*>(m_control);
    s->minimum = minimum;
    // The current value is clamped again to the new bound, without telling handlers.
    s->setValueQuietly(s->value);
}
void NumberBox::setMaximum(double maximum)
{
    auto* s = static_cast<NumberSpin*>(m_control);
    s->maximum = maximum;
    s->setValueQuietly(s->value);
}
void NumberBox::setSmallChange(double step)
{
    static_cast<NumberSpin*>(m_control)->smallChange = step;
}
void NumberBox::setLargeChange(double step)
{
    static_cast<NumberSpin*>(m_control)->largeChange = step;
}
void NumberBox::setValue(double value)
{
    static_cast<NumberSpin*>(m_control)->setValueQuietly(value);
}
double NumberBox::value() const
{
    return static_cast<NumberSpin*>(m_control)->value;
}
double NumberBox::minimum() const
{
    return static_cast<NumberSpin*>(m_control)->minimum;
}
double NumberBox::maximum() const
{
    return static_cast<NumberSpin*>(m_control)->maximum;
}
double NumberBox::smallChange() const
{
    return static_cast<NumberSpin*>(m_control)->smallChange;
}
double NumberBox::largeChange() const
{
    return static_cast<NumberSpin*>(m_control)->largeChange;
}
void NumberBox::onValueChanged(std::function<void(double)> handler)
{
    static_cast<NumberSpin*>(m_control)->handlers.push_back(std::move(handler));
}

// ---- ComboBox ----

ComboBox::ComboBox(const QStringList& items, QWidget* parent) : HostedControl(new QComboBox, parent)
{
    setItems(items);
}

QComboBox* ComboBox::comboBox() const
{
    return static_cast<QComboBox*>(m_control);
}

void ComboBox::setItems(const QStringList& items)
{
    // The blocker keeps clearing and refilling from emitting index changes, and the list starts
    // with nothing selected.
    const QSignalBlocker block(comboBox());
    comboBox()->clear();
    comboBox()->addItems(items);
    comboBox()->setCurrentIndex(-1);
    invalidateMeasure();
}

void ComboBox::setSelectedIndex(int index)
{
    const QSignalBlocker block(comboBox());
    // An index outside the items selects nothing (-1).
    comboBox()->setCurrentIndex(index >= 0 && index < comboBox()->count() ? index : -1);
}

int ComboBox::selectedIndex() const
{
    return comboBox()->currentIndex();
}

void ComboBox::onSelectionChanged(std::function<void(int)> handler)
{
    // activated is emitted only for a choice the user makes, not for setCurrentIndex.
    QObject::connect(comboBox(), &QComboBox::activated, this,
                     [handler = std::move(handler)](int index) { handler(index); });
}

// ---- TextBox ----

TextBox::TextBox(QWidget* parent) : HostedControl(new QLineEdit, parent)
{
    // The filter lets key handlers see each key before the line edit does.
    lineEdit()->installEventFilter(this);
}

QLineEdit* TextBox::lineEdit() const
{
    return static_cast<QLineEdit*>(m_control);
}

void TextBox::setText(const QString& text)
{
    // The blocker silences the line edit's signals for text set in code.
    const QSignalBlocker block(lineEdit());
    lineEdit()->setText(text);
}

QString TextBox::text() const
{
    return lineEdit()->text();
}

void TextBox::setPlaceholderText(const QString& text)
{
    lineEdit()->setPlaceholderText(text);
}

void TextBox::onTextChanged(std::function<void(const QString&)> handler)
{
    // textEdited fires for the user's edits only, not for setText.
    QObject::connect(lineEdit(), &QLineEdit::textEdited, this,
                     [handler = std::move(handler)](const QString& text) { handler(text); });
}

void TextBox::onKey(std::function<bool(int)> handler)
{
    m_keyHandlers.push_back(std::move(handler));
}

bool TextBox::hasKeyboardFocus() const
{
    return lineEdit()->hasFocus();
}

void TextBox::focusNow()
{
    lineEdit()->setFocus(Qt::OtherFocusReason);
}

bool TextBox::eventFilter(QObject* watched, QEvent* event)
{
    // Only key presses on the line edit are looked at, and only when a handler is registered.
    if (watched == lineEdit() && event->type() == QEvent::KeyPress && !m_keyHandlers.empty()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        QPointer<TextBox> self = this;
        const auto handlers = m_keyHandlers;
        for (const auto& handler : handlers) {
            // The first handler returning true consumes the key and the line edit never sees it;
            // if a handler deleted this TextBox the key is consumed as well.
            if (handler(key))
                return true;
            if (!self)
                return true;
        }
    }
    return HostedControl::eventFilter(watched, event);
}

// ---- ProgressBar ----

ProgressBar::ProgressBar(QWidget* parent) : Element(parent)
{
    setMinHeight(4);
}

void ProgressBar::setMaximum(double maximum)
{
    m_maximum = maximum;
    update();
}

void ProgressBar::setValue(double value)
{
    m_value = value;
    update();
}

void ProgressBar::setIndeterminate(bool indeterminate)
{
    m_indeterminate = indeterminate;
    // The timer is made on the first switch to indeterminate and kept afterwards, only started and
    // stopped.
    if (indeterminate && !m_timer) {
        m_timer = new QTimer(this);
        QObject::connect(m_timer, &QTimer::timeout, this, [this] {
            // The phase runs from 0 to 1.3 in steps of 0.02, so a sweep takes 65 ticks, about 2.1
            // s at 33 ms.
            m_phase = std::fmod(m_phase + 0.02, 1.3);
            update();
        });
    }
    if (m_timer) {
        if (indeterminate)
            m_timer->start(33);
        else
            m_timer->stop();
    }
    update();
}

double ProgressBar::fraction() const
{
    // The negated comparison also catches a NaN maximum; zero or negative maxima and a NaN value
    // draw nothing.
    if (!(m_maximum > 0) || std::isnan(m_value))
        return 0;
    // e.g. 30 of 100 gives 0.3; values above the maximum fill the whole bar.
    return std::clamp(m_value / m_maximum, 0.0, 1.0);
}

QSizeF ProgressBar::measureOverride(QSizeF available)
{
    // With unbounded width offered, 100 is asked for; the height is always 4.
    return QSizeF(std::isfinite(available.width()) ? available.width() : 100, 4);
}

void ProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double h = height();
    // A 1-pixel track centred vertically under the fill.
    const QRectF track(0, (h - 1) / 2, width(), 1);
    painter.fillRect(track, themeBrush("ControlStrongStrokeColorDefaultBrush")->effectiveColor());
    QRectF fill;
    // The indeterminate segment is 0.3 wide and its left edge moves from -0.3 to 1.0 times the
    // width, so phase 0 is just off the left and 1.3 just off the right.
    if (m_indeterminate)
        fill = QRectF((m_phase - 0.3) * width(), 0, 0.3 * width(), h);
    else
        fill = QRectF(0, 0, fraction() * width(), h);
    // The clip cuts off the part of the segment that lies beyond either end.
    painter.setClipRect(rect());
    // A radius of half the height gives the fill rounded ends.
    painter.fillPath(roundedRectPath(fill, CornerRadius(h / 2)),
                     themeBrush("AccentFillColorDefaultBrush")->effectiveColor());
}

} // namespace zq::ui
