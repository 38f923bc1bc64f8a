// Reading a connected camera's card through the entry points: a scripted camera with a card of
// two storages (folders, raw and JPEG pairs, a video) behind a test backend; listing, failures,
// thumbnails, imports, stopping, a capture in the middle and handles that changed meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/request_builders.h"
#include "camera/camera_engine.h"
#include "event/event_message.h"
#include "import/import_store.h"
#include "storage/storage_paths.h"
#include "support/camera_files.h"
#include "support/core_harness.h"
#include "support/jpeg_builder.h"
#include "support/library_fixture.h"
#include "support/scripted_camera.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"
#include "support/test_environment.h"
#include "transport/transport_context.h"

namespace {

using namespace std::chrono_literals;
using zq::EventKind;
using zq::RequestStatus;
using zqtest::ScriptedCamera;
using zqtest::ScriptedCard;
using States = std::map<std::string, std::string>;

constexpr uint8_t JPEG = 1;
constexpr uint8_t RAW = 2;
constexpr uint32_t S1 = 0x10001;
constexpr uint32_t S2 = 0x20001;
// Offsets added to this value in standardCard and in the forty-file test give each file a distinct
// capture time, and the listing expects these values back unchanged in captured_at.
constexpr int64_t SHOT_TIME = 1'715'954'602'000'000; // 2024-05-17 14:03:22 UTC

// Copies the builder's blob into the library's byte type so it can be stored as a card entry's
// data or thumbnail.
zq::Bytes bytesOf(const zqtest::Blob& blob)
{
    return zq::Bytes(blob.data(), blob.size());
}

// Every call builds the same camera-style JPEG, with default EXIF around a 64 by 48 image, so the
// tests tell card JPEGs apart by handle and name and not by content.
zq::Bytes cardJpeg()
{
    zqtest::ExifSpec exif;
    return bytesOf(zqtest::buildCameraJpeg(exif, zqtest::encodeJpeg(64, 48)));
}

// A TIFF-style raw with one 64 by 48 JPEG in a sub-IFD and rawBytes of payload; the tests that
// pass 2'500'000 make the file large enough to be read in three pieces, at offsets 0, 1048576 and
// 2097152.
zq::Bytes cardRaw(size_t rawBytes = 4096)
{
    zqtest::RawSpec spec;
    spec.subIfdJpegs.push_back(zqtest::encodeJpeg(64, 48));
    spec.rawBytes = rawBytes;
    return bytesOf(zqtest::buildTiffRaw(spec));
}

// A parent of 0 puts the folder at the storage root, where the walk lists first.
ScriptedCard::Entry folder(uint32_t handle, uint32_t storage, uint32_t parent, const std::string& name)
{
    ScriptedCard::Entry entry;
    entry.handle = handle;
    entry.storage = storage;
    entry.parent = parent;
    entry.name = name;
    entry.folder = true;
    return entry;
}

// Every file gets the same 16 by 12 thumbnail, so the thumbnail tests check which keys received
// one rather than what it holds.
ScriptedCard::Entry file(uint32_t handle, uint32_t storage, uint32_t parent, const std::string& name, uint8_t kind,
                         zq::Bytes data, int64_t time = SHOT_TIME)
{
    ScriptedCard::Entry entry;
    entry.handle = handle;
    entry.storage = storage;
    entry.parent = parent;
    entry.name = name;
    entry.kind = kind;
    entry.data = std::move(data);
    entry.captureTime = time;
    entry.thumbnail = bytesOf(zqtest::encodeJpeg(16, 12));
    return entry;
}

// Two storages, files only in DCIM subfolders: a raw and JPEG pair, a JPEG alone and a video on
// the first; another pair on the second.
ScriptedCard standardCard()
{
    ScriptedCard card;
    card.storages = {S1, S2};
    // The handles become the keys of import_objects; the listing test expects each JPEG to carry
    // the handle of the same-named raw in its folder as pair_key (11 to 10, 31 to 30), and the
    // video, of kind 0, to be marked unsupported.
    card.entries = {
        folder(1, S1, 0, "DCIM"),
        folder(2, S1, 1, "100TEST"),
        file(10, S1, 2, "IMG_0001.NEF", RAW, cardRaw()),
        file(11, S1, 2, "IMG_0001.JPG", JPEG, cardJpeg()),
        file(12, S1, 2, "IMG_0002.JPG", JPEG, cardJpeg(), SHOT_TIME + 60'000'000),
        file(13, S1, 2, "MVI_0003.MOV", 0, zq::Bytes(std::vector<uint8_t>(2000, 7)), SHOT_TIME + 120'000'000),
        folder(20, S2, 0, "DCIM"),
        folder(21, S2, 20, "101TEST"),
        file(30, S2, 21, "IMG_0004.NEF", RAW, cardRaw(), SHOT_TIME + 180'000'000),
        file(31, S2, 21, "IMG_0004.JPG", JPEG, cardJpeg(), SHOT_TIME + 180'000'000),
    };
    return card;
}

// Each test gets an opened core whose transport sees the test backend, and a scripted camera
// holding the standard card; a test may still change the card before calling plug.
class CardReadingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        backend = std::make_shared<zqtest::TestBackendControl>();
        core.options.transportFlags = ZQ_TRANSPORT_NO_BACKENDS;
        // Timings and the backend are set before core.open(), so the opened core polls at this
        // interval and finds devices through the test backend.
        zq::TransportTimings timings;
        timings.pollIntervalNs = 5'000'000;
        zq::transportSetTimings(timings);
        zq::transportAddBackend(zqtest::makeTestBackend(backend));
        ASSERT_TRUE(core.open());
        // The fixture keeps only a shared pointer to the camera; plug's factory reads this member
        // when the engine is built, so a test that replaces camera before plugging gets the new
        // one.
        camera = std::make_shared<ScriptedCamera>();
        camera->card = standardCard();
    }

    // Plugs the scripted camera; a slice of 0 makes every turn of card work one step, so a
    // request sent while a step is held is handled before the next step.
    int32_t plug(int64_t sliceNs = zq::CARD_SLICE_NS, uint64_t deviceId = 1)
    {
        // The lambda captures this rather than the camera, so the camera is looked up when the
        // backend builds the engine, not when plug is called.
        backend->plug(deviceId, [this, sliceNs] {
            return std::make_unique<zq::CameraEngine>(zqtest::makeScriptedDriver(camera), sliceNs);
        });
        EXPECT_TRUE(backend->waitSettled());
        // A device the backend does not know yields index 0, which the next expectation reports as
        // a failure.
        const auto index = static_cast<int32_t>(backend->indexOf(deviceId).value_or(0));
        EXPECT_NE(index, 0);
        return index;
    }

    RequestStatus statusOf(uint64_t id)
    {
        // Waits on the request's completion event; an unanswered id fails the expectation and
        // yields 255, a status none of the tests expect.
        const std::optional<zq::EventFields> done = core.done(id);
        EXPECT_TRUE(done.has_value()) << "request " << id << " was not answered";
        return done ? done->status : static_cast<RequestStatus>(255);
    }

    std::string source()
    {
        // The source name is only formed when exactly one camera row exists; otherwise it is empty
        // and the queries built on it match nothing. Callers strip the 7-character "camera:"
        // prefix with substr(7) to get the uuid back.
        const std::vector<std::string> uuid = zqtest::dbRows("SELECT uuid FROM cameras;");
        return uuid.size() == 1 ? "camera:" + uuid[0] : std::string();
    }

    std::string sourceState()
    {
        // "(none)" marks a missing source row, so it fails any state comparison visibly instead of
        // comparing an empty string.
        const auto rows = zqtest::dbRows("SELECT state FROM import_sources WHERE source = '" + source() + "';");
        return rows.empty() ? std::string("(none)") : rows[0];
    }

    // Maps each filename of the current source to its state, splitting at the first '|'; two
    // objects with the same filename would collapse to one key, which the standard card never has.
    States states()
    {
        States out;
        for (const std::string& row :
             zqtest::dbRows("SELECT filename || '|' || state FROM import_objects WHERE source = '" + source() + "';")) {
            const size_t bar = row.find('|');
            out[row.substr(0, bar)] = row.substr(bar + 1);
        }
        return out;
    }

    std::vector<std::string> cardCalls()
    {
        std::vector<std::string> out;
        // rfind with position 0 is a prefix test: only calls starting with "card-" are kept, in
        // the order the camera recorded them.
        for (const std::string& call : camera->calls()) {
            if (call.rfind("card-", 0) == 0)
                out.push_back(call);
        }
        return out;
    }

    uint64_t importHandles(int32_t n, std::vector<uint32_t> handles, bool restoreDeleted = false,
                           std::string_view session = {})
    {
        // An empty handle list asks for every new object; restoreDeleted and session are off and
        // empty unless a test passes them.
        return zq::sendImportCardObjects(n, handles, restoreDeleted, session);
    }

    // Plugs and lists the standard card.
    int32_t plugAndList(int64_t sliceNs = zq::CARD_SLICE_NS)
    {
        // The listing must end Ok here, so tests built on it start from a done source with all six
        // objects recorded.
        const int32_t n = plug(sliceNs);
        EXPECT_EQ(statusOf(zq::sendReadCard(n)), RequestStatus::Ok);
        return n;
    }

    zqtest::Core core;
    std::shared_ptr<zqtest::TestBackendControl> backend;
    std::shared_ptr<ScriptedCamera> camera;
};

