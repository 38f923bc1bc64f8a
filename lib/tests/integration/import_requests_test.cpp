// Import from folders and cards through zqSendRequest on an opened core: scan, import, re-scan,
// restore, stop, forget, refused sources, failed imports, the capture-time basis and a crash in
// the middle of an import (a child process that ends itself while a file is being written).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "api/request_builders.h"
#include "base/hash.h"
#include "base/platform.h"
#include "db/db_cameras.h"
#include "db/db_photos.h"
#include "db/library_codes.h"
#include "imaging/codec.h"
#include "import/import_store.h"
#include "import/import_worker.h"
#include "import_harness.h"
#include "storage/photo_file_io.h"
#include "storage/storage_paths.h"
#include "support/camera_files.h"
#include "support/core_harness.h"
#include "support/jpeg_builder.h"
#include "support/library_fixture.h"
#include "support/test_environment.h"

namespace zqtest {
namespace {

namespace fs = std::filesystem;
ExifSpec canonExif(const char* date, const char* serial = "SN1")
{
    ExifSpec spec;
    spec.dateTimeOriginal = date;
    spec.bodySerial = serial;
    spec.thumbnail = encodeJpeg(160, 120); // cameras embed one; the import page shows it
    return spec;
}

Blob cameraJpeg(const char* date, int width = 320)
{
    return buildCameraJpeg(canonExif(date), encodeJpeg(width, 200));
}

Blob tiffRaw(const char* date)
{
    RawSpec spec;
    spec.exif = canonExif(date);
    spec.ifd0Jpeg = encodeJpeg(160, 120);
    spec.rawBytes = 4096;
    return buildTiffRaw(spec);
}

// A card-like folder: a JPEG, a raw with its JPEG, a video, hidden files, a text file, and one
// JPEG outside DCIM.
fs::path buildCard(const fs::path& top)
{
    const fs::path dcim = top / "DCIM" / "100CANON";
    fs::create_directories(dcim);
    writeFile(dcim / "IMG_0001.JPG", cameraJpeg("2024:05:17 14:03:22"));
    writeFile(dcim / "IMG_0002.CR2", tiffRaw("2024:05:17 14:04:00"));
    writeFile(dcim / "IMG_0002.JPG", cameraJpeg("2024:05:17 14:04:00"));
    writeFile(dcim / "MVI_0003.MOV", Blob(1000, 7));
    writeFile(dcim / "notes.txt", Blob(10, 'x'));
    writeFile(dcim / ".IMG_0009.JPG", cameraJpeg("2024:05:17 14:05:00"));
    fs::create_directories(top / "DCIM" / ".trash");
    writeFile(top / "DCIM" / ".trash" / "IMG_0010.JPG", cameraJpeg("2024:05:17 14:05:00"));
    fs::create_directories(top / "MISC");
    writeFile(top / "MISC" / "IMG_0007.JPG", cameraJpeg("2024:05:17 15:00:00"));
    return top;
}

size_t photoAddedEvents(const Core& core)
{
    size_t n = 0;
    for (const auto& e : eventFields(core.events))
        n += e.kind == zq::EventKind::PhotoAdded;
    return n;
}

// A raw whose own size the listing cannot read (a NEF of a body the size reader does not know) and
// its JPEG are one photo of one size: the photo takes the size from whichever member has it,
// whether the two arrive together or the JPEG joins later.
TEST(ImportRequests, ARawPairTakesItsSizeFromWhicheverMemberHasIt)
{
    struct Case {
        const char* fault;
        bool jpegLater; // the JPEG reaches the folder after its raw was imported
    };
    const Case cases[] = {
        {"a pair imported together keeps the raw's missing size", false},
        {"a JPEG joining its raw later leaves the photo without a size", true},
    };
    const std::string rawKey = "DCIM/100NIKON/DSC_0002.NEF", jpegKey = "DCIM/100NIKON/DSC_0002.JPG";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Core core;
        ASSERT_TRUE(core.open());
        TempDir card;
        const fs::path dcim = card.path() / "DCIM" / "100NIKON";
        fs::create_directories(dcim);
        const std::string source = card.path().string();
        writeFile(dcim / "DSC_0002.NEF", tiffRaw("2024:05:17 14:04:00"));
        if (c.jpegLater) {
            ASSERT_TRUE(scanned(core, source, false));
            ASSERT_TRUE(
                imported(core, source, {}, false, false, [&](const States& s) { return s.at(rawKey) == "imported"; }));
        }
        writeFile(dcim / "DSC_0002.JPG", cameraJpeg("2024:05:17 14:04:00", 320));
        ASSERT_TRUE(scanned(core, source, false));
        const auto listedRaw = zq::dbImportObjectGet(source, rawKey);
        ASSERT_TRUE(listedRaw);
        ASSERT_EQ(listedRaw->width, 0u) << "the fixture's raw must give no size of its own";
        ASSERT_TRUE(imported(core, source, {}, false, false, [&](const States& s) {
            return s.at(rawKey) == "imported" && s.at(jpegKey) == "imported";
        }));
        const auto raw = zq::dbImportObjectGet(source, rawKey);
        ASSERT_TRUE(raw);
        const auto photo = zq::dbPhotoGet(raw->photoUuid);
        ASSERT_TRUE(photo);
        EXPECT_EQ(photo->width, 320u);
        EXPECT_EQ(photo->height, 200u);
    }
}

TEST(ImportRequests, FolderScanImportRescanRestoreAndForget)
{
    Core core;
    ASSERT_TRUE(core.open());
    TempDir card;
    const std::string source = buildCard(card.path()).string();

    ASSERT_TRUE(scanned(core, source, false));
    EXPECT_EQ(zq::dbImportSourceState(source).value().str(), "done");
    const States first = objectStates(source);
    EXPECT_EQ(first, (States{{"DCIM/100CANON/IMG_0001.JPG", "new"},
                             {"DCIM/100CANON/IMG_0002.CR2", "new"},
                             {"DCIM/100CANON/IMG_0002.JPG", "new"},
                             {"DCIM/100CANON/MVI_0003.MOV", "unsupported"},
                             {"MISC/IMG_0007.JPG", "new"}}));
    const auto companion = zq::dbImportObjectGet(source, "DCIM/100CANON/IMG_0002.JPG");
    ASSERT_TRUE(companion);
    EXPECT_EQ(companion->pairKey.str(), "DCIM/100CANON/IMG_0002.CR2");
    EXPECT_EQ(companion->folder.str(), "DCIM/100CANON");
    EXPECT_EQ(companion->width, 320u);
    EXPECT_NE(companion->cameraUuid, zq::dbCameraFind("Unknown", "Unknown camera", "").row().value_or("none"));

    // Asking for the JPEG of a pair brings its raw, as one photo.
    ASSERT_TRUE(imported(core, source, {"DCIM/100CANON/IMG_0002.JPG"}, false, false,
                         [&](const States& s) { return s.at("DCIM/100CANON/IMG_0002.JPG") == "imported"; }));
    const auto raw = zq::dbImportObjectGet(source, "DCIM/100CANON/IMG_0002.CR2");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->state.str(), "imported");
    const auto photo = zq::dbPhotoGet(raw->photoUuid);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->captureMode, 1);
    EXPECT_EQ(photo->origin, zq::storedOrigin(zq::PhotoOrigin::Folder));
    EXPECT_EQ(photo->cameraFilename.str(), "IMG_0002.CR2");
    EXPECT_EQ(dbRows("SELECT kind FROM renditions WHERE photo_uuid = '" + raw->photoUuid.str() +
                     "' AND kind LIKE 'original%' AND kind NOT IN ('original-thumbnail', 'original-display') "
                     "ORDER BY kind;"),
              (std::vector<std::string>{"original", "original-preview"}));
    EXPECT_EQ(objectStates(source).at("DCIM/100CANON/IMG_0001.JPG"), "new");

    // Everything else, left in place.
    ASSERT_TRUE(imported(core, source, {}, false, true, [&](const States& s) {
        return s.at("MISC/IMG_0007.JPG") == "imported" && s.at("DCIM/100CANON/IMG_0001.JPG") == "imported";
    }));
    // The event thread delivers PhotoAdded after the object reads "imported": wait for it.
    ASSERT_TRUE(waitFor(core, [&] { return photoAddedEvents(core) >= 3u; }));
    EXPECT_EQ(photoAddedEvents(core), 3u);
    const auto misc = zq::dbImportObjectGet(source, "MISC/IMG_0007.JPG");
    EXPECT_EQ(dbRows("SELECT referenced, path FROM renditions WHERE kind = 'original' AND photo_uuid = '" +
                     misc->photoUuid.str() + "';"),
              std::vector<std::string>{"1|" + (card.path() / "MISC" / "IMG_0007.JPG").string()});

    // A re-scan sees the library; after a delete the file is "deleted" and comes back only on request.
    ASSERT_TRUE(scanned(core, source, false));
    const States again = objectStates(source);
    EXPECT_EQ(again.at("DCIM/100CANON/IMG_0001.JPG"), "imported");
    EXPECT_EQ(again.at("DCIM/100CANON/IMG_0002.CR2"), "imported");
    const auto one = zq::dbImportObjectGet(source, "DCIM/100CANON/IMG_0001.JPG");
    ASSERT_TRUE(zq::dbPhotoDelete(one->photoUuid, zq::nowMicros()));
    ASSERT_TRUE(scanned(core, source, false));
    EXPECT_EQ(objectStates(source).at("DCIM/100CANON/IMG_0001.JPG"), "deleted");
    ASSERT_TRUE(
        imported(core, source, {"DCIM/100CANON/IMG_0001.JPG"}, false, false, [](const States&) { return true; }));
    // A later request runs after the one above, so its outcome proves the first one did nothing.
    ASSERT_TRUE(imported(core, source, {"DCIM/100CANON/IMG_0001.JPG"}, true, false,
                         [](const States& s) { return s.at("DCIM/100CANON/IMG_0001.JPG") == "imported"; }));
    ASSERT_TRUE(waitFor(core, [&] { return photoAddedEvents(core) >= 4u; }));
    EXPECT_EQ(photoAddedEvents(core), 4u);
    EXPECT_NE(zq::dbImportObjectGet(source, "DCIM/100CANON/IMG_0001.JPG")->photoUuid, one->photoUuid);

    // Thumbnails for listed keys only; a key that climbs out is not read.
    const std::vector<std::string> keys = {"DCIM/100CANON/IMG_0001.JPG", "../outside.JPG"};
    ASSERT_TRUE(core.done(zq::sendRequestFileThumbnails(source, keys)));
    ASSERT_TRUE(
        waitFor(core, [&] { return dbInt("SELECT COUNT(*) FROM import_objects WHERE thumbnail IS NOT NULL;") == 1; }));

    ASSERT_TRUE(core.done(zq::sendForgetFileSource(source)));
    ASSERT_TRUE(waitFor(core, [&] { return !zq::dbImportSourceState(source); }));
    EXPECT_TRUE(zq::dbImportObjects(source).empty());
}

