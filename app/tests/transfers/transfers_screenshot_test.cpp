// Pictures of the Transfers page with a row in each state, in the light and the dark theme and at
// two window sizes, written beside the test binary for people to look at (never compared).
#include <chrono>

#include <QCoreApplication>
#include <QDir>

#include "db/db_library.h"
#include "db/db_transfers.h"
#include "live/live_support.h"
#include "pages/transfers_page.h"
#include "ui/dispatcher.h"

namespace {

using livetest::LiveWindowTest;

// Wall-clock microseconds since the epoch, the unit of every time given to the db calls below;
// 90'000'000 is 90 s.
int64_t realNow()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Fills a library with rows in several transfer states. It then grabs the page for each theme and
// window size and saves a PNG per pair.
TEST_F(LiveWindowTest, TransfersScreenshotsInBothThemes)
{
    const int64_t now = realNow();
    // The page's clock starts at the same instant as the stored times, and is moved forward only
    // by clock.advance below.
    zq::ui::ManualClock clock(now);
    auto window = makeWindow();
    ASSERT_TRUE(zq::dbLibraryEnsure());
    const auto down = zq::TransferDirection::Down;
    const auto up = zq::TransferDirection::Up;
    // Three photos, captured 600, 540 and 480 s ago, each with a finished thumbnail and display
    // download, 90 s apart. The middle one also gets a failed original upload from 30 s ago.
    for (int i = 0; i < 3; ++i) {
        const std::string id = addPhoto({.name = "IMG_" + std::to_string(5120 + i) + ".JPG",
                                         .capturedAt = now - (600 - 60 * i) * 1'000'000,
                                         .display = true});
        const zq::String photo(id);
        ASSERT_TRUE(zq::dbTransferDone(photo, zq::TransferKind::Thumbnail, down, 30'000, now - i * 90'000'000));
        ASSERT_TRUE(zq::dbTransferDone(photo, zq::TransferKind::Display, down, 400'000, now - i * 90'000'000));
        if (i == 1) {
            ASSERT_TRUE(zq::dbTransferFail(photo, zq::TransferKind::Original, up, "The server refused the file",
                                           now - 30'000'000));
        }
    }
    // Four wanted originals from one camera. The first is started at 9 MB of 24 MB, the third is
    // stopped 5 s ago, and the fourth fails 10 s ago.
    const char* wanted[] = {"0190a000-0000-7000-8000-0000000000a1", "0190a000-0000-7000-8000-0000000000a2",
                            "0190a000-0000-7000-8000-0000000000a3", "0190a000-0000-7000-8000-0000000000a4"};
    for (int i = 0; i < 4; ++i) {
        zq::PullWantedRow row;
        row.photoUuid = wanted[i];
        row.cameraUuid = "7b0e7f9e-0000-5000-8000-0000000000aa";
        row.cameraFilename = zq::String("DSC0" + std::to_string(4410 + i) + ".ARW");
        row.storedFilename = row.cameraFilename;
        row.capturedAt = now - 7'200'000'000;
        ASSERT_TRUE(zq::dbPullWantedUpsert(row));
    }
    ASSERT_TRUE(zq::dbTransferStart(zq::String(wanted[0]), zq::TransferKind::Original, down, 24'000'000, now));
    ASSERT_TRUE(zq::dbTransferProgress(zq::String(wanted[0]), zq::TransferKind::Original, down, 9'000'000, 24'000'000));
    ASSERT_TRUE(zq::dbPullWantedStop(zq::String(wanted[2]), now - 5'000'000));
    zq::PullWantedRow failed;
    failed.photoUuid = wanted[3];
    failed.cameraUuid = "7b0e7f9e-0000-5000-8000-0000000000aa";
    failed.cameraFilename = "DSC04413.ARW";
    failed.outcome = zq::PullOutcome::Failed;
    failed.lastAttemptAt = now - 10'000'000;
    ASSERT_TRUE(zq::dbPullWantedAttempt(failed));

    // The queries are opened only after all rows are written, so the page reads the finished data.
    ASSERT_TRUE(window->queries().open(zq::String(databasePath.string()), window->queriesPath()));
    const QString folder = QCoreApplication::applicationDirPath() + "/transfers-screenshots";
    QDir().mkpath(folder);
    window->show();
    // Theme 2 is saved as "dark" and every other theme as "light".
    for (const int theme : {1, 2}) {
        window->applyTheme(theme);
        for (const QSize size : {QSize(1280, 820), QSize(1024, 700)}) {
            window->resize(size);
            window->onModeSelected(quorin::MODE_TRANSFERS);
            // A second paint a while later shows a rate.
            ASSERT_TRUE(zq::dbTransferProgress(zq::String(wanted[0]), zq::TransferKind::Original, down, 13'000'000,
                                               24'000'000));
            // Between the two paints the download grows by 4 MB (9 MB to 13 MB) while the clock
            // moves 2 s.
            clock.advance(std::chrono::seconds(2));
            window->showMode(quorin::MODE_TRANSFERS);
            // Several rounds of deferred deletes and posted events let the page settle before it
            // is grabbed.
            for (int i = 0; i < 3; ++i) {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                QCoreApplication::processEvents();
            }
            const QString name = QString("/transfers-%1x%2-%3.png")
                                     .arg(size.width())
                                     .arg(size.height())
                                     .arg(theme == 2 ? "dark" : "light");
            EXPECT_TRUE(window->grab().save(folder + name));
            // The progress is set back to 9 MB so each later theme and size pass sees the same 4
            // MB growth.
            ASSERT_TRUE(
                zq::dbTransferProgress(zq::String(wanted[0]), zq::TransferKind::Original, down, 9'000'000, 24'000'000));
        }
    }
}

} // namespace
