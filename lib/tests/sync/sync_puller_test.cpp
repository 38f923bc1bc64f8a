// The puller thread over the in-memory clients and a real library: what starts a cycle, the wanted
// display copies (their cap, order and deadline), holder asks, and a refused token on the photo
// listing. Waits are for calls, log lines and rows, with deadlines.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/platform.h"
#include "db/db_cameras.h"
#include "db/db_library.h"
#include "db/db_photos.h"
#include "db/db_sync_tables.h"
#include "storage/storage_paths.h"
#include "support/library_fixture.h"
#include "sync/sync_context.h"
#include "sync/sync_engine.h"
#include "sync/sync_rig.h"

namespace {

using namespace std::chrono_literals;
using zq::String;
using zqtest::dbInt;
using zqtest::SYNC_TOKEN;

// Base URL handed to syncOpen; the listing test checks the second request against it in full, as
// PULLER_URL + "/api/photos?since=c500&limit=500&order=oldest".
const char* const PULLER_URL = "https://sync.example.test";

// Builds a uuid-shaped string whose last group is n padded with zeros to twelve digits, so n = 7
// gives "01900000-0000-7000-8000-000000000007"; that is 36 characters plus the terminator, which
// fits the 40-byte buffer.
std::string pullerUuid(int n)
{
    char text[40];
    std::snprintf(text, sizeof text, "01900000-0000-7000-8000-%012d", n);
    return text;
}

class SyncPuller : public zqtest::SyncRig {
protected:
    void SetUp() override
    {
        SyncRig::SetUp();
        // Cycles start only when something asks for one.
        zq::SyncTimings timings;
        timings.pullerIdle = 10min;
        timings.pullerIdleRelay = 10min;
        // useTimings reinstalls the clients, so the engine opened later in each test runs with
        // these ten-minute idles.
        useTimings(timings);
    }

    void TearDown() override
    {
        SyncRig::TearDown();
        // Runs after the rig's teardown, which has already called syncClose, since some tests open
        // storage through useLongRetries or directly.
        zq::storageClose();
    }

    // Opens at the Library level against PULLER_URL; tests that need the Thumbnails or Originals
    // level set it in the database and call syncOpen themselves.
    static bool open() { return zq::syncOpen(PULLER_URL, SYNC_TOKEN, "", "", zq::SyncLevel::Library, "srv", ""); }

    static std::map<String, zq::SyncContext::WantedDisplay> wanted()
    {
        // Copies the map under the context's lock, so the test gets a snapshot while the puller
        // thread may still change it.
        zq::SyncContext& c = zq::syncCtx();
        std::lock_guard lock(c.lock);
        return c.wantedDisplays;
    }

    // Counts the fake's recorded GET calls for the path; the tests wait on these counts to tell
    // how far a cycle has got.
    size_t gets(const std::string& pathSuffix) const { return http.callsTo("GET", pathSuffix).size(); }

