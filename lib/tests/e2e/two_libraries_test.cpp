// Two libraries of one account, each the whole core in a process of its own (zq_sync_peer),
// against the test server's account model: what a photographer with two computers sees. Each
// library is read apart from its process, read-only; the server's store through its own calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/library_queries.h"
#include "support/camera_jpeg.h"
#include "support/sync_peer.h"
#include "support/temp_dir.h"
#include "support/test_accounts.h"
#include "support/test_server.h"

namespace zqtest {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

const std::string ACCOUNT = "acct-1";
const std::string NODE_A = "0190b2c4-7a10-7000-8000-0000000000aa";
const std::string NODE_B = "0190b2c4-7a10-7000-8000-0000000000bb";

// The sync schedule at 1/50: a pull cycle every 100 ms without the relay, 1.2 s with it.
constexpr double SCALE = 1.0 / 50;
// Long enough for anything the scaled schedule does under sanitizers on a loaded machine (a file
// not yet on the server is asked for again after 1.2 s, doubling to 72 s, or at once when the
// server says the account changed); a fault shows as this wait running out.
constexpr auto SETTLE = 30s;

// The paths a library posts a record to when it changed one; the heartbeat's node and camera
// presence are left out, since they go on for as long as the library is open.
const std::vector<std::string> RECORD_PATHS = {"/photos",           "/ratings",           "/tags",
                                               "/photo-sessions",   "/capture-sessions",  "/renditions",
                                               "/photo-histograms", "/rendition-releases"};

std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

class TwoLibraries : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.accounts().addAccount(ACCOUNT);
        tokenA = server.accounts().addDevice(ACCOUNT, NODE_A, "Studio");
        tokenB = server.accounts().addDevice(ACCOUNT, NODE_B, "Laptop");
    }

    SyncPeerOptions options(const std::string& node, const std::string& token, int level, bool online = true,
                            double scale = SCALE)
    {
        SyncPeerOptions o;
        o.node = node;
        o.name = node == NODE_A ? "Studio" : "Laptop";
        o.level = level;
        o.scale = scale;
        if (online) {
            o.server = server.baseUrl();
            o.token = token;
        }
        return o;
    }

    bool startA(int level = 2, bool online = true, double scale = SCALE)
    {
        return a.start(options(NODE_A, tokenA, level, online, scale));
    }
    bool startB(int level = 2, bool online = true, double scale = SCALE)
    {
        return b.start(options(NODE_B, tokenB, level, online, scale));
    }

    // Injects `count` photos into A's virtual camera; their uuids once A has recorded them all.
    std::vector<std::string> capture(int count, int width = 480, int height = 320)
    {
        const size_t before = photosOf(a).size();
        for (int i = 0; i < count; ++i) {
            const auto path = shots / ("IMG_" + std::to_string(1000 + next) + ".JPG");
            writeFile(path, cameraLikeJpeg(width, height, 85, static_cast<uint32_t>(next)));
            ++next;
            EXPECT_TRUE(a.ok("inject " + path.string()));
        }
        std::vector<std::string> uuids;
        EXPECT_TRUE(eventually(
            [&] {
                uuids = photosOf(a);
                return uuids.size() == before + static_cast<size_t>(count);
            },
            SETTLE))
            << "A recorded " << uuids.size() << " photos";
        return std::vector<std::string>(uuids.begin() + static_cast<long>(before), uuids.end());
    }

    // A camera file of 24 MB injected into A, which is running: its photo once the server knows A
    // holds its original, empty when that never came.
    std::string largeOriginalOnA()
    {
        const auto big = shots / ("IMG_" + std::to_string(9000 + next++) + ".JPG");
        if (!writeLargeCameraFile(big.string(), 24ull << 20) || !a.ok("inject " + big.string()))
            return {};
        std::vector<std::string> photos;
        if (!eventually([&] { return (photos = photosOf(a)).size() == 1; }, SETTLE))
            return {};
        const std::string photo = photos[0];
        if (!eventually([&] { return server.accounts().holders(ACCOUNT, photo, "original").size() == 1; }, SETTLE))
            return {};
        return photo;
    }

    static std::vector<std::string> photosOf(const SyncPeer& peer)
    {
        std::vector<std::string> out;
        for (const auto& row : peer.rows("SELECT uuid FROM photos ORDER BY id;").value_or(LibraryRows{}))
            out.push_back(row.at(0));
        return out;
    }

    // What both libraries must agree on once they have synced, query by query. A photo's link to
    // its session is sent but the server lists none, so it stays on the computer that made it.
    static std::map<std::string, LibraryRows> shared(const SyncPeer& peer)
    {
        static const std::vector<std::string> queries = {
            "SELECT uuid, camera_filename, captured_at, width, height, deleted_at, files_deleted_at FROM photos "
            "ORDER BY uuid;",
            "SELECT photo_uuid, rating, updated_at, culled_at, culled_updated_at FROM ratings ORDER BY photo_uuid;",
            "SELECT target, target_uuid, tag, created_at, deleted_at FROM tags ORDER BY target, target_uuid, tag;",
            "SELECT uuid, number, name, started_at, deleted_at FROM capture_sessions ORDER BY uuid;",
        };
        std::map<std::string, LibraryRows> out;
        for (const auto& sql : queries) {
            if (auto rows = peer.rows(sql))
                out[sql] = *rows;
            else
                out[sql] = {{"unreadable"}};
        }
        return out;
    }

    // Waits until both libraries hold the same records; prints where they differ when they never do.
    void expectSameRecords() { expectSameRecords(b); }
    void expectSameRecords(const SyncPeer& other)
    {
        const bool same = eventually([&] { return shared(a) == shared(other); }, SETTLE);
        if (same)
            return;
        const auto left = shared(a);
        const auto right = shared(other);
        for (const auto& [sql, rows] : left) {
            if (rows != right.at(sql))
                ADD_FAILURE() << "A and " << other.databasePath() << " differ on " << sql
                              << "\nA: " << json(rows).dump() << "\nB: " << json(right.at(sql)).dump();
        }
    }

    // The file of each rendition of this kind, as the library records it; empty when missing.
    static std::map<std::string, std::string> renditionFiles(const SyncPeer& peer, const std::string& kind)
    {
        std::map<std::string, std::string> out;
        for (const auto& row : peer.rows("SELECT photo_uuid, path FROM renditions WHERE kind = " + quoted(kind) + ";")
                                   .value_or(LibraryRows{})) {
            std::filesystem::path path(row.at(1));
            if (path.is_relative())
                path = std::filesystem::path(peer.photoDir()) / path;
            std::error_code ec;
            out[row.at(0)] = std::filesystem::is_regular_file(path, ec) ? path.string() : "";
        }
        return out;
    }

    // The other library (B unless named) holds a file of this kind for every photo, byte for byte A's own.
    bool sameFiles(const std::vector<std::string>& photos, const std::string& kind)
    {
        return sameFiles(photos, kind, b);
    }
    bool sameFiles(const std::vector<std::string>& photos, const std::string& kind, const SyncPeer& other)
    {
        const auto ours = renditionFiles(a, kind);
        const auto theirs = renditionFiles(other, kind);
        for (const auto& photo : photos) {
            const auto mine = ours.find(photo);
            const auto copy = theirs.find(photo);
            if (mine == ours.end() || copy == theirs.end() || mine->second.empty() || copy->second.empty() ||
                readFile(mine->second) != readFile(copy->second))
                return false;
        }
        return true;
    }

    // POSTs of records by path, both libraries together.
    std::map<std::string, size_t> recordPosts() const
    {
        std::map<std::string, size_t> out;
        for (const TestRequest& request : server.journal()) {
            if (request.method == "POST" &&
                std::find(RECORD_PATHS.begin(), RECORD_PATHS.end(), request.path()) != RECORD_PATHS.end())
                ++out[request.path()];
        }
        return out;
    }

    // Pull passes a library began: each lists the photos once.
    size_t pullPasses(const std::string& token) const
    {
        size_t n = 0;
        for (const TestRequest& request : server.journal())
            n += request.method == "GET" && request.path() == "/api/photos" &&
                 request.header("Authorization") == "Bearer " + token;
        return n;
    }

    // The pullers of these libraries (by token; both of A and B when none) ran `cycles` more passes.
    bool idleCycles(size_t cycles, std::vector<std::string> tokens = {})
    {
        if (tokens.empty())
            tokens = {tokenA, tokenB};
        std::vector<size_t> start;
        for (const auto& token : tokens)
            start.push_back(pullPasses(token));
        return eventually(
            [&] {
                for (size_t i = 0; i < tokens.size(); ++i) {
                    if (pullPasses(tokens[i]) < start[i] + cycles)
                        return false;
                }
                return true;
            },
            SETTLE);
    }

    void expectNoErrors(const SyncPeer& peer, const char* name)
    {
        const auto errors = peer.logLines("ERROR");
        EXPECT_TRUE(errors.empty()) << name << " logged: " << errors.front();
    }

    void TearDown() override
    {
        expectNoErrors(a, "A");
        expectNoErrors(b, "B");
        if (HasFailure()) {
            std::fprintf(stderr, "relay: %zu connected, %zu upgrades\n", server.connectedDevices(),
                         server.upgrades().size());
            for (const TestRelayFetch& f : server.accounts().relayFetches())
                std::fprintf(stderr, "fetch %s %s of %s from %s: %s\n", f.requestId.c_str(), f.kind.c_str(),
                             f.photoUuid.c_str(), f.deviceUuid.c_str(), f.outcome.c_str());
            for (const TestRequest& r : server.journal()) {
                if (r.path().find("/download") != std::string::npos ||
                    r.path().find("/renditions/") != std::string::npos)
                    std::fprintf(stderr, "%s %s\n", r.method.c_str(), r.target.c_str());
            }
            for (const auto& [name, peer] : {std::pair<const char*, SyncPeer*>{"A", &a}, {"B", &b}}) {
                const auto warnings = peer->logLines("WARNING");
                const size_t from = warnings.size() > 20 ? warnings.size() - 20 : 0;
                for (size_t i = from; i < warnings.size(); ++i)
                    std::fprintf(stderr, "%s: %s\n", name, warnings[i].c_str());
            }
        }
    }

    static TestServerOptions serverOptions()
    {
        TestServerOptions o;
        // An original of hundreds of megabytes goes through the relay whole; the journal, copied at
        // every read, keeps a little of each body.
        o.bodyLimit = 256ull << 20;
        o.journalBodyLimit = 1ull << 20;
        return o;
    }

    // Declared first: the libraries end before the server stops.
    TestServer server{serverOptions()};
    TempDir shots;
    SyncPeer a;
    SyncPeer b;
    std::string tokenA;
    std::string tokenB;
    int next = 1;
};

