// The Updates card of the settings page as the window paints it from its updater state: each
// state's title, detail, button, bar and change notes; the button reaching the updater (a
// recording stand-in) or, for Cancel, the running download's flag; and which transfers hold back
// the restart.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QPushButton>

#include "pages/page_frame.h"
#include "settings/settings_support.h"
#include "shell/credential_store.h"
#include "shell/settings_store.h"
#include "shell/version.h"
#include "support/temp_dir.h"
#include "support/widget_tree.h"
#include "ui/controls.h"
#include "ui/text.h"
#include "ui/text_formats.h"
#include "ui/theme.h"

namespace {

using quorin::UpdateAction;
using quorin::UpdateState;

// 3.4 MB: the size of every release record built below, and the download total in the progress
// tests.
constexpr uint64_t PACKAGE_SIZE = 3'400'000;

// A valid record for version 2.1.3, which is where the "Version 2.1.3" titles come from. A size of
// 0 is the case the card treats as an unknown size.
quorin::ReleaseRecord release(std::vector<quorin::ReleaseChange> changes, uint64_t size = PACKAGE_SIZE)
{
    quorin::ReleaseRecord record;
    record.major = 2;
    record.minor = 1;
    record.patch = 3;
    record.size = size;
    record.changes = std::move(changes);
    record.valid = true;
    return record;
}

QColor colorOf(const zq::ui::Brush& brush)
{
    // An empty brush gives a default QColor, so a missing foreground can still be compared.
    return brush ? brush->effectiveColor() : QColor();
}

// What the Updates card shows, read back from its elements.
struct Painted {
    QString title, detail;
    // True when the detail's foreground matches the theme's caution brush.
    bool warning = false;
    QString button;
    bool accent = false, enabled = false;
    // bar is true when a progress bar named UpdateBar exists; full means its value equals its
    // maximum.
    bool bar = false, indeterminate = false, full = false;
    std::vector<QString> texts; // every text block of the card after the title and detail, in order
};

// A row's expectation; what a state leaves out is empty, off or absent.
Painted shows(QString title, QString detail = {}, bool warning = false, QString button = {}, bool accent = false,
              bool enabled = false, bool bar = false, bool indeterminate = false, bool full = false,
              std::vector<QString> texts = {})
{
    // The parameters follow Painted's field order, so a row spells out values only up to the last
    // one it needs; everything after that is empty or off.
    return {std::move(title), std::move(detail), warning, std::move(button), accent, enabled, bar, indeterminate, full,
            std::move(texts)};
}

// Returns the first descendant of type T with the given object name, or nullptr when none matches.
template <class T> T* named(QWidget* root, const char* name)
{
    for (T* element : guitest::descendants<T>(root))
        if (element->objectName() == QLatin1String(name))
            return element;
    return nullptr;
}

class UpdateCardTest : public ::testing::Test {
protected:
    std::unique_ptr<quorin::MainWindow> makeWindow()
    {
        quorin::WindowStart start;
        start.settings = &settings;
        start.credentials = &credentials;
        start.places = {dir / "data", dir / "Pictures"};
        // Every core start succeeds here, and each action the window forwards to the updater is
        // appended to actions in order.
        start.seams.open = [](const ZqOptions&) { return true; };
        start.seams.close = [] {};
        start.updateActions = [this](UpdateAction action) { actions.push_back(action); };
        auto window = std::make_unique<quorin::MainWindow>(std::move(start));
        window->resize(1280, 820);
        window->show();
        return window;
    }

    quorin::SettingsPage& open(quorin::MainWindow& window)
    {
        window.showSettings();
        window.frame().pageScroller()->updateLayout();
        return settingstest::settingsPage(window);
    }

    // Finds the card by its title, or returns nullptr when the page has none.
    static QWidget* card(quorin::SettingsPage& page)
    {
        for (const quorin::SettingsPage::Section& section : page.sections())
            if (section.title == "Updates")
                return section.card;
        return nullptr;
    }

