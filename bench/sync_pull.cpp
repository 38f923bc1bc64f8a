// The pull side of sync against the in-process test server on loopback. The account is filled
// through the server's own model, as another computer of the account would have pushed it, never
// through this library. Four measures:
//
//   records    N capture sessions, N tags and N ratings of photos this library already holds,
//              pulled at open: records applied per second (zqOpen until all are in the library)
//   first      an account of N photos (each with a rating, a tag and a histogram) synced by a new
//              library at level 1 and at level 2 (a thumbnail of about 30 KB each, held by the
//              server): time from zqOpen until the library holds every record of the account (the
//              session, each photo with its rating, tag and histogram) and at level 2 every thumbnail
//   original   one photo's 200 MB original asked for (WantDownload) on a library at level 1: time
//              until its rendition row is written, the peak resident size of the whole process over
//              the size just before the ask; then `curl -s -o` of the same URL plus `sync` of the
//              file, as a process of its own, timed around it (ours from the ask, so the cycle's
//              listings are in it; curl's with its process start)
//   idle       an account of N photos, all but M with a thumbnail; the library at level 2 synced,
//              then left alone: requests per minute by path, and thumbnails asked more than once
//   relay      the server asks this computer, over the relay WebSocket, for a 100 MB original it
//              holds, and the core POSTs it to /api/device/fetch-result: time from the ask until
//              the server has read the whole body, and the peak resident size over the size just
//              before; beside it `curl --data-binary @file` of the same file to the same URL as a
//              process of its own, timed around it
//
//   sync_pull [--only records|first|original|idle|relay] [--records N] [--photos N] [--levels 1,2]
//             [--original-mb N] [--relay-mb N] [--idle-photos N] [--idle-missing M]
//             [--idle-minutes N]
//
// One core per process: the measures run one after another, each on a fresh data folder with a
// server of its own. Prints one table; the load is the caller's to note.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/request_builders.h"
#include "bench_support.h"
#include "db/db_cameras.h"
#include "db/db_connection.h"
#include "db/db_context.h"
#include "db/db_renditions.h"
#include "test_accounts.h"
#include "test_server.h"
#include "zqlib.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using json = nlohmann::json;

const char* const ACCOUNT = "acct-bench";
const char* const DEVICE = "0190a8e0-0000-7000-8000-0000000000d1";
const char* const OTHER = "0190a8e0-0000-7000-8000-0000000000e2";
constexpr int64_t T0 = 1'700'000'000'000'000;

// A fresh folder under the temporary folder, removed with its contents at scope end.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zq-pull-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string str() const { return m_path.string(); }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string uuidOf(const char* group, int64_t n)
{
    return fmt::format("0190b000-{}-7000-8000-{:012d}", group, n);
}
std::string photoUuid(int64_t n)
{
    return uuidOf("0000", n);
}
std::string sessionUuid(int64_t n)
{
    return uuidOf("5555", n);
}

// Warnings and errors of the core, kept to be shown.
struct LogTally {
    std::mutex mutex;
    std::vector<std::string> warnings;

    static void sink(void* user, ZqLogLevel level, int64_t, int32_t, const char* text)
    {
        if (level != ZQ_LOG_WARNING && level != ZQ_LOG_ERROR)
            return;
        auto* self = static_cast<LogTally*>(user);
        std::lock_guard lock(self->mutex);
        self->warnings.emplace_back(text);
    }

    void show()
    {
        std::lock_guard lock(mutex);
        for (size_t i = 0; i < warnings.size() && i < 5; ++i)
            std::fprintf(stderr, "  warning: %s\n", warnings[i].c_str());
        if (warnings.size() > 5)
            std::fprintf(stderr, "  ... %zu warnings in all\n", warnings.size());
        warnings.clear();
    }
};
LogTally g_log;

