// The settings page over a core that opens at once and says nothing: the filter rules, the count
// and the jump buttons, Escape in the filter box, the theme choice rebuilding the page from its
// own click, the toggles and number boxes as stored, and the photo folder choice refused or
// taken; then pictures of the page for people to look at.
#include <gtest/gtest.h>

#include <fstream>

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QRadioButton>

#include "api/request_builders.h"
#include "kit/chooser.h"
#include "kit/folder_picker.h"
#include "pages/page_frame.h"
#include "pages/photo_page.h"
#include "request_generated.h"
#include "settings/settings_support.h"
#include "shell/window_settings.h"
#include "support/temp_dir.h"
#include "support/widget_tree.h"
#include "ui/controls.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

using quorin::SettingsPage;
using settingstest::settingsPage;
using settingstest::shownTitles;

// The ten card titles in the order the page lists its sections. Tests both compare shown titles
// against this list and index sections by position: 1 is Appearance, 2 Sessions, 3 Cameras, 4
// Import, 5 Opening a photo, 6 Transfers and 7 Live feed.
const std::vector<QString> ALL_TITLES = {"Photo folder",    "Appearance", "Sessions",  "Cameras", "Import",
                                         "Opening a photo", "Transfers",  "Live feed", "Updates", "About"};

// A picker that answers at once with what the test set.
class ScriptedPicker {
public:
    // Installs a process-wide folder picker for the lifetime of this object. The lambda captures
    // this, so the ScriptedPicker must outlive every choice made while it is installed; answer is
    // captured by value.
    explicit ScriptedPicker(std::optional<std::string> answer)
    {
        // setFolderPicker hands back the picker it replaces, which the destructor puts back.
        // Nested ScriptedPickers therefore unwind in reverse order.
        m_previous =
            zq::kit::setFolderPicker([this, answer](QWidget*, const std::string&, zq::kit::FolderChosen chosen) {
                ++asked;
                // Answers synchronously, so the page has handled the choice before the click or
                // choosePhotoFolder call returns. std::nullopt is the cancelled answer.
                chosen(answer);
            });
    }
    // Restoring on scope exit keeps one test's answer from leaking into the next case or test.
    ~ScriptedPicker() { zq::kit::setFolderPicker(std::move(m_previous)); }
    // The number of times the page asked; each single choice is expected to ask exactly once.
    int asked = 0;

private:
    zq::kit::FolderPicker m_previous;
};

class SettingsPageTest : public ::testing::Test {
protected:
    // Builds a window whose settings, credentials and places all live under the temp dir. The core
    // open seam records every folder it is given and succeeds unless that folder equals
    // refuseFolder.
    std::unique_ptr<quorin::MainWindow> makeWindow()
    {
        quorin::WindowStart start;
        start.settings = &settings;
        start.credentials = &credentials;
        start.places = {dir / "data", dir / "Pictures"};
        start.seams.open = [this](const ZqOptions& options) {
            // A null photoDir is recorded as the empty string. Because opened grows by one per
            // core start, comparing its size before and after an action shows whether the core was
            // restarted.
            opened.push_back(options.photoDir ? options.photoDir : "");
            // Returns false only when refuseFolder is set and names the folder just recorded, so
            // with refuseFolder unset every start succeeds.
            return !refuseFolder || opened.back() != *refuseFolder;
        };
        start.seams.close = [] {};
        auto window = std::make_unique<quorin::MainWindow>(std::move(start));
        // 600 pixels of height keeps the page taller than its viewport, which the jump and scroll
        // tests need.
        window->resize(1280, 600);
        window->show();
        return window;
    }

    // Shows the page, then forces the scroller's layout so that extents, offsets and card
    // positions are current before a test reads them.
    SettingsPage& open(quorin::MainWindow& window)
    {
        window.showSettings();
        window.frame().pageScroller()->updateLayout();
        return settingsPage(window);
    }