// A file without an embedded thumbnail (a phone's or an editor's JPEG) gets one made from its
// picture, small and whole; a file that is no picture gets none. A picture that did not decode
// whole marks its thumbnail, so the file is flagged before it is imported.
TEST(ImportRequests, AFileWithoutAnEmbeddedThumbnailGetsOneFromItsPicture)
{
    Core core;
    ASSERT_TRUE(core.open());
    TempDir folder;
    writeFile(folder.path() / "NOISE.JPG", Blob(5000, 0x42));
    const Blob whole = encodeJpeg(1200, 800);
    writeFile(folder.path() / "EDITED_1.JPG", whole);
    writeFile(folder.path() / "CUT_3.JPG", Blob(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() * 6 / 10)));
    writeFile(folder.path() / "CAMERA_2.JPG", cameraJpeg("2024:05:17 14:03:22"));
    const std::string source = folder.path().string();
    ASSERT_TRUE(scanned(core, source, false));
    const std::vector<std::string> keys = {"NOISE.JPG", "EDITED_1.JPG", "CUT_3.JPG", "CAMERA_2.JPG"};
    ASSERT_TRUE(core.done(zq::sendRequestFileThumbnails(source, keys)));
    ASSERT_TRUE(waitFor(core, [&] {
        return dbInt("SELECT COUNT(*) FROM import_objects WHERE key = 'CAMERA_2.JPG' AND thumbnail IS NOT NULL;") == 1;
    }));
    struct Case {
        const char* fault;
        const char* key;
        uint32_t longEdge; // 0: none
        bool damaged;
    };
    const Case cases[] = {
        {"a JPEG without an embedded thumbnail left blank", "EDITED_1.JPG", 360, false},
        {"a cut JPEG's thumbnail not marked damaged", "CUT_3.JPG", 360, true},
        {"a camera's embedded thumbnail replaced", "CAMERA_2.JPG", 160, false},
        {"a file that is no picture given one", "NOISE.JPG", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const std::optional<zq::ImportObjectRow> row = zq::dbImportObjectGet(source, c.key);
        ASSERT_TRUE(row);
        const std::vector<std::string> stored =
            dbRows("SELECT hex(thumbnail) FROM import_objects WHERE key = '" + std::string(c.key) + "';");
        ASSERT_EQ(stored.size(), 1u);
        Blob bytes;
        for (size_t i = 0; i + 1 < stored[0].size(); i += 2)
            bytes.push_back(uint8_t(std::stoi(stored[0].substr(i, 2), nullptr, 16)));
        const zq::ImageSize size = zq::jpegHeaderSize(bytes);
        EXPECT_EQ(size.found ? std::max(size.width, size.height) : 0u, c.longEdge);
        const std::string_view mark = zq::DAMAGED_THUMBNAIL_COMMENT;
        const std::string head(bytes.begin(), bytes.begin() + std::ptrdiff_t(std::min(bytes.size(), 6 + mark.size())));
        EXPECT_EQ(head.size() == 6 + mark.size() && head.substr(2, 2) == "\xFF\xFE" && head.substr(6) == mark,
                  c.damaged);
    }
}

