// The session card: its rules as tables (the next number, the tags line, the picker's menu) and
// both faces built from session rows, with the requests their controls send and the order of the
// before-add hook. Test (UI) thread only.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "kit/buttons.h"
#include "kit/chooser.h"
#include "kit/drop_down.h"
#include "kit/tag_editor.h"
#include "live/live_support.h"
#include "pages/session_card.h"
#include "support/widget_tree.h"
#include "ui/dispatcher.h"
#include "ui/panels.h"
#include "ui/text_formats.h"

namespace {

using quorin::SessionCardState;
using quorin::SessionMenuEntry;
using Action = SessionMenuEntry::Action;

// Microseconds, like the row's started time; kMinute is 60 s in the same unit.
constexpr int64_t kNow = 1'800'000'000'000'000;
constexpr int64_t kMinute = 60'000'000;

// The row's columns in order: id, number, name, started time as text, photo count as text, then
// the tags joined by \x1f.
zq::QueryRow session(const char* id, const char* number, const char* name, int64_t startedAt = kNow - kMinute,
                     const char* photos = "0", const char* tags = "")
{
    return {id, number, name, std::to_string(startedAt), photos, tags};
}

QString elementText(zq::ui::Element* element)
{
    QString text;
    zq::kit::subtreeText(element, text);
    return text;
}

TEST(SessionCardRules, TheNextNumberAndTheTagsLine)
{
    EXPECT_EQ(quorin::nextSessionNumber({}), 1) << "no sessions: #1";
    // 1, 7 and 2 give 7 + 1 = 8.
    EXPECT_EQ(quorin::nextSessionNumber({session("a", "1", ""), session("b", "7", ""), session("c", "2", "")}), 8)
        << "the highest plus one, whatever the order";
    EXPECT_EQ(quorin::nextSessionNumber({session("a", "x", "")}), 1) << "a number that does not parse reads as 0";
    EXPECT_EQ(quorin::sessionTagsDetail(""), "None");
    EXPECT_EQ(quorin::sessionTagsDetail("studio\x1f"
                                        "portrait"),
              "studio, portrait")
        << "in the column's order";
}

TEST(SessionCardRules, ThePickersMenu)
{
    // Every session in these cases starts one minute before kNow, so each label ends with the same
    // relative time.
    const QString ago = " · " + zq::ui::relativeTime(kNow - kMinute, kNow);
    const SessionMenuEntry separator{Action::Separator, {}, false, {}};
    const SessionMenuEntry fresh{Action::NewSession, "New session…", false, {}};
    struct Case {
        const char* name;
        std::string current;
        zq::QueryRows rows;
        std::vector<SessionMenuEntry> menu;
    };
    // Sessions are listed in the rows' order; No session shows only while one is current, and the
    // separator only when there is a session above New session.
    const Case cases[] = {
        {"no sessions: only New session, no separator", "", {}, {fresh}},
        {"none current: listed unchecked, no No session",
         "",
         {session("a", "2", "Wedding"), session("b", "1", "")},
         {{Action::Choose, "#2 Wedding" + ago, false, "a"},
          {Action::Choose, "#1 (unnamed)" + ago, false, "b"},
          separator,
          fresh}},
        {"the current one checked, then No session",
         "b",
         {session("a", "2", "Wedding"), session("b", "1", "")},
         {{Action::Choose, "#2 Wedding" + ago, false, "a"},
          {Action::Choose, "#1 (unnamed)" + ago, true, "b"},
          {Action::NoSession, "No session", false, {}},
          separator,
          fresh}},
    };
    // Compares whole menus, entry by entry, including the checked flag and the session id.
    for (const Case& c : cases)
        EXPECT_EQ(quorin::sessionMenu(c.current, c.rows, kNow), c.menu) << c.name;
}

// Builds the card into a fresh panel each time; `state` lives on between builds as the card's
// memory, and the callbacks count repaints and record when the before-add hook runs.
class SessionCardTest : public ::testing::Test {
protected:
    // Builds the card as a page would: into an emptied panel, rebuilt on the card's repaint.
    zq::ui::TextBlock* build(const zq::QueryRows& current, const zq::QueryRows& sessions,
                             const zq::QueryRows& addable = {}, bool focusTags = false)
    {
        // Kept so that rebuild() can build again from the same rows after a control changed
        // `state`.
        m_current = current;
        m_sessions = sessions;
        m_addable = addable;
        panel->clear();
        // Runs pending deferred deletions now, so the widget tree the helpers search holds only
        // what this build adds.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The hook notes how many requests had been sent when it ran; "before-add:0" then shows it
        // ran before the AddTag request.
        return quorin::SessionCard(
            panel.get(), state, current, sessions, addable, focusTags, [this] { ++repaints; },
            [this] { hooks.push_back("before-add:" + std::to_string(sent.size())); });
    }
    void rebuild() { build(m_current, m_sessions, m_addable); }
    template <class T> std::vector<T*> all() { return guitest::descendants<T>(panel.get()); }
    // Null unless the panel holds exactly one drop-down.
    zq::kit::DropDownButton* picker()
    {
        auto found = all<zq::kit::DropDownButton>();
        return found.size() == 1 ? found[0] : nullptr;
    }