// The core, open for the life of the object (or until close()).
class OpenCore {
public:
    OpenCore(const std::string& dataDir, const std::string& serverUrl, const std::string& token, int level)
        : m_dataDir(dataDir), m_serverUrl(serverUrl), m_token(token)
    {
        static ZqOptions options;
        options = ZqOptions{};
        options.appName = "Quorin";
        options.dataDir = m_dataDir.c_str();
        options.photoDir = m_dataDir.c_str();
        options.logFn = &LogTally::sink;
        options.logUser = &g_log;
        options.eventFn = [](void*, const uint8_t*, size_t) {};
        options.transportFlags = ZQ_TRANSPORT_NO_BACKENDS;
        options.serverUrl = m_serverUrl.c_str();
        options.token = m_token.c_str();
        options.nodeUuid = DEVICE;
        options.nodeName = "Bench PC";
        options.syncLevel = static_cast<uint8_t>(level);
        m_open = zqOpen(&options);
        if (!m_open)
            std::fprintf(stderr, "sync_pull: zqOpen failed on %s\n", m_dataDir.c_str());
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
    std::string m_dataDir;
    std::string m_serverUrl;
    std::string m_token;
    bool m_open = false;
};

// Counts read from the library on a read-only connection of the bench's own.
class LibraryReader {
public:
    explicit LibraryReader(const std::string& dataDir) : m_path(dataDir + "/quorin_db.sqlite") {}
    ~LibraryReader()
    {
        if (m_db)
            sqlite3_close(m_db);
    }
    LibraryReader(const LibraryReader&) = delete;
    LibraryReader& operator=(const LibraryReader&) = delete;

    // -1 while the library cannot be read yet.
    int64_t count(const std::string& sql)
    {
        if (!m_db) {
            if (sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
                sqlite3_close(m_db);
                m_db = nullptr;
                return -1;
            }
            sqlite3_busy_timeout(m_db, 2000);
        }
        sqlite3_stmt* st = nullptr;
        int64_t value = -1;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            value = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return value;
    }

    // Waits until every query counts at least its number, looking every `every`; false at `limit`.
    bool waitCounts(const std::vector<std::pair<std::string, int64_t>>& wanted, milliseconds every,
                    std::chrono::seconds limit)
    {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            bool all = true;
            for (const auto& [sql, n] : wanted) {
                if (count(sql) < n) {
                    all = false;
                    break;
                }
            }
            if (all)
                return true;
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(every);
        }
    }

private:
    std::string m_path;
    sqlite3* m_db = nullptr;
};

// The account as another computer of it pushed it, written straight into the server's model.
class Seeder {
public:
    explicit Seeder(zqtest::TestServer& server) : m_accounts(server.accounts())
    {
        m_accounts.addAccount(ACCOUNT);
        m_token = m_accounts.addDevice(ACCOUNT, OTHER, "Laptop");
        camera = zq::cameraUuid("Maker", "Body", "77").str();
        push("/camera-models", {{"uuid", "model-1"}, {"make", "Maker"}, {"model", "Body"}});
        push("/cameras", {{"uuid", camera}, {"model_uuid", "model-1"}, {"serial", "77"}});
    }

    bool push(const std::string& path, const json& body)
    {
        zqtest::TestRequest request;
        request.method = "POST";
        request.target = path;
        request.headers = {{"Authorization", "Bearer " + m_token}, {"Content-Type", "application/json"}};
        request.body = body.dump();
        request.bodySize = request.body.size();
        int status = 0;
        const bool handled = m_accounts.handle(request, [&](zqtest::TestReply reply) { status = reply.status; });
        if (!handled || status != 200) {
            std::fprintf(stderr, "sync_pull: seeding %s answered %d\n", path.c_str(), status);
            m_ok = false;
        }
        return m_ok;
    }