TEST(ImportRequests, CardWalksDcimAndRefusesBadSources)
{
    Core core;
    ASSERT_TRUE(core.open());
    TempDir card;
    const std::string source = buildCard(card.path()).string();
    ASSERT_TRUE(scanned(core, source, true));
    const States s = objectStates(source);
    EXPECT_EQ(s.count("MISC/IMG_0007.JPG"), 0u) << "outside DCIM";
    EXPECT_EQ(s.count("DCIM/100CANON/IMG_0001.JPG"), 1u) << "keys stay relative to the card's top";
    // Leave-in-place is ignored for cards: the original is copied.
    ASSERT_TRUE(imported(core, source, {"DCIM/100CANON/IMG_0001.JPG"}, false, true,
                         [](const States& st) { return st.at("DCIM/100CANON/IMG_0001.JPG") == "imported"; }));
    EXPECT_EQ(dbRows("SELECT referenced FROM renditions WHERE kind = 'original';"), std::vector<std::string>{"0"});
    EXPECT_EQ(dbRows("SELECT origin FROM photos;"), std::vector<std::string>{"3"});

    const fs::path root = zq::storageRoot().str();
    fs::create_directories(root / "inside");
    writeFile(card / "file.JPG", cameraJpeg("2024:05:17 14:03:22"));
    fs::create_directory_symlink(card.path() / "DCIM", card / "linked");
    for (const fs::path& refused :
         {root, root / "inside", card / "file.JPG", card / "missing", card / "linked", card / "linked/"}) {
        ASSERT_TRUE(scanned(core, refused.string(), false)) << refused;
        EXPECT_EQ(zq::dbImportSourceState(refused.string()).value().str(), "unsupported") << refused;
    }

    // A folder that holds the storage root lists nothing from inside it.
    TempDir parent;
    writeFile(parent / "IMG_1.JPG", cameraJpeg("2024:05:17 14:03:22"));
    Core nested;
    const std::string nestedRoot = (parent / "photos").string();
    nested.options.photoDir = nestedRoot.c_str();
    core.close();
    ASSERT_TRUE(nested.open());
    fs::create_directories(parent / "photos" / "cam");
    writeFile(parent / "photos" / "cam" / "IMG_2.JPG", cameraJpeg("2024:05:17 14:03:22"));
    ASSERT_TRUE(scanned(nested, parent.str(), false));
    EXPECT_EQ(objectStates(parent.str()), (States{{"IMG_1.JPG", "new"}}));
}

