// The page frame around every page: the "Starting up" page, the session rules run on each paint,
// scroll offsets kept per mode, and the window icon found beside the executable.
#include <functional>
#include <optional>

#include <QCoreApplication>
#include <QTest>

#include "event/event_message.h"
#include "kit/shell_open.h"
#include "live/live_support.h"
#include "support/widget_tree.h"
#include "ui/controls.h"
#include "ui/dispatcher.h"
#include "ui/panels.h"
#include "ui/text.h"
#include "ui/text_formats.h"
#include "ui/theme.h"

namespace {

using livetest::LiveWindowTest;

void deliver(quorin::MainWindow& window, const zq::Bytes& message)
{
    window.core().devices().intake(message.data(), message.size());
}

// The camera of the test library (row id 1) tethered as device 4.
void tether(quorin::MainWindow& window)
{
    // The device is opened first, then a change naming the Cameras table carries 1, the camera's
    // row id, in the slot the opening leaves at 0.
    deliver(window,
            zq::makeEventMessage(zq::EventKind::CameraOpened, 4, 0, 0, zq::RequestStatus::Ok, zq::DbTable::None));
    deliver(window,
            zq::makeEventMessage(zq::EventKind::CameraChanged, 4, 1, 0, zq::RequestStatus::Ok, zq::DbTable::Cameras));
}

TEST_F(LiveWindowTest, EveryModeShowsStartingUpWithoutTheLibrary)
{
    auto window = makeWindow();
    // The library file named here does not exist, so the open fails and the runner stays closed;
    // the ASSERT stops the test if it opened, since the loop only means something without a
    // library.
    window->queries().open(zq::String((dir / "nowhere.sqlite").string()), window->queriesPath());
    ASSERT_FALSE(window->queries().isOpen());
    // Each mode is shown in turn and its number goes into every failure message, so a broken mode
    // names itself.
    for (int mode = 0; mode < quorin::MODE_COUNT; ++mode) {
        window->showMode(mode);
        EXPECT_EQ(window->frame().messageHeading(), "Starting up") << mode;
        EXPECT_EQ(window->frame().statusText()->text(), "Starting up") << mode;
        EXPECT_FALSE(window->frame().stageVisible()) << mode;
    }
}

TEST_F(LiveWindowTest, SessionAtStartIsAppliedOncePerRun)
{
    settings.writeNumber("SessionAtStart", 1);
    // Declared before the window, so it is built before the first paint and outlives the window,
    // keeping every SetCurrentSession the window sends.
    livetest::SentRequests sent;
    auto window = makeWindow();
    // Two paints of an open library must still send one request: the rule is applied per run, not
    // per paint.
    paint(*window);
    paint(*window);
    EXPECT_EQ(sent.count(zq::RequestBody::SetCurrentSession), 1u);
    // Closing the runner makes the next paint open the library again, the case where a rule
    // applied per opening would send a second request.
    window->queries().close();
    paint(*window);
    window->showMode(quorin::MODE_PHOTOS);
    EXPECT_EQ(sent.count(zq::RequestBody::SetCurrentSession), 1u) << "not again after the library reopens";
}

TEST_F(LiveWindowTest, ATetheredCameraIsConsideredOncePerRun)
{
    struct Case {
        const char* fault;
        uint32_t sessionAtStart;
        bool promptOpen;
        bool recorded;
    };
    // Each case builds a fresh window, so the camera is considered anew; only SessionAtStart and
    // whether a session prompt is open differ between cases.
    const Case cases[] = {
        {"the default choice records the camera (and posts the prompt)", 2, false, true},
        {"choice 0 records the camera without a prompt", 0, false, true},
        {"an open prompt leaves the camera for a later paint", 2, true, false},
    };
    for (const Case& c : cases) {
        settings.writeNumber("SessionAtStart", c.sessionAtStart);
        auto window = makeWindow();
        window->show();
        tether(*window);
        // The prompt is marked open before the first paint, so in the third case that paint must
        // pass the camera by.
        window->sessions().setPromptOpen(c.promptOpen);
        paint(*window);
        EXPECT_EQ(window->sessions().askedIds().count(cameraId), c.recorded ? 1u : 0u) << c.fault;
        // Lets what the first paint posted, such as the prompt in the first case, run before the
        // prompt is marked closed.
        QCoreApplication::processEvents();
        window->sessions().setPromptOpen(false);
        paint(*window);
        // Exactly one id after the second paint in every case: the first two cases recorded it at
        // the first paint and must not add it again, and the third records it now.
        EXPECT_EQ(window->sessions().askedIds().size(), 1u) << c.fault << ": considered at the first paint it can be";
    }
}

TEST_F(LiveWindowTest, ScrollOffsetsAreKeptPerMode)
{
    auto window = makeWindow();
    paint(*window);
    window->show();
    // A page that keeps its body across paints, as a built list page does.
    window->setPage(quorin::MODE_PHOTOS,
                    std::make_unique<livetest::RecordingPage>(quorin::frameKeep(quorin::MODE_PHOTOS, true)));
    // A block 5000 high gives the scroller room to reach an offset of 300.
    auto* tall = new zq::ui::TextBlock("a long page");
    tall->setHeight(5000);
    window->frame().body(quorin::MODE_PHOTOS)->add(tall);
    window->onModeSelected(quorin::MODE_PHOTOS);
    // Laying out first lets the scroller know the content height; the ASSERT then checks that 300
    // was reached and not clamped.
    window->frame().pageScroller()->updateLayout();
    window->frame().pageScroller()->scrollToVerticalOffset(300);
    ASSERT_EQ(window->frame().pageScroller()->verticalOffset(), 300);
    // Leaving Photos is what stores its offset in the window state under its mode.
    window->onModeSelected(quorin::MODE_TRANSFERS);
    EXPECT_EQ(window->state().scrollOffsets[quorin::MODE_PHOTOS], 300);
    window->onModeSelected(quorin::MODE_PHOTOS);
    EXPECT_EQ(window->frame().pageScroller()->verticalOffset(), 300) << "back where the photographer left it";
}

// What the window asks of the page shown: entering and leaving with the mode, a paint on a mode
// choice, a refresh (not a fresh show) on a library change, and the clock only while shown.
TEST_F(LiveWindowTest, TheWindowRoutesToThePageShown)
{
    // A manual clock at a fixed start, so time moves only when the test advances it and ticks can
    // be counted.
    zq::ui::ManualClock clock(1'800'000'000'000'000);
    auto window = makeWindow();
    paint(*window);
    auto owned = std::make_unique<livetest::RecordingPage>();
    // The reference is taken before ownership moves into the window and stays usable while the
    // window keeps the page.
    livetest::RecordingPage& page = *owned;
    window->setPage(quorin::MODE_PHOTOS, std::move(owned));

    window->onModeSelected(quorin::MODE_PHOTOS);
    EXPECT_EQ(page.enters, 1);
    EXPECT_EQ(page.shows, 1);
    EXPECT_EQ(page.refreshes, 0);
    window->refresh();
    EXPECT_EQ(page.refreshes, 1) << "a library change refreshes the page";
    EXPECT_EQ(page.shows, 1);
    clock.advance(std::chrono::seconds(2));
    // Two seconds gave two ticks, one for each second the page is shown.
    EXPECT_EQ(page.ticks, 2);

    window->showSettings();
    EXPECT_EQ(page.leaves, 1) << "the settings page covers it";
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(page.ticks, 2) << "no clock while covered";
    // Closing Settings and then choosing Transfers makes the second leave; ticks are checked after
    // both.
    window->closeSettings();
    window->onModeSelected(quorin::MODE_TRANSFERS);
    EXPECT_EQ(page.leaves, 2);
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(page.ticks, 2) << "no clock once left";
}

// The shared parts of the frame as the photographer sees them: what one page left there and the
// next page did not set shows under the wrong page.
struct FrameLook {
    QString title, status, statusTip;
    // The dot and the band count as shown when their hosts are not collapsed.
    bool dot = false, band = false;
    quorin::PageFrame::PanelKind panel = quorin::PageFrame::PanelKind::Page;
    QStringList actions, bar;
    // The defaulted comparison checks every field, so EXPECT_EQ can compare whole looks.
    bool operator==(const FrameLook&) const = default;
};

// Collects, in tree order, the non-empty texts of blocks visible relative to root, so a label
// hidden by an ancestor under root, or left empty, counts as not shown.
QStringList shownTexts(QWidget* root)
{
    QStringList texts;
    for (zq::ui::TextBlock* text : guitest::descendants<zq::ui::TextBlock>(root))
        if (text->isVisibleTo(root) && !text->text().isEmpty())
            texts << text->text();
    return texts;
}

FrameLook lookOf(quorin::PageFrame& frame)
{
    FrameLook look;
    look.title = frame.pageHeading();
    look.status = frame.statusText()->text();
    look.statusTip = frame.statusText()->toolTipText();
    look.dot = !frame.statusDot()->isCollapsed();
    look.band = !frame.bandHost()->isCollapsed();
    look.panel = frame.shownPanel();
    look.actions = shownTexts(frame.headerActions());
    look.bar = shownTexts(frame.actionBar());
    return look;
}

// One line per look for failure messages; the panel kind is printed as its number.
std::string describe(const FrameLook& look)
{
    return QStringLiteral("title \"%1\", status \"%2\" (tip \"%3\"), dot %4, band %5, panel %6, actions [%7], bar [%8]")
        .arg(look.title, look.status, look.statusTip)
        .arg(look.dot)
        .arg(look.band)
        .arg(static_cast<int>(look.panel))
        .arg(look.actions.join(" | "), look.bar.join(" | "))
        .toStdString();
}

// googletest finds PrintTo in the type's namespace, so a failed EXPECT_EQ on two looks prints this
// text instead of raw bytes.
void PrintTo(const FrameLook& look, std::ostream* out)
{
    *out << describe(look);
}

TEST_F(LiveWindowTest, EveryPageSetsTheWholeFrameWhateverPageCameBefore)
{
    zq::ui::ManualClock clock(1'800'000'000'000'000);
    auto window = makeWindow();
    // Two photos give the photo page a list; only the first is opened, and its name is what the
    // photo page's status must carry.
    const std::string photo = addPhoto({.name = "DSC_0001.JPG", .capturedAt = 1'799'999'990'000'000});
    addPhoto({.name = "DSC_0002.JPG", .capturedAt = 1'799'999'995'000'000});
    paint(*window);
    window->show();
    tether(*window);
    window->refresh();

    // The photo page opens over the mode shown; the settings page is left by its Back button.
    constexpr int PHOTO = quorin::SLOT_PHOTO, SETTINGS = quorin::SLOT_SETTINGS;
    const auto go = [&](int page) {
        if (page == SETTINGS) {
            window->showSettings();
        } else if (page == PHOTO) {
            // Settings is closed first, since the photo page opens over the mode that is shown.
            window->closeSettings();
            window->openPhoto(photo, {photo});
        } else {
            window->onModeSelected(page);
        }
        // Posted events run before the look is read, so work a page defers is part of what is
        // compared.
        QCoreApplication::processEvents();
    };
    const auto name = [](int page) -> std::string {
        if (page == PHOTO)
            return "the photo page";
        if (page == SETTINGS)
            return "Settings";
        return quorin::MODE_NAMES[static_cast<size_t>(page)];
    };
    std::vector<int> pages;
    for (int mode = 0; mode < quorin::MODE_COUNT; ++mode)
        pages.push_back(mode);
    pages.push_back(SETTINGS);
    pages.push_back(PHOTO);

    // For each page, every other page is visited just before it; the first look taken is the
    // reference and each later one must equal it. With N modes there are N+2 pages, so each page
    // other than the photo page is compared N times.
    for (int page : pages) {
        std::optional<FrameLook> first;
        int firstBefore = -1;
        for (int before : pages) {
            if (before == page)
                continue;
            go(before);
            go(page);
            const FrameLook look = lookOf(window->frame());
            // The photo page carries the name of the mode it was opened over, so its look differs
            // by origin; it is checked by its own parts instead.
            if (page == PHOTO) {
                // Over the mode it was opened from, whose name it carries: its own buttons, its
                // own status and nothing of the page before.
                EXPECT_EQ(look.actions.size(), 3) << name(before) << ": " << describe(look);
                EXPECT_TRUE(look.bar.isEmpty()) << name(before) << ": " << describe(look);
                EXPECT_FALSE(look.band) << name(before) << ": " << describe(look);
                EXPECT_FALSE(look.dot) << name(before) << ": " << describe(look);
                EXPECT_TRUE(look.status.contains("DSC_0001")) << name(before) << ": " << describe(look);
                continue;
            }
            if (!first) {
                first = look;
                firstBefore = before;
                continue;
            }
            EXPECT_EQ(look, *first) << name(page) << " after " << name(before) << ":\n  " << describe(look)
                                    << "\nafter " << name(firstBefore) << ":\n  " << describe(*first);
        }
    }
}

// The button of a page that shows this text, or null.
zq::ui::Button* pageButtonShowing(QWidget* root, const QString& text)
{
    for (zq::ui::Button* button : guitest::descendants<zq::ui::Button>(root))
        for (zq::ui::TextBlock* t : guitest::descendants<zq::ui::TextBlock>(button))
            if (t->text() == text)
                return button;
    return nullptr;
}

// A collapsed bar reads as empty, so text left in a hidden bar does not count as shown.
QString shownNotice(const quorin::MainWindow& window)
{
    return window.frame().noticeBar()->isCollapsed() ? QString() : window.frame().noticeText()->text();
}

// What a page said stays on that page: another page shows no bar of it, and coming back shows it
// again while it holds.
TEST_F(LiveWindowTest, APageNoticeShowsOnlyOnItsOwnPage)
{
    auto window = makeWindow();
    const std::string photo = addPhoto({.name = "DSC_0001.JPG", .capturedAt = 1'799'999'990'000'000});
    paint(*window);
    window->show();
    quorin::PageFrame& frame = window->frame();
    // fromUtf8 because the notice holds typographic quotes.
    const QString importSaid = QString::fromUtf8("Quorin cannot read “Trip”: it is missing.");
    struct Case {
        const char* fault;
        std::function<void()> say;
        int then;          // the page chosen after it was said
        QString shownThen; // what the bar shows there
        int back;          // the page chosen after that
        QString shownBack;
    };
    // The cases run in order on one window and nothing is cleared between them: the Import notice
    // said in the second case still holds when the fourth comes back to Import.
    const Case cases[] = {
        {"the photo page's end of the list shows on Import",
         [&] {
             window->openPhoto(photo, {photo});
             window->keyDown(Qt::Key_Right, Qt::NoModifier, quorin::KeyFocus::Other);
             // A fatal assertion inside the lambda ends only the lambda, not the test, though the
             // failure is still recorded.
             ASSERT_EQ(shownNotice(*window), "This is the last photo in the list.");
         },
         quorin::MODE_IMPORT, QString(), quorin::MODE_PHOTOS, QString()},
        {"Import's notice shows on Photos, or is lost on the way back",
         [&] {
             window->onModeSelected(quorin::MODE_IMPORT);
             frame.setNotice(quorin::MODE_IMPORT, importSaid);
             ASSERT_EQ(shownNotice(*window), importSaid);
         },
         quorin::MODE_PHOTOS, QString(), quorin::MODE_IMPORT, importSaid},
        {"Settings' notice shows on the page under it",
         [&] {
             window->onModeSelected(quorin::MODE_LIVE);
             window->showSettings();
             // Said on the Settings slot, it must show neither on Transfers nor on Account.
             frame.setNotice(quorin::SLOT_SETTINGS, "The folder is at /x");
         },
         quorin::MODE_TRANSFERS, QString(), quorin::MODE_ACCOUNT, QString()},
        {"the window's own notice leaves a page",
         [&] { frame.setNotice(quorin::PageFrame::NOTICE_WINDOW, "“a.jpg” was not found, so it was not added."); },
         quorin::MODE_CAMERA, "“a.jpg” was not found, so it was not added.", quorin::MODE_IMPORT,
         importSaid + "\n“a.jpg” was not found, so it was not added."},
    };
    // In the fourth case the window's notice shows alone on Camera, and back on Import it follows
    // Import's own: importSaid, a line break, then the window's text.
    for (const Case& c : cases) {
        // Adds the case's fault to every failure inside the loop.
        SCOPED_TRACE(c.fault);
        c.say();
        window->onModeSelected(c.then);
        EXPECT_EQ(shownNotice(*window), c.shownThen);
        window->onModeSelected(c.back);
        EXPECT_EQ(shownNotice(*window), c.shownBack);
    }
}

// An address or a folder that nothing on the computer opens is said on the page clicked, with
// the address or the path to use by hand.
TEST_F(LiveWindowTest, WhatNothingCouldOpenIsSaidWithWhereItIs)
{
    auto window = makeWindow();
    paint(*window);
    window->show();
    std::vector<QStringList> opened;
    const zq::kit::Launcher previous =
        zq::kit::setLauncher([&](const QString&, const QStringList& arguments, std::function<void()> failed) {
            opened.push_back(arguments);
            failed();
        });
    struct Case {
        const char* fault;
        std::function<void()> go;
        int slot;
        QString button;
    };
    const Case cases[] = {
        {"the Account page's website", [&] { window->onModeSelected(quorin::MODE_ACCOUNT); }, quorin::MODE_ACCOUNT,
         "Open the website"},
        {"Settings' photo folder", [&] { window->showSettings(); }, quorin::SLOT_SETTINGS, "Open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        c.go();
        // Cleared after the page is shown, so only the click's launch is counted.
        opened.clear();
        zq::ui::Button* button = pageButtonShowing(window->frame().body(c.slot), c.button);
        ASSERT_NE(button, nullptr);
        button->click();
        // One launch with one argument, the address or path; the notice must end with it and begin
        // with "No ".
        ASSERT_EQ(opened.size(), 1u);
        ASSERT_EQ(opened[0].size(), 1);
        EXPECT_TRUE(shownNotice(*window).endsWith(opened[0][0]))
            << "says where it is: " << shownNotice(*window).toStdString();
        EXPECT_TRUE(shownNotice(*window).startsWith("No ")) << shownNotice(*window).toStdString();
    }
    zq::kit::setLauncher(previous);
}

TEST_F(LiveWindowTest, TheWindowIconComesFromBesideTheExecutable)
{
    auto window = makeWindow();
    EXPECT_FALSE(window->windowIcon().isNull());
    // The first size the icon offers is 64 by 64.
    EXPECT_EQ(window->windowIcon().availableSizes().value(0), QSize(64, 64));
}

} // namespace

namespace {

// The dot on Settings that says an update waits is the theme's accent, not the computer's.
TEST_F(LiveWindowTest, TheUpdateBadgeIsInTheThemesAccent)
{
    auto window = makeWindow();
    window->show();
    window->frame().setUpdateBadge(true);
    // Choices 1 and 2 are the themes the failure message calls light and dark.
    for (const int theme : {1, 2}) {
        window->applyTheme(theme);
        QCoreApplication::processEvents();
        auto* badge = window->frame().findChild<QWidget*>(QStringLiteral("UpdateBadge"));
        ASSERT_NE(badge, nullptr);
        // The badge's centre pixel, rendered by grab, must match the accent brush colour as a
        // #rrggbb name.
        const QImage picture = badge->grab().toImage();
        EXPECT_EQ(QColor(picture.pixel(picture.rect().center())).name().toStdString(),
                  zq::ui::themeBrush("AccentFillColorDefaultBrush")->effectiveColor().name().toStdString())
            << (theme == 1 ? "light" : "dark");
    }
    // Theme choice 0 is set back, since the themes applied above changed it.
    zq::ui::setThemeChoice(0);
}

TEST(AutoAsk, WaitsForAllItsConditions)
{
    // The baseline where every condition holds; each case copies it and changes one field (the
    // last empties two), so any one condition alone must stop the ask.
    const quorin::AutoAsk all{"p1", "p1", false, false, true, false};
    struct Case {
        const char* fault;
        quorin::AutoAsk ask;
        bool wanted;
    };
    const auto with = [&](auto change) {
        quorin::AutoAsk ask = all;
        change(ask);
        return ask;
    };
    const Case cases[] = {
        {"all conditions hold: one ask", all, true},
        {"the settings page covers the photo", with([](auto& a) { a.settingsShown = true; }), false},
        {"the viewing copy already shows", with([](auto& a) { a.showsDisplay = true; }), false},
        {"the setting is off", with([](auto& a) { a.always = false; }), false},
        {"the timer was armed for another photo", with([](auto& a) { a.armedFor = "p2"; }), false},
        {"a photo already asked for is not asked again", with([](auto& a) { a.alreadyAsked = true; }), false},
        {"nothing armed and nothing open", with([](auto& a) { a.armedFor = a.openPhoto = ""; }), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quorin::autoAskWanted(c.ask), c.wanted) << c.fault;
}

TEST_F(LiveWindowTest, ThePhotoPageAsksOnceForItsViewingCopyAndLiveForgetsOldAsks)
{
    zq::ui::ManualClock clock(1'800'000'000'000'000);
    // With this flag on, the photo page may ask for a viewing copy by itself.
    quorin::WindowSettings(settings).writeFlag(quorin::setting::PHOTO_ALWAYS_DISPLAY, true);
    livetest::SentRequests sent;
    auto window = makeWindow();
    // The stage shows a thumbnail: there is a viewing copy to ask for (Live asks for its own).
    const std::string shown = addPhoto({.name = "OLDER.JPG", .capturedAt = 1'799'999'999'000'000});
    addPhoto({.name = "THUMB.JPG", .capturedAt = 1'800'000'000'000'000});
    paint(*window);
    ASSERT_FALSE(window->context().stage.showsDisplay());
    // Counted here because Live's own asks may already be among the sent requests.
    const size_t before = sent.count(zq::RequestBody::WantDisplay);
    window->openPhoto(shown, {"p0", shown});
    quorin::PhotoPage& photo = window->photo();
    photo.armAutoAsk();
    // 500 ms fires the armed timer: one more WantDisplay.
    clock.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(sent.count(zq::RequestBody::WantDisplay), before + 1) << "the armed ask went when its timer fired";
    photo.armAutoAsk();
    clock.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(sent.count(zq::RequestBody::WantDisplay), before + 1) << "a photo already asked for is not asked again";

    // Going back to Live forgets asks older than the patience, so they can be made again.
    quorin::DisplayAsks& asks = window->context().asks;
    asks.askDisplay("old");
    // Advancing by exactly the patience makes "old" as old as the patience and "fresh" zero
    // seconds old; going to Live must forget the first and keep the second.
    clock.advance(std::chrono::seconds(asks.patience()));
    asks.askDisplay("fresh");
    window->onModeSelected(quorin::MODE_LIVE);
    EXPECT_FALSE(photo.isOpen());
    EXPECT_FALSE(asks.asked("old"));
    EXPECT_TRUE(asks.asked("fresh"));
}

} // namespace
