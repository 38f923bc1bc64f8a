// Controls driven with QTest: buttons keep their tap from the row behind, the number box's typing
// rules, and controls that report only what the user did.
#include <cmath>
#include <memory>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include "ui/controls.h"

using namespace zq::ui;

// The button marks its tap handled, so the row's handler runs only for the label. Space on a
// focused button clicks it. Once disabled, neither a mouse click nor click() counts.
TEST(Button, InsideAClickableRowKeepsItsTap)
{
    // A row (Border with a tap handler) holding a button and some text.
    auto row = std::make_unique<Border>();
    auto* stack = new StackPanel(Orientation::Horizontal);
    auto* button = Button::withText("Remove");
    auto* label = new TextBlock("IMG_0001.jpg");
    stack->add(button);
    stack->add(label);
    row->setChild(stack);
    row->resize(400, 40);
    row->show();
    row->updateLayout();
    int rowTaps = 0, clicks = 0;
    row->onTapped([&](TapArgs&) { ++rowTaps; });
    button->onClick([&] { ++clicks; });

    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(rowTaps, 0) << "the button marks its tap handled";
    QTest::mouseClick(label, Qt::LeftButton, {}, label->rect().center());
    EXPECT_EQ(rowTaps, 1);

    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(clicks, 2);
    button->setEnabled(false);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    button->click();
    EXPECT_EQ(clicks, 2) << "a disabled button does nothing";
}

// The handler replaces the panel that holds the button while the click is still being delivered.
// The button must be gone once deferred deletes are sent, and the click must not crash on the way
// back.
TEST(Button, ClickHandlerMayDestroyTheButtonsPanel)
{
    auto host = std::make_unique<Border>();
    auto* panel = new StackPanel;
    auto* button = Button::withText("Close");
    panel->add(button);
    host->setChild(panel);
    host->resize(200, 60);
    host->show();
    host->updateLayout();
    QPointer<Button> watch = button;
    button->onClick([&] { host->setChild(new TextBlock("closed")); });
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
}

// The style key alone sets the look. The accent look takes the accent fill, and the row look
// stretches across.
TEST(Button, LooksFollowTheStyleAndThePointer)
{
    auto accent = std::unique_ptr<Button>(Button::withText("Import"));
    accent->setStyle(themeStyle("AccentButtonStyle"));
    EXPECT_EQ(accent->look(), ButtonLook::Accent);
    EXPECT_EQ(accent->currentBackground()->color, themeBrush("AccentFillColorDefaultBrush")->color);
    auto row = std::unique_ptr<Button>(Button::withText("Open"));
    row->setStyle(themeStyle("RowButtonStyle"));
    EXPECT_EQ(row->look(), ButtonLook::Row);
    EXPECT_EQ(row->horizontalAlignment(), HAlign::Stretch);
}

namespace {

// The value is set before the handler is attached, so the starting value is never recorded as a
// change. Large change is ten small steps.
struct NumberBoxFixture {
    std::unique_ptr<NumberBox> box = std::make_unique<NumberBox>();
    std::vector<double> changes;

    NumberBoxFixture(double value, double minimum, double maximum, double step)
    {
        box->setMinimum(minimum);
        box->setMaximum(maximum);
        box->setSmallChange(step);
        box->setLargeChange(10 * step);
        box->setValue(value);
        box->onValueChanged([this](double v) { changes.push_back(v); });
        box->resize(160, 32);
        box->show();
        box->updateLayout();
    }
    // The text field inside the spin box, which the key clicks go to.
    QLineEdit* edit() const { return box->spinBox()->findChild<QLineEdit*>(); }
    // Selecting all first makes the typed text replace the old value. An empty text is sent as a
    // single Backspace, and Return commits the entry.
    void type(const QString& text)
    {
        edit()->selectAll();
        if (text.isEmpty())
            QTest::keyClick(edit(), Qt::Key_Backspace);
        else
            QTest::keyClicks(edit(), text);
        QTest::keyClick(edit(), Qt::Key_Return);
    }
};

} // namespace

// Each step's outcome depends on the state left by the ones before. Worked: 9999 is held at the
// maximum 500, and "abc" restores 500 without a change. Arrow up on an empty box steps from 0 to
// 10, and page up adds 100 to reach 110. Two page downs give 10, then stay held at 10, so the
// count rises only once, to 6.
TEST(NumberBox, TypingStepsAndBounds)
{
    NumberBoxFixture f(100, 10, 500, 10);
    EXPECT_EQ(f.edit()->text(), "100");
    EXPECT_TRUE(f.changes.empty()) << "the initial value is not a change";

    struct Step {
        const char* fault;
        std::function<void()> act;
        double expectedValue; // NaN: empty
        size_t expectedChanges;
    };
    const Step steps[] = {
        {"a decimal is passed on as typed", [&] { f.type("12.5"); }, 12.5, 1},
        {"above the maximum is held at it", [&] { f.type("9999"); }, 500, 2},
        {"not a number restores the last value", [&] { f.type("abc"); }, 500, 2},
        {"emptied reads NaN", [&] { f.type(""); }, std::nan(""), 3},
        {"arrow up steps from zero when empty", [&] { QTest::keyClick(f.edit(), Qt::Key_Up); }, 10, 4},
        {"page up steps ten times", [&] { QTest::keyClick(f.edit(), Qt::Key_PageUp); }, 110, 5},
        {"page down below the minimum is held, and no change is reported twice",
         [&] {
             QTest::keyClick(f.edit(), Qt::Key_PageDown);
             QTest::keyClick(f.edit(), Qt::Key_PageDown);
         },
         10, 6},
    };
    for (const Step& step : steps) {
        step.act();
        if (std::isnan(step.expectedValue))
            EXPECT_TRUE(std::isnan(f.box->value())) << step.fault;
        else
            EXPECT_EQ(f.box->value(), step.expectedValue) << step.fault;
        EXPECT_EQ(f.changes.size(), step.expectedChanges) << step.fault;
    }
    EXPECT_EQ(f.edit()->text(), "10");
}