TEST_F(CardReadingTest, ListingWalksRootsFirstAndRecordsEachFileWithItsOwnFolderAndStorage)
{
    // A slice of 0 makes each turn run one card step, so the second ReadCard below is seen while
    // the walk is still held.
    const int32_t n = plug(0);
    // Holds the card work once card-info has been called; the second ReadCard then arrives while
    // the first listing is under way and must join it.
    camera->holdCardCallsAfter("card-info", 0);
    const uint64_t first = zq::sendReadCard(n);
    ASSERT_TRUE(camera->waitCardCallHeld());
    const uint64_t joined = zq::sendReadCard(n);
    camera->releaseCardCalls();
    EXPECT_EQ(statusOf(first), RequestStatus::Ok);
    EXPECT_EQ(statusOf(joined), RequestStatus::Ok) << "a second ReadCard joins the listing in progress";

    std::vector<std::string> listings;
    for (const std::string& call : cardCalls()) {
        if (call.rfind("card-list", 0) == 0)
            listings.push_back(call);
    }
    // In decimal S1 is 65537 and S2 is 131073. The walk lists every storage's root (parent 0)
    // first, then the first-level folders (1 on S1, 20 on S2), then the second level (2, 21),
    // alternating storages at each depth.
    EXPECT_EQ(listings, (std::vector<std::string>{"card-list 65537 0", "card-list 131073 0", "card-list 65537 1",
                                                  "card-list 131073 20", "card-list 65537 2", "card-list 131073 21"}));
    const std::vector<std::string> all = camera->calls();
    // One card-storages call proves a single walk served both ReadCard requests.
    EXPECT_EQ(std::count(all.begin(), all.end(), "card-storages"), 1)
        << "the joined request must not start a second walk";

    // The source row is a camera source bound to this camera's uuid, with an empty path.
    EXPECT_EQ(zqtest::dbRows("SELECT kind, camera_uuid = '" + source().substr(7) + "', path FROM import_sources;"),
              std::vector<std::string>{"camera|1|"});
    EXPECT_EQ(sourceState(), "done");
    // The format column holds the kind (2 raw, 1 JPEG, 0 video); byte_size > 0 gives 1 for every
    // file; only JPEGs with a same-named raw carry a pair_key; the video is listed but
    // unsupported.
    EXPECT_EQ(zqtest::dbRows("SELECT key, volume, folder, filename, format, byte_size > 0, captured_at, pair_key, "
                             "state FROM import_objects ORDER BY CAST(key AS INTEGER);"),
              (std::vector<std::string>{
                  "10|65537|100TEST|IMG_0001.NEF|2|1|" + std::to_string(SHOT_TIME) + "||new",
                  "11|65537|100TEST|IMG_0001.JPG|1|1|" + std::to_string(SHOT_TIME) + "|10|new",
                  "12|65537|100TEST|IMG_0002.JPG|1|1|" + std::to_string(SHOT_TIME + 60'000'000) + "||new",
                  "13|65537|100TEST|MVI_0003.MOV|0|1|" + std::to_string(SHOT_TIME + 120'000'000) + "||unsupported",
                  "30|131073|101TEST|IMG_0004.NEF|2|1|" + std::to_string(SHOT_TIME + 180'000'000) + "||new",
                  "31|131073|101TEST|IMG_0004.JPG|1|1|" + std::to_string(SHOT_TIME + 180'000'000) + "|30|new",
              }));
    // Six counts every file entry, the video included; folders are not counted.
    EXPECT_TRUE(core.log.contains("camera " + std::to_string(n) + ": its card holds 6 files"));
    const std::vector<std::string> calls = cardCalls();
    ASSERT_FALSE(calls.empty());
    // The walk opens the card access before its first card call and closes it after its last.
    EXPECT_EQ(calls.front(), "card-begin");
    EXPECT_EQ(calls.back(), "card-end") << "the access closes when the work runs out";
}