TEST(ImportRequests, StopDuringImportThenResume)
{
    Core core;
    ASSERT_TRUE(core.open());
    TempDir folder;
    for (int i = 1; i <= 3; ++i)
        writeFile(folder / ("IMG_" + std::to_string(i) + ".JPG"),
                  cameraJpeg(("2024:05:17 14:0" + std::to_string(i) + ":00").c_str()));
    const std::string source = folder.str();
    ASSERT_TRUE(scanned(core, source, false));

    // The first file written marks the source stopped: the run ends before the next file.
    static std::string stopSource;
    stopSource = source;
    zq::setFileWriteHookForTest([](uint64_t) { zq::cameraStopFileSource(stopSource); });
    const bool settled = imported(core, source, {}, false, false, [](const States& s) {
        for (const auto& [k, v] : s) {
            if (v == "imported")
                return true;
        }
        return false;
    });
    zq::setFileWriteHookForTest(nullptr);
    ASSERT_TRUE(settled);
    ASSERT_TRUE(core.done(zq::sendScanFiles("/nowhere-at-all", false))); // runs after the import task
    ASSERT_TRUE(waitFor(core, [] {
        return zq::dbImportSourceState("/nowhere-at-all").has_value() &&
               zq::dbImportSourceState("/nowhere-at-all")->view() != "scanning";
    }));
    size_t done = 0;
    for (const auto& [k, v] : objectStates(source))
        done += v == "imported";
    EXPECT_EQ(done, 1u);

    ASSERT_TRUE(imported(core, source, {}, false, false, [](const States& s) {
        for (const auto& [k, v] : s) {
            if (v != "imported")
                return false;
        }
        return true;
    }));
}

