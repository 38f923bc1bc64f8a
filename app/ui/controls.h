// Controls: Button in the kit's looks, Hyperlink, CheckBox, RadioGroup, NumberBox, ComboBox,
// TextBox, ProgressBar. Hosted Qt controls never interpret their text (no markup, no "&"
// mnemonics). Controls act on the user's click; values set in code notify nobody. UI thread only.
#pragma once

#include <cmath>
#include <functional>

#include <QStringList>

#include "ui/panels.h"
#include "ui/text.h"
#include "ui/theme.h"

class QAbstractSpinBox;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QButtonGroup;
class QTimer;

namespace zq::ui {

enum class ButtonLook { Standard, Accent, Subtle, Row };

class Button : public Element {
public:
    explicit Button(Element* content = nullptr, QWidget* parent = nullptr);
    // A button showing `text` in the body style.
    static Button* withText(const QString& text);

    void setContent(Element* content);
    Element* content() const { return m_content; }
    // "AccentButtonStyle", "RowButtonStyle" or anything else (standard).
    void setStyle(const Style& style);
    void setLook(ButtonLook look);
    ButtonLook look() const { return m_look; }
    void setBackground(Brush brush);
    void setPointerOverBackground(Brush brush);
    void setPressedBackground(Brush brush);
    void setBorderBrush(Brush brush);
    void setBorderThickness(const Thickness& thickness);
    void setCornerRadius(const CornerRadius& radius);
    void setPadding(const Thickness& padding);
    const Brush& currentBackground() const;

    void onClick(std::function<void()> handler);
    // Clicks as the user would (handlers run when enabled).
    void click();

protected:
    QSizeF measureOverride(QSizeF available) override;
    void arrangeOverride(QSizeF size) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void onOwnTap(TapArgs& args) override;
    void onPointerOverChanged() override { update(); }

private:
    void applyLook();

    QPointer<Element> m_content;
    ButtonLook m_look = ButtonLook::Standard;
    Brush m_background, m_overBackground, m_pressedBackground, m_border;
    Thickness m_borderThickness{1};
    CornerRadius m_radius{4};
    Thickness m_padding{11, 5, 11, 6};
    bool m_pressedLook = false;
    std::vector<std::function<void()>> m_clickHandlers;
};

// Text that acts as a link: accent colour, underlined under the pointer, a click handler.
class Hyperlink : public TextBlock {
public:
    explicit Hyperlink(const QString& text, QWidget* parent = nullptr);
    void onClick(std::function<void()> handler);

protected:
    void onOwnTap(TapArgs& args) override;
    void onPointerOverChanged() override;

private:
    std::vector<std::function<void()>> m_clickHandlers;
};

// An Element that holds one Qt control and asks for its size hint.
class HostedControl : public Element {
public:
    QWidget* control() const { return m_control; }

protected:
    HostedControl(QWidget* control, QWidget* parent);
    QSizeF measureOverride(QSizeF available) override;
    void arrangeOverride(QSizeF size) override;

    QWidget* m_control;
};

// "&" in a label would become a keyboard mnemonic in Qt; outside text must show as it is.
QString literalButtonText(const QString& text);

class CheckBox : public HostedControl {
public:
    explicit CheckBox(const QString& text = QString(), QWidget* parent = nullptr);
    void setText(const QString& text);
    void setChecked(bool checked);
    bool isChecked() const;
    void onClick(std::function<void(bool checked)> handler);
    QCheckBox* box() const;
};

class RadioGroup : public HostedControl {
public:
    explicit RadioGroup(const QStringList& items = {}, QWidget* parent = nullptr);
    void setItems(const QStringList& items);
    void setSelectedIndex(int index);
    int selectedIndex() const;
    int itemCount() const;
    QWidget* item(int index) const;
    void onSelect(std::function<void(int index)> handler);

private:
    QButtonGroup* m_group;
    std::vector<std::function<void(int)>> m_handlers;
};

// A number field with spin buttons. Empty reads as NaN; text that is no number is replaced by
// the last good value; values are kept within the bounds.
class NumberBox : public HostedControl {
public:
    explicit NumberBox(QWidget* parent = nullptr);
    void setMinimum(double minimum);
    void setMaximum(double maximum);
    void setSmallChange(double step);
    void setLargeChange(double step);
    void setValue(double value);
    double value() const;
    double minimum() const;
    double maximum() const;
    double smallChange() const;
    double largeChange() const;
    // Told of every change the user makes, with the new value (NaN when emptied).
    void onValueChanged(std::function<void(double)> handler);
    QAbstractSpinBox* spinBox() const;
};

class ComboBox : public HostedControl {
public:
    explicit ComboBox(const QStringList& items = {}, QWidget* parent = nullptr);
    void setItems(const QStringList& items);
    void setSelectedIndex(int index);
    int selectedIndex() const;
    void onSelectionChanged(std::function<void(int index)> handler);
    QComboBox* comboBox() const;
};

class TextBox : public HostedControl {
public:
    explicit TextBox(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;
    void setPlaceholderText(const QString& text);
    void onTextChanged(std::function<void(const QString&)> handler);
    // Keys the page wants first (Enter, Escape, Backspace...); true means the key was used.
    void onKey(std::function<bool(int key)> handler);
    bool hasKeyboardFocus() const;
    void focusNow();
    QLineEdit* lineEdit() const;

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    std::vector<std::function<bool(int)>> m_keyHandlers;
};

class ProgressBar : public Element {
public:
    explicit ProgressBar(QWidget* parent = nullptr);
    void setMaximum(double maximum);
    void setValue(double value);
    void setIndeterminate(bool indeterminate);
    double value() const { return m_value; }
    double maximum() const { return m_maximum; }
    bool indeterminate() const { return m_indeterminate; }
    // The filled part, 0 to 1 (what is drawn).
    double fraction() const;

protected:
    QSizeF measureOverride(QSizeF available) override;
    void paintEvent(QPaintEvent* event) override;

private:
    double m_value = 0;
    double m_maximum = 100;
    bool m_indeterminate = false;
    double m_phase = 0;
    QTimer* m_timer = nullptr;
};

} // namespace zq::ui
