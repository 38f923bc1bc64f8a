// Pushing the library to the account through the entry points, against the test server's account
// model: a library kept offline and then paired, a capture with the window's edits on it, and a
// shoot made while the server answers 503. Each ends with the account's store compared with the
// library record by record, read through a connection of the test's own.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/request_builders.h"
#include "db/db_cameras.h"
#include "db/db_photos.h"
#include "db/db_ratings.h"
#include "db/db_renditions.h"
#include "db/db_sessions.h"
#include "db/db_tags.h"
#include "db/library_codes.h"
#include "event/event_message.h"
#include "request_generated.h"
#include "support/core_harness.h"
#include "support/jpeg_builder.h"
#include "support/sync_peer.h"
#include "support/test_accounts.h"
#include "support/test_server.h"
#include "sync/sync_engine.h"
#include "transport/transport_context.h"

namespace zqtest {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

const std::string PUSH_ACCOUNT = "acct-1";
const std::string PUSH_DEVICE = "0190b2c4-7a10-7000-8000-00000000d1d1";
const std::string DEVICE_NAME = "Studio";

// Microseconds; far from now, so that no stamp the core takes can tie with one of these.
constexpr int64_t PUSH_T0 = 1'700'000'000'000'000;

// ---- the library, read apart from the core ----------------------------------------------------

using Rows = LibraryRows;

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const Blob& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string asciiFold(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Stored bins: red, green, blue and luma, 256 counts each, 4 bytes little-endian, as hex.
void expandBins(json& histogram)
{
    const std::string hex = histogram["bins"].get<std::string>();
    histogram.erase("bins");
    const char* names[] = {"red", "green", "blue", "luma"};
    if (hex.size() != 4 * 256 * 4 * 2)
        return; // left without channels: the comparison names it
    for (size_t channel = 0; channel < 4; ++channel) {
        json counts = json::array();
        for (size_t bin = 0; bin < 256; ++bin) {
            uint32_t value = 0;
            for (size_t byte = 0; byte < 4; ++byte) {
                const size_t at = ((channel * 256 + bin) * 4 + byte) * 2;
                value |= static_cast<uint32_t>(std::stoul(hex.substr(at, 2), nullptr, 16)) << (8 * byte);
            }
            counts.push_back(value);
        }
        histogram[names[channel]] = std::move(counts);
    }
}

// ---- the account's store against the library --------------------------------------------------

// One kind of record the server keeps. The query gives, per library row: the server's key, the
// JSON the server must hold for it, and 1 when the server must hold it (0: compared when held).
struct RecordKind {
    const char* name;
    const char* path;
    const char* sql;
    // The server keeps records the library has since dropped (renditions it released).
    bool serverKeepsMore = false;
    // Tags: the server folds the text to ASCII lower case in its key, and a live tag may reach it
    // in its photo's or session's "tags" list instead of on its own.
    bool tag = false;
    void (*finish)(json&) = nullptr;
};

// Cameras and models reach the server with their photos. A camera's counter goes when it changes
// while sync runs, or at a heartbeat while the camera is connected: one drawn offline waits.
const std::vector<RecordKind>& recordKinds()
{
    static const std::vector<RecordKind> kinds = {
        {.name = "camera model",
         .path = "/camera-models",
         .sql = "SELECT m.uuid, json_object('uuid', m.uuid, 'make', m.make, 'model', m.model), "
                "EXISTS (SELECT 1 FROM cameras c JOIN photos p ON p.camera_id = c.id WHERE c.model_id = m.id) "
                "FROM camera_models m;"},
        {.name = "camera",
         .path = "/cameras",
         .sql = "SELECT c.uuid, json_object('uuid', c.uuid, 'model_uuid', m.uuid, 'serial', c.serial, "
                "'shutter_count', c.shutter_count, 'forgotten_at', c.forgotten_at, "
                "'forgotten_updated_at', c.forgotten_updated_at), "
                "EXISTS (SELECT 1 FROM photos p WHERE p.camera_id = c.id) "
                "FROM cameras c JOIN camera_models m ON m.id = c.model_id;"},
        {.name = "camera counter",
         .path = "/camera-seqnums",
         .sql = "SELECT camera_uuid, json_object('camera_uuid', camera_uuid, 'next_seqnum', next_seqnum, "
                "'updated_at', updated_at), 0 FROM camera_seqnums;"},
        {.name = "node",
         .path = "/nodes",
         .sql =
             "SELECT uuid, json_object('uuid', uuid, 'name', name, 'platform', platform, 'app_version', app_version, "
             "'first_seen_at', first_seen_at, 'last_seen_at', last_seen_at), 1 FROM nodes;"},
        {.name = "photo",
         .path = "/photos",
         .sql =
             "SELECT p.uuid, json_object('uuid', p.uuid, 'camera_uuid', c.uuid, 'seqnum', p.seqnum, "
             "'camera_filename', p.camera_filename, 'captured_at', p.captured_at, 'recorded_at', p.recorded_at, "
             "'width', p.width, 'height', p.height, "
             "'tags', json((SELECT json_group_array(t.tag) FROM tags t WHERE t.target = 0 AND t.target_uuid = p.uuid "
             "AND t.created_at > t.deleted_at)), "
             "'deleted_at', p.deleted_at, 'files_deleted_at', p.files_deleted_at, 'origin', p.origin), 1 "
             "FROM photos p JOIN cameras c ON c.id = p.camera_id;"},
        {.name = "capture session",
         .path = "/capture-sessions",
         .sql =
             "SELECT s.uuid, json_object('uuid', s.uuid, 'number', s.number, 'name', s.name, "
             "'photographer', s.photographer, 'started_at', s.started_at, 'deleted_at', s.deleted_at, "
             "'tags', json((SELECT json_group_array(t.tag) FROM tags t WHERE t.target = 2 AND t.target_uuid = s.uuid "
             "AND t.created_at > t.deleted_at))), 1 FROM capture_sessions s;"},
        {.name = "session link",
         .path = "/photo-sessions",
         .sql = "SELECT photo_uuid, json_object('photo_uuid', photo_uuid, 'session_uuid', session_uuid, "
                "'updated_at', updated_at), 1 FROM photo_sessions;"},
        {.name = "rating",
         .path = "/ratings",
         .sql = "SELECT photo_uuid, json_object('photo_uuid', photo_uuid, 'rating', rating, 'updated_at', updated_at, "
                "'culled_at', culled_at, 'culled_updated_at', culled_updated_at), 1 FROM ratings;"},
        {.name = "tag",
         .path = "/tags",
         .sql = "SELECT target || '|' || target_uuid || '|' || tag, json_object('target', target, "
                "'target_uuid', target_uuid, 'tag', tag, 'created_at', created_at, 'deleted_at', deleted_at), 1 "
                "FROM tags;",
         .tag = true},
        {.name = "histogram",
         .path = "/photo-histograms",
         .sql = "SELECT photo_uuid, json_object('photo_uuid', photo_uuid, 'total', total, 'bins', hex(bins)), 1 "
                "FROM photo_histograms;",
         .finish = expandBins},
        {.name = "rendition",
         .path = "/renditions",
         .sql = "SELECT photo_uuid || '|' || kind, json_object('photo_uuid', photo_uuid, 'kind', kind, "
                "'format', format, 'byte_size', byte_size, 'width', IFNULL(width, 0), 'height', IFNULL(height, 0), "
                "'content_hash', IFNULL(content_hash, ''), 'camera_filename', camera_filename), 1 FROM renditions;",
         .serverKeepsMore = true},
    };
    return kinds;
}

struct Expectations {
    // What the node reports as connected.
    std::vector<std::string> connectedCameras;
    // A photo's or a session's "tags" list is what it had when it was last sent; a tag changed
    // since goes on its own to /tags. Compared only where every tag was set before the first push.
    bool tagListsCurrent = true;
    // Off where a counter was drawn while the server refused it: such a counter is sent only when
    // its camera draws again.
    bool countersCompared = true;
};

// Whether the tag is in its photo's (target 0) or session's (target 2) list on the server.
bool inTargetList(const zqtest::TestAccounts& accounts, int target, const std::string& uuid, const std::string& tag)
{
    const std::optional<std::string> record =
        accounts.record(PUSH_ACCOUNT, target == 2 ? "/capture-sessions" : "/photos", uuid);
    if (!record)
        return false;
    const json list = json::parse(*record).value("tags", json::array());
    return std::find(list.begin(), list.end(), tag) != list.end();
}

// Whether the server knows the tag as live: from its own record, or else from its target's list.
bool liveOnServer(const zqtest::TestAccounts& accounts, int target, const std::string& uuid, const std::string& tag)
{
    const std::optional<std::string> record =
        accounts.record(PUSH_ACCOUNT, "/tags", std::to_string(target) + "|" + uuid + "|" + asciiFold(tag));
    if (!record)
        return inTargetList(accounts, target, uuid, tag);
    const json row = json::parse(*record);
    return row.at("created_at").get<int64_t>() > row.at("deleted_at").get<int64_t>();
}

void normalize(json& record, const Expectations& e)
{
    if (record.contains("tags")) {
        if (!e.tagListsCurrent)
            record.erase("tags");
        else if (record["tags"].is_array())
            std::sort(record["tags"].begin(), record["tags"].end());
    }
    if (record.contains("cameras") && record["cameras"].is_array())
        std::sort(record["cameras"].begin(), record["cameras"].end());
}

// Everything by which the account's store differs from the library, and every row the library has
// not seen accepted; empty when they agree.
std::vector<std::string> accountMismatches(const std::string& dbPath, const zqtest::TestAccounts& accounts,
                                           const Expectations& e)
{
    std::vector<std::string> out;
    for (const RecordKind& kind : recordKinds()) {
        if (!e.countersCompared && std::string(kind.path) == "/camera-seqnums")
            continue;
        const std::optional<Rows> rows = readLibrary(dbPath, kind.sql);
        if (!rows) {
            out.push_back(std::string("library read failed: ") + kind.name);
            continue;
        }
        std::set<std::string> keys;
        for (const auto& row : *rows) {
            const std::string key = kind.tag ? asciiFold(row[0]) : row[0];
            keys.insert(key);
            json expected = json::parse(row[1]);
            if (kind.finish)
                kind.finish(expected);
            if (std::string(kind.path) == "/nodes")
                expected["cameras"] = e.connectedCameras;
            const std::optional<std::string> held = accounts.record(PUSH_ACCOUNT, kind.path, key);
            if (!held) {
                const bool inList =
                    kind.tag && expected.at("created_at").get<int64_t>() > expected.at("deleted_at").get<int64_t>() &&
                    inTargetList(accounts, expected.at("target").get<int>(),
                                 expected.at("target_uuid").get<std::string>(), expected.at("tag").get<std::string>());
                if (row[2] == "1" && !inList)
                    out.push_back(std::string(kind.name) + " " + key + ": not on the server");
                continue;
            }
            json stored = json::parse(*held);
            normalize(stored, e);
            normalize(expected, e);
            if (stored != expected)
                out.push_back(std::string(kind.name) + " " + key + ": the server holds " + stored.dump() +
                              ", the library " + expected.dump());
        }
        if (!kind.serverKeepsMore) {
            for (const std::string& key : accounts.recordKeys(PUSH_ACCOUNT, kind.path))
                if (!keys.count(key))
                    out.push_back(std::string(kind.name) + " " + key + ": on the server, not in the library");
        }
    }

    // Holdings: this device holds on the server exactly the files the library keeps, and only a
    // thumbnail travels with its bytes.
    const std::optional<Rows> files = readLibrary(dbPath, "SELECT photo_uuid, kind, path FROM renditions;");
    if (!files) {
        out.push_back("library read failed: rendition files");
        return out;
    }
    std::set<std::string> held;
    const auto holds = [&](const std::string& photo, const std::string& kind) {
        const std::vector<std::string> devices = accounts.holders(PUSH_ACCOUNT, photo, kind);
        return std::find(devices.begin(), devices.end(), PUSH_DEVICE) != devices.end();
    };
    for (const auto& file : *files) {
        const std::string& photo = file[0];
        const std::string& kind = file[1];
        held.insert(photo + "|" + kind);
        if (!holds(photo, kind))
            out.push_back("holding " + photo + "|" + kind + ": this device is not among its holders");
        const std::optional<std::string> bytes = accounts.fileBytes(PUSH_ACCOUNT, photo, kind);
        if (kind == zq::RENDITION_THUMBNAIL) {
            if (bytes != readFile(file[2]))
                out.push_back("thumbnail " + photo + ": the server's bytes are not the file's (" +
                              std::to_string(bytes ? bytes->size() : 0) + " bytes held)");
        } else if (bytes) {
            out.push_back("rendition " + photo + "|" + kind + ": bytes uploaded for a kind that sends none");
        }
    }
    for (const std::string& key : accounts.recordKeys(PUSH_ACCOUNT, "/renditions")) {
        const size_t bar = key.find('|');
        if (!held.count(key) && holds(key.substr(0, bar), key.substr(bar + 1)))
            out.push_back("holding " + key + ": released here, still held by this device on the server");
    }

    const std::optional<Rows> unsent = readLibrary(
        dbPath, "SELECT 'photo ' || uuid FROM photos WHERE synced_at = 0 "
                "UNION ALL SELECT 'rendition ' || photo_uuid || '|' || kind FROM renditions WHERE synced_at = 0 "
                "UNION ALL SELECT 'rating ' || photo_uuid FROM ratings WHERE synced_at = 0 "
                "UNION ALL SELECT 'capture session ' || uuid FROM capture_sessions WHERE synced_at = 0 "
                "UNION ALL SELECT 'session link ' || photo_uuid FROM photo_sessions WHERE synced_at = 0 "
                "UNION ALL SELECT 'tag ' || target_uuid || '|' || tag FROM tags WHERE synced_at = 0 "
                "UNION ALL SELECT 'histogram ' || photo_uuid FROM photo_histograms WHERE synced_at = 0 "
                "UNION ALL SELECT 'queued release ' || photo_uuid || '|' || kind FROM rendition_releases;");
    if (!unsent)
        out.push_back("library read failed: sync stamps");
    else
        for (const auto& row : *unsent)
            out.push_back("unsent in the library: " + row[0]);
    return out;
}

std::string lines(const std::vector<std::string>& texts)
{
    std::string out;
    for (const std::string& text : texts)
        out += "\n  " + text;
    return out;
}

// The account's store as the library has it. `check` is run again at every library event (each
// accepted push stamps a row), and at least every 50 ms for the pushes that stamp nothing; the
// last report comes back at the deadline, which only a hang reaches.
std::vector<std::string> waitUntilNone(EventRecorder& events, const std::function<std::vector<std::string>()>& check)
{
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        const size_t seen = events.size();
        std::vector<std::string> report = check();
        if (report.empty() || std::chrono::steady_clock::now() >= deadline)
            return report;
        events.waitFor(seen + 1, 50ms);
    }
}

std::vector<std::string> column(const std::optional<Rows>& rows)
{
    std::vector<std::string> out;
    if (rows)
        for (const auto& row : *rows)
            out.push_back(row.at(0));
    return out;
}

// ---- a library with a bit of everything ---------------------------------------------------------

template <class T> T must(std::optional<T> value, const char* what)
{
    EXPECT_TRUE(value.has_value()) << what;
    return value.value_or(T());
}

zq::String recordPhoto(const zq::String& camera, const char* name, int64_t at, zq::PhotoOrigin origin)
{
    zq::PhotoRow row;
    row.cameraUuid = camera;
    row.cameraFilename = name;
    row.capturedAt = at;
    row.recordedAt = at + 1'500'000;
    row.width = 6000;
    row.height = 4000;
    row.origin = zq::storedOrigin(origin);
    return must(zq::dbPhotoRecord(row), name).uuid;
}

// A rendition whose file lies under the photo folder, as the storage writes them.
std::string addRendition(const std::filesystem::path& photos, const zq::String& photo, std::string_view kind,
                         const Blob& bytes, uint32_t width, uint32_t height, const char* hash, const char* name)
{
    const std::filesystem::path path = photos / "seeded" / (photo.str() + "." + std::string(kind) + ".jpg");
    writeFile(path, bytes);
    zq::RenditionRow row;
    row.photoUuid = photo;
    row.kind = zq::String(kind);
    row.byteSize = static_cast<int64_t>(bytes.size());
    row.width = width;
    row.height = height;
    row.contentHash = hash;
    row.path = zq::String(path.string());
    row.format = 1;
    row.cameraFilename = name;
    EXPECT_TRUE(zq::dbRenditionInsert(row)) << kind;
    return path.string();
}

zq::HistogramRow histogram(const zq::String& photo, bool ramp)
{
    zq::HistogramRow row;
    row.photoUuid = photo;
    for (uint32_t bin = 0; bin < 256; ++bin) {
        // Every channel adds up to the total: 32,640 for the ramps, 256 for the flat one.
        row.red.push_back(ramp ? bin : 1);
        row.green.push_back(ramp ? 255 - bin : 1);
        row.blue.push_back(ramp ? (bin < 128 ? 127 : 128) : 1);
        row.luma.push_back(ramp ? (bin < 128 ? 128 : 127) : 1);
    }
    row.total = ramp ? 32'640 : 256;
    return row;
}

struct Seeded {
    zq::String cameraA, cameraB;
    zq::String a1, a2, a3, b1;
    zq::String wedding, scrap;
};

// Two cameras of two models; four photos (one deleted) from a capture, a card and a folder; two
// sessions (one deleted) with their links; tags on photos and a session, with a quote and an
// accent, one of each removed; stars and culling marks; two histograms; thumbnails, a display
// copy and previews, one preview released before anything was sent.
Seeded seedLibrary(const std::filesystem::path& photos)
{
    Seeded s;
    s.cameraA = must(zq::dbCameraUpsert({"", "Maker", "Body One"}, "SN1"), "camera A");
    s.cameraB = must(zq::dbCameraUpsert({"", "Other Maker", "Body Two"}, "0042"), "camera B");
    EXPECT_TRUE(zq::dbCameraSetShutterCount(s.cameraA, 12'345));

    s.a1 = recordPhoto(s.cameraA, "IMG_0001.CR3", PUSH_T0, zq::PhotoOrigin::Capture);
    s.a2 = recordPhoto(s.cameraA, "IMG_0002.CR3", PUSH_T0 + 10'000'000, zq::PhotoOrigin::CameraCard);
    s.a3 = recordPhoto(s.cameraA, "IMG_0003.CR3", PUSH_T0 + 20'000'000, zq::PhotoOrigin::Capture);
    s.b1 = recordPhoto(s.cameraB, "DSC_0042.JPG", PUSH_T0 + 30'000'000, zq::PhotoOrigin::Folder);
    EXPECT_TRUE(zq::dbPhotoDelete(s.a3, PUSH_T0 + 40'000'000));

    s.wedding =
        must(zq::dbCaptureSessionCreate({"", 0, "Wedding", "Ada Lovelace", PUSH_T0 - 60'000'000, 0}), "session");
    s.scrap = must(zq::dbCaptureSessionCreate({"", 0, "Scrap", "", PUSH_T0 - 30'000'000, 0}), "session");
    EXPECT_TRUE(zq::dbCaptureSessionDelete(s.scrap, PUSH_T0 + 50'000'000));
    EXPECT_TRUE(zq::dbPhotoSessionSet({s.a1, s.wedding, PUSH_T0 + 1}));
    EXPECT_TRUE(zq::dbPhotoSessionSet({s.b1, s.wedding, PUSH_T0 + 2}));
    EXPECT_TRUE(zq::dbPhotoSessionSet({s.a2, s.scrap, PUSH_T0 + 3}));

    using zq::TagTarget;
    EXPECT_TRUE(zq::dbTagAdd(TagTarget::Photo, s.a1, "bride", PUSH_T0 + 100));
    EXPECT_TRUE(zq::dbTagAdd(TagTarget::Photo, s.a1, "Café \"Zur Post\"", PUSH_T0 + 101));
    EXPECT_TRUE(zq::dbTagAdd(TagTarget::Photo, s.a1, "blurred", PUSH_T0 + 102));
    EXPECT_TRUE(zq::dbTagRemove(TagTarget::Photo, s.a1, "blurred", PUSH_T0 + 103));
    EXPECT_TRUE(zq::dbTagAdd(TagTarget::Photo, s.b1, "Outdoor", PUSH_T0 + 104));
    EXPECT_TRUE(zq::dbTagAdd(TagTarget::Session, s.wedding, "wedding", PUSH_T0 + 105));
    EXPECT_TRUE(zq::dbTagAdd(TagTarget::Session, s.wedding, "draft", PUSH_T0 + 106));
    EXPECT_TRUE(zq::dbTagRemove(TagTarget::Session, s.wedding, "draft", PUSH_T0 + 107));

    EXPECT_TRUE(zq::dbRatingSet({s.a1, 5, PUSH_T0 + 200, 0, 0}));
    EXPECT_TRUE(zq::dbRatingSet({s.b1, 2, PUSH_T0 + 201, 0, 0}));
    EXPECT_TRUE(zq::dbRatingSetCulled(s.b1, PUSH_T0 + 202, PUSH_T0 + 202));
    EXPECT_TRUE(zq::dbRatingSetCulled(s.a2, PUSH_T0 + 203, PUSH_T0 + 203));

    EXPECT_TRUE(zq::dbHistogramRecord(histogram(s.a1, true)));
    EXPECT_TRUE(zq::dbHistogramRecord(histogram(s.b1, false)));

    addRendition(photos, s.a1, zq::RENDITION_THUMBNAIL, encodeJpeg(160, 107), 160, 107, "9f1c", "IMG_0001.CR3");
    addRendition(photos, s.a1, zq::RENDITION_DISPLAY, encodeJpeg(640, 427), 640, 427, "77ab", "IMG_0001.CR3");
    addRendition(photos, s.a1, zq::RENDITION_PREVIEW, encodeJpeg(320, 213), 320, 213, "", "IMG_0001.CR3");
    // No stored size or hash: sent as 0 and "".
    addRendition(photos, s.a2, zq::RENDITION_THUMBNAIL, encodeJpeg(161, 107), 0, 0, "", "IMG_0002.CR3");
    addRendition(photos, s.b1, zq::RENDITION_THUMBNAIL, encodeJpeg(120, 80), 120, 80, "c0de", "DSC_0042.JPG");
    const std::string preview =
        addRendition(photos, s.b1, zq::RENDITION_PREVIEW, encodeJpeg(300, 200), 300, 200, "", "DSC_0042.JPG");
    std::filesystem::remove(preview);
    EXPECT_TRUE(zq::dbRenditionRelease(s.b1, zq::String(preview), PUSH_T0 + 300));
    return s;
}

// ---- the core and the server ---------------------------------------------------------------------

class SyncPush : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.accounts().addAccount(PUSH_ACCOUNT);
        token = server.accounts().addDevice(PUSH_ACCOUNT, PUSH_DEVICE, DEVICE_NAME);
        url = server.baseUrl();
        core.options.transportFlags = ZQ_TRANSPORT_NO_BACKENDS;
        core.options.nodeUuid = PUSH_DEVICE.c_str();
        core.options.nodeName = DEVICE_NAME.c_str();
    }

    void TearDown() override { zq::syncSetClients({}); }

    bool openPaired()
    {
        core.options.serverUrl = url.c_str();
        core.options.token = token.c_str();
        return core.open();
    }

    // Written with sync off, as a computer used before it was paired.
    Seeded seedOffline()
    {
        core.options.serverUrl = nullptr;
        core.options.token = nullptr;
        EXPECT_TRUE(core.open());
        const Seeded seeded = seedLibrary(photoDir());
        core.close();
        return seeded;
    }

    std::filesystem::path photoDir() const { return core.dir / "photos"; }

    std::vector<std::string> waitForAccount(const Expectations& e = {})
    {
        return waitUntilNone(core.events, [&] { return accountMismatches(core.dbPath(), server.accounts(), e); });
    }

    std::optional<Rows> library(const std::string& sql) { return readLibrary(core.dbPath(), sql); }

    std::optional<json> stored(const std::string& path, const std::string& key)
    {
        const std::optional<std::string> text = server.accounts().record(PUSH_ACCOUNT, path, key);
        return text ? std::optional<json>(json::parse(*text)) : std::nullopt;
    }

    bool holds(const zq::String& photo, std::string_view kind)
    {
        const auto devices = server.accounts().holders(PUSH_ACCOUNT, photo.str(), std::string(kind));
        return std::find(devices.begin(), devices.end(), PUSH_DEVICE) != devices.end();
    }

    // Declared first: the core, and with it the pusher, is closed before the server stops.
    TestServer server;
    Core core;
    std::string token;
    std::string url;
};

TEST_F(SyncPush, ALibraryKeptOfflineArrivesWholeOncePaired)
{
    const Seeded s = seedOffline();
    ASSERT_TRUE(openPaired());

    const std::vector<std::string> mismatches = waitForAccount();
    EXPECT_TRUE(mismatches.empty()) << "the account differs from the library:" << lines(mismatches);

    // Guards the comparison against passing on a library it read as empty.
    const std::map<std::string, size_t> counts = {
        {"/camera-models", 2},  {"/cameras", 2}, {"/nodes", 1}, {"/photos", 4},           {"/capture-sessions", 2},
        {"/photo-sessions", 3}, {"/ratings", 3}, {"/tags", 6},  {"/photo-histograms", 2}, {"/renditions", 5},
    };
    for (const auto& [path, count] : counts)
        EXPECT_EQ(server.accounts().recordKeys(PUSH_ACCOUNT, path).size(), count) << path;

    // Spot checks of what the table compares, in the server's own words.
    const std::optional<json> bride = stored("/tags", "0|" + s.a1.str() + "|café \"zur post\"");
    ASSERT_TRUE(bride.has_value()) << "a tag with a quote and an accent";
    EXPECT_EQ(bride->at("tag"), "Café \"Zur Post\"");
    const std::optional<json> draft = stored("/tags", "2|" + s.wedding.str() + "|draft");
    ASSERT_TRUE(draft.has_value());
    EXPECT_GT(draft->at("deleted_at").get<int64_t>(), draft->at("created_at").get<int64_t>())
        << "the removed session tag is sent as removed";
    const std::optional<json> culled = stored("/ratings", s.b1.str());
    ASSERT_TRUE(culled.has_value());
    EXPECT_EQ(culled->at("rating"), 2);
    EXPECT_EQ(culled->at("culled_at"), PUSH_T0 + 202);

    // The preview released before the first push: the server is told all the same.
    bool released = false;
    for (const TestRequest& request : server.journal()) {
        if (request.path() != "/rendition-releases")
            continue;
        const json body = json::parse(request.body, nullptr, false);
        released = released || body == json{{"photo_uuid", s.b1.str()}, {"kinds", {"original-preview"}}};
    }
    EXPECT_TRUE(released) << "no release of the preview reached the server";
}

TEST_F(SyncPush, FilesFreedAfterwardsLeaveThisComputersHoldings)
{
    const Seeded s = seedOffline();
    ASSERT_TRUE(openPaired());
    const std::vector<std::string> before = waitForAccount();
    ASSERT_TRUE(before.empty()) << "the seeded library never arrived:" << lines(before);
    for (std::string_view kind : {zq::RENDITION_THUMBNAIL, zq::RENDITION_DISPLAY, zq::RENDITION_PREVIEW})
        ASSERT_TRUE(holds(s.a1, kind)) << kind;

    const auto freed = core.done(zq::sendFreePhotoFiles(s.a1.view()));
    ASSERT_TRUE(freed.has_value());
    ASSERT_EQ(freed->status, zq::RequestStatus::Ok);

    const std::vector<std::string> after = waitForAccount();
    EXPECT_TRUE(after.empty()) << "the account differs from the library:" << lines(after);
    for (std::string_view kind : {zq::RENDITION_THUMBNAIL, zq::RENDITION_DISPLAY, zq::RENDITION_PREVIEW}) {
        EXPECT_FALSE(holds(s.a1, kind)) << kind << " is still held by this computer";
        EXPECT_TRUE(stored("/renditions", s.a1.str() + "|" + std::string(kind)).has_value())
            << "a release drops the holding, not the server's record";
    }
    EXPECT_TRUE(holds(s.b1, zq::RENDITION_THUMBNAIL)) << "another photo's holding went with it";
}

// ---- a capture from the virtual camera -----------------------------------------------------------

zq::Bytes injectBytes(int32_t camera, const Blob& bytes, const std::string& name)
{
    flatbuffers::FlatBufferBuilder fbb(bytes.size() + 256);
    const auto bytesField = fbb.CreateVector(bytes.data(), bytes.size());
    const auto nameField = fbb.CreateString(name);
    zq::InjectPhotoBuilder b(fbb);
    b.add_bytes(bytesField);
    b.add_name(nameField);
    const auto body = b.Finish().Union();
    fbb.Finish(zq::CreateRequest(fbb, camera, zq::RequestBody::InjectPhoto, body));
    return zq::Bytes(std::span<const uint8_t>(fbb.GetBufferPointer(), fbb.GetSize()));
}

bool waitForEvent(EventRecorder& events, zq::EventKind kind)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        const size_t seen = events.size();
        for (const auto& e : eventFields(events))
            if (e.kind == kind)
                return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !events.waitFor(seen + 1, left))
            return false;
    }
}