TEST_F(CardReadingTest, AFortyFileCardIsWrittenInABatchDuringTheWalkAndWholeAtTheEnd)
{
    camera->card.entries.clear();
    camera->card.storages = {S1};
    // Forty files at the root of S1, each 10'000'000 later than the last; enough files that rows
    // are written once during the walk and again at its end.
    for (uint32_t i = 0; i < 40; ++i)
        camera->card.entries.push_back(file(100 + i, S1, 0, "IMG_" + std::to_string(1000 + i) + ".JPG", JPEG,
                                            cardJpeg(), SHOT_TIME + i * 10'000'000));
    const int32_t n = plug();
    ASSERT_EQ(statusOf(zq::sendReadCard(n)), RequestStatus::Ok);
    // A new source starts at listing 0; every write of rows raises it once.
    EXPECT_EQ(zqtest::dbInt("SELECT listing FROM import_sources;"), 2) << "one batch during the walk, one at the end";
    EXPECT_EQ(zqtest::dbInt("SELECT COUNT(*) FROM import_objects WHERE state = 'new';"), 40);
}

struct ListingCase {
    // rows of -1 skips the row count check and an empty logged skips the log check.
    const char* name; // the fault the row would catch
    std::function<void(ScriptedCard&)> change;
    RequestStatus status;
    std::string state;
    int64_t rows;
    std::string logged;
};

