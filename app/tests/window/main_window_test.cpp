// The main window's core on the offscreen platform: start with the real core in a temporary
// home, the Mode setting's rules, core changes collapsed and throttled, the settings page
// holding repaints, keys through the window, and posted work for a window that is gone.
#include <gtest/gtest.h>

#include <fstream>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "api/request_builders.h"
#include "event/event_message.h"
#include "pages/page_frame.h"
#include "pages/photo_page.h"
#include "request_generated.h"
#include "shell/shell_paths.h"
#include "support/temp_dir.h"
#include "support/test_environment.h"
#include "ui/controls.h"
#include "ui/dispatcher.h"
#include "ui/panels.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "window/main_window.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Filled by recordRequest while a SentRequests is alive; cleared each time one is built.
std::vector<std::vector<uint8_t>> g_sent;

// Keeps a copy of each request's bytes and answers with the running count as the request's id,
// counting from 1 after each clear.
uint64_t recordRequest(const uint8_t* data, size_t size)
{
    g_sent.emplace_back(data, data + size);
    return g_sent.size();
}

// Every request the window sends goes to g_sent while this lives.
class SentRequests {
public:
    // Installs recordRequest as the sender and keeps the previous one, which the destructor
    // restores.
    SentRequests() : m_previous(zq::setRequestSender(recordRequest)) { g_sent.clear(); }
    ~SentRequests() { zq::setRequestSender(m_previous); }
    size_t size() const { return g_sent.size(); }
    // Reads the i-th captured buffer as a Request root; vector::at throws past the end.
    const zq::Request* at(size_t i) const { return flatbuffers::GetRoot<zq::Request>(g_sent.at(i).data()); }

private:
    zq::RequestSender m_previous;
};

class WindowTest : public ::testing::Test {
protected:
    // fakeCore: a core that opens at once and says nothing of its own, so that the test alone
    // decides which events arrive.
    std::unique_ptr<quorin::MainWindow> makeWindow(std::vector<std::string> arguments = {}, bool fakeCore = true)
    {
        quorin::WindowStart start;
        start.arguments = std::move(arguments);
        start.settings = &settings;
        start.credentials = &credentials;
        start.places = {dir / "data", dir / "Pictures"};
        // With the fake core, opening always succeeds and closing does nothing; otherwise the real
        // core opens in the temporary home.
        if (fakeCore) {
            start.seams.open = [](const ZqOptions&) { return true; };
            start.seams.close = [] {};
        }
        return std::make_unique<quorin::MainWindow>(std::move(start));
    }

    // A file of that name in the test's folder; its full path.
    std::string touch(const std::string& name)
    {
        std::ofstream(dir / name) << "x";
        return (dir / name).string();
    }

    // Feeds a serialized event to the core's device intake as the core would. The throttle test
    // calls it from another thread.
    static void deliver(quorin::MainWindow& window, const zq::Bytes& message)
    {
        window.core().devices().intake(message.data(), message.size());
    }

    zqtest::TempDir dir;
    // Declared after dir, so it is constructed after the folder that holds its file.
    quorin::SettingsStore settings{dir / "config" / "settings"};
    quorin::MemoryCredentialStore credentials;
};

TEST_F(WindowTest, StartsTheRealCoreAndOpensTheLibrary)
{
    const std::string photo = touch("a.jpg");
    // false: the real core, with the virtual camera and one photo on the command line.
    auto window = makeWindow({"--virtual-camera", photo}, false);
    EXPECT_TRUE(window->core().running()) << window->core().lastError();
    EXPECT_TRUE(window->core().virtualCamera());
    EXPECT_EQ(window->queriesPath(), quorin::executableFolder() / "queries.sql");
    EXPECT_TRUE(window->queries().isOpen()) << window->queries().error();
    // The photo waits for a tethered camera before it is injected.
    EXPECT_EQ(window->pendingInjects(), (std::vector<std::string>{photo}));
    EXPECT_EQ(window->frame().pageHeading(), "Live") << "Live paints once before the window shows";
    window->show();
    EXPECT_EQ(window->state().mode, quorin::MODE_LIVE) << "not paired, but asked for a camera: Live, not Account";
    EXPECT_FALSE(window->state().accountStartForced);
    // Destroying the window closes the core. The check below expects no SQLite WAL file left in
    // its data folder.
    window.reset();
    EXPECT_FALSE(fs::exists(dir / "data" / "quorin" / "local" / "quorin_db.sqlite-wal"))
        << "the core closed its library";
}

