// The push side of sync against the in-process test server on loopback, with an added delay before
// every reply standing for the network and the server's own time. Three measures:
//
//   library  a library of N photos, each with its thumbnail (a file on disk), camera preview and
//            display copy, histogram, rating, one tag and the shoot's capture session, all unsent,
//            opened against the server: time from zqOpen until the account holds every record,
//            photos per second, and the POSTs the push took per photo (the server's journal,
//            counted once the pusher has gone quiet)
//   burst    the core open and synced, N photos with the same records written through the library
//            calls back to back: time from the first write until the account holds them all
//   resync   a library of N photos with the same records, all already sent, opened against the
//            server and resynced (the Resync request) while a cheap request (CheckPhotoHolders,
//            which touches no table) is sent every 5 ms until the Resync's own RequestDone (the
//            library marked unsent and queued): how long each one's RequestDone takes to
//            reach the application's callback, and whether the event queue dropped events (a
//            probe whose RequestDone never comes was dropped from the full queue: "lost")
//
//   sync_push [--photos N] [--burst N] [--library N] [--delays 0,20] [--only library|burst|resync]
//
// One core per process: the scenarios run one after another, each opening and closing the core on
// a fresh data folder with a server of its own. Prints one table; the load is the caller's to note.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "api/request_builders.h"
#include "base/platform.h"
#include "bench_support.h"
#include "db/db_cameras.h"
#include "db/db_connection.h"
#include "db/db_context.h"
#include "db/db_photos.h"
#include "db/db_ratings.h"
#include "db/db_renditions.h"
#include "db/db_sessions.h"
#include "db/db_tags.h"
#include "event/event_message.h"
#include "event/event_queue.h"
#include "support/temp_dir.h"
#include "support/test_accounts.h"
#include "support/test_server.h"
#include "zqlib.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const char* const ACCOUNT = "acct-bench";
const char* const DEVICE = "0190a8e0-0000-7000-8000-0000000000d1";
const char* const TAG = "studio";

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The log: the event queue's warnings counted and parsed, other warnings kept to be shown.
struct LogTally {
    std::mutex mutex;
    int depthWarnings = 0;
    uint64_t dropped = 0;
    std::vector<std::string> warnings;

    static void sink(void* user, ZqLogLevel level, int64_t, int32_t, const char* text)
    {
        if (level != ZQ_LOG_WARNING && level != ZQ_LOG_ERROR)
            return;
        auto* self = static_cast<LogTally*>(user);
        const std::string line = text;
        std::lock_guard lock(self->mutex);
        if (line.starts_with("event queue depth")) {
            ++self->depthWarnings;
        } else if (line.starts_with("event queue recovered - ")) {
            self->dropped += std::strtoull(line.c_str() + std::strlen("event queue recovered - "), nullptr, 10);
        } else {
            self->warnings.push_back(line);
        }
    }

    void reset()
    {
        std::lock_guard lock(mutex);
        depthWarnings = 0;
        dropped = 0;
        warnings.clear();
    }
};

// When each request's RequestDone reached the application's callback (the event thread).
struct Deliveries {
    std::mutex mutex;
    std::unordered_map<uint64_t, Clock::time_point> done;

    static void sink(void* user, const uint8_t* data, size_t size)
    {
        const auto event = zq::readEvent({data, size});
        if (!event || event->kind != zq::EventKind::RequestDone)
            return;
        const auto now = Clock::now();
        auto* self = static_cast<Deliveries*>(user);
        std::lock_guard lock(self->mutex);
        self->done.emplace(event->request, now);
    }

    std::optional<Clock::time_point> at(uint64_t id)
    {
        std::lock_guard lock(mutex);
        const auto it = done.find(id);
        return it == done.end() ? std::nullopt : std::optional(it->second);
    }

    void reset()
    {
        std::lock_guard lock(mutex);
        done.clear();
    }
};

LogTally g_log;
Deliveries g_deliveries;

// The texts ZqOptions points at; they outlive the core.
struct CoreConfig {
    std::string dataDir;
    std::string serverUrl; // empty: sync off
    std::string token;
};