TEST_F(TwoLibraries, CaptureOnOneShowsOnTheOtherWithItsEditsAndThumbnails)
{
    ASSERT_TRUE(startA());
    ASSERT_TRUE(startB(2));
    ASSERT_TRUE(a.ok("session Wedding client"));
    const auto photos = capture(5);
    ASSERT_EQ(photos.size(), 5u);
    for (size_t i = 0; i < photos.size(); ++i) {
        EXPECT_TRUE(a.ok("rate " + photos[i] + " " + std::to_string(i + 1)));
        EXPECT_TRUE(a.ok("tag " + photos[i] + " pick-" + std::to_string(i)));
    }
    EXPECT_TRUE(a.ok("cull " + photos[4] + " 1"));

    expectSameRecords();
    EXPECT_EQ(a.value("SELECT count(DISTINCT photo_uuid) FROM photo_sessions;"), "5") << "A shot into the session";
    EXPECT_EQ(b.rows("SELECT name FROM capture_sessions;"), LibraryRows{{"Wedding"}}) << "B has the session";
    EXPECT_EQ(b.value("SELECT count(*) FROM tags WHERE target = 2 AND tag = 'client' AND deleted_at = 0;"), "1")
        << "the session keeps its tag on B";
    EXPECT_TRUE(eventually([&] { return sameFiles(photos, "original-thumbnail"); }, SETTLE)) << "B has A's thumbnails";
    EXPECT_TRUE(renditionFiles(b, "original-display").empty()) << "no viewing copy at level 2";
}