    // Reads the title and detail by object name. It checks that the page's button is the element
    // named UpdateButton, and gathers every other non-empty text block except the "Updates"
    // heading and the button's own label.
    static Painted painted(quorin::SettingsPage& page)
    {
        Painted shown;
        QWidget* root = card(page);
        // Without a card, every field stays empty or false.
        if (!root)
            return shown;
        auto* title = named<zq::ui::TextBlock>(root, "UpdateTitle");
        auto* detail = named<zq::ui::TextBlock>(root, "UpdateDetail");
        if (title)
            shown.title = title->text();
        if (detail) {
            shown.detail = detail->text();
            shown.warning = colorOf(detail->foreground()) == colorOf(zq::ui::themeBrush("SystemFillColorCautionBrush"));
        }
        if (zq::ui::Button* button = page.updateButton()) {
            EXPECT_EQ(button, named<zq::ui::Button>(root, "UpdateButton"));
            for (auto* text : guitest::descendants<zq::ui::TextBlock>(button))
                shown.button = text->text();
            shown.accent = button->look() == zq::ui::ButtonLook::Accent;
            shown.enabled = button->isEnabled();
        }
        if (auto* bar = named<zq::ui::ProgressBar>(root, "UpdateBar")) {
            shown.bar = true;
            shown.indeterminate = bar->indeterminate();
            shown.full = bar->value() == bar->maximum();
        }
        for (auto* text : guitest::descendants<zq::ui::TextBlock>(root))
            if (text != title && text != detail && !text->text().isEmpty() && text->text() != "Updates" &&
                !(page.updateButton() && page.updateButton()->isAncestorOf(text)))
                shown.texts.push_back(text->text());
        return shown;
    }

    zqtest::TempDir dir;
    quorin::SettingsStore settings{dir / "config" / "settings"};
    quorin::MemoryCredentialStore credentials;
    std::vector<UpdateAction> actions;
};

TEST_F(UpdateCardTest, EachStatePaintsItsTextsButtonBarAndNotes)
{
    // Formatted with the same byteSize helper, so the expected detail matches whatever units it
    // chooses.
    const QString size = zq::ui::byteSize(static_cast<int64_t>(PACKAGE_SIZE));
    const std::vector<quorin::ReleaseChange> oneNote = {{"2.1", {"Faster imports"}}};
    const std::vector<quorin::ReleaseChange> twoGroups = {{"2.1", {"Faster imports", "Fewer crashes"}},
                                                          {"2.0", {"A new look"}}};
    struct Case {
        const char* name;
        UpdateState state;
        std::optional<quorin::ReleaseRecord> release;
        std::string text;
        Painted expected;
    };
    // The rows show that a single note gets neither heading nor bullet, while several groups get
    // "Version X" headings and bullet lines joined by newlines. A non-empty text replaces the Not
    // checked title, Failed shows its text as a caution-coloured detail with no notes, and a zero
    // size runs the bar indeterminate.
    const Case cases[] = {
        {"never checked", UpdateState::NotChecked, std::nullopt, "",
         shows("Not checked yet", "", false, "Check now", false, true)},
        {"a failed first check titles the card", UpdateState::NotChecked, std::nullopt,
         "The last check did not get through",
         shows("The last check did not get through", "", false, "Check now", false, true)},
        {"not installed offers nothing", UpdateState::NotInstalled, std::nullopt, "",
         shows("", "This copy was not installed, so it does not check for updates. To install it for yourself, "
                   "run ./quorin --install in the folder it was unpacked into.")},
        {"checking offers nothing", UpdateState::Checking, std::nullopt, "", shows("Checking for updates\u2026")},
        {"available with one note: no heading, no bullet", UpdateState::Available, release(oneNote), "",
         shows("Version 2.1.3 is available", size, false, "Download", true, true, false, false, false,
               {"Faster imports"})},
        {"downloading with two groups: headings and bullets", UpdateState::Downloading, release(twoGroups), "",
         shows("Version 2.1.3 is available", "Downloading\u2026", false, "Cancel", false, true, true, false, false,
               {"Version 2.1", "\u2022 Faster imports\n\u2022 Fewer crashes", "Version 2.0", "A new look"})},
        {"downloading a package of unknown size runs the bar without a value", UpdateState::Downloading, release({}, 0),
         "", shows("Version 2.1.3 is available", "Downloading\u2026", false, "Cancel", false, true, true, true, false)},
        {"ready fills the bar", UpdateState::Ready, release(oneNote), "",
         shows("Version 2.1.3 is ready to install", "Quorin closes, updates and opens again.", false,
               "Restart to update", true, true, true, false, true, {"Faster imports"})},
        {"failed shows its text as a warning and no notes", UpdateState::Failed, release(oneNote),
         "The package is not the one that was published.",
         shows("Version 2.1.3 is available", "The package is not the one that was published.", true, "Try again", false,
               true)},
    };
    auto window = makeWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The update model is written directly before opening, so the card is built from it.
        window->update().state = c.state;
        window->update().release = c.release;
        window->update().text = c.text;
        quorin::SettingsPage& page = open(*window);
        const Painted shown = painted(page);
        EXPECT_EQ(shown.title, c.expected.title);
        EXPECT_EQ(shown.detail, c.expected.detail);
        EXPECT_EQ(shown.warning, c.expected.warning);
        EXPECT_EQ(shown.button, c.expected.button);
        EXPECT_EQ(shown.accent, c.expected.accent);
        EXPECT_EQ(shown.enabled, c.expected.enabled);
        EXPECT_EQ(shown.bar, c.expected.bar);
        EXPECT_EQ(shown.indeterminate, c.expected.indeterminate);
        EXPECT_EQ(shown.full, c.expected.full);
        EXPECT_EQ(shown.texts, c.expected.texts);
        // Closed after each case so the next open builds the card for the new state.
        window->closeSettings();
    }
}