// The core, open for the life of the object (or until close()).
class OpenCore {
public:
    explicit OpenCore(const CoreConfig& config)
    {
        static ZqOptions options;
        options = ZqOptions{};
        options.appName = "Quorin";
        options.dataDir = config.dataDir.c_str();
        options.photoDir = config.dataDir.c_str();
        options.logFn = &LogTally::sink;
        options.logUser = &g_log;
        options.eventFn = &Deliveries::sink;
        options.eventUser = &g_deliveries;
        options.transportFlags = ZQ_TRANSPORT_NO_BACKENDS;
        if (!config.serverUrl.empty()) {
            options.serverUrl = config.serverUrl.c_str();
            options.token = config.token.c_str();
            options.nodeUuid = DEVICE;
            options.nodeName = "Bench PC";
        }
        m_open = zqOpen(&options);
        if (!m_open)
            std::fprintf(stderr, "sync_push: zqOpen failed on %s\n", config.dataDir.c_str());
    }
    ~OpenCore() { close(); }
    OpenCore(const OpenCore&) = delete;
    OpenCore& operator=(const OpenCore&) = delete;

    bool isOpen() const { return m_open; }
    void close()
    {
        if (!m_open)
            return;
        m_open = false;
        zq::dbReleaseConnection();
        zqClose();
    }

private:
    bool m_open = false;
};

std::string photoUuid(int64_t n)
{
    return fmt::format("0190b000-0000-7000-8000-{:012d}", n);
}

// A shoot: its camera, its capture session and the thumbnail every photo gets.
struct Shoot {
    zq::String camera;
    zq::String session;
    zq::Bytes thumbnail;
};

std::optional<Shoot> startShoot(int64_t sessionSyncedAt)
{
    Shoot shoot;
    shoot.camera = zq::dbCameraUpsert({"", "Maker", "Body One"}, "SN1").value_or(zq::String());
    zq::CaptureSessionRow session;
    session.name = "Bench";
    session.photographer = "Bench";
    session.startedAt = zq::nowMicros();
    shoot.session = zq::dbCaptureSessionCreate(session).value_or(zq::String());
    if (shoot.camera.empty() || shoot.session.empty())
        return std::nullopt;
    if (sessionSyncedAt != 0 && !zq::dbCaptureSessionSetSyncedAt(shoot.session, sessionSyncedAt))
        return std::nullopt;
    // A thumbnail's size as the thumbnailer makes them (long edge 360, quality 85).
    shoot.thumbnail = zqbench::gradientJpeg(360, 240, 85);
    return shoot;
}