TEST_F(WindowTest, ACoreThatWillNotStartShowsWhy)
{
    quorin::WindowStart start;
    start.settings = &settings;
    start.credentials = &credentials;
    start.places = {dir / "data", dir / "Pictures"};
    // A core that refuses to open leaves the window on its startup heading instead of a page.
    start.seams.open = [](const ZqOptions&) { return false; };
    start.seams.close = [] {};
    quorin::MainWindow window(std::move(start));
    EXPECT_FALSE(window.core().running());
    EXPECT_EQ(window.frame().pageHeading(), "Starting up");
}

TEST_F(WindowTest, ThemeSettingReachesTheWidgetKit)
{
    // A stored theme of 7 lies above dark; the window reads it as dark (2) and hands that to the
    // widget kit.
    settings.writeNumber("Theme", 7);
    auto window = makeWindow();
    EXPECT_EQ(window->state().theme, 2) << "above dark reads as dark";
    EXPECT_EQ(zq::ui::themeChoice(), 2);
    window->applyTheme(0);
    EXPECT_EQ(zq::ui::themeChoice(), 0);
}

TEST_F(WindowTest, ModeSettingFollowsTheUsersChoicesOnly)
{
    // In each block below the window opens forced onto Account. The first choice made after that
    // start is not stored, whichever page it is; a later choice is.
    settings.writeNumber("Mode", 2);
    {
        auto window = makeWindow();
        window->show();
        EXPECT_EQ(window->state().mode, quorin::MODE_ACCOUNT);
        EXPECT_TRUE(window->state().accountStartForced);
        EXPECT_EQ(settings.readNumber("Mode"), 2u) << "the forced start stores nothing";
        window->onModeSelected(quorin::MODE_TRANSFERS);
        EXPECT_EQ(settings.readNumber("Mode"), 2u);
        window->onModeSelected(quorin::MODE_CAMERA);
        EXPECT_EQ(settings.readNumber("Mode"), 3u);
    }
    {
        settings.writeNumber("Mode", 2);
        auto window = makeWindow();
        window->show();
        window->onModeSelected(quorin::MODE_ACCOUNT);
        EXPECT_EQ(settings.readNumber("Mode"), 2u) << "choosing Account first stores nothing";
        EXPECT_FALSE(window->state().accountStartForced);
        window->onModeSelected(quorin::MODE_ACCOUNT);
        EXPECT_EQ(settings.readNumber("Mode"), 5u) << "a later choice of Account is stored";
    }
    {
        // With 9 stored, the window still opens on Account, but not marked as forced.
        settings.writeNumber("Mode", 9);
        auto window = makeWindow();
        window->show();
        EXPECT_EQ(window->state().mode, quorin::MODE_ACCOUNT);
        EXPECT_FALSE(window->state().accountStartForced);
    }
}