// An unchanged file (same size and last-write time) keeps what the last scan read from it; a
// changed one is read again. A stopped source ends its scan at once, and only a new scan or
// import request clears the mark.
TEST(ImportRequests, RepeatScanReusesUnchangedFilesAndStopsOnRequest)
{
    Core core;
    ASSERT_TRUE(core.open());
    TempDir folder;
    writeFile(folder / "IMG_1.JPG", cameraJpeg("2024:05:17 14:03:22"));
    writeFile(folder / "IMG_2.JPG", cameraJpeg("2024:05:17 14:03:40"));
    const std::string source = folder.str();
    ASSERT_TRUE(scanned(core, source, false));
    const auto before1 = zq::dbImportObjectGet(source, "IMG_1.JPG").value();
    const auto before2 = zq::dbImportObjectGet(source, "IMG_2.JPG").value();

    // Same bytes count, other contents: only a read would notice.
    Blob same = cameraJpeg("2024:05:17 14:03:22");
    std::fill(same.begin(), same.end(), 0);
    same.resize(fs::file_size(folder / "IMG_1.JPG"), 0);
    const auto written = fs::last_write_time(folder / "IMG_1.JPG");
    writeFile(folder / "IMG_1.JPG", same);
    fs::last_write_time(folder / "IMG_1.JPG", written);
    writeFile(folder / "IMG_2.JPG", Blob(100, 0)); // really changed
    ASSERT_TRUE(scanned(core, source, false));
    const auto after1 = zq::dbImportObjectGet(source, "IMG_1.JPG").value();
    const auto after2 = zq::dbImportObjectGet(source, "IMG_2.JPG").value();
    EXPECT_EQ(after1, before1);
    EXPECT_NE(after2.cameraUuid, before2.cameraUuid) << "no EXIF any more: the unknown camera";
    EXPECT_EQ(after2.capturedAt, after2.modifiedAt);

    // Stopped: the scan task ends at its first entry, with nothing listed.
    zq::cameraStopFileSource(source);
    ASSERT_TRUE(core.done(zq::sendRequestFileThumbnails(source, std::vector<std::string>{"IMG_1.JPG"})));
    EXPECT_TRUE(zq::importStopped(source)) << "a thumbnail request leaves the mark";
    zq::importScanSource(source, false);
    EXPECT_EQ(zq::dbImportSourceState(source).value().str(), "stopped");
    EXPECT_TRUE(zq::dbImportObjects(source).empty());
    ASSERT_TRUE(scanned(core, source, false));
    EXPECT_FALSE(zq::importStopped(source));
    EXPECT_EQ(zq::dbImportSourceState(source).value().str(), "done");
    EXPECT_EQ(zq::dbImportObjects(source).size(), 2u);
}

