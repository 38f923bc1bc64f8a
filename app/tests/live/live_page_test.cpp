// The Live page over a library the test writes: frames newest on the right, follow and hold with
// the new-capture count, captures kept and the reach, the stage's picture and viewing-copy line,
// the keys on the selected frame, a failed read that keeps the page, and the frame's clearing.
#include <QCoreApplication>
#include <QTest>

#include "kit/figures.h"
#include <fstream>

#include "live/live_support.h"
#include "support/test_environment.h"
#include "ui/controls.h"
#include "ui/dispatcher.h"
#include "ui/image.h"
#include "ui/panels.h"
#include "ui/text.h"

namespace {

using namespace std::chrono_literals;
using livetest::LiveWindowTest;
using livetest::PhotoSpec;

constexpr int64_t kNow = 1'800'000'000'000'000;
constexpr int64_t kSecond = 1'000'000;

std::vector<std::string> idsOf(const quorin::MainWindow& window)
{
    std::vector<std::string> ids;
    for (const auto& [id, element] : window.live().frames())
        ids.push_back(id);
    return ids;
}

std::vector<zq::ui::Border*> elementsOf(const quorin::MainWindow& window)
{
    std::vector<zq::ui::Border*> elements;
    for (const auto& [id, element] : window.live().frames())
        elements.push_back(element.data());
    return elements;
}

TEST_F(LiveWindowTest, WithoutPhotosThePageWaitsForTheFirstCapture)
{
    auto window = makeWindow();
    paint(*window);
    EXPECT_EQ(window->frame().messageHeading(), "Waiting for the first capture…");
    EXPECT_FALSE(window->frame().stageVisible());
    EXPECT_TRUE(window->live().rows().empty());
    EXPECT_EQ(window->frame().statusText()->text(),
              "This computer is not paired — only photos taken or imported here appear");
    ASSERT_TRUE(window->live().statusText());
    EXPECT_EQ(window->live().statusText()->text(), "waiting for a capture");
}

// IMG_0, IMG_1 and IMG_2 are captured 10, 9 and 8 seconds before kNow (kNow - (10 - i) * kSecond),
// so ids[2] is the newest. The page must select it and place it rightmost; framesBuilt counts
// every frame element the page has built so far.
TEST_F(LiveWindowTest, NewFramesJoinTheStripWithoutRebuildingTheOthers)
{
    zq::ui::ManualClock clock(kNow);
    auto window = makeWindow();
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(addPhoto({.name = "IMG_" + std::to_string(i) + ".JPG", .capturedAt = kNow - (10 - i) * kSecond}));
    paint(*window);
    ASSERT_TRUE(window->frame().stageVisible()) << window->frame().messageHeading().toStdString();
    EXPECT_EQ(window->live().selectedId(), ids[2]) << "the stage follows the newest";
    EXPECT_EQ(idsOf(*window), (std::vector<std::string>{ids[0], ids[1], ids[2]})) << "oldest at the left";
    EXPECT_EQ(window->live().framesBuilt(), 3);
    // These pointers are the baseline: a frame the page reuses keeps its element, and a rebuilt
    // one gets a new element.
    const auto before = elementsOf(*window);

    paint(*window);
    EXPECT_EQ(window->live().framesBuilt(), 3) << "an unchanged library builds nothing";
    EXPECT_EQ(elementsOf(*window), before);

    // IMG_3 at kNow - 2 s is newer than every frame already shown. It must add exactly one frame
    // at the right and move the followed selection onto it.
    ids.push_back(addPhoto({.name = "IMG_3.JPG", .capturedAt = kNow - 2 * kSecond}));
    paint(*window);
    EXPECT_EQ(window->live().framesBuilt(), 4) << "one capture, one frame";
    auto after = elementsOf(*window);
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(std::vector(after.begin(), after.begin() + 3), before) << "the other frames are the same elements";
    EXPECT_EQ(window->live().selectedId(), ids[3]);
    EXPECT_EQ(window->context().stage.filmstripPanel()->count(), 4);

    // setRating writes a new rating for the middle photo only, so just that row differs.
    // framesBuilt goes from 4 to 5 and only element [1] is replaced.
    setRating(ids[1], 5);
    paint(*window);
    EXPECT_EQ(window->live().framesBuilt(), 5) << "a changed row rebuilds its own frame only";
    after = elementsOf(*window);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_NE(after[1], before[1]);
    EXPECT_EQ(after[2], before[2]);
}

TEST_F(LiveWindowTest, HoldingAFrameCountsNewCapturesUntilShowLatest)
{
    zq::ui::ManualClock clock(kNow);
    auto window = makeWindow();
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(addPhoto({.name = "A" + std::to_string(i), .capturedAt = kNow - (100 - i) * kSecond}));
    paint(*window);
    EXPECT_FALSE(window->live().showLatest()) << "following: no Show latest";

    // Picking any frame but the newest stops following and brings up the Show latest control.
    window->live().pickLiveFrame(ids[0]);
    EXPECT_FALSE(window->live().followsNewest());
    ASSERT_TRUE(window->live().showLatest());
    // A3 to A5 arrive while A0 is held. The stage stays on A0, and the page counts the three
    // captures that are newer than the newest it had before.
    for (int i = 3; i < 6; ++i)
        ids.push_back(addPhoto({.name = "A" + std::to_string(i), .capturedAt = kNow - (100 - i) * kSecond}));
    paint(*window);
    EXPECT_EQ(window->live().selectedId(), ids[0]) << "the stage stays on the held frame";
    EXPECT_EQ(window->live().newCaptures(), 3);
    EXPECT_EQ(window->live().statusText()->text(), "3 new photos");
    EXPECT_EQ(window->context().stage.captionText()->text(), "A0");

    // Clicking Show latest turns following back on, resets the count to 0 and moves the selection
    // to the newest, A5.
    window->live().showLatest()->click();
    EXPECT_TRUE(window->live().followsNewest());
    EXPECT_EQ(window->live().newCaptures(), 0);
    EXPECT_EQ(window->live().selectedId(), ids[5]);
    EXPECT_FALSE(window->live().showLatest());

    // Stepping: left goes older, right newer; onto the newest follows again; the ends stay put.
    struct Step {
        const char* fault;
        int step;
        std::string selected;
        bool follows;
    };
    // The steps run in order, each on the selection the previous one left. The table starts from
    // following on A5.
    const Step steps[] = {
        {"right on the newest does nothing", +1, ids[5], true},
        {"left selects the next older and holds", -1, ids[4], false},
        {"left again", -1, ids[3], false},
        {"right steps back towards the newest", +1, ids[4], false},
        {"right onto the newest follows again", +1, ids[5], true},
    };
    for (const Step& s : steps) {
        window->live().stepLiveFrame(s.step);
        EXPECT_EQ(window->live().selectedId(), s.selected) << s.fault;
        EXPECT_EQ(window->live().followsNewest(), s.follows) << s.fault;
    }
    // Picking the oldest frame and stepping left checks the other end of the strip.
    window->live().pickLiveFrame(ids[0]);
    window->live().stepLiveFrame(-1);
    EXPECT_EQ(window->live().selectedId(), ids[0]) << "left on the oldest does nothing";
}

TEST_F(LiveWindowTest, CapturesKeptAndReachDecideTheFrames)
{
    zq::ui::ManualClock clock(kNow);
    auto window = makeWindow();
    // At most 10 frames are kept, and a frame is dropped when it was captured more than 1 hour
    // before the newest.
    window->live().setCapturesKept(10);
    window->live().setReachHours(1);
    // OLD lies 2 h before kNow. B0 to B24 lie 50 s to 26 s before kNow, so keeping 10 leaves B15
    // to B24.
    const std::string old = addPhoto({.name = "OLD", .capturedAt = kNow - 2 * 3600 * kSecond});
    std::vector<std::string> ids;
    for (int i = 0; i < 25; ++i)
        ids.push_back(addPhoto({.name = "B" + std::to_string(i), .capturedAt = kNow - (50 - i) * kSecond}));
    paint(*window);
    ASSERT_EQ(window->live().rows().size(), 10u) << "only the newest LiveCapturesKept";
    EXPECT_EQ(idsOf(*window).front(), ids[15]);
    EXPECT_EQ(idsOf(*window).back(), ids[24]);

    // The held frame is pushed out of the kept rows: the selection follows the newest again.
    window->live().pickLiveFrame(ids[15]);
    // B25 at kNow - 20 s becomes the newest. The kept ten shift to B16 to B25 and push the held
    // B15 out, which must make the page follow again rather than leave the stage empty.
    ids.push_back(addPhoto({.name = "B25", .capturedAt = kNow - 20 * kSecond}));
    paint(*window);
    EXPECT_TRUE(window->live().followsNewest());
    EXPECT_EQ(window->live().newCaptures(), 0);
    EXPECT_EQ(window->live().selectedId(), ids[25]);

    // Only the photo taken more than the reach before the newest one is left out.
    window->live().setCapturesKept(500);
    paint(*window);
    EXPECT_EQ(window->live().rows().size(), 26u);
    for (const auto& row : window->live().rows())
        EXPECT_NE(row.id, old);
}

TEST_F(LiveWindowTest, TheStageShowsTheViewingCopyOrAsksForIt)
{
    zq::ui::ManualClock clock(kNow);
    // While this object is alive, every request the window sends is recorded so the test can count
    // requests by body type.
    livetest::SentRequests sent;
    auto window = makeWindow();
    // A display rendition row is written but its file is not, so the stage must fall back to the
    // thumbnail and ask devices once for the viewing copy.
    const std::string missing =
        addPhoto({.name = "MISSING.JPG", .capturedAt = kNow - 5 * kSecond, .display = true, .displayOnDisk = false});
    paint(*window);
    EXPECT_FALSE(window->context().stage.showsDisplay())
        << "a viewing copy whose file is gone falls back to the thumbnail";
    EXPECT_NE(window->context().stage.imagePath().find("MISSING.JPG-thumb.jpg"), std::string::npos);
    EXPECT_EQ(sent.count(zq::RequestBody::WantDisplay), 1u);
    EXPECT_EQ(window->context().stage.displayText()->text(), "Getting the viewing copy…");
    EXPECT_FALSE(window->context().stage.displayLine()->isCollapsed());
    EXPECT_EQ(window->context().stage.caption(), "Body A · 6000 × 4000");

    // A second paint of the same photo must not send another WantDisplay.
    paint(*window);
    EXPECT_EQ(sent.count(zq::RequestBody::WantDisplay), 1u) << "the same photo is not asked for on every paint";
    // Advancing the clock by exactly the asks' patience crosses the boundary that the rules test
    // pins: 119 s of 120 still reads Getting, and 120 s falls back.
    clock.advance(std::chrono::seconds(window->context().asks.patience()));
    paint(*window);
    EXPECT_EQ(window->context().stage.displayText()->text(),
              "Showing the thumbnail - no device has served the viewing copy yet.");

    // SHOWN has its display file on disk and is newer, so the followed stage switches to it. The
    // display line collapses, and width 0 drops the size from the caption.
    const std::string shown = addPhoto({.name = "SHOWN.JPG", .capturedAt = kNow, .width = 0, .display = true});
    paint(*window);
    EXPECT_TRUE(window->context().stage.showsDisplay());
    EXPECT_TRUE(window->context().stage.displayLine()->isCollapsed());
    EXPECT_EQ(window->context().stage.caption(), "Body A") << "width 0 leaves the caption at the camera";
    // waitFor keeps the event loop running until the image reports loaded, because decoding
    // finishes asynchronously.
    EXPECT_TRUE(livetest::waitFor([&] { return window->context().stage.image()->isLoaded(); }))
        << "decoded off the UI thread";
    EXPECT_LE(window->context().stage.image()->image().width(), 960);

    // The stage time line is painted every second from the window clock (the patience above
    // already passed: 120 s + 65 s).
    clock.advance(65s);
    // The clock has moved 120 s (patience) plus 65 s past SHOWN's capture at kNow. 185 s is 3 min
    // 5 s, and the line reads whole minutes: 3m ago.
    EXPECT_EQ(window->context().stage.timeLine()->text(), "Body A · 3m ago");
}

TEST_F(LiveWindowTest, ACorruptThumbnailShowsThePlaceholder)
{
    auto window = makeWindow();
    const std::string id = addPhoto({.name = "BROKEN", .capturedAt = kNow});
    // The path follows addPhoto's naming, the photos folder plus the name and -thumb.jpg.
    const std::filesystem::path thumb = dir / "photos" / "BROKEN-thumb.jpg";
    // Cutting the JPEG to 40 bytes leaves a file that cannot be decoded. The frame's picture must
    // report failure and draw nothing.
    std::filesystem::resize_file(thumb, 40);
    paint(*window);
    ASSERT_EQ(window->live().frames().size(), 1u);
    auto* picture = livetest::pictureIn(window->live().frames()[0].second);
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(livetest::waitFor([&] { return picture->hasFailed(); }));
    EXPECT_FALSE(picture->isLoaded()) << "the placeholder box shows, nothing is drawn over it";
}

TEST_F(LiveWindowTest, KeysRateAndCullTheSelectedFrameOnly)
{
    zq::ui::ManualClock clock(kNow);
    livetest::SentRequests sent;
    auto window = makeWindow();
    // With no photos there is no frame. show and setFocus let the key clicks reach the window.
    paint(*window);
    ASSERT_FALSE(window->frame().stageVisible());
    window->show();
    window->setFocus();
    QTest::keyClick(window.get(), Qt::Key_4);
    QTest::keyClick(window.get(), Qt::Key_X);
    EXPECT_EQ(sent.size(), 0u) << "no frame selected: nothing is sent";

    const std::string older = addPhoto({.name = "K1", .capturedAt = kNow - 2 * kSecond});
    // K2 is the newest and is already culled, so the stage follows it. X must send culled false,
    // the opposite of its current mark.
    const std::string newest = addPhoto({.name = "K2", .capturedAt = kNow - kSecond, .culled = true});
    paint(*window);
    QTest::keyClick(window.get(), Qt::Key_4);
    QTest::keyClick(window.get(), Qt::Key_X);
    auto ratings = sent.of(zq::RequestBody::SetRating);
    const auto culls = sent.of(zq::RequestBody::SetCull);
    ASSERT_EQ(ratings.size(), 1u);
    ASSERT_EQ(culls.size(), 1u);
    EXPECT_EQ(ratings[0]->body_as_SetRating()->photo()->str(), newest);
    EXPECT_EQ(ratings[0]->body_as_SetRating()->rating(), 4);
    EXPECT_EQ(culls[0]->body_as_SetCull()->photo()->str(), newest);
    EXPECT_FALSE(culls[0]->body_as_SetCull()->culled()) << "X toggles the stage photo's mark";

    // Left steps to the older frame, and the rating key 2 then names K1, not the stage's previous
    // photo.
    QTest::keyClick(window.get(), Qt::Key_Left);
    EXPECT_EQ(window->live().selectedId(), older);
    QTest::keyClick(window.get(), Qt::Key_2);
    ratings = sent.of(zq::RequestBody::SetRating);
    ASSERT_EQ(ratings.size(), 2u);
    EXPECT_EQ(ratings[1]->body_as_SetRating()->photo()->str(), older);
}

// Two toggles before the library's change comes back send what the photographer meant: the
// mark flips each time, whether by key or by the frame's mark, and a paint of the old row in
// between does not undo the second press.
TEST_F(LiveWindowTest, CullTogglesBeforeThePaintSendWhatWasMeant)
{
    zq::ui::ManualClock clock(kNow);
    livetest::SentRequests sent;
    auto window = makeWindow();
    window->show();
    window->setFocus();
    const std::string id = addPhoto({.name = "C1", .capturedAt = kNow - kSecond});
    paint(*window);
    // culls gathers the culled value of each SetCull sent so far, in order, and checks that every
    // one names C1.
    const auto culls = [&] {
        std::vector<bool> values;
        for (const zq::Request* request : sent.of(zq::RequestBody::SetCull)) {
            EXPECT_EQ(request->body_as_SetCull()->photo()->str(), id);
            values.push_back(request->body_as_SetCull()->culled());
        }
        return values;
    };

    // The second press must flip the value the first press sent, not re-read the row, which still
    // says unmarked.
    QTest::keyClick(window.get(), Qt::Key_X);
    QTest::keyClick(window.get(), Qt::Key_X);
    EXPECT_EQ(culls(), (std::vector<bool>{true, false})) << "the second press sent the first press's value again";

    paint(*window); // the library has not changed yet: the row still reads unmarked
    ASSERT_EQ(window->live().frames().size(), 1u);
    // Because the ui elements cannot be told apart by type lookup, the frame's mark is found by
    // its text among all the frame's children.
    zq::ui::TextBlock* mark = nullptr;
    for (QObject* child : window->live().frames()[0].second->findChildren<QObject*>())
        if (auto* text = dynamic_cast<zq::ui::TextBlock*>(child); text && text->text() == QStringLiteral("✕"))
            mark = text;
    ASSERT_NE(mark, nullptr);
    // After the paint, the row still reads unmarked. The two clicks on the mark send true then
    // false, just as the two key presses did.
    QTest::mouseClick(mark, Qt::LeftButton, {}, mark->rect().center());
    QTest::mouseClick(mark, Qt::LeftButton, {}, mark->rect().center());
    EXPECT_EQ(culls(), (std::vector<bool>{true, false, true, false})) << "the frame's mark follows the same rule";
}

TEST_F(LiveWindowTest, AFailedReadKeepsWhatThePhotographerWasLookingAt)
{
    zq::ui::ManualClock clock(kNow);
    auto window = makeWindow();
    // F2 is newer than F1, so holding F1 means the page is not following.
    const std::string a = addPhoto({.name = "F1", .capturedAt = kNow - 2 * kSecond});
    const std::string b = addPhoto({.name = "F2", .capturedAt = kNow - kSecond});
    paint(*window);
    window->live().pickLiveFrame(a);
    const auto frames = elementsOf(*window);

    const std::filesystem::path broken = dir / "broken.sql";
    // The file uses the query module's "-- name:" sections. live_frames selects from a table that
    // does not exist, so the Live read fails.
    std::ofstream(broken) << "-- name: live_frames\nSELECT * FROM no_such_table\n-- name: live_devices\nSELECT 1\n";
    ASSERT_TRUE(window->queries().open(zq::String(databasePath.string()), broken));
    // Declares the no_such_table error as expected for this test.
    zqtest::ExpectedErrors allow{"no_such_table"};
    // The failed read must leave the page as it was: the stage, the held selection, the same frame
    // elements and both rows. The error text goes to the frame's status line and to queryError.
    window->showMode(quorin::MODE_LIVE);
    EXPECT_TRUE(window->frame().stageVisible()) << "not the empty page";
    EXPECT_EQ(window->live().selectedId(), a);
    EXPECT_EQ(elementsOf(*window), frames);
    EXPECT_EQ(window->live().rows().size(), 2u);
    EXPECT_NE(window->frame().statusText()->text().indexOf("no_such_table"), -1)
        << window->frame().statusText()->text().toStdString();
    EXPECT_NE(window->live().queryError().find("no_such_table"), std::string::npos);

    // Reopening with the window's own queries file makes the next read succeed. The error clears
    // and the hold on F1 is still there.
    window->queries().close();
    ASSERT_TRUE(window->queries().open(zq::String(databasePath.string()), window->queriesPath()));
    window->showMode(quorin::MODE_LIVE);
    EXPECT_EQ(window->live().selectedId(), a) << "the hold survived the failure";
    EXPECT_TRUE(window->live().queryError().empty());
}

TEST(FrameKeep, EachModeKeepsWhatItsPageDoesNotRebuild)
{
    using quorin::FrameKeep;
    struct Case {
        const char* fault;
        int mode;
        bool built;
        // An empty {} sets all five flags false, which means the page frame clears everything for
        // that mode.
        FrameKeep keep; // pane, body, band, header actions, action bar
    };
    const Case cases[] = {
        {"Live keeps its built pane, rebuilds body and band",
         quorin::MODE_LIVE,
         true,
         {true, false, false, false, false}},
        {"Live not built clears all", quorin::MODE_LIVE, false, {}},
        {"Photos built keeps everything", quorin::MODE_PHOTOS, true, {true, true, true, false, false}},
        {"Transfers not built clears all", quorin::MODE_TRANSFERS, false, {}},
        {"Camera built keeps pane and band", quorin::MODE_CAMERA, true, {true, false, true, true, true}},
        {"Camera always keeps its band", quorin::MODE_CAMERA, false, {false, false, true, true, true}},
        {"Import keeps its header actions and action bar",
         quorin::MODE_IMPORT,
         false,
         {false, false, false, true, true}},
        {"Account built keeps everything", quorin::MODE_ACCOUNT, true, {true, true, true, false, false}},
    };
    // frameKeep is a pure function of mode and built, so each case checks it in isolation.
    for (const Case& c : cases)
        EXPECT_EQ(quorin::frameKeep(c.mode, c.built), c.keep) << c.fault;
}

// The cases run in order on one window. For each one, a marker is put into the mode slot's pane,
// body and band, the mode is shown, and the test checks which markers survive.
TEST_F(LiveWindowTest, EachPaintClearsWhatItsPageRebuilds)
{
    auto window = makeWindow();
    paint(*window);
    struct Case {
        const char* fault;
        int mode;
        // For other modes, built only chooses the FrameKeep that RecordingPage reports through
        // quorin::frameKeep.
        bool built; // Live: its pane built by the last paint; other modes: a page that keeps so
        bool paneKept, bodyKept, bandKept;
    };
    const Case cases[] = {
        {"Live keeps its built pane, rebuilds body and band", quorin::MODE_LIVE, true, true, false, false},
        {"Live not built clears all", quorin::MODE_LIVE, false, false, false, false},
        {"a built page keeps everything", quorin::MODE_PHOTOS, true, true, true, true},
        {"Transfers not built clears all", quorin::MODE_TRANSFERS, false, false, false, false},
        {"Camera built keeps pane and band", quorin::MODE_CAMERA, true, true, false, true},
        {"Camera always keeps its band", quorin::MODE_CAMERA, false, false, false, true},
        {"Account built keeps everything", quorin::MODE_ACCOUNT, true, true, true, true},
    };
    for (const Case& c : cases) {
        if (c.mode == quorin::MODE_LIVE) {
            if (!c.built)
                window->applyTheme(0); // the Live page builds its pane again
        } else {
            // The recording page answers with the FrameKeep value for this case, so the frame's
            // clearing can be checked apart from any real page.
            window->setPage(c.mode, std::make_unique<livetest::RecordingPage>(quorin::frameKeep(c.mode, c.built)));
        }
        const int slot = c.mode;
        quorin::PageFrame& frame = window->frame();
        frame.pane(slot)->add(new zq::ui::TextBlock("pane"));
        frame.body(slot)->add(new zq::ui::TextBlock("body"));
        frame.band(slot)->add(new zq::ui::TextBlock("band"));
        // The Live page may add its own pane content during the paint, so a kept pane is one whose
        // count did not drop below this.
        const int pane = frame.pane(slot)->count();
        window->showMode(c.mode);
        EXPECT_EQ(frame.pane(slot)->count() >= pane, c.paneKept) << c.fault;
        EXPECT_EQ(frame.body(slot)->count() > 0, c.bodyKept) << c.fault;
        EXPECT_EQ(frame.band(slot)->count() > 0, c.bandKept) << c.fault;
        // Every case expects the band host collapsed after the mode is shown, whether the band was
        // kept or not.
        EXPECT_TRUE(frame.bandHost()->isCollapsed()) << c.fault;
        EXPECT_EQ(frame.shownSlot(), c.mode);
        // Only the shown slot's body may be expanded. Every other slot's body must be collapsed.
        for (int other = 0; other < quorin::PAGE_SLOTS; ++other)
            EXPECT_EQ(frame.body(other)->isCollapsed(), other != slot) << c.fault << " slot " << other;
    }
}

TEST_F(LiveWindowTest, ThemeChangeBuildsTheLivePaneAgain)
{
    auto window = makeWindow();
    addPhoto({.name = "T1", .capturedAt = kNow});
    paint(*window);
    // previewPanel is the Photo card in the Live pane. The same pointer after a second paint means
    // the pane was reused.
    const zq::ui::StackPanel* first = window->live().previewPanel();
    ASSERT_NE(first, nullptr);
    const auto frames = elementsOf(*window);
    paint(*window);
    EXPECT_EQ(window->live().previewPanel(), first) << "kept across paints";
    // A theme change must rebuild both the pane and every frame. The pane count of 1 shows the old
    // card was removed, not left beside the new one.
    window->applyTheme(2);
    paint(*window);
    EXPECT_NE(window->live().previewPanel(), first) << "built again with the new brushes";
    EXPECT_EQ(window->frame().pane(quorin::MODE_LIVE)->count(), 1) << "one Photo card, not two";
    EXPECT_NE(elementsOf(*window), frames) << "frames built again with the new brushes";
}

} // namespace
