// The photo page and its dialogs: stepping past photos that left the library, the header, facts,
// viewing-copy strip and original card texts, the side pane rebuilt only when its content changes,
// a file left in the photographer's own folder, and the dialogs' texts, waits and requests.
// Test (UI) thread only.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTest>

#include <fstream>
#include <functional>

#include "db/db_renditions.h"
#include "db/db_tags.h"
#include "live/live_support.h"
#include "pages/dialogs.h"
#include "pages/photo_dialogs.h"
#include "pages/photo_page.h"
#include "pages/photo_pane.h"
#include "pages/photos_page.h"
#include "photos/photos_support.h"
#include "shell/window_settings.h"
#include "support/temp_dir.h"
#include "support/widget_tree.h"
#include "ui/controls.h"
#include "ui/text.h"

namespace {

using namespace quorin;
using namespace std::chrono_literals;

// Capture times are counted so that PHOTO_SECOND is one second; photos added one PHOTO_SECOND
// apart after PHOTO_T0 get a fixed capture order.
constexpr int64_t PHOTO_T0 = 1'800'000'000'000'000;
constexpr int64_t PHOTO_SECOND = 1'000'000;

// Replaced elements go with deleteLater: let them go before the tree is read.
void flushDeletes()
{
    // Delivers the pending deleteLater deletions now, so a search of the widget tree finds only
    // the current elements and not the ones just replaced.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(PhotoPageRules, StepsSkipPhotosThatLeftTheLibraryAndStopAtTheEnds)
{
    // stepTarget returns the index in this list of the next photo that still exists in the step's
    // direction, or nullopt. Example: open "a", step +1, with b and c gone, skips indices 1 and 2
    // and returns 3.
    const std::vector<std::string> list = {"a", "b", "c", "d", "e"};
    struct Case {
        const char* name;
        std::string open;
        int step;
        std::vector<std::string> gone;
        std::optional<size_t> target;
    };
    const std::vector<Case> cases = {
        {"next", "b", +1, {}, 2},
        {"previous", "b", -1, {}, 0},
        {"next skips two removed photos", "a", +1, {"b", "c"}, 3},
        {"previous off the start", "a", -1, {}, std::nullopt},
        {"next when every later photo is gone", "c", +1, {"d", "e"}, std::nullopt},
        {"a photo not in the list steps nowhere, either way", "z", -1, {}, std::nullopt},
        {"nor forwards", "z", +1, {}, std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A photo exists unless the case lists it as gone.
        auto exists = [&](const std::string& id) {
            return std::find(row.gone.begin(), row.gone.end(), id) == row.gone.end();
        };
        EXPECT_EQ(stepTarget(list, row.open, row.step, exists), row.target);
    }
}

// The side pane is built again for anything it shows, and not for a rating or a mark.
TEST(PhotoPageRules, ThePaneKeyFollowsWhatThePaneShows)
{
    // The key for a row with only an id set; each case changes one field of a copy and checks
    // whether the key moves.
    PhotoDetailRow base;
    base.id = "p1";
    const std::vector<PhotoFileRow> files;
    const std::vector<PhotoTagAddableRow> addable = {{"beach"}};
    const std::string key = photoPaneKey(base, files, addable, false, false);
    struct Case {
        const char* name;
        std::function<void(PhotoDetailRow&)> change;
        bool rebuilds;
    };
    // Rating and mark stay out of the key, so a new rating or mark repaints without building the
    // pane again; every other field listed here changes it.
    const std::vector<Case> cases = {
        {"rating", [](PhotoDetailRow& d) { d.rating = 4; }, false},
        {"mark", [](PhotoDetailRow& d) { d.marked = true; }, false},
        {"make", [](PhotoDetailRow& d) { d.make = "Maker"; }, true},
        {"tags", [](PhotoDetailRow& d) { d.tags = "keeper"; }, true},
        {"session name", [](PhotoDetailRow& d) { d.sessionName = "Wedding"; }, true},
        {"bytes received", [](PhotoDetailRow& d) { d.originalBytesDone = 1024; }, true},
        {"imported at", [](PhotoDetailRow& d) { d.importedAt = 5; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhotoDetailRow changed = base;
        c.change(changed);
        EXPECT_EQ(photoPaneKey(changed, files, addable, false, false) != key, c.rebuilds);
    }
    // The other three arguments are part of the key too: the addable tags, the histogram flag and
    // the paired flag.
    EXPECT_NE(photoPaneKey(base, files, {{"beach"}, {"city"}}, false, false), key) << "a tag became addable";
    EXPECT_NE(photoPaneKey(base, files, addable, true, false), key) << "the histogram arrived";
    EXPECT_NE(photoPaneKey(base, files, addable, false, true), key) << "paired";
}

// A photo whose viewing copy was made twice (each file of a pair, or again after its space was
// freed) lists one "Viewing copy": the one on this computer when there is one.
TEST(PhotoPageRules, TheFilesCardListsOneViewingCopy)
{
    // The "here" file really exists, so listedFiles can tell a viewing copy on this computer from
    // one whose path is gone.
    zqtest::TempDir dir;
    const std::string here = (dir / "display.jpg").string();
    std::ofstream(here) << "x";
    const auto file = [](const char* kind, int64_t id, const std::string& path) {
        PhotoFileRow row;
        row.kind = kind;
        row.renditionId = id;
        row.path = path;
        return row;
    };
    struct Case {
        const char* name;
        std::vector<PhotoFileRow> files;
        std::vector<int64_t> listed;
    };
    // First case traced: both originals (1 and 3) are listed. Of the two viewing copies, 2 points
    // at a path that is gone and 4 exists, so only 4 is kept. The thumbnail 5 is not listed, so
    // the result is 1, 3, 4. When neither copy exists, the first one (2) is kept.
    const Case cases[] = {
        {"two viewing copies, the second on disk",
         {file("original", 1, "/nef"), file("original-display", 2, "/gone.jpg"), file("original", 3, "/jpg"),
          file("original-display", 4, here), file("original-thumbnail", 5, here)},
         {1, 3, 4}},
        {"two viewing copies, neither on disk: the first",
         {file("original-display", 2, "/a.jpg"), file("original-display", 4, "/b.jpg")},
         {2}},
        {"no viewing copy", {file("original", 1, "/nef"), file("original-thumbnail", 5, here)}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int64_t> listed;
        for (const PhotoFileRow& row : listedFiles(c.files))
            listed.push_back(row.renditionId);
        EXPECT_EQ(listed, c.listed);
    }
}

TEST(PhotoPageRules, TheTextsOfTheHeaderFactsStripAndOriginal)
{
    PhotoDetailRow detail;
    detail.id = "p5";
    detail.cameraFilename = "IMG_0123.CR3";
    detail.sequence = "123";
    // Forty ids with p5 in fifth place, so the status gives its place as "5 of 40".
    std::vector<std::string> list;
    for (int i = 1; i <= 40; ++i)
        list.push_back(i == 5 ? "p5" : "x" + std::to_string(i));
    EXPECT_EQ(photoStatusText(detail, list).toStdString(), "IMG_0123.CR3 · seq 123 · 5 of 40");
    EXPECT_EQ(photoStatusText(detail, {"other"}).toStdString(), "IMG_0123.CR3 · seq 123")
        << "no place outside the list";
    // The stored file name is used only when there is no camera file name, as the next two checks
    // show.
    detail.originalPath = "/home/me/Pictures/2026/QN_000123-2bde9dd55a16.cr3";
    EXPECT_EQ(photoStatusText(detail, {}).toStdString(), "IMG_0123.CR3 · seq 123")
        << "the stored name where the photographer knows the camera's";
    detail.cameraFilename.clear();
    EXPECT_EQ(photoStatusText(detail, {}).toStdString(), "QN_000123-2bde9dd55a16.cr3 · seq 123")
        << "no name without a camera name";

    EXPECT_EQ(backButtonText(MODE_TRANSFERS).toStdString(), "←  Transfers");
    EXPECT_EQ(backButtonText(MODE_CAMERA).toStdString(), "←  Camera");
    // The extension comes back upper-cased after " · ". It is empty when there is no dot or
    // nothing follows the last dot.
    EXPECT_EQ(fileExtensionUpper("a.cr3").toStdString(), " · CR3");
    EXPECT_EQ(fileExtensionUpper("noext").toStdString(), "");
    EXPECT_EQ(fileExtensionUpper("dot.").toStdString(), "");
    // 6000 × 4000 is 24,000,000 pixels, shown as "24.0 MP"; a zero side gives no text at all.
    EXPECT_EQ(dimensionsText(6000, 4000).toStdString(), "6000 × 4000 · 24.0 MP");
    EXPECT_EQ(dimensionsText(6000, 0).toStdString(), "");
    // Session id 0 reads "none" and its name is ignored; a camera serial of "0" is dropped from
    // the camera text.
    EXPECT_EQ(sessionText(0, "x").toStdString(), "none");
    EXPECT_EQ(sessionText(7, "Wedding").toStdString(), "#7 Wedding");
    EXPECT_EQ(cameraText("", "SN-1").toStdString(), "SN-1");
    EXPECT_EQ(cameraText("Z 6_2", "0").toStdString(), "Z 6_2") << "the serial a body keeps to itself";

    struct Strip {
        const char* name;
        bool paired;
        std::optional<std::chrono::steady_clock::duration> ago;
        const char* text;
        const char* button;
    };
    // Patience is 120 s. A request asked 120 s ago or longer counts as run out and offers "Try
    // again", while 1 s after asking shows the wait with no button. When the computer is unpaired
    // there is never a button.
    const std::vector<Strip> strips = {
        {"paired, never asked", true, std::nullopt, "Showing the thumbnail.", "Get the viewing copy"},
        {"paired, asked just now", true, 1s, "Getting the viewing copy…", ""},
        {"paired, patience run out", true, 121s, "No device has served the viewing copy yet.", "Try again"},
        {"paired, exactly at the patience", true, 120s, "No device has served the viewing copy yet.", "Try again"},
        {"not paired", false, std::nullopt,
         "Showing the thumbnail — this computer is not paired, so no device can be asked for the viewing copy.", ""},
    };
    for (const Strip& row : strips) {
        SCOPED_TRACE(row.name);
        const DisplayStrip strip = displayStrip(row.paired, row.ago, 120s);
        EXPECT_EQ(strip.text.toStdString(), row.text);
        EXPECT_EQ(strip.button.toStdString(), row.button);
    }

    struct Original {
        const char* state;
        int64_t done, total;
        const char* status;
        bool action;
    };
    // Only a prefix of each status is compared, since the downloading text goes on with byte
    // counts. An action detail is offered only for "failed" and for an original not on this
    // computer.
    const std::vector<Original> originals = {
        {"gone", 0, 0, "Deleted from every device", false},
        {"downloading", 1536, 0, "Coming to this computer · ", false},
        {"failed", 0, 0, "Could not be kept", true},
        {"waiting", 0, 0, "Waiting for a device that holds it", false},
        {"", 0, 0, "Not on this computer", true},
    };
    for (const Original& row : originals) {
        SCOPED_TRACE(row.state);
        detail.originalState = row.state;
        detail.originalBytesDone = row.done;
        detail.originalBytes = row.total;
        const OriginalCard card = originalCard(detail);
        EXPECT_EQ(card.status.toStdString().substr(0, std::string(row.status).size()), row.status);
        EXPECT_EQ(!card.actionDetail.isEmpty(), row.action);
    }
    // With a known total of 4096 bytes, the downloading status names both sides, so " of "
    // appears.
    detail.originalState = "downloading";
    detail.originalBytes = 4096;
    EXPECT_NE(originalCard(detail).status.indexOf(" of "), -1) << "a known size is told";
}

TEST(PhotoDialogRules, TheHolderCheckWaitsAndDecides)
{
    // Builds the latest recorded holder check: its marker, whether it was answered and whether it
    // failed.
    auto check = [](const char* marker, bool answered, bool failed) {
        return std::optional<PhotoHolderCheckRow>(PhotoHolderCheckRow{marker, answered, failed});
    };
    struct Case {
        const char* name;
        std::optional<PhotoHolderCheckRow> latest;
        std::chrono::milliseconds elapsed;
        HolderStep step;
    };
    // holderStep is told the marker of the check before this one ("old"). With no row, or with
    // only that old row, it waits until 1.5 s and then gives CouldNotCheck; 1500 ms already
    // counts. A new check that has not been answered waits at 5 s and gives up by 10 s. A new
    // check that was answered is Answered even if it failed.
    const std::vector<Case> cases = {
        {"no check recorded yet, early", std::nullopt, 1000ms, HolderStep::Wait},
        {"no check recorded within 1.5 s", std::nullopt, 1500ms, HolderStep::CouldNotCheck},
        {"the old check only, late", check("old", true, false), 1600ms, HolderStep::CouldNotCheck},
        {"a new check asked, not answered, at 5 s", check("new", false, false), 5000ms, HolderStep::Wait},
        {"a new check asked, not answered, at 10 s", check("new", false, false), 10000ms, HolderStep::CouldNotCheck},
        {"a new check answered", check("new", true, false), 300ms, HolderStep::Answered},
        {"a new check that failed is answered too", check("new", true, true), 300ms, HolderStep::Answered},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(holderStep(row.latest, "old", row.elapsed), row.step);
    }
}

TEST(PhotoDialogRules, TheAnswerNamesTheHoldersOrWarnsOfTheOnlyCopy)
{
    zqtest::TempDir dir;
    const std::string original = (dir / "o.cr3").string(), preview = (dir / "p.jpg").string();
    std::ofstream(original) << "x";
    std::ofstream(preview) << "x";
    // inPlace sets leftInPlace, the flag for a file left in the photographer's own folder.
    auto file = [](const std::string& kind, const std::string& path, bool inPlace = false) {
        PhotoFileRow row;
        row.kind = kind;
        row.path = path;
        row.leftInPlace = inPlace;
        return row;
    };
    auto holder = [](const char* kind, const char* name, bool you = false) {
        return PhotoHolderRow{kind, name, name, true, you};
    };
    struct Case {
        const char* name;
        std::vector<PhotoFileRow> files;
        std::vector<PhotoHolderRow> holders;
        const char* primary;
        const char* textStart;
    };
    // Duplicate holder names are named once ("Studio and Laptop"). A holder that is this computer,
    // or a preview no other device holds, turns the answer into the only-copy warning. A file left
    // in place frees space even with no holder listed.
    const std::vector<Case> cases = {
        {"two other devices hold the original",
         {file("original", original)},
         {holder("original", "Studio"), holder("original", "Laptop"), holder("original", "Studio")},
         "Free up space",
         "The server lists the original on Studio and Laptop as well"},
        {"only this computer holds it",
         {file("original", original)},
         {holder("original", "Me", true)},
         "Delete the only copy",
         "This computer holds the only copy"},
        {"the preview is held nowhere else",
         {file("original", original), file("original-preview", preview)},
         {holder("original", "Studio")},
         "Delete the only copy",
         "This computer holds the only copy"},
        {"a file left in the photographer's folder is never the only copy lost",
         {file("original", original, true)},
         {},
         "Free up space",
         "The server lists the original on "},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const FreeSpaceText answer = freeSpaceAnswered(row.files, row.holders);
        EXPECT_EQ(answer.primary.toStdString(), row.primary);
        EXPECT_TRUE(answer.text.startsWith(QString::fromUtf8(row.textStart))) << answer.text.toStdString();
        // In every case here the answer's primary button is enabled.
        EXPECT_TRUE(answer.enabled);
    }
    // Names are joined with commas, and the last two with "and"; the delete texts switch between
    // singular and plural on the count.
    EXPECT_EQ(joinedNames({"A", "B", "C"}).toStdString(), "A, B and C");
    EXPECT_EQ(deleteTitle(1).toStdString(), "Delete this photo and its files?");
    EXPECT_EQ(deleteTitle(3).toStdString(), "Delete 3 photos and their files?");
    EXPECT_EQ(deleteAction(1).toStdString(), "Delete 1 photo");
    EXPECT_EQ(deleteAction(3).toStdString(), "Delete 3 photos");
    EXPECT_NE(leftInPlaceNote({file("original", original, true)}).indexOf("stays where it is"), -1);
}

class PhotoPageTest : public livetest::LiveWindowTest {
protected:
    // Opens the query database at the fixture's path and shows Photos mode, so the later showMode
    // calls reload the page from the database.
    void openLibrary(MainWindow& window)
    {
        ASSERT_TRUE(window.queries().open(zq::String(databasePath.string()), window.queriesPath()));
        window.showMode(MODE_PHOTOS);
    }
    // The next window starts paired with an account.
    void pairComputer()
    {
        // Writes the library setting and the credentials before makeWindow, so the next window
        // starts signed in; the strip test asserts this right after.
        std::filesystem::create_directories(dir / "data" / "quorin" / "S" / "acc-1");
        ASSERT_TRUE(settings.writeText("Library", "S/acc-1"));
        ASSERT_TRUE(credentials.write("Quorin/S/acc-1", {"token", "anna@example.test", "dev-1"}));
    }
    // The strip as the photographer reads it: its text and its button's label, or "collapsed".
    static std::string stripState(const DisplayStripView& strip)
    {
        if (strip.strip()->isCollapsed())
            return "collapsed";
        std::string state = strip.text()->text().toStdString();
        if (!strip.button()->isCollapsed())
            state += " [" + dynamic_cast<zq::ui::TextBlock*>(strip.button()->content())->text().toStdString() + "]";
        return state;
    }
};

TEST_F(PhotoPageTest, TheViewingCopyStripAsksWaitsOffersTryAgainAndAsksByItself)
{
    // The waits below are driven by clock.advance: one second with nothing asked, the patience run
    // out, and the half-second delay before asking by itself.
    zq::ui::ManualClock clock;
    pairComputer();
    auto window = makeWindow();
    ASSERT_TRUE(window->core().account().signedIn());
    const std::string a = addPhoto({"A.JPG", PHOTO_T0});
    const std::string b = addPhoto({"B.JPG", PHOTO_T0 + PHOTO_SECOND});
    const std::string c = addPhoto({.name = "C.JPG", .capturedAt = PHOTO_T0 + 2 * PHOTO_SECOND, .display = true});
    openLibrary(*window);
    livetest::SentRequests sent;
    // The patience is read from the window, so the wait below follows whatever value the asks use.
    const int patience = window->context().asks.patience();
    DisplayStripView& strip = window->photo().strip();

    window->openPhoto(a, {a, b, c});
    EXPECT_EQ(stripState(strip), "Showing the thumbnail. [Get the viewing copy]");
    EXPECT_FALSE(strip.toggle()->isCollapsed());
    EXPECT_FALSE(strip.toggle()->isChecked());
    clock.advance(1s);
    EXPECT_EQ(sent.count(zq::RequestBody::WantDisplay), 0u) << "not asked for every photo: nothing asks by itself";

    // Trace: the first click sends one WantDisplay and shows the wait. Patience plus one second
    // later the strip offers "Try again" by itself. A second click sends a second request.
    strip.button()->click();
    EXPECT_EQ(sent.count(zq::RequestBody::WantDisplay), 1u);
    EXPECT_EQ(stripState(strip), "Getting the viewing copy…");
    clock.advance(std::chrono::seconds(patience));
    clock.advance(1s);
    // waitFor, because the strip changes on the page's own repaint and not as a direct result of
    // the clock call.
    ASSERT_TRUE(livetest::waitFor([&] {
        return stripState(strip) == "No device has served the viewing copy yet. [Try again]";
    })) << "the page repaints by itself once the patience has run out: "
        << stripState(strip);

    strip.button()->click();
    EXPECT_EQ(sent.count(zq::RequestBody::WantDisplay), 2u);
    EXPECT_EQ(stripState(strip), "Getting the viewing copy…");

    // Asking for every photo: stored, and the next photo opened is asked for half a second later.
    strip.toggle()->box()->click();
    // Ticking the box stores the always-ask setting but does not ask again for the photo already
    // asked for, so the count stays at 2.
    EXPECT_TRUE(WindowSettings(settings).photoAlwaysDisplay());
    EXPECT_EQ(sent.count(zq::RequestBody::WantDisplay), 2u) << "the photo already asked for is not asked again";
    window->keyDown(Qt::Key_Right, Qt::NoModifier, KeyFocus::Other);
    ASSERT_EQ(window->photo().openId(), b);
    EXPECT_EQ(stripState(strip), "Showing the thumbnail. [Get the viewing copy]");
    EXPECT_TRUE(strip.toggle()->isChecked());
    // On photo b the strip first shows the thumbnail; 500 ms later the third request goes out by
    // itself and the strip shows the wait.
    clock.advance(500ms);
    EXPECT_EQ(sent.count(zq::RequestBody::WantDisplay), 3u);
    EXPECT_EQ(stripState(strip), "Getting the viewing copy…");

    window->keyDown(Qt::Key_Right, Qt::NoModifier, KeyFocus::Other);
    ASSERT_EQ(window->photo().openId(), c);
    // Photo c was added with a viewing copy, so the strip collapses and nothing more is asked,
    // even with always-ask on.
    EXPECT_EQ(stripState(strip), "collapsed") << "the stage shows the viewing copy";
    clock.advance(1s);
    EXPECT_EQ(sent.count(zq::RequestBody::WantDisplay), 3u);

    window->closePhoto();
    EXPECT_EQ(stripState(strip), "collapsed");
}

// The stage is shared with Live: opened from Live, the photo page shows neither Live's filmstrip
// nor its viewing-copy line, and closing gives them back.
TEST_F(PhotoPageTest, OpenedFromLiveThePageHidesLivesFilmstripAndLine)
{
    zq::ui::ManualClock clock;
    auto window = makeWindow();
    const std::string a = addPhoto({"A.JPG", PHOTO_T0});
    // Painting the fresh window shows Live, whose filmstrip and viewing-copy line are checked
    // before the photo page takes over the shared stage.
    paint(*window);
    Stage& stage = window->context().stage;
    ASSERT_FALSE(stage.filmstrip()->isHidden());
    ASSERT_FALSE(stage.displayLine()->isCollapsed()) << "Live asks for the viewing copy and says so";
    window->openPhoto(a, {a});
    EXPECT_TRUE(stage.filmstrip()->isHidden());
    EXPECT_TRUE(stage.displayLine()->isCollapsed());
    EXPECT_FALSE(window->photo().strip().strip()->isCollapsed()) << "the page's own strip instead";
    window->closePhoto();
    EXPECT_FALSE(stage.filmstrip()->isHidden());
}

TEST_F(PhotoPageTest, OnAnUnpairedComputerTheStripExplainsAndNothingIsAsked)
{
    zq::ui::ManualClock clock;
    // Always-ask is switched on before the window is built, so this case shows that an unpaired
    // computer still asks nothing and hides the toggle.
    ASSERT_TRUE(WindowSettings(settings).writeFlag(setting::PHOTO_ALWAYS_DISPLAY, true));
    auto window = makeWindow();
    const std::string a = addPhoto({"A.JPG", PHOTO_T0});
    openLibrary(*window);
    livetest::SentRequests sent;
    window->openPhoto(a, {a});
    const DisplayStripView& strip = window->photo().strip();
    EXPECT_EQ(stripState(strip), "Showing the thumbnail — this computer is not paired, so no device can be asked for "
                                 "the viewing copy.");
    EXPECT_TRUE(strip.toggle()->isCollapsed());
    clock.advance(1s);
    EXPECT_EQ(sent.count(zq::RequestBody::WantDisplay), 0u);
}

TEST_F(PhotoPageTest, ArrowsStepThroughTheListPastRemovedPhotosAndDoNothingOutsideIt)
{
    auto window = makeWindow();
    const std::string a = addPhoto({"A.JPG", PHOTO_T0});
    const std::string b = addPhoto({"B.JPG", PHOTO_T0 + PHOTO_SECOND});
    const std::string c = addPhoto({"C.JPG", PHOTO_T0 + 2 * PHOTO_SECOND});
    openLibrary(*window);
    window->openPhoto(a, {a, b, c});
    EXPECT_EQ(window->frame().statusText()->text().toStdString().find("A.JPG"), 0u);
    // Marks b deleted in the database, so the next Right arrow goes from a straight to c.
    exec("UPDATE photos SET deleted_at = 1 WHERE uuid = '" + b + "'");
    window->keyDown(Qt::Key_Right, Qt::NoModifier, KeyFocus::Other);
    EXPECT_EQ(window->photo().openId(), c);
    window->keyDown(Qt::Key_Right, Qt::NoModifier, KeyFocus::Other);
    EXPECT_EQ(window->photo().openId(), c) << "off the end the photo stays";
    EXPECT_EQ(window->frame().noticeText()->text(), "This is the last photo in the list.") << "and the end is said";
    // From c, Left skips the deleted b and lands on a; the end-of-list notice set by the step
    // before is cleared by this step.
    window->keyDown(Qt::Key_Left, Qt::NoModifier, KeyFocus::Other);
    EXPECT_EQ(window->photo().openId(), a);
    EXPECT_EQ(window->frame().noticeText()->text(), "") << "the cue goes with the next step";
    window->keyDown(Qt::Key_Left, Qt::NoModifier, KeyFocus::Other);
    EXPECT_EQ(window->frame().noticeText()->text(), "This is the first photo in the list.");
    window->frame().setNotice(QString());

    // Photo a is opened with a list that does not hold it, so both step buttons are off and
    // neither arrow moves. The header is rebuilt, so deletions are flushed before the buttons are
    // searched for.
    window->openPhoto(a, {b, c});
    flushDeletes();
    for (const char* label : {"‹", "Next"}) {
        zq::ui::Button* button = photostest::buttonStartingWith(window->frame().headerActions(), label);
        ASSERT_NE(button, nullptr) << label;
        EXPECT_FALSE(button->isEnabled()) << "a photo outside its list has both buttons off";
    }
    window->keyDown(Qt::Key_Left, Qt::NoModifier, KeyFocus::Other);
    window->keyDown(Qt::Key_Right, Qt::NoModifier, KeyFocus::Other);
    EXPECT_EQ(window->photo().openId(), a) << "the arrows do what the disabled buttons say";
}

TEST_F(PhotoPageTest, ARatingRepaintsOnlyTheStageAndANewTagRebuildsThePane)
{
    auto window = makeWindow();
    const std::string a = addPhoto({"A.JPG", PHOTO_T0});
    openLibrary(*window);
    window->openPhoto(a, {a});
    // panesBuilt counts side-pane builds: a new rating must leave it unchanged, and an added tag
    // must raise it by exactly one.
    const int panes = window->photo().panesBuilt();
    setRating(a, 4);
    window->showMode(MODE_PHOTOS);
    EXPECT_EQ(window->photo().panesBuilt(), panes);
    ASSERT_TRUE(zq::dbTagAdd(zq::TagTarget::Photo, zq::String(a), "keeper", PHOTO_T0));
    window->showMode(MODE_PHOTOS);
    EXPECT_EQ(window->photo().panesBuilt(), panes + 1);
}

// Opened from Live over a newer capture of another size, the stage's caption and its stars and
// mark are the open photo's, and they rate and mark it as Live's do.
TEST_F(PhotoPageTest, TheStageShowsTheOpenPhotosCaptionStarsAndMark)
{
    // The clock starts ten seconds after the first capture; the newer, default-sized capture is
    // what Live shows before the small photo is opened.
    zq::ui::ManualClock clock(PHOTO_T0 + 10 * PHOTO_SECOND);
    auto window = makeWindow();
    window->show();
    // The small photo is rated 4 and marked for culling, which the star colours and the mark check
    // below depend on.
    const std::string small = addPhoto(
        {.name = "SMALL.JPG", .capturedAt = PHOTO_T0, .width = 800, .height = 533, .rating = 4, .culled = true});
    addPhoto({.name = "NEWEST.JPG", .capturedAt = PHOTO_T0 + PHOTO_SECOND});
    paint(*window);
    Stage& stage = window->context().stage;
    ASSERT_NE(stage.timeLine()->text().indexOf("6000 × 4000"), -1) << "Live shows the newest capture";

    livetest::SentRequests sent;
    window->openPhoto(small, {small});
    flushDeletes();
    EXPECT_NE(stage.timeLine()->text().indexOf("800 × 533"), -1) << stage.timeLine()->text().toStdString();
    EXPECT_EQ(stage.timeLine()->text().indexOf("6000"), -1);

    std::vector<zq::ui::TextBlock*> stars;
    zq::ui::Border* mark = nullptr;
    // Stars are found by their glyph, and the mark by its text; the mark's clickable Border is the
    // text's parent.
    for (zq::ui::TextBlock* text : guitest::descendants<zq::ui::TextBlock>(stage.badges())) {
        if (text->text() == QStringLiteral("★"))
            stars.push_back(text);
        else if (text->text().contains("Marked for culling"))
            mark = dynamic_cast<zq::ui::Border*>(text->parentWidget());
    }
    ASSERT_EQ(stars.size(), 5u);
    ASSERT_NE(mark, nullptr) << "the mark shows the photo as marked";
    const auto colour = [](const zq::ui::TextBlock* star) { return star->foreground()->effectiveColor(); };
    // Rating 4 lights stars 0 to 3 in one colour, so star 3 matches star 0 and differs from star
    // 4.
    EXPECT_NE(colour(stars[3]), colour(stars[4])) << "four stars lit, the fifth not";
    EXPECT_EQ(colour(stars[0]), colour(stars[3]));

    // Clicking the second star sends rating 2. Clicking the mark on an already marked photo sends
    // culled false. Both name the open photo, not Live's newest capture.
    QTest::mouseClick(stars[1], Qt::LeftButton, {}, stars[1]->rect().center());
    QTest::mouseClick(mark, Qt::LeftButton, {}, mark->rect().center());
    const auto ratings = sent.of(zq::RequestBody::SetRating);
    const auto culls = sent.of(zq::RequestBody::SetCull);
    ASSERT_EQ(ratings.size(), 1u);
    ASSERT_EQ(culls.size(), 1u);
    EXPECT_EQ(ratings[0]->body_as_SetRating()->photo()->str(), small);
    EXPECT_EQ(ratings[0]->body_as_SetRating()->rating(), 2);
    EXPECT_EQ(culls[0]->body_as_SetCull()->photo()->str(), small);
    EXPECT_FALSE(culls[0]->body_as_SetCull()->culled());
}

// The header's back button names the mode the page closes back to and closes as Escape does: the
// list gets the photo back, selected.
TEST_F(PhotoPageTest, TheBackButtonNamesTheModeAndClosesBackToIt)
{
    auto window = makeWindow();
    const std::string a = addPhoto({"A.JPG", PHOTO_T0});
    const std::string b = addPhoto({"B.JPG", PHOTO_T0 + PHOTO_SECOND});
    openLibrary(*window);
    auto& photos = dynamic_cast<PhotosPage&>(window->page(MODE_PHOTOS));
    // Opened with the list {b, a}, so Left moves from a to b and b is the photo handed back to the
    // list on close.
    window->openPhoto(a, {b, a});
    window->keyDown(Qt::Key_Left, Qt::NoModifier, KeyFocus::Other);
    ASSERT_EQ(window->photo().openId(), b);
    flushDeletes();
    zq::ui::Button* back = photostest::buttonStartingWith(window->frame().headerActions(), "←");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(dynamic_cast<zq::ui::TextBlock*>(back->content())->text().toStdString(), "←  Photos");
    back->click();
    EXPECT_FALSE(window->photo().isOpen());
    EXPECT_EQ(window->frame().shownSlot(), MODE_PHOTOS);
    EXPECT_EQ(photos.selectedId(), b) << "the photo last open is selected in the list";
    flushDeletes();
    // Once the page is closed and deletions are flushed, the header no longer holds a back button.
    EXPECT_EQ(photostest::buttonStartingWith(window->frame().headerActions(), "←"), nullptr);

    // Opened again from Live, the back button names Live and closes back to Live's mode.
    window->onModeSelected(MODE_LIVE);
    window->openPhoto(a, {a});
    flushDeletes();
    back = photostest::buttonStartingWith(window->frame().headerActions(), "←");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(dynamic_cast<zq::ui::TextBlock*>(back->content())->text().toStdString(), "←  Live");
    back->click();
    EXPECT_FALSE(window->photo().isOpen());
    EXPECT_EQ(window->state().mode, MODE_LIVE);
}

// Whichever mode opened the photo page gets the closed photo back: before its paint, and again once
// its scroll offset is back.
TEST_F(PhotoPageTest, ClosingHandsThePhotoBackToTheModeThatOpenedIt)
{
    // Records the order in which the opening page is called when the photo page closes.
    struct Opener : livetest::RecordingPage {
        std::vector<std::string>* log;
        explicit Opener(std::vector<std::string>* log) : log(log) {}
        void show() override { log->push_back("paint"); }
        void photoClosing(const std::string& id) override { log->push_back("closing " + id); }
        void photoClosed() override { log->push_back("closed"); }
    };
    auto window = makeWindow();
    const std::string a = addPhoto({"A.JPG", PHOTO_T0});
    openLibrary(*window);
    std::vector<std::string> transfers, camera;
    window->setPage(MODE_TRANSFERS, std::make_unique<Opener>(&transfers));
    window->setPage(MODE_CAMERA, std::make_unique<Opener>(&camera));
    window->onModeSelected(MODE_TRANSFERS);
    // Clears the calls made while Transfers itself was being shown, so only the closing calls are
    // compared.
    transfers.clear();
    window->openPhoto(a, {a});
    window->keyDown(Qt::Key_Escape, Qt::NoModifier, KeyFocus::Other);
    // Escape calls the opener with the photo id first, then its paint, and then "closed", in that
    // order.
    EXPECT_EQ(transfers, (std::vector<std::string>{"closing " + a, "paint", "closed"}));
    EXPECT_TRUE(camera.empty()) << "only the mode that opened it";
}

TEST_F(PhotoPageTest, APhotoThatLeavesTheLibraryClosesThePage)
{
    auto window = makeWindow();
    const std::string a = addPhoto({"A.JPG", PHOTO_T0});
    addPhoto({"B.JPG", PHOTO_T0 + PHOTO_SECOND});
    openLibrary(*window);
    window->openPhoto(a, {a});
    ASSERT_TRUE(window->photo().isOpen());
    // Deleting the open photo in the database and reloading the Photos page closes the photo page.
    exec("UPDATE photos SET deleted_at = 1 WHERE uuid = '" + a + "'");
    window->showMode(MODE_PHOTOS);
    EXPECT_FALSE(window->photo().isOpen());
}

TEST_F(PhotoPageTest, AnOriginalLeftInPlaceIsNotCalledMissingAndTheDialogsSaySo)
{
    auto window = makeWindow();
    const std::string a = addPhoto({"A.JPG", PHOTO_T0});
    const std::filesystem::path own = dir / "own" / "A.JPG";
    std::filesystem::create_directories(own.parent_path());
    std::ofstream(own) << "jpeg";
    // An original rendition whose path is the file in the photographer's own folder.
    ASSERT_TRUE(
        zq::dbRenditionInsert({zq::String(a), "original", 4, 10, 10, "h", zq::String(own.string()), 1, "A.JPG", true}));
    openLibrary(*window);
    window->openPhoto(a, {a});
    QString pane;
    // Gathers every text in the side pane, one per line, so single phrases can be searched for and
    // counted.
    for (zq::ui::TextBlock* text : guitest::descendants<zq::ui::TextBlock>(window->frame().pane(SLOT_PHOTO)))
        pane += text->text() + "\n";
    EXPECT_NE(pane.indexOf("In your own folder"), -1) << pane.toStdString();
    // "Not on this computer" appears once, for the viewing copy, because the original sits in the
    // photographer's own folder.
    EXPECT_EQ(pane.count("Not on this computer"), 1) << "only the viewing copy is missing";

    livetest::SentRequests sent;
    window->photo().dialogs().confirmDelete({a});
    Dialog* dialog = Dialog::current();
    ASSERT_NE(dialog, nullptr);
    QString text;
    for (zq::ui::TextBlock* t : guitest::descendants<zq::ui::TextBlock>(dialog->body()))
        text += t->text();
    EXPECT_NE(text.indexOf("stays where it is"), -1);
    // Escape closes the delete dialog; waitFor covers the close, and nothing has been sent by
    // then.
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(livetest::waitFor([] { return Dialog::current() == nullptr; }));
    EXPECT_EQ(sent.size(), 0u) << "Escape cancels and sends nothing";
}

TEST_F(PhotoPageTest, FreeSpaceOnAnUnpairedComputerOffersAtOnceAndFreesOnConfirm)
{
    auto window = makeWindow();
    const std::string a = addPhoto({"A.JPG", PHOTO_T0});
    openLibrary(*window);
    livetest::SentRequests sent;
    // Unpaired, the free-space dialog does not wait on a holder check: its primary button is
    // enabled at once and reads "Free up space anyway".
    window->photo().dialogs().confirmFreeSpace(a);
    Dialog* dialog = Dialog::current();
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(dialog->primaryButton(), nullptr);
    EXPECT_TRUE(dialog->primaryButton()->isEnabled());
    flushDeletes();
    QString label;
    for (zq::ui::TextBlock* t : guitest::descendants<zq::ui::TextBlock>(dialog->primaryButton()))
        label += t->text();
    EXPECT_EQ(label.toStdString(), "Free up space anyway");
    EXPECT_EQ(sent.count(zq::RequestBody::CheckPhotoHolders), 0u) << "no check is asked without pairing";
    // Confirming closes the dialog and sends exactly one FreePhotoFiles request.
    dialog->primaryButton()->click();
    ASSERT_TRUE(livetest::waitFor([] { return Dialog::current() == nullptr; }));
    EXPECT_EQ(sent.count(zq::RequestBody::FreePhotoFiles), 1u);
}

} // namespace