bool writeBytes(const std::string& path, const zq::Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// One photo with every record of it, in the order a capture writes them, each write its own
// transaction. With `syncedAt` set the photo is recorded as already on the server (seqnum n),
// otherwise as a capture made here. The thumbnail file is written unless `thumbnailPath` exists.
std::optional<zq::String> recordPhoto(const Shoot& shoot, int64_t n, const std::string& folder, int64_t syncedAt,
                                      const std::string& thumbnailPath)
{
    const int64_t now = zq::nowMicros();
    zq::PhotoRow row;
    row.cameraUuid = shoot.camera;
    row.cameraFilename = fmt::format("IMG_{:05d}.JPG", n);
    row.capturedAt = now;
    row.recordedAt = now;
    row.width = 6000;
    row.height = 4000;
    row.origin = zq::storedOrigin(zq::PhotoOrigin::Capture);
    std::optional<zq::PhotoRow> recorded;
    if (syncedAt != 0) {
        row.uuid = photoUuid(n);
        row.seqnum = n;
        recorded = zq::dbPhotoInsert(row, syncedAt);
    } else {
        recorded = zq::dbPhotoRecord(row);
    }
    if (!recorded)
        return std::nullopt;
    const std::optional<zq::String> uuid = recorded->uuid;
    bool ok = zq::dbPhotoSessionSet({*uuid, shoot.session, now});

    auto rendition = [&](std::string_view kind, int64_t bytes, uint32_t width, uint32_t height,
                         const std::string& path) {
        zq::RenditionRow r;
        r.photoUuid = *uuid;
        r.kind = zq::String(kind);
        r.byteSize = bytes;
        r.width = width;
        r.height = height;
        r.path = path;
        r.format = 1;
        r.cameraFilename = row.cameraFilename;
        return syncedAt != 0 ? zq::dbRenditionInsertSynced(r) : zq::dbRenditionInsert(r);
    };
    const std::string base = folder + "/" + uuid->str();
    const std::string thumbnail = thumbnailPath.empty() ? base + ".thumb.jpg" : thumbnailPath;
    if (!std::filesystem::exists(thumbnail))
        ok = ok && writeBytes(thumbnail, shoot.thumbnail);
    // The preview and display files are not read by the push: only their rows are written.
    ok = ok && rendition(zq::RENDITION_PREVIEW, 1'600'000, 1620, 1080, base + ".preview.jpg");
    ok = ok && rendition(zq::RENDITION_THUMBNAIL, static_cast<int64_t>(shoot.thumbnail.size()), 360, 240, thumbnail);
    ok = ok && rendition(zq::RENDITION_DISPLAY, 420'000, 1620, 1080, base + ".display.jpg");

    zq::HistogramRow histogram;
    histogram.photoUuid = *uuid;
    histogram.total = 256 * 100;
    for (auto* channel : {&histogram.red, &histogram.green, &histogram.blue, &histogram.luma})
        channel->assign(zq::HISTOGRAM_BINS, 100);
    ok = ok && (syncedAt != 0 ? zq::dbHistogramRecordSynced(histogram) : zq::dbHistogramRecord(histogram));
    ok = ok && zq::dbRatingSet({*uuid, 3, now, 0, 0});
    ok = ok && zq::dbTagAdd(zq::TagTarget::Photo, *uuid, TAG, now);
    if (syncedAt != 0) {
        ok = ok && zq::dbPhotoSessionSetSyncedAt(*uuid, syncedAt) && zq::dbRatingSetSyncedAt(*uuid, syncedAt) &&
             zq::dbTagSetSyncedAt(zq::TagTarget::Photo, *uuid, TAG, syncedAt);
    }
    if (!ok)
        return std::nullopt;
    return uuid;
}

// Whether the account holds every record of these photos and of their session.
class AccountCheck {
public:
    AccountCheck(zqtest::TestAccounts& accounts, std::string session) : m_accounts(accounts), m_session(session) {}

    void add(const std::string& photo) { m_photos.push_back(photo); }

    bool complete()
    {
        // Nothing stored has changed since the last look: still incomplete.
        const uint64_t sequence = m_accounts.changeSequence(ACCOUNT);
        if (sequence == m_lastSequence)
            return false;
        m_lastSequence = sequence;
        if (!has("/capture-sessions", {m_session}))
            return false;
        std::vector<std::string> photos, tags, renditions;
        for (const std::string& photo : m_photos) {
            photos.push_back(photo);
            tags.push_back("0|" + photo + "|" + TAG);
            for (std::string_view kind : {zq::RENDITION_PREVIEW, zq::RENDITION_THUMBNAIL, zq::RENDITION_DISPLAY})
                renditions.push_back(photo + "|" + std::string(kind));
        }
        // The records the queue sends last are looked at first.
        return has("/photo-histograms", photos) && has("/renditions", renditions) && has("/ratings", photos) &&
               has("/tags", tags) && has("/photo-sessions", photos) && has("/photos", photos);
    }

    // Waits up to `limit`, looking every millisecond.
    bool waitComplete(std::chrono::seconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (!complete()) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(milliseconds(1));
        }
        return true;
    }

private:
    bool has(const std::string& path, const std::vector<std::string>& keys)
    {
        const std::vector<std::string> stored = m_accounts.recordKeys(ACCOUNT, path);
        const std::set<std::string> set(stored.begin(), stored.end());
        return std::all_of(keys.begin(), keys.end(), [&](const std::string& key) { return set.count(key) > 0; });
    }

    zqtest::TestAccounts& m_accounts;
    std::string m_session;
    std::vector<std::string> m_photos;
    uint64_t m_lastSequence = 0;
};

// Waits until the server has had no request for `quiet`; the number journaled by then.
size_t waitQuiet(const zqtest::TestServer& server, milliseconds quiet)
{
    size_t seen = server.journal().size();
    while (server.waitForRequests(seen + 1, quiet))
        ++seen;
    return seen;
}

// POSTs from journal entry `from` on, by path.
std::map<std::string, size_t> postsByPath(const zqtest::TestServer& server, size_t from)
{
    std::map<std::string, size_t> out;
    const std::vector<zqtest::TestRequest> journal = server.journal();
    for (size_t i = from; i < journal.size(); ++i)
        if (journal[i].method == "POST")
            ++out[journal[i].path()];
    return out;
}

size_t total(const std::map<std::string, size_t>& posts)
{
    size_t sum = 0;
    for (const auto& [path, n] : posts)
        sum += n;
    return sum;
}

std::string perPhoto(const std::map<std::string, size_t>& posts, size_t photos)
{
    std::string out;
    for (const auto& [path, n] : posts)
        out += fmt::format("{}{} {:.2f}", out.empty() ? "" : ", ", path, double(n) / double(photos));
    return out;
}

// A server with the bench's account; the device's token comes back.
std::string prepareServer(zqtest::TestServer& server, milliseconds delay)
{
    server.accounts().addAccount(ACCOUNT);
    server.setReplyDelay(delay);
    return server.accounts().addDevice(ACCOUNT, DEVICE, "Bench PC");
}

void showWarnings()
{
    std::lock_guard lock(g_log.mutex);
    for (size_t i = 0; i < g_log.warnings.size() && i < 5; ++i)
        std::fprintf(stderr, "  warning: %s\n", g_log.warnings[i].c_str());
    if (g_log.warnings.size() > 5)
        std::fprintf(stderr, "  ... %zu warnings in all\n", g_log.warnings.size());
}

struct Row {
    std::string what;
    int delayMs = 0;
    std::string figures;
    std::string detail;
};
std::vector<Row> g_rows;

bool runLibrary(int photos, milliseconds delay)
{
    zqtest::TempDir dir;
    std::vector<std::string> uuids;
    std::string session;
    {
        OpenCore core({dir.str(), "", ""});
        if (!core.isOpen())
            return false;
        const std::optional<Shoot> shoot = startShoot(0);
        if (!shoot)
            return false;
        session = shoot->session.str();
        for (int n = 1; n <= photos; ++n) {
            const auto uuid = recordPhoto(*shoot, n, dir.str(), 0, "");
            if (!uuid)
                return false;
            uuids.push_back(uuid->str());
        }
    }

    zqtest::TestServer server;
    const std::string token = prepareServer(server, delay);
    AccountCheck check(server.accounts(), session);
    for (const std::string& uuid : uuids)
        check.add(uuid);
    g_log.reset();
    const CoreConfig config{dir.str(), server.baseUrl(), token};
    const auto start = Clock::now();
    OpenCore core(config);
    if (!core.isOpen())
        return false;
    const bool done = check.waitComplete(std::chrono::seconds(600));
    const double seconds = secondsSince(start);
    const size_t atDone = total(postsByPath(server, 0));
    waitQuiet(server, milliseconds(1000) + 5 * delay);
    const auto posts = postsByPath(server, 0);
    // Before the close, whose aborted exchange and relay are no part of the measure.
    showWarnings();
    core.close();
    if (!done) {
        std::fprintf(stderr, "library: the account never held all %d photos\n", photos);
        return false;
    }
    g_rows.push_back({fmt::format("push a {}-photo library", photos), int(delay.count()),
                      fmt::format("{:.2f} photos/s ({:.1f} s), {:.1f} POSTs/photo ({:.1f} when all held)",
                                  photos / seconds, seconds, double(total(posts)) / photos,
                                  double(atDone) / photos),
                      perPhoto(posts, photos)});
    return true;
}

bool runBurst(int photos, milliseconds delay)
{
    zqtest::TempDir dir;
    zqtest::TestServer server;
    const std::string token = prepareServer(server, delay);
    g_log.reset();
    OpenCore core({dir.str(), server.baseUrl(), token});
    if (!core.isOpen())
        return false;
    const std::optional<Shoot> shoot = startShoot(0);
    if (!shoot)
        return false;
    // The session and the node reach the server first, as they would before a shoot.
    waitQuiet(server, milliseconds(500) + 5 * delay);
    const size_t before = server.journal().size();

    AccountCheck check(server.accounts(), shoot->session.str());
    const auto start = Clock::now();
    for (int n = 1; n <= photos; ++n) {
        const auto uuid = recordPhoto(*shoot, n, dir.str(), 0, "");
        if (!uuid)
            return false;
        check.add(uuid->str());
    }
    const double recorded = secondsSince(start);
    const bool done = check.waitComplete(std::chrono::seconds(600));
    const double seconds = secondsSince(start);
    const size_t atDone = total(postsByPath(server, before));
    waitQuiet(server, milliseconds(1000) + 5 * delay);
    const auto posts = postsByPath(server, before);
    showWarnings();
    core.close();
    if (!done) {
        std::fprintf(stderr, "burst: the account never held all %d photos\n", photos);
        return false;
    }
    g_rows.push_back({fmt::format("{}-photo burst while open", photos), int(delay.count()),
                      fmt::format("all on the server {:.2f} s after the first write (written in {:.3f} s), "
                                  "{:.1f} POSTs/photo ({:.1f} when all held)",
                                  seconds, recorded, double(total(posts)) / photos, double(atDone) / photos),
                      perPhoto(posts, photos)});
    return true;
}

// A library of `photos` photos, all sent, in `folder`: one photo made through the library calls
// and copied row by row in SQL on a connection of its own (the event queue is closed, so the
// copies announce nothing). Every copy names the one thumbnail file.
bool seedSentLibrary(const std::string& folder, int photos)
{
    const int64_t stamp = zq::nowMicros();
    {
        OpenCore core({folder, "", ""});
        const std::optional<Shoot> shoot = core.isOpen() ? startShoot(stamp) : std::nullopt;
        if (!shoot || !recordPhoto(*shoot, 1, folder, stamp, folder + "/thumb.jpg"))
            return false;
    }

    zq::DbConnection connection;
    const std::string database = folder + "/quorin_db.sqlite";
    if (!connection.openPath(zq::String(database)))
        return false;
    const std::string first = photoUuid(1);
    // n(i, u): the copy's number and uuid, the template's uuid in t.
    const std::string numbers = fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < {}) ", photos);
    const std::string uuidOf = "printf('0190b000-0000-7000-8000-%012d', n.i)";
    const std::string sql = fmt::format(
        "BEGIN IMMEDIATE;"
        "{0} INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, recorded_at, width, height,"
        " source, format, capture_mode, capture_group, origin, synced_at)"
        " SELECT {1}, t.camera_id, n.i, printf('IMG_%06d.JPG', n.i), t.captured_at + n.i, t.recorded_at + n.i,"
        " t.width, t.height, t.source, t.format, t.capture_mode, t.capture_group, t.origin, t.synced_at"
        " FROM n, photos t WHERE t.uuid = '{2}';"
        "{0} INSERT INTO photo_sessions (photo_uuid, session_uuid, updated_at, synced_at)"
        " SELECT {1}, t.session_uuid, t.updated_at, t.synced_at FROM n, photo_sessions t WHERE t.photo_uuid = '{2}';"
        "{0} INSERT INTO renditions (photo_uuid, kind, byte_size, width, height, content_hash, path, format,"
        " camera_filename, synced_at, referenced)"
        " SELECT {1}, t.kind, t.byte_size, t.width, t.height, t.content_hash, t.path, t.format,"
        " t.camera_filename, t.synced_at, t.referenced FROM n, renditions t WHERE t.photo_uuid = '{2}';"
        "{0} INSERT INTO photo_histograms (photo_uuid, total, bins, synced_at)"
        " SELECT {1}, t.total, t.bins, t.synced_at FROM n, photo_histograms t WHERE t.photo_uuid = '{2}';"
        "{0} INSERT INTO ratings (photo_uuid, rating, updated_at, culled_at, culled_updated_at, synced_at)"
        " SELECT {1}, t.rating, t.updated_at, t.culled_at, t.culled_updated_at, t.synced_at"
        " FROM n, ratings t WHERE t.photo_uuid = '{2}';"
        "{0} INSERT INTO tags (target, target_uuid, tag, tag_key, created_at, deleted_at, synced_at)"
        " SELECT t.target, {1}, t.tag, t.tag_key, t.created_at, t.deleted_at, t.synced_at"
        " FROM n, tags t WHERE t.target = 0 AND t.target_uuid = '{2}';"
        "COMMIT;",
        numbers, uuidOf, first);
    if (!connection.exec(zq::String(sql)))
        return false;
    // Every row sent, every photo whole.
    for (const char* query :
         {"SELECT (SELECT count(*) FROM photos WHERE synced_at = 0) + (SELECT count(*) FROM renditions WHERE "
          "synced_at = 0) + (SELECT count(*) FROM tags WHERE synced_at = 0) + (SELECT count(*) FROM photo_sessions "
          "WHERE synced_at = 0) + (SELECT count(*) FROM ratings WHERE synced_at = 0) + (SELECT count(*) FROM "
          "photo_histograms WHERE synced_at = 0) + (SELECT count(*) FROM capture_sessions WHERE synced_at = 0)",
          "SELECT (SELECT count(*) FROM photos) * 8 - (SELECT count(*) FROM renditions) - (SELECT count(*) FROM "
          "tags WHERE target = 0) - (SELECT count(*) FROM photo_sessions) - (SELECT count(*) FROM ratings) - "
          "(SELECT count(*) FROM photo_histograms) - (SELECT count(*) FROM photos)"}) {
        zq::DbCursor cursor(connection.statement(query), nullptr);
        if (cursor.step() != zq::DbStep::Row || cursor.columnInt64(0) != 0) {
            std::fprintf(stderr, "resync: the seeded library is not whole and sent (%s)\n", query);
            return false;
        }
    }
    connection.close();
    return true;
}