TEST_F(SyncPush, ACaptureAndTheWindowsEditsReachTheAccount)
{
    zq::TransportTimings timings;
    timings.pollIntervalNs = 10'000'000;
    zq::transportSetTimings(timings);
    core.options.transportFlags = ZQ_TRANSPORT_VIRTUAL_CAMERA;
    ASSERT_TRUE(openPaired());
    ASSERT_TRUE(waitForEvent(core.events, zq::EventKind::CameraOpened));

    const std::vector<std::string> sessionTags = {"portrait"};
    const auto started = core.done(zq::sendStartCaptureSession("Studio day", sessionTags));
    ASSERT_TRUE(started && started->status == zq::RequestStatus::Ok);
    const std::vector<std::string> sessions = column(library("SELECT uuid FROM capture_sessions;"));
    ASSERT_EQ(sessions.size(), 1u);

    const Blob jpeg = encodeJpeg(640, 480);
    const zq::Bytes inject = injectBytes(1, jpeg, "IMG_0001.JPG");
    const auto injected = core.done(zqSendRequest(inject.data(), inject.size()));
    ASSERT_TRUE(injected && injected->status == zq::RequestStatus::Ok);
    ASSERT_TRUE(waitForEvent(core.events, zq::EventKind::PhotoAdded));
    const std::vector<std::string> photos = column(library("SELECT uuid FROM photos;"));
    ASSERT_EQ(photos.size(), 1u);
    const std::string photo = photos.front();

    for (const uint64_t request :
         {zq::sendSetRating(photo, 4), zq::sendSetCull(photo, true), zq::sendAddPhotoTag(photo, "keeper")}) {
        const auto done = core.done(request);
        ASSERT_TRUE(done && done->status == zq::RequestStatus::Ok);
    }

    const std::vector<std::string> cameras =
        column(library("SELECT uuid FROM cameras WHERE serial LIKE 'VIRTUAL-0000001-%';"));
    ASSERT_EQ(cameras.size(), 1u);
    Expectations e;
    e.connectedCameras = cameras;
    // The session's tag reaches the photo after the photo is first recorded.
    e.tagListsCurrent = false;
    const std::vector<std::string> mismatches = waitUntilNone(core.events, [&] {
        std::vector<std::string> report;
        // Only once the thumbnailer is done is there all to compare.
        const std::vector<std::string> made =
            column(library("SELECT kind FROM renditions UNION ALL SELECT 'histogram' FROM photo_histograms;"));
        for (std::string_view kind : {zq::RENDITION_THUMBNAIL, zq::RENDITION_DISPLAY, std::string_view("histogram")})
            if (std::find(made.begin(), made.end(), kind) == made.end())
                report.push_back("not made yet: " + std::string(kind));
        for (std::string& line : accountMismatches(core.dbPath(), server.accounts(), e))
            report.push_back(std::move(line));
        return report;
    });
    EXPECT_TRUE(mismatches.empty()) << "the account differs from the library:" << lines(mismatches);

    const std::optional<json> rating = stored("/ratings", photo);
    ASSERT_TRUE(rating.has_value());
    EXPECT_EQ(rating->at("rating"), 4);
    EXPECT_GT(rating->at("culled_at").get<int64_t>(), 0);
    const std::optional<json> link = stored("/photo-sessions", photo);
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->at("session_uuid"), sessions.front());
    EXPECT_TRUE(liveOnServer(server.accounts(), 0, photo, "keeper"));
    EXPECT_TRUE(liveOnServer(server.accounts(), 0, photo, "portrait")) << "the session's tag, copied at capture";
    EXPECT_TRUE(liveOnServer(server.accounts(), 2, sessions.front(), "portrait"));
    const std::optional<std::string> thumbnail = server.accounts().fileBytes(PUSH_ACCOUNT, photo, "original-thumbnail");
    ASSERT_TRUE(thumbnail.has_value());
    EXPECT_EQ(thumbnail->substr(0, 2), "\xFF\xD8") << "the thumbnail sent is a JPEG";
    // The camera's counter moved while sync ran, so the server holds it.
    const std::optional<json> counter = stored("/camera-seqnums", cameras.front());
    ASSERT_TRUE(counter.has_value());
    EXPECT_EQ(counter->at("next_seqnum"), 2);
}