TEST_F(TwoLibraries, AtTheDisplayLevelTheOtherAlsoGetsTheViewingCopies)
{
    ASSERT_TRUE(startA());
    ASSERT_TRUE(startB(3));
    const auto photos = capture(3);
    ASSERT_EQ(photos.size(), 3u);
    EXPECT_TRUE(eventually([&] { return sameFiles(photos, "original-thumbnail"); }, SETTLE)) << "B has A's thumbnails";
    // The server keeps no viewing copy: each comes from A through its relay, as A made it.
    EXPECT_TRUE(eventually([&] { return sameFiles(photos, "original-display"); }, SETTLE))
        << "B has A's viewing copies";
    EXPECT_TRUE(renditionFiles(b, "original").empty()) << "no original at level 3";
}

TEST_F(TwoLibraries, AnOriginalWaitsWhileItsOnlyHolderIsAwayAndComesWhenItReturns)
{
    ASSERT_TRUE(startA());
    const auto photos = capture(1);
    ASSERT_EQ(photos.size(), 1u);
    const std::string photo = photos[0];
    ASSERT_TRUE(eventually(
        [&] {
            const auto holders = server.accounts().holders(ACCOUNT, photo, "original");
            return std::find(holders.begin(), holders.end(), NODE_A) != holders.end();
        },
        SETTLE))
        << "A tells the server it holds the original";
    ASSERT_TRUE(a.quit());

    ASSERT_TRUE(startB(4));
    const std::string wanted =
        "SELECT outcome, attempts > 0 FROM pull_wanted WHERE photo_uuid = " + quoted(photo) + ";";
    ASSERT_TRUE(eventually(
        [&] {
            return b.rows(wanted) == LibraryRows{{"waiting", "1"}};
        },
        SETTLE))
        << "B asked for the original and waits: " << json(b.rows(wanted).value_or(LibraryRows{})).dump();
    EXPECT_TRUE(renditionFiles(b, "original").empty());

    ASSERT_TRUE(startA());
    EXPECT_TRUE(eventually([&] { return sameFiles(photos, "original"); }, SETTLE))
        << "B has A's original byte for byte, without a restart";
    EXPECT_TRUE(eventually([&] { return b.rows(wanted) == LibraryRows{}; }, SETTLE)) << "the wish is fulfilled";
}

// Staged files (".NAME.PID-N.part") anywhere under a photo folder.
std::vector<std::filesystem::path> partFiles(const std::string& root)
{
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file() && name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
            out.push_back(it->path());
    }
    return out;
}

uint64_t sizeOf(const std::filesystem::path& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

TEST_F(TwoLibraries, AnOriginalCutOffByAKillIsNeitherRecordedNorLeftAndArrivesWhole)
{
    // A camera file of 200 MB: a small picture and then bytes that differ everywhere, so a piece
    // written twice, skipped or shifted shows in the comparison.
    const auto big = shots / "IMG_9000.JPG";
    ASSERT_TRUE(writeLargeCameraFile(big.string(), 200ull << 20));
    // Each move of the 200 MB takes seconds, many under a sanitizer on a loaded machine.
    constexpr auto MOVED = 4 * SETTLE;
    server.accounts().setRelayTimeout(MOVED);
    ASSERT_TRUE(startA());
    ASSERT_EQ(a.command("inject " + big.string(), MOVED + 30s), std::optional<std::string>("ok"));
    std::vector<std::string> photos;
    ASSERT_TRUE(eventually([&] { return (photos = photosOf(a)).size() == 1; }, MOVED));
    const std::string photo = photos[0];
    ASSERT_TRUE(eventually(
        [&] {
            const auto holders = server.accounts().holders(ACCOUNT, photo, "original");
            return std::find(holders.begin(), holders.end(), NODE_A) != holders.end();
        },
        MOVED))
        << "A tells the server it holds the original";

    // Every reply body stops at 32 MB until released: B's download is caught in the middle.
    constexpr uint64_t HOLD = 32ull << 20;
    server.holdBodies(HOLD);
    ASSERT_TRUE(startB(4));
    ASSERT_TRUE(server.waitForHeldBodies(1, MOVED)) << "the original never reached B";
    std::vector<std::filesystem::path> parts;
    ASSERT_TRUE(eventually(
        [&] {
            parts = partFiles(b.photoDir());
            return parts.size() == 1 && sizeOf(parts[0]) >= (1u << 20);
        },
        SETTLE))
        << "B writes the original as it comes";
    const std::string original =
        "SELECT count(*) FROM renditions WHERE photo_uuid = " + quoted(photo) + " AND kind = 'original';";
    EXPECT_EQ(b.value(original), "0") << "a file still arriving is counted as the photo's";
    b.kill();
    const std::filesystem::path stale = parts[0];
    ASSERT_TRUE(std::filesystem::exists(stale)) << "the kill left no partial file to clean";

    // B again on the same folders, its new download held at the same place.
    ASSERT_TRUE(startB(4));
    ASSERT_TRUE(server.waitForHeldBodies(2, MOVED)) << "B did not ask for the original again";
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(stale); }, SETTLE))
        << "the partial file of the killed library stays: " << stale;
    EXPECT_EQ(b.value(original), "0") << "the partial download was recorded as the photo's file";

    server.holdBodies(std::nullopt);
    EXPECT_TRUE(eventually([&] { return sameFiles(photos, "original"); }, MOVED))
        << "B has A's original byte for byte after its restart";
    EXPECT_EQ(b.value(original), "1");
    EXPECT_TRUE(eventually([&] { return partFiles(b.photoDir()).empty(); }, SETTLE))
        << "a partial file is left: " << partFiles(b.photoDir()).front();
    EXPECT_TRUE(eventually(
        [&] { return b.rows("SELECT * FROM pull_wanted WHERE photo_uuid = " + quoted(photo) + ";") == LibraryRows{}; },
        SETTLE))
        << "the wish is fulfilled";
}