    // Declared first so it is built before settings, whose file lies under it, and torn down after
    // it.
    zqtest::TempDir dir;
    quorin::SettingsStore settings{dir / "config" / "settings"};
    quorin::MemoryCredentialStore credentials;
    std::vector<std::string> opened;
    // Unset by default; the folder test sets it to make one core start fail.
    std::optional<std::string> refuseFolder;
};

TEST(SettingsRules, QueryCountAndNoMatchTexts)
{
    struct Case {
        const char* name;
        QString filter, query;
    };
    // settingsQuery trims blanks at both ends, lowers the case of every unit and keeps inner
    // blanks. For example, " \tCable  \t" becomes "cable", and " \t \t" becomes "", which then
    // counts as no filter.
    const Case cases[] = {
        {"capitals are lowered", "DARK", "dark"},
        {"spaces and tabs at both ends go", " \tCable  \t", "cable"},
        {"inner blanks stay", "  viewing copy ", "viewing copy"},
        {"blanks only give the empty query", " \t \t", ""},
        {"each unit lowered on its own", QString::fromUtf8("ÉTÉ"), QString::fromUtf8("été")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quorin::settingsQuery(c.filter), c.query) << c.name;

    // With every card shown the count is just the total; otherwise it reads "shown of total",
    // including "0 of 10".
    EXPECT_EQ(quorin::settingsCountText(10, 10, true), "10 settings");
    EXPECT_EQ(quorin::settingsCountText(1, 10, false), "1 of 10 settings");
    EXPECT_EQ(quorin::settingsCountText(0, 10, false), "0 of 10 settings");
    // The no-match message quotes the raw filter between curly quotes, untrimmed and with its case
    // kept.
    EXPECT_EQ(quorin::settingsNoMatchText(" ZzQ "),
              QString::fromUtf8("No setting matches \u201C ZzQ \u201D. Clear the filter to see them all."));
}

TEST_F(SettingsPageTest, FilterShowsTheMatchingCardsCountsThemAndDimsTheOtherJumps)
{
    auto window = makeWindow();
    // Up to date, the Updates card names the running version, as About does.
    window->update().state = quorin::UpdateState::UpToDate;
    SettingsPage& page = open(*window);
    // sections and jumps run in parallel, one jump per card, so the loop below uses the same index
    // for both.
    ASSERT_EQ(page.sections().size(), ALL_TITLES.size());
    ASSERT_EQ(page.jumps().size(), ALL_TITLES.size());

    struct Case {
        const char* name;
        QString filter;
        std::vector<QString> shown;
        QString count;
    };
    const Case cases[] = {
        {"empty filter shows every card", "", ALL_TITLES, "10 settings"},
        {"blanks only show every card", " \t  ", ALL_TITLES, "10 settings"},
        {"a word in capitals matches lower-case text and a radio label", "DARK", {"Appearance"}, "1 of 10 settings"},
        {"a word from a card's explanation", "cable", {"Cameras"}, "1 of 10 settings"},
        {"the same word capitalised with blanks around it", "  Cable ", {"Cameras"}, "1 of 10 settings"},
        {"a check box label", "viewing copy automatically", {"Opening a photo"}, "1 of 10 settings"},
        {"a radio label of the transfers", "forever", {"Transfers"}, "1 of 10 settings"},
        {"a unit beside a number box", "seconds", {"Live feed"}, "1 of 10 settings"},
        {"a word in two cards", "version", {"Updates", "About"}, "2 of 10 settings"},
        {"nothing matches", "zzqq", {}, "0 of 10 settings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // typeFilter emits textEdited, the signal the page filters on.
        settingstest::typeFilter(page, c.filter);
        EXPECT_EQ(page.filter(), c.filter);
        EXPECT_EQ(shownTitles(page), c.shown);
        EXPECT_EQ(window->frame().statusText()->text(), c.count);
        // The no-match label always exists; it is collapsed whenever at least one card is shown.
        ASSERT_TRUE(page.noMatch());
        EXPECT_EQ(page.noMatch()->isCollapsed(), !c.shown.empty());
        // A jump is enabled only when its card is shown. Every jump keeps an opacity effect: 1.0
        // when its card is shown, 0.45 when dimmed.
        for (size_t i = 0; i < page.jumps().size(); ++i) {
            const bool shown = std::find(c.shown.begin(), c.shown.end(), page.sections()[i].title) != c.shown.end();
            auto* effect = qobject_cast<QGraphicsOpacityEffect*>(page.jumps()[i]->graphicsEffect());
            ASSERT_TRUE(effect);
            EXPECT_EQ(page.jumps()[i]->isEnabled(), shown) << page.sections()[i].title.toStdString();
            EXPECT_DOUBLE_EQ(effect->opacity(), shown ? 1.0 : 0.45);
        }
    }

    // No match: the message quotes the filter exactly as typed.
    settingstest::typeFilter(page, "  ZzQq ");
    EXPECT_EQ(page.noMatch()->text(),
              QString::fromUtf8("No setting matches \u201C  ZzQq \u201D. Clear the filter to see them all."));
    EXPECT_FALSE(page.noMatch()->isCollapsed());
}

TEST_F(SettingsPageTest, HighlightsMarkEveryOccurrenceAndGoWithTheFilter)
{
    auto window = makeWindow();
    SettingsPage& page = open(*window);
    settingstest::typeFilter(page, "DARK");
    // Index 1 is the Appearance card.
    zq::ui::Border* appearance = page.sections()[1].card;
    std::vector<const zq::ui::TextBlock*> marked;
    for (auto* block : guitest::descendants<zq::ui::TextBlock>(appearance))
        if (!block->highlights().empty())
            marked.push_back(block);
    ASSERT_EQ(marked.size(), 1u) << "the explanation";
    // Ranges count from the start of the block's own text: in "Light, dark, …" the d of "dark"
    // sits at index 7, and the match is 4 units long.
    EXPECT_EQ(marked[0]->highlights()[0].start, 7) << "Light, dark, …";
    EXPECT_EQ(marked[0]->highlights()[0].length, 4);
    // Radio labels are not TextBlocks, so a matching radio is marked by a filled background
    // instead. Of the three radios, only "Dark" contains "dark".
    const QList<QRadioButton*> radios = appearance->findChildren<QRadioButton*>();
    ASSERT_EQ(radios.size(), 3u);
    for (QRadioButton* radio : radios)
        EXPECT_EQ(radio->autoFillBackground(), radio->text() == "Dark") << radio->text().toStdString();

    // Emptying the filter must clear the highlights in every text block of the settings body and
    // the fill of every radio.
    settingstest::typeFilter(page, "");
    for (auto* block : guitest::descendants<zq::ui::TextBlock>(window->frame().body(quorin::SLOT_SETTINGS)))
        EXPECT_TRUE(block->highlights().empty()) << block->text().toStdString();
    for (QRadioButton* radio : radios)
        EXPECT_FALSE(radio->autoFillBackground());
}

TEST_F(SettingsPageTest, EscapeClearsTheFilterWithoutReachingTheWindow)
{
    auto window = makeWindow();
    SettingsPage& page = open(*window);
    // Only counts and never consumes (it returns false), so seen counts the Escape presses that
    // reach the window itself.
    struct EscapeCounter : QObject {
        int seen = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
                ++seen;
            return false;
        }
    } counter;
    window->installEventFilter(&counter);
    QLineEdit* edit = page.filterBox()->lineEdit();
    // Real key events, so the edit emits textEdited without help from typeFilter.
    QTest::keyClicks(edit, "cable");
    ASSERT_EQ(shownTitles(page).size(), 1u);
    // A seen count of 0 afterwards shows the filter box consumed the Escape instead of letting it
    // propagate to the window.
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(page.filter(), "");
    EXPECT_EQ(edit->text(), "");
    EXPECT_EQ(shownTitles(page), ALL_TITLES);
    EXPECT_EQ(counter.seen, 0);
    window->removeEventFilter(&counter);

    // Closing and opening again starts unfiltered.
    settingstest::typeFilter(page, "cable");
    // Choosing a mode closes settings; the page is then opened again and must start with an empty
    // filter.
    window->onModeSelected(quorin::MODE_LIVE);
    EXPECT_FALSE(window->state().settingsShown);
    SettingsPage& again = open(*window);
    EXPECT_EQ(again.filterBox()->text(), "");
    EXPECT_EQ(shownTitles(again), ALL_TITLES);
}

TEST_F(SettingsPageTest, BackLeavesThePageForThePhotoOpenUnderIt)
{
    auto window = makeWindow();
    // A photo is opened first, so Back must return to the photo slot rather than to a mode.
    window->openPhoto("photo-1", {"photo-1"});
    SettingsPage& page = open(*window);
    EXPECT_EQ(window->frame().shownSlot(), quorin::SLOT_SETTINGS);
    // A QPointer turns null when its widget is deleted, which lets the test observe the header
    // button going away.
    QPointer<zq::ui::Button> back = page.backButton();
    ASSERT_TRUE(back);
    back->click();
    EXPECT_FALSE(window->state().settingsShown);
    EXPECT_TRUE(window->photo().isOpen()) << "the photo stays open underneath";
    EXPECT_EQ(window->frame().shownSlot(), quorin::SLOT_PHOTO);
    // Widgets scheduled with deleteLater are freed only when DeferredDelete events are delivered;
    // flushing them here makes the deletion visible.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(back) << "the back button leaves the header with the page";
    // The page object is still reachable after leaving, and its filter has been reset.
    EXPECT_EQ(page.filter(), "");
}

TEST_F(SettingsPageTest, JumpButtonBringsItsCardIntoView)
{
    auto window = makeWindow();
    SettingsPage& page = open(*window);
    zq::ui::ScrollViewer* scroller = window->frame().pageScroller();
    // A precondition: if the whole page fits, every card is already in view and the checks below
    // prove nothing.
    ASSERT_GT(scroller->extentHeight(), scroller->viewportHeight()) << "the page must scroll for this test";
    // Visits the last card, then the first, then index 7 (Live feed), so the page must scroll
    // down, back up and into the middle.
    for (size_t i : {page.sections().size() - 1, size_t{0}, size_t{7}}) {
        page.jumps()[i]->click();
        zq::ui::Border* card = page.sections()[i].card;
        // The card's top in content coordinates must lie within [offset, offset + viewport
        // height]. The 0.5 tolerance absorbs fractional offsets.
        const double top = card->mapTo(scroller->content(), QPoint(0, 0)).y();
        EXPECT_GE(top, scroller->verticalOffset() - 0.5) << page.sections()[i].title.toStdString();
        EXPECT_LE(top + card->height(), scroller->verticalOffset() + scroller->viewportHeight() + 0.5)
            << page.sections()[i].title.toStdString();
    }
}

TEST_F(SettingsPageTest, ThemeChosenFromItsOwnClickRebuildsThePageKeepingFilterAndScroll)
{
    auto window = makeWindow();
    // Starts from theme 1 (the screenshot names call it light), so clicking the third radio moves
    // to theme 2.
    window->applyTheme(1);
    SettingsPage& page = open(*window);
    settingstest::typeFilter(page, "o"); // most cards hold an o: the page still scrolls
    zq::ui::ScrollViewer* scroller = window->frame().pageScroller();
    scroller->updateLayout();
    // More than 100 pixels of scroll range is needed for an offset of 100 to be kept rather than
    // clamped.
    ASSERT_GT(scroller->extentHeight() - scroller->viewportHeight(), 100.0);
    scroller->scrollToVerticalOffset(100);
    const std::vector<QString> shownBefore = shownTitles(page);

    QPointer<zq::ui::Border> oldCard = page.sections()[1].card;
    // at(2) depends on findChildren returning the radios in the order shown, where the third one
    // is Dark.
    auto* dark = qobject_cast<QRadioButton*>(oldCard->findChildren<QRadioButton*>().at(2));
    ASSERT_TRUE(dark);
    QPointer<QRadioButton> clicked = dark;
    // The click rebuilds the page's cards inside the radio's own handler. The clicked button is
    // therefore only scheduled for deletion and must survive until its handler returns.
    dark->click();

    // The clicked button outlived its handler; it goes once the event loop deletes it.
    EXPECT_TRUE(clicked) << "freed while its click was being handled";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(clicked) << "the old page's elements are released";
    EXPECT_FALSE(oldCard);

    // The choice is stored as 2 and reflected in both the window state and the global theme.
    EXPECT_EQ(settings.readNumber(quorin::setting::THEME), 2u);
    EXPECT_EQ(window->state().theme, 2);
    EXPECT_TRUE(zq::ui::isDarkTheme());
    // The same SettingsPage object carries the filter text, the set of shown cards and the scroll
    // offset into its rebuilt cards.
    EXPECT_EQ(page.filterBox()->text(), "o");
    EXPECT_EQ(shownTitles(page), shownBefore);
    EXPECT_DOUBLE_EQ(scroller->verticalOffset(), 100.0);
    auto* radios = page.sections()[1].card->findChildren<QRadioButton*>().at(2);
    EXPECT_TRUE(radios->isChecked());
    // The theme is global, so it is reset to keep later tests from starting in dark.
    window->applyTheme(0);
}

TEST_F(SettingsPageTest, ChoicesShowWhatIsStoredAndClicksWriteIt)
{
    struct Case {
        const char* name;
        const char* setting;
        std::optional<uint32_t> stored;
        int section;
        std::vector<bool> checked; // the section's radio buttons, or its one check box
    };
    // Session values map to radios as follows: missing checks the first (the prompt), 0 checks the
    // second, and out-of-range values check none. For the flags, any non-zero value reads as on;
    // when a flag is missing, its default decides (on for the warning and the scan, off for the
    // viewing copy).
    const Case cases[] = {
        {"session missing reads as the prompt",
         quorin::setting::SESSION_AT_START,
         std::nullopt,
         2,
         {true, false, false}},
        {"session 0 continues the last one", quorin::setting::SESSION_AT_START, 0u, 2, {false, true, false}},
        {"session outside 0-2 checks none", quorin::setting::SESSION_AT_START, 9u, 2, {false, false, false}},
        {"warning missing reads as on", quorin::setting::WARN_CAMERA_UNPLUGGED, std::nullopt, 3, {true}},
        {"warning 5 reads as on", quorin::setting::WARN_CAMERA_UNPLUGGED, 5u, 3, {true}},
        {"warning 0 reads as off", quorin::setting::WARN_CAMERA_UNPLUGGED, 0u, 3, {false}},
        {"scan missing reads as on", quorin::setting::IMPORT_SCAN_ON_ATTACH, std::nullopt, 4, {true}},
        {"viewing copy missing reads as off", quorin::setting::PHOTO_ALWAYS_DISPLAY, std::nullopt, 5, {false}},
    };
    auto window = makeWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The store is changed before showSettings, and the test relies on the card reading the
        // store again for each case.
        if (c.stored)
            settings.writeNumber(c.setting, *c.stored);
        else
            settings.remove(c.setting);
        window->showSettings();
        zq::ui::Border* card = settingsPage(*window).sections()[static_cast<size_t>(c.section)].card;
        std::vector<bool> checked;
        // Collects every button in the card in child order: three radios for Sessions, or the
        // card's single check box.
        for (QAbstractButton* b : card->findChildren<QAbstractButton*>())
            checked.push_back(b->isChecked());
        EXPECT_EQ(checked, c.checked);
    }
    // Clicks write at once: the session values in the order shown, flags as 0 or 1.
    zq::ui::Border* sessions = settingsPage(*window).sections()[2].card;
    // The radios in the order shown store 2, 0 and 1. This agrees with the cases above, where a
    // missing value or 2 means the prompt in first place.
    const uint32_t sessionValues[] = {2, 0, 1};
    for (int i = 0; i < 3; ++i) {
        sessions->findChildren<QRadioButton*>().at(i)->click();
        EXPECT_EQ(settings.readNumber(quorin::setting::SESSION_AT_START), sessionValues[i]);
    }
    QCheckBox* warn = settingsPage(*window).sections()[3].card->findChild<QCheckBox*>();
    // Each click stores the box's new state as 1 or 0; two clicks cover both directions whatever
    // the starting state.
    warn->click();
    EXPECT_EQ(settings.readNumber(quorin::setting::WARN_CAMERA_UNPLUGGED), warn->isChecked() ? 1u : 0u);
    warn->click();
    EXPECT_EQ(settings.readNumber(quorin::setting::WARN_CAMERA_UNPLUGGED), warn->isChecked() ? 1u : 0u);
    QCheckBox* always = settingsPage(*window).sections()[5].card->findChild<QCheckBox*>();
    // The setting was left unset (off) by the last case, so one click turns it on and stores 1.
    always->click();
    EXPECT_EQ(settings.readNumber(quorin::setting::PHOTO_ALWAYS_DISPLAY), 1u);
    // Without a library the transfers choice shows 7 days; a click sends the days it names.
    auto transfer = settingsPage(*window).sections()[6].card->findChildren<QRadioButton*>();
    // Four radios, with index 1 checked when there is no library. Clicking indexes 3, 0 and 2 must
    // send 0, 1 and 30 days, in that order.
    ASSERT_EQ(transfer.size(), 4);
    EXPECT_TRUE(transfer.at(1)->isChecked());
    // Static so the capture-less lambda can reach it. It is cleared first because its contents
    // survive from any earlier run.
    static std::vector<int32_t> sentDays;
    sentDays.clear();
    // Replaces the global request sender. Each request is read as a FlatBuffers Request, and only
    // SetTransferHistoryDays bodies are recorded; the previous sender is put back right after the
    // clicks.
    const zq::RequestSender previous = zq::setRequestSender([](const uint8_t* data, size_t) -> uint64_t {
        const zq::Request* request = flatbuffers::GetRoot<zq::Request>(data);
        if (const auto* body = request->body_as_SetTransferHistoryDays())
            sentDays.push_back(body->days());
        return 1;
    });
    for (int i : {3, 0, 2})
        transfer.at(i)->click();
    zq::setRequestSender(previous);
    EXPECT_EQ(sentDays, (std::vector<int32_t>{0, 1, 30}));
}

