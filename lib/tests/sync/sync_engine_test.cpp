// The sync engine over in-memory clients and a real library: what open leaves running for each set
// of arguments, a second open, a refused token, close during a push that hangs, retries after a
// failed push, resync, heartbeats and the relay's messages. Waits are for events, with deadlines.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "base/hash.h"
#include "db/db_cameras.h"
#include "db/db_connection.h"
#include "db/db_context.h"
#include "db/db_library.h"
#include "db/db_photos.h"
#include "db/db_ratings.h"
#include "db/db_renditions.h"
#include "db/db_sessions.h"
#include "db/db_sync_tables.h"
#include "db/db_tags.h"
#include "db/db_transfers.h"
#include "event/event_message.h"
#include "event/event_queue.h"
#include "support/library_fixture.h"
#include "support/test_environment.h"
#include "sync/sync_context.h"
#include "sync/sync_engine.h"
#include "sync/sync_rig.h"

namespace {

using zq::String;
using zqtest::dbExec;
using zqtest::dbInt;
using zqtest::dbRows;
using zqtest::SYNC_TOKEN;

const char* const ENGINE_URL = "https://sync.example.test/api/";

class SyncEngine : public zqtest::SyncRig {
protected:
    bool open(const char* url = ENGINE_URL, const char* token = SYNC_TOKEN, const char* server = "",
              const char* account = "", const char* node = "", const char* nodeName = "")
    {
        return zq::syncOpen(url, token, node, nodeName, zq::SyncLevel::Library, server, account);
    }

    String seedCamera()
    {
        const std::optional<String> uuid = zq::dbCameraUpsert({"", "Canon", "EOS R5"}, "42");
        EXPECT_TRUE(uuid);
        return uuid.value_or(String());
    }

    String recordPhoto(const String& camera, const std::string& filename)
    {
        zq::PhotoRow row;
        row.cameraUuid = camera;
        row.cameraFilename = filename;
        row.capturedAt = 1'700'000'000'000'000;
        const std::optional<zq::PhotoRow> recorded = zq::dbPhotoRecord(row);
        EXPECT_TRUE(recorded);
        return recorded ? recorded->uuid : String();
    }

    static int64_t unsentPhotos() { return dbInt("SELECT COUNT(*) FROM photos WHERE synced_at = 0").value_or(-1); }

    static bool engineOpen()
    {
        zq::SyncContext& c = zq::syncCtx();
        std::lock_guard lock(c.lock);
        return c.opened;
    }