    void photo(int64_t n)
    {
        push("/photos", {{"uuid", photoUuid(n)},
                         {"camera_uuid", camera},
                         {"seqnum", n},
                         {"camera_filename", fmt::format("IMG_{:05d}.JPG", n % 100000)},
                         {"captured_at", T0 + n},
                         {"recorded_at", T0 + n},
                         {"width", 6000},
                         {"height", 4000},
                         {"tags", json::array()},
                         {"deleted_at", 0},
                         {"files_deleted_at", 0},
                         {"origin", 0}});
    }
    void rating(int64_t n, int rating)
    {
        push("/ratings", {{"photo_uuid", photoUuid(n)},
                          {"rating", rating},
                          {"updated_at", T0 + 1000 + n},
                          {"culled_at", 0},
                          {"culled_updated_at", 0}});
    }
    void tag(int64_t n, const std::string& tag)
    {
        push("/tags",
             {{"target", 0}, {"target_uuid", photoUuid(n)}, {"tag", tag}, {"created_at", T0 + n}, {"deleted_at", 0}});
    }
    void session(int64_t n)
    {
        push("/capture-sessions", {{"uuid", sessionUuid(n)},
                                   {"number", n},
                                   {"name", fmt::format("Shoot {}", n)},
                                   {"photographer", "Bench"},
                                   {"started_at", T0 + n},
                                   {"deleted_at", 0}});
    }
    void histogram(int64_t n)
    {
        const json channel = json(std::vector<uint32_t>(256, 100));
        push("/photo-histograms", {{"photo_uuid", photoUuid(n)},
                                   {"total", 25600},
                                   {"red", channel},
                                   {"green", channel},
                                   {"blue", channel},
                                   {"luma", channel}});
    }
    void thumbnail(int64_t n, const std::string& bytes)
    {
        m_accounts.putFile(ACCOUNT, photoUuid(n), "original-thumbnail", bytes);
    }

    bool ok() const { return m_ok; }
    std::string camera;

private:
    zqtest::TestAccounts& m_accounts;
    std::string m_token;
    bool m_ok = true;
};

