// The tag editor used as a person would: focusing and typing for word-start suggestions, Enter
// and a chosen suggestion submitting exactly their text, pills packed into rows by their weights.
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "kit/tag_editor.h"
#include "kit_support.h"
#include "ui/text.h"

using namespace zq::ui;
using namespace zq::kit;

namespace {

struct Editor {
    std::vector<std::string> added, removed;
    Grid* grid;
    std::unique_ptr<Grid> window;
    StackPanel* panel;

    Editor(std::vector<std::string> tags, std::vector<std::vector<std::string>> addable, bool titled = true)
    {
        grid = photoTags(
            tags, addable, false, titled, [this](const std::string& t) { added.push_back(t); },
            [this](const std::string& t) { removed.push_back(t); });
        window = kittest::shown(grid, 500, 400);
        // Focus arrives only in the active window, as on a desktop.
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        panel = static_cast<StackPanel*>(grid->items().back());
    }
    TagSuggestBox* box() const
    {
        for (Element* e : panel->items())
            if (auto* b = dynamic_cast<TagSuggestBox*>(e))
                return b;
        return nullptr;
    }
    QLineEdit* edit() const { return box()->textBox()->lineEdit(); }
    // The number of elements in each row panel after the text box.
    std::vector<int> rowsAfterBox() const
    {
        std::vector<int> sizes;
        bool after = false;
        for (Element* e : panel->items()) {
            if (e == box())
                after = true;
            else if (after)
                sizes.push_back(static_cast<StackPanel*>(e)->count());
        }
        return sizes;
    }
};

std::vector<std::vector<std::string>> rowsOf(std::vector<std::string> tags)
{
    std::vector<std::vector<std::string>> rows;
    for (auto& t : tags)
        rows.push_back({t, "1"});
    return rows;
}

} // namespace

TEST(TagEditor, SuggestsByWordStart)
{
    const QStringList candidates{"Street", "Night street", "Best", "ÉTÉ"};
    const struct {
        const char* name;
        QString typed;
        QStringList expected;
    } cases[] = {
        {"empty shows every candidate in order", "", candidates},
        {"st starts a word of the first two, not inside Best", "st", {"Street", "Night street"}},
        {"a typed space must match a word boundary", "night s", {"Night street"}},
        {"case is ignored for mapped letters", "été", {"ÉTÉ"}},
        {"no match", "xyz", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tagMatches(c.typed, candidates), c.expected);
    }

    Editor e({}, rowsOf({"Street", "Night street", "Best"}));
    e.box()->textBox()->focusNow();
    EXPECT_TRUE(e.box()->isListOpen()) << "focusing the empty box opens the list";
    EXPECT_EQ(e.box()->offered(), (QStringList{"Street", "Night street", "Best"}));
    QTest::keyClicks(e.edit(), "St");
    EXPECT_EQ(e.box()->offered(), (QStringList{"Street", "Night street"})) << "shown in their own spelling";
}

TEST(TagEditor, SubmitsExactlyWhatWasTypedOrChosen)
{
    Editor e({"Beach"}, rowsOf({"Street", "Night street"}));
    e.box()->textBox()->focusNow();
    QTest::keyClicks(e.edit(), "  Mixed Case ");
    QTest::keyClick(e.edit(), Qt::Key_Return);
    EXPECT_EQ(e.added, std::vector<std::string>{"  Mixed Case "}) << "no trimming, no case change";
    EXPECT_EQ(e.edit()->text(), QString());
    QTest::keyClick(e.edit(), Qt::Key_Return);
    EXPECT_EQ(e.added.size(), 1u) << "Enter on an empty box does nothing";

    QTest::keyClicks(e.edit(), "ni");
    ASSERT_EQ(e.box()->offered(), QStringList{"Night street"});
    kittest::click(e.box()->list()->at(0));
    EXPECT_TRUE(QTest::qWaitFor([&] { return e.added.size() == 2; }, 2000));
    EXPECT_EQ(e.added.back(), "Night street") << "the suggestion, not the partial text";
    EXPECT_EQ(e.edit()->text(), QString());
}

TEST(TagEditor, PillsRemoveAddAndPackByWeight)
{
    // Current tags weigh bytes + 4, suggestions bytes + 2; a row holds 26 including 4 per element.
    const struct {
        const char* name;
        std::vector<std::string> suggestions;
        std::vector<int> rows;
    } cases[] = {
        // Suggestion weights: 7-byte tags weigh 9, each costs 13: two share a row, a third starts one.
        {"two of cost 13 share a row; a third starts a new one", {"abcdefg", "hijklmn", "opqrstu"}, {2, 1}},
        {"two of cost 17 do not share", {"abcdefghijklm", "nopqrstuvwxyz"}, {1, 1}},
        {"one heavier than the budget still gets its own row", {std::string(40, 'w'), "a"}, {1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Editor e({}, rowsOf(c.suggestions));
        EXPECT_EQ(e.rowsAfterBox(), c.rows);
    }

    // Current tags of 5 bytes: two share a row (13 + 13 = 26), the third starts a new one.
    Editor tagged({"aaaaa", "bbbbb", "ccccc"}, {});
    ASSERT_GE(tagged.panel->count(), 2);
    EXPECT_EQ(static_cast<StackPanel*>(tagged.panel->at(0))->count(), 2);
    EXPECT_EQ(static_cast<StackPanel*>(tagged.panel->at(1))->count(), 1);
    auto* firstPill = static_cast<Grid*>(static_cast<StackPanel*>(tagged.panel->at(0))->at(0));
    auto* remove = static_cast<StackPanel*>(firstPill->at(1))->at(1);
    EXPECT_EQ(remove->toolTipText(), QStringLiteral("Take this tag off, here and on every device"));
    kittest::click(remove);
    EXPECT_EQ(tagged.removed, std::vector<std::string>{"aaaaa"});
}

TEST(TagEditor, MostUsedEightAndNoTags)
{
    std::vector<std::vector<std::string>> addable;
    for (int i = 0; i < 10; ++i)
        addable.push_back({"t" + std::to_string(i), std::to_string(i % 3 == 0 ? 5 : 1)});
    addable.push_back({"junk", "many"}); // a count that is not a number counts as 0
    Editor e({}, addable, false);
    EXPECT_EQ(static_cast<TextBlock*>(e.panel->at(0))->text(), QStringLiteral("none"));
    EXPECT_NE(e.box(), nullptr) << "no tags still offers the box";
    std::vector<std::string> offered;
    for (Element* row : e.panel->items())
        if (auto* r = dynamic_cast<StackPanel*>(row); r && r != e.box() && r->orientation() == Orientation::Horizontal)
            for (Element* b : r->items())
                offered.push_back(b->toolTipText().toStdString());
    EXPECT_EQ(offered.size(), 8u);
    // The counts of 5 (t0, t3, t6, t9) first, then ties in query order; click the first.
    auto* firstRow = static_cast<StackPanel*>(e.panel->at(2));
    static_cast<Button*>(firstRow->at(0))->click();
    EXPECT_EQ(e.added, std::vector<std::string>{"t0"});
    EXPECT_EQ(e.grid->items().size(), 1u) << "untitled: no title";
}