// A scan stopped after its first batch of rows is stored keeps exactly what it listed up to the
// stop, and the next scan lists everything.
TEST(ImportRequests, AStopInTheMiddleOfAScanKeepsWhatWasListed)
{
    Core core;
    ASSERT_TRUE(core.open());
    TempDir folder;
    for (int i = 0; i < 150; ++i)
        writeFile(folder / ("IMG_" + std::to_string(1000 + i) + ".JPG"), Blob(64, static_cast<uint8_t>(i)));
    const std::string source = folder.str();

    static std::string stopSource;
    stopSource = source;
    zq::setImportScanHookForTest([](size_t listed) {
        if (listed == 100)
            zq::cameraStopFileSource(stopSource);
    });
    zq::importScanSource(source, false);
    zq::setImportScanHookForTest(nullptr);
    EXPECT_EQ(zq::dbImportSourceState(source).value().str(), "stopped");
    const States stopped = objectStates(source);
    EXPECT_EQ(stopped.size(), 100u) << "past the stop, or the rows after the first stored batch lost";
    for (const auto& [key, state] : stopped)
        EXPECT_EQ(state, "new") << key;

    ASSERT_TRUE(scanned(core, source, false));
    EXPECT_EQ(zq::dbImportSourceState(source).value().str(), "done");
    EXPECT_EQ(objectStates(source).size(), 150u);
}

// Each file is read (and hashed) while the one before it is written: every stored original must
// still be its own file, byte for byte, with its own hash, through a raw with its JPEG, a raw that
// vanished after the scan (its JPEG, read ahead, is then not taken), and files of several read
// pieces.
TEST(ImportRequests, EveryStoredFileIsItsOwnSourceWithItsHash)
{
    Core core;
    ASSERT_TRUE(core.open());
    TempDir folder;
    const auto padded = [](Blob blob, size_t size, uint8_t fill) {
        blob.resize(size, fill);
        return blob;
    };
    writeFile(folder / "IMG_0001.JPG", padded(cameraJpeg("2024:05:17 14:00:01"), (5u << 20) + 7, 0x11));
    writeFile(folder / "IMG_0002.CR2", padded(tiffRaw("2024:05:17 14:00:02"), (1u << 20) + 1, 0x22));
    writeFile(folder / "IMG_0002.JPG", cameraJpeg("2024:05:17 14:00:02"));
    writeFile(folder / "IMG_0003.JPG", cameraJpeg("2024:05:17 14:00:03"));
    writeFile(folder / "IMG_0004.JPG", padded(cameraJpeg("2024:05:17 14:00:04"), (9u << 20) + 3, 0x44));
    writeFile(folder / "IMG_0005.JPG", cameraJpeg("2024:05:17 14:00:05"));
    writeFile(folder / "IMG_0006.CR2", tiffRaw("2024:05:17 14:00:06"));
    writeFile(folder / "IMG_0006.JPG", padded(cameraJpeg("2024:05:17 14:00:06"), 3u << 20, 0x66));
    const std::string source = folder.str();
    ASSERT_TRUE(scanned(core, source, false));
    fs::remove(folder / "IMG_0002.CR2");

    const States expected = {{"IMG_0001.JPG", "imported"}, {"IMG_0002.CR2", "failed"},   {"IMG_0002.JPG", "new"},
                             {"IMG_0003.JPG", "imported"}, {"IMG_0004.JPG", "imported"}, {"IMG_0005.JPG", "imported"},
                             {"IMG_0006.CR2", "imported"}, {"IMG_0006.JPG", "imported"}};
    ASSERT_TRUE(imported(core, source, {}, false, false, [&](const States& s) { return s == expected; }))
        << "states differ";
    EXPECT_TRUE(core.log.contains("IMG_0002.CR2\" could not be read"));

    const std::vector<std::string> rows =
        dbRows("SELECT camera_filename || '|' || content_hash || '|' || path FROM renditions "
               "WHERE kind IN ('original', 'original-preview') ORDER BY camera_filename;");
    ASSERT_EQ(rows.size(), 6u);
    for (const std::string& line : rows) {
        const size_t bar1 = line.find('|');
        const size_t bar2 = line.find('|', bar1 + 1);
        const std::string name = line.substr(0, bar1);
        SCOPED_TRACE(name);
        const Blob sourceBytes = readFile(folder / name);
        EXPECT_TRUE(readFile(fs::path(line.substr(bar2 + 1))) == sourceBytes) << "another file's bytes";
        EXPECT_EQ(line.substr(bar1 + 1, bar2 - bar1 - 1), zq::sha256Hex(sourceBytes).str());
    }
}