TEST_F(CardReadingTest, ListingFailuresAreReportedAsFailuresNotAsAnEmptyCard)
{
    const std::vector<ListingCase> cases = {
        {"storages that cannot be read are not an empty card", [](ScriptedCard& c) { c.storagesFail = true; },
         RequestStatus::Failed, "failed", 0, ""},
        {"a card without storages is an honest empty listing",
         [](ScriptedCard& c) {
             c.storages.clear();
             c.entries.clear();
         },
         RequestStatus::Ok, "done", 0, "its card holds 0 files"},
        {"a folder that cannot be listed is not an empty folder",
         [](ScriptedCard& c) {
             // Listing folder 21 on S2 fails; rows is -1 because how much of the card was recorded
             // before that is not checked.
             c.listingFails.insert({S2, 21});
         },
         RequestStatus::Failed, "failed", -1, "its card's folders could not be listed"},
        {"an object that cannot be described is skipped, not fatal", [](ScriptedCard& c) { c.infoFails.insert(12); },
         RequestStatus::Ok, "done", 5, "card object 12 could not be read"},
        {"a folder naming itself or its parent does not walk for ever",
         [](ScriptedCard& c) {
             // Listing folder 2 of S1 also returns handles 2 (itself), 1 (its parent), 10 (already
             // listed) and 0; the walk must still end with the same six files.
             c.extraHandles[{S1, 2}] = {2, 1, 10, 0};
         },
         RequestStatus::Ok, "done", 6, "its card holds 6 files"},
        {"a card that cannot be opened here is unsupported", [](ScriptedCard& c) { c.readable = false; },
         RequestStatus::Unsupported, "unsupported", -1, "its card cannot be read from here"},
    };
    // Each row after the first unplugs the previous device and plugs a fresh camera under a new
    // device id (1 to 6), so no row inherits the previous row's listing or engine.
    int32_t n = 0;
    uint64_t device = 0;
    for (const ListingCase& row : cases) {
        SCOPED_TRACE(row.name);
        if (n != 0) {
            backend->unplug(device);
            ASSERT_TRUE(backend->waitSettled());
        }
        camera = std::make_shared<ScriptedCamera>();
        camera->card = standardCard();
        // The row's change is applied before plugging, so the engine sees the altered card from
        // its first call.
        row.change(camera->card);
        n = plug(zq::CARD_SLICE_NS, ++device);
        EXPECT_EQ(statusOf(zq::sendReadCard(n)), row.status);
        EXPECT_EQ(sourceState(), row.state);
        if (row.rows >= 0) {
            EXPECT_EQ(zqtest::dbInt("SELECT COUNT(*) FROM import_objects;"), row.rows);
        }
        if (!row.logged.empty()) {
            EXPECT_TRUE(core.log.contains("camera " + std::to_string(n) + ": " + row.logged));
        }
        // A failed listing leaves nothing that could be imported.
        if (row.status != RequestStatus::Ok) {
            // An empty import after a failed listing must fail, since nothing importable was
            // recorded.
            EXPECT_EQ(statusOf(importHandles(n, {})), RequestStatus::Failed);
        }
    }
}

std::string photoOf(const std::string& filename)
{
    // Empty string when no object has this filename; the tests then see an empty uuid.
    const auto rows = zqtest::dbRows("SELECT photo_uuid FROM import_objects WHERE filename = '" + filename + "';");
    return rows.empty() ? std::string() : rows[0];
}

TEST_F(CardReadingTest, ImportingChosenObjectsBringsPairsInAsOnePhotoAndOnlyWhatIsNew)
{
    const int32_t n = plugAndList();
    // Handle 999 is not on the card: the request answers Ok and adds no photo.
    EXPECT_EQ(statusOf(importHandles(n, {999})), RequestStatus::Ok) << "nothing eligible answers at once";
    EXPECT_EQ(zqtest::dbInt("SELECT COUNT(*) FROM photos;"), 0);

    // Only the JPEG of a pair is asked for: the raw comes as the original, the JPEG as its preview.
    ASSERT_EQ(statusOf(importHandles(n, {11})), RequestStatus::Ok);
    const std::string pair = photoOf("IMG_0001.NEF");
    ASSERT_FALSE(pair.empty());
    EXPECT_EQ(photoOf("IMG_0001.JPG"), pair);
    // One photo for the pair, named after the raw and carrying the listed capture time.
    EXPECT_EQ(zqtest::dbRows("SELECT camera_filename, capture_mode, origin, captured_at FROM photos;"),
              std::vector<std::string>{"IMG_0001.NEF|1|2|" + std::to_string(SHOT_TIME)});
    const zq::Bytes raw = camera->card.find(10)->data;
    const zq::Bytes jpeg = camera->card.find(11)->data;
    // The original and its preview are stored byte for byte: sizes and SHA-256 hashes match the
    // card data of handles 10 and 11.
    EXPECT_EQ(zqtest::dbRows("SELECT kind, byte_size, content_hash FROM renditions WHERE kind IN ('original', "
                             "'original-preview') "
                             "ORDER BY kind;"),
              (std::vector<std::string>{
                  "original|" + std::to_string(raw.size()) + "|" + zq::sha256Hex(raw.span()).str(),
                  "original-preview|" + std::to_string(jpeg.size()) + "|" + zq::sha256Hex(jpeg.span()).str()}));
    EXPECT_EQ(states(), (States{{"IMG_0001.NEF", "imported"},
                                {"IMG_0001.JPG", "imported"},
                                {"IMG_0002.JPG", "new"},
                                {"MVI_0003.MOV", "unsupported"},
                                {"IMG_0004.NEF", "new"},
                                {"IMG_0004.JPG", "new"}}));

    // An empty list takes every new object; what is imported already is not taken twice.
    ASSERT_EQ(statusOf(zq::sendStartCaptureSession("Card", {})), RequestStatus::Ok);
    const std::vector<std::string> session = zqtest::dbRows("SELECT uuid FROM capture_sessions;");
    ASSERT_EQ(session.size(), 1u);
    ASSERT_EQ(statusOf(importHandles(n, {}, false, session[0])), RequestStatus::Ok);
    // The pair 30/31 gives one photo named after the raw, so only IMG_0002.JPG and IMG_0004.NEF
    // appear.
    EXPECT_EQ(zqtest::dbRows("SELECT p.camera_filename FROM photo_sessions s JOIN photos p ON p.uuid = s.photo_uuid "
                             "WHERE s.session_uuid = '" +
                             session[0] + "' ORDER BY p.camera_filename;"),
              (std::vector<std::string>{"IMG_0002.JPG", "IMG_0004.NEF"}))
        << "the photos of the request join its session";
    // Three photos: the first pair, the lone JPEG and the second pair; the video is never
    // imported.
    EXPECT_EQ(zqtest::dbInt("SELECT COUNT(*) FROM photos;"), 3);
    EXPECT_EQ(zqtest::dbInt("SELECT COUNT(*) FROM photos WHERE origin = 2;"), 3);
    EXPECT_EQ(states(), (States{{"IMG_0001.NEF", "imported"},
                                {"IMG_0001.JPG", "imported"},
                                {"IMG_0002.JPG", "imported"},
                                {"MVI_0003.MOV", "unsupported"},
                                {"IMG_0004.NEF", "imported"},
                                {"IMG_0004.JPG", "imported"}}));
    size_t added = 0;
    // Each PhotoAdded event names this camera's index and the photos table; three events match the
    // three photos.
    for (const auto& e : zqtest::eventFields(core.events)) {
        if (e.kind == EventKind::PhotoAdded) {
            ++added;
            EXPECT_EQ(e.camera, n);
            EXPECT_EQ(e.detail, zq::DbTable::Photos);
        }
    }
    EXPECT_EQ(added, 3u);

    // A photo deleted from the library is listed as deleted and comes back only when asked to.
    const std::string single = photoOf("IMG_0002.JPG");
    // Marks the lone JPEG's photo deleted straight in the database; the next listing reports the
    // object as deleted.
    ASSERT_TRUE(zqtest::dbExec("UPDATE photos SET deleted_at = 1 WHERE uuid = '" + single + "';"));
    ASSERT_EQ(statusOf(zq::sendReadCard(n)), RequestStatus::Ok);
    EXPECT_EQ(states()["IMG_0002.JPG"], "deleted");
    // Without restoreDeleted the request is Ok but adds nothing; with it a new photo row is added,
    // so the count goes from 3 to 4 and the object is imported again.
    EXPECT_EQ(statusOf(importHandles(n, {12})), RequestStatus::Ok);
    EXPECT_EQ(zqtest::dbInt("SELECT COUNT(*) FROM photos;"), 3);
    EXPECT_EQ(statusOf(importHandles(n, {12}, true)), RequestStatus::Ok);
    EXPECT_EQ(zqtest::dbInt("SELECT COUNT(*) FROM photos;"), 4);
    EXPECT_EQ(states()["IMG_0002.JPG"], "imported");
}