    zq::ui::ManualClock clock{kNow};
    std::unique_ptr<zq::ui::StackPanel> panel = std::make_unique<zq::ui::StackPanel>();
    SessionCardState state;
    // Records the requests sent while the fixture lives.
    livetest::SentRequests sent;
    int repaints = 0;
    std::vector<std::string> hooks;
    zq::QueryRows m_current, m_sessions, m_addable;
};

TEST_F(SessionCardTest, WithoutASessionThePickerInvitesToStartOne)
{
    // The card returns its Started line; it is null here.
    EXPECT_EQ(build({}, {}), nullptr) << "no Started line without a session";
    const QString text = elementText(panel.get());
    EXPECT_TRUE(text.contains("Session")) << text.toStdString();
    EXPECT_TRUE(text.contains("No session. New photos are not filed under one."));
    EXPECT_TRUE(
        text.contains("A session groups the photos of one piece of work, whether they are taken here or imported."));
    ASSERT_NE(picker(), nullptr);
    EXPECT_TRUE(elementText(picker()).contains("Start or choose a session"));
    // Only New session, as in the menu table's empty case.
    ASSERT_EQ(picker()->entries().size(), 1u);

    // New session… opens the form with an empty name and asks for a repaint.
    state.formName = "old";
    // Entry 0 is New session; it clears the stale name "old".
    picker()->choose(0);
    EXPECT_TRUE(state.formOpen);
    EXPECT_EQ(state.formName, "");
    EXPECT_EQ(repaints, 1);
    EXPECT_EQ(sent.size(), 0u) << "opening the form sends nothing";
}

TEST_F(SessionCardTest, ThePickerChoosesASessionOrNone)
{
    const zq::QueryRows sessions = {session("s-2", "2", "Wedding"), session("s-1", "1", "")};
    build({sessions[1]}, sessions);
    ASSERT_NE(picker(), nullptr);
    const auto& entries = picker()->entries();
    // Two sessions, No session, the separator and New session; entry 1 is s-1, the current one.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_TRUE(entries[1].checked);
    picker()->choose(0);
    picker()->choose(2); // No session
    picker()->choose(3); // the separator does nothing
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent.at(0)->body_as_SetCurrentSession()->session()->str(), "s-2");
    EXPECT_EQ(sent.at(1)->body_as_SetCurrentSession()->session()->str(), "");
    // Choosing only sends requests.
    EXPECT_EQ(repaints, 0) << "the record changes repaint, not the card";
}