struct Latencies {
    std::vector<double> ms;
    size_t lost = 0;
};

// Sends CheckPhotoHolders every `every` until `stop` says so, then collects when each
// RequestDone arrived; `grace` is how long a late one may still come.
template <class Stop> Latencies probe(milliseconds every, Stop stop, milliseconds grace)
{
    std::vector<std::pair<uint64_t, Clock::time_point>> sent;
    const std::string photo = photoUuid(1);
    for (auto next = Clock::now(); !stop(); next += every) {
        std::this_thread::sleep_until(next);
        const auto at = Clock::now();
        const uint64_t id = zq::sendCheckPhotoHolders(photo);
        if (id != 0)
            sent.emplace_back(id, at);
    }
    const auto deadline = Clock::now() + grace;
    while (Clock::now() < deadline && zq::eventQueueState().depth > 0)
        std::this_thread::sleep_for(milliseconds(5));
    std::this_thread::sleep_for(milliseconds(20));
    Latencies out;
    for (const auto& [id, at] : sent) {
        if (const auto done = g_deliveries.at(id))
            out.ms.push_back(std::chrono::duration<double, std::milli>(*done - at).count());
        else
            ++out.lost;
    }
    return out;
}

std::string describe(const Latencies& l)
{
    if (l.ms.empty())
        return fmt::format("no RequestDone arrived ({} lost)", l.lost);
    return fmt::format("p50 {:.2f} ms, p99 {:.2f} ms, max {:.1f} ms over {} probes, {} lost",
                       zqbench::percentile(l.ms, 0.5), zqbench::percentile(l.ms, 0.99),
                       *std::max_element(l.ms.begin(), l.ms.end()), l.ms.size() + l.lost, l.lost);
}