TEST_F(SettingsPageTest, NumberBoxesStoreClampedNumbersAndNeverTakeTextAsANumber)
{
    struct Case {
        const char* name;
        const char* setting;
        const char* typed;
        std::optional<uint32_t> stored; // nothing: the setting stays unwritten
    };
    // The limits these rows show: captures kept tops out at 500, reach hours bottoms out at 1, and
    // patience tops out at 900. 45.5 rounds to 46. Only a whole text that is a finite decimal
    // number, exponent allowed, is stored.
    const Case cases[] = {
        {"above the maximum stores the maximum", quorin::setting::LIVE_CAPTURES_KEPT, "1000", 500u},
        {"zero hours stores the minimum", quorin::setting::LIVE_REACH_HOURS, "0", 1u},
        {"a negative number stores the minimum", quorin::setting::LIVE_REACH_HOURS, "-5", 1u},
        {"a fraction is rounded", quorin::setting::FULL_SIZE_PATIENCE, "45.5", 46u},
        {"an exponent is a number", quorin::setting::LIVE_CAPTURES_KEPT, "2e2", 200u},
        {"digits followed by letters are no number", quorin::setting::LIVE_CAPTURES_KEPT, "12abc", std::nullopt},
        {"a hexadecimal text is no number", quorin::setting::LIVE_REACH_HOURS, "0x20", std::nullopt},
        {"a decimal comma is no number", quorin::setting::LIVE_REACH_HOURS, "1,5", std::nullopt},
        {"nan is no number", quorin::setting::FULL_SIZE_PATIENCE, "nan", std::nullopt},
        {"infinity is no number", quorin::setting::FULL_SIZE_PATIENCE, "inf", std::nullopt},
        {"an emptied box stores nothing", quorin::setting::FULL_SIZE_PATIENCE, "", std::nullopt},
        {"a huge number stores the maximum", quorin::setting::FULL_SIZE_PATIENCE, "1e300", 900u},
    };
    auto window = makeWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first, so reading back nullopt means this attempt wrote nothing.
        settings.remove(c.setting);
        window->showSettings();
        QAbstractSpinBox* spin = nullptr;
        // Each number box carries its setting key as its object name.
        for (auto* number : guitest::descendants<zq::ui::NumberBox>(settingsPage(*window).sections()[7].card))
            if (number->objectName() == c.setting)
                spin = number->spinBox();
        ASSERT_TRUE(spin);
        auto* edit = spin->findChild<QLineEdit*>();
        // The text goes straight into the spin box's inner line edit and Return commits it, so the
        // box's handling of the raw text decides what is stored.
        edit->selectAll();
        edit->setText(QString::fromUtf8(c.typed));
        QTest::keyClick(spin, Qt::Key_Return);
        EXPECT_EQ(settings.readNumber(c.setting), c.stored);
    }
}