// A thumbnail-sized JPEG of about `target` bytes: noise keeps the encoder from shrinking it.
std::string thumbnailJpeg(size_t target)
{
    const uint32_t W = 360, H = 240;
    std::mt19937 random(7);
    for (int quality = 95; quality >= 40; quality -= 5) {
        std::vector<uint8_t> rgb(size_t(W) * H * 3);
        for (size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = static_cast<uint8_t>((i * 7 / 3) % 256 ^ (random() % 48));
        const zq::Bytes jpeg = zq::jpegEncode(rgb, W, H, quality);
        if (jpeg.size() <= target || quality == 40)
            return std::string(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    }
    return {};
}

std::string prepareDevice(zqtest::TestServer& server)
{
    return server.accounts().addDevice(ACCOUNT, DEVICE, "Bench PC");
}

struct Row {
    std::string what;
    std::string figures;
    std::string detail;
};
std::vector<Row> g_rows;

// Kept for the table, and shown at once: a long run's earlier figures survive a later failure.
void addRow(Row row)
{
    std::fprintf(stderr, "%s: %s\n", row.what.c_str(), row.figures.c_str());
    g_rows.push_back(std::move(row));
}

std::string countOf(const std::string& table, const std::string& where = "")
{
    return fmt::format("SELECT count(*) FROM {}{}{};", table, where.empty() ? "" : " WHERE ", where);
}

bool runRecords(int n)
{
    TempDir dir;
    zqtest::TestServer server;
    Seeder seed(server);
    const std::string token = prepareDevice(server);
    for (int i = 1; i <= n; ++i)
        seed.photo(i);
    // The library takes the photos first, at level 1, and is closed.
    {
        OpenCore core(dir.str(), server.baseUrl(), token, 1);
        LibraryReader library(dir.str());
        if (!core.isOpen() ||
            !library.waitCounts({{countOf("photos"), n}}, milliseconds(50), std::chrono::seconds(600)))
            return false;
    }
    const auto seedStart = Clock::now();
    for (int i = 1; i <= n; ++i) {
        seed.session(i);
        seed.tag(i, "pulled");
        seed.rating(i, 4);
    }
    if (!seed.ok())
        return false;
    const double seeded = secondsSince(seedStart);
    const size_t before = server.journal().size();

    LibraryReader library(dir.str());
    const auto start = Clock::now();
    OpenCore core(dir.str(), server.baseUrl(), token, 1);
    if (!core.isOpen())
        return false;
    const bool done = library.waitCounts({{countOf("capture_sessions"), n},
                                          {countOf("tags", "tag = 'pulled'"), n},
                                          {countOf("ratings", "rating = 4"), n}},
                                         milliseconds(5), std::chrono::seconds(600));
    const double seconds = secondsSince(start);
    g_log.show();
    core.close();
    if (!done) {
        std::fprintf(stderr, "records: the library never held all %d of each\n", n);
        return false;
    }
    const std::vector<zqtest::TestRequest> journal = server.journal();
    std::map<std::string, size_t> gets;
    for (size_t i = before; i < journal.size(); ++i)
        if (journal[i].method == "GET")
            ++gets[journal[i].path()];
    std::string listed;
    for (const auto& [path, count] : gets)
        listed += fmt::format("{}{} {}", listed.empty() ? "" : ", ", path, count);
    addRow({fmt::format("records: {} sessions, tags, ratings", n),
            fmt::format("{:.0f} records/s ({} in {:.2f} s from zqOpen)", 3.0 * n / seconds, 3 * n, seconds),
            fmt::format("GETs: {}; seeding took {:.1f} s", listed, seeded)});
    return true;
}

bool runFirst(int n, int level, const std::string& thumbnail)
{
    TempDir dir;
    zqtest::TestServer server;
    Seeder seed(server);
    const std::string token = prepareDevice(server);
    const auto seedStart = Clock::now();
    seed.session(1);
    for (int i = 1; i <= n; ++i) {
        seed.photo(i);
        seed.rating(i, 3);
        seed.tag(i, "shoot");
        seed.histogram(i);
        if (level >= 2)
            seed.thumbnail(i, thumbnail);
    }
    if (!seed.ok())
        return false;
    const double seeded = secondsSince(seedStart);

    LibraryReader library(dir.str());
    // Complete: every record the account holds, not only the photos.
    std::vector<std::pair<std::string, int64_t>> wanted = {{countOf("capture_sessions"), 1},
                                                           {countOf("tags", "tag = 'shoot'"), n},
                                                           {countOf("photo_histograms"), n},
                                                           {countOf("ratings", "rating = 3"), n},
                                                           {countOf("photos"), n}};
    if (level >= 2)
        wanted.emplace_back(countOf("renditions", "kind = 'original-thumbnail'"), n);
    const auto start = Clock::now();
    OpenCore core(dir.str(), server.baseUrl(), token, level);
    if (!core.isOpen())
        return false;
    // Looked at seldom: a count over the renditions is a scan, and a reader holds back checkpoints.
    const bool done = library.waitCounts(wanted, milliseconds(500), std::chrono::seconds(900));
    const double seconds = secondsSince(start);
    const size_t requests = server.journal().size();
    g_log.show();
    core.close();
    if (!done) {
        std::fprintf(stderr, "first: the library never held all %d photos at level %d\n", n, level);
        return false;
    }
    addRow({fmt::format("first sync, {} photos, level {}", n, level),
            fmt::format("{:.1f} s ({:.0f} photos/s)", seconds, n / seconds),
            fmt::format("{} requests; thumbnail {} bytes; seeding took {:.1f} s", requests,
                        level >= 2 ? thumbnail.size() : 0, seeded)});
    return true;
}

// Wall time of a shell command.
std::optional<double> timeCommand(const std::string& command)
{
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0)
        return std::nullopt;
    return secondsSince(start);
}

// A file of random bytes.
void writeRandomFile(const std::string& path, uint64_t size)
{
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(11);
    std::vector<uint64_t> block(1 << 16);
    for (uint64_t written = 0; written < size; written += block.size() * 8) {
        for (uint64_t& word : block)
            word = random();
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(std::min<uint64_t>(block.size() * 8, size - written)));
    }
}