// A run cut off after a raw's photo was recorded and before its JPEG was (the state a kill there
// leaves: the raw "imported", the JPEG "new" and without a row, its file possibly written): the
// next import, with or without a rescan first, adds the JPEG to that photo.
TEST(ImportRequests, ACompanionLeftOutByACutOffRunJoinsItsPhotoLater)
{
    Core core;
    ASSERT_TRUE(core.open());
    TempDir folder;
    writeFile(folder / "IMG_0002.CR2", tiffRaw("2024:05:17 14:04:00"));
    const Blob jpeg = cameraJpeg("2024:05:17 14:04:00");
    writeFile(folder / "IMG_0002.JPG", jpeg);
    const std::string source = folder.str();
    const auto bothImported = [](const States& s) {
        return s.at("IMG_0002.CR2") == "imported" && s.at("IMG_0002.JPG") == "imported";
    };
    ASSERT_TRUE(scanned(core, source, false));
    ASSERT_TRUE(imported(core, source, {}, false, false, bothImported));
    const std::string photo = zq::dbImportObjectGet(source, "IMG_0002.CR2")->photoUuid.str();

    for (const bool rescan : {false, true}) {
        SCOPED_TRACE(rescan ? "rescan, then import" : "import");
        ASSERT_TRUE(dbExec("DELETE FROM renditions WHERE kind = 'original-preview';"));
        ASSERT_TRUE(zq::dbImportObjectSetState(source, "IMG_0002.JPG", "new", ""));
        if (rescan) {
            ASSERT_TRUE(scanned(core, source, false));
            EXPECT_EQ(objectStates(source), (States{{"IMG_0002.CR2", "imported"}, {"IMG_0002.JPG", "new"}}));
        }
        ASSERT_TRUE(imported(core, source, {"IMG_0002.JPG"}, false, false, bothImported));
        EXPECT_EQ(dbInt("SELECT COUNT(*) FROM photos;"), 1);
        EXPECT_EQ(zq::dbImportObjectGet(source, "IMG_0002.JPG")->photoUuid.str(), photo);
        const std::vector<std::string> preview =
            dbRows("SELECT photo_uuid || '|' || path FROM renditions WHERE kind = 'original-preview';");
        ASSERT_EQ(preview.size(), 1u);
        EXPECT_EQ(preview[0].substr(0, photo.size() + 1), photo + "|");
        EXPECT_TRUE(readFile(fs::path(preview[0].substr(photo.size() + 1))) == jpeg);
    }
}

// A photo row whose original never arrived must not pin its file as "imported".
TEST(ImportRequests, FailedStoreLeavesNoPhotoAndStaysImportable)
{
    Core core;
    ASSERT_TRUE(core.open());
    TempDir folder;
    writeFile(folder / "IMG_1.JPG", cameraJpeg("2024:05:17 14:03:22"));
    writeFile(folder / "IMG_2.JPG", cameraJpeg("2024:05:17 14:03:40"));
    const std::string source = folder.str();
    ASSERT_TRUE(scanned(core, source, false));
    const zq::String camera = zq::dbImportObjectGet(source, "IMG_1.JPG")->cameraUuid;

    // A file where the camera's folder belongs makes every store fail.
    const fs::path blocker = zq::cameraFolderPath(camera, zq::storageRoot());
    fs::create_directories(blocker.parent_path());
    writeFile(blocker, {1});
    ASSERT_TRUE(fs::is_regular_file(blocker));
    fs::remove(folder / "IMG_2.JPG"); // and this one cannot even be read
    {
        ASSERT_TRUE(imported(core, source, {}, false, false, [](const States& s) {
            return s.at("IMG_1.JPG") == "failed" && s.at("IMG_2.JPG") == "failed";
        }));
    }
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM photos;"), 0);
    EXPECT_TRUE(core.log.contains("could not be read"));
    ASSERT_TRUE(scanned(core, source, false));
    EXPECT_EQ(objectStates(source).at("IMG_1.JPG"), "new");

    fs::remove(blocker);
    ASSERT_TRUE(
        imported(core, source, {}, false, false, [](const States& s) { return s.at("IMG_1.JPG") == "imported"; }));
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM photos;"), 1);
}

