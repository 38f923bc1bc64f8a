// The Import page end to end with the real core on the offscreen platform: a folder of 30 camera
// files (JPEGs with EXIF, two raw+JPEG pairs, a video) added through the replaceable picker, read
// with its thumbnails, 10 selected imported in place into a new session, then all new copied into
// it, read again as imported; a card in a simulated card reader found through the mount-table seam,
// its import stopped in the middle. Pictures of each stage, light and dark, go beside the binary.
// UI (test) thread, the core's threads and the drive watch's.

#include <atomic>
#include <fstream>
#include <future>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QTest>

#include "import/import_support.h"
#include "import/import_worker.h"
#include "kit/folder_picker.h"
#include "live/live_support.h"
#include "pages/dialogs.h"
#include "pages/import_page.h"
#include "storage/photo_file_io.h"
#include "support/camera_files.h"
#include "support/jpeg_builder.h"
#include "support/library_file.h"
#include "support/widget_tree.h"
#include "ui/controls.h"
#include "ui/text.h"

namespace {

using guitest::libraryNumber;

using importtest::buttonWithText;

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using quorin::ImportPage;

// Writes camera-like files to disk and starts the window with the real core. It then drives the
// Import page through seams: a folder picker that returns the folder at once, a scan hook that
// holds the first read, a mount table that lists a card only once g_cardIn is set, and a write
// hook that holds the card's first original. Each stage waits on page or library state with
// livetest::waitFor before it checks counts or grabs pictures. The stages run in order: read, ten
// imported in place, the other 17 copied, read again, then the card. Each hook is cleared when its
// stage ends.
void writeBlob(const fs::path& path, const zqtest::Blob& blob)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
}

zqtest::ExifSpec exifAt(int second)
{
    zqtest::ExifSpec exif;
    char date[32];
    // The second becomes minutes and seconds after 14:00. For example, 203 gives "2024:05:17
    // 14:03:23", so files made from different seconds get distinct capture times.
    std::snprintf(date, sizeof date, "2024:05:17 14:%02d:%02d", second / 60, second % 60);
    exif.dateTimeOriginal = date;
    exif.bodySerial = "SN-E2E";
    // A 160×120 thumbnail is embedded in the EXIF. The image itself (320×240) is added by
    // cameraJpeg.
    exif.thumbnail = zqtest::encodeJpeg(160, 120);
    return exif;
}

zqtest::Blob cameraJpeg(int second)
{
    return zqtest::buildCameraJpeg(exifAt(second), zqtest::encodeJpeg(320, 240));
}

zqtest::Blob cameraRaw(int second)
{
    zqtest::RawSpec spec;
    spec.exif = exifAt(second);
    spec.ifd0Jpeg = zqtest::encodeJpeg(160, 120);
    spec.rawBytes = 4096;
    return zqtest::buildTiffRaw(spec);
}

// 25 JPEGs, two raws each with its JPEG, and a video: 30 files, 28 objects, 27 photos.
void buildFolder(const fs::path& folder)
{
    // Files 0–11 go in folder A and 12–24 in folder B. They are dated three seconds apart.
    for (int i = 0; i < 25; ++i)
        writeBlob(folder / (i < 12 ? "A" : "B") / ("IMG_" + std::to_string(1000 + i) + ".JPG"), cameraJpeg(i * 3));
    // Each raw and its JPEG share a stem and a time (200 s and 203 s), which is how the page pairs
    // them into one object.
    for (int i = 0; i < 2; ++i) {
        const std::string stem = "IMG_" + std::to_string(2000 + i);
        writeBlob(folder / "A" / (stem + ".CR2"), cameraRaw(200 + i * 3));
        writeBlob(folder / "A" / (stem + ".JPG"), cameraJpeg(200 + i * 3));
    }
    // 2048 bytes of value 7 under a .MOV name. The checks below expect this file to be the one
    // unsupported object.
    writeBlob(folder / "B" / "MVI_3000.MOV", zqtest::Blob(2048, 7));
}

size_t countState(const std::vector<quorin::ImportObjectRow>& rows, const char* state)
{
    return static_cast<size_t>(
        std::count_if(rows.begin(), rows.end(), [&](const quorin::ImportObjectRow& r) { return r.state == state; }));
}

// The simulated card reader: a mounted folder the mount table lists once the card is in.
std::atomic<bool> g_cardIn{false};
std::string g_cardRoot;

// The card's import is held at its first original until the test has looked at it.
std::atomic<uint64_t> g_cardFileSize{0};
std::atomic<bool> g_held{false};
std::shared_future<void> g_release;