bool runResync(const std::string& seeded, int photos, milliseconds delay)
{
    zqtest::TempDir dir;
    std::filesystem::copy_file(seeded + "/quorin_db.sqlite", dir.str() + "/quorin_db.sqlite");
    zqtest::TestServer server;
    const std::string token = prepareServer(server, delay);
    g_log.reset();
    g_deliveries.reset();
    OpenCore core({dir.str(), server.baseUrl(), token});
    if (!core.isOpen())
        return false;
    // Nothing is unsent: only the node goes at open.
    waitQuiet(server, milliseconds(500) + 5 * delay);
    const size_t before = server.journal().size();
    const Latencies quiet = probe(
        milliseconds(5), [end = Clock::now() + std::chrono::seconds(1)] { return Clock::now() >= end; },
        std::chrono::seconds(5));

    std::atomic<bool> returned{false};
    std::atomic<double> resyncSeconds{0};
    std::atomic<uint64_t> resyncId{0};
    const auto start = Clock::now();
    std::thread resync([&] {
        resyncId = zq::sendResync();
        resyncSeconds = secondsSince(start);
        returned = true;
        zq::dbReleaseConnection();
    });
    // Until the resync's RequestDone has come (it is answered once the library is marked unsent and
    // queued on the pusher) and the queue has emptied after it, then a little longer.
    std::optional<Clock::time_point> drained;
    const auto limit = start + std::chrono::seconds(600);
    const Latencies during = probe(
        milliseconds(5),
        [&] {
            if (Clock::now() > limit)
                return true;
            if (!drained && returned && g_deliveries.at(resyncId.load()) && zq::eventQueueState().depth == 0)
                drained = Clock::now();
            return drained && Clock::now() - *drained > milliseconds(200);
        },
        std::chrono::seconds(30));
    resync.join();
    const double drainedAfter = drained ? std::chrono::duration<double>(*drained - start).count() : -1;
    const std::optional<Clock::time_point> answered = g_deliveries.at(resyncId.load());
    const double answeredAfter = answered ? std::chrono::duration<double>(*answered - start).count() : -1;
    if (resyncId == 0) {
        std::fprintf(stderr, "resync: the request was refused\n");
        return false;
    }
    const size_t pushed = server.journal().size() - before;
    int depthWarnings = 0;
    uint64_t dropped = 0;
    {
        std::lock_guard lock(g_log.mutex);
        depthWarnings = g_log.depthWarnings;
        dropped = g_log.dropped;
    }
    showWarnings();
    core.close();
    g_rows.push_back({fmt::format("event latency, resync of {} photos", photos), int(delay.count()),
                      describe(during),
                      fmt::format("resync call {:.2f} s, answered {:.2f} s and queue empty {:.2f} s after it was "
                                  "sent; {} event(s) dropped, {} depth warning(s); {} requests pushed meanwhile; "
                                  "idle before: {}",
                                  resyncSeconds.load(), answeredAfter, drainedAfter, dropped, depthWarnings, pushed,
                                  describe(quiet))});
    return true;
}