    // A file that did not come is asked for again only after ten minutes, unless something asks
    // sooner; files are stored under the test's folder.
    void useLongRetries()
    {
        zq::SyncTimings timings;
        timings.pullerIdle = 10min;
        timings.pullerIdleRelay = 10min;
        timings.pullRetryFirst = 10min;
        useTimings(timings);
        // Downloaded files need somewhere to go, so storage is opened under the test's own folder.
        zq::storageOpen(String((m_dir / "photos").string()), String());
    }
};

TEST_F(SyncPuller, CycleStartsWhenTheRelayComesUpOrSendsANotice)
{
    ASSERT_TRUE(open());
    // With both idles at ten minutes, a zero count right after open shows that opening alone
    // starts nothing.
    EXPECT_EQ(gets("/api/devices"), 0u) << "no cycle before something asks";
    ASSERT_TRUE(relay.setConnected(true));
    ASSERT_TRUE(wake.until([&] { return gets("/api/photos") == 1; }));
    ASSERT_TRUE(relay.deliver(R"({"type": "changed"})"));
    ASSERT_TRUE(wake.until([&] { return gets("/api/photos") == 2; }));
    // Each of the two cycles asks for devices, photos and ratings once, so every count is two.
    EXPECT_EQ(gets("/api/devices"), 2u);
    EXPECT_EQ(gets("/api/ratings"), 2u);
}

TEST_F(SyncPuller, FullPhotoPageStartsTheNextCycleAtOnce)
{
    std::string page = "[";
    // Five hundred entries with cursors c1 to c500 match the limit of 500 in the listing URL, so
    // the page counts as full.
    for (int n = 1; n <= 500; ++n)
        page += (n > 1 ? ", " : "") + std::string(R"({"uuid": ")") + pullerUuid(n) + R"(", "cursor": "c)" +
                std::to_string(n) + "\"}";
    page += "]";
    // The full page is followed by an empty one, so the chain of cycles stops after the second
    // listing.
    http.script("GET", "/api/photos", {{200, page}, {200, "[]"}});
    ASSERT_TRUE(open());
    ASSERT_TRUE(relay.setConnected(true));
    ASSERT_TRUE(wake.until([&] { return gets("/api/photos") == 2; })) << "the full page, then the page after it";
    const std::vector<zqtest::FakeHttpCall> listings = http.callsTo("GET", "/api/photos");
    // The follow-up listing resumes from the last cursor of the full page, c500, without waiting
    // for the ten-minute idle.
    EXPECT_EQ(listings[1].url, std::string(PULLER_URL) + "/api/photos?since=c500&limit=500&order=oldest");
}

// The server's change notice may be the missing file arriving: it is asked for again in the cycle
// the notice starts, however long its back-off; a cycle started by anything else keeps the wait.
TEST_F(SyncPuller, ChangeNoticeAsksAgainAtOnceForAFileNotThereYet)
{
    // With pullRetryFirst at ten minutes, a thumbnail that got a 404 would not be asked for again
    // within the test unless the notice overrides the wait.
    useLongRetries();
    const String camera = *zq::dbCameraUpsert({String(), "Maker", "Body"}, "1");
    zq::PhotoRow row;
    row.cameraUuid = camera;
    row.cameraFilename = "IMG.JPG";
    // A photo known locally but with no thumbnail is what the Thumbnails-level backfill goes
    // after.
    const String photo = zq::dbPhotoRecord(row)->uuid;
    const std::string thumbnail = "/thumbnails/" + photo.str();
    http.script("GET", "/api/photos", {{200, "[]"}});
    // The first ask finds nothing, and the second returns the file stored at the end.
    http.script("GET", thumbnail, {{404, ""}, {200, "THUMB"}});
    const String other(pullerUuid(7));
    // A 404 on the holders of an unknown photo is answered at once; the ask only serves to start a
    // cycle that is not a change notice.
    http.script("GET", "/api/photos/" + other.str() + "/holders", {{404, ""}});
    ASSERT_TRUE(zq::dbSetSyncLevel(zq::SyncLevel::Thumbnails));
    ASSERT_TRUE(zq::syncOpen(PULLER_URL, SYNC_TOKEN, "", "", zq::SyncLevel::Thumbnails, "srv", ""));

    ASSERT_TRUE(relay.setConnected(true));
    ASSERT_TRUE(wake.until([&] { return gets(thumbnail) == 1; })) << "the backfill asks once";
    ASSERT_TRUE(zq::syncAskHolders(other));
    ASSERT_TRUE(wake.until([&] { return gets("/api/photos") == 2; }));
    ASSERT_TRUE(relay.deliver(R"({"type": "changed"})"));
    ASSERT_TRUE(wake.until([&] { return gets(thumbnail) == 2; })) << "asked again after the notice";
    std::vector<std::string> order;
    // The expected order is listing and thumbnail for the relay cycle, a listing alone for the
    // holder-ask cycle, and listing and thumbnail for the notice cycle.
    for (const zqtest::FakeHttpCall& call : http.calls()) {
        if (call.url.find("/api/photos?") != std::string::npos)
            order.push_back("listing");
        else if (call.url.ends_with(thumbnail))
            order.push_back("thumbnail");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"listing", "thumbnail", "listing", "listing", "thumbnail"}))
        << "the cycle the holder ask started kept the wait";
    // The second, successful answer ends up as exactly one original-thumbnail rendition row.
    EXPECT_TRUE(wake.until([&] {
        return dbInt("SELECT count(*) FROM renditions WHERE kind = 'original-thumbnail' AND photo_uuid = '" +
                     photo.str() + "';") == 1;
    }));
}