TEST_F(UpdateCardTest, UpToDateSaysTheRunningVersionAndTheTimeOfTheCheck)
{
    auto window = makeWindow();
    window->update().state = UpdateState::UpToDate;
    const QDateTime at(QDate(2026, 3, 14), QTime(9, 5));
    // Shown in the detail as a two-digit 24-hour time, here 09:05, after the running version.
    window->update().checkedAt = at.toSecsSinceEpoch();
    const Painted shown = painted(open(*window));
    EXPECT_EQ(shown.title, "Quorin is up to date");
    EXPECT_EQ(shown.detail, QStringLiteral("Version ") + QString::fromStdString(quorin::productVersion()) +
                                QStringLiteral(", checked at 09:05"));
    EXPECT_EQ(shown.button, "Check now");
}

TEST_F(UpdateCardTest, TheButtonReachesTheUpdaterAndCancelSetsTheDownloadsFlag)
{
    struct Case {
        const char* name;
        UpdateState state;
        std::optional<UpdateAction> reached; // none: the window keeps the click to itself
    };
    const Case cases[] = {
        {"check now", UpdateState::NotChecked, UpdateAction::Check},
        {"check again", UpdateState::UpToDate, UpdateAction::Check},
        {"download", UpdateState::Available, UpdateAction::Download},
        {"try again downloads", UpdateState::Failed, UpdateAction::Download},
        {"restart", UpdateState::Ready, UpdateAction::Restart},
        {"cancel stays in the window", UpdateState::Downloading, std::nullopt},
    };
    auto window = makeWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        actions.clear();
        window->update().state = c.state;
        window->update().release = release({});
        // A fresh cancel flag for each case. Only Downloading, whose button reads Cancel, may set
        // it, and it sends no updater action.
        window->update().cancel = std::make_shared<std::atomic<bool>>(false);
        const auto cancel = window->update().cancel;
        quorin::SettingsPage& page = open(*window);
        ASSERT_TRUE(page.updateButton());
        page.updateButton()->click();
        // A click that reaches the updater sends exactly one action.
        if (c.reached)
            EXPECT_EQ(actions, std::vector<UpdateAction>{*c.reached});
        else
            EXPECT_TRUE(actions.empty());
        EXPECT_EQ(cancel->load(), c.state == UpdateState::Downloading);
        window->closeSettings();
    }
}

TEST_F(UpdateCardTest, PhotosStillDownloadingHoldBackTheRestartInTheWarningColour)
{
    struct Case {
        const char* name;
        int photos;
        QString detail;
        bool warning, enabled;
    };
    const Case cases[] = {
        {"none coming", 0, "Quorin closes, updates and opens again.", false, true},
        {"one photo, singular", 1, "Waiting for 1 photo to finish downloading.", true, false},
        {"several photos, plural", 3, "Waiting for 3 photos to finish downloading.", true, false},
    };
    auto window = makeWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count stands in for the library's transfers through the page's own hooks.
        quorin::SettingsHooks hooks;
        // The card is built from a Ready model with photosDownloading set. Any count above zero
        // gives the waiting text (1 photo, 3 photos), the caution colour and a disabled button.
        hooks.updateCard = [&c] {
            quorin::UpdateModel model;
            model.state = UpdateState::Ready;
            model.release = release({});
            quorin::UpdateCardFacts facts;
            facts.photosDownloading = c.photos;
            return quorin::updateCard(model, facts);
        };
        hooks.updateAction = [this](UpdateAction action) { actions.push_back(action); };
        // Replaces the settings page with one that uses these hooks, so open shows this card.
        window->setPage(quorin::SLOT_SETTINGS, std::make_unique<quorin::SettingsPage>(window->context(), hooks));
        const Painted shown = painted(open(*window));
        EXPECT_EQ(shown.detail, c.detail);
        EXPECT_EQ(shown.warning, c.warning);
        EXPECT_EQ(shown.button, "Restart to update");
        EXPECT_EQ(shown.enabled, c.enabled);
        actions.clear();
        settingstest::settingsPage(*window).updateButton()->click();
        // Clicking a disabled button sends no action.
        EXPECT_EQ(actions.empty(), !c.enabled) << "a disabled button does nothing";
        window->closeSettings();
    }
}