std::vector<int> parseList(const char* text)
{
    std::vector<int> out;
    for (const char* at = text; *at;) {
        char* end = nullptr;
        out.push_back(static_cast<int>(std::strtol(at, &end, 10)));
        at = *end == ',' ? end + 1 : end;
        if (end == at && *end != '\0')
            break;
    }
    return out;
}

int usage()
{
    std::fprintf(stderr, "usage: sync_push [--photos N] [--burst N] [--library N] [--delays 0,20] "
                         "[--only library|burst|resync]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int photos = 100;
    int burst = 10;
    int library = 100'000;
    std::vector<int> delays = {0, 20};
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage();
        const char* value = argv[++i];
        if (arg == "--photos")
            photos = std::atoi(value);
        else if (arg == "--burst")
            burst = std::atoi(value);
        else if (arg == "--library")
            library = std::atoi(value);
        else if (arg == "--delays")
            delays = parseList(value);
        else if (arg == "--only")
            only = value;
        else
            return usage();
    }
    if (photos < 1 || burst < 1 || library < 2 || delays.empty())
        return usage();

    bool ok = true;
    for (int delay : delays) {
        if (ok && (only.empty() || only == "library"))
            ok = runLibrary(photos, milliseconds(delay));
        if (ok && (only.empty() || only == "burst"))
            ok = runBurst(burst, milliseconds(delay));
    }
    if (ok && (only.empty() || only == "resync")) {
        zqtest::TempDir seeded;
        const auto start = Clock::now();
        ok = seedSentLibrary(seeded.str(), library);
        std::fprintf(stderr, "seeded %d sent photos in %.1f s\n", library, secondsSince(start));
        for (size_t i = 0; ok && i < delays.size(); ++i)
            ok = runResync(seeded.str(), library, milliseconds(delays[i]));
    }

    std::printf("%-36s %6s  %s\n", "measure", "delay", "figures");
    for (const Row& row : g_rows) {
        std::printf("%-36s %3d ms  %s\n", row.what.c_str(), row.delayMs, row.figures.c_str());
        std::printf("%-36s %6s    %s\n", "", "", row.detail.c_str());
    }
    if (!ok) {
        std::fprintf(stderr, "sync_push: a measure failed\n");
        return 1;
    }
    return 0;
}