struct ImportFaultCase {
    // expected lists only the objects named by the row, and photos counts photos added by that row
    // alone.
    const char* name; // the fault the row would catch
    std::function<void(ScriptedCard&)> change;
    std::vector<uint32_t> handles;
    States expected; // states of the objects named
    int64_t photos;  // photos added
    std::string logged;
};

TEST_F(CardReadingTest, AnObjectWhoseFileDidNotArriveIsNeverImportedAndLeavesNoPhotoBehind)
{
    const int32_t n = plugAndList();
    const std::string uuid = source().substr(7);
    // The folder the camera's files would be written to, derived from its uuid; the first case
    // puts a plain file at this path.
    const std::filesystem::path cameraFolder = zq::cameraFolderPath(zq::String(uuid), zq::storageRoot());
    const std::vector<ImportFaultCase> cases = {
        {"a file that cannot be stored is failed, not imported",
         [&](ScriptedCard&) {
             // A file where the camera's folder belongs: nothing can be written.
             std::filesystem::create_directories(cameraFolder.parent_path());
             zqtest::writeFile(cameraFolder, zqtest::Blob(4, 'x'));
         },
         {12},
         {{"IMG_0002.JPG", "failed"}},
         0,
         "could not write photo"},
        {"a piece the camera cannot give fails the object",
         [](ScriptedCard& c) { c.readFails.insert(12); },
         {12},
         {{"IMG_0002.JPG", "failed"}},
         0,
         "\"IMG_0002.JPG\" could not be read from the card"},
        {"a piece longer than asked is not taken as the file",
         [](ScriptedCard& c) { c.extraReadBytes = 5; },
         {12},
         {{"IMG_0002.JPG", "failed"}},
         0,
         "\"IMG_0002.JPG\" could not be read from the card"},
        {"a file shorter than its description is not complete",
         [](ScriptedCard& c) { c.entries[4].claimedSize = static_cast<uint32_t>(c.entries[4].data.size() + 10); },
         {12},
         {{"IMG_0002.JPG", "failed"}},
         0,
         "\"IMG_0002.JPG\" could not be read from the card"},
        {"a companion that fails leaves its original imported once",
         [](ScriptedCard& c) { c.readFails.insert(11); },
         {10},
         {{"IMG_0001.NEF", "imported"}, {"IMG_0001.JPG", "failed"}},
         1,
         "\"IMG_0001.JPG\" could not be read from the card"},
    };
    for (const ImportFaultCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row starts from a fresh standard card with its change, and is listed again so the
        // listing matches that card.
        camera->withCard([&](ScriptedCard& card) {
            card = standardCard();
            row.change(card);
        });
        ASSERT_EQ(statusOf(zq::sendReadCard(n)), RequestStatus::Ok);
        // The count before the import lets each row check only the photos it added; -1 if the
        // query gives nothing.
        const int64_t photosBefore = zqtest::dbInt("SELECT COUNT(*) FROM photos;").value_or(-1);
        EXPECT_EQ(statusOf(importHandles(n, row.handles)), RequestStatus::Failed);
        const States now = states();
        for (const auto& [name, state] : row.expected)
            EXPECT_EQ(now.at(name), state) << name;
        EXPECT_EQ(zqtest::dbInt("SELECT COUNT(*) FROM photos;").value_or(-1) - photosBefore, row.photos);
        // No photo row may exist without an original rendition, whichever step failed.
        EXPECT_EQ(zqtest::dbInt("SELECT COUNT(*) FROM photos p WHERE NOT EXISTS (SELECT 1 FROM renditions r "
                                "WHERE r.photo_uuid = p.uuid AND r.kind = 'original');"),
                  0)
            << "no photo row without its original";
        EXPECT_TRUE(core.log.contains(row.logged));
        // Removes the blocking file so later rows can write the camera's folder again.
        if (std::filesystem::is_regular_file(cameraFolder))
            std::filesystem::remove(cameraFolder);
    }
    // The failed objects are importable again once the camera behaves.
    camera->withCard([](ScriptedCard& card) { card = standardCard(); });
    EXPECT_EQ(statusOf(importHandles(n, {12})), RequestStatus::Ok);
    EXPECT_EQ(states()["IMG_0002.JPG"], "imported");
}