// The computer a test watches at real speed: its puller waits a minute between cycles with the
// relay up, as in use, so that what comes sooner came because something asked for it.
constexpr double REAL_TIME = 1.0;
constexpr auto PULL_CYCLE = 60s;
// The holder at a tenth of real speed: its presence heartbeat, which the server passes on to the
// other computer as a change of the account, then comes every five minutes, not every 30 s, and
// cannot start the cycle a test waits for. What it does on request (pushing a new photo, serving a
// file through the relay) does not wait on its schedule.
constexpr double QUIET_HOLDER = 10.0;

// Files of at least a megabyte under a photo folder: an original or a part of one.
std::vector<std::filesystem::path> largeFiles(const std::string& root)
{
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file() && sizeOf(it->path()) >= (1u << 20))
            out.push_back(it->path());
    }
    return out;
}

// The last reply with a 200 to a GET of this target that has ended.
std::optional<TestReplySent> lastReplyTo(const TestServer& server, const std::string& target)
{
    std::optional<TestReplySent> found;
    for (const TestReplySent& reply : server.repliesSent()) {
        if (reply.method == "GET" && reply.target == target && reply.status == 200)
            found = reply;
    }
    return found;
}

TEST_F(TwoLibraries, AStopEndsTheOriginalComingDownAndAskingAgainBringsItWhole)
{
    ASSERT_TRUE(startA());
    const std::string photo = largeOriginalOnA();
    ASSERT_FALSE(photo.empty());
    const std::vector<std::string> photos{photo};
    ASSERT_TRUE(startB(2));
    ASSERT_TRUE(eventually([&] { return photosOf(b).size() == 1; }, SETTLE));

    // Six seconds for the whole original; the photographer stops it half way.
    server.setBodyPace(4ull << 20);
    ASSERT_TRUE(b.ok("original " + photo)) << "Transfer the original here";
    const std::string wanted = "FROM pull_wanted WHERE photo_uuid = " + quoted(photo) + ";";
    ASSERT_TRUE(eventually(
        [&] { return b.value("SELECT bytes_total > 0 AND 2 * bytes_done >= bytes_total " + wanted) == "1"; }, SETTLE))
        << "the original never came half way";
    ASSERT_TRUE(b.ok("stop " + photo));

    const std::string download = "/photos/" + photo + "/download";
    ASSERT_TRUE(eventually([&] { return lastReplyTo(server, download).has_value(); }, SETTLE))
        << "the download is still going";
    const TestReplySent cut = *lastReplyTo(server, download);
    EXPECT_LT(cut.sent, cut.bodySize / 4 * 3)
        << "the connection stayed open well past the stop: " << cut.sent << " of " << cut.bodySize;
    EXPECT_TRUE(
        eventually([&] { return b.value("SELECT outcome || ' ' || bytes_done " + wanted) == "stopped 0"; }, SETTLE))
        << b.value("SELECT outcome || ' ' || bytes_done " + wanted).value_or("no wish");
    EXPECT_EQ(b.value("SELECT state FROM transfer_facts WHERE photo_uuid = " + quoted(photo) + ";"), "stopped");
    EXPECT_EQ(b.value("SELECT count(*) FROM transfers WHERE kind = 'original';"), "0")
        << "the stopped download is listed as moving or failed";
    const std::string original =
        "SELECT count(*) FROM renditions WHERE photo_uuid = " + quoted(photo) + " AND kind = 'original';";
    EXPECT_EQ(b.value(original), "0");
    EXPECT_TRUE(partFiles(b.photoDir()).empty()) << "a staged part is left: " << partFiles(b.photoDir()).front();
    EXPECT_TRUE(largeFiles(b.photoDir()).empty()) << "a file is left: " << largeFiles(b.photoDir()).front();
    EXPECT_EQ(server.accounts().holders(ACCOUNT, photo, "original"), std::vector<std::string>{NODE_A})
        << "B told the server it holds the original";

    // Retry asks again from the start, and the whole original comes.
    server.setBodyPace(0);
    ASSERT_TRUE(b.ok("original " + photo)) << "Retry";
    EXPECT_TRUE(eventually([&] { return sameFiles(photos, "original"); }, SETTLE))
        << "B has A's original byte for byte after asking again";
    EXPECT_EQ(b.value(original), "1");
    EXPECT_TRUE(eventually([&] { return b.rows("SELECT * " + wanted) == LibraryRows{}; }, SETTLE))
        << "the wish is fulfilled";
}

TEST_F(TwoLibraries, AStopEndsAViewingCopyComingDownAndDropsTheAsk)
{
    ASSERT_TRUE(startA());
    ASSERT_TRUE(startB(2));
    const auto photos = capture(1, 3000, 2000);
    ASSERT_EQ(photos.size(), 1u);
    const std::string photo = photos[0];
    ASSERT_TRUE(eventually([&] { return sameFiles(photos, "original-thumbnail"); }, SETTLE));
    ASSERT_TRUE(eventually([&] { return !renditionFiles(a, "original-display").empty(); }, SETTLE))
        << "A made its viewing copy";

    // Bodies stop after their first 64 KB: the viewing copy is caught as it comes.
    server.holdBodies(64u << 10);
    ASSERT_TRUE(b.ok("display " + photo + " 600")) << "Get the viewing copy";
    ASSERT_TRUE(server.waitForHeldBodies(1, SETTLE)) << "the viewing copy never came down";
    ASSERT_TRUE(b.ok("stop " + photo));
    EXPECT_TRUE(eventually(
        [&] {
            for (const std::string& line : b.logLines("INFO"))
                if (line.find("zqsync/pull: the display of " + photo + " stopped on this computer") !=
                    std::string::npos)
                    return true;
            return false;
        },
        SETTLE))
        << "the download went on after the stop";
    server.holdBodies(std::nullopt);

    const std::string display = "/photos/" + photo + "/renditions/original-display";
    const auto asked = [&] {
        size_t n = 0;
        for (const TestRequest& request : server.journal())
            n += request.path() == display && request.header("Authorization") == "Bearer " + tokenB;
        return n;
    };
    const size_t before = asked();
    ASSERT_TRUE(idleCycles(3, {tokenB}));
    EXPECT_EQ(asked(), before) << "the viewing copy was asked for again after the stop";
    EXPECT_TRUE(renditionFiles(b, "original-display").empty());
    EXPECT_EQ(b.value("SELECT count(*) FROM transfers WHERE kind = 'display';"), "0")
        << "the stopped download is listed as moving or failed";
    EXPECT_TRUE(partFiles(b.photoDir()).empty()) << "a staged part is left: " << partFiles(b.photoDir()).front();
}