// An original whose download the server cut off, and everything after it unanswered: once the
// server answers again, however the cycle began, the original is asked for again at once rather
// than after its back-off.
TEST_F(SyncPuller, ServerAnsweringAgainAsksAtOnceForAnOriginalItCutOff)
{
    useLongRetries();
    const String camera = *zq::dbCameraUpsert({String(), "Maker", "Body"}, "1");
    const std::string photo = pullerUuid(3);
    // One photo on the first listing, then an empty page, so the photo is the only original
    // wanted.
    http.script("GET", "/api/photos",
                {{200, R"([{"uuid": ")" + photo + R"(", "camera_uuid": ")" + camera.str() +
                           R"(", "seqnum": 3, "camera_filename": "IMG_3.JPG", "captured_at": 1003, "cursor": "c3"}])"},
                 {200, "[]"}});
    const std::string download = "/photos/" + photo + "/download";
    // A nullopt answer stands for no response at all; the second ask gets the original.
    http.script("GET", download, {{std::nullopt, ""}, {200, "ORIGINAL"}});
    // The thumbnail also gets no response, so nothing in that first cycle is answered after the
    // cut download.
    http.script("GET", "/thumbnails/" + photo, {{std::nullopt, ""}});
    const String other(pullerUuid(7));
    http.script("GET", "/api/photos/" + other.str() + "/holders", {{404, ""}});
    ASSERT_TRUE(zq::dbSetSyncLevel(zq::SyncLevel::Originals));
    ASSERT_TRUE(zq::syncOpen(PULLER_URL, SYNC_TOKEN, "", "", zq::SyncLevel::Originals, "srv", ""));

    ASSERT_TRUE(relay.setConnected(true));
    // attempts = 1 in pull_wanted shows that the cut download was recorded, and with
    // pullRetryFirst at ten minutes its back-off is now running.
    ASSERT_TRUE(wake.until([&] {
        return dbInt("SELECT attempts FROM pull_wanted WHERE photo_uuid = '" + photo + "';") == 1;
    })) << "the cut download is counted as an attempt";
    ASSERT_EQ(gets(download), 1u);

    // A holder ask starts a cycle, whose first request the server answers.
    ASSERT_TRUE(zq::syncAskHolders(other));
    // The count reaching two before any ten-minute back-off could end, followed by a stored
    // original, shows the wait was skipped.
    EXPECT_TRUE(wake.until([&] { return gets(download) == 2; })) << "not asked again while its back-off runs";
    EXPECT_TRUE(wake.until([&] {
        return dbInt("SELECT count(*) FROM renditions WHERE kind = 'original' AND photo_uuid = '" + photo + "';") == 1;
    }));
}

TEST_F(SyncPuller, WantedDisplaysKeepTheNewestEightAndAreTriedNewestFirst)
{
    ASSERT_TRUE(open());
    // Taken before any ask, so it bounds every deadline from below.
    const int64_t before = zq::nowMicros();
    // Nine asks against a cap of eight push out the first.
    for (int n = 1; n <= 9; ++n)
        ASSERT_TRUE(zq::syncWantDisplay(String(pullerUuid(n)), 0));
    std::map<String, zq::SyncContext::WantedDisplay> kept = wanted();
    ASSERT_EQ(kept.size(), 8u);
    EXPECT_FALSE(kept.contains(String(pullerUuid(1)))) << "the oldest of nine";
    // A nonzero second argument sets the deadline, here at most 30 seconds from now.
    ASSERT_TRUE(zq::syncWantDisplay(String(pullerUuid(2)), 30)) << "asked again: the newest now";
    ASSERT_TRUE(zq::syncWantDisplay(String(pullerUuid(10)), 0));
    kept = wanted();
    ASSERT_EQ(kept.size(), 8u);
    EXPECT_TRUE(kept.contains(String(pullerUuid(2))));
    EXPECT_FALSE(kept.contains(String(pullerUuid(3)))) << "the oldest ask, now that 2 was renewed";
    // seq counts asks since open: nine asks, then this renewal as the tenth, so 10.
    EXPECT_EQ(kept[String(pullerUuid(2))].seq, 10u);
    EXPECT_LE(kept[String(pullerUuid(2))].deadline, zq::nowMicros() + 30'000'000);
    // 120'000'000 microseconds is the two minutes that a 0 second argument stands for.
    EXPECT_GE(kept[String(pullerUuid(9))].deadline, before + 120'000'000) << "0 seconds is two minutes";
    EXPECT_LE(kept[String(pullerUuid(9))].deadline, zq::nowMicros() + 120'000'000);

    zq::syncClose();
    // Closing clears the wishes and makes later asks fail, as does an empty uuid even while open.
    EXPECT_TRUE(wanted().empty());
    EXPECT_FALSE(zq::syncWantDisplay(String(pullerUuid(1)), 0)) << "closed";
    EXPECT_FALSE(zq::syncWantDisplay(String(), 0));
}

