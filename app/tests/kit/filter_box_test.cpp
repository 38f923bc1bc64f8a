// The keys of a filter box that keeps typed terms as chips, through a real box: what each key
// does to the box and which of the page's hooks it calls; and the box a page keeps across its
// rebuilds, with the one repaint a run of edits costs.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "kit/filter_box.h"
#include "ui/controls.h"
#include "ui/dispatcher.h"

namespace {

TEST(FilterBox, EnterKeepsEscapeEmptiesBackspaceDropsTheNewestChip)
{
    struct Case {
        const char* name;
        const char* text; // in the box before the key
        int key;
        int chips;
        bool taken;
        std::vector<std::string> heard; // the hooks called, in order
        const char* after;              // the box after the key
    };
    const std::vector<Case> cases = {
        {"Enter keeps the text as typed", "Ab", Qt::Key_Return, 0, true, {"keep Ab"}, ""},
        {"the keypad's Enter too", "x", Qt::Key_Enter, 0, true, {"keep x"}, ""},
        {"Enter on an empty box is taken and keeps nothing", "", Qt::Key_Return, 1, true, {}, ""},
        {"Escape empties the box and says so", "abc", Qt::Key_Escape, 1, true, {"emptied"}, ""},
        {"Backspace in an empty box drops the newest chip", "", Qt::Key_Backspace, 2, true, {"drop"}, ""},
        {"Backspace with no chip is the box's own", "", Qt::Key_Backspace, 0, false, {"drop"}, ""},
        {"Backspace in a box with text edits the text", "ab", Qt::Key_Backspace, 2, false, {}, "ab"},
        {"other keys are the box's own", "ab", Qt::Key_A, 2, false, {}, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto box = std::make_unique<zq::ui::TextBox>();
        box->setText(QString::fromUtf8(c.text));
        std::vector<std::string> heard;
        int chips = c.chips;
        zq::kit::FilterBoxKeys keys;
        keys.keep = [&](const std::string& typed) {
            EXPECT_TRUE(box->text().isEmpty()) << "the box is empty when the chip is kept";
            heard.push_back("keep " + typed);
        };
        keys.emptied = [&] { heard.push_back("emptied"); };
        keys.dropNewest = [&] {
            heard.push_back("drop");
            if (chips == 0)
                return false;
            --chips;
            return true;
        };
        EXPECT_EQ(zq::kit::filterBoxKey(box.get(), std::string(), c.key, keys), c.taken);
        EXPECT_EQ(heard, c.heard);
        EXPECT_EQ(box->text().toStdString(), c.after);
    }
}

TEST(FilterBox, WithoutABoxTheTypedTextDecides)
{
    std::string kept;
    zq::kit::FilterBoxKeys keys;
    keys.keep = [&](const std::string& typed) { kept = typed; };
    keys.dropNewest = [] { return true; };
    EXPECT_TRUE(zq::kit::filterBoxKey(nullptr, "beach", Qt::Key_Return, keys));
    EXPECT_EQ(kept, "beach");
    EXPECT_FALSE(zq::kit::filterBoxKey(nullptr, "beach", Qt::Key_Backspace, keys));
    EXPECT_TRUE(zq::kit::filterBoxKey(nullptr, "", Qt::Key_Backspace, keys));
}

TEST(FilterBox, EditsCostOneRepaintAndTheTextOutlivesTheBox)
{
    zq::ui::Dispatcher dispatcher;
    int repaints = 0;
    std::vector<std::string> kept;
    zq::kit::FilterBox filter(dispatcher, {.keep = [&](const std::string& typed) { kept.push_back(typed); },
                                           .dropNewest = [] { return false; },
                                           .repaint = [&] { ++repaints; }});
    std::unique_ptr<zq::ui::TextBox> box(filter.makeBox());
    QTest::keyClicks(box->lineEdit(), "beach");
    EXPECT_EQ(filter.typed(), "beach") << "the page filters by the text at once";
    EXPECT_EQ(repaints, 0) << "the repaint waits for the edits pending";
    ASSERT_TRUE(QTest::qWaitFor([&] { return repaints > 0; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(repaints, 1) << "five keystrokes, one repaint";

    // The page builds its pane again (a theme change): the new box shows what was typed.
    box.reset(filter.makeBox());
    EXPECT_EQ(filter.box(), box.get());
    EXPECT_EQ(box->text(), "beach");

    EXPECT_TRUE(filter.key(Qt::Key_Return));
    EXPECT_EQ(kept, (std::vector<std::string>{"beach"}));
    EXPECT_EQ(filter.typed(), "") << "a kept term is no longer typed";
    EXPECT_EQ(box->text(), "");

    box->setText("x");
    filter.edited("x");
    EXPECT_TRUE(filter.key(Qt::Key_Escape));
    EXPECT_EQ(filter.typed(), "") << "Escape empties what the page filters by, not only the box";
    ASSERT_TRUE(QTest::qWaitFor([&] { return repaints == 2; }, 5000));
}

} // namespace
