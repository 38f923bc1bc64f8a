// Camera identities, recording, finding a file's camera, forgetting and the photo-number counter.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "base/platform.h"
#include "db/db_cameras.h"
#include "db/db_context.h"
#include "records_fixture.h"

namespace zqtest {
namespace {

using zq::DbTable;

// Adds nothing to RecordsFixture; the TEST_F cases use its database helpers and takeRecords, which
// returns the change records each step raised.
class CamerasTest : public RecordsFixture {};

// Literals computed independently: python3 uuid.uuid5(UUID('b9e4f1a2-7c3d-4e5f-8a1b-2c3d4e5f6a7b'), name).
TEST(CameraIdentity, MatchesIndependentVersion5Values)
{
    // cameraModelUuid takes no serial, so every body of one model shares its value. The empty
    // Nikon serial still produces a UUID.
    EXPECT_EQ(zq::cameraUuid("Canon", "EOS R5", "123"), zq::String("1a2a1dd9-cfed-575f-9875-0b4727acb8a5"));
    EXPECT_EQ(zq::cameraModelUuid("Canon", "EOS R5"), zq::String("15a09b8a-7284-51ff-a736-f883cf86e73a"));
    EXPECT_EQ(zq::cameraUuid("Nikon", "Z 8", ""), zq::String("a6988ce4-f734-5b67-aab6-126a2a17178a"));
}

TEST(CameraIdentity, SameBodyGivesSameUuidWhateverTheSpelling)
{
    const zq::String canonical = zq::cameraUuid("Canon", "EOS R5", "123");
    struct Case {
        const char* name;
        const char* make;
        const char* model;
        const char* serial;
        bool same;
    };
    // Make and model are trimmed at both ends of every whitespace kind but keep their case and
    // inner blanks. The serial is trimmed and loses leading zeros, but trailing zeros still count.
    const Case cases[] = {
        {"serial with blanks and leading zeros", " Canon", "EOS R5 ", " 00123 ", true},
        {"serial with one leading zero", "Canon", "EOS R5", "0123", true},
        {"make and model trimmed of tabs and line ends", "\tCanon\r\n", "\vEOS R5\f", "123", true},
        {"case of make is kept", "CANON", "EOS R5", "123", false},
        {"trailing zeros are part of the serial", "Canon", "EOS R5", "1230", false},
        {"inner blank of the model is kept", "Canon", "EOSR5", "123", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zq::cameraUuid(c.make, c.model, c.serial) == canonical, c.same) << c.name;
}

TEST(CameraIdentity, SerialNormalization)
{
    struct Case {
        const char* name;
        const char* serial;
        const char* normalized;
    };
    // Trim first, then drop leading zeros; an empty result becomes "0". For example, "  00123 "
    // becomes "00123" and then "123", while "0A1" loses only its first zero.
    const Case cases[] = {
        {"empty becomes 0", "", "0"},
        {"blank becomes 0", " \t\n\r\f\v", "0"},
        {"all zeros become 0", "000", "0"},
        {"leading zeros dropped after trimming", "  00123 ", "123"},
        {"letters kept", "0A1", "A1"},
        {"inner zeros kept", "1002", "1002"},
        {"inner blanks kept", "12 34", "12 34"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zq::normalizeSerial(c.serial), zq::String(c.normalized)) << c.name;
    // trimSpace touches only the ends, so the blank between a and b stays.
    EXPECT_EQ(zq::trimSpace(" \ta b\v"), zq::String("a b"));
}

TEST(CameraIdentity, SameCameraModel)
{
    struct Case {
        const char* name;
        const char* stored;
        const char* given;
        bool same;
    };
    // The match ignores case and surrounding blanks, and the given model may carry extra words
    // before the stored one only when a blank separates them. It is one-sided: a given model
    // shorter than the stored one never matches, and an empty value on either side never matches.
    const Case cases[] = {
        {"equal", "EOS R5", "EOS R5", true},
        {"case and blanks ignored", "EOS R5", "  eos r5 ", true},
        {"make word before the model", "EOS R5", "Canon EOS R5", true},
        {"ending without a blank before it", "EOS R5", "XEOS R5", false},
        {"given shorter than stored", "Canon EOS R5", "EOS R5", false},
        {"stored empty", "", "EOS R5", false},
        {"given empty", "EOS R5", " ", false},
        {"different model", "EOS R6", "EOS R5", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zq::sameCameraModel(c.stored, c.given), c.same) << c.name;
}

TEST_F(CamerasTest, UpsertRecordsModelAndCameraOnceAndRaisesTheirEvents)
{
    // The first field of the model triple changes between this call and the next, yet the same
    // UUID comes back, so it plays no part in the identity.
    const std::optional<zq::String> uuid = zq::dbCameraUpsert({"ignored", " Canon ", "EOS R5"}, " 00123 ");
    ASSERT_TRUE(uuid);
    EXPECT_EQ(*uuid, zq::cameraUuid("Canon", "EOS R5", "123"));
    // A new body inserts its model row first, then its camera row, both as row 1.
    EXPECT_EQ(takeRecords(), (Records{inserted(DbTable::CameraModels, 1), inserted(DbTable::Cameras, 1)}));

    // The same body spelled differently is the same camera: no new row, no event.
    EXPECT_EQ(zq::dbCameraUpsert({"", "Canon", " EOS R5\t"}, "123"), uuid);
    EXPECT_EQ(takeRecords(), Records{});
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM cameras;"), 1);

    const std::optional<zq::CameraRow> camera = zq::dbCameraGet(*uuid);
    ASSERT_TRUE(camera);
    // The serial is stored in its normalized form, and the make and model are stored trimmed.
    EXPECT_EQ(camera->serial, zq::String("123"));
    EXPECT_EQ(camera->modelUuid, zq::cameraModelUuid("Canon", "EOS R5"));
    const std::optional<zq::CameraModelRow> model = zq::dbCameraModelGet(camera->modelUuid);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->make, zq::String("Canon"));
    EXPECT_EQ(model->model, zq::String("EOS R5"));

    // A second body of the model adds a camera but not a model.
    ASSERT_TRUE(zq::dbCameraUpsert({"", "Canon", "EOS R5"}, "456"));
    EXPECT_EQ(takeRecords(), Records{inserted(DbTable::Cameras, 2)});
    // dbCameraIdOf and dbCameraUuidOfRow map between a UUID and its row id. Row 3 does not exist
    // because only two cameras were added.
    EXPECT_EQ(zq::dbCameraIdOf(*uuid), 1);
    EXPECT_EQ(zq::dbCameraUuidOfRow(1), uuid);
    EXPECT_FALSE(zq::dbCameraUuidOfRow(3));
}

TEST_F(CamerasTest, UpsertBringsAForgottenCameraBack)
{
    const zq::String uuid = seedCamera();
    // The call takes the forget time and the stamp that orders it against writes from other
    // devices.
    ASSERT_TRUE(zq::dbCameraForget(uuid, 500, 500));
    EXPECT_EQ(takeRecords(), Records{updated(DbTable::Cameras, 1)});
    EXPECT_EQ(zq::dbCameraGet(uuid)->forgottenAt, 500);

    const int64_t before = zq::nowMicros();
    // seedCamera() with no arguments makes the body this upsert names, so the upsert finds it
    // rather than adding one, and it clears forgottenAt back to 0.
    ASSERT_EQ(zq::dbCameraUpsert({"", "Canon", "EOS R5"}, "1"), uuid);
    EXPECT_EQ(takeRecords(), Records{updated(DbTable::Cameras, 1)});
    const zq::CameraRow camera = *zq::dbCameraGet(uuid);
    EXPECT_EQ(camera.forgottenAt, 0);
    // The restore is stamped with the current time, so the stamp is at least the time read before
    // the call.
    EXPECT_GE(camera.forgottenUpdatedAt, before);
}

// Two devices forget and bring back the same camera with their own stamps; the incoming write
// wins on a newer or equal stamp.
TEST_F(CamerasTest, ForgettingIsLastWriterWinsAcrossDevices)
{
    struct Case {
        const char* name;
        int64_t storedStamp;
        int64_t incomingAt;
        int64_t incomingStamp;
        bool wins;
    };
    // The stored write has stamp 200. An incoming write replaces it when its stamp is 200 or more;
    // for example, 150 leaves forgottenAt and its stamp at 200 and raises no record. An incoming
    // forgottenAt of 0 means the camera is brought back.
    const Case cases[] = {
        {"older stamp from the other device loses", 200, 0, 150, false},
        {"equal stamp from the other device wins", 200, 0, 200, true},
        {"newer stamp from the other device wins", 200, 0, 250, true},
        {"a forget with an older stamp does not override a newer unforget", 200, 999, 100, false},
    };
    for (const Case& c : cases) {
        // Using the case name as the serial gives each case its own camera row, so the cases do
        // not affect one another.
        const zq::String uuid = seedCamera("Canon", "EOS R5", c.name);
        const int64_t rowid = *zq::dbCameraIdOf(uuid);
        ASSERT_TRUE(zq::dbCameraForget(uuid, c.storedStamp, c.storedStamp)) << c.name; // device A
        takeRecords();
        // The call reports true even when the incoming write loses; only the row and the records
        // show which write won.
        EXPECT_TRUE(zq::dbCameraForget(uuid, c.incomingAt, c.incomingStamp)) << c.name; // device B
        const zq::CameraRow camera = *zq::dbCameraGet(uuid);
        if (c.wins) {
            EXPECT_EQ(camera.forgottenAt, c.incomingAt) << c.name;
            EXPECT_EQ(camera.forgottenUpdatedAt, c.incomingStamp) << c.name;
            EXPECT_EQ(takeRecords(), Records{updated(DbTable::Cameras, rowid)}) << c.name;
        } else {
            EXPECT_EQ(camera.forgottenAt, c.storedStamp) << c.name;
            EXPECT_EQ(camera.forgottenUpdatedAt, c.storedStamp) << c.name;
            EXPECT_EQ(takeRecords(), Records{}) << c.name;
        }
    }
}

TEST_F(CamerasTest, FindMatchesMakeModelAndSerialAsFilesSayThem)
{
    const zq::String canon = seedCamera("Canon", "EOS R5", "123");
    const zq::String nikonA = seedCamera("Nikon", "Z 8", "777");
    const zq::String nikonB = seedCamera("Nikon", "Z 8", "888");
    struct Case {
        const char* name;
        const char* make;
        const char* model;
        const char* serial;
        std::optional<zq::String> found;
    };
    // The make must equal the stored make after trimming and ignoring case, as a whole value. The
    // model goes through sameCameraModel, and the serial is normalized. With no serial or a blank
    // one, a camera is found only when exactly one body of that model exists.
    const Case cases[] = {
        {"exact make, model and serial", "Canon", "EOS R5", "123", canon},
        {"make in capitals with a blank, make word in the model, padded serial", "CANON ", "Canon EOS R5", " 0123",
         canon},
        {"model ending without a blank before it", "Canon", "XEOS R5", "123", std::nullopt},
        {"serial of another body", "Canon", "EOS R5", "124", std::nullopt},
        {"no serial and one body of the model", "canon", "EOS R5", "", canon},
        {"blank serial counts as none", "canon", "EOS R5", "  ", canon},
        {"no serial and two bodies of the model", "Nikon", "Z 8", "", std::nullopt},
        {"make with a further word is another make", "NIKON CORPORATION", "Z 8", "888", std::nullopt},
        {"serial picks one of two bodies", "nikon", "Nikon Z 8", "888", nikonB},
        {"serial picks the other body", "Nikon", "Z 8", "0777", nikonA},
        {"unknown make", "Sony", "EOS R5", "123", std::nullopt},
        {"empty model", "Canon", "", "123", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zq::dbCameraFind(c.make, c.model, c.serial).row(), c.found) << c.name;
}

TEST_F(CamerasTest, SeqnumCounterStartsAtOneAndRaisesItsEvents)
{
    const zq::String uuid = seedCamera();
    // The first draw creates the counter row, returns 1 and stores 2 as the next number, along
    // with the given stamp.
    EXPECT_EQ(zq::dbCameraSeqnumNext(uuid, 10), 1);
    EXPECT_EQ(takeRecords(), Records{inserted(DbTable::CameraSeqnums, 1)});
    std::optional<zq::CameraSeqnumRow> row = zq::dbCameraSeqnumGet(uuid);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->nextSeqnum, 2);
    EXPECT_EQ(row->updatedAt, 10);

    EXPECT_EQ(zq::dbCameraSeqnumNext(uuid, 20), 2);
    EXPECT_EQ(takeRecords(), Records{updated(DbTable::CameraSeqnums, 1)});
    row = zq::dbCameraSeqnumGet(uuid);
    EXPECT_EQ(row->nextSeqnum, 3);
    EXPECT_EQ(row->updatedAt, 20);
    EXPECT_EQ(zq::dbCameraSeqnumUuidOfRow(1), uuid);
}

TEST_F(CamerasTest, SeqnumMergeNeverMovesBack)
{
    const zq::String uuid = seedCamera();
    ASSERT_TRUE(zq::dbCameraSeqnumMerge({uuid, 50, 1000}));
    EXPECT_EQ(takeRecords(), Records{inserted(DbTable::CameraSeqnums, 1)});
    struct Case {
        const char* name;
        int64_t next;
        int64_t updatedAt;
        int64_t wantNext;
        int64_t wantUpdatedAt;
        bool changes;
    };
    // The number and the stamp each keep the larger of stored and incoming, independently of each
    // other. For example, 60 with 900 against 50 with 1000 gives 60 with 1000. A record is raised
    // only when either one rises.
    const Case cases[] = {
        {"smaller and older changes nothing", 40, 900, 50, 1000, false},
        {"equal changes nothing", 50, 1000, 50, 1000, false},
        {"larger number with an older stamp raises only the number", 60, 900, 60, 1000, true},
        {"newer stamp with a smaller number raises only the stamp", 10, 2000, 60, 2000, true},
    };
    for (const Case& c : cases) {
        // Merge reports true whether or not anything changed.
        EXPECT_TRUE(zq::dbCameraSeqnumMerge({uuid, c.next, c.updatedAt})) << c.name;
        const zq::CameraSeqnumRow row = *zq::dbCameraSeqnumGet(uuid);
        EXPECT_EQ(row.nextSeqnum, c.wantNext) << c.name;
        EXPECT_EQ(row.updatedAt, c.wantUpdatedAt) << c.name;
        EXPECT_EQ(takeRecords(), c.changes ? Records{updated(DbTable::CameraSeqnums, 1)} : Records{}) << c.name;
    }
}

// Device and import threads record photos of one camera at once, each on its own connection.
TEST_F(CamerasTest, SeqnumNextNeverHandsOutANumberTwiceAcrossThreads)
{
    const zq::String uuid = seedCamera();
    constexpr int PER_THREAD = 200;
    std::vector<int64_t> drawn[2];
    auto draw = [&](std::vector<int64_t>& out) {
        for (int i = 0; i < PER_THREAD; ++i) {
            // Both threads pass the same stamps i; only the numbers are checked for uniqueness.
            const std::optional<int64_t> n = zq::dbCameraSeqnumNext(uuid, i);
            if (n)
                out.push_back(*n);
        }
        // Each thread gives up its own connection before it ends.
        zq::dbReleaseConnection();
    };
    std::thread a(draw, std::ref(drawn[0]));
    std::thread b(draw, std::ref(drawn[1]));
    a.join();
    b.join();
    std::set<int64_t> all(drawn[0].begin(), drawn[0].end());
    all.insert(drawn[1].begin(), drawn[1].end());
    // All 400 draws succeeded, all were distinct, and they run from 1 to 400, so no number was
    // skipped or repeated. The stored next number is therefore 401.
    EXPECT_EQ(drawn[0].size() + drawn[1].size(), size_t(2 * PER_THREAD));
    EXPECT_EQ(all.size(), size_t(2 * PER_THREAD));
    EXPECT_EQ(*all.begin(), 1);
    EXPECT_EQ(*all.rbegin(), 2 * PER_THREAD);
    EXPECT_EQ(zq::dbCameraSeqnumGet(uuid)->nextSeqnum, 2 * PER_THREAD + 1);
}

TEST_F(CamerasTest, ShutterCountIsStored)
{
    const zq::String uuid = seedCamera();
    ASSERT_TRUE(zq::dbCameraSetShutterCount(uuid, 12345));
    EXPECT_EQ(takeRecords(), Records{updated(DbTable::Cameras, 1)});
    EXPECT_EQ(zq::dbCameraGet(uuid)->shutterCount, 12345);
    // An unknown camera still reports true but changes no row and raises no record.
    EXPECT_TRUE(zq::dbCameraSetShutterCount("no such camera", 1));
    EXPECT_EQ(takeRecords(), Records{});
}

} // namespace
} // namespace zqtest