TEST_F(WindowTest, CoreChangesCollapseAndAreThrottledByTheirCost)
{
    zq::ui::ManualClock clock;
    SentRequests sent;
    auto window = makeWindow({"--virtual-camera", touch("one.jpg"), touch("two.jpg")});
    // 500 events from another thread, as the core would send them, to show a burst is collapsed
    // into one run.
    std::thread events([&] {
        for (int i = 0; i < 500; ++i)
            deliver(*window, zq::makeEventMessage(zq::EventKind::RecordUpdated, 0, 0, 0, zq::RequestStatus::Ok,
                                                  zq::DbTable::None));
    });
    events.join();
    // The posted change work runs on the UI thread only when the loop turns.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->state().changeRuns, 1) << "a burst costs one run";
    EXPECT_EQ(sent.size(), 0u) << "no tethered camera yet: the photos wait";

    // The next change within 150 ms waits for the throttle, and nothing more is posted meanwhile.
    deliver(*window,
            zq::makeEventMessage(zq::EventKind::CameraOpened, 4, 0, 0, zq::RequestStatus::Ok, zq::DbTable::None));
    deliver(*window,
            zq::makeEventMessage(zq::EventKind::CameraChanged, 4, 17, 0, zq::RequestStatus::Ok, zq::DbTable::Cameras));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->state().changeRuns, 1);
    // At 149 ms the run is still held; at 150 ms it runs and both photos go to camera 4.
    clock.advance(149ms);
    EXPECT_EQ(window->state().changeRuns, 1);
    clock.advance(1ms);
    EXPECT_EQ(window->state().changeRuns, 2);
    ASSERT_EQ(sent.size(), 2u) << "the waiting photos went to the tethered camera";
    EXPECT_EQ(sent.at(0)->camera(), 4);
    EXPECT_EQ(sent.at(0)->body_type(), zq::RequestBody::InjectPhoto);
    EXPECT_TRUE(window->pendingInjects().empty());

    // With the settings page open, refreshes paint nothing; closing it paints.
    window->showSettings();
    // Repaints are counted through modePaints. While the settings page is open a refresh adds
    // none; closing it adds exactly one.
    const int paints = window->state().modePaints;
    window->refresh();
    EXPECT_EQ(window->state().modePaints, paints);
    window->closeSettings();
    EXPECT_EQ(window->state().modePaints, paints + 1);
}

// A capture arriving on Live or Camera is painted once the last run's cost allows, not after the
// 150 ms floor; other changes, and arrivals on other pages, keep the floor.
TEST_F(WindowTest, ArrivalsOnLiveAreNotHeldByTheLongThrottle)
{
    zq::ui::ManualClock clock;
    auto window = makeWindow({"--virtual-camera"});
    window->show();
    window->onModeSelected(quorin::MODE_LIVE);
    // Delivers one event, then turns the loop twice so its posted work is handled before any timer
    // is advanced.
    const auto event = [&](zq::EventKind kind) {
        deliver(*window, zq::makeEventMessage(kind, 0, 0, 0, zq::RequestStatus::Ok, zq::DbTable::Photos));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    };
    // True only if the next run comes exactly `wait` after the call: none after wait - 1 ms, and
    // exactly one after the last millisecond.
    const auto runsAfter = [&](std::chrono::milliseconds wait) {
        const int runs = window->state().changeRuns;
        clock.advance(wait - 1ms);
        if (window->state().changeRuns != runs)
            return false;
        clock.advance(1ms);
        return window->state().changeRuns == runs + 1;
    };
    // A quiet second lets the first change skip the throttle and run at once.
    clock.advance(1s);
    event(zq::EventKind::RecordUpdated);
    const int first = window->state().changeRuns;
    ASSERT_GE(first, 1) << "after a quiet second a change runs at once";

    event(zq::EventKind::PhotoAdded);
    EXPECT_TRUE(runsAfter(quorin::ARRIVAL_THROTTLE_FLOOR)) << "a new photo";
    event(zq::EventKind::RenditionMade);
    EXPECT_TRUE(runsAfter(quorin::ARRIVAL_THROTTLE_FLOOR)) << "its thumbnail";
    event(zq::EventKind::RecordUpdated);
    EXPECT_TRUE(runsAfter(quorin::CHANGE_THROTTLE_FLOOR)) << "a rating";

    // A change waiting out the long floor is taken early by an arrival, and only once.
    event(zq::EventKind::RecordUpdated);
    // A rating starts the long wait; a photo 10 ms later brings the run forward to
    // ARRIVAL_THROTTLE_FLOOR after the last run, that is, ARRIVAL_THROTTLE_FLOOR - 10 ms after the
    // photo.
    clock.advance(10ms);
    event(zq::EventKind::PhotoAdded);
    EXPECT_TRUE(runsAfter(quorin::ARRIVAL_THROTTLE_FLOOR - 10ms));
    const int runs = window->state().changeRuns;
    clock.advance(300ms);
    EXPECT_EQ(window->state().changeRuns, runs) << "the long wait was dropped with the run";

    // On the Photos page even a new photo waits out the long floor.
    window->onModeSelected(quorin::MODE_PHOTOS);
    event(zq::EventKind::RecordUpdated);
    event(zq::EventKind::PhotoAdded);
    EXPECT_TRUE(runsAfter(quorin::CHANGE_THROTTLE_FLOOR)) << "the Photos list keeps the floor";
}