TEST_F(SettingsPageTest, PhotoFolderIsRefusedWithAMessageAndNothingWritten)
{
    // shoot exists under the temp dir, yet the bare relative name "shoot" is still refused as
    // missing. a-file is a plain file.
    std::filesystem::create_directories(dir / "shoot");
    std::ofstream(dir / "a-file") << "x";
    struct Case {
        const char* name;
        std::string folder;
        const char* message;
    };
    auto window = makeWindow();
    // The data folder as the core reports it. The dot-dot case walks dir/shoot/.. back to dir and
    // then down data/quorin/inside, which lands inside that folder.
    const std::filesystem::path data = window->core().dataFolder();
    std::filesystem::create_directories(data / "inside");
    const Case cases[] = {
        {"a folder that does not exist", (dir / "missing").string(), quorin::PHOTO_FOLDER_MISSING},
        {"a relative path", "shoot", quorin::PHOTO_FOLDER_MISSING},
        {"a file where a folder is expected", (dir / "a-file").string(), quorin::PHOTO_FOLDER_NOT_A_FOLDER},
        {"the library's data folder itself", data.string(), quorin::PHOTO_FOLDER_IN_LIBRARY},
        {"a folder inside the data folder", (data / "inside").string(), quorin::PHOTO_FOLDER_IN_LIBRARY},
        {"inside the data folder by a dot-dot road", (dir / "shoot" / ".." / "data" / "quorin" / "inside").string(),
         quorin::PHOTO_FOLDER_IN_LIBRARY},
        {"a folder no file can be made in, even as root", "/proc", quorin::PHOTO_FOLDER_NOT_WRITABLE},
    };
    // Every refusal must leave this folder in place.
    const std::filesystem::path before = window->core().photoFolder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh picker for each case, restored when the iteration ends.
        ScriptedPicker picker(c.folder);
        const size_t opens = opened.size();
        SettingsPage& page = open(*window);
        // The first button of the Photo folder card opens the picker.
        guitest::descendants<zq::ui::Button>(page.sections()[0].card).at(0)->click();
        EXPECT_EQ(picker.asked, 1);
        EXPECT_EQ(page.folderMessage(), QString::fromUtf8(c.message));
        EXPECT_FALSE(settings.readText(quorin::setting::PHOTO_DIR));
        EXPECT_EQ(opened.size(), opens) << "the core was not restarted";
        EXPECT_EQ(window->core().photoFolder(), before);
        EXPECT_TRUE(window->state().settingsShown);
        // The rebuilt page says why.
        QString text;
        // subtreeText gathers the card's text, so the rebuilt card must also carry the refusal
        // message.
        zq::kit::subtreeText(page.sections()[0].card, text);
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.message))) << text.toStdString();
    }
    // A folder beside the data folder whose name begins the same is not inside it.
    std::filesystem::create_directories(dir / "data" / "quorin2");
    // A sibling folder whose name only begins like the data folder's ("quorin2" beside "quorin")
    // has no problem.
    EXPECT_EQ(quorin::photoFolderProblem(dir / "data" / "quorin2", data), std::nullopt);
    // Cancelling changes nothing.
    ScriptedPicker cancel(std::nullopt);
    // Called directly instead of through the card's button; a cancelled answer must leave the
    // setting unwritten.
    settingsPage(*window).choosePhotoFolder();
    EXPECT_EQ(cancel.asked, 1);
    EXPECT_FALSE(settings.readText(quorin::setting::PHOTO_DIR));
}