// Setting values from code never calls a handler; only user input does. Unchecking by mouse
// reports false, clicking the third radio reports 2, Down in the combo reports 1, and typing "!"
// reports "kept!".
TEST(Controls, ReportOnlyWhatTheUserDid)
{
    CheckBox check("Keep originals");
    check.resize(200, 30);
    check.show();
    check.updateLayout();
    std::vector<bool> checks;
    check.onClick([&](bool on) { checks.push_back(on); });
    check.setChecked(true);
    EXPECT_TRUE(checks.empty());
    QTest::mouseClick(check.box(), Qt::LeftButton, {}, QPoint(8, check.box()->height() / 2));
    EXPECT_EQ(checks, std::vector<bool>{false});

    RadioGroup radios({"Follow the computer", "Light", "Dark"});
    radios.resize(200, 100);
    radios.show();
    radios.updateLayout();
    std::vector<int> picks;
    radios.onSelect([&](int i) { picks.push_back(i); });
    radios.setSelectedIndex(0);
    EXPECT_EQ(radios.selectedIndex(), 0);
    auto* dark = static_cast<QRadioButton*>(radios.item(2));
    QTest::mouseClick(dark, Qt::LeftButton, {}, QPoint(8, dark->height() / 2));
    EXPECT_EQ(picks, std::vector<int>{2});

    ComboBox combo({"Newest", "Oldest", "Best"});
    combo.resize(200, 30);
    combo.show();
    combo.updateLayout();
    std::vector<int> chosen;
    combo.onSelectionChanged([&](int i) { chosen.push_back(i); });
    combo.setSelectedIndex(0);
    EXPECT_TRUE(chosen.empty());
    combo.comboBox()->setFocus();
    QTest::keyClick(combo.comboBox(), Qt::Key_Down);
    EXPECT_EQ(chosen, std::vector<int>{1});

    TextBox box;
    box.resize(200, 30);
    box.show();
    box.updateLayout();
    std::vector<QString> edits;
    std::vector<int> keys;
    box.onTextChanged([&](const QString& t) { edits.push_back(t); });
    box.onKey([&](int key) {
        keys.push_back(key);
        // Returning true for Return tells the box the key was taken.
        return key == Qt::Key_Return;
    });
    box.setText("kept");
    EXPECT_TRUE(edits.empty());
    box.focusNow();
    box.lineEdit()->end(false);
    QTest::keyClicks(box.lineEdit(), "!");
    QTest::keyClick(box.lineEdit(), Qt::Key_Return);
    EXPECT_EQ(edits, std::vector<QString>{"kept!"});
    EXPECT_EQ(keys.back(), Qt::Key_Return);
}

// The fraction is value over maximum clamped to 0..1: 50/100 is 0.5 and 150/100 is 1. A negative
// value, a zero maximum or a NaN on either side gives 0.
TEST(Controls, ProgressFractionStaysInRange)
{
    ProgressBar bar;
    struct Row {
        const char* fault;
        double value, maximum, expected;
    };
    const Row rows[] = {
        {"half", 50, 100, 0.5},    {"over the maximum", 150, 100, 1},   {"negative", -5, 100, 0},
        {"zero maximum", 5, 0, 0}, {"NaN value", std::nan(""), 100, 0}, {"NaN maximum", 5, std::nan(""), 0},
    };
    for (const Row& row : rows) {
        bar.setMaximum(row.maximum);
        bar.setValue(row.value);
        EXPECT_DOUBLE_EQ(bar.fraction(), row.expected) << row.fault;
    }
}

// Pointer moves go through the window so hover is tracked as for a real pointer. Moving to the
// link takes the hover look off the button. A point away from both ends the underline.
TEST(Button, HoverLookAndLinkUnderline)
{
    auto panel = std::make_unique<StackPanel>();
    auto* button = Button::withText("Open");
    auto* link = new Hyperlink("IMG_0001.jpg");
    panel->add(button);
    panel->add(link);
    panel->resize(300, 100);
    panel->show();
    panel->updateLayout();
    int rowTaps = 0, opens = 0;
    panel->onTapped([&](TapArgs&) { ++rowTaps; });
    link->onClick([&] { ++opens; });

    // Through the window system, as a real pointer moves.
    QWindow* window = panel->windowHandle();
    ASSERT_NE(window, nullptr);
    // QTest::mouseMove on a window wants panel coordinates, so each widget's centre is mapped into
    // the panel.
    auto at = [&](QWidget* w) { return w->mapTo(panel.get(), w->rect().center()); };
    const Brush rest = button->currentBackground();
    QTest::mouseMove(window, at(button));
    EXPECT_NE(button->currentBackground(), rest) << "pointer-over look";
    QTest::mouseMove(window, at(link));
    EXPECT_EQ(button->currentBackground(), rest);
    EXPECT_TRUE(link->font().underline()) << "a link is underlined while the pointer is over it";
    QTest::mouseMove(window, QPoint(290, 95));
    EXPECT_FALSE(link->font().underline());

    QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(rowTaps, 0) << "a link marks its tap handled";
}