// ---- a shoot during an outage --------------------------------------------------------------------

// Every request the server gets is answered 503 from construction to end(); the refused ones are
// kept (their path and body), written on the server's io threads.
class Outage {
public:
    explicit Outage(TestServer& server) : m_server(server), m_refused(std::make_shared<Refused>())
    {
        const std::shared_ptr<Refused> refused = m_refused;
        const TestHandler unavailable = [refused](const TestRequest& request) {
            {
                std::lock_guard lock(refused->mutex);
                refused->requests.push_back(request.path() + " " + request.body);
            }
            TestReply reply;
            reply.status = 503;
            reply.body = R"({"error":"maintenance"})";
            return reply;
        };
        server.routePrefix("POST", "/", unavailable);
        server.routePrefix("GET", "/", unavailable);
    }

    void end() { m_server.clearRoutes(); }

    // Whether a refused request named this text in its path or body.
    bool refused(const std::string& text) const
    {
        std::lock_guard lock(m_refused->mutex);
        return std::any_of(m_refused->requests.begin(), m_refused->requests.end(),
                           [&](const std::string& request) { return request.find(text) != std::string::npos; });
    }

private:
    struct Refused {
        std::mutex mutex;
        std::vector<std::string> requests;
    };
    TestServer& m_server;
    std::shared_ptr<Refused> m_refused;
};