TEST_F(CardReadingTest, StopPutsTheObjectBeingReadBackAndCancelsTheImport)
{
    // entries[2] is handle 10 (IMG_0001.NEF); the large raw makes its import span several pieces.
    camera->withCard([](ScriptedCard& card) { card.entries[2].data = cardRaw(2'500'000); });
    const int32_t n = plugAndList(0);
    // With a count of 1 the hold comes after the second card-read, so the stop arrives in the
    // middle of the raw's transfer.
    camera->holdCardCallsAfter("card-read", 1);
    const uint64_t import = importHandles(n, {10});
    ASSERT_TRUE(camera->waitCardCallHeld());
    // While the piece is held the object is importing.
    EXPECT_EQ(states()["IMG_0001.NEF"], "importing");
    const uint64_t stop = zq::sendStopCard(n);
    camera->releaseCardCalls();
    EXPECT_EQ(statusOf(stop), RequestStatus::Ok);
    EXPECT_EQ(statusOf(import), RequestStatus::Cancelled);
    // Stopping puts both files of the pair back to new and leaves no photo.
    EXPECT_EQ(states()["IMG_0001.NEF"], "new");
    EXPECT_EQ(states()["IMG_0001.JPG"], "new");
    EXPECT_EQ(zqtest::dbInt("SELECT COUNT(*) FROM photos;"), 0);

    ASSERT_EQ(statusOf(importHandles(n, {10})), RequestStatus::Ok);
    const auto size = std::to_string(camera->card.find(10)->data.size());
    EXPECT_EQ(zqtest::dbRows("SELECT byte_size FROM renditions WHERE kind = 'original';"),
              std::vector<std::string>{size});
    std::vector<std::string> reads;
    for (const std::string& call : cardCalls()) {
        if (call.rfind("card-read 10 ", 0) == 0)
            reads.push_back(call);
    }
    // Reads of handle 10 include the stopped attempt; the last three belong to the complete
    // import: 0, 1048576, then 2097152 with the rest of the file.
    ASSERT_GE(reads.size(), 4u);
    EXPECT_EQ(reads[reads.size() - 3], "card-read 10 0 1048576") << "pieces of at most 1 MiB";
    EXPECT_EQ(reads.back(), "card-read 10 2097152 " + std::to_string(std::stoul(size) - 2097152));
}

TEST_F(CardReadingTest, StopDuringAListingKeepsWhatWasListedAsAStoppedSource)
{
    const int32_t n = plug(0);
    // The hold comes late enough in the walk that three files are already recorded; stopping keeps
    // them and marks the source stopped.
    camera->holdCardCallsAfter("card-info", 6);
    const uint64_t read = zq::sendReadCard(n);
    ASSERT_TRUE(camera->waitCardCallHeld());
    const uint64_t stop = zq::sendStopCard(n);
    camera->releaseCardCalls();
    EXPECT_EQ(statusOf(stop), RequestStatus::Ok);
    EXPECT_EQ(statusOf(read), RequestStatus::Cancelled);
    EXPECT_EQ(sourceState(), "stopped");
    EXPECT_EQ(states(), (States{{"IMG_0001.NEF", "new"}, {"IMG_0001.JPG", "new"}, {"IMG_0002.JPG", "new"}}));
    // Importing 11 from the stopped listing brings the pair in as one photo.
    EXPECT_EQ(statusOf(importHandles(n, {11})), RequestStatus::Ok) << "a stopped listing can be imported from";
    EXPECT_EQ(zqtest::dbInt("SELECT COUNT(*) FROM photos;"), 1);
}