bool runOriginal(int megabytes, int rounds)
{
    TempDir files;
    const std::string big = (files / "original.bin").string();
    const uint64_t size = uint64_t(megabytes) * 1'000'000;
    writeRandomFile(big, size);
    std::vector<double> ours, fromGet, curls, peaks;
    for (int round = 0; round < rounds; ++round) {
        TempDir dir;
        zqtest::TestServerOptions options;
        options.journal = false;
        zqtest::TestServer server(options);
        Seeder seed(server);
        const std::string token = prepareDevice(server);
        seed.photo(1);
        // Streamed from disk by the server, so that its own memory stays out of the peak.
        std::mutex asked;
        std::optional<Clock::time_point> getAt;
        server.route("GET", "/photos/" + photoUuid(1) + "/download", [&](const zqtest::TestRequest&) {
            {
                std::lock_guard lock(asked);
                getAt = Clock::now();
            }
            zqtest::TestReply reply;
            reply.headers = {{"Content-Type", "application/octet-stream"}};
            reply.bodyFile = big;
            return reply;
        });
        const std::string url = server.baseUrl() + "/photos/" + photoUuid(1) + "/download";

        auto curl = [&]() -> bool {
            const std::string out = (dir / "curl.bin").string();
            const auto seconds = timeCommand(fmt::format(
                "curl -s -f -o '{}' -H 'Authorization: Bearer {}' '{}' && sync '{}'", out, token, url, out));
            if (!seconds || std::filesystem::file_size(out) != size)
                return false;
            curls.push_back(*seconds);
            std::filesystem::remove(out);
            return true;
        };
        // Alternate which goes first.
        if (round % 2 == 1 && !curl())
            return false;

        LibraryReader library(dir.str());
        OpenCore core(dir.str(), server.baseUrl(), token, 1);
        if (!core.isOpen() || !library.waitCounts({{countOf("photos"), 1}}, milliseconds(20), std::chrono::seconds(60)))
            return false;
        // The first pass is over once the photo is in; let the puller go back to its wait.
        std::this_thread::sleep_for(milliseconds(500));
        const long baseline = zqbench::statusKb("VmRSS");
        zqbench::resetPeak();
        const auto start = Clock::now();
        if (zq::sendWantDownload(photoUuid(1)) == 0)
            return false;
        // An ask is taken at the puller's next cycle; a change on the account (here a rating from
        // the other computer, told through the relay) starts one now.
        seed.rating(1, 5);
        const bool done = library.waitCounts({{countOf("renditions", "kind = 'original'"), 1}}, milliseconds(5),
                                             std::chrono::seconds(600));
        const double seconds = secondsSince(start);
        const long peak = zqbench::statusKb("VmHWM");
        g_log.show();
        core.close();
        if (!done) {
            std::fprintf(stderr, "original: never written\n");
            return false;
        }
        ours.push_back(seconds);
        {
            std::lock_guard lock(asked);
            if (getAt)
                fromGet.push_back(seconds - std::chrono::duration<double>(*getAt - start).count());
        }
        peaks.push_back(double(peak - baseline) / 1024.0);
        if (round % 2 == 0 && !curl())
            return false;
    }
    const double mb = double(size) / 1e6;
    const double ourMedian = zqbench::percentile(ours, 0.5);
    const double curlMedian = zqbench::percentile(curls, 0.5);
    std::string each;
    for (size_t i = 0; i < ours.size(); ++i)
        each += fmt::format("{}{:.2f}/{:.2f} s, +{:.1f} MB", each.empty() ? "" : "; ", ours[i], curls[i], peaks[i]);
    addRow(
        {fmt::format("original of {} MB", megabytes),
         fmt::format("ours {:.0f} MB/s, curl+sync {:.0f} MB/s: {:.2f} of curl; peak +{:.1f} MB (medians "
                     "of {})",
                     mb / ourMedian, mb / curlMedian, curlMedian / ourMedian, zqbench::percentile(peaks, 0.5), rounds),
         fmt::format("from the GET's arrival {:.0f} MB/s; ask-to-written/curl, peak over baseline, each "
                     "round: {}",
                     fromGet.empty() ? 0.0 : mb / zqbench::percentile(fromGet, 0.5), each)});
    return true;
}