TEST_F(UpdateCardTest, TheSettingsButtonCarriesTheBadgeWhileAnUpdateIsWaiting)
{
    struct Case {
        const char* name;
        UpdateState state;
        bool withRelease, badge;
    };
    // The badge needs both a state that offers an update (Available, Downloading, Ready or Failed)
    // and a known release. Checking hides it even when a release is known.
    const Case cases[] = {
        {"not checked", UpdateState::NotChecked, false, false},
        {"up to date", UpdateState::UpToDate, false, false},
        {"a failed check after a release was known keeps it", UpdateState::Available, true, true},
        {"downloading", UpdateState::Downloading, true, true},
        {"ready", UpdateState::Ready, true, true},
        {"a failed download still offers it", UpdateState::Failed, true, true},
        {"checking again hides it", UpdateState::Checking, true, false},
        {"a state that offers it but no release", UpdateState::Available, false, false},
    };
    auto window = makeWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->update().state = c.state;
        window->update().release = c.withRelease ? std::optional(release({})) : std::nullopt;
        // Repaints the frame's badge and tooltip from the update model.
        window->paintUpdate();
        EXPECT_EQ(window->frame().updateBadgeShown(), c.badge);
        EXPECT_EQ(window->frame().settingsButton()->toolTip(),
                  c.badge ? QString::fromUtf8("Settings \u2013 an update is available") : QStringLiteral("Settings"));
    }
    // Painted while the page is open, the card follows too.
    window->update().state = UpdateState::Ready;
    window->update().release = release({});
    quorin::SettingsPage& page = open(*window);
    window->update().state = UpdateState::Failed;
    window->update().text = "The download did not finish.";
    window->paintUpdate();
    EXPECT_EQ(painted(page).detail, "The download did not finish.");
    EXPECT_EQ(painted(page).button, "Try again");
}

TEST_F(UpdateCardTest, ScreenshotsOfTheCardInBothThemesAndTwoSizes)
{
    auto window = makeWindow();
    const QString folder = QCoreApplication::applicationDirPath() + "/update-screenshots";
    QDir().mkpath(folder);
    const std::vector<quorin::ReleaseChange> notes = {{"2.1", {"Faster imports", "Fewer crashes"}},
                                                      {"2.0", {"A new look"}}};
    const std::pair<const char*, UpdateState> states[] = {
        {"available", UpdateState::Available}, {"downloading", UpdateState::Downloading},
        {"ready", UpdateState::Ready},         {"failed", UpdateState::Failed},
        {"uptodate", UpdateState::UpToDate},   {"notchecked", UpdateState::NotChecked}};
    // Two sizes, two themes and six states give 24 pictures. checkedAt is fixed so the up-to-date
    // detail reads the same on every run.
    for (const QSize size : {QSize(1280, 820), QSize(1024, 700)})
        for (const int theme : {1, 2})
            for (const auto& [name, state] : states) {
                window->resize(size);
                window->applyTheme(theme);
                window->update().state = state;
                window->update().release = state == UpdateState::UpToDate || state == UpdateState::NotChecked
                                               ? std::nullopt
                                               : std::optional(release(notes));
                window->update().text = state == UpdateState::Failed       ? quorin::DOWNLOAD_NOT_SIGNED
                                        : state == UpdateState::NotChecked ? quorin::UPDATE_CHECK_FAILED_TEXT
                                                                           : "";
                window->update().checkedAt = 1'800'000'000;
                window->paintUpdate();
                quorin::SettingsPage& page = open(*window);
                // The filter "update" keeps the Updates card in view near the top.
                settingstest::typeFilter(page, "update");
                if (state == UpdateState::Downloading)
                    window->paintDownloadProgress(PACKAGE_SIZE * 2 / 5, PACKAGE_SIZE);
                QCoreApplication::processEvents();
                const QString path = folder + QStringLiteral("/update-%1-%2-%3x%4.png")
                                                  .arg(name, theme == 2 ? "dark" : "light")
                                                  .arg(size.width())
                                                  .arg(size.height());
                EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
            }
    window->applyTheme(0);
}

