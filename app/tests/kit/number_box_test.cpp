// The number box typed into as a person would: rounding halves away from zero, clamping, and
// nothing for an emptied box or the initial value.
#include <cmath>
#include <limits>

#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "kit/number_box.h"

using namespace zq::kit;

namespace {

// Builds a box whose change callback appends to changes, then shows and lays it out. The callback
// captures this, so a Typed must stay where it was built; changes is declared before box, so the
// box is destroyed first and its callback never reaches a destroyed vector.
struct Typed {
    std::vector<int> changes;
    std::unique_ptr<zq::ui::NumberBox> box;

    Typed(int value, NumberBounds bounds, int step)
        : box(numberBox(value, bounds, step, [this](int v) { changes.push_back(v); }))
    {
        box->resize(160, 32);
        box->show();
        box->updateLayout();
    }
    QLineEdit* edit() const { return box->spinBox()->findChild<QLineEdit*>(); }
    // Selecting everything makes the typed text replace the value; Backspace then empties the box,
    // and Return commits the edit.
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

TEST(NumberBoxKit, TypingRoundsAndClamps)
{
    const struct {
        const char* name;
        NumberBounds bounds;
        QString typed;
        std::vector<int> changes;
    } cases[] = {
        {"12.5 rounds away from zero to 13", {0, 0, 100}, "12.5", {13}},
        {"below the minimum gives the minimum", {0, 1, 168}, "-3.5", {1}},
        {"above the maximum gives the maximum", {0, 10, 900}, "9999", {900}},
        {"an emptied box calls nothing", {0, 0, 100}, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from 50, so any recorded change comes from the typing alone.
        Typed t(50, c.bounds, 1);
        EXPECT_TRUE(t.changes.empty()) << "building with a value is not a change";
        t.type(c.typed);
        EXPECT_EQ(t.changes, c.changes);
    }
    Typed stepped(100, {100, 0, 100000}, 100);
    EXPECT_EQ(stepped.box->largeChange(), 1000);
    EXPECT_EQ(stepped.edit()->text(), QStringLiteral("100"));
}

// The double is clamped to the bounds before it becomes an int, so infinity and -1e300 give 10 and
// -10 without overflow; halves round away from zero, -2.5 to -3, and NaN gives no value.
TEST(NumberBoxKit, ValuesTheBoxCanReport)
{
    const NumberBounds b{0, -10, 10};
    const struct {
        const char* name;
        double value;
        std::optional<int> result;
    } cases[] = {
        {"NaN is ignored", std::nan(""), std::nullopt},
        {"-2.5 rounds away from zero", -2.5, -3},
        {"2.4999 rounds down", 2.4999, 2},
        {"infinity clamps instead of overflowing", std::numeric_limits<double>::infinity(), 10},
        {"a huge negative clamps", -1e300, -10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(numberBoxValue(c.value, b), c.result);
    }
}