void holdFirstCardWrite(uint64_t written)
{
    // Only a write whose size equals the card JPEG's size holds, and only the first such write,
    // because exchange returns true on every later call. The wait is capped at 60 s so a broken
    // test cannot hang forever.
    if (written != g_cardFileSize.load() || g_held.exchange(true))
        return;
    g_release.wait_for(60s);
}

class ImportEndToEnd : public ::testing::Test {
protected:
    void shoot(const QString& name)
    {
        QCoreApplication::processEvents();
        // If a dialog is open, the dialog is grabbed; otherwise the whole window is.
        QWidget* target = quorin::Dialog::current() ? static_cast<QWidget*>(quorin::Dialog::current()) : window.get();
        EXPECT_TRUE(target->grab().save(shots + "/" + name + ".png")) << name.toStdString();
    }
    // Both themes of the current state; the page is painted again under each.
    void shootBoth(const QString& name)
    {
        for (const int theme : {1, 2}) {
            window->applyTheme(theme);
            // showMode after applyTheme repaints the page in the new theme before the grab.
            window->showMode(quorin::MODE_IMPORT);
            shoot(name + (theme == 2 ? "-dark" : "-light"));
        }
    }
    quorin::ImportSourceEntry entry(const std::string& key) const
    {
        for (const auto& e : page->sources())
            if (e.key == key)
                return e;
        // An unknown key gives a default entry, whose empty state never matches "scanning" or
        // "done".
        return {};
    }
    int64_t photos()
    {
        // -1 stands for a count the query did not return.
        return libraryNumber(database, "SELECT count(*) FROM photos WHERE deleted_at = 0").value_or(-1);
    }

    zqtest::TempDir dir;
    quorin::SettingsStore settings{dir / "config" / "settings"};
    quorin::MemoryCredentialStore credentials;
    std::unique_ptr<quorin::MainWindow> window;
    ImportPage* page = nullptr;
    fs::path database;
    QString shots;
};

