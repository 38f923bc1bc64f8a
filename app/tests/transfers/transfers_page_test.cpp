// The Transfers page in the window over a fake core and a library the core's migrations made,
// its transfer rows written through the core's own writers: the empty page, the rows with their
// states, pills and buttons, the Status card's texts and buttons (the stopped downloads that its
// Retry asks for again), the originals still to come counted alike by the card and the Account
// page, the rate that starts over when the page is shown again, a progress tick that builds no
// list, and a photo opened from a row. Test (UI) thread only.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QLabel>
#include <QTest>
#include <QWindow>

#include "db/db_library.h"
#include "db/db_photos.h"
#include "db/db_transfers.h"
#include "db/library_queries.h"
#include "live/live_support.h"
#include "pages/dialogs.h"
#include "pages/transfers_page.h"
#include "photos/photos_support.h"
#include "support/widget_tree.h"
#include "ui/controls.h"
#include "ui/dispatcher.h"
#include "ui/panels.h"
#include "ui/rows_repeater.h"
#include "ui/text.h"

namespace {

using quorin::TransfersPage;
using namespace std::chrono_literals;

// The history is kept for days back from the real time the library's view reads.
int64_t nowMicros()
{
    // Microseconds since the Unix epoch from the system clock, the unit every capturedAt, attempt
    // and transfer time below is given in; 3'600'000'000 of them is one hour and 120'000'000 is
    // two minutes.
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The texts under `root`, once the elements a repaint let go are gone.
QString textsOf(QWidget* root)
{
    // Elements a repaint released with deleteLater linger until their DeferredDelete event runs,
    // so it is flushed first to keep their texts out. Each text is followed by "|", so a check
    // such as startsWith("3 photos|") pins the whole first text and "Stop|" matches only a text
    // that ends there.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QString all;
    for (zq::ui::TextBlock* t : guitest::descendants<zq::ui::TextBlock>(root))
        all += t->text() + "|";
    return all;
}

// Every fixture helper writes its rows with the same db writers the core uses, so the page reads
// them exactly as it would after the core's own writes; makeWindow, addPhoto, dir, settings and
// credentials come from LiveWindowTest.
class TransfersPageTest : public livetest::LiveWindowTest {
protected:
    TransfersPage& transfers(quorin::MainWindow& window)
    {
        // The static_cast takes the page for MODE_TRANSFERS to be a TransfersPage; no check is
        // made.
        return static_cast<TransfersPage&>(window.page(quorin::MODE_TRANSFERS));
    }
    void open(quorin::MainWindow& window)
    {
        // The mode is selected only when openQueries succeeds; otherwise the window is left on the
        // mode it had.
        if (openQueries(window))
            window.onModeSelected(quorin::MODE_TRANSFERS);
    }
    // A photo of another device this computer wants, not recorded here.
    void want(const std::string& id, const std::string& name)
    {
        // All wanted photos share one camera uuid, so they all read as coming from the same other
        // device, and each was captured an hour ago. ASSERT_TRUE inside a void helper returns from
        // the helper only; the calling test carries on after a failed write.
        zq::PullWantedRow row;
        row.photoUuid = zq::String(id);
        row.cameraUuid = "7b0e7f9e-0000-5000-8000-0000000000aa";
        row.storedFilename = zq::String(name);
        row.cameraFilename = zq::String(name);
        row.capturedAt = nowMicros() - 3'600'000'000;
        ASSERT_TRUE(zq::dbPullWantedUpsert(row));
    }
    // A failed attempt, recorded with the same camera and the time of now; tests call it after
    // want() for the same id.
    void failWant(const std::string& id, const std::string& name) { attemptWant(id, name, zq::PullOutcome::Failed); }
    // An attempt that found no holder: the photo waits for one.
    void waitWant(const std::string& id, const std::string& name) { attemptWant(id, name, zq::PullOutcome::Waiting); }
    // Only the photo, camera, camera file name, outcome and attempt time are filled;
    // storedFilename and capturedAt stay as the row default has them, so the earlier want() row
    // supplies those.
    void attemptWant(const std::string& id, const std::string& name, zq::PullOutcome outcome)
    {
        zq::PullWantedRow row;
        row.photoUuid = zq::String(id);
        row.cameraUuid = "7b0e7f9e-0000-5000-8000-0000000000aa";
        row.cameraFilename = zq::String(name);
        row.outcome = outcome;
        row.lastAttemptAt = nowMicros();
        ASSERT_TRUE(zq::dbPullWantedAttempt(row));
    }
    // The library is an account's, as after pairing; the fake core never reaches a server.
    void signIn()
    {
        // The test that calls this does so before makeWindow and then asserts signedIn, so the
        // data folder, the "Library" setting and the stored credentials under the same
        // S/acct-cards key are all in place when the window is made.
        std::filesystem::create_directories(dir / "data" / "quorin" / "S" / "acct-cards");
        ASSERT_TRUE(settings.writeText("Library", "S/acct-cards"));
        ASSERT_TRUE(credentials.write("Quorin/S/acct-cards",
                                      {"token-cards", "anna@example.test", "0190b2c4-7a10-7000-8000-0000000000cc"}));
    }
    // The row element of photo `id`, or null while it is not built.
    static zq::ui::Element* rowOf(TransfersPage& page, const std::string& id)
    {
        // The row's index in page.rows() is also its index in the table, so the element is looked
        // up by that index; with no table the loop finds nothing and returns null. With two rows
        // of one id the first wins.
        for (size_t i = 0; i < page.rows().size(); ++i)
            if (page.rows()[i].id == id && page.table())
                return page.table()->realizedElement(static_cast<int>(i));
        return nullptr;
    }
    static std::string stateOf(TransfersPage& page, const std::string& id)
    {
        // "(absent)" is kept apart from the empty state a finished transfer has, so the tests can
        // tell a row that is gone from one that is done.
        for (const quorin::TransferPageRow& row : page.rows())
            if (row.id == id)
                return row.state;
        return "(absent)";
    }
    static zq::ui::Button* cardButton(TransfersPage& page, const QString& label)
    {
        // Matches by the start of the label, so "Retry" also finds a button whose label goes on
        // with more words.
        return photostest::buttonStartingWith(page.buttons(), label);
    }
};

// The ids sort in the order QUEUED, MOVING, FAILED, STOPPED, WAITING, which the Retry check below
// relies on after sorting.
constexpr const char* QUEUED = "0190a000-0000-7000-8000-000000000001";
constexpr const char* MOVING = "0190a000-0000-7000-8000-000000000002";
constexpr const char* FAILED = "0190a000-0000-7000-8000-000000000003";
constexpr const char* STOPPED = "0190a000-0000-7000-8000-000000000004";
constexpr const char* WAITING = "0190a000-0000-7000-8000-000000000005";

TEST_F(TransfersPageTest, WithNothingTravellingThePageTellsHowLongTheHistoryLasts)
{
    auto window = makeWindow();
    ASSERT_TRUE(zq::dbLibraryEnsure());
    struct Case {
        const char* name;
        int64_t days;
        const char* ending;
    };
    // Zero days is the case with no time limit; the others show the count and point to Settings.
    const std::vector<Case> cases = {
        {"kept until cleared", 0, "It stays until the history is cleared."},
        {"one day", 1, "It stays for 1 day afterwards; Settings changes that."},
        {"thirty days", 30, "It stays for 30 days afterwards; Settings changes that."},
    };
    // The page is opened once; each case changes the setting and repaints with showMode, so the
    // new number of days is read on every pass.
    open(*window);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(zq::dbSetTransferHistoryDays(c.days));
        window->showMode(quorin::MODE_TRANSFERS);
        EXPECT_EQ(window->frame().messageHeading().toStdString(), "Nothing has moved lately");
        EXPECT_TRUE(window->frame().messageTextLabel()->text().endsWith(c.ending))
            << window->frame().messageTextLabel()->text().toStdString();
    }
    // No signIn here, so the library has no account and the Status card's first text gives that
    // reason.
    EXPECT_TRUE(textsOf(transfers(*window).statusPanel()).startsWith("Sync is off: this computer is not paired.|"))
        << "an unpaired library says why nothing syncs";
}

// Downloads of another device's photos in each state, as rows with their words, pills and buttons;
// Stop on the card stops them all, and then the card's Retry, like the rows, asks for them again.
TEST_F(TransfersPageTest, RowsStopAndRetryFollowTheStates)
{
    auto window = makeWindow();
    // The window is shown so the table realizes row elements; rowOf finds nothing in a hidden
    // window.
    window->show();
    ASSERT_TRUE(zq::dbLibraryEnsure());
    want(QUEUED, "QUEUED.CR3");
    want(MOVING, "MOVING.CR3");
    // The download is started with 1000 bytes to move and advanced to 250 of them, which the row
    // shows as 25%.
    ASSERT_TRUE(zq::dbTransferStart(zq::String(MOVING), zq::TransferKind::Original, zq::TransferDirection::Down, 1000,
                                    nowMicros()));
    ASSERT_TRUE(
        zq::dbTransferProgress(zq::String(MOVING), zq::TransferKind::Original, zq::TransferDirection::Down, 250, 1000));
    want(FAILED, "FAILED.CR3");
    failWant(FAILED, "FAILED.CR3");
    open(*window);
    TransfersPage& page = transfers(*window);
    // Rows appear after the queries run, so the test waits until all three (queued, moving,
    // failed) are realized.
    ASSERT_TRUE(livetest::waitFor([&] { return page.table() && page.table()->realizedCount() == 3; }));

    struct Row {
        const char* name;
        const char* id;
        std::string state;
        QString shown;  // in the state cell
        QString button; // empty for none
    };
    const std::vector<Row> rows = {
        {"queued, with Stop", QUEUED, "queued", "Queued|", "Stop"},
        {"downloading, with its percentage and Stop", MOVING, "downloading", "25%|", "Stop"},
        {"failed, with Retry", FAILED, "failed", "Failed|", "Retry"},
    };
    // Each row is checked for its state, the text in its state cell and a button whose label
    // starts with the expected one.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(stateOf(page, r.id), r.state);
        zq::ui::Element* element = rowOf(page, r.id);
        ASSERT_NE(element, nullptr);
        EXPECT_TRUE(textsOf(element).contains(r.shown)) << textsOf(element).toStdString();
        zq::ui::Button* button = photostest::buttonStartingWith(element, r.button);
        EXPECT_NE(button, nullptr);
    }
    EXPECT_TRUE(textsOf(rowOf(page, MOVING)).contains(QString::fromUtf8("↓ original"))) << "the file that travels";
    // The count card's first text counts the three listed photos.
    EXPECT_TRUE(textsOf(page.countPanel()).startsWith("3 photos|"));
    ASSERT_NE(cardButton(page, "Stop"), nullptr);
    EXPECT_TRUE(cardButton(page, "Stop")->isEnabled());
    EXPECT_TRUE(cardButton(page, "Retry")->isEnabled()) << "a failed download can be asked for again";