// The real sync schedule at 1/25 speed: the first retry after 1.2 s, the heartbeat every 1.2 s.
// Gives how long "a minute" lasts then.
std::chrono::milliseconds useScaledTimings()
{
    constexpr double SCALE = 1.0 / 25;
    zq::SyncClients clients;
    clients.timings = zq::SyncTimings{}.scaled(SCALE);
    zq::syncSetClients(clients);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::milliseconds(60'000) * SCALE);
}

TEST_F(SyncPush, WhatIsRecordedWhileTheServerAnswers503ArrivesOnceItRecovers)
{
    const std::chrono::milliseconds minute = useScaledTimings();
    ASSERT_TRUE(openPaired());
    const zq::String camera = must(zq::dbCameraUpsert({"", "Maker", "Body One"}, "SN1"), "camera");
    const zq::String before = recordPhoto(camera, "IMG_0001.CR3", PUSH_T0, zq::PhotoOrigin::Capture);
    addRendition(photoDir(), before, zq::RENDITION_THUMBNAIL, encodeJpeg(160, 107), 160, 107, "", "IMG_0001.CR3");
    const std::vector<std::string> settled = waitForAccount();
    ASSERT_TRUE(settled.empty()) << "the photo before the outage never arrived:" << lines(settled);

    Outage outage(server);
    const auto outageEnds = std::chrono::steady_clock::now() + minute;

    // A shoot from two cameras into a new session, the window's edits on it and on the photo sent
    // before, a removal and a release.
    const std::vector<std::string> tags = {"client"};
    const auto started = core.done(zq::sendStartCaptureSession("Shoot", tags));
    ASSERT_TRUE(started && started->status == zq::RequestStatus::Ok);
    const std::vector<std::string> sessions = column(library("SELECT uuid FROM capture_sessions;"));
    ASSERT_EQ(sessions.size(), 1u);
    const zq::String session(sessions.front());
    const zq::String other = must(zq::dbCameraUpsert({"", "Other Maker", "Body Two"}, "7"), "camera");
    std::vector<zq::String> shot;
    for (int i = 0; i < 3; ++i) {
        const std::string name = "IMG_01" + std::to_string(i) + ".JPG";
        const zq::String photo = recordPhoto(i == 2 ? other : camera, name.c_str(), PUSH_T0 + (i + 1) * 60'000'000,
                                             zq::PhotoOrigin::Capture);
        EXPECT_TRUE(zq::dbPhotoSessionSet({photo, session, PUSH_T0 + i}));
        addRendition(photoDir(), photo, zq::RENDITION_THUMBNAIL, encodeJpeg(160 + i, 107), 160 + i, 107, "",
                     name.c_str());
        addRendition(photoDir(), photo, zq::RENDITION_DISPLAY, encodeJpeg(640, 427), 640, 427, "", name.c_str());
        EXPECT_TRUE(zq::dbHistogramRecord(histogram(photo, i % 2 == 0)));
        shot.push_back(photo);
    }
    for (const uint64_t request :
         {zq::sendSetRating(shot[0].view(), 5), zq::sendSetCull(shot[1].view(), true),
          zq::sendAddPhotoTag(shot[0].view(), "hero"), zq::sendAddPhotoTag(before.view(), "retouch"),
          zq::sendAddSessionTag(session.view(), "paid"), zq::sendRemovePhoto(shot[2].view()),
          zq::sendSetRating(before.view(), 3), zq::sendFreePhotoFiles(before.view())}) {
        const auto done = core.done(request);
        ASSERT_TRUE(done && done->status == zq::RequestStatus::Ok);
    }

    // The outage lasts its minute, whatever the pusher does meanwhile.
    std::this_thread::sleep_until(outageEnds);
    outage.end();
    EXPECT_TRUE(outage.refused(shot[0].str())) << "the shoot was never tried during the outage";
    EXPECT_TRUE(outage.refused("/rendition-releases")) << "the release was never tried during the outage";

    Expectations e;
    // Tags added to a photo already sent go on their own.
    e.tagListsCurrent = false;
    // ACounterDrawnDuringAnOutageReachesTheServerOnceItIsBack compares the counters.
    e.countersCompared = false;
    const std::vector<std::string> mismatches = waitForAccount(e);
    EXPECT_TRUE(mismatches.empty()) << "after the outage the account differs from the library:" << lines(mismatches);
    for (const zq::String& photo : shot)
        EXPECT_TRUE(stored("/photos", photo.str()).has_value()) << photo.str();
    EXPECT_TRUE(liveOnServer(server.accounts(), 0, shot[0].str(), "hero"));
    EXPECT_TRUE(liveOnServer(server.accounts(), 0, before.str(), "retouch"));
    EXPECT_TRUE(liveOnServer(server.accounts(), 2, session.str(), "client"));
    EXPECT_TRUE(liveOnServer(server.accounts(), 2, session.str(), "paid"));
    EXPECT_FALSE(holds(before, zq::RENDITION_THUMBNAIL)) << "the release made during the outage was lost";
}

// Photos imported from a card while the server is away draw numbers from their camera's counter,
// and no heartbeat reports that camera: unless the counter goes with the rest once the server is
// back, another computer continues the camera's numbering from the server's older counter.
TEST_F(SyncPush, ACounterDrawnDuringAnOutageReachesTheServerOnceItIsBack)
{
    const std::chrono::milliseconds minute = useScaledTimings();
    ASSERT_TRUE(openPaired());
    const zq::String camera = must(zq::dbCameraUpsert({"", "Maker", "Body One"}, "SN1"), "camera");
    recordPhoto(camera, "IMG_0001.CR3", PUSH_T0, zq::PhotoOrigin::CameraCard);
    const std::vector<std::string> settled = waitForAccount();
    ASSERT_TRUE(settled.empty()) << "the photo before the outage never arrived:" << lines(settled);
    ASSERT_TRUE(stored("/camera-seqnums", camera.str()).has_value());

    Outage outage(server);
    const auto outageEnds = std::chrono::steady_clock::now() + minute;
    recordPhoto(camera, "IMG_0002.CR3", PUSH_T0 + 1'000'000, zq::PhotoOrigin::CameraCard);
    recordPhoto(camera, "IMG_0003.CR3", PUSH_T0 + 2'000'000, zq::PhotoOrigin::CameraCard);
    std::this_thread::sleep_until(outageEnds);
    outage.end();
    EXPECT_TRUE(outage.refused("/camera-models")) << "nothing of the import was tried during the outage";

    const std::vector<std::string> mismatches = waitForAccount();
    EXPECT_TRUE(mismatches.empty()) << "after the outage the account differs from the library:" << lines(mismatches);
    const std::optional<json> counter = stored("/camera-seqnums", camera.str());
    ASSERT_TRUE(counter.has_value());
    EXPECT_EQ(counter->at("next_seqnum"), 4);
}

} // namespace
} // namespace zqtest