TEST(UpdateCardRules, OnlyTransfersStillComingDownHoldBackTheRestart)
{
    struct Case {
        const char* name;
        zq::QueryRows rows;
        int64_t photos;
    };
    // Each row here lists a status, a direction and a count. Only down rows that are downloading,
    // queued or waiting add up: 2 + 3 + 1 = 6. Up rows and stopped or failed downloads add
    // nothing.
    const Case cases[] = {
        {"no transfers", {}, 0},
        {"finished transfers", {{"", "", "12"}}, 0},
        {"downloading, queued and waiting add up",
         {{"downloading", "down", "2"}, {"queued", "down", "3"}, {"waiting", "down", "1"}},
         6},
        {"uploads do not count", {{"uploading", "up", "4"}, {"not uploaded", "up", "2"}}, 0},
        {"stopped and failed downloads do not finish by waiting",
         {{"stopped", "down", "5"}, {"failed", "down", "1"}, {"downloading", "down", "1"}},
         1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quorin::photosStillDownloading(c.rows), c.photos) << c.name;
}

} // namespace

TEST_F(UpdateCardTest, ADownloadsProgressIsPaintedInPlaceAndOnlyWhileItRuns)
{
    auto window = makeWindow();
    window->update().state = UpdateState::Downloading;
    window->update().release = release({});
    quorin::SettingsPage& page = open(*window);
    // Keeps the progress line and bar, so the test can check that progress updates these same
    // elements.
    zq::ui::TextBlock* line = page.updateProgressText();
    zq::ui::ProgressBar* bar = page.updateProgressBar();
    ASSERT_TRUE(line && bar);

    // 1,200,000 of 3,400,000 bytes: the line names both sizes and the bar holds the byte count.
    window->paintDownloadProgress(1'200'000, PACKAGE_SIZE);
    EXPECT_EQ(page.updateProgressText(), line) << "the card is not rebuilt for progress";
    EXPECT_EQ(line->text(), QStringLiteral("Downloading, ") + zq::ui::byteSize(1'200'000) + QStringLiteral(" of ") +
                                zq::ui::byteSize(static_cast<int64_t>(PACKAGE_SIZE)));
    EXPECT_EQ(bar->value(), 1'200'000.0);

    // Verifying switches the line to its own text and fills the bar to its maximum.
    window->paintVerifying();
    EXPECT_EQ(line->text(), QString::fromUtf8(quorin::UPDATE_VERIFYING_TEXT));
    EXPECT_FALSE(bar->indeterminate());
    EXPECT_EQ(bar->value(), bar->maximum());

    // Rebuilt in another state, late progress changes nothing.
    window->update().state = UpdateState::Ready;
    window->paintUpdate();
    EXPECT_FALSE(page.updateProgressText());
    EXPECT_FALSE(page.updateProgressBar());
    window->paintDownloadProgress(5, PACKAGE_SIZE);
    EXPECT_EQ(painted(page).detail, "Quorin closes, updates and opens again.");
    EXPECT_TRUE(painted(page).full);
}

TEST_F(UpdateCardTest, ALibraryChangeRepaintsTheOpenCardOnlyWhenReady)
{
    struct Case {
        const char* name;
        UpdateState state;
        bool repainted;
    };
    const Case cases[] = {
        {"ready: the count of photos coming down may have changed", UpdateState::Ready, true},
        {"available: nothing on the card follows the library", UpdateState::Available, false},
    };
    auto window = makeWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->update().state = c.state;
        window->update().release = release({});
        quorin::SettingsPage& page = open(*window);
        const QString before = painted(page).title;
        // Changed without a paint of its own: only a repaint shows it.
        window->update().release->minor = 9;
        // onLibraryChanged finishes later. waitFor keeps events moving, for up to 30 seconds,
        // until the change count grows past its value from before.
        const int runs = window->state().changeRuns;
        window->onLibraryChanged();
        ASSERT_TRUE(settingstest::waitFor([&] { return window->state().changeRuns > runs; }));
        // In Ready the title must change to the new version; in Available it must stay as it was.
        EXPECT_EQ(painted(page).title != before, c.repainted) << painted(page).title.toStdString();
        window->closeSettings();
    }
}