// A camera on local time writes local wall-clock times; its tethered photo is stored in UTC and
// must still be recognised on the card.
TEST(ImportRequests, CardFileMatchesItsTetheredPhotoOffUtc)
{
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", "America/New_York", 1);
    tzset();
    {
        Core core;
        ASSERT_TRUE(core.open());
        const auto camera = zq::dbCameraUpsert({"", "Canon.Inc", "Canon EOS R7"}, "SN1");
        ASSERT_TRUE(camera);
        zq::PhotoRow row;
        row.cameraUuid = *camera;
        row.cameraFilename = "IMG_0001.JPG";
        row.capturedAt = 1715969002000000; // 2024-05-17 18:03:22 UTC = 14:03:22 in New York
        const std::optional<zq::PhotoRow> tethered = zq::dbPhotoRecord(row);
        ASSERT_TRUE(tethered);

        TempDir folder;
        writeFile(folder / "IMG_0001.JPG", cameraJpeg("2024:05:17 14:03:22"));
        ASSERT_TRUE(scanned(core, folder.str(), false));
        const auto object = zq::dbImportObjectGet(folder.str(), "IMG_0001.JPG");
        ASSERT_TRUE(object);
        EXPECT_EQ(object->cameraUuid, *camera);
        EXPECT_EQ(object->state.str(), "imported");
        EXPECT_EQ(object->photoUuid, tethered->uuid);
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// The child imports and ends itself in the middle of writing a file; the parent reopens the
// library and finds no photo without its original and no file recorded half-written.
TEST(ImportRequests, CrashDuringImportLeavesASoundLibrary)
{
    TempDir shared;
    const std::string data = (shared / "library").string();
    const std::string photos = (shared / "photos").string();
    fs::create_directories(data);
    TempDir folder;
    for (int i = 1; i <= 4; ++i) {
        Blob jpeg = cameraJpeg(("2024:05:17 14:0" + std::to_string(i) + ":00").c_str(), 1600);
        jpeg.resize(jpeg.size() + 3 * 1024 * 1024, 0); // several write pieces per file
        writeFile(folder / ("IMG_" + std::to_string(i) + ".JPG"), jpeg);
    }
    const std::string source = folder.str();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Core core;
        core.options.dataDir = data.c_str();
        core.options.photoDir = photos.c_str();
        if (!core.open() || !scanned(core, source, false))
            _exit(2);
        static int pieces = 0;
        zq::setFileWriteHookForTest([](uint64_t) {
            if (++pieces == 3)
                _exit(0);
        });
        core.done(zq::sendImportFiles(source, std::vector<std::string>{}, false, "", false));
        waitFor(core, [] { return false; });
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    Core core;
    core.options.dataDir = data.c_str();
    core.options.photoDir = photos.c_str();
    ASSERT_TRUE(core.open());
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM photos p WHERE NOT EXISTS (SELECT 1 FROM renditions r "
                    "WHERE r.photo_uuid = p.uuid AND r.kind = 'original');"),
              0);
    for (const std::string& line : dbRows("SELECT path || '|' || byte_size FROM renditions;")) {
        const size_t bar = line.rfind('|');
        const std::string path = line.substr(0, bar);
        ASSERT_TRUE(fs::exists(path)) << path;
        EXPECT_EQ(std::to_string(fs::file_size(path)), line.substr(bar + 1)) << path;
    }
    const States s = objectStates(source);
    for (const auto& [k, v] : s)
        EXPECT_TRUE(v == "new" || v == "imported" || v == "failed") << k << " " << v;
    ASSERT_TRUE(imported(core, source, {}, false, false, [](const States& st) {
        for (const auto& [k, v] : st) {
            if (v != "imported")
                return false;
        }
        return true;
    }));
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM photos;"), 4);
}

} // namespace
} // namespace zqtest