TEST_F(SyncPuller, WantedDisplayIsFetchedNewestAskFirstAndDroppedAtItsDeadline)
{
    zq::storageOpen(String((m_dir / "photos").string()), String());
    const String camera = *zq::dbCameraUpsert({String(), "Maker", "Body"}, "1");
    std::vector<String> photos;
    for (int n = 1; n <= 2; ++n) {
        zq::PhotoRow row;
        row.cameraUuid = camera;
        row.cameraFilename = "IMG.JPG";
        photos.push_back(zq::dbPhotoRecord(row)->uuid);
    }
    const auto displayOf = [](const String& photo) {
        return "/photos/" + photo.str() + "/renditions/original-display";
    };
    // The first photo never has a display copy; the second gets one on its second ask.
    http.script("GET", displayOf(photos[0]), {{404, ""}});
    http.script("GET", displayOf(photos[1]), {{404, ""}, {200, "DISPLAY"}});
    ASSERT_TRUE(open());
    ASSERT_TRUE(zq::syncWantDisplay(photos[0], 0));
    // The whole cycle over, so that the next ask starts a cycle of its own.
    ASSERT_TRUE(wake.until([&] { return gets("/api/photos") == 1; }));
    ASSERT_TRUE(zq::syncWantDisplay(photos[1], 0));
    // The second cycle tries the newer wish, photos[1], first and then photos[0], so photos[0]
    // reaches two fetches after three display calls in all.
    ASSERT_TRUE(wake.until([&] { return gets(displayOf(photos[0])) == 2; }));
    std::vector<std::string> order;
    for (const zqtest::FakeHttpCall& call : http.callsTo("GET", "/renditions/original-display"))
        order.push_back(call.url.substr(call.url.size() - displayOf(photos[0]).size()));
    EXPECT_EQ(order, (std::vector<std::string>{displayOf(photos[0]), displayOf(photos[1]), displayOf(photos[0])}));
    EXPECT_EQ(wanted().size(), 2u) << "a failed fetch stays wanted";

    ASSERT_TRUE(relay.deliver(R"({"type": "changed"})"));
    // The notice cycle fetches photos[1] with a 200, which drops its wish, while photos[0] still
    // gets a 404 and stays.
    ASSERT_TRUE(wake.until([&] { return wanted().size() == 1; }));
    EXPECT_TRUE(wanted().contains(photos[0]));
    EXPECT_TRUE(wake.until([&] { return posts("/renditions") == 1; }))
        << "stored as not yet announced, so the pusher says this computer holds it";

    // Past its deadline a wish is given up.
    zq::syncClose();
    zq::SyncTimings timings;
    timings.pullerIdle = 20ms;
    // A 20 ms idle keeps cycles coming and a 1 ms deadline expires the wish almost at once;
    // photos[0] still only gets 404.
    timings.displayDeadline = 1ms;
    useTimings(timings);
    // Cleared so that calls from the first engine do not count against the reopened one.
    http.clearCalls();
    ASSERT_TRUE(open());
    ASSERT_TRUE(zq::syncWantDisplay(photos[0], 0));
    ASSERT_TRUE(wake.until([&] { return wanted().empty(); }));
}

TEST_F(SyncPuller, HolderAskIsAnsweredByTheNextCycle)
{
    const String photo(pullerUuid(5));
    http.script("GET", "/api/photos/" + photo.str() + "/holders", {{404, ""}});
    // An ask is refused while the engine is closed.
    EXPECT_FALSE(zq::syncAskHolders(photo)) << "not open";
    ASSERT_TRUE(open());
    ASSERT_TRUE(zq::syncAskHolders(photo));
    // The row counts as answered once answered_at is set, after which failed shows whether the
    // check went through.
    ASSERT_TRUE(wake.until([&] { return dbInt("SELECT answered_at > 0 FROM holder_checks;") == 1; }));
    EXPECT_EQ(dbInt("SELECT failed FROM holder_checks;"), 0) << "an unknown photo is held by nobody";
    // An empty uuid is refused even while open.
    EXPECT_FALSE(zq::syncAskHolders(String()));
}

TEST_F(SyncPuller, RefusedPhotoListingStopsPullingAndEmptiesTheDevices)
{
    // One device is stored from this listing, then removed once the photo listing is refused.
    http.script("GET", "/api/devices", {{200, R"([{"id": "dev-1"}])"}});
    http.script("GET", "/api/photos", {{401, ""}});
    ASSERT_TRUE(open());
    ASSERT_TRUE(relay.setConnected(true));
    ASSERT_TRUE(wake.until([&] { return syncState() == "unauthorized"; }));
    // The listing's 401 leaves the library in the unauthorized state and empties account_devices.
    ASSERT_TRUE(wake.until([&] { return dbInt("SELECT count(*) FROM account_devices;") == 0; }));
    EXPECT_TRUE(logged("zqsync/pull: server rejected our credentials (HTTP 401)"));
    // Once unauthorized, holder asks are refused and no row is written.
    EXPECT_FALSE(zq::syncAskHolders(String(pullerUuid(1))));
    EXPECT_EQ(dbInt("SELECT count(*) FROM holder_checks;"), 0) << "nothing recorded";
}

} // namespace