bool runRelay(int megabytes, int rounds)
{
    TempDir files;
    const std::string big = (files / "original.bin").string();
    const uint64_t size = uint64_t(megabytes) * 1'000'000;
    writeRandomFile(big, size);
    // Both sides read the file from the page cache.
    {
        std::ifstream warm(big, std::ios::binary);
        std::vector<char> sink(1 << 20);
        while (warm.read(sink.data(), static_cast<std::streamsize>(sink.size())))
            ;
    }
    std::vector<double> ours, curls, peaks;
    for (int round = 0; round < rounds; ++round) {
        TempDir dir;
        zqtest::TestServerOptions options;
        options.journal = false;
        options.bodyLimit = 0; // the server reads the bodies and keeps none
        options.journalBodyLimit = 0;
        zqtest::TestServer server(options);
        Seeder seed(server);
        const std::string token = prepareDevice(server);
        seed.photo(1);
        std::mutex mutex;
        std::condition_variable arrived;
        std::map<std::string, uint64_t> bodies; // request id -> bytes the server read
        server.route("POST", "/api/device/fetch-result", [&](const zqtest::TestRequest& request) {
            {
                std::lock_guard lock(mutex);
                bodies[request.header("X-Relay-Request-Id").value_or("")] = request.bodySize;
            }
            arrived.notify_all();
            return zqtest::TestReply{};
        });
        const auto waitBody = [&](const std::string& id) {
            std::unique_lock lock(mutex);
            return arrived.wait_for(lock, std::chrono::seconds(600), [&] { return bodies.contains(id); }) &&
                   bodies[id] == size;
        };
        const std::string url = server.baseUrl() + "/api/device/fetch-result";

        auto curl = [&]() -> bool {
            const std::string id = fmt::format("curl-{}", round);
            const auto seconds =
                timeCommand(fmt::format("curl -s -f -o /dev/null --data-binary '@{}' -H 'Authorization: Bearer {}' "
                                        "-H 'Content-Type: application/octet-stream' -H 'X-Relay-Request-Id: {}' '{}'",
                                        big, token, id, url));
            if (!seconds || !waitBody(id))
                return false;
            curls.push_back(*seconds);
            return true;
        };
        if (round % 2 == 1 && !curl())
            return false;

        LibraryReader library(dir.str());
        OpenCore core(dir.str(), server.baseUrl(), token, 1);
        if (!core.isOpen() ||
            !library.waitCounts({{countOf("photos"), 1}}, milliseconds(20), std::chrono::seconds(60)) ||
            !server.waitForDevices(1, std::chrono::seconds(30)))
            return false;
        // This computer holds the original (the bench's file, recorded as the photo's).
        zq::RenditionRow row;
        row.photoUuid = zq::String(photoUuid(1));
        row.kind = zq::String("original");
        row.byteSize = static_cast<int64_t>(size);
        row.path = zq::String(big);
        row.cameraFilename = zq::String("IMG_00001.JPG");
        if (!zq::dbRenditionInsertSynced(row))
            return false;
        std::this_thread::sleep_for(milliseconds(500));
        const long baseline = zqbench::statusKb("VmRSS");
        zqbench::resetPeak();
        const std::string id = fmt::format("relay-{}", round);
        const auto start = Clock::now();
        if (!server.sendText(
                json{{"type", "fetch"}, {"request_id", id}, {"photo_uuid", photoUuid(1)}, {"kind", "original"}}.dump()))
            return false;
        const bool done = waitBody(id);
        const double seconds = secondsSince(start);
        const long peak = zqbench::statusKb("VmHWM");
        g_log.show();
        core.close();
        if (!done) {
            std::fprintf(stderr, "relay: the whole file never arrived\n");
            return false;
        }
        ours.push_back(seconds);
        peaks.push_back(double(peak - baseline) / 1024.0);
        if (round % 2 == 0 && !curl())
            return false;
    }
    const double mb = double(size) / 1e6;
    const double ourMedian = zqbench::percentile(ours, 0.5);
    const double curlMedian = zqbench::percentile(curls, 0.5);
    std::string each;
    for (size_t i = 0; i < ours.size(); ++i)
        each += fmt::format("{}{:.3f}/{:.3f} s, +{:.1f} MB", each.empty() ? "" : "; ", ours[i], curls[i], peaks[i]);
    addRow(
        {fmt::format("relay upload of {} MB", megabytes),
         fmt::format("ours {:.0f} MB/s, curl --data-binary {:.0f} MB/s: {:.2f} of curl; peak +{:.1f} MB (medians "
                     "of {})",
                     mb / ourMedian, mb / curlMedian, curlMedian / ourMedian, zqbench::percentile(peaks, 0.5), rounds),
         fmt::format("ask-to-body-read/curl process, peak over baseline, each round: {}", each)});
    return true;
}

