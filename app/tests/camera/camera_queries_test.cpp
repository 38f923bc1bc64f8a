// The Camera page's and the session card's named queries over a library the core's migrations and
// query modules wrote: the cameras with their counts, a camera's settings in order, the current
// session and the sessions with counts and tags, the tags a session may take, the import sources'
// columns and the stage's photo and count. Test thread only.
#include <gtest/gtest.h>

#include "db/db_cameras.h"
#include "db/db_context.h"
#include "db/db_migrate.h"
#include "db/db_photos.h"
#include "db/db_renditions.h"
#include "db/db_sessions.h"
#include "db/db_tags.h"
#include "db/library_queries.h"
#include "import/import_store.h"
#include "kit/camera_property_data.h"
#include "messages/camera_property_state.h"
#include "request_generated.h"
#include "rows/query_rows.h"
#include "support/temp_dir.h"

namespace {

using quorin::rowsOf;

// A fixed base time; every capture and arrival below is T0 plus whole MINUTEs, so each ordering a
// test checks is exact.
constexpr int64_t T0 = 1'800'000'000'000'000;
// Sixty million per minute, so the times handed to the core here count microseconds.
constexpr int64_t MINUTE = 60'000'000;

// Renders bytes as lowercase hex, two digits per byte with the high nibble first, so property()
// can embed an encoded blob as an SQL X'…' literal. For example, byte 0xA3 gives digits[10] = 'a'
// and then digits[3] = '3'.
std::string hex(const zq::Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes.span()) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Each test gets a freshly migrated library in its own temporary directory, three cameras, and the
// named queries opened on the same file.
class CameraQueriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Migrations must run before anything is written. The core's module calls below all go
        // through the connection opened here.
        ASSERT_TRUE(zq::dbOpen(dbPath(), zq::dbMigrations(), zq::dbTableIdOf));
        // There are three cameras. body has a serial and a shutter count, other has no serial, and
        // idle never gets a photo, which gives the list tests their ordering and zero cases.
        body = std::string(zq::dbCameraUpsert({"", "Maker", "Body A"}, "SN-1")->c_str());
        other = std::string(zq::dbCameraUpsert({"", "Acme", "Zed"}, "")->c_str());
        idle = std::string(zq::dbCameraUpsert({"", "Acme", "Idle"}, "SN-3")->c_str());
        // Only body gets a shutter count, so idle's list row shows the default of 0.
        ASSERT_TRUE(zq::dbCameraSetShutterCount(zq::String(body), 12'345));
        // The query file is opened after the cameras exist and on the same path. Its error text is
        // printed if it fails to load.
        ASSERT_TRUE(m_queries.open(dbPath(), ZQ_APP_QUERIES_FILE)) << m_queries.error();
    }
    void TearDown() override
    {
        // Closed in the reverse order of opening: the queries first, then the core's connection.
        m_queries.close();
        zq::dbClose();
    }
    zq::String dbPath() const { return (m_dir / "quorin_db.sqlite").string(); }
    // Raw SQL sets states the module calls don't reach, such as deleted_at. A failing statement is
    // printed with the assertion.
    void exec(const std::string& sql) { ASSERT_TRUE(zq::dbConnection().exec(sql)) << sql; }

    // A photo of the camera, arrived at `recordedAt`, with its original on this computer or not.
    std::string photo(const std::string& camera, const char* name, int64_t capturedAt, int64_t recordedAt,
                      bool original = true)
    {
        // Every photo is 600×400. Only the camera, filename and the two times vary between tests.
        zq::PhotoRow row;
        row.cameraUuid = zq::String(camera);
        row.cameraFilename = name;
        row.capturedAt = capturedAt;
        row.recordedAt = recordedAt;
        row.width = 600;
        row.height = 400;
        // The returned row carries the uuid the core assigned, which becomes the photo's id in
        // query results.
        const std::optional<zq::PhotoRow> id = zq::dbPhotoRecord(row);
        EXPECT_TRUE(id) << name;
        // Only with original=true does the photo get an "original" rendition at /p/<name>. The
        // camera list's photo count depends on photos without one being left out.
        if (id && original) {
            const std::string path = std::string("/p/") + name;
            EXPECT_TRUE(zq::dbRenditionInsert(
                {id->uuid, "original", 9000, 600, 400, "h", zq::String(path), 0, zq::String(name), false}));
        }
        // Returns an empty id on failure, so the test fails at its assertions rather than
        // crashing.
        return id ? std::string(id->uuid.c_str()) : std::string();
    }
    std::string session(const char* name, int64_t startedAt)
    {
        // Sessions get their number from the core in creation order, so the second one created in
        // a test reads "2".
        const std::optional<zq::String> id = zq::dbCaptureSessionCreate({"", 0, name, "", startedAt, 0});
        EXPECT_TRUE(id);
        return id ? std::string(id->c_str()) : std::string();
    }
    void property(const std::string& camera, const char* key, const char* value, bool settable = true)
    {
        // Writes a setting straight into camera_property_states as an encoded blob, bypassing the
        // core. This lets the query's ordering and its byte-for-byte return be checked. The
        // choices always hold "a" and the value itself.
        zq::CameraPropertyStateData state;
        state.camera = zq::String(camera);
        state.setting = key;
        state.label = key;
        state.settable = settable;
        state.value = value;
        state.choices = {{"a", "A", std::nullopt}, {value, "", std::nullopt}};
        // Insertion order stands for the order the camera reported its settings, and
        // camera_properties must return rows in that order.
        exec("INSERT INTO camera_property_states (camera_uuid, property, data) VALUES ('" + camera + "', '" + key +
             "', X'" + hex(zq::encodeCameraPropertyState(state)) + "')");
    }
    zq::QueryRows run(std::string_view name, std::vector<std::string> args = {})
    {
        // Runs a named query with string arguments. A failing query is reported with its error,
        // and its rows are still returned.
        const zq::QueryResult result = m_queries.tryRun(name, args);
        EXPECT_TRUE(result.ok()) << name << ": " << result.error;
        return result.rows;
    }

    zqtest::TempDir m_dir;
    zq::LibraryQueries m_queries;
    std::string body, other, idle;
};

// body's live photos end at +2 min, because A4 at +9 is deleted. other's photo at +5 therefore
// makes other the most recently used camera.
TEST_F(CameraQueriesTest, CamerasWithTheirFactsAndCounts)
{
    photo(body, "A1.JPG", T0, T0);
    photo(body, "A2.JPG", T0 + MINUTE, T0 + MINUTE);
    photo(body, "A3.JPG", T0 + 2 * MINUTE, T0 + 2 * MINUTE, false);
    const std::string gone = photo(body, "A4.JPG", T0 + 9 * MINUTE, T0 + 9 * MINUTE);
    // Without this, A4 at +9 min would be body's newest capture and body would head the list.
    exec("UPDATE photos SET deleted_at = 5 WHERE uuid = '" + gone + "'");
    photo(other, "Z1.JPG", T0 + 5 * MINUTE, T0 + 5 * MINUTE);

    const auto rows = rowsOf<quorin::CameraListRow>(run("camera_list"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, other) << "the most recently used first";
    EXPECT_EQ(rows[1].id, body);
    EXPECT_EQ(rows[2].id, idle) << "a camera without photos last";
    const quorin::CameraListRow& a = rows[1];
    EXPECT_EQ(a.make, "Maker");
    EXPECT_EQ(a.model, "Body A");
    EXPECT_EQ(a.serial, "SN-1");
    EXPECT_EQ(a.shutterCount, 12'345u);
    // The count of 2 is A1 and A2: A3 has no original and A4 is deleted.
    EXPECT_EQ(a.photos, 2u) << "only live photos with an original on this computer";
    EXPECT_EQ(a.firstCapture, T0);
    // +2 min is A3's capture, so a photo without an original still counts toward the capture
    // range, though not toward photos.
    EXPECT_EQ(a.lastCapture, T0 + 2 * MINUTE) << "a deleted photo is not its last";
    // idle has no photos, and its last capture and shutter count come back as 0.
    EXPECT_EQ(rows[2].lastCapture, 0);
    EXPECT_EQ(rows[2].shutterCount, 0u);
}

TEST_F(CameraQueriesTest, ACamerasSettingsInTheOrderItReportedThem)
{
    // Two settings go on body and one on other; only body's two, in insertion order, may come
    // back.
    property(body, "storage-mode", "card");
    property(body, "iso", "400", false);
    property(other, "iso", "800");
    const auto rows = rowsOf<quorin::CameraPropertyRow>(run("camera_properties", {body}));
    ASSERT_EQ(rows.size(), 2u);
    const auto first = zq::kit::decodeCameraProperty(rows[0].state);
    const auto second = zq::kit::decodeCameraProperty(rows[1].state);
    // Decoding succeeds only if the query returned the stored blob unchanged.
    ASSERT_TRUE(first && second) << "the blob comes back byte for byte";
    EXPECT_EQ(first->key, "storage-mode");
    EXPECT_EQ(first->value, "card");
    EXPECT_TRUE(first->settable);
    EXPECT_EQ(second->key, "iso");
    EXPECT_FALSE(second->settable);
    // A camera with no stored settings yields no rows.
    EXPECT_TRUE(run("camera_properties", {idle}).empty());
}

TEST_F(CameraQueriesTest, SessionsTheCurrentOneAndTheTagsTheyMayTake)
{
    EXPECT_TRUE(run("session_current").empty()) << "no session yet";
    // Created in order, so older is numbered 1, newer 2 and removed 3.
    const std::string older = session("", T0);
    const std::string newer = session("Wedding", T0 + MINUTE);
    const std::string removed = session("Gone", T0 + 2 * MINUTE);
    // removed must disappear from library_sessions even though it is the newest.
    ASSERT_TRUE(zq::dbCaptureSessionDelete(zq::String(removed), T0 + 3 * MINUTE));
    ASSERT_TRUE(zq::dbSetCurrentSession(zq::String(newer)));
    const std::string a = photo(body, "A1.JPG", T0, T0);
    const std::string b = photo(body, "A2.JPG", T0, T0);
    const std::string c = photo(body, "A3.JPG", T0, T0);
    for (const std::string& p : {a, b, c})
        ASSERT_TRUE(zq::dbPhotoSessionSet({zq::String(p), zq::String(newer), T0}));
    // c stays linked to the session but is deleted, so the session counts 2 photos.
    exec("UPDATE photos SET deleted_at = 5 WHERE uuid = '" + c + "'");
    const auto sessionTarget = zq::TagTarget::Session;
    // The session carries studio and Portrait. The photos carry beach twice, family once and
    // studio once.
    ASSERT_TRUE(zq::dbTagAdd(sessionTarget, zq::String(newer), "studio", T0));
    ASSERT_TRUE(zq::dbTagAdd(sessionTarget, zq::String(newer), "Portrait", T0));
    ASSERT_TRUE(zq::dbTagAdd(zq::TagTarget::Photo, zq::String(a), "beach", T0));
    ASSERT_TRUE(zq::dbTagAdd(zq::TagTarget::Photo, zq::String(b), "beach", T0));
    ASSERT_TRUE(zq::dbTagAdd(zq::TagTarget::Photo, zq::String(b), "studio", T0));
    ASSERT_TRUE(zq::dbTagAdd(zq::TagTarget::Photo, zq::String(a), "family", T0));

    const auto current = rowsOf<quorin::SessionRow>(run("session_current"));
    ASSERT_EQ(current.size(), 1u);
    EXPECT_EQ(current[0].uuid, newer);
    EXPECT_EQ(current[0].number, "2");
    EXPECT_EQ(current[0].name, "Wedding");
    EXPECT_EQ(current[0].startedAt, T0 + MINUTE);
    EXPECT_EQ(current[0].photos, 2u) << "a deleted photo is not counted";
    // The session's tags are joined by the 0x1F unit separator, Portrait before studio.
    EXPECT_EQ(current[0].tags, "Portrait\x1fstudio");

    const auto sessions = rowsOf<quorin::SessionRow>(run("library_sessions"));
    ASSERT_EQ(sessions.size(), 2u) << "a deleted session is not listed";
    // newer started a minute after older, so it comes first.
    EXPECT_EQ(sessions[0].uuid, newer) << "newest first";
    EXPECT_EQ(sessions[1].uuid, older);
    EXPECT_EQ(sessions[1].photos, 0u);
    EXPECT_EQ(sessions[1].tags, "");

    std::vector<std::string> addable;
    for (const auto& row : rowsOf<quorin::SessionTagAddableRow>(run("session_tags_addable", {newer})))
        addable.push_back(row.tag);
    // beach (two uses) comes before family (one). studio is left out because the session already
    // carries it.
    EXPECT_EQ(addable, (std::vector<std::string>{"beach", "family"})) << "most used first, none it carries";
    addable.clear();
    for (const auto& row : rowsOf<quorin::SessionTagAddableRow>(run("session_tags_addable", {""})))
        addable.push_back(row.tag);
    // With an empty session id, all four tags are offered: studio, Portrait, beach and family.
    EXPECT_EQ(addable.size(), 4u) << "without a session every tag is offered";

    ASSERT_TRUE(zq::dbCaptureSessionDelete(zq::String(newer), T0 + 4 * MINUTE));
    EXPECT_TRUE(run("session_current").empty()) << "a deleted current session is no current session";
}

TEST_F(CameraQueriesTest, ImportSourcesCountTheirNewObjects)
{
    // Camera sources are keyed "camera:<id>", the form newPhotosOnCard matches in the rules test.
    const std::string key = "camera:" + body;
    // As the core's import store leaves a camera's card after a reading, and a folder being read.
    ASSERT_TRUE(zq::dbImportSourceScanning(zq::String(key), "camera", zq::String(body), "", 7));
    std::vector<zq::ImportObjectRow> objects;
    const auto object = [&](const char* name, const char* folder, const char* state) {
        zq::ImportObjectRow row;
        row.source = key;
        row.key = name;
        row.folder = folder;
        row.filename = name;
        row.state = state;
        objects.push_back(row);
    };
    // Two new objects in folder 100 and one imported in folder 101 give 3 files, 2 new objects and
    // 2 folders.
    object("a", "100", "new");
    object("b", "100", "new");
    object("c", "101", "imported");
    ASSERT_TRUE(zq::dbImportReplaceListing(objects));
    ASSERT_TRUE(zq::dbImportSourceSetState(zq::String(key), "done"));
    // A folder source is keyed by its own path and marked kept, the opposite of the camera's card.
    ASSERT_TRUE(zq::dbImportSourceScanning("/home/me/shoot", "folder", "", "/home/me/shoot", 8));
    ASSERT_TRUE(zq::dbImportSourceSetKept("/home/me/shoot", 1));
    const auto rows = rowsOf<quorin::ImportSourceRow>(run("import_sources"));
    ASSERT_EQ(rows.size(), 2u);
    // The query's row order isn't asserted here, so each row is picked by its source key.
    const quorin::ImportSourceRow& camera = rows[0].source == key ? rows[0] : rows[1];
    const quorin::ImportSourceRow& folder = rows[0].source == key ? rows[1] : rows[0];
    EXPECT_EQ(camera.cameraId, body);
    EXPECT_EQ(camera.state, "done");
    EXPECT_EQ(camera.files, 3u);
    EXPECT_EQ(camera.newObjects, 2u);
    EXPECT_EQ(camera.folders, 2u);
    EXPECT_FALSE(camera.kept);
    EXPECT_EQ(folder.kind, "folder");
    EXPECT_EQ(folder.path, "/home/me/shoot");
    EXPECT_TRUE(folder.kept);

    // As the core's import store moves an object on (the listing raised with it) and reads again.
    const int64_t mark = camera.changeMark;
    const std::string stamp = camera.readStamp;
    ASSERT_TRUE(zq::dbImportObjectSetState(zq::String(key), "a", "importing", ""));
    const auto moved = rowsOf<quorin::ImportSourceRow>(run("import_sources"));
    const quorin::ImportSourceRow& again = moved[0].source == key ? moved[0] : moved[1];
    EXPECT_GT(again.changeMark, mark) << "an object moving on moves the mark";
    EXPECT_EQ(again.readStamp, stamp);
    ASSERT_TRUE(zq::dbImportSourceScanning(zq::String(key), "camera", zq::String(body), "", 9));
    const auto listed = rowsOf<quorin::ImportSourceRow>(run("import_sources"));
    const quorin::ImportSourceRow& relisted = listed[0].source == key ? listed[0] : listed[1];
    EXPECT_NE(relisted.readStamp, stamp) << "a new listing is a new read";
}

TEST_F(CameraQueriesTest, TheStageShowsTheNewestOfTheSessionOrSinceTheWindowOpened)
{
    // The window opened at +10 min. before (T0) is older than that, after (+11) and newest (+12)
    // are newer, and other's +20 photo belongs to another camera.
    const int64_t opened = T0 + 10 * MINUTE;
    const std::string before = photo(body, "A1.JPG", T0, T0);
    const std::string after = photo(body, "A2.JPG", T0 + 11 * MINUTE, T0 + 11 * MINUTE);
    const std::string newest = photo(body, "A3.JPG", T0 + 12 * MINUTE, T0 + 12 * MINUTE);
    photo(other, "Z1.JPG", T0 + 20 * MINUTE, T0 + 20 * MINUTE);
    // The session holds before and after but not newest.
    const std::string shoot = session("Shoot", T0);
    ASSERT_TRUE(zq::dbPhotoSessionSet({zq::String(before), zq::String(shoot), T0}));
    ASSERT_TRUE(zq::dbPhotoSessionSet({zq::String(after), zq::String(shoot), T0}));

    struct Case {
        const char* name;
        std::string sessionId;
        std::string first;
        uint64_t counted;
    };
    const Case cases[] = {
        {"without a session: arrived since the window opened", "", newest, 2},
        {"in the session, whenever taken", shoot, after, 2},
    };
    for (const Case& c : cases) {
        const auto rows =
            rowsOf<quorin::CameraStageRow>(run("camera_stage", {body, c.sessionId, std::to_string(opened)}));
        ASSERT_EQ(rows.size(), 1u) << c.name;
        EXPECT_EQ(rows[0].frame.id, c.first) << c.name;
        EXPECT_EQ(rows[0].counted, c.counted) << c.name;
        // The frame names the camera by its model.
        EXPECT_EQ(rows[0].frame.camera, "Body A") << c.name;
    }
    // idle has no photos, so no row comes back at all rather than a row with a zero count.
    EXPECT_TRUE(run("camera_stage", {idle, "", std::to_string(opened)}).empty()) << "no photo, no row";
    // Opened at +30 min, after body's last photo at +12, so nothing qualifies.
    EXPECT_TRUE(run("camera_stage", {body, "", std::to_string(T0 + 30 * MINUTE)}).empty())
        << "nothing since the window opened";
}

} // namespace