TEST_F(CardReadingTest, ACaptureWhileTheCardIsReadIsServedFirst)
{
    // With finishCaptures off the capture stays pending until camera->finish, so the test can
    // inspect calls while it waits.
    camera->finishCaptures = false;
    const int32_t n = plug(0);
    camera->holdCardCallsAfter("card-info", 0);
    const uint64_t read = zq::sendReadCard(n);
    ASSERT_TRUE(camera->waitCardCallHeld());
    const uint64_t capture = zq::sendCapture(n);
    camera->releaseCardCalls();
    // The capture reached the camera once the held card step was released.
    ASSERT_TRUE(camera->waitCalls("capture", 1));
    // Another camera request answered: every turn since the capture has passed.
    EXPECT_EQ(statusOf(zq::sendAutofocus(n)), RequestStatus::Ok);

    std::vector<std::string> calls = camera->calls();
    const auto at = std::find(calls.begin(), calls.end(), "capture " + std::to_string(capture));
    ASSERT_NE(at, calls.end());
    // The card access is closed right before the capture call, and no card call follows while the
    // capture is pending.
    EXPECT_EQ(*(at - 1), "card-end") << "the card access closes before the capture";
    EXPECT_TRUE(std::none_of(at, calls.end(), [](const std::string& c) { return c.rfind("card-", 0) == 0; }))
        << "no card work while the capture is pending";

    // Completing the capture lets the listing resume; it then ends done with all six objects.
    camera->finish(capture, 0);
    EXPECT_EQ(statusOf(capture), RequestStatus::Ok);
    EXPECT_EQ(statusOf(read), RequestStatus::Ok);
    calls = camera->calls();
    const auto resumed = std::find(calls.begin(), calls.end(), "capture " + std::to_string(capture));
    // A card-begin after the capture shows the access was opened again for the rest of the walk.
    EXPECT_NE(std::find(resumed, calls.end(), "card-begin"), calls.end()) << "the access is opened again";
    EXPECT_EQ(sourceState(), "done");
    EXPECT_EQ(states().size(), 6u);
}

TEST_F(CardReadingTest, ACaptureDuringAnImportIsServedAndTheObjectIsReadOnFromWhereItStopped)
{
    camera->withCard([](ScriptedCard& card) { card.entries[2].data = cardRaw(2'500'000); });
    const int32_t n = plugAndList(0);
    // With a count of 1 the hold comes after the second piece of the raw, at offset 1048576.
    camera->holdCardCallsAfter("card-read", 1);
    const uint64_t import = importHandles(n, {10});
    ASSERT_TRUE(camera->waitCardCallHeld());
    const uint64_t capture = zq::sendCapture(n);
    camera->releaseCardCalls();
    EXPECT_EQ(statusOf(capture), RequestStatus::Ok);
    EXPECT_EQ(statusOf(import), RequestStatus::Ok);

    const std::vector<std::string> calls = camera->calls();
    const auto at = std::find(calls.begin(), calls.end(), "capture " + std::to_string(capture));
    ASSERT_NE(at, calls.end());
    EXPECT_EQ(*(at - 1), "card-end");
    // The read before card-end is the piece in progress when the capture came; it is completed
    // before the access closes.
    EXPECT_EQ(*(at - 2), "card-read 10 1048576 1048576") << "the piece being read when the capture came";
    const auto reopened = std::find(at, calls.end(), "card-begin");
    ASSERT_NE(reopened, calls.end());
    // The first call after reopening reads from 2097152, so the pieces read before the capture are
    // kept, not read again.
    EXPECT_EQ((reopened + 1)->rfind("card-read 10 2097152 ", 0), 0u) << *(reopened + 1);
    const auto size = std::to_string(camera->card.find(10)->data.size());
    // The stored original has the full file size, so no piece was lost or doubled across the
    // capture.
    EXPECT_EQ(
        zqtest::dbRows("SELECT r.byte_size FROM renditions r JOIN import_objects o ON o.photo_uuid = r.photo_uuid "
                       "WHERE o.key = '10' AND r.kind = 'original';"),
        std::vector<std::string>{size});
}

TEST_F(CardReadingTest, ThumbnailsComeBeforeTheRestOfAnImportAndOnlyForListedObjects)
{
    camera->withCard([](ScriptedCard& card) { card.entries[2].data = cardRaw(2'500'000); });
    const int32_t n = plugAndList(0);
    // A count of 0 holds after the first piece, so the thumbnail request arrives with the import
    // under way.
    camera->holdCardCallsAfter("card-read", 0);
    const uint64_t import = importHandles(n, {10});
    ASSERT_TRUE(camera->waitCardCallHeld());
    // Handle 999 is not in the listing; only 10 and 11 may reach the camera.
    const uint64_t thumbs = zq::sendRequestCardThumbnails(n, std::vector<uint32_t>{10, 11, 999});
    camera->releaseCardCalls();
    EXPECT_EQ(statusOf(thumbs), RequestStatus::Ok);
    EXPECT_EQ(statusOf(import), RequestStatus::Ok);

    std::vector<std::string> order;
    for (const std::string& call : cardCalls()) {
        if (call.rfind("card-read 10", 0) == 0 || call.rfind("card-thumb", 0) == 0)
            order.push_back(call.substr(0, call.rfind(' ')));
    }
    ASSERT_GE(order.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 4),
              (std::vector<std::string>{"card-read 10 0", "card-thumb", "card-thumb", "card-read 10 1048576"}));
    EXPECT_EQ(zqtest::dbRows("SELECT key FROM import_objects WHERE thumbnail IS NOT NULL ORDER BY key;"),
              (std::vector<std::string>{"10", "11"}));
    const std::vector<std::string> all = camera->calls();
    EXPECT_EQ(std::find(all.begin(), all.end(), "card-thumb 999"), all.end())
        << "a handle outside the listing never reaches the camera";
}