TEST_F(SessionCardTest, TheCurrentSessionWithItsStartedLineAndTags)
{
    // Started five minutes ago, with 1500 photos and two tags.
    const zq::QueryRow current = session("s-4", "4", "", kNow - 5 * kMinute, "1500",
                                         "studio\x1f"
                                         "portrait");
    zq::ui::TextBlock* started = build({current}, {current}, {{"beach"}, {"family"}});
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(started->text(), "Started " + zq::ui::relativeTime(kNow - 5 * kMinute, kNow) + " · " +
                                   zq::ui::withThousands(1500) + " photos");
    ASSERT_NE(picker(), nullptr);
    EXPECT_TRUE(elementText(picker()).contains("#4 (unnamed)"));
    EXPECT_TRUE(elementText(panel.get()).contains("studio, portrait")) << "the Tags row's detail";
    // The tag editor is built only while state.tagsOpen is set.
    EXPECT_TRUE(all<zq::kit::TagSuggestBox>().empty()) << "the editor opens with the row";

    // The Tags row flips its state and asks for a repaint; the editor then shows.
    std::vector<zq::ui::Button*> rows;
    for (zq::ui::Button* button : all<zq::ui::Button>())
        if (elementText(button).contains("Tags"))
            rows.push_back(button);
    ASSERT_EQ(rows.size(), 1u);
    rows[0]->click();
    EXPECT_TRUE(state.tagsOpen);
    EXPECT_EQ(repaints, 1);
    // The click only changes `state` and asks for a repaint; the editor appears once the card is
    // built again.
    rebuild();
    auto boxes = all<zq::kit::TagSuggestBox>();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(elementText(panel.get())
                    .contains("They go on every photo added to this session from now on, taken or imported."));

    // Adding calls the hook before the request, so that the page rebuilds with the box focused.
    boxes[0]->textBox()->setText("beach");
    boxes[0]->submit();
    ASSERT_EQ(sent.size(), 1u);
    // The hook saw no request sent yet.
    EXPECT_EQ(hooks, std::vector<std::string>{"before-add:0"});
    const auto* add = sent.at(0)->body_as_AddTag();
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->target(), zq::TagTarget::Session);
    EXPECT_EQ(add->target_uuid()->str(), "s-4");
    EXPECT_EQ(add->tag()->str(), "beach");
}

TEST_F(SessionCardTest, TheFormNumbersTheSessionKeepsItsNameAndStartsOnEnter)
{
    state.formOpen = true;
    const zq::QueryRows sessions = {session("a", "1", ""), session("b", "2", ""), session("c", "7", "")};
    // Numbers 1, 2 and 7 give #8.
    EXPECT_EQ(build({}, sessions), nullptr) << "no Started line while the form shows";
    EXPECT_TRUE(elementText(panel.get()).contains("New session"));
    EXPECT_TRUE(elementText(panel.get()).contains("It will be #8."));
    build({}, {});
    EXPECT_TRUE(elementText(panel.get()).contains("It will be #1."));

    // Typing keeps the name without a repaint; Cancel closes the form; New session… empties it.
    auto boxes = all<zq::ui::TextBox>();
    ASSERT_EQ(boxes.size(), 1u);
    // The name box takes at most 80 characters.
    EXPECT_EQ(boxes[0]->lineEdit()->maxLength(), 80);
    QTest::keyClicks(boxes[0]->lineEdit(), "Shoot");
    EXPECT_EQ(state.formName, "Shoot");
    EXPECT_EQ(repaints, 0);
    for (zq::ui::Button* button : all<zq::ui::Button>())
        if (elementText(button).trimmed() == "Cancel")
            button->click();
    EXPECT_FALSE(state.formOpen);
    EXPECT_EQ(repaints, 1);
    rebuild();
    // The last entry is New session; it opens the form again and empties the "Shoot" kept earlier.
    picker()->choose(picker()->entries().size() - 1);
    rebuild();
    boxes = all<zq::ui::TextBox>();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->text(), "") << "a new form starts empty";

    // A name with accents and an ampersand must reach the request unchanged.
    boxes[0]->lineEdit()->insert(QStringLiteral("Ébène & co"));
    QTest::keyClick(boxes[0]->lineEdit(), Qt::Key_Return);
    ASSERT_EQ(sent.size(), 1u);
    const auto* start = sent.at(0)->body_as_StartCaptureSession();
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->name()->str(), "Ébène & co");
    // The card sends number 0 and leaves the numbering to the core.
    EXPECT_EQ(start->number(), 0u) << "the core numbers it";
    EXPECT_TRUE(start->tags() == nullptr || start->tags()->size() == 0);
    EXPECT_FALSE(state.formOpen) << "Enter closes the form";
}

} // namespace