// "Transfer the original here" starts the download at once, not at the puller's next cycle.
TEST_F(TwoLibraries, AWishForAnOriginalStartsItsDownloadAtOnce)
{
    ASSERT_TRUE(startA(2, true, QUIET_HOLDER));
    ASSERT_TRUE(startB(2, true, REAL_TIME));
    const auto photos = capture(1);
    ASSERT_EQ(photos.size(), 1u);
    const std::string photo = photos[0];
    ASSERT_TRUE(eventually([&] { return sameFiles(photos, "original-thumbnail"); }, SETTLE))
        << "B has the photo's thumbnail";

    const std::string download = "/photos/" + photo + "/download";
    const auto askedByB = [&] {
        for (const TestRequest& request : server.journal())
            if (request.path() == download && request.header("Authorization") == "Bearer " + tokenB)
                return true;
        return false;
    };
    ASSERT_FALSE(askedByB());
    ASSERT_TRUE(b.ok("original " + photo));
    EXPECT_TRUE(eventually(askedByB, PULL_CYCLE / 3)) << "the wish waited for the next pull cycle";
    EXPECT_TRUE(eventually([&] { return sameFiles(photos, "original"); }, SETTLE)) << "B has A's original";
}

// An original cut off by closing the library is asked for as soon as it opens again: the cut is no
// failed attempt, and neither is the server's "not there yet, ask again" while it fetches the file
// from its holder.
TEST_F(TwoLibraries, AnOriginalCutByClosingComesWithinOneCycleOfOpeningAgain)
{
    ASSERT_TRUE(startA(2, true, QUIET_HOLDER));
    const std::string photo = largeOriginalOnA();
    ASSERT_FALSE(photo.empty());
    const std::vector<std::string> photos{photo};

    server.setBodyPace(4ull << 20);
    ASSERT_TRUE(startB(4, true, REAL_TIME));
    const std::string wanted = "FROM pull_wanted WHERE photo_uuid = " + quoted(photo) + ";";
    ASSERT_TRUE(eventually(
        [&] { return b.value("SELECT 4 * bytes_done >= bytes_total AND bytes_total > 0 " + wanted) == "1"; }, SETTLE))
        << "the original never came a quarter of the way";
    ASSERT_TRUE(b.quit()) << "the window closes in the middle of the original";
    EXPECT_TRUE(largeFiles(b.photoDir()).empty()) << "a file is left: " << largeFiles(b.photoDir()).front();
    EXPECT_EQ(b.value("SELECT outcome || reason FROM transfers WHERE kind = 'original';"), "active")
        << "the close is told as a failure of its own, not as the end of the run";

    server.setBodyPace(0);
    ASSERT_TRUE(startB(4, true, REAL_TIME));
    EXPECT_TRUE(eventually([&] { return sameFiles(photos, "original"); }, PULL_CYCLE))
        << "B has A's original within a pull cycle of opening again: "
        << json(b.rows("SELECT outcome, attempts, last_attempt_at " + wanted).value_or(LibraryRows{})).dump();
}

TEST_F(TwoLibraries, HoldersOfAPhotoNameBothComputersAndTheAskerAsItself)
{
    ASSERT_TRUE(startA());
    ASSERT_TRUE(startB(4));
    const auto photos = capture(1);
    ASSERT_EQ(photos.size(), 1u);
    const std::string photo = photos[0];
    ASSERT_TRUE(eventually([&] { return sameFiles(photos, "original"); }, SETTLE)) << "B has the original";
    ASSERT_TRUE(eventually(
        [&] {
            auto holders = server.accounts().holders(ACCOUNT, photo, "original");
            std::sort(holders.begin(), holders.end());
            return holders == std::vector<std::string>{NODE_A, NODE_B};
        },
        SETTLE))
        << "B tells the server it holds the original it fetched";

    struct Asker {
        const char* name;
        SyncPeer& peer;
        LibraryRows expected; // device, is_you
    };
    const Asker askers[] = {
        {"A", a, {{NODE_A, "1"}, {NODE_B, "0"}}},
        {"B", b, {{NODE_A, "0"}, {NODE_B, "1"}}},
    };
    const std::string answered =
        "SELECT answered_at > 0, failed FROM holder_checks WHERE photo_uuid = " + quoted(photo) + ";";
    const std::string holders = "SELECT device_id, is_you FROM photo_holders WHERE photo_uuid = " + quoted(photo) +
                                " AND kind = 'original' ORDER BY device_id;";
    for (const Asker& asker : askers) {
        SCOPED_TRACE(asker.name);
        ASSERT_TRUE(asker.peer.ok("holders " + photo));
        EXPECT_TRUE(eventually([&] { return asker.peer.rows(answered) == LibraryRows{{"1", "0"}}; }, SETTLE));
        EXPECT_EQ(asker.peer.rows(holders), std::optional<LibraryRows>(asker.expected));
    }
}

