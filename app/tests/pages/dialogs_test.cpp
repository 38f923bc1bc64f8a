// The window's dialogs on the offscreen platform: ended by every way a user can end them, one at a
// time, never waiting in a nested loop, safe when their window goes; and the session texts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QTest>

#include "kit/figures.h"
#include "pages/dialogs.h"
#include "pages/import_dialog.h"
#include "pages/photo_dialogs.h"
#include "support/shown_texts.h"
#include "support/widget_tree.h"
#include "ui/text.h"
#include "ui/text_formats.h"
#include "ui/theme.h"

namespace {

using quorin::AnswerHolder;
using quorin::Dialog;

using guitest::descendants;

// The button of the dialog that shows this text.
zq::ui::Button* buttonWithText(QWidget* root, const QString& text)
{
    for (zq::ui::Button* button : descendants<zq::ui::Button>(root))
        for (zq::ui::TextBlock* t : descendants<zq::ui::TextBlock>(button))
            if (t->text() == text)
                return button;
    return nullptr;
}

// Each test gets a shown 800×600 top-level window to parent its dialogs to, and TearDown checks
// that no dialog is still registered as current, so a test that leaves one open fails there even
// if its own checks passed.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(800, 600);
        // Shown so that dialogs parented to it are visible on the offscreen platform, which the
        // tests check with isVisible.
        window->show();
    }
    void TearDown() override
    {
        // The window goes first, taking along any dialog still parented to it, before the deferred
        // deletions are flushed.
        window.reset();
        // Finished dialogs are deleted later.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The rule every test here keeps: when it ends, no dialog is current.
        EXPECT_EQ(Dialog::current(), nullptr);
    }
    std::unique_ptr<QWidget> window;
};