TEST_F(SettingsPageTest, PhotoFolderTakenRestartsTheCoreAndAFailedRestartKeepsTheOldFolder)
{
    std::filesystem::create_directories(dir / "shoot");
    std::filesystem::create_directories(dir / "broken");
    auto window = makeWindow();
    // The folder in use before any choice is made.
    const std::filesystem::path first = window->core().photoFolder();
    {
        ScriptedPicker picker((dir / "shoot").string());
        SettingsPage& page = open(*window);
        // The picker answers at once, so the setting, the core folder and the restart are all
        // settled when this returns.
        page.choosePhotoFolder();
        EXPECT_EQ(page.folderMessage(), "");
        EXPECT_EQ(settings.readText(quorin::setting::PHOTO_DIR), (dir / "shoot").string());
        EXPECT_EQ(window->core().photoFolder(), dir / "shoot");
        // The last folder handed to the open seam is the one the running core started with.
        EXPECT_EQ(opened.back(), (dir / "shoot").string());
        EXPECT_TRUE(window->core().running());
        QString text;
        zq::kit::subtreeText(page.sections()[0].card, text);
        EXPECT_TRUE(text.contains(QString::fromStdString((dir / "shoot").string())));
    }
    {
        // From now on the open seam fails for broken, so switching to it cannot start the core.
        refuseFolder = (dir / "broken").string();
        ScriptedPicker picker(*refuseFolder);
        SettingsPage& page = settingsPage(*window);
        page.choosePhotoFolder();
        EXPECT_EQ(page.folderMessage(), QString::fromUtf8(quorin::PHOTO_FOLDER_NOT_STARTED));
        // After the failed start, the previous setting is written back and the core is opened
        // again on shoot; that later open is why opened.back() is shoot again.
        EXPECT_EQ(settings.readText(quorin::setting::PHOTO_DIR), (dir / "shoot").string()) << "the old setting is back";
        EXPECT_TRUE(window->core().running()) << "started again on the old folder";
        EXPECT_EQ(window->core().photoFolder(), dir / "shoot");
        EXPECT_EQ(opened.back(), (dir / "shoot").string());
    }
    // Shows the first block really changed the folder away from its starting value.
    EXPECT_NE(first, dir / "shoot");
}

TEST_F(SettingsPageTest, ScreenshotsUnfilteredAndFilteredInBothThemes)
{
    auto window = makeWindow();
    window->resize(1280, 820);
    // Pictures are saved next to the test binary, named by theme (2 is dark) and by whether the
    // filter "dark" is applied.
    const QString folder = QCoreApplication::applicationDirPath() + "/settings-screenshots";
    QDir().mkpath(folder);
    for (const int theme : {1, 2}) {
        window->applyTheme(theme);
        for (const bool filtered : {false, true}) {
            SettingsPage& page = open(*window);
            settingstest::typeFilter(page, filtered ? "dark" : "");
            // Lets pending layout and paint work run before the window is grabbed.
            QCoreApplication::processEvents();
            const QString path =
                folder + "/settings-" + (theme == 2 ? "dark" : "light") + (filtered ? "-filtered" : "") + ".png";
            EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
        }
    }
    // Puts the global theme back for later tests.
    window->applyTheme(0);
}

} // namespace