TEST_F(TwoLibraries, EditsOnTheSecondReachTheFirstAndNothingEchoes)
{
    ASSERT_TRUE(startA());
    ASSERT_TRUE(startB());
    const auto photos = capture(2);
    ASSERT_EQ(photos.size(), 2u);
    ASSERT_TRUE(eventually([&] { return photosOf(b).size() == 2; }, SETTLE));

    ASSERT_TRUE(b.ok("rate " + photos[0] + " 4"));
    ASSERT_TRUE(b.ok("cull " + photos[1] + " 1"));
    EXPECT_TRUE(eventually(
        [&] {
            return a.value("SELECT rating FROM ratings WHERE photo_uuid = " + quoted(photos[0]) + ";") ==
                       std::optional<std::string>("4") &&
                   a.value("SELECT culled_at > 0 FROM ratings WHERE photo_uuid = " + quoted(photos[1]) + ";") ==
                       std::optional<std::string>("1");
        },
        SETTLE));
    expectSameRecords();

    // Settled once two passes of both pullers posted nothing; then two more must post nothing.
    auto settled = recordPosts();
    for (int round = 0; round < 10; ++round) {
        ASSERT_TRUE(idleCycles(2));
        const auto now = recordPosts();
        if (now == settled)
            break;
        settled = now;
    }
    ASSERT_TRUE(idleCycles(2));
    EXPECT_EQ(recordPosts(), settled) << "a record went back and forth";
    EXPECT_EQ(settled["/ratings"], 2u) << "each rating change is posted once, by the library that made it";
}

TEST_F(TwoLibraries, TheLaterWriteWinsOnBothSidesForRatingAndCullMarkApart)
{
    ASSERT_TRUE(startA());
    ASSERT_TRUE(startB());
    const auto photos = capture(1);
    ASSERT_EQ(photos.size(), 1u);
    const std::string photo = photos[0];
    ASSERT_TRUE(a.ok("cull " + photo + " 1"));
    ASSERT_TRUE(eventually(
        [&] {
            return b.value("SELECT culled_at > 0 FROM ratings WHERE photo_uuid = " + quoted(photo) + ";") ==
                   std::optional<std::string>("1");
        },
        SETTLE));

    // B goes offline: its library stays open without the server.
    ASSERT_TRUE(b.quit());
    ASSERT_TRUE(startB(2, false));
    ASSERT_TRUE(b.ok("rate " + photo + " 2")); // the older rating
    ASSERT_TRUE(a.ok("rate " + photo + " 5")); // the later rating
    ASSERT_TRUE(b.ok("cull " + photo + " 0")); // the later cull mark
    ASSERT_TRUE(b.quit());
    ASSERT_TRUE(startB());

    const std::string rating = "SELECT rating, culled_at > 0 FROM ratings WHERE photo_uuid = " + quoted(photo) + ";";
    const LibraryRows expected = {{"5", "0"}};
    EXPECT_TRUE(eventually([&] { return a.rows(rating) == expected && b.rows(rating) == expected; }, SETTLE))
        << "A: " << json(a.rows(rating).value_or(LibraryRows{})).dump()
        << " B: " << json(b.rows(rating).value_or(LibraryRows{})).dump();
    expectSameRecords();
}

TEST_F(TwoLibraries, ADeletionAndAnErasureOfFilesEverywhereReachTheOther)
{
    ASSERT_TRUE(startA());
    ASSERT_TRUE(startB());
    const auto photos = capture(2);
    ASSERT_EQ(photos.size(), 2u);
    ASSERT_TRUE(eventually([&] { return sameFiles(photos, "original-thumbnail"); }, SETTLE));
    const std::string removed = photos[0];
    const std::string erased = photos[1];

    // A photo B imported leaving its file where it was.
    TempDir card;
    const auto kept = card / "DSC_0042.JPG";
    writeFile(kept, cameraLikeJpeg(480, 320, 85, 42));
    ASSERT_TRUE(b.ok("scan " + card.str()));
    ASSERT_TRUE(eventually(
        [&] {
            return b.value("SELECT state != 'scanning' AND objects = 1 FROM import_sources WHERE source = " +
                           quoted(card.str()) + " OR path = " + quoted(card.str()) + ";") ==
                   std::optional<std::string>("1");
        },
        SETTLE));
    ASSERT_TRUE(b.ok("import " + card.str() + " in-place"));
    std::string inPlace;
    ASSERT_TRUE(eventually(
        [&] {
            inPlace = a.value("SELECT uuid FROM photos WHERE camera_filename = 'DSC_0042.JPG';").value_or("");
            return !inPlace.empty();
        },
        SETTLE))
        << "A has B's imported photo";
    std::map<std::string, std::string> thumbnails;
    ASSERT_TRUE(eventually(
        [&] {
            thumbnails = renditionFiles(b, "original-thumbnail");
            return !thumbnails[erased].empty() && !thumbnails[inPlace].empty();
        },
        SETTLE));

    ASSERT_TRUE(a.ok("delete " + removed));
    ASSERT_TRUE(a.ok("erase " + erased));
    ASSERT_TRUE(a.ok("erase " + inPlace));
    const auto gone = [&](const std::string& photo) {
        std::error_code ec;
        return b.value("SELECT files_deleted_at > 0 FROM photos WHERE uuid = " + quoted(photo) + ";") ==
                   std::optional<std::string>("1") &&
               !std::filesystem::exists(thumbnails.at(photo), ec);
    };
    EXPECT_TRUE(eventually(
        [&] {
            return b.value("SELECT deleted_at > 0 FROM photos WHERE uuid = " + quoted(removed) + ";") ==
                   std::optional<std::string>("1");
        },
        SETTLE))
        << "B marks the photo deleted";
    EXPECT_TRUE(eventually([&] { return gone(erased); }, SETTLE)) << "B removes its copy";
    // Each file goes before its row, so the rows can trail the files for a moment.
    EXPECT_TRUE(eventually(
        [&] {
            return b.value("SELECT count(*) FROM renditions WHERE photo_uuid = " + quoted(erased) + ";") ==
                   std::optional<std::string>("0");
        },
        SETTLE))
        << "B drops the erased photo's rows";
    EXPECT_TRUE(eventually([&] { return gone(inPlace); }, SETTLE)) << "B removes what it made of its own import";
    EXPECT_TRUE(std::filesystem::exists(kept)) << "the file left in place on B stays";
    expectSameRecords();
}

