// The page frame around every page: the "Starting up" page, the session rules run on each paint,
// scroll offsets kept per mode, and the window icon found beside the executable.
#include <QCoreApplication>
#include <QTest>

#include "event/event_message.h"
#include "live/live_support.h"
#include "ui/dispatcher.h"
#include "ui/panels.h"
#include "ui/text.h"

namespace {

using livetest::LiveWindowTest;

void deliver(quorin::MainWindow& window, const zq::Bytes& message)
{
    window.Core.intake(message.data(), message.size());
}

// The camera of the test library (row id 1) tethered as device 4.
void tether(quorin::MainWindow& window)
{
    deliver(window, zq::makeEventMessage(zq::EventKind::CameraOpened, 4, 0, 0, zq::RequestStatus::Ok, zq::DbTable::None));
    deliver(window, zq::makeEventMessage(zq::EventKind::CameraChanged, 4, 1, 0, zq::RequestStatus::Ok, zq::DbTable::Cameras));
}

TEST_F(LiveWindowTest, EveryModeShowsStartingUpWithoutTheLibrary)
{
    auto window = makeWindow();
    window->Queries.open(zq::String((dir / "nowhere.sqlite").string()), window->QueriesPath);
    ASSERT_FALSE(window->Queries.isOpen());
    for (int mode = 0; mode < 6; ++mode) {
        window->ShowMode(mode);
        EXPECT_EQ(window->MessageHeading, "Starting up") << mode;
        EXPECT_EQ(window->StatusText->text(), "Starting up") << mode;
        EXPECT_FALSE(window->StageVisible) << mode;
    }
}

TEST_F(LiveWindowTest, SessionAtStartIsAppliedOncePerRun)
{
    settings.writeNumber("SessionAtStart", 1);
    livetest::SentRequests sent;
    auto window = makeWindow();
    paint(*window);
    paint(*window);
    EXPECT_EQ(sent.count(zq::RequestBody::SetCurrentSession), 1u);
    window->Queries.close();
    paint(*window);
    window->ShowMode(quorin::MODE_PHOTOS);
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
        window->SessionPromptOpen = c.promptOpen;
        paint(*window);
        EXPECT_EQ(window->SessionAskedIds.count(cameraId), c.recorded ? 1u : 0u) << c.fault;
        QCoreApplication::processEvents();
        window->SessionPromptOpen = false;
        paint(*window);
        EXPECT_EQ(window->SessionAskedIds.size(), 1u) << c.fault << ": considered at the first paint it can be";
    }
}

TEST_F(LiveWindowTest, ScrollOffsetsAreKeptPerMode)
{
    auto window = makeWindow();
    paint(*window);
    window->show();
    window->PhotosPageBuilt = true;
    auto* tall = new zq::ui::TextBlock("a long page");
    tall->setHeight(5000);
    window->BodyPanels[quorin::MODE_PHOTOS]->add(tall);
    window->OnModeSelected(quorin::MODE_PHOTOS);
    window->PageScroller->updateLayout();
    window->PageScroller->scrollToVerticalOffset(300);
    ASSERT_EQ(window->PageScroller->verticalOffset(), 300);
    window->OnModeSelected(quorin::MODE_TRANSFERS);
    EXPECT_EQ(window->ScrollOffsets[quorin::MODE_PHOTOS], 300);
    window->OnModeSelected(quorin::MODE_PHOTOS);
    EXPECT_EQ(window->PageScroller->verticalOffset(), 300) << "back where the photographer left it";
}

TEST_F(LiveWindowTest, TheWindowIconComesFromBesideTheExecutable)
{
    auto window = makeWindow();
    EXPECT_FALSE(window->windowIcon().isNull());
    EXPECT_EQ(window->windowIcon().availableSizes().value(0), QSize(64, 64));
}

} // namespace

namespace {

TEST_F(LiveWindowTest, TheAutomaticAskWaitsForItsConditions)
{
    zq::ui::ManualClock clock(1'800'000'000'000'000);
    livetest::SentRequests sent;
    auto window = makeWindow();
    struct Case {
        const char* fault;
        bool settingsShown, showsDisplay, always, armedForOther;
        size_t asks;
    };
    const Case cases[] = {
        {"all conditions hold: one ask", false, false, true, false, 1},
        {"the settings page covers the photo", true, false, true, false, 0},
        {"the viewing copy already shows", false, true, true, false, 0},
        {"the setting is off", false, false, false, false, 0},
        {"the timer was armed for another photo", false, false, true, true, 0},
    };
    for (const Case& c : cases) {
        const size_t before = sent.count(zq::RequestBody::WantDisplay);
        window->DisplayAsked.clear();
        window->OpenPhotoId = "p1";
        window->SettingsShown = c.settingsShown;
        window->StageShowsDisplay = c.showsDisplay;
        window->PhotoAlwaysDisplay = c.always;
        window->AutoAskPhotoId = c.armedForOther ? "p2" : "p1";
        window->AutoAskDisplay();
        EXPECT_EQ(sent.count(zq::RequestBody::WantDisplay) - before, c.asks) << c.fault;
        EXPECT_TRUE(window->AutoAskPhotoId.empty()) << c.fault << ": taken and cleared";
    }
    window->SettingsShown = false;
    window->StageShowsDisplay = false;
    window->PhotoAlwaysDisplay = true;
    window->AutoAskPhotoId = "p1";
    window->AutoAskDisplay();
    const size_t asked = sent.count(zq::RequestBody::WantDisplay);
    window->AutoAskPhotoId = "p1";
    window->AutoAskDisplay();
    EXPECT_EQ(sent.count(zq::RequestBody::WantDisplay), asked) << "a photo already asked for is not asked again";

    // Going back to Live forgets asks older than the patience, so they can be made again.
    window->OpenPhotoId.clear();
    window->DisplayAsked["old"] = clock.steadyNow();
    clock.advance(std::chrono::seconds(window->FullSizePatience));
    window->DisplayAsked["fresh"] = clock.steadyNow();
    window->OnModeSelected(quorin::MODE_LIVE);
    EXPECT_FALSE(window->DisplayAsked.count("old"));
    EXPECT_TRUE(window->DisplayAsked.count("fresh"));
}

} // namespace