    {
        // The SentRequests in this block only sees what is sent inside it; the later one starts
        // empty. The row's Stop carries its own photo id, the card's Stop an empty id meaning all.
        livetest::SentRequests sent;
        photostest::buttonStartingWith(rowOf(page, QUEUED), "Stop")->click();
        cardButton(page, "Stop")->click();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent.at(0)->body_as_StopDownloads()->photo()->str(), QUEUED) << "a row stops its own photo";
        EXPECT_EQ(sent.at(1)->body_as_StopDownloads()->photo()->str(), "") << "the card stops them all";
    }
    // What the core does for Stop all.
    ASSERT_TRUE(zq::dbPullWantedStopAll(nowMicros()));
    ASSERT_TRUE(zq::dbTransfersInterrupt(nowMicros()));
    window->showMode(quorin::MODE_TRANSFERS);
    // The list is rebuilt from the new states, so the test waits for the queued row to be realized
    // again.
    ASSERT_TRUE(livetest::waitFor([&] { return rowOf(page, QUEUED) != nullptr; }));
    for (const char* id : {QUEUED, MOVING, FAILED}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(stateOf(page, id), "stopped");
        EXPECT_NE(photostest::buttonStartingWith(rowOf(page, id), "Retry"), nullptr);
    }
    // Once nothing is queued or moving, Stop on the card has nothing to act on and is disabled.
    EXPECT_FALSE(cardButton(page, "Stop")->isEnabled());
    ASSERT_TRUE(cardButton(page, "Retry")->isEnabled()) << "the rows say Retry asks again: the card's does too";

    livetest::SentRequests sent;
    cardButton(page, "Retry")->click();
    std::vector<std::string> asked;
    // Only WantDownload requests are kept; their order is not part of what is checked, so they are
    // sorted first, which gives QUEUED (…01), MOVING (…02), FAILED (…03).
    for (const zq::Request* r : sent.of(zq::RequestBody::WantDownload))
        asked.push_back(r->body_as_WantDownload()->photo()->str());
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{QUEUED, MOVING, FAILED}));

    // What the core does for a row's Retry: the photo is queued again.
    ASSERT_TRUE(zq::dbPullWantedRequest(zq::String(QUEUED)));
    window->showMode(quorin::MODE_TRANSFERS);
    EXPECT_EQ(stateOf(page, QUEUED), "queued");
}