TEST_F(TwoLibraries, WhatIsShotWhileTheServerIsAwayArrivesOnceItReturns)
{
    ASSERT_TRUE(startA());
    ASSERT_TRUE(startB());
    const auto before = capture(1);
    ASSERT_EQ(before.size(), 1u);
    ASSERT_TRUE(eventually([&] { return photosOf(b).size() == 1; }, SETTLE));

    server.pause(true);
    const auto shot = capture(3);
    ASSERT_EQ(shot.size(), 3u);
    ASSERT_TRUE(a.ok("rate " + shot[0] + " 5"));
    // Each send the outage refuses is a warning; after a few of them (retries included) nothing of
    // the shoot may read as sent.
    const auto failures = [&] {
        size_t n = 0;
        for (const auto& line : a.logLines("WARNING"))
            n += line.find("zqsync: POST") != std::string::npos;
        return n;
    };
    ASSERT_TRUE(eventually([&] { return failures() >= 3; }, SETTLE));
    const std::string unsent = "SELECT count(*) FROM photos WHERE synced_at > 0 AND uuid IN (" + quoted(shot[0]) +
                               ", " + quoted(shot[1]) + ", " + quoted(shot[2]) + ");";
    EXPECT_EQ(a.value(unsent), "0") << "a photo the server never took reads as sent";
    EXPECT_EQ(a.value("SELECT synced_at FROM ratings WHERE photo_uuid = " + quoted(shot[0]) + ";"), "0");
    server.pause(false);

    EXPECT_TRUE(eventually(
        [&] {
            for (const auto& photo : shot) {
                if (!server.accounts().record(ACCOUNT, "/photos", photo) ||
                    !server.accounts().fileBytes(ACCOUNT, photo, "original-thumbnail"))
                    return false;
            }
            return a.value(unsent) == std::optional<std::string>("3");
        },
        SETTLE))
        << "the shoot reaches the server once it is back, no restart";
    expectSameRecords();
    EXPECT_TRUE(eventually([&] { return sameFiles(shot, "original-thumbnail"); }, SETTLE));
}