// Each row opens a fresh confirmation, ends it one way and checks that the answer callback ran
// exactly once; only a click on the action button answers true, and every other way out answers
// false.
TEST_F(DialogTest, AConfirmationActsOnlyOnItsActionButton)
{
    struct Case {
        const char* name; // the fault the row would catch
        // The single answer this way of ending must produce.
        std::function<void(Dialog*)> end;
        bool confirmed;
    };
    // The names say what a failing row would mean, so "Enter … performs the action" expects false:
    // neither Enter, Escape, Cancel nor the close box confirms.
    const std::vector<Case> cases = {
        {"Enter on the focused action button performs the action",
         [](Dialog* d) {
             // Focus goes to the action button first, so the row shows that Return on a focused
             // action button still does not confirm.
             d->primaryButton()->setFocus();
             QTest::keyClick(d->primaryButton(), Qt::Key_Return);
         },
         false},
        {"Enter in the dialog performs the action", [](Dialog* d) { QTest::keyClick(d, Qt::Key_Enter); }, false},
        {"Escape performs the action", [](Dialog* d) { QTest::keyClick(d->closeButton(), Qt::Key_Escape); }, false},
        {"Cancel performs the action", [](Dialog* d) { d->closeButton()->click(); }, false},
        {"the window's close box performs the action", [](Dialog* d) { d->close(); }, false},
        {"the action button does not act", [](Dialog* d) { d->primaryButton()->click(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<bool> answers;
        // showConfirmation returns at once with the dialog and answers only through the callback;
        // answers collects every call, so a double answer shows as two entries.
        Dialog* dialog = quorin::showConfirmation(window.get(), "Delete the photo?", new zq::ui::TextBlock("It goes."),
                                                  "Delete", [&](bool confirmed) { answers.push_back(confirmed); });
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible()) << "shown, and the caller goes on at once";
        EXPECT_EQ(Dialog::current(), dialog);
        ASSERT_NE(dialog->primaryButton(), nullptr);
        // The row set clicks or needs a Cancel button, so its absence stops the row here rather
        // than crashing on a null click.
        ASSERT_NE(buttonWithText(dialog, "Cancel"), nullptr);
        EXPECT_TRUE(answers.empty()) << "nothing answered before the user did";
        c.end(dialog);
        // Exactly one entry: none means the end was missed, two mean the dialog answered twice.
        EXPECT_EQ(answers, std::vector<bool>{c.confirmed});
        EXPECT_EQ(Dialog::current(), nullptr);
        // Finished dialogs are deleted later; flushing here leaves nothing lingering when the next
        // row opens its dialog.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A choice dialog answers with whatever int its built content passes to answerAndHide; any way out
// that the content or the key hook does not handle answers 0.
TEST_F(DialogTest, AChoiceGivesItsButtonsAnswerAndZeroForEveryWayOut)
{
    struct Case {
        const char* name;
        std::function<void(Dialog*)> end;
        // enterTaken decides whether the key hook claims Return and Enter; answer is the single
        // int expected.
        bool enterTaken;
        int answer;
    };
    // Worked through: a click on "New session" gives 2, Escape and Cancel give 0, Enter gives 1
    // when the hook takes it (even with Cancel focused), and Enter left to the dialog gives 0.
    const std::vector<Case> cases = {
        {"the choice button's answer lost", [](Dialog* d) { buttonWithText(d, "New session")->click(); }, true, 2},
        {"Escape answers something", [](Dialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, true, 0},
        {"Cancel answers something", [](Dialog* d) { buttonWithText(d, "Cancel")->click(); }, true, 0},
        {"Enter not given to the dialog's main choice", [](Dialog* d) { QTest::keyClick(d, Qt::Key_Return); }, true, 1},
        {"Enter with the Cancel button focused not given to the main choice",
         [](Dialog* d) { QTest::keyClick(buttonWithText(d, "Cancel"), Qt::Key_Return); }, true, 1},
        {"Enter, not taken by the dialog, chooses something", [](Dialog* d) { QTest::keyClick(d, Qt::Key_Return); },
         false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> answers;
        // showChoice takes a builder that gets the AnswerHolder and returns the content, then a
        // key hook, then the answer callback.
        Dialog* dialog = quorin::showChoice(
            window.get(), "A camera arrived",
            [](const AnswerHolder& holder) {
                auto* content = new zq::ui::StackPanel;
                content->add(quorin::dialogHeading("Continue", "Keep shooting into the current session."));
                auto* keep = zq::ui::Button::withText("Continue session");
                // Each button answers with its own value through the holder, here 1 for continue
                // and 2 for a new session.
                keep->onClick([holder] { quorin::answerAndHide(holder, 1); });
                content->add(keep);
                content->add(quorin::dialogDivider());
                auto* start = zq::ui::Button::withText("New session");
                start->onClick([holder] { quorin::answerAndHide(holder, 2); });
                content->add(start);
                // The "Cancel" button that the rows look up by text; the rows expect it to answer
                // 0.
                content->add(quorin::choiceCancelButton(holder));
                return content;
            },
            [&c](int key, const AnswerHolder& holder) {
                // Returning false leaves the key to the dialog, which is how the last row ends
                // with 0.
                if (!c.enterTaken || (key != Qt::Key_Return && key != Qt::Key_Enter))
                    return false;
                quorin::answerAndHide(holder, 1);
                return true;
            },
            [&](int answer) { answers.push_back(answer); });
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->primaryButton(), nullptr) << "a choice has no built-in buttons";
        c.end(dialog);
        EXPECT_EQ(answers, std::vector<int>{c.answer});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// While one dialog is shown, further confirmations and choices are refused with null and never
// answer; once it ends, the next may open, even from inside its answer.
TEST_F(DialogTest, OneDialogAtATime)
{
    int firstEnded = 0;
    Dialog* first = quorin::showNotice(window.get(), "Saved", new zq::ui::TextBlock("Done."), [&] { ++firstEnded; });
    ASSERT_NE(first, nullptr);
    bool secondEnded = false;
    // QPointer turns null when its object is deleted, so isNull below proves that the refused call
    // deleted the content handed to it.
    QPointer<zq::ui::TextBlock> refusedContent = new zq::ui::TextBlock("refused");
    EXPECT_EQ(quorin::showConfirmation(window.get(), "Sign out?", refusedContent, "Sign out",
                                       [&](bool) { secondEnded = true; }),
              nullptr);
    EXPECT_TRUE(refusedContent.isNull()) << "a refused dialog's content is not leaked";
    // Builder and key hook are null here; the call is expected to refuse before it would use them.
    EXPECT_EQ(quorin::showChoice(window.get(), "Import", nullptr, nullptr, [&](int) { secondEnded = true; }), nullptr);
    EXPECT_EQ(Dialog::current(), first);

    // The next dialog may open from the first one's answer: the first is gone by then.
    Dialog* next = nullptr;
    // Ending the notice runs its answer once; the refused dialogs' answers never run.
    first->closeButton()->click();
    EXPECT_EQ(firstEnded, 1);
    EXPECT_FALSE(secondEnded);
    // The current slot is free again, so a new notice opens.
    next = quorin::showNotice(window.get(), "Next", nullptr, [] {});
    ASSERT_NE(next, nullptr);
    QTest::keyClick(next, Qt::Key_Escape);
    EXPECT_EQ(Dialog::current(), nullptr);

    Dialog* chained = nullptr;
    // The answer itself opens the next notice: the check inside proves that current is already
    // null when the answer runs, which is what lets the nested show succeed.
    quorin::showNotice(window.get(), "First", nullptr, [&] {
        EXPECT_EQ(Dialog::current(), nullptr) << "the answer runs after the dialog is hidden";
        chained = quorin::showNotice(window.get(), "Second", nullptr, [] {});
    });
    // Return ends a notice.
    QTest::keyClick(Dialog::current(), Qt::Key_Return);
    ASSERT_NE(chained, nullptr);
    EXPECT_EQ(Dialog::current(), chained);
    // Ended here so that TearDown finds no current dialog.
    chained->hideDialog();
}

// The holder copied out of the builder outlives its dialog; answering through it afterwards stores
// the value but neither hides anything nor calls the answer again.
TEST_F(DialogTest, AButtonPressedAfterTheDialogWentStoresButHidesNothing)
{
    AnswerHolder kept;
    int answered = -1;
    Dialog* dialog = quorin::showChoice(
        window.get(), "Import",
        [&](const AnswerHolder& holder) {
            // The copy keeps the holder's shared answer storage alive; its dialog member is
            // expected to turn null once the dialog is deleted.
            kept = holder;
            return quorin::choiceCancelButton(holder);
        },
        nullptr, [&](int answer) { answered = answer; });
    ASSERT_NE(dialog, nullptr);
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_EQ(answered, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(kept.dialog.isNull()) << "released";
    // The dialog is gone, so this only writes 3 into the answer storage the copy still shares.
    quorin::answerAndHide(kept, 3);
    EXPECT_EQ(*kept.answer, 3);
    EXPECT_EQ(answered, 0) << "nothing answers twice";
}

// A top-level owner deleted while its notice shows takes the notice with it, and the notice's
// answer is never run.
TEST_F(DialogTest, AWindowThatGoesTakesItsDialogWithoutRunningTheAnswer)
{
    auto* owner = new QWidget;
    owner->show();
    bool ran = false;
    // The heap int stands for state the window owned; it is freed right after the owner, so a late
    // answer would read freed memory.
    auto* alive = new int(7);
    // The answer reaches state the window owned; running it after the window went would touch freed memory.
    ASSERT_NE(quorin::showNotice(owner, "Bye", nullptr, [&, alive] { ran = *alive == 7; }), nullptr);
    delete owner;
    delete alive;
    EXPECT_FALSE(ran);
    EXPECT_EQ(Dialog::current(), nullptr);
    // A null parent is refused with null.
    EXPECT_EQ(quorin::showNotice(nullptr, "No window", nullptr, [] {}), nullptr);
}

// SessionRow::from reads uuid, number, name, start time and photo count from columns 0 to 4; the
// label is "#number name", or "(unnamed)" when the name is blank, and the count is pluralised and
// grouped in thousands.
TEST(SessionTexts, LabelsAndStartedLines)
{
    struct Case {
        const char* name;
        zq::QueryRow row;
        QString label;
        QString count;
    };
    // Short and bad rows fall back to blanks: {"s"} gives "# (unnamed)", and "many" and "-1" both
    // give "0 photos".
    const std::vector<Case> cases = {
        {"an unnamed session left blank", {"s", "12", "", "0", "0"}, "#12 (unnamed)", "0 photos"},
        {"a named session", {"s", "3", "Wedding · day 2", "0", "1"}, "#3 Wedding · day 2", "1 photo"},
        {"a count without thousands", {"s", "4", "x", "0", "1500"}, "#4 x", "1,500 photos"},
        {"a short row read past its end", {"s"}, "# (unnamed)", "0 photos"},
        {"a malformed count read as a number", {"s", "5", "y", "0", "many"}, "#5 y", "0 photos"},
        {"a negative count wrapped to a huge one", {"s", "6", "z", "0", "-1"}, "#6 z", "0 photos"},
    };
    // Times here are microseconds: 300'000'000 below is 300 s, five minutes.
    const int64_t now = 1'800'000'000'000'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const quorin::SessionRow row = quorin::SessionRow::from(c.row);
        EXPECT_EQ(quorin::sessionLabel(row), c.label);
        const int64_t started = row.startedAt;
        // The expected line uses relativeTime itself, so this checks only the "Started … · count"
        // framing and the wording of the count.
        EXPECT_EQ(quorin::sessionStartedLine(row, now),
                  "Started " + zq::ui::relativeTime(started, now) + " · " + c.count);
    }
    // A session started five minutes before now, holding one photo, which is counted in the
    // singular.
    const zq::QueryRow fiveMinutes{"s", "1", "", std::to_string(now - 300'000'000), "1"};
    EXPECT_EQ(quorin::sessionStartedLine(quorin::SessionRow::from(fiveMinutes), now),
              "Started " + zq::ui::relativeTime(now - 300'000'000, now) + " · 1 photo");
}

// At the smallest window a photographer works in, every dialog shows its whole text and every
// button can be reached, also when its text grows after it opened.
// The import dialog with every section shown, offering that many earlier sessions.
Dialog* showFullImportDialog(QWidget& window, size_t sessionCount)
{
    // Every section is turned on: 31 photos, 3 deleted, both the originals question and the
    // restore offer.
    quorin::ImportDialogPlan plan;
    plan.photos = 31;
    plan.deleted = 3;
    plan.askOriginals = plan.offerRestore = true;
    plan.title = "Import 31 photos";
    // The earlier sessions carry only a uuid "s-i" and a number i + 1; their other fields stay at
    // their defaults.
    std::vector<quorin::SessionRow> sessions(sessionCount);
    for (size_t i = 0; i < sessions.size(); ++i) {
        sessions[i].uuid = "s-" + std::to_string(i);
        sessions[i].number = std::to_string(i + 1);
    }
    auto choices = std::make_shared<quorin::ImportChoices>();
    // No key hook and no answer callback, so the tests end this dialog with hideDialog.
    return quorin::showChoice(&window, plan.title,
                              [&](const AnswerHolder& holder) {
                                  return quorin::buildImportDialog(holder, plan, sessions, "s-0", 0, choices);
                              },
                              {}, {});
}

// At 1024×700 each dialog must fit inside the window, every button scrolled into view must lie
// inside the dialog, and no body text may end below the body.
TEST(DialogSizes, EveryButtonIsReachableInASmallWindow)
{
    QWidget window;
    window.resize(1024, 700);
    window.show();
    // Wrapping lets long text grow downward rather than sideways, and that growth is what pushes
    // the buttons out of reach.
    const auto wrapped = [](const QString& text) {
        auto* block = new zq::ui::TextBlock(text);
        block->setWrapping(zq::ui::TextWrapping::Wrap);
        return block;
    };
    struct Case {
        const char* name; // the dialog whose buttons were cut off
        std::function<Dialog*()> open;
    };
    const std::vector<Case> cases = {
        {"free up space, its warning set after it opened",
         [&] {
             auto* text = wrapped(quorin::freeSpaceWaiting().text);
             Dialog* d =
                 quorin::showConfirmation(&window, "Free up space on this computer?", text, "Free up space", {});
             // The longer text is set after the dialog opened, catching a dialog sized only for
             // the text it opened with.
             text->setText(quorin::freeSpaceCouldNotCheck().text +
                           "\n\nThe original in your own folder stays where it is: /home/someone/Pictures/2024/"
                           "a-rather-long-folder-name/DSC_1029.NEF");
             return d;
         }},
        {"a long notice",
         [&] {
             QString text;
             for (int i = 0; i < 12; ++i)
                 text += "Photos taken while it is disconnected will not reach this computer. ";
             return quorin::showNotice(&window, "Body A disconnected", wrapped(text), {});
         }},
        {"the import dialog with every section", [&] { return showFullImportDialog(window, 3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dialog* dialog = c.open();
        ASSERT_NE(dialog, nullptr);
        // Lets the posted layout passes run before any size is read.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        EXPECT_LE(dialog->width(), window.width());
        EXPECT_LE(dialog->height(), window.height());
        // The buttons are reached by scrolling, so a dialog without a scroll area fails at once.
        auto* scroll = dialog->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        const auto buttons = descendants<zq::ui::Button>(dialog);
        ASSERT_FALSE(buttons.empty());
        for (zq::ui::Button* button : buttons) {
            // Scrolled with no margin, the button's rectangle, mapped into dialog coordinates,
            // must then lie wholly inside the dialog.
            scroll->ensureWidgetVisible(button, 0, 0);
            const QRect at(button->mapTo(dialog, QPoint(0, 0)), button->size());
            EXPECT_TRUE(dialog->rect().contains(at))
                << "a button at " << at.y() << ".." << at.bottom() << " of a dialog " << dialog->height() << " high";
        }
        for (zq::ui::TextBlock* text : descendants<zq::ui::TextBlock>(dialog->body())) {
            const QRect at(text->mapTo(dialog->body(), QPoint(0, 0)), text->size());
            EXPECT_LE(at.bottom(), dialog->body()->rect().bottom()) << "cut: " << text->text().left(40).toStdString();
        }
        // Ended and deleted before the next row, since only one dialog may be open at a time.
        dialog->hideDialog();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Every text of every dialog at 4.5:1 against what it is drawn on, in both themes, whatever the
// theme of the computer: the dialog's own texts and the controls it holds.
TEST(DialogContrast, EveryTextReadsInBothThemes)
{
    // Runs every dialog on a light and a dark computer palette, in theme 1 and theme 2, and
    // reports each unreadable text as its own failure.
    QWidget window;
    window.resize(1280, 1000);
    window.show();
    // The computer's palette is saved so that the end of the test can restore it.
    const QPalette computer = QApplication::palette();
    struct Case {
        const char* name; // the dialog whose text could not be read
        std::function<Dialog*()> open;
    };
    const std::vector<Case> cases = {
        {"a confirmation",
         [&] {
             return quorin::showConfirmation(&window, "Remove this photo from the library?",
                                             new zq::ui::TextBlock("It leaves every device."), "Remove", {});
         }},
        {"a notice",
         [&] { return quorin::showNotice(&window, "Body A disconnected", new zq::ui::TextBlock("Gone."), {}); }},
        {"the import dialog with every section", [&] { return showFullImportDialog(window, 2); }},
    };
    for (const bool computerDark : {false, true}) {
        QPalette palette = computer;
        palette.setColor(QPalette::Window, computerDark ? QColor(0x20, 0x20, 0x20) : QColor(0xF3, 0xF3, 0xF3));
        palette.setColor(QPalette::WindowText, computerDark ? QColor(Qt::white) : QColor(Qt::black));
        QApplication::setPalette(palette);
        // Theme 1 is traced as light and theme 2 as dark; setThemeChoice(0) at the end resets the
        // choice.
        for (const int theme : {1, 2}) {
            zq::ui::setThemeChoice(theme);
            for (const Case& c : cases) {
                const std::string where = std::string(c.name) + (theme == 1 ? " (light" : " (dark") +
                                          (computerDark ? " on a dark computer)" : " on a light computer)");
                SCOPED_TRACE(where);
                Dialog* dialog = c.open();
                ASSERT_NE(dialog, nullptr);
                QCoreApplication::processEvents();
                // A dialog whose texts were not found would otherwise pass with nothing measured.
                ASSERT_FALSE(guitest::shownTexts(dialog).empty());
                for (const std::string& line : guitest::unreadableTexts(dialog))
                    ADD_FAILURE() << line;
                dialog->hideDialog();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
        }
    }
    // Theme choice and palette go back so later tests start from the computer's own.
    zq::ui::setThemeChoice(0);
    QApplication::setPalette(computer);
}

} // namespace
