// The import store: file kinds by name, the listing counter, and reconciliation of a listing
// against itself (copies, raw pairs) and against the library.
#include <gtest/gtest.h>

#include <functional>
#include <span>

#include "db/db_cameras.h"
#include "db/db_photos.h"
#include "import/import_store.h"
#include "support/library_fixture.h"

namespace zqtest {
namespace {

using zq::FileFormat;
using zq::ImportObjectRow;

TEST(ImportFileKinds, ExtensionDecidesTheKind)
{
    struct Case {
        const char* why;
        const char* name;
        FileFormat format;
        bool video;
    };
    const Case cases[] = {
        {"upper-case JPEG extension", "IMG_0001.JPG", FileFormat::Jpeg, false},
        {"lower-case extension still a JPEG", "a.jpg", FileFormat::Jpeg, false},
        {"mixed-case HEIF", "A.Hif", FileFormat::Heif, false},
        {"four-letter JPEG", "x.jpeg", FileFormat::Jpeg, false},
        {"raw with a digit first", "b.3fr", FileFormat::Raw, false},
        {"only the last extension counts", "c.jpg.cr3", FileFormat::Raw, false},
        {"trailing dot has no extension", "d.", FileFormat::Other, false},
        {"leading dot only is a name, not an extension", ".jpg", FileFormat::Other, false},
        {"no extension", "README", FileFormat::Other, false},
        {"video is kind 0 but a video", "clip.m2ts", FileFormat::Other, true},
        {"sidecar is neither", "IMG_1.XMP", FileFormat::Other, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zq::fileFormatOfName(c.name), c.format) << c.why;
        EXPECT_EQ(zq::isVideoName(c.name), c.video) << c.why;
    }
    EXPECT_TRUE(zq::sameStemNoCase("IMG_1.CR3", "img_1.jpg"));
    EXPECT_FALSE(zq::sameStemNoCase("IMG_1.CR3", "IMG_10.JPG"));
    EXPECT_TRUE(zq::sameStemNoCase("NOEXT", "noext"));
    // Camera sources are keyed by the camera's id with the "camera:" prefix.
    EXPECT_EQ(zq::cameraSourceKey("abc").str(), "camera:abc");
}

// Builds a listed row of source "/src" whose format is derived from its name, with 100 bytes and
// camera "cam" unless given.
ImportObjectRow row(const char* key, const char* folder, const char* name, int64_t capturedAt, int64_t size = 100,
                    const char* camera = "cam", const char* volume = "")
{
    ImportObjectRow r;
    r.source = "/src";
    r.key = key;
    r.folder = folder;
    r.filename = name;
    r.format = static_cast<uint8_t>(zq::fileFormatOfName(name));
    r.capturedAt = capturedAt;
    r.byteSize = size;
    r.cameraUuid = camera;
    r.volume = volume;
    r.state = "listed";
    return r;
}

class ImportStore : public LibraryFixture {};

// Reconciling within one listing: a raw and a companion pair only in the same folder, with the
// same stem and close enough in time, and an equal name, time and size in another folder is a
// copy.
TEST_F(ImportStore, ReconcilePairsCopiesAndUnsupported)
{
    const int64_t t = 1'700'000'000'000'000;
    std::vector<ImportObjectRow> rows = {
        row("a/IMG_1.CR3", "a", "IMG_1.CR3", t),
        row("a/IMG_1.JPG", "a", "IMG_1.JPG", t + 1'500'000), // pairs: 1.5 s apart
        row("a/IMG_1.HIF", "a", "IMG_1.HIF", t + 1'000'000), // second companion: not paired
        row("a/IMG_2.CR3", "a", "IMG_2.CR3", t),
        row("a/IMG_2.JPG", "a", "IMG_2.JPG", t + 2'500'000),      // 2.5 s apart: no pair
        row("b/IMG_1.JPG", "b", "IMG_1.JPG", t + 1'500'000, 100), // same file elsewhere: copy
        row("c/IMG_3.CR3", "c", "IMG_3.CR3", t),
        row("d/IMG_3.JPG", "d", "IMG_3.JPG", t), // other folder: never pairs
        row("a/clip.MOV", "a", "clip.MOV", t),
    };
    // The clip loses its camera; with none it is expected to be unsupported.
    rows[8].cameraUuid = "";
    zq::importReconcileListing(rows);
    // The companion records the raw's key; the raw's own pairKey stays empty.
    EXPECT_EQ(rows[1].pairKey.str(), "a/IMG_1.CR3");
    EXPECT_TRUE(rows[2].pairKey.empty());
    EXPECT_TRUE(rows[4].pairKey.empty());
    EXPECT_EQ(rows[5].state.str(), "copy");
    EXPECT_TRUE(rows[7].pairKey.empty());
    EXPECT_EQ(rows[8].state.str(), "unsupported");
    // Companions and raws stay new; pairing is recorded in pairKey, not in state.
    for (size_t i : {0u, 1u, 2u, 3u, 4u, 6u, 7u})
        EXPECT_EQ(rows[i].state.str(), "new") << rows[i].key.str();
}

// Reconciling against the library: names match by stem without case, a live photo wins over a
// deleted one, and a row with no time matches at any time.
TEST_F(ImportStore, ReconcileMatchesTheLibraryLiveBeforeDeleted)
{
    const auto camera = zq::dbCameraUpsert({"", "Maker", "Body"}, "SN9");
    ASSERT_TRUE(camera);
    const int64_t t = 1'700'000'000'000'000;
    auto record = [&](const char* name, int64_t at) {
        zq::PhotoRow p;
        p.cameraUuid = *camera;
        p.cameraFilename = name;
        p.capturedAt = at;
        return zq::dbPhotoRecord(p).value().uuid;
    };
    // The live photo is a raw 9 s after the listed JPEG, within the 10 s window; the deleted one
    // is a JPEG at the same instant, yet the live photo is taken.
    const zq::String live = record("IMG_5.CR3", t + 9'000'000);
    const zq::String gone = record("img_5.jpg", t);
    ASSERT_TRUE(zq::dbPhotoDelete(gone, t));
    const zq::String goneOnly = record("IMG_6.JPG", t);
    ASSERT_TRUE(zq::dbPhotoDelete(goneOnly, t));

    std::vector<ImportObjectRow> rows = {
        row("IMG_5.JPG", "", "IMG_5.JPG", t, 1, camera->c_str()),
        row("IMG_6.JPG", "", "IMG_6.JPG", t, 2, camera->c_str()),
        row("x/IMG_5.JPG", "x", "IMG_5.JPG", t + 11'000'000 + 9'000'000, 3, camera->c_str()), // outside 10 s
        row("y/IMG_5.JPG", "y", "IMG_5.JPG", 0, 4, camera->c_str()),                          // time unknown: any time
    };
    zq::importReconcileListing(rows);
    EXPECT_EQ(rows[0].state.str(), "imported");
    EXPECT_EQ(rows[0].photoUuid, live);
    EXPECT_EQ(rows[1].state.str(), "deleted");
    EXPECT_EQ(rows[1].photoUuid, goneOnly);
    EXPECT_EQ(rows[2].state.str(), "new");
    EXPECT_EQ(rows[3].state.str(), "imported");
}

// Each change to a source's objects is stamped with the source's listing counter, so a reader can
// ask what changed since a given listing.
TEST_F(ImportStore, ListingCounterAndScanStartFromNothing)
{
    // An empty listing writes nothing, not even a source row.
    ASSERT_TRUE(zq::dbImportReplaceListing({}));
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM import_sources;"), 0);

    ASSERT_TRUE(zq::dbImportSourceScanning("/src", "folder", "", "/src", 5));
    std::vector<ImportObjectRow> rows = {row("IMG_1.JPG", "", "IMG_1.JPG", 1), row("IMG_2.JPG", "", "IMG_2.JPG", 2)};
    ASSERT_TRUE(zq::dbImportReplaceListing(rows));
    EXPECT_EQ(zq::dbImportSourceListing("/src"), 1);
    EXPECT_EQ(dbInt("SELECT objects FROM import_sources WHERE source = '/src';"), 2);
    // Both rows are stamped with the first listing, 1.
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM import_objects WHERE changed = 1;"), 2);

    const uint8_t jpeg[] = {0xFF, 0xD8};
    ASSERT_TRUE(zq::dbImportObjectSetThumbnail("/src", "IMG_1.JPG", jpeg));
    ASSERT_TRUE(zq::dbImportObjectSetState("/src", "IMG_2.JPG", "imported", "p"));
    // Only the state change advances the counter, from 1 to 2, and only IMG_2's stamp passes 1;
    // setting a thumbnail stamps nothing.
    EXPECT_EQ(zq::dbImportSourceListing("/src"), 2);
    EXPECT_EQ(dbRows("SELECT key FROM import_objects WHERE changed > 1;"), std::vector<std::string>{"IMG_2.JPG"});

    // Replacing a row keeps its thumbnail.
    rows[0].width = 7;
    ASSERT_TRUE(zq::dbImportReplaceListing(std::span(rows).first(1)));
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM import_objects WHERE thumbnail IS NOT NULL;"), 1);

    // A new scan starts from no objects and keeps kind and kept.
    ASSERT_TRUE(zq::dbImportSourceSetKept("/src", 1));
    // The second scan passes kind "card" and scan time 9: the kind stays "folder", kept stays 1,
    // objects drop to 0 and the counter keeps climbing to 4 instead of starting over.
    ASSERT_TRUE(zq::dbImportSourceScanning("/src", "card", "", "/src", 9));
    EXPECT_TRUE(zq::dbImportObjects("/src").empty());
    EXPECT_EQ(zq::dbImportSourceKind("/src").row().value().str(), "folder");
    EXPECT_EQ(dbRows("SELECT state, scanned_at, objects, kept, listing FROM import_sources;"),
              std::vector<std::string>{"scanning|9|0|1|4"});

    // Setting a state on an unknown source creates its row, with empty kind and path.
    ASSERT_TRUE(zq::dbImportSourceSetState("/never", "unsupported"));
    EXPECT_EQ(dbRows("SELECT kind, path, state FROM import_sources WHERE source = '/never';"),
              std::vector<std::string>{"||unsupported"});
    ASSERT_TRUE(zq::dbImportSourceDelete("/src"));
    EXPECT_FALSE(zq::dbImportSourceState("/src"));
}

// The page reads these counts on every repaint instead of counting the objects: they must agree
// with a count over the objects after every kind of change.
TEST_F(ImportStore, SourceKeepsItsObjectNewAndFolderCounts)
{
    const auto kept = [] {
        return dbRows("SELECT objects, new_objects, folders FROM import_sources WHERE source = '/src';");
    };
    const auto counted = [] {
        // A new object counts only without a pairKey, so a raw and its companion count once.
        return dbRows("SELECT COUNT(*), (SELECT COUNT(*) FROM import_objects WHERE source = '/src' AND pair_key = '' "
                      "AND state = 'new'), COUNT(DISTINCT folder) FROM import_objects WHERE source = '/src';");
    };
    const auto with = [](ImportObjectRow r, const char* state, const char* pairKey = "") {
        r.state = state;
        r.pairKey = pairKey;
        return r;
    };
    const std::vector<ImportObjectRow> listed = {
        row("a/IMG_1.CR3", "a", "IMG_1.CR3", 1), row("a/IMG_1.JPG", "a", "IMG_1.JPG", 1),
        row("a/IMG_2.JPG", "a", "IMG_2.JPG", 2), row("b/IMG_3.JPG", "b", "IMG_3.JPG", 3),
        row("b/clip.MOV", "b", "clip.MOV", 4)};
    // After reconciliation IMG_1.JPG is the raw's companion, IMG_3 is already in the library and
    // the clip is unsupported, leaving two new objects: IMG_1.CR3 and IMG_2.JPG.
    const std::vector<ImportObjectRow> reconciled = {with(listed[0], "new"), with(listed[1], "new", "a/IMG_1.CR3"),
                                                     with(listed[2], "new"), with(listed[3], "imported"),
                                                     with(listed[4], "unsupported")};
    struct Step {
        const char* why;
        std::function<bool()> change;
        const char* expected; // objects|new|folders
    };
    // Each step's expected counts are also checked against a fresh count, so a counter that drifts
    // fails at the step that moved it.
    const Step steps[] = {
        {"a scan starts from nothing", [] { return zq::dbImportSourceScanning("/src", "card", "", "/src", 5); },
         "0|0|0"},
        {"a first batch is listed, nothing new yet",
         [&] { return zq::dbImportReplaceListing(std::span(listed).first(3)); }, "3|0|1"},
        {"the rest is listed", [&] { return zq::dbImportReplaceListing(std::span(listed).subspan(3)); }, "5|0|2"},
        {"reconciled: the pair is one new object", [&] { return zq::dbImportReplaceListing(reconciled); }, "5|2|2"},
        {"a new object starts importing",
         [] { return zq::dbImportObjectSetState("/src", "a/IMG_2.JPG", "importing", ""); }, "5|1|2"},
        {"a companion's state does not count",
         [] { return zq::dbImportObjectSetState("/src", "a/IMG_1.JPG", "imported", "p"); }, "5|1|2"},
        {"the raw is imported", [] { return zq::dbImportObjectSetState("/src", "a/IMG_1.CR3", "imported", "p"); },
         "5|0|2"},
        {"a stopped import gives it back", [] { return zq::dbImportObjectSetState("/src", "a/IMG_2.JPG", "new", ""); },
         "5|1|2"},
        {"new again counts once", [] { return zq::dbImportObjectSetState("/src", "a/IMG_2.JPG", "new", ""); }, "5|1|2"},
        {"an object the source does not hold", [] { return zq::dbImportObjectSetState("/src", "nope", "new", ""); },
         "5|1|2"},
        {"a new scan clears them", [] { return zq::dbImportSourceScanning("/src", "card", "", "/src", 9); }, "0|0|0"},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(step.change()) << step.why;
        EXPECT_EQ(kept(), std::vector<std::string>{step.expected}) << step.why;
        // kept() is the stored counts and counted() recounts import_objects; both are compared as
        // one "objects|new|folders" row.
        EXPECT_EQ(kept(), counted()) << step.why;
    }
}

} // namespace
} // namespace zqtest