TEST_F(CardReadingTest, AfterAReconnectAHandleIsCheckedAgainstItsNameAndSizeBeforeUse)
{
    // Device 1 lists the card; unplugging it keeps the listing in the database for the next
    // connection.
    plugAndList();
    backend->unplug(1);
    ASSERT_TRUE(backend->waitSettled());
    // The camera numbered its objects anew: 12 is now another file, 11 still the same one.
    camera->withCard([](ScriptedCard& card) { card.entries[4].name = "IMG_0099.JPG"; });
    const int32_t n = plug(zq::CARD_SLICE_NS, 2);
    // Calls recorded before the reconnect are skipped by the check at the end.
    const size_t callsBefore = camera->calls().size();

    // Handle 12 is checked against its listed name before use: the import fails, the object is
    // marked failed and the mismatch is logged.
    EXPECT_EQ(statusOf(importHandles(n, {12})), RequestStatus::Failed);
    EXPECT_EQ(states()["IMG_0002.JPG"], "failed");
    EXPECT_TRUE(core.log.contains("card object 12 is no longer \"IMG_0002.JPG\""));
    // The thumbnail request answers Ok overall, but only handle 11 gets a thumbnail.
    EXPECT_EQ(statusOf(zq::sendRequestCardThumbnails(n, std::vector<uint32_t>{12, 11})), RequestStatus::Ok);
    EXPECT_EQ(zqtest::dbRows("SELECT key FROM import_objects WHERE thumbnail IS NOT NULL;"),
              std::vector<std::string>{"11"});
    // Importing 11 brings its raw 10 along, so the NEF ends imported.
    EXPECT_EQ(statusOf(importHandles(n, {11})), RequestStatus::Ok) << "unchanged handles are still usable";
    EXPECT_EQ(states()["IMG_0001.NEF"], "imported");

    const std::vector<std::string> calls = camera->calls();
    // After the reconnect no read and no thumbnail call ever named handle 12.
    for (size_t i = callsBefore; i < calls.size(); ++i) {
        EXPECT_NE(calls[i].rfind("card-read 12 ", 0), 0u) << calls[i];
        EXPECT_NE(calls[i], "card-thumb 12");
    }
}

TEST_F(CardReadingTest, ACameraGivenUpDuringCardWorkFailsItsCardRequests)
{
    const int32_t n = plug(0);
    camera->holdCardCallsAfter("card-info", 0);
    const uint64_t read = zq::sendReadCard(n);
    ASSERT_TRUE(camera->waitCardCallHeld());
    // The camera is marked lost while a card step is held; releasing it lets the engine see the
    // loss.
    camera->setLost();
    camera->releaseCardCalls();
    // The listing request fails and the source is marked failed instead of done or stopped.
    EXPECT_EQ(statusOf(read), RequestStatus::Failed);
    EXPECT_EQ(sourceState(), "failed");
    const std::vector<std::string> calls = camera->calls();
    // Not even card-end is sent once the camera is lost.
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "card-end"), calls.end()) << "a lost camera is not called any more";
}

TEST_F(CardReadingTest, CardRequestsAreRefusedWhereTheyCannotBeServed)
{
    const int32_t n = plug(0);
    // Before any listing, an import has nothing to work from and fails.
    EXPECT_EQ(statusOf(importHandles(n, {})), RequestStatus::Failed) << "nothing was listed yet";

    camera->holdCardCallsAfter("card-info", 0);
    const uint64_t read = zq::sendReadCard(n);
    ASSERT_TRUE(camera->waitCardCallHeld());
    // While the walk is held the source is scanning, and an import sent now must be refused.
    EXPECT_EQ(sourceState(), "scanning");
    const uint64_t during = importHandles(n, {});
    camera->releaseCardCalls();
    EXPECT_EQ(statusOf(during), RequestStatus::Failed) << "no import while a listing runs";
    ASSERT_EQ(statusOf(read), RequestStatus::Ok);

    // The larger raw, listed again, keeps the import busy over several pieces, so the ReadCard
    // below arrives while it runs.
    camera->withCard([](ScriptedCard& card) { card.entries[2].data = cardRaw(2'500'000); });
    ASSERT_EQ(statusOf(zq::sendReadCard(n)), RequestStatus::Ok);
    camera->holdCardCallsAfter("card-read", 0);
    const uint64_t import = importHandles(n, {10});
    ASSERT_TRUE(camera->waitCardCallHeld());
    const uint64_t again = zq::sendReadCard(n);
    camera->releaseCardCalls();
    EXPECT_EQ(statusOf(again), RequestStatus::Failed) << "no listing while importing";
    // The refused listing does not disturb the import, which still ends Ok.
    EXPECT_EQ(statusOf(import), RequestStatus::Ok);
}

} // namespace