bool runIdle(int n, int missing, int minutes, const std::string& thumbnail)
{
    TempDir dir;
    zqtest::TestServer server;
    Seeder seed(server);
    const std::string token = prepareDevice(server);
    seed.session(1);
    for (int i = 1; i <= n; ++i) {
        seed.photo(i);
        seed.rating(i, 3);
        seed.tag(i, "shoot");
        seed.histogram(i);
        if (i > missing)
            seed.thumbnail(i, thumbnail);
    }
    if (!seed.ok())
        return false;
    LibraryReader library(dir.str());
    OpenCore core(dir.str(), server.baseUrl(), token, 2);
    if (!core.isOpen() || !library.waitCounts({{countOf("photos"), n},
                                               {countOf("renditions", "kind = 'original-thumbnail'"), n - missing}},
                                              milliseconds(50), std::chrono::seconds(600)))
        return false;
    // Settled: what the first sync asked is done; from here on the computer is idle.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const size_t from = server.journal().size();
    const auto start = Clock::now();
    std::vector<std::pair<double, std::string>> seen; // seconds into the window, "METHOD path"
    size_t at = from;
    const auto end = start + std::chrono::minutes(minutes);
    while (Clock::now() < end) {
        server.waitForRequests(at + 1, milliseconds(200));
        const std::vector<zqtest::TestRequest> journal = server.journal();
        for (; at < journal.size(); ++at)
            seen.emplace_back(secondsSince(start), journal[at].method + " " + journal[at].path());
    }
    g_log.show();
    core.close();

    std::map<std::string, size_t> byPath;
    std::map<std::string, size_t> thumbnails;
    std::vector<size_t> perMinute(size_t(minutes), 0);
    for (const auto& [when, what] : seen) {
        if (what.starts_with("GET /thumbnails/")) {
            ++thumbnails[what];
            ++byPath["GET /thumbnails/*"];
        } else {
            ++byPath[what];
        }
        ++perMinute[std::min(size_t(when / 60), perMinute.size() - 1)];
    }
    const size_t repeated =
        std::count_if(thumbnails.begin(), thumbnails.end(), [](const auto& entry) { return entry.second > 1; });
    std::string paths, minutesText, times;
    for (const auto& [path, count] : byPath)
        paths += fmt::format("{}{} {:.1f}/min", paths.empty() ? "" : ", ", path, double(count) / minutes);
    for (size_t count : perMinute)
        minutesText += fmt::format("{}{}", minutesText.empty() ? "" : " ", count);
    for (const auto& [when, what] : seen)
        if (what == "GET /api/photos")
            times += fmt::format("{}{:.0f}", times.empty() ? "" : " ", when);
    addRow({fmt::format("idle, {} photos, {} without thumbnail, {} min", n, missing, minutes),
            fmt::format("{:.1f} requests/min (by minute: {}); {} thumbnail(s) asked more than once, {} "
                        "thumbnail GETs in all",
                        double(seen.size()) / minutes, minutesText, repeated, byPath["GET /thumbnails/*"]),
            fmt::format("{}; photo listings at s: {}", paths, times)});
    return true;
}