// The side pane follows the pointer: a row's Stop or Retry rebuilds the list under a pointer that
// has not moved, and the pane then shows the row now under it, not the kept photo.
TEST_F(TransfersPageTest, AfterARowsStopOrRetryThePaneShowsTheRowUnderThePointer)
{
    const std::map<std::string, QString> names = {
        {QUEUED, "QUEUED.CR3"}, {FAILED, "FAILED.CR3"}, {STOPPED, "STOPPED.CR3"}};

    struct Case {
        const char* name;
        const char* photo;
        const char* button;
        std::function<bool()> core; // what the core does for the button
    };
    // Each case pairs a row button with the db write the core makes in answer, so the test can
    // replay the core right after the click.
    const std::vector<Case> cases = {
        {"Stop on a queued row", QUEUED, "Stop", [] { return zq::dbPullWantedStop(zq::String(QUEUED), nowMicros()); }},
        {"Retry on a stopped row", STOPPED, "Retry", [] { return zq::dbPullWantedRequest(zq::String(STOPPED)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case makes its own window and writes its own rows, so the first case's Stop does
        // not leave QUEUED stopped for the second.
        auto window = makeWindow();
        window->show();
        ASSERT_TRUE(zq::dbLibraryEnsure());
        want(QUEUED, "QUEUED.CR3");
        want(FAILED, "FAILED.CR3");
        failWant(FAILED, "FAILED.CR3");
        want(STOPPED, "STOPPED.CR3");
        // STOPPED is stopped at once so it shows Retry; FAILED's failed attempt gives a third row
        // that is never acted on.
        ASSERT_TRUE(zq::dbPullWantedStop(zq::String(STOPPED), nowMicros()));
        open(*window);
        TransfersPage& page = transfers(*window);
        ASSERT_TRUE(livetest::waitFor([&] { return rowOf(page, c.photo) && rowOf(page, FAILED); }));
        // The kept photo is another than the one acted on.
        page.select(FAILED);
        // Reports which of the three file names appear in the side pane; map iteration is ordered
        // by id, so the list's order is fixed.
        const auto paneNames = [&] {
            std::vector<std::string> shown;
            const QString texts = textsOf(window->frame().pane(quorin::MODE_TRANSFERS));
            for (const auto& [id, name] : names)
                if (texts.contains(name))
                    shown.push_back(id);
            return shown;
        };
        zq::ui::Button* button = photostest::buttonStartingWith(rowOf(page, c.photo), c.button);
        ASSERT_NE(button, nullptr);
        // The pointer goes to the centre of the button about to be clicked, in screen coordinates.
        const QPoint pointer = button->mapToGlobal(button->rect().center());
        // The pointer comes into the window onto the row, as the window system tells it.
        QCursor::setPos(pointer);
        QWindow* handle = window->windowHandle();
        const QPointF local = handle->mapFromGlobal(QPointF(pointer));
        QEnterEvent entered(local, local, QPointF(pointer));
        QCoreApplication::sendEvent(handle, &entered);
        // The pane must first show only the photo under the pointer, or the later check proves
        // nothing about following it.
        ASSERT_TRUE(livetest::waitFor([&] { return paneNames() == std::vector<std::string>{c.photo}; }))
            << "the pane does not follow the pointer at all";

        // listsBuilt is read before the click so the check below can prove the click and the
        // core's write made the page build a new list.
        const int lists = page.listsBuilt();
        button->click();
        ASSERT_TRUE(c.core());
        window->showMode(quorin::MODE_TRANSFERS);
        ASSERT_GT(page.listsBuilt(), lists) << "the list was not rebuilt";
        // Scans every listed row for a visible, realized element whose rectangle holds the cursor
        // mapped into its own coordinates; an empty id means the pointer is over no row.
        const auto underPointer = [&]() -> std::string {
            for (const quorin::TransferPageRow& row : page.rows()) {
                zq::ui::Element* element = rowOf(page, row.id);
                if (element && element->isVisible() && element->rect().contains(element->mapFromGlobal(QCursor::pos())))
                    return row.id;
            }
            return {};
        };
        // The row under the pointer, or the kept photo when the pointer is on none.
        const auto shown = [&] {
            const std::string under = underPointer();
            return std::vector<std::string>{under.empty() ? std::string(FAILED) : under};
        };
        // The pane may change only after posted events run, so the check waits; on failure it
        // reports both what is under the pointer and the pane's texts.
        EXPECT_TRUE(livetest::waitFor([&] { return rowOf(page, c.photo) && paneNames() == shown(); }))
            << "under the pointer: " << underPointer() << ", the pane shows "
            << textsOf(window->frame().pane(quorin::MODE_TRANSFERS)).toStdString();
        // Moving the pointer over rows changes the pane but never the selection.
        EXPECT_EQ(page.selectedId(), FAILED) << "the kept photo stays kept";
    }
}

TEST_F(TransfersPageTest, TheFiguresFilterByStateAndClearHistoryTakesFinishedRowsOff)
{
    auto window = makeWindow();
    window->show();
    ASSERT_TRUE(zq::dbLibraryEnsure());
    // A finished thumbnail download for a library photo, whose row has an empty state.
    const std::string done = addPhoto({"DONE.JPG", nowMicros() - 1'000'000});
    ASSERT_TRUE(zq::dbTransferDone(zq::String(done), zq::TransferKind::Thumbnail, zq::TransferDirection::Down, 2048,
                                   nowMicros()));
    const std::string refused = addPhoto({"REFUSED.JPG", nowMicros() - 2'000'000});
    // A failed original upload carries its reason text, which the filtered row must show.
    ASSERT_TRUE(zq::dbTransferFail(zq::String(refused), zq::TransferKind::Original, zq::TransferDirection::Up,
                                   "The server refused the file", nowMicros()));
    want(STOPPED, "STOPPED.CR3");
    ASSERT_TRUE(zq::dbPullWantedStop(zq::String(STOPPED), nowMicros()));
    want(QUEUED, "QUEUED.CR3");
    open(*window);
    TransfersPage& page = transfers(*window);
    // Four rows: the finished download, the failed upload, the stopped want and the queued want.
    EXPECT_EQ(page.rows().size(), 4u);
    EXPECT_EQ(stateOf(page, done), "");
    EXPECT_EQ(stateOf(page, refused), "failed");
    // canClear is true because finished and failed rows are there to clear.
    EXPECT_TRUE(page.totals().canClear);

    // Filtering on "failed" leaves the refused upload alone; the count card then reads "1 of 4
    // photos" against the full total.
    page.setTransferFilter(quorin::TRANSFER_FILTER_STATE, "failed");
    ASSERT_EQ(page.rows().size(), 1u);
    EXPECT_EQ(page.rows().front().id, refused);
    EXPECT_EQ(page.rows().front().reason, "The server refused the file");
    EXPECT_TRUE(textsOf(page.countPanel()).startsWith("1 of 4 photos|")) << textsOf(page.countPanel()).toStdString();
    // A second state replaces the first rather than adding to it; the same state chosen again
    // removes the filter and all four rows come back.
    page.setTransferFilter(quorin::TRANSFER_FILTER_STATE, "stopped");
    ASSERT_EQ(page.rows().size(), 1u) << "a state replaces the kept state";
    EXPECT_EQ(page.rows().front().id, STOPPED);
    page.setTransferFilter(quorin::TRANSFER_FILTER_STATE, "stopped");
    EXPECT_EQ(page.rows().size(), 4u) << "chosen again, it comes off";

    livetest::SentRequests sent;
    zq::ui::Hyperlink* clear = nullptr;
    // The last link in the status card with that exact text is kept.
    for (auto* link : guitest::descendants<zq::ui::Hyperlink>(page.statusPanel()))
        if (link->text() == "Clear history")
            clear = link;
    ASSERT_NE(clear, nullptr);
    EXPECT_TRUE(clear->isEnabled());
    // A Hyperlink is clicked with a real mouse event at its centre rather than through a method.
    QTest::mouseClick(clear, Qt::LeftButton, {}, clear->rect().center());
    EXPECT_EQ(sent.count(zq::RequestBody::ClearTransferHistory), 1u);
    // What the core does for it.
    ASSERT_TRUE(zq::dbTransferHistoryClear());
    window->showMode(quorin::MODE_TRANSFERS);
    for (const std::string& id : {done, refused, std::string(STOPPED)}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(stateOf(page, id), "(absent)") << "the history is gone";
    }
    EXPECT_EQ(stateOf(page, QUEUED), "queued") << "what is still wanted stays";
}

TEST_F(TransfersPageTest, ResyncAsksFirstAndSendsOnlyWhenConfirmed)
{
    auto window = makeWindow();
    window->show();
    ASSERT_TRUE(zq::dbLibraryEnsure());
    want(QUEUED, "QUEUED.CR3");
    open(*window);
    TransfersPage& page = transfers(*window);
    // One SentRequests spans both passes, so its count is cumulative: zero after the cancelled
    // pass and one after the confirmed pass shows the cancel sent nothing.
    livetest::SentRequests sent;
    for (bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
        cardButton(page, "Resync")->click();
        // The Resync click is expected to open a dialog at once; with none open the pass fails.
        quorin::Dialog* dialog = quorin::Dialog::current();
        ASSERT_NE(dialog, nullptr);
        if (confirm)
            dialog->primaryButton()->click();
        else
            dialog->closeButton()->click();
        // The dialog must be gone before the next pass, or Dialog::current would still return the
        // old one.
        ASSERT_TRUE(livetest::waitFor([] { return quorin::Dialog::current() == nullptr; }));
        EXPECT_EQ(sent.count(zq::RequestBody::Resync), confirm ? 1u : 0u);
    }
}

// The rate is the growth between two paints; after time away from the page the first paint has
// none, rather than the growth averaged over the absence.
TEST_F(TransfersPageTest, TheRateStartsOverWhenThePageIsShownAgain)
{
    // The rate checks take the page's time from this clock: each advance below is the interval
    // between two paints.
    zq::ui::ManualClock clock;
    auto window = makeWindow();
    ASSERT_TRUE(zq::dbLibraryEnsure());
    want(MOVING, "MOVING.CR3");
    const auto id = zq::String(MOVING);
    const auto original = zq::TransferKind::Original;
    const auto down = zq::TransferDirection::Down;
    // One original of 100'000'000 bytes, so later progress figures never reach the end.
    ASSERT_TRUE(zq::dbTransferStart(id, original, down, 100'000'000, nowMicros()));
    open(*window);
    TransfersPage& page = transfers(*window);
    // 2'000'000 bytes over the 1000 ms advance gives 2'000'000 bytes a second; the card shows it
    // as 1.9 MB/s (2'000'000 / 1'048'576 is about 1.91), with a non-breaking space that is
    // replaced before matching.
    ASSERT_TRUE(zq::dbTransferProgress(id, original, down, 2'000'000, 100'000'000));
    clock.advance(1000ms);
    window->showMode(quorin::MODE_TRANSFERS);
    EXPECT_DOUBLE_EQ(page.downloadRate().rate, 2'000'000);
    EXPECT_TRUE(textsOf(page.statusPanel()).replace(QChar(0xA0), u' ').contains("1.9 MB/s"))
        << textsOf(page.statusPanel()).toStdString();

    // Progress from 2'000'000 to 2'500'000 with no clock advance changes only figures, and the
    // list count must not grow.
    const int built = page.listsBuilt();
    ASSERT_TRUE(zq::dbTransferProgress(id, original, down, 2'500'000, 100'000'000));
    window->showMode(quorin::MODE_TRANSFERS);
    EXPECT_EQ(page.listsBuilt(), built) << "progress alone builds no list";

    // While the Photos page is shown, 59'500'000 more bytes arrive over ten minutes (600'000 ms);
    // an average across that absence would read about 99'167 bytes a second.
    window->onModeSelected(quorin::MODE_PHOTOS);
    ASSERT_TRUE(zq::dbTransferProgress(id, original, down, 62'000'000, 100'000'000));
    clock.advance(600'000ms);
    window->onModeSelected(quorin::MODE_TRANSFERS);
    // Coming back, the page has no earlier sample to compare with, so no rate and no "/s" text is
    // shown.
    EXPECT_EQ(page.downloadRate().rate, 0) << "the first paint back has no earlier sample";
    EXPECT_FALSE(textsOf(page.statusPanel()).contains("/s"));
    // The next paint, 4'000'000 bytes and 1000 ms later, gives the true 4'000'000 bytes a second.
    ASSERT_TRUE(zq::dbTransferProgress(id, original, down, 66'000'000, 100'000'000));
    clock.advance(1000ms);
    window->showMode(quorin::MODE_TRANSFERS);
    EXPECT_DOUBLE_EQ(page.downloadRate().rate, 4'000'000) << "not 62 MB over ten minutes";
}

// While the card's first line says why this computer cannot know what is still to come, it claims
// neither "Up to date" nor "Nothing is moving"; its figures and the last transfer stay.
TEST_F(TransfersPageTest, TheCardClaimsNothingItCannotKnowAndKeepsItsFigures)
{
    auto window = makeWindow();
    window->show();
    ASSERT_TRUE(zq::dbLibraryEnsure());
    want(WAITING, "WAITING.CR3");
    waitWant(WAITING, "WAITING.CR3");
    // The photo's thumbnail arrived two minutes ago, which gives the card a last transfer to keep
    // in every case.
    ASSERT_TRUE(zq::dbTransferDone(zq::String(WAITING), zq::TransferKind::Thumbnail, zq::TransferDirection::Down, 2048,
                                   nowMicros() - 120'000'000));
    open(*window);
    TransfersPage& page = transfers(*window);
    struct Case {
        const char* fault;
        zq::SyncState state;
        bool reached;
        QString first; // the card's first line
    };
    // Four cases give a reason nothing can be known, with the server unreached or the state not
    // On; only the last, On and reached, may say Nothing is moving.
    const Case cases[] = {
        {"up to date while the server cannot be reached", zq::SyncState::On, false,
         "The server cannot be reached. Transfers carry on when it can."},
        {"up to date while the server refuses this computer", zq::SyncState::Unauthorized, true,
         "The server no longer accepts this computer. Pair it again to carry on."},
        {"up to date in another account's library", zq::SyncState::OtherAccount, true,
         "This library belongs to another account, so nothing is synced."},
        {"up to date while not paired", zq::SyncState::Off, true, "Sync is off: this computer is not paired."},
        {"a reached library says nothing of the photo it waits for", zq::SyncState::On, true, "Nothing is moving"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Sync state and reachability are written straight to the library, then showMode repaints
        // the card from them.
        ASSERT_TRUE(zq::dbLibrarySetSyncState(c.state));
        ASSERT_TRUE(zq::dbLibrarySetServerReached(c.reached));
        window->showMode(quorin::MODE_TRANSFERS);
        const QString card = textsOf(page.statusPanel());
        EXPECT_TRUE(card.startsWith(c.first + "|")) << card.toStdString();
        const bool claims = card.contains("Up to date|") || card.contains("Nothing is moving|");
        // The card may claim "Up to date" or "Nothing is moving" only in the reached, On case.
        EXPECT_EQ(claims, c.first == "Nothing is moving") << card.toStdString();
        EXPECT_TRUE(card.contains("Last transfer ")) << card.toStdString();
        // The figures stay too: a text reading WAITING followed by 1, the one photo set to wait.
        EXPECT_TRUE(card.contains("WAITING|1|")) << card.toStdString();
    }
}

// Account's "Still to arrive" and the Transfers card count the same originals: those wanted here
// and not here yet, moving or not. A stopped one counts in neither, nor does a failed upload.
TEST_F(TransfersPageTest, AccountCountsTheOriginalsStillToComeAsTransfersDoes)
{
    // Signing in before makeWindow lets the Account page have an account to show figures for.
    signIn();
    auto window = makeWindow();
    window->show();
    ASSERT_TRUE(window->core().account().signedIn());
    ASSERT_TRUE(zq::dbLibraryEnsure());
    want(QUEUED, "QUEUED.CR3");
    want(WAITING, "WAITING.CR3");
    waitWant(WAITING, "WAITING.CR3");
    want(FAILED, "FAILED.CR3");
    failWant(FAILED, "FAILED.CR3");
    want(MOVING, "MOVING.CR3");
    ASSERT_TRUE(zq::dbTransferStart(zq::String(MOVING), zq::TransferKind::Original, zq::TransferDirection::Down, 1000,
                                    nowMicros()));
    want(STOPPED, "STOPPED.CR3");
    ASSERT_TRUE(zq::dbPullWantedStop(zq::String(STOPPED), nowMicros()));
    const std::string refused = addPhoto({"REFUSED.JPG", nowMicros() - 2'000'000});
    ASSERT_TRUE(zq::dbTransferFail(zq::String(refused), zq::TransferKind::Original, zq::TransferDirection::Up,
                                   "The server refused the file", nowMicros()));
    open(*window);
    TransfersPage& page = transfers(*window);
    // Six states side by side: four downloads still to come, one stopped download and one failed
    // upload.
    for (const auto& [id, state] : std::map<std::string, std::string>{{QUEUED, "queued"},
                                                                      {WAITING, "waiting"},
                                                                      {FAILED, "failed"},
                                                                      {MOVING, "downloading"},
                                                                      {STOPPED, "stopped"},
                                                                      {refused, "failed"}})
        ASSERT_EQ(stateOf(page, id), state) << id;

    // The card's figures are read straight from its query, giving the number both pages should
    // show.
    const zq::QueryRows status = window->queries().run(quorin::ActivityStatusRow::QUERY, {});
    ASSERT_EQ(status.size(), 1u);
    const quorin::ActivityStatusRow card = quorin::ActivityStatusRow::from(status.front());
    // One each of downloading, queued, waiting and failed downloads gives 4; the stopped want and
    // the refused upload add nothing.
    const int64_t outstanding = card.downloading + card.queued + card.waiting + card.failedDown;
    EXPECT_EQ(outstanding, 4);

    window->onModeSelected(quorin::MODE_ACCOUNT);
    const QString account = textsOf(window->frame().body(quorin::MODE_ACCOUNT));
    // The Account page's text must hold the same number after "Still to arrive".
    EXPECT_TRUE(account.contains("Still to arrive|" + QString::number(outstanding) + "|")) << account.toStdString();
}

// A list kept across paints still tells each row's age by the clock, as the status card does: a
// repaint with nothing new and the clock's own ticks both move it.
TEST_F(TransfersPageTest, RowAgesFollowTheClock)
{
    // The failure's time is the clock's less five seconds however long the window takes to make.
    const int64_t failedAt = nowMicros();
    // The clock starts five seconds after the failure time taken before the window exists, so the
    // age stays at five seconds however long makeWindow takes.
    zq::ui::ManualClock clock(failedAt + 5'000'000);
    auto window = makeWindow();
    window->show();
    ASSERT_TRUE(zq::dbLibraryEnsure());
    const std::string sent = addPhoto({.name = "IMG_0001.JPG", .capturedAt = failedAt - 600'000'000});
    ASSERT_TRUE(zq::dbTransferFail(zq::String(sent), zq::TransferKind::Original, zq::TransferDirection::Up,
                                   "The server refused the file", failedAt));
    open(*window);
    TransfersPage& page = transfers(*window);
    ASSERT_TRUE(livetest::waitFor([&] { return rowOf(page, sent) != nullptr; }));
    // Five seconds reads in seconds, hence "s ago".
    ASSERT_TRUE(textsOf(rowOf(page, sent)).contains("s ago|")) << textsOf(rowOf(page, sent)).toStdString();
    const int built = page.listsBuilt();
    struct Case {
        const char* fault;
        std::chrono::minutes by;
        std::function<void()> then;
        QString age;
    };
    // The advances add up: 2 minutes makes 2m5s, shown as "2m ago"; 3 more make 5m5s, shown as "5m
    // ago" with no repaint called.
    const Case cases[] = {
        {"a repaint with nothing new leaves the row's age behind", 2min,
         [&] { window->showMode(quorin::MODE_TRANSFERS); }, "2m ago|"},
        {"the clock alone leaves the row's age behind", 3min, [] {}, "5m ago|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        clock.advance(c.by);
        c.then();
        EXPECT_TRUE(textsOf(rowOf(page, sent)).contains(c.age)) << textsOf(rowOf(page, sent)).toStdString();
        // Neither pass may build a new list; ages change in the kept one.
        EXPECT_EQ(page.listsBuilt(), built) << "the same list, kept";
    }
}

// At both window sizes the column titles show whole, "Last activity" with the sort's arrow, and
// a row's one file is not cut by its column.
TEST_F(TransfersPageTest, TitlesAndAFileShowWholeAtBothSizes)
{
    auto window = makeWindow();
    window->show();
    ASSERT_TRUE(zq::dbLibraryEnsure());
    const int64_t now = nowMicros();
    const std::string id = addPhoto({.name = "IMG_5121.JPG", .capturedAt = now - 600'000'000});
    ASSERT_TRUE(zq::dbTransferDone(zq::String(id), zq::TransferKind::Thumbnail, zq::TransferDirection::Down, 30'000,
                                   now - 90'000'000));
    open(*window);
    TransfersPage& page = transfers(*window);
    // The same checks run at a usual size and at the narrowest size, 1024 by 700.
    for (const QSize size : {QSize(1280, 820), QSize(1024, 700)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        window->showMode(quorin::MODE_TRANSFERS);
        ASSERT_TRUE(livetest::waitFor([&] { return rowOf(page, id) != nullptr; }));
        // processEvents lets the resize's layout settle before sizes are measured.
        QCoreApplication::processEvents();
        QWidget* band = window->frame().band(quorin::MODE_TRANSFERS);
        // Hidden titles are skipped; every visible one in the header band must be untrimmed.
        for (zq::ui::TextBlock* title : guitest::descendants<zq::ui::TextBlock>(band)) {
            if (!title->isVisibleTo(band))
                continue;
            EXPECT_FALSE(title->isTrimmed()) << "cut: " << title->text().toStdString();
        }
        // The casts take the row element to be a Border whose child is the row's Grid; any other
        // layout is not checked.
        auto* row = static_cast<zq::ui::Grid*>(static_cast<zq::ui::Border*>(rowOf(page, id))->child());
        for (zq::ui::Element* cell : row->items()) {
            // Only the cell in column 5, where the file name sits, is measured.
            if (cell->gridColumn() != 5)
                continue;
            for (zq::ui::TextBlock* text : guitest::descendants<zq::ui::TextBlock>(cell)) {
                // Each text's rectangle in the cell's coordinates must lie inside the cell.
                const QRect at(text->mapTo(cell, QPoint(0, 0)), text->size());
                EXPECT_TRUE(cell->rect().contains(at)) << "cut by its column: " << text->text().toStdString();
            }
        }
    }
}

// A download at its end with two pills: its arrow, bar, percentage and Stop button, the camera
// file name and both pills stay whole in their columns, off the row's edge, in the narrowest
// window as in a usual one; the narrowest makes room by leaving out dimensions and size.
TEST_F(TransfersPageTest, ADownloadsStateAndStopStayInTheirColumnAtBothSizes)
{
    auto window = makeWindow();
    window->show();
    ASSERT_TRUE(zq::dbLibraryEnsure());
    const int64_t now = nowMicros();
    const auto id = zq::String(MOVING);
    want(MOVING, "DSC_1234.ARW");
    // A finished thumbnail upload and a download of 10'800'000 of 10'800'000 bytes give two pills,
    // ↑ thumbnail and ↓ original, and 100%.
    ASSERT_TRUE(zq::dbTransferDone(id, zq::TransferKind::Thumbnail, zq::TransferDirection::Up, 30'000, now));
    ASSERT_TRUE(zq::dbTransferStart(id, zq::TransferKind::Original, zq::TransferDirection::Down, 10'800'000, now));
    ASSERT_TRUE(
        zq::dbTransferProgress(id, zq::TransferKind::Original, zq::TransferDirection::Down, 10'800'000, 10'800'000));
    open(*window);
    TransfersPage& page = transfers(*window);
    struct Case {
        const char* name;
        QSize size;
        std::vector<int> wholeColumns;
        std::vector<int> goneColumns;
    };
    // At 1024 wide columns 3 and 4 are hidden to make room; at 1280 all six show whole.
    const std::vector<Case> cases = {
        {"usual window", QSize(1280, 820), {1, 2, 3, 4, 5, 6}, {}},
        {"narrowest window", QSize(1024, 700), {1, 2, 5, 6}, {3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->resize(c.size);
        window->showMode(quorin::MODE_TRANSFERS);
        ASSERT_TRUE(livetest::waitFor([&] { return rowOf(page, MOVING) != nullptr; }));
        QCoreApplication::processEvents();
        auto* row = static_cast<zq::ui::Grid*>(static_cast<zq::ui::Border*>(rowOf(page, MOVING))->child());
        const zq::ui::Thickness pad = row->padding();
        // The row's rectangle less its padding; a cell touching the padding counts as past the
        // edge.
        const QRect inner =
            QRect(QPoint(0, 0), row->size()).adjusted(int(pad.left), int(pad.top), -int(pad.right), -int(pad.bottom));
        QString shown;
        for (zq::ui::Element* cell : row->items()) {
            // Cells spanning more than one column are skipped, since gridColumn alone does not
            // place them.
            if (cell->gridColumnSpan() > 1)
                continue;
            const bool gone =
                std::find(c.goneColumns.begin(), c.goneColumns.end(), cell->gridColumn()) != c.goneColumns.end();
            // A column is visible exactly when the case does not list it as gone.
            EXPECT_EQ(cell->isVisibleTo(row), !gone) << "column " << cell->gridColumn();
            if (std::find(c.wholeColumns.begin(), c.wholeColumns.end(), cell->gridColumn()) == c.wholeColumns.end())
                continue;
            SCOPED_TRACE(cell->gridColumn());
            EXPECT_TRUE(inner.contains(cell->geometry())) << "past the row's edge";
            std::vector<zq::ui::TextBlock*> texts = guitest::descendants<zq::ui::TextBlock>(cell);
            // A cell may itself be a TextBlock, so it is added to the texts under it.
            if (auto* own = dynamic_cast<zq::ui::TextBlock*>(cell))
                texts.push_back(own);
            // Texts, buttons and progress bars are all collected with a label, and each must fit
            // inside its cell.
            std::vector<std::pair<QWidget*, QString>> parts;
            for (zq::ui::TextBlock* text : texts) {
                EXPECT_FALSE(text->isTrimmed()) << "cut: " << text->text().toStdString();
                parts.emplace_back(text, text->text());
                shown += text->text() + "|";
            }
            for (zq::ui::Button* button : guitest::descendants<zq::ui::Button>(cell))
                parts.emplace_back(button, QStringLiteral("button"));
            for (zq::ui::ProgressBar* bar : guitest::descendants<zq::ui::ProgressBar>(cell))
                parts.emplace_back(bar, QStringLiteral("bar"));
            for (const auto& [part, what] : parts)
                EXPECT_TRUE(cell->rect().contains(QRect(part->mapTo(cell, QPoint(0, 0)), part->size())))
                    << "cut by its column: " << what.toStdString();
        }
        // Across the checked columns the percentage, Stop, file name and both pills must each
        // appear as a whole text.
        for (const char* whole : {"100%|", "Stop|", "DSC_1234.ARW|", "↓ original|", "↑ thumbnail|"})
            EXPECT_TRUE(shown.contains(QString::fromUtf8(whole))) << whole << " not in " << shown.toStdString();
    }
}

TEST_F(TransfersPageTest, APhotoOpenedFromARowIsSelectedWhenItCloses)
{
    auto window = makeWindow();
    window->show();
    ASSERT_TRUE(zq::dbLibraryEnsure());
    // B is newer by one second; both get a finished thumbnail row so the list has two rows.
    const std::string a = addPhoto({"A.JPG", nowMicros() - 2'000'000});
    const std::string b = addPhoto({"B.JPG", nowMicros() - 1'000'000});
    for (const std::string& id : {a, b})
        ASSERT_TRUE(zq::dbTransferDone(zq::String(id), zq::TransferKind::Thumbnail, zq::TransferDirection::Down, 100,
                                       nowMicros()));
    open(*window);
    TransfersPage& page = transfers(*window);
    ASSERT_TRUE(livetest::waitFor([&] { return rowOf(page, a) != nullptr; }));
    zq::ui::TextBlock* link = nullptr;
    // The file name text in A's row is the link; the last matching text is clicked.
    for (zq::ui::TextBlock* text : guitest::descendants<zq::ui::TextBlock>(rowOf(page, a)))
        if (text->text() == "A.JPG")
            link = text;
    ASSERT_NE(link, nullptr);
    QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
    ASSERT_TRUE(window->photo().isOpen());
    EXPECT_EQ(window->photo().openId(), a);
    // Closing the opened photo leaves it as the page's selection.
    window->closePhoto();
    EXPECT_EQ(page.selectedId(), a);
}

TEST_F(TransfersPageTest, ArrowsSelectRowsAndEnterOpensTheSelectedPhotoWithTheList)
{
    auto window = makeWindow();
    window->show();
    ASSERT_TRUE(zq::dbLibraryEnsure());
    const std::string older = addPhoto({"OLDER.JPG", nowMicros() - 2'000'000});
    const std::string newer = addPhoto({"NEWER.JPG", nowMicros() - 1'000'000});
    // The newer photo's transfer finished a second later, which sets the row order.
    ASSERT_TRUE(zq::dbTransferDone(zq::String(older), zq::TransferKind::Thumbnail, zq::TransferDirection::Down, 100,
                                   nowMicros() - 2'000'000));
    ASSERT_TRUE(zq::dbTransferDone(zq::String(newer), zq::TransferKind::Thumbnail, zq::TransferDirection::Down, 100,
                                   nowMicros() - 1'000'000));
    open(*window);
    TransfersPage& page = transfers(*window);
    ASSERT_TRUE(livetest::waitFor([&] { return rowOf(page, older) != nullptr && rowOf(page, newer) != nullptr; }));

    // Latest first: the newer photo's row leads.
    EXPECT_TRUE(window->keyDown(Qt::Key_Down, Qt::NoModifier, quorin::KeyFocus::Other));
    EXPECT_EQ(page.selectedId(), newer);
    window->keyDown(Qt::Key_Down, Qt::NoModifier, quorin::KeyFocus::Other);
    EXPECT_EQ(page.selectedId(), older);
    window->keyDown(Qt::Key_Down, Qt::NoModifier, quorin::KeyFocus::Other);
    EXPECT_EQ(page.selectedId(), older) << "past the last row nothing moves";
    window->keyDown(Qt::Key_Up, Qt::NoModifier, quorin::KeyFocus::Other);
    EXPECT_EQ(page.selectedId(), newer);
    // With focus in a text input, keyDown returns false and the selection does not move.
    EXPECT_FALSE(window->keyDown(Qt::Key_Down, Qt::NoModifier, quorin::KeyFocus::TextInput))
        << "the filter box keeps its own arrows";
    EXPECT_EQ(page.selectedId(), newer);
    // Return opens the selected photo; closing it keeps that row selected.
    window->keyDown(Qt::Key_Return, Qt::NoModifier, quorin::KeyFocus::Other);
    ASSERT_TRUE(window->photo().isOpen());
    EXPECT_EQ(window->photo().openId(), newer);
    window->closePhoto();
    EXPECT_EQ(page.selectedId(), newer);
}

} // namespace