// Photos named on the command line that cannot become photos are said on the window, not only in
// the log: a missing path and a folder at once, a file the camera refuses when its answer comes.
TEST_F(WindowTest, CommandLinePhotosThatCannotBeAddedAreSaidOnTheWindow)
{
    zq::ui::ManualClock clock;
    SentRequests sent;
    // A folder whose name looks like a photo, so that it is refused as a folder rather than as
    // missing.
    fs::create_directories(dir / "a folder.jpg");
    const std::string noise = touch("noise.jpg");
    auto window = makeWindow({"--virtual-camera", (dir / "gone.jpg").string(), (dir / "a folder.jpg").string(), noise});
    window->show();
    // The missing path and the folder are refused at once; only the real file is kept for the
    // camera.
    EXPECT_EQ(window->pendingInjects(), (std::vector<std::string>{noise})) << "only the file waits for the camera";
    ASSERT_EQ(window->refusals().size(), 2u);
    EXPECT_EQ(window->refusals()[0], "“gone.jpg” was not found, so it was not added.");
    EXPECT_EQ(window->refusals()[1], "“a folder.jpg” is a folder, not a photo, so it was not added.");
    EXPECT_FALSE(window->frame().noticeBar()->isCollapsed());
    EXPECT_TRUE(window->frame().noticeText()->text().contains("gone.jpg"));

    deliver(*window,
            zq::makeEventMessage(zq::EventKind::CameraOpened, 4, 0, 0, zq::RequestStatus::Ok, zq::DbTable::None));
    deliver(*window,
            zq::makeEventMessage(zq::EventKind::CameraChanged, 4, 17, 0, zq::RequestStatus::Ok, zq::DbTable::Cameras));
    // The photo is injected once camera 4 is tethered. The refusal is only said when the camera
    // answers.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent.size() == 1; }, 10000));
    ASSERT_EQ(sent.at(0)->body_type(), zq::RequestBody::InjectPhoto);
    EXPECT_EQ(window->refusals().size(), 2u) << "no answer yet: nothing said";

    // The camera answers the inject with Failed. The clock is advanced so the throttled run that
    // turns that answer into a refusal can happen.
    deliver(*window,
            zq::makeEventMessage(zq::EventKind::RequestDone, 4, 0, 1, zq::RequestStatus::Failed, zq::DbTable::None));
    clock.advance(1s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->refusals().size() == 3; }, 10000));
    EXPECT_EQ(window->refusals()[2], "“noise.jpg” is not a photo the camera can take, so it was not added.");
    EXPECT_TRUE(window->frame().noticeText()->text().contains("noise.jpg"));

    // Read, the notice closes and stays closed on every page; a later refusal is said alone.
    window->frame().noticeClose()->click();
    EXPECT_TRUE(window->frame().noticeBar()->isCollapsed());
    EXPECT_TRUE(window->refusals().empty());
    window->showMode(quorin::MODE_PHOTOS);
    window->showMode(quorin::MODE_LIVE);
    EXPECT_TRUE(window->frame().noticeBar()->isCollapsed());
}