std::vector<int> parseList(const char* text)
{
    std::vector<int> out;
    for (const char* at = text; *at;) {
        char* end = nullptr;
        out.push_back(static_cast<int>(std::strtol(at, &end, 10)));
        if (end == at)
            break;
        at = *end == ',' ? end + 1 : end;
    }
    return out;
}

int usage()
{
    std::fprintf(stderr, "usage: sync_pull [--only records|first|original|idle|relay] [--records N] [--photos N] "
                         "[--levels 1,2] [--original-mb N] [--relay-mb N] [--rounds N] [--idle-photos N] "
                         "[--idle-missing M] [--idle-minutes N]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int records = 10'000;
    int photos = 50'000;
    std::vector<int> levels = {1, 2};
    int originalMb = 200;
    int relayMb = 100;
    int rounds = 3;
    int idlePhotos = 1'000;
    int idleMissing = 10;
    int idleMinutes = 4;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage();
        const char* value = argv[++i];
        if (arg == "--records")
            records = std::atoi(value);
        else if (arg == "--photos")
            photos = std::atoi(value);
        else if (arg == "--levels")
            levels = parseList(value);
        else if (arg == "--original-mb")
            originalMb = std::atoi(value);
        else if (arg == "--relay-mb")
            relayMb = std::atoi(value);
        else if (arg == "--rounds")
            rounds = std::atoi(value);
        else if (arg == "--idle-photos")
            idlePhotos = std::atoi(value);
        else if (arg == "--idle-missing")
            idleMissing = std::atoi(value);
        else if (arg == "--idle-minutes")
            idleMinutes = std::atoi(value);
        else if (arg == "--only")
            only = value;
        else
            return usage();
    }
    if (records < 1 || photos < 1 || originalMb < 1 || relayMb < 1 || rounds < 1 || idlePhotos < 1 || idleMissing < 0 ||
        idleMissing >= idlePhotos || idleMinutes < 1)
        return usage();

    const std::string thumbnail = thumbnailJpeg(30'000);
    bool ok = true;
    if (ok && (only.empty() || only == "records"))
        ok = runRecords(records);
    for (size_t i = 0; ok && (only.empty() || only == "first") && i < levels.size(); ++i)
        ok = runFirst(photos, levels[i], thumbnail);
    if (ok && (only.empty() || only == "original"))
        ok = runOriginal(originalMb, rounds);
    if (ok && (only.empty() || only == "relay"))
        ok = runRelay(relayMb, rounds);
    if (ok && (only.empty() || only == "idle"))
        ok = runIdle(idlePhotos, idleMissing, idleMinutes, thumbnail);

    std::printf("%-44s %s\n", "measure", "figures");
    for (const Row& row : g_rows) {
        std::printf("%-44s %s\n", row.what.c_str(), row.figures.c_str());
        std::printf("%-44s   %s\n", "", row.detail.c_str());
    }
    if (!ok) {
        std::fprintf(stderr, "sync_pull: a measure failed\n");
        return 1;
    }
    return 0;
}