TEST_F(ImportEndToEnd, AFolderAndACardThroughTheRealCore)
{
    const fs::path folder = dir / "Trip";
    buildFolder(folder);
    g_cardRoot = (dir / "media" / "EOS_DIGITAL").string();
    const zqtest::Blob cardJpeg = cameraJpeg(500);
    g_cardFileSize = cardJpeg.size();
    for (int i = 0; i < 4; ++i)
        writeBlob(fs::path(g_cardRoot) / "DCIM" / "100CANON" / ("IMG_" + std::to_string(5000 + i) + ".JPG"),
                  zqtest::buildCameraJpeg(exifAt(500 + i), zqtest::encodeJpeg(320, 240)));

    quorin::WindowStart start;
    start.settings = &settings;
    start.credentials = &credentials;
    start.places = {dir / "data", dir / "Pictures"};
    window = std::make_unique<quorin::MainWindow>(std::move(start));
    ASSERT_TRUE(window->core().running()) << window->core().lastError();
    database = window->core().databasePath();
    quorin::ImportSeams seams;
    // A 50 ms interval lets the drive watch notice the card soon after g_cardIn turns true.
    seams.watchInterval = 50ms;
    // The table is empty until the card is in. Then it has one vfat line at g_cardRoot with device
    // 8:17, the only device the removable seam accepts.
    seams.cards.mountInfo = [] {
        return g_cardIn ? "98 29 8:17 / " + g_cardRoot + " rw,nosuid - vfat /dev/sdz1 rw\n" : std::string();
    };
    seams.cards.removable = [](uint32_t major, uint32_t minor) { return major == 8 && minor == 17; };
    seams.cards.hasDcim = [](const std::string& at) { return fs::is_directory(fs::path(at) / "DCIM"); };
    seams.cards.label = [](const zq::kit::Mount&) { return std::string("EOS_DIGITAL"); };
    // The stock Import page is replaced with one built on these seams. `page` is then taken back
    // from the window.
    window->setPage(quorin::MODE_IMPORT,
                    std::make_unique<ImportPage>(window->context(), window.get(), &window->sessionCard(), seams));
    page = &static_cast<ImportPage&>(window->page(quorin::MODE_IMPORT));
    shots = QCoreApplication::applicationDirPath() + "/import-screenshots";
    QDir().mkpath(shots);
    window->show();
    window->resize(1280, 820);
    window->onModeSelected(quorin::MODE_IMPORT);
    ASSERT_TRUE(livetest::waitFor([&] { return window->queries().isOpen(); }, 60s));

    // The folder, added through the picker; its reading is held at its first file for a picture.
    static std::promise<void> scanRelease;
    static std::shared_future<void> scanReleased = scanRelease.get_future().share();
    static std::atomic<bool> scanHeld{false};
    // The hook lambda captures nothing, so its state lives in statics. Only its first call waits,
    // for up to 60 s.
    zq::setImportScanHookForTest([](size_t) {
        if (!scanHeld.exchange(true))
            scanReleased.wait_for(60s);
    });
    const std::string source = folder.string();
    // The picker returns the folder at once. The previous picker is restored right after the add.
    const zq::kit::FolderPicker previous = zq::kit::setFolderPicker(
        [source](QWidget*, const std::string&, zq::kit::FolderChosen chosen) { chosen(source); });
    page->addImportFolder();
    zq::kit::setFolderPicker(previous);
    // Both conditions must hold: the hook has fired and the source shows "scanning". The "reading"
    // pictures are taken while the read is held.
    ASSERT_TRUE(livetest::waitFor([&] { return scanHeld.load() && entry(source).state == "scanning"; }, 60s));
    EXPECT_TRUE(page->reading());
    shootBoth("import-reading");
    scanRelease.set_value();
    // 28 objects means the read finished and the pairs were merged: 25 JPEGs + 2 pairs + 1 video.
    ASSERT_TRUE(livetest::waitFor(
        [&] { return entry(source).state == "done" && !page->reading() && page->list().objects().size() == 28; }, 60s));
    zq::setImportScanHookForTest(nullptr);
    // 30 files on disk, 27 new photos (all but the video), 2 subfolders (A and B).
    EXPECT_EQ(entry(source).files, 30u);
    EXPECT_EQ(entry(source).fresh, 27u);
    EXPECT_EQ(entry(source).folders, 2u);
    EXPECT_EQ(countState(page->list().objects(), "unsupported"), 1u) << "the video";
    size_t pairs = 0;
    for (const auto& row : page->list().objects())
        pairs += !row.pairName.empty();
    EXPECT_EQ(pairs, 2u) << "each raw with its JPEG is one object";
    // The first visible row that is not the unsupported video, whose tile has a thumbnail to wait
    // for.
    const auto firstPhoto = [&] {
        for (const auto& row : page->list().visible())
            if (row.state != "unsupported")
                return row.key;
        return std::string();
    };
    ASSERT_TRUE(livetest::waitFor([&] { return page->view().tileHasPicture(firstPhoto()); }, 60s))
        << "the thumbnail, asked for and shown";
    // Thumbnails are waited for again in each layout, so both the list and the grid pictures show
    // them.
    for (const bool grid : {false, true}) {
        page->setGrid(grid);
        ASSERT_TRUE(livetest::waitFor([&] { return page->view().tileHasPicture(firstPhoto()); }, 60s));
        shootBoth(grid ? "import-folder-grid" : "import-folder-list");
    }
    page->setGrid(false);

    // Ten selected, left in place, into a new session named in the dialog.
    std::vector<std::string> ten;
    // The first ten visible new rows, in list order.
    for (const auto& row : page->list().visible())
        if (row.state == "new" && ten.size() < 10)
            ten.push_back(row.key);
    for (const std::string& key : ten)
        page->tapObject(key, false);
    ASSERT_EQ(page->list().selection().size(), 10u);
    window->applyTheme(1);
    window->showMode(quorin::MODE_IMPORT);
    ASSERT_NE(buttonWithText(window->frame().actionBar(), "Import 10 selected"), nullptr);
    buttonWithText(window->frame().actionBar(), "Import 10 selected")->click();
    quorin::Dialog* dialog = quorin::Dialog::current();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Import 10 photos");
    shoot("import-dialog-light");
    const auto radios = guitest::descendants<zq::ui::RadioGroup>(dialog);
    ASSERT_EQ(radios.size(), 1u) << "a folder asks where the originals go";
    // Item 1 is the choice the checks below show leaves the originals in their folder.
    static_cast<QAbstractButton*>(radios.front()->item(1))->click();
    const auto boxes = guitest::descendants<zq::ui::TextBox>(dialog);
    ASSERT_EQ(boxes.size(), 1u);
    QTest::keyClicks(boxes.front()->lineEdit(), "Morning walk");
    buttonWithText(dialog, "Import", 0)->click();
    // The run is over once its panel is shown and it no longer runs. The photo count is then
    // awaited separately in the library.
    ASSERT_TRUE(livetest::waitFor([&] { return page->run().shown && !page->run().running; }, 90s));
    EXPECT_EQ(page->run().photosDone, 10u);
    EXPECT_EQ(window->frame().noticeText()->text(),
              "#1 Morning walk is now the current session: photos you take next go into it too.")
        << "no failure, only the session the camera now files its photos under";
    ASSERT_TRUE(livetest::waitFor([&] { return photos() == 10; }, 60s));
    // Counts live photos linked to the session named in the dialog.
    const std::string inSession = "SELECT count(*) FROM photo_sessions AS p JOIN capture_sessions AS s ON "
                                  "s.uuid = p.session_uuid JOIN photos AS ph ON ph.uuid = p.photo_uuid "
                                  "WHERE s.name = 'Morning walk' AND ph.deleted_at = 0";
    EXPECT_EQ(libraryNumber(database, inSession), 10);
    // Originals whose path lies under the picked folder are the ones imported in place.
    const std::string inPlace =
        "SELECT count(*) FROM renditions WHERE kind = 'original' AND path LIKE '" + source + "/%'";
    EXPECT_EQ(libraryNumber(database, inPlace), 10) << "left where they were";
    for (const std::string& key : ten)
        EXPECT_TRUE(fs::exists(folder / key)) << key;

    // Every new photo left, copied, into the same session (the current one, preselected).
    window->applyTheme(2);
    window->showMode(quorin::MODE_IMPORT);
    // 27 new − 10 imported = 17 left.
    ASSERT_TRUE(livetest::waitFor([&] { return buttonWithText(window->frame().actionBar(), "Import 17 new photos"); }));
    buttonWithText(window->frame().actionBar(), "Import 17 new photos")->click();
    dialog = quorin::Dialog::current();
    ASSERT_NE(dialog, nullptr);
    shoot("import-dialog-dark");
    buttonWithText(dialog, "Import", 1)->click();
    ASSERT_TRUE(livetest::waitFor([&] { return page->run().shown && !page->run().running; }, 90s));
    // 10 earlier + 17 now = 27, which is every photo of the folder.
    ASSERT_TRUE(livetest::waitFor([&] { return photos() == 27; }, 60s)) << "exactly the photos counted";
    EXPECT_EQ(libraryNumber(database, inSession), 27);
    // The in-place count is still 10, so the 17 originals were copied elsewhere.
    EXPECT_EQ(libraryNumber(database, inPlace), 10) << "the copies are not in the folder";

    // Read again: all of them are in the library now.
    const std::string stamp = entry(source).readStamp;
    page->readAgain();
    ASSERT_TRUE(livetest::waitFor(
        [&] {
            return entry(source).readStamp != stamp && entry(source).state == "done" &&
                   page->list().objects().size() == 28;
        },
        60s));
    // All 27 photos read as imported. The 28th object is the unsupported video.
    EXPECT_EQ(countState(page->list().objects(), "imported"), 27u);
    EXPECT_EQ(entry(source).fresh, 0u);

    // A card in a card reader: found by the drive watch, read at once, its import stopped midway.
    g_cardIn = true;
    ASSERT_TRUE(livetest::waitFor([&] { return entry(g_cardRoot).state == "done"; }, 60s));
    EXPECT_EQ(entry(g_cardRoot).title, "EOS_DIGITAL");
    page->selectSource(g_cardRoot);
    ASSERT_TRUE(
        livetest::waitFor([&] { return page->sourceKey() == g_cardRoot && page->list().objects().size() == 4; }));
    std::promise<void> release;
    // g_release is set before the hook is installed, so the hook never waits on an empty future.
    g_release = release.get_future().share();
    zq::setFileWriteHookForTest(holdFirstCardWrite);
    ASSERT_NE(buttonWithText(window->frame().actionBar(), "Import 4 new photos"), nullptr);
    buttonWithText(window->frame().actionBar(), "Import 4 new photos")->click();
    dialog = quorin::Dialog::current();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(guitest::descendants<zq::ui::RadioGroup>(dialog).empty()) << "a card is always copied";
    buttonWithText(dialog, "Import", 2)->click();
    // The run is under way and its first card original is held, so the picture shows an import in
    // progress.
    ASSERT_TRUE(livetest::waitFor([&] { return g_held.load() && page->run().running; }, 60s));
    shootBoth("import-running");
    ASSERT_NE(page->view().stopButton(), nullptr);
    // Stop is clicked while the write is held; the release then lets that write finish.
    page->view().stopButton()->click();
    release.set_value();
    ASSERT_TRUE(
        livetest::waitFor([&] { return photos() == 28 && countState(page->list().objects(), "importing") == 0; }, 60s));
    zq::setFileWriteHookForTest(nullptr);
    window->showMode(quorin::MODE_IMPORT);
    EXPECT_FALSE(page->run().running);
    // Of the card's four objects, one stays imported and three are new again.
    EXPECT_EQ(countState(page->list().objects(), "imported"), 1u) << "what was imported stays";
    EXPECT_EQ(countState(page->list().objects(), "new"), 3u);
    EXPECT_EQ(photos(), 28);
    // The light theme is set back before the window goes away.
    window->applyTheme(1);
}

} // namespace