TEST_F(WindowTest, KeysRateCullCloseAndLeaveTextBoxesAlone)
{
    SentRequests sent;
    auto window = makeWindow();
    window->show();
    // Parented to the window, so it is destroyed with it. It gives a text box that can take focus.
    QLineEdit* box = new QLineEdit(window.get());
    box->show();
    // A photo open among three ids, so rating, culling and Right have a photo to act on.
    window->openPhoto("photo-1", {"photo-0", "photo-1", "photo-2"});
    window->setFocus();

    // A bare digit rates the open photo, sending one SetRating request.
    QTest::keyClick(window.get(), Qt::Key_3);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.at(0)->body_type(), zq::RequestBody::SetRating);
    // With Ctrl or Alt held, the same keys send nothing and are left to other handlers.
    QTest::keyClick(window.get(), Qt::Key_3, Qt::ControlModifier);
    QTest::keyClick(window.get(), Qt::Key_X, Qt::AltModifier);
    EXPECT_EQ(sent.size(), 1u) << "Ctrl and Alt pass through";
    QTest::keyClick(window.get(), Qt::Key_X);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent.at(1)->body_type(), zq::RequestBody::SetCull);

    // With a text box focused, the digit is typed into the box and no rating is sent.
    box->setFocus();
    QTest::keyClick(box, Qt::Key_3);
    EXPECT_EQ(sent.size(), 2u) << "typing in a text box rates nothing";
    EXPECT_EQ(box->text(), "3");
    // keyDown reports a key it did not take as false, as here for a text box's focus.
    EXPECT_FALSE(window->keyDown(Qt::Key_4, Qt::NoModifier, quorin::keyFocusOf(box)));

    window->setFocus();
    // Right moves to the next id in the list; Escape closes the photo, after which a digit finds
    // nothing to rate.
    QTest::keyClick(window.get(), Qt::Key_Right);
    EXPECT_EQ(window->photo().openId(), "photo-2");
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(window->photo().openId().empty());
    QTest::keyClick(window.get(), Qt::Key_3);
    EXPECT_EQ(sent.size(), 2u) << "no photo, no stage, no table: keys are not the window's";

    box->setFocus();
    // Ctrl+W is taken even from a text box and closes the window, leaving the box's text as it
    // was.
    QTest::keyClick(box, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window->isVisible()) << "Ctrl+W closes the window even from a text box";
    EXPECT_EQ(box->text(), "3");
}

// The window and its pages belong to the UI thread: an entry point called from another thread
// is reported as an ERROR line.
TEST_F(WindowTest, EntryPointsReportACallFromAnotherThread)
{
    auto window = makeWindow();
    struct Case {
        const char* fault;
        const char* owner;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"the window's keys taken off the UI thread unreported", "main window",
         [&] { window->keyDown(0, Qt::NoModifier, quorin::KeyFocus::Other); }},
        {"the Live page's keys taken off the UI thread unreported", "Live page",
         [&] { window->page(quorin::MODE_LIVE).keyDown({}); }},
        {"the photo page's keys taken off the UI thread unreported", "photo page",
         [&] { window->page(quorin::SLOT_PHOTO).keyDown({}); }},
    };
    for (const Case& c : cases) {
        // Counts ERROR lines carrying this text while it lives. Each call made off the UI thread
        // must produce exactly one.
        zqtest::ExpectedErrors offThread{std::string(c.owner) + " used off its owning thread"};
        // The call runs on a new thread and is joined at once, so its report is in before the
        // count is read.
        std::thread(c.call).join();
        EXPECT_EQ(offThread.seen(), 1u) << c.fault;
    }
}

TEST_F(WindowTest, PostedWorkForAWindowThatIsGoneIsDropped)
{
    auto window = makeWindow();
    // The event posts work for the window, which is then destroyed before the loop runs that work.
    deliver(*window,
            zq::makeEventMessage(zq::EventKind::PhotoAdded, 0, 0, 0, zq::RequestStatus::Ok, zq::DbTable::None));
    window.reset();
    // The posted item had its turn after the window went: nothing ran on freed memory.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    // Reaching here without a crash is the test; the posted items were let go.
    SUCCEED();
}

} // namespace