TEST_F(TwoLibraries, ARevokedTokenStopsBothLibrariesAsking)
{
    ASSERT_TRUE(startA());
    ASSERT_TRUE(startB());
    const auto photos = capture(1);
    ASSERT_EQ(photos.size(), 1u);
    ASSERT_TRUE(eventually([&] { return photosOf(b).size() == 1; }, SETTLE));

    server.accounts().revoke(tokenA);
    server.accounts().revoke(tokenB);
    // Something to send, for the pusher to meet the refusal as well as the puller.
    ASSERT_TRUE(a.ok("rate " + photos[0] + " 3"));
    ASSERT_TRUE(b.ok("rate " + photos[0] + " 1"));
    const std::string state = "SELECT sync_state FROM library;";
    EXPECT_TRUE(eventually(
        [&] {
            return a.value(state) == std::optional<std::string>("unauthorized") &&
                   b.value(state) == std::optional<std::string>("unauthorized");
        },
        SETTLE))
        << "A: " << a.value(state).value_or("?") << " B: " << b.value(state).value_or("?");

    // Stopped: over several heartbeats and pull cycles of the scaled schedule, not one request more.
    const size_t asked = server.journal().size();
    EXPECT_FALSE(server.waitForRequests(asked + 1, std::chrono::milliseconds(static_cast<int>(90'000 * SCALE))))
        << "a library went on asking: " << server.journal().back().method << " " << server.journal().back().target;
}

TEST_F(TwoLibraries, PhotosOfACameraNewToTheOtherAreListedThereWithTheirFiles)
{
    ASSERT_TRUE(startA());
    const auto photos = capture(2);
    ASSERT_EQ(photos.size(), 2u);
    ASSERT_TRUE(eventually(
        [&] {
            return std::all_of(photos.begin(), photos.end(), [&](const std::string& photo) {
                return server.accounts().record(ACCOUNT, "/photos", photo).has_value();
            });
        },
        SETTLE));
    // A server that keeps the originals itself hands them over at the first ask.
    for (const auto& [photo, path] : renditionFiles(a, "original")) {
        const std::vector<uint8_t> bytes = readFile(path);
        server.accounts().putFile(ACCOUNT, photo, "original", std::string(bytes.begin(), bytes.end()));
    }

    struct Case {
        const char* name;
        int level;
        const char* kind; // the file the level keeps
    };
    const Case cases[] = {
        {"thumbnails", 2, "original-thumbnail"},
        {"originals", 4, "original"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string node = "0190b2c4-7a10-7000-8000-0000000000c" + std::to_string(n++);
        const std::string token = server.accounts().addDevice(ACCOUNT, node, c.name);
        // The library's first look at the cameras misses A's camera, as when A's change notice
        // starts its pass between A's camera and A's photos reaching the server.
        auto missed = std::make_shared<std::atomic<bool>>(false);
        server.route("GET", "/api/cameras", [this, token, missed](const TestRequest& request) {
            TestReply reply;
            if (request.header("Authorization") == "Bearer " + token && !missed->exchange(true)) {
                reply.body = "[]";
                return reply;
            }
            reply.status = 500;
            server.accounts().handle(request, [&](TestReply answered) { reply = std::move(answered); });
            return reply;
        });
        SyncPeer other;
        ASSERT_TRUE(other.start(options(node, token, c.level)));
        ASSERT_TRUE(eventually([&] { return sameFiles(photos, c.kind, other); }, SETTLE)) << "the files came";

        zq::LibraryQueries queries;
        ASSERT_TRUE(queries.open(zq::String(other.databasePath()), ZQ_APP_QUERIES_FILE)) << queries.error();
        const auto listed = [&] {
            std::vector<std::string> ids;
            for (const auto& row : queries.run("library_page", {"newest", "[]", "[]", "0", "0", "0", "0", "plain"}))
                ids.push_back(row.at(0));
            std::sort(ids.begin(), ids.end());
            return ids;
        };
        std::vector<std::string> expected = photos;
        std::sort(expected.begin(), expected.end());
        EXPECT_TRUE(eventually([&] { return listed() == expected; }, SETTLE))
            << "the Photos page lists " << json(listed()).dump();
        const auto held = [&] {
            for (const auto& row : queries.run("library_holdings", {}))
                if (row.at(0) == c.kind)
                    return row.at(1);
            return std::string("0");
        };
        EXPECT_EQ(queries.run("library_count", {}), zq::QueryRows{{held()}})
            << "the account's count and the files here disagree";
        queries.close();
        EXPECT_TRUE(other.quit());
        EXPECT_TRUE(other.logLines("ERROR").empty());
    }
}

TEST_F(TwoLibraries, PairedAgainTheLibraryTellsTheServerOnceWhatItHolds)
{
    ASSERT_TRUE(startA());
    const auto photos = capture(2);
    ASSERT_EQ(photos.size(), 2u);
    const auto holdsEveryOriginal = [&](const std::string& device) {
        return std::all_of(photos.begin(), photos.end(), [&](const std::string& photo) {
            const auto holders = server.accounts().holders(ACCOUNT, photo, "original");
            return std::find(holders.begin(), holders.end(), device) != holders.end();
        });
    };
    ASSERT_TRUE(eventually([&] { return holdsEveryOriginal(NODE_A); }, SETTLE));

    // The token refused, then a new code: the server knows this computer as a new device.
    server.accounts().revoke(tokenA);
    ASSERT_TRUE(eventually([&] { return a.value("SELECT sync_state FROM library;") == "unauthorized"; }, SETTLE));
    ASSERT_TRUE(a.quit());
    const std::string NODE_A2 = "0190b2c4-7a10-7000-8000-0000000000a2";
    const SyncPeerOptions paired = options(NODE_A, server.accounts().addDevice(ACCOUNT, NODE_A2, "Studio"), 2);
    ASSERT_TRUE(a.start(paired));
    EXPECT_TRUE(eventually([&] { return holdsEveryOriginal(NODE_A2); }, SETTLE))
        << "the server does not know this computer holds its originals";

    // Told once: opening again under the same pairing sends none of the files again.
    ASSERT_TRUE(
        eventually([&] { return a.value("SELECT count(*) FROM renditions WHERE synced_at = 0;") == "0"; }, SETTLE));
    const auto renditionPosts = [&] {
        size_t n = 0;
        for (const TestRequest& request : server.journal())
            n += request.method == "POST" && request.path() == "/renditions" &&
                 request.header("Authorization") == "Bearer " + paired.token;
        return n;
    };
    ASSERT_TRUE(a.quit());
    const size_t told = renditionPosts();
    ASSERT_TRUE(a.start(paired));
    ASSERT_TRUE(idleCycles(2, {paired.token}));
    EXPECT_EQ(renditionPosts(), told) << "the files were announced again under the same pairing";
}

TEST_F(TwoLibraries, APhotoOfThisAccountPushedByAnotherIsRefusedAndStaysThere)
{
    // A photo recorded offline, then the library copied whole to a computer of another account.
    ASSERT_TRUE(startA(2, false));
    const auto photos = capture(1);
    ASSERT_EQ(photos.size(), 1u);
    ASSERT_TRUE(a.quit());
    SyncPeer c;
    std::filesystem::copy(std::filesystem::path(a.databasePath()).parent_path(),
                          std::filesystem::path(c.databasePath()).parent_path(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy(a.photoDir(), c.photoDir(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);

    ASSERT_TRUE(startA());
    ASSERT_TRUE(
        eventually([&] { return server.accounts().record(ACCOUNT, "/photos", photos[0]).has_value(); }, SETTLE));

    server.accounts().addAccount("acct-2");
    const std::string NODE_C = "0190b2c4-7a10-7000-8000-0000000000cc";
    SyncPeerOptions o = options(NODE_C, server.accounts().addDevice("acct-2", NODE_C, "Elsewhere"), 2);
    ASSERT_TRUE(c.start(o));
    const std::string sent = "SELECT synced_at > 0, deleted_at FROM photos WHERE uuid = " + quoted(photos[0]) + ";";
    EXPECT_TRUE(eventually(
        [&] {
            return c.rows(sent) == LibraryRows{{"1", "0"}};
        },
        SETTLE))
        << "C keeps its photo, not offered again";
    const auto refused = [&] {
        size_t n = 0;
        for (const TestRequest& request : server.journal())
            n += request.method == "POST" && request.path() == "/photos" &&
                 request.body.find(photos[0]) != std::string::npos &&
                 request.header("Authorization") == "Bearer " + o.token;
        return n;
    };
    EXPECT_GE(refused(), 1u);
    EXPECT_TRUE(server.accounts().record(ACCOUNT, "/photos", photos[0]).has_value());
    const auto warnings = c.logLines("WARNING");
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [&](const std::string& line) {
        return line.find("photo " + photos[0] + " for another account") != std::string::npos;
    }));
    // Each record that needs the photo (its files, its histogram) carries it once more and is
    // refused with it; then nothing of it is offered again.
    size_t settled = refused();
    for (int round = 0; round < 10; ++round) {
        ASSERT_TRUE(idleCycles(2, {tokenA, o.token}));
        if (refused() == settled)
            break;
        settled = refused();
    }
    ASSERT_TRUE(idleCycles(2, {tokenA, o.token}));
    EXPECT_EQ(refused(), settled) << "the refused photo is pushed again and again";
    EXPECT_TRUE(server.accounts().recordKeys("acct-2", "/photos").empty());
    EXPECT_TRUE(c.logLines("ERROR").empty());
}

} // namespace
} // namespace zqtest