    size_t warningsSince(size_t mark) const
    {
        const std::vector<zqtest::LogLine> lines = m_log.lines();
        size_t n = 0;
        for (size_t i = mark; i < lines.size(); ++i)
            n += lines[i].level == ZQ_LOG_WARNING;
        return n;
    }
};

// ---- open and its states ----

TEST(SyncRelayUrl, SchemeTurnedOneSlashDroppedPathAppended)
{
    struct Case {
        const char* name;
        const char* server;
        const char* relay;
    };
    const Case cases[] = {
        {"https becomes wss and the trailing slash goes", "https://h.test/api/", "wss://h.test/api/ws/device"},
        {"http becomes ws with the path appended directly", "http://127.0.0.1:8080", "ws://127.0.0.1:8080/ws/device"},
        {"only one trailing slash is dropped", "https://h.test//", "wss://h.test//ws/device"},
        {"another scheme is kept as it is", "wss://h.test", "wss://h.test/ws/device"},
        {"a scheme is matched whole, not by its first letters", "httpx://h.test", "httpx://h.test/ws/device"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zq::syncRelayUrl(c.server), c.relay) << c.name;
}

TEST_F(SyncEngine, OpenLeavesRunningWhatItsArgumentsCallFor)
{
    enum class Setup { None, OtherAccount, NoPushClient, NoRelayClient, RelayWillNotOpen };
    struct Case {
        const char* name;
        Setup setup;
        const char* url;
        const char* token;
        const char* server; // the account is "acct-1" whenever a server is named
        bool result;
        bool running;
        const char* state; // none: not written
        int httpMade;      // the pusher's client, and with a token the puller's and the relay worker's
        int wsMade;
        const char* relayUrl; // none: no relay opened
        const char* line;     // logged once; none: nothing in particular
        size_t warnings;
    };
    const Case cases[] = {
        {"no server address keeps sync off and makes nothing", Setup::None, "", SYNC_TOKEN, "", true, false, "off", 0,
         0, nullptr, nullptr, 0},
        {"a library of another account keeps sync off", Setup::OtherAccount, ENGINE_URL, SYNC_TOKEN, "S", true, false,
         "other_account", 0, 0, nullptr, "zqsync: this library belongs to another account - sync stays off", 1},
        {"a library claimed now names its owner and syncs", Setup::None, ENGINE_URL, SYNC_TOKEN, "S", true, true, "on",
         3, 1, "wss://sync.example.test/api/ws/device", "zqsync: this library now belongs to account acct-1 on S", 0},
        {"no token runs the pusher alone, no relay", Setup::None, ENGINE_URL, "", "", true, true, "off", 1, 0, nullptr,
         nullptr, 0},
        {"a relay client that cannot be made leaves sync on", Setup::NoRelayClient, ENGINE_URL, SYNC_TOKEN, "", true,
         true, "on", 3, 1, nullptr, "zqsync: ws client init failed - relay disabled", 1},
        {"a relay that will not open leaves sync on", Setup::RelayWillNotOpen, ENGINE_URL, SYNC_TOKEN, "", true, true,
         "on", 3, 1, nullptr, "zqsync: ws open(wss://sync.example.test/api/ws/device) failed - relay disabled", 1},
        {"plain http to another computer keeps sync off with one warning", Setup::None, "http://sync.example.test/api",
         SYNC_TOKEN, "", true, false, "off", 0, 0, nullptr,
         "zqsync: http://sync.example.test/api is plain http to another computer; the token goes only over TLS - "
         "sync stays off",
         1},
        {"an address that is no ENGINE_URL keeps sync off with one warning", Setup::None, "sync.example.test",
         SYNC_TOKEN, "", true, false, "off", 0, 0, nullptr,
         "zqsync: the server address sync.example.test cannot be used - sync stays off", 1},
        {"plain http to this computer syncs", Setup::None, "http://127.0.0.1:8080", SYNC_TOKEN, "", true, true, "on", 3,
         1, "ws://127.0.0.1:8080/ws/device", "zqsync: opened against http://127.0.0.1:8080", 0},
        {"no pusher client fails the open", Setup::NoPushClient, ENGINE_URL, SYNC_TOKEN, "", false, false, nullptr, 1,
         0, nullptr, "zqsync: HTTP client init failed", 0},
    };
    zqtest::ExpectedErrors expected{"zqsync: HTTP client init failed"};
    for (const Case& c : cases) {
        ASSERT_TRUE(
            dbExec("UPDATE library SET server = '', account_id = '', sync_state = 'unauthorized' WHERE id = 1;"));
        if (c.setup == Setup::OtherAccount) {
            ASSERT_EQ(zq::dbLibraryClaim("S", "acct-other"), zq::LibraryClaim::ClaimedNow);
        }
        failHttpMake = c.setup == Setup::NoPushClient;
        failWsMake = c.setup == Setup::NoRelayClient;
        if (c.setup == Setup::RelayWillNotOpen)
            relay.failNextOpen();
        httpMade = 0;
        wsMade = 0;
        const int relayOpens = relay.openCount();
        const size_t mark = m_log.lines().size();

        EXPECT_EQ(open(c.url, c.token, c.server, *c.server ? "acct-1" : ""), c.result) << c.name;

        EXPECT_EQ(engineOpen(), c.running) << c.name;
        if (c.state) {
            EXPECT_EQ(syncState(), c.state) << c.name;
        }
        EXPECT_EQ(httpMade.load(), c.httpMade) << c.name;
        EXPECT_EQ(wsMade.load(), c.wsMade) << c.name;
        EXPECT_EQ(relay.openCount(), relayOpens + (c.relayUrl ? 1 : 0)) << c.name;
        if (c.relayUrl) {
            EXPECT_EQ(relay.openedUrl(), c.relayUrl) << c.name;
            EXPECT_EQ(relay.openedToken(), SYNC_TOKEN) << c.name;
        }
        if (c.line) {
            EXPECT_EQ(m_log.count(c.line), 1u) << c.name;
        }
        EXPECT_EQ(warningsSince(mark), c.warnings) << c.name;
        zq::syncClose();
        EXPECT_FALSE(engineOpen()) << c.name;
        EXPECT_EQ(httpAlive.load(), 0) << c.name;
    }
    EXPECT_EQ(relay.openCount(), relay.closeCount()) << "every relay opened was closed";
}

TEST_F(SyncEngine, SecondOpenIsRefusedBeforeItTouchesTheRunningEngine)
{
    ASSERT_TRUE(open());
    const String photo = recordPhoto(seedCamera(), "IMG_0001.CR3");
    ASSERT_TRUE(wake.until([&] { return unsentPhotos() == 0; }));
    // What a second open would clear or mark, were it not refused first.
    ASSERT_TRUE(zq::dbTransferStart(photo, zq::TransferKind::Display, zq::TransferDirection::Down, 100, 5));
    ASSERT_TRUE(zq::dbHolderCheckAsk(photo, 10));
    zq::AccountDevice device;
    device.deviceId = "dev-1";
    device.name = "Laptop";
    ASSERT_TRUE(zq::dbReplaceAccountDevices(std::vector<zq::AccountDevice>{device}));

    EXPECT_FALSE(open());
    EXPECT_EQ(m_log.count("zqsync: already open; close first"), 1u);
    EXPECT_EQ(dbRows("SELECT outcome FROM transfers"), std::vector<std::string>{"active"});
    EXPECT_EQ(zq::dbHolderChecksPending(), std::vector<String>{photo});
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM account_devices"), 1);
    EXPECT_EQ(httpMade.load(), 3) << "the pusher's, the puller's and the relay worker's";
    EXPECT_EQ(relay.openCount(), 1);

    // The running engine goes on pushing.
    ASSERT_TRUE(zq::dbRatingSet({photo, 5, 900, 0, 0}));
    EXPECT_TRUE(wake.until([&] { return posts("/ratings") == 1; }));
}

// ---- a refused token ----

TEST_F(SyncEngine, RefusedTokenStopsSyncingOnceAndClosesTheRelay)
{
    const String camera = seedCamera();
    recordPhoto(camera, "IMG_0001.CR3");
    recordPhoto(camera, "IMG_0002.CR3");
    http.setFallback({401, "{}"});
    ASSERT_TRUE(open());

    ASSERT_TRUE(wake.until([&] { return logged("zqsync: relay WS closed"); }));
    const std::string refused =
        "zqsync: the server refused this device's token - syncing stopped until it is paired again";
    EXPECT_EQ(m_log.count(refused), 1u);
    EXPECT_EQ(syncState(), "unauthorized");
    EXPECT_EQ(relay.closeCount(), 1);
    {
        // The second photo was dropped with the queue, not tried.
        zq::SyncContext& c = zq::syncCtx();
        std::lock_guard lock(c.lock);
        EXPECT_TRUE(c.queue.empty());
    }
    EXPECT_EQ(http.calls().size(), 1u);

    // A refusal met again (as the puller would) is neither logged nor written twice.
    zq::onTokenRefused();
    EXPECT_EQ(m_log.count(refused), 1u);
    // New work is refused, and the rows stay unsent for the next pairing.
    EXPECT_FALSE(zq::enqueuePush({zq::PushKind::Photo, "p", 0}));
    EXPECT_EQ(unsentPhotos(), 2);

    // Opened again (paired anew), the engine syncs from a clean start.
    zq::syncClose();
    http.setFallback({200, "{}"});
    ASSERT_TRUE(open());
    EXPECT_EQ(syncState(), "on");
    EXPECT_TRUE(wake.until([&] { return unsentPhotos() == 0; }));
}

// ---- close ----

TEST_F(SyncEngine, CloseDoesNotWaitForAPushThatHangs)
{
    const String camera = seedCamera();
    holdPosts("/camera-models");
    ASSERT_TRUE(open());
    recordPhoto(camera, "IMG_0001.CR3");
    ASSERT_TRUE(wake.until([&] { return held.load() == 1; }));

    std::atomic<bool> closed{false};
    std::thread closer([&] {
        zq::syncClose();
        closed = true;
        wake.ring();
    });
    const bool prompt = wake.until([&] { return closed.load(); });
    if (!prompt)
        release(); // lets the hung close end rather than the whole run
    closer.join();
    ASSERT_TRUE(prompt) << "close waited for the push in flight";
    EXPECT_EQ(heldAborted.load(), 1) << "the abort flag, not the test, ended the push";
    EXPECT_EQ(httpAlive.load(), 0);

    // Nothing of the engine runs after close: the relay's callbacks are gone, the listener and
    // the pusher see no more changes.
    EXPECT_FALSE(relay.deliver(R"({"type":"changed"})"));
    const size_t calls = http.calls().size();
    release();
    ASSERT_TRUE(zq::dbRatingSet({zq::dbPhotoUnsynced().front(), 3, 900, 0, 0}));
    drainEvents();
    EXPECT_EQ(http.calls().size(), calls);
    EXPECT_EQ(m_log.count("zqsync: closed"), 1u);
}

TEST_F(SyncEngine, CloseOfAnEngineNeverOpenedDoesNothing)
{
    const size_t lines = m_log.lines().size();
    zq::syncClose();
    EXPECT_EQ(m_log.lines().size(), lines);
    EXPECT_FALSE(zq::syncResync());
    EXPECT_EQ(m_log.count("zqsync: resync requested but sync is not running"), 1u);
}

// ---- pushes that fail ----

// A shoot made while the network is down reaches the server once it is back, without a restart.
TEST_F(SyncEngine, FailedPushesAreQueuedAgainUntilTheServerTakesThem)
{
    zq::SyncTimings timings;
    timings.pushRetryFirst = std::chrono::milliseconds(20);
    timings.pushRetryMax = std::chrono::milliseconds(80);
    useTimings(timings);
    http.setFallback({std::nullopt, ""}); // no answer at all
    ASSERT_TRUE(open());
    const String camera = seedCamera();
    const String first = recordPhoto(camera, "IMG_0001.CR3");
    const String second = recordPhoto(camera, "IMG_0002.CR3");

    // Tried more than once while the network stays down.
    ASSERT_TRUE(wake.until([&] { return posts("/camera-models") >= 3; }));
    EXPECT_EQ(unsentPhotos(), 2);

    http.setFallback({200, "{}"});
    ASSERT_TRUE(wake.until([&] { return unsentPhotos() == 0; })) << "the photos never reached the server";
    // Each once; a photo still waiting in the queue when the network came back may go first.
    const std::vector<zqtest::FakeHttpCall> photos = http.callsTo("POST", "/photos");
    ASSERT_EQ(photos.size(), 2u);
    const bool firstThenSecond =
        photos[0].body.find(first.str()) != std::string::npos && photos[1].body.find(second.str()) != std::string::npos;
    const bool secondThenFirst =
        photos[0].body.find(second.str()) != std::string::npos && photos[1].body.find(first.str()) != std::string::npos;
    EXPECT_TRUE(firstThenSecond || secondThenFirst);
}

// ---- resync ----

// A resync of a large library: the reset is announced once per table rather than once per row,
// so the event queue neither fills nor drops, and the engine queues and sends every row itself.
TEST_F(SyncEngine, ResyncOfALargeLibrarySendsEveryRowOnceWithoutFloodingTheEventQueue)
{
    const int photos = 2000;
    const int linked = photos / 10;
    const String camera = seedCamera();
    const std::optional<String> session = zq::dbCaptureSessionCreate({"", 0, "Wedding", "Ana", 5000, 0});
    ASSERT_TRUE(session);
    const std::string cameraId = std::to_string(zq::dbCameraIdOf(camera).value_or(0));
    {
        // Seeded in bulk, as sent: the seeding must not flood the queue either.
        zq::DbTransaction seed(zq::dbConnection());
        const zq::DbBulkWrite bulk(zq::dbConnection());
        ASSERT_TRUE(dbExec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(photos) +
            ") INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height) "
            "SELECT printf('0190a8e0-0000-7000-8000-%012d', i), " +
            cameraId + ", i, printf('IMG_%05d.CR3', i), 1700000000000000 + i, 6000, 4000 FROM n;"));
        ASSERT_TRUE(dbExec("INSERT INTO renditions (photo_uuid, kind, byte_size, path) "
                           "SELECT uuid, 'original', 1, '/photos/' || camera_filename FROM photos;"));
        ASSERT_TRUE(dbExec("INSERT INTO photo_sessions (photo_uuid, session_uuid, updated_at) SELECT uuid, '" +
                           session->str() + "', 1 FROM photos WHERE seqnum % 10 = 0;"));
        for (const char* table : {"photos", "renditions", "photo_sessions", "capture_sessions"})
            ASSERT_TRUE(dbExec(std::string("UPDATE ") + table + " SET synced_at = 1 WHERE true;"));
        // Sent under this very pairing, so that opening sends none of it again.
        ASSERT_TRUE(dbExec("UPDATE library SET sync_state = 'on' WHERE true;"));
        ASSERT_TRUE(seed.commit());
    }
    drainEvents();
    ASSERT_TRUE(open());
    // A photo pushed before the resync leaves the camera among what this run has sent.
    recordPhoto(camera, "IMG_9999.CR3");
    ASSERT_TRUE(wake.until([&] { return unsentPhotos() == 0; }));
    ASSERT_EQ(posts("/camera-models"), 1u);

    // The pusher is held on the first item the resync queues, so that every event up to the
    // marker is the reset's own and the whole queue can be read.
    holdPosts("");
    http.clearCalls();
    // The stamps of that push are delivered on the event thread, which a loaded machine runs late.
    drainEvents();
    const size_t mark = m_events.messages().size();
    ASSERT_TRUE(zq::syncResync());
    ASSERT_TRUE(wake.until([&] { return held.load() == 1; }));
    drainEvents();

    zqtest::Records announced;
    bool reopened = false;
    const std::vector<zq::Bytes> messages = m_events.messages();
    for (size_t i = mark; i < messages.size(); ++i) {
        const std::optional<zq::EventFields> event = zq::readEvent(messages[i].span());
        ASSERT_TRUE(event);
        reopened = reopened || event->kind == zq::EventKind::Opened;
        if (event->kind == zq::EventKind::RecordInserted || event->kind == zq::EventKind::RecordUpdated ||
            event->kind == zq::EventKind::RecordDeleted)
            announced.push_back({event->kind, event->detail, static_cast<int64_t>(event->value)});
    }
    using zqtest::updated;
    EXPECT_EQ(announced,
              (zqtest::Records{updated(zq::DbTable::Renditions, 0), updated(zq::DbTable::Photos, 0),
                               updated(zq::DbTable::CaptureSessions, 0), updated(zq::DbTable::PhotoSessions, 0)}));
    EXPECT_FALSE(reopened) << "events were dropped";
    for (const zqtest::LogLine& line : m_log.lines())
        EXPECT_EQ(line.text.find("event queue"), std::string::npos) << line.text;

    {
        // One item per row: the session (taken and held), the photos, their links, their renditions,
        // and the camera for its counter.
        zq::SyncContext& c = zq::syncCtx();
        std::lock_guard lock(c.lock);
        std::map<zq::PushKind, size_t> kinds;
        std::set<std::tuple<zq::PushKind, std::string, int64_t>> keys;
        for (const zq::PushItem& item : c.queue.items()) {
            ++kinds[item.kind];
            keys.insert({item.kind, item.uuid.str(), item.row});
        }
        EXPECT_EQ(keys.size(), c.queue.size());
        EXPECT_EQ(kinds, (std::map<zq::PushKind, size_t>{{zq::PushKind::Photo, photos + 1},
                                                         {zq::PushKind::Camera, 1},
                                                         {zq::PushKind::PhotoSession, linked},
                                                         {zq::PushKind::Rendition, photos}}));
    }
    release();

    const auto everyRowSent = [] {
        {
            // Spares the counts while the queue still holds work.
            zq::SyncContext& c = zq::syncCtx();
            std::lock_guard lock(c.lock);
            if (!c.queue.empty())
                return false;
        }
        return dbInt("SELECT (SELECT COUNT(*) FROM photos WHERE synced_at = 0) + "
                     "(SELECT COUNT(*) FROM renditions WHERE synced_at = 0) + "
                     "(SELECT COUNT(*) FROM photo_sessions WHERE synced_at = 0) + "
                     "(SELECT COUNT(*) FROM capture_sessions WHERE synced_at = 0)") == 0;
    };
    ASSERT_TRUE(wake.until(everyRowSent, std::chrono::seconds(120)));
    zq::syncClose(); // every push the queue held has run or been dropped
    // Each row once: what the cascades need first goes once after the resync, then is left out.
    EXPECT_EQ(posts("/photos"), static_cast<size_t>(photos + 1));
    EXPECT_EQ(posts("/renditions"), static_cast<size_t>(photos));
    EXPECT_EQ(posts("/capture-sessions"), 1u);
    EXPECT_EQ(posts("/camera-models"), 1u) << "a resync forgets what the run had sent";
}

// A new pairing is a new device at the server, which holds none of this library's files until it
// is told: opening under a token other than the one the files were last announced under sends
// them again, once. A library that was syncing before that token was recorded has announced them
// under the token it opens with, and sends nothing again.
TEST_F(SyncEngine, OnlyANewPairingAnnouncesTheFilesAgain)
{
    const String camera = seedCamera();
    const String photo = recordPhoto(camera, "IMG_0001.CR3");
    ASSERT_TRUE(dbExec("INSERT INTO renditions (photo_uuid, kind, byte_size, path) VALUES ('" + photo.str() +
                       "', 'original', 1, '/photos/IMG_0001.CR3');"));
    const std::string ours =
        zq::sha256Hex(std::span(reinterpret_cast<const uint8_t*>(SYNC_TOKEN), std::string_view(SYNC_TOKEN).size()))
            .str();
    struct Case {
        const char* name;
        const char* state; // as the last opening left it
        std::string told;  // the token the files were announced under
        bool announced;
    };
    const std::vector<Case> cases = {
        {"paired again after the token was refused", "unauthorized", std::string(64, 'a'), true},
        {"opened again under the same pairing", "on", ours, false},
        {"syncing before the pairing was recorded", "on", "", false},
        {"a lapsed pairing from before it was recorded", "unauthorized", "", true},
        {"paired again after signing out", "off", std::string(64, 'b'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* table : {"photos", "renditions"})
            ASSERT_TRUE(dbExec(std::string("UPDATE ") + table + " SET synced_at = 1 WHERE true;"));
        ASSERT_TRUE(dbExec("UPDATE library SET sync_state = '" + std::string(c.state) + "', holdings_token = '" +
                           c.told + "' WHERE true;"));
        drainEvents();
        http.clearCalls();
        ASSERT_TRUE(open());
        if (c.announced) {
            EXPECT_TRUE(wake.until([&] {
                return posts("/renditions") == 1 &&
                       dbRows("SELECT holdings_token FROM library") == std::vector<std::string>{ours};
            }));
        } else {
            {
                zq::SyncContext& ctx = zq::syncCtx();
                std::lock_guard lock(ctx.lock);
                EXPECT_TRUE(ctx.holdingsOwed.empty());
            }
            EXPECT_EQ(dbRows("SELECT holdings_token FROM library"), std::vector<std::string>{ours});
            EXPECT_EQ(dbInt("SELECT COUNT(*) FROM renditions WHERE synced_at = 0").value_or(-1), 0);
        }
        zq::syncClose();
    }
}

// A resync asked of the pusher leaves its caller at once; its answer comes once, from the pusher,
// or as a failure when sync closes before the pusher took it.
TEST_F(SyncEngine, ResyncOnThePusherIsAnsweredOnce)
{
    const String photo = recordPhoto(seedCamera(), "IMG_0001.CR3");
    ASSERT_TRUE(open());
    ASSERT_TRUE(wake.until([&] { return unsentPhotos() == 0; }));

    struct Answers {
        std::mutex mutex;
        std::vector<std::pair<bool, std::thread::id>> got;
        size_t size()
        {
            std::lock_guard lock(mutex);
            return got.size();
        }
    };
    auto answers = std::make_shared<Answers>();
    const auto answer = [answers, this](bool ok) {
        {
            std::lock_guard lock(answers->mutex);
            answers->got.emplace_back(ok, std::this_thread::get_id());
        }
        wake.ring();
    };
    const size_t postedBefore = posts("/photos");
    zq::syncResyncThen(answer);
    ASSERT_TRUE(wake.until([&] { return answers->size() == 1; }));
    EXPECT_TRUE(answers->got[0].first);
    EXPECT_NE(answers->got[0].second, std::this_thread::get_id());
    // Counted from before the resync, so only the resync's own push answers it.
    ASSERT_TRUE(
        wake.until([&] { return unsentPhotos() == 0 && posts("/photos") > postedBefore; }, std::chrono::seconds(60)))
        << "not pushed again; posts " << posts("/photos") << ", before " << postedBefore << ", unsent "
        << unsentPhotos();

    // The pusher is held in a push: the next resync waits for it, and close answers it.
    holdPosts("");
    ASSERT_TRUE(zq::dbRatingSet({photo, 3, 900, 0, 0}));
    ASSERT_TRUE(wake.until([&] { return held.load() == 1; }));
    zq::syncResyncThen(answer);
    zq::syncClose();
    ASSERT_EQ(answers->size(), 2u);
    EXPECT_FALSE(answers->got[1].first);
    EXPECT_EQ(answers->got[1].second, std::this_thread::get_id());

    // Closed: answered at once, as a failure.
    zq::syncResyncThen(answer);
    ASSERT_EQ(answers->size(), 3u);
    EXPECT_FALSE(answers->got[2].first);
    release();
}

TEST_F(SyncEngine, ResyncOfAClosedEngineChangesNoRow)
{
    const String photo = recordPhoto(seedCamera(), "IMG_0001.CR3");
    ASSERT_TRUE(zq::dbPhotoSetSyncedAt(photo, 77));
    EXPECT_FALSE(zq::syncResync());
    EXPECT_EQ(dbInt("SELECT synced_at FROM photos"), 77);
}

// ---- a capture ----

// What one tethered capture costs the network: the records the camera, the thumbnailer and the
// photographer commit, each let reach the server before the next is written. Once the camera and
// the session have gone, a photo posts only its own records.
TEST_F(SyncEngine, CapturedPhotosPostTheirDependenciesOnlyOnce)
{
    ASSERT_TRUE(open());
    const String camera = seedCamera();
    const std::string thumbnail = (m_dir / "thumb.jpg").string();
    zqtest::writeFile(thumbnail, {0xff, 0xd8, 0xff});
    auto stamped = [&](const std::string& sql) {
        return wake.until([&] { return dbInt(sql).value_or(0) != 0; }) ? ::testing::AssertionSuccess()
                                                                       : ::testing::AssertionFailure() << sql;
    };
    const std::optional<String> session = zq::dbCaptureSessionCreate({"", 0, "Wedding", "Ana", 5000, 0});
    ASSERT_TRUE(session);
    ASSERT_TRUE(stamped("SELECT synced_at FROM capture_sessions"));

    // The paths posted for one capture, each with its count.
    auto capture = [&](const std::string& filename) {
        const size_t before = http.calls().size();
        const String photo = recordPhoto(camera, filename);
        const std::string of = "'" + photo.str() + "'";
        EXPECT_TRUE(stamped("SELECT synced_at FROM photos WHERE uuid = " + of));
        EXPECT_TRUE(zq::dbPhotoSessionSet({photo, *session, 6000}));
        EXPECT_TRUE(stamped("SELECT synced_at FROM photo_sessions WHERE photo_uuid = " + of));
        for (std::string_view kind : {zq::RENDITION_ORIGINAL, zq::RENDITION_THUMBNAIL, zq::RENDITION_DISPLAY}) {
            zq::RenditionRow row;
            row.photoUuid = photo;
            row.kind = kind;
            row.byteSize = 3;
            row.path = kind == zq::RENDITION_THUMBNAIL ? thumbnail : (m_dir / filename).string();
            EXPECT_TRUE(zq::dbRenditionInsert(row));
            EXPECT_TRUE(stamped("SELECT MIN(synced_at) FROM renditions WHERE photo_uuid = " + of));
        }
        std::vector<uint32_t> counts(zq::HISTOGRAM_BINS, 0);
        counts[128] = 1;
        EXPECT_TRUE(zq::dbHistogramRecord({photo, 1, counts, counts, counts, counts}));
        EXPECT_TRUE(stamped("SELECT synced_at FROM photo_histograms WHERE photo_uuid = " + of));
        EXPECT_TRUE(zq::dbRatingSet({photo, 4, 9000, 0, 0}));
        EXPECT_TRUE(stamped("SELECT synced_at FROM ratings WHERE photo_uuid = " + of));
        EXPECT_TRUE(zq::dbTagAdd(zq::TagTarget::Photo, photo, "bride", 9000));
        EXPECT_TRUE(stamped("SELECT synced_at FROM tags WHERE target_uuid = " + of));
        std::map<std::string, size_t> paths;
        const std::vector<zqtest::FakeHttpCall> calls = http.calls();
        for (size_t i = before; i < calls.size(); ++i)
            ++paths[calls[i].url.substr(calls[i].url.rfind('/'))];
        return paths;
    };
    const auto total = [](const std::map<std::string, size_t>& paths) {
        size_t n = 0;
        for (const auto& [path, count] : paths)
            n += count;
        return n;
    };
    const std::map<std::string, size_t> first = capture("IMG_0001.CR3");
    const std::map<std::string, size_t> next = capture("IMG_0002.CR3");
    std::cout << "POSTs for the first photo of a session: " << total(first) << ", for the next: " << total(next)
              << "\n";
    // The camera itself and its counter go with every capture: the counter's reply is the
    // server's counter, and the camera is what its presence reports.
    EXPECT_EQ(next, (std::map<std::string, size_t>{{"/camera-seqnums", 1},
                                                   {"/cameras", 1},
                                                   {"/photo-histograms", 1},
                                                   {"/photo-sessions", 1},
                                                   {"/photos", 1},
                                                   {"/ratings", 1},
                                                   {"/renditions", 3},
                                                   {"/tags", 1}}));
}

// ---- heartbeat ----

TEST_F(SyncEngine, CameraNewsReportsThisComputerAndItsCamerasAtOnce)
{
    const String camera = seedCamera();
    ASSERT_TRUE(zq::dbNodeUpsert({"node-1", "Studio", "linux", "1.2.3", 100, 200}));
    zq::syncSetConnectedCameras([camera] { return std::vector<String>{camera}; });
    drainEvents(); // the node's own insert is not what the test waits for
    ASSERT_TRUE(open(ENGINE_URL, SYNC_TOKEN, "", "", "node-1", "Studio"));
    ASSERT_EQ(posts("/nodes"), 0u);

    // The heartbeat is 30 s away: only the camera's news can bring it now.
    zq::eventPost(zq::makeEventMessage(zq::EventKind::CameraOpened, 1, 0, 0, zq::RequestStatus::Ok, zq::DbTable::None));
    ASSERT_TRUE(wake.until([&] { return posts("/nodes") >= 1 && posts("/camera-seqnums") >= 1; }));
    EXPECT_GT(zq::dbNodeGet("node-1").value().lastSeenAt, 200);
    const std::vector<zqtest::FakeHttpCall> nodes = http.callsTo("POST", "/nodes");
    EXPECT_NE(nodes.front().body.find(camera.str()), std::string::npos) << "the node names its connected camera";
}

TEST_F(SyncEngine, NodeWithoutANameIsNeverReported)
{
    const String photo = recordPhoto(seedCamera(), "IMG_0001.CR3");
    ASSERT_TRUE(zq::dbNodeUpsert({"node-1", "Studio", "linux", "1.2.3", 100, 200}));
    drainEvents();
    ASSERT_TRUE(open(ENGINE_URL, SYNC_TOKEN, "", "", "node-1", ""));
    ASSERT_TRUE(wake.until([&] { return unsentPhotos() == 0; }));

    // The heartbeat the camera asks for goes before the rating queued after it, so once the
    // rating is sent the heartbeat has run.
    zq::eventPost(zq::makeEventMessage(zq::EventKind::CameraOpened, 1, 0, 0, zq::RequestStatus::Ok, zq::DbTable::None));
    ASSERT_TRUE(zq::dbRatingSet({photo, 2, 9, 0, 0}));
    ASSERT_TRUE(wake.until([&] { return posts("/ratings") == 1; }));
    EXPECT_EQ(zq::dbNodeGet("node-1").value().lastSeenAt, 200);
    zq::syncClose();
    EXPECT_EQ(posts("/nodes"), 0u);
}

// ---- the relay ----

TEST_F(SyncEngine, RelayChangeNoticesWakeThePullerAndOtherMessagesAreNotServed)
{
    // The puller's own wait never ends within the test: each cycle is one the relay asked for.
    zq::SyncTimings timings;
    timings.pullerIdle = std::chrono::minutes(10);
    timings.pullerIdleRelay = std::chrono::minutes(10);
    useTimings(timings);
    ASSERT_TRUE(open());
    const auto cycles = [this] { return http.callsTo("GET", "/api/devices").size(); };
    const auto malformedLines = [this] {
        size_t n = 0;
        for (const zqtest::LogLine& line : m_log.lines())
            n += line.text.starts_with("zqsync/relay: malformed fetch envelope: ") ? 1 : 0;
        return n;
    };
    struct Case {
        const char* name;
        const char* message;
        size_t malformedLines; // so far
    };
    // Which texts are fetches is readFetchEnvelope's (relay_fetch_test); here, what each does.
    const Case cases[] = {
        {"a fetch without its members is logged", R"({"type":"fetch","id":"f1","photo":"p"})", 1},
        {"each time", R"({"type":"fetch","id":"f2"})", 2},
        {"another type is ignored silently", R"({"type":"hello"})", 2},
        {"malformed text is ignored silently", "{\"type\":", 2},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(relay.deliver(c.message)) << c.name;
        EXPECT_EQ(malformedLines(), c.malformedLines) << c.name;
    }
    EXPECT_EQ(posts("/api/device/fetch-result"), 0u) << "nothing is answered";
    ASSERT_TRUE(relay.deliver(R"({"type":"changed"})"));
    EXPECT_TRUE(wake.until([&] { return cycles() >= 1; })) << "a change notice starts a cycle";
    ASSERT_TRUE(wake.until([&] { return http.callsTo("GET", "/api/photos").size() >= 1; }));
    const size_t before = cycles();
    ASSERT_TRUE(relay.setConnected(true));
    EXPECT_TRUE(wake.until([&] { return cycles() > before; })) << "the relay coming up starts a cycle";
    ASSERT_TRUE(relay.setConnected(false));
    EXPECT_EQ(m_log.count("zqsync: relay WS connected"), 1u);
    EXPECT_EQ(m_log.count("zqsync: relay WS disconnected"), 1u);
}

} // namespace

namespace {

// A large upload must not stop the relay's reading: the server's pings would go unanswered and it
// would drop the relay.
TEST_F(SyncEngine, RelayFetchesAreServedOneAtATimeWhileTheRelayIsStillRead)
{
    zq::SyncTimings timings;
    timings.pullerIdle = std::chrono::minutes(10);
    timings.pullerIdleRelay = std::chrono::minutes(10);
    useTimings(timings);
    const String photo = recordPhoto(seedCamera(), "IMG_0001.JPG");
    const std::string path = (m_dir / "IMG_0001.JPG").string();
    std::ofstream(path, std::ios::binary) << "jpeg bytes";
    zq::RenditionRow row;
    row.photoUuid = photo;
    row.kind = zq::RENDITION_ORIGINAL;
    row.byteSize = 10;
    row.path = String(path);
    row.format = 1;
    ASSERT_TRUE(zq::dbRenditionInsert(row));
    http.script("POST", "/api/device/fetch-result", {{200, ""}});
    holdPosts("/api/device/fetch-result");
    ASSERT_TRUE(open());
    const auto fetch = [&](const std::string& id) {
        return R"({"type":"fetch","request_id":")" + id + R"(","photo_uuid":")" + photo.str() +
               R"(","kind":"original"})";
    };
    const auto cycles = [this] { return http.callsTo("GET", "/api/devices").size(); };

    ASSERT_TRUE(relay.deliver(fetch("first")));
    ASSERT_TRUE(wake.until([&] { return held.load() == 1; }));
    // Each deliver returns only once the callback has: were the upload on the connection thread,
    // these would wait for the release.
    ASSERT_TRUE(relay.deliver(fetch("second")));
    ASSERT_TRUE(relay.deliver(R"({"type":"changed"})"));
    EXPECT_TRUE(wake.until([&] { return cycles() >= 1; })) << "a notice is acted on while a file uploads";
    EXPECT_EQ(held.load(), 1) << "the second fetch waits for the first";

    release();
    ASSERT_TRUE(wake.until([&] { return posts("/api/device/fetch-result") == 2; }));
    const auto results = http.callsTo("POST", "/api/device/fetch-result");
    std::vector<std::string> order;
    for (const zqtest::FakeHttpCall& call : results) {
        EXPECT_EQ(call.body, "jpeg bytes");
        for (const auto& [name, value] : call.headers)
            if (name == "X-Relay-Request-Id")
                order.push_back(value);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));

    // A fetch uploading at close is cut off by the abort flag, not waited for.
    holdPosts("/api/device/fetch-result");
    ASSERT_TRUE(relay.deliver(fetch("third")));
    ASSERT_TRUE(wake.until([&] { return held.load() == 1; }));
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        zq::syncClose();
        closed = true;
        wake.ring();
    });
    const bool prompt = wake.until([&] { return closed.load(); });
    if (!prompt)
        release();
    closer.join();
    ASSERT_TRUE(prompt) << "close waited for the upload in flight";
    EXPECT_EQ(heldAborted.load(), 1);
    EXPECT_EQ(httpAlive.load(), 0);
    release();
}

} // namespace
