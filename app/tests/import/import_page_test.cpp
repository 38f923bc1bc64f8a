// The Import page over a fake core: a library the core's import store wrote, the requests the page
// sends, what it shows with no source, reading once per run, incremental loads, thumbnails asked
// once and undecodable ones decoded once, a refused folder said plainly, the dialog's sections by
// source kind, and runs that always end. UI (test) thread only.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "db/db_sessions.h"
#include "db/library_codes.h"
#include "import/import_store.h"
#include "import/import_support.h"
#include "kit/chooser.h"
#include "kit/folder_picker.h"
#include "live/live_support.h"
#include "pages/dialogs.h"
#include "pages/import_page.h"
#include "shell/window_settings.h"
#include "support/jpeg_builder.h"
#include "support/widget_tree.h"
#include "ui/controls.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

using importtest::buttonTexts;
using importtest::buttonWithText;
using importtest::noCards;

using livetest::LiveWindowTest;
using livetest::SentRequests;
using quorin::ImportPage;

// Base stamp for capture times and readings: listFolder gives the i-th object T0 + i and each
// source reading T0 plus a running count, so later readings always carry larger stamps.
constexpr int64_t T0 = 1'800'000'000'000'000;

// Each test gets a fresh main window whose Import page sits over the LiveWindowTest base. Only the
// database rows a test writes and the requests it watches tell the tests apart.
class ImportPageTest : public LiveWindowTest {
protected:
    // The page is built with seams whose card lister finds no cards, so only folders the tests
    // write, and no card reader, can show up as sources.
    void SetUp() override
    {
        LiveWindowTest::SetUp();
        window = makeWindow();
        quorin::ImportSeams seams;
        seams.cards = noCards();
        // setPage takes ownership of the page, so the fixture keeps only a raw pointer, fetched
        // back from the window.
        window->setPage(quorin::MODE_IMPORT,
                        std::make_unique<ImportPage>(window->context(), window.get(), &window->sessionCard(), seams));
        // The static_cast holds because an ImportPage was installed under MODE_IMPORT on the line
        // above.
        page = &static_cast<ImportPage&>(window->page(quorin::MODE_IMPORT));
    }
    void TearDown() override
    {
        // The window goes first, the reverse of SetUp's order, so the page and its window are gone
        // before the base fixture tears down what it set up.
        window.reset();
        LiveWindowTest::TearDown();
    }
    // Paints once, then switches to Import mode, then drains queued events. Work the mode switch
    // posts, such as reading the chosen source, is then done before the test asserts.
    void showImport()
    {
        paint(*window);
        window->onModeSelected(quorin::MODE_IMPORT);
        QCoreApplication::processEvents();
    }
    // A folder the photographer added, listed with `n` new JPEGs (state "done").
    void listFolder(const std::string& folder, int n, const char* state = "new")
    {
        // Records the folder as a source of kind "folder" whose path is its key. The stamp is T0 +
        // 1 on the first call, T0 + 2 on the second, and so on. ASSERT_TRUE here returns only from
        // this helper on failure, not from the calling test.
        ASSERT_TRUE(zq::dbImportSourceScanning(zq::String(folder), "folder", "", zq::String(folder), T0 + ++readings));
        // Marks the source kept, as a folder the photographer added is.
        ASSERT_TRUE(zq::dbImportSourceSetKept(zq::String(folder), 1));
        std::vector<zq::ImportObjectRow> rows;
        // Keys run IMG_100.JPG upward with growing sizes and capture times. For example, n = 3
        // gives IMG_100, IMG_101 and IMG_102 at T0, T0 + 1 and T0 + 2, names the later tests use
        // directly.
        for (int i = 0; i < n; ++i) {
            zq::ImportObjectRow row;
            row.source = folder;
            row.key = "IMG_" + std::to_string(100 + i) + ".JPG";
            row.filename = row.key;
            row.format = 1;
            row.byteSize = 1000 + i;
            row.capturedAt = T0 + i;
            row.state = state;
            rows.push_back(row);
        }
        // The listing is stored first and the source is only then set "done", so the page finds a
        // finished reading with its rows in place.
        ASSERT_TRUE(zq::dbImportReplaceListing(rows));
        ASSERT_TRUE(zq::dbImportSourceSetState(zq::String(folder), "done"));
    }

    std::unique_ptr<quorin::MainWindow> window;
    ImportPage* page = nullptr;
    // Counts listFolder calls, to give each source reading its own stamp.
    int readings = 0;
};

TEST_F(ImportPageTest, WithNothingToImportFromThePageSaysSo)
{
    showImport();
    EXPECT_EQ(window->frame().messageHeading(), "Nothing to import from");
    EXPECT_EQ(window->frame().headerActions()->count(), 0);
    QString texts;
    // Every text block in the sources panel is joined with "|" into one string, so each expected
    // message is checked with a substring test whatever the blocks' order.
    for (auto* block : guitest::descendants<zq::ui::TextBlock>(page->view().sourcesPanel()))
        texts += block->text() + "|";
    for (const char* none : {"No camera attached.", "No card in a card reader.", "None added."})
        EXPECT_TRUE(texts.contains(none)) << none;
}

// Two folders are listed; the first shown is /photos/a. SentRequests is made before showImport, so
// the first ScanFiles counted is the one for that showing.
TEST_F(ImportPageTest, AFolderIsReadTheFirstTimeItIsChosenAndForgettingChoosesTheFirst)
{
    listFolder("/photos/a", 2);
    listFolder("/photos/b", 3);
    SentRequests sent;
    showImport();
    EXPECT_EQ(page->sourceKey(), "/photos/a");
    EXPECT_EQ(sent.count(zq::RequestBody::ScanFiles), 1u);
    page->selectSource("/photos/b");
    // Choosing /photos/b reads it asynchronously, so the test polls until its three rows are
    // listed.
    ASSERT_TRUE(livetest::waitFor([&] { return page->list().objects().size() == 3; }));
    EXPECT_EQ(sent.count(zq::RequestBody::ScanFiles), 2u);
    page->selectSource("/photos/a");
    ASSERT_TRUE(livetest::waitFor([&] { return page->list().objects().size() == 2; }));
    EXPECT_EQ(sent.count(zq::RequestBody::ScanFiles), 2u) << "chosen again in the same run: not read again";
    EXPECT_EQ(buttonTexts(window->frame().headerActions()), (std::vector<QString>{"Forget folder", "Read again"}));

    // A plain tap (false) selects one object, so the test can check that forgetting the folder
    // clears the selection.
    page->tapObject("IMG_100.JPG", false);
    EXPECT_EQ(page->list().selection().size(), 1u);
    page->forgetFolder();
    EXPECT_EQ(sent.count(zq::RequestBody::ForgetFileSource), 1u);
    // The fake core does not act on ForgetFileSource, so the test deletes the source row itself
    // before repainting.
    ASSERT_TRUE(zq::dbImportSourceDelete("/photos/a")); // what the core does with the request
    window->showMode(quorin::MODE_IMPORT);
    EXPECT_EQ(page->sourceKey(), "/photos/b");
    EXPECT_TRUE(page->list().selection().empty());
}

TEST_F(ImportPageTest, WhileASourceIsReadOnlyTheReadingPanelShowsAndStopReadingStopsIt)
{
    listFolder("/photos/a", 2);
    // The folder is set back to being read with the stamp T0 + 50, newer than the T0 + 1 of its
    // earlier reading. The page therefore sees a reading in progress although two rows are stored.
    ASSERT_TRUE(zq::dbImportSourceScanning("/photos/a", "folder", "", "/photos/a", T0 + 50));
    SentRequests sent;
    showImport();
    // A second paint in the same state must leave the reading panel in place.
    window->showMode(quorin::MODE_IMPORT); // a second paint keeps the panel
    EXPECT_TRUE(page->reading());
    EXPECT_TRUE(page->list().objects().empty()) << "rows are not listed while the source is read";
    QString body;
    for (auto* block : guitest::descendants<zq::ui::TextBlock>(window->frame().body(quorin::MODE_IMPORT)))
        body += block->text() + "|";
    // The count reads 0 although two rows exist, because rows are not listed during a reading. The
    // trailing "|" comes from the join, and the two entries are the panel's only text blocks.
    EXPECT_EQ(body, QString::fromUtf8("Reading what is there… 0 files so far|Stop reading|"));
    EXPECT_EQ(page->view().barText()->text(), QString::fromUtf8("Reading what is there…"));
    ASSERT_NE(buttonWithText(window->frame().actionBar(), "Stop reading"), nullptr);
    buttonWithText(window->frame().actionBar(), "Stop reading")->click();
    EXPECT_EQ(sent.count(zq::RequestBody::StopFiles), 1u);
}

TEST_F(ImportPageTest, AChangedObjectIsLoadedAloneAndAnUnknownOneLoadsTheSourceAgain)
{
    listFolder("/photos/a", 4);
    showImport();
    ASSERT_EQ(page->list().objects().size(), 4u);
    // Baselines for full source loads and list rebuilds; the asserts that follow compare against
    // them instead of absolute counts.
    const int loads = page->list().fullLoads();
    const int lists = page->view().listsBuilt();
    ASSERT_TRUE(zq::dbImportObjectSetState("/photos/a", "IMG_101.JPG", "imported", "p1"));
    window->showMode(quorin::MODE_IMPORT);
    EXPECT_EQ(page->list().fullLoads(), loads) << "one changed row is read alone";
    EXPECT_EQ(page->view().listsBuilt(), lists) << "and the list is not built again";
    // Index 2 being IMG_101 holds when the list runs newest capture first: T0 + 3 down to T0 gives
    // IMG_103, IMG_102, IMG_101, IMG_100.
    EXPECT_EQ(page->list().objects()[2].state, "imported");
    window->showMode(quorin::MODE_IMPORT);
    EXPECT_EQ(page->list().fullLoads(), loads) << "a paint with no change reads nothing";
    zq::ImportObjectRow extra;
    extra.source = "/photos/a";
    extra.key = "IMG_999.JPG";
    extra.filename = extra.key;
    extra.format = 1;
    extra.state = "new";
    // After this the page lists five objects, so the test relies on replacing a listing with one
    // new key keeping the four rows already stored. An unknown key makes the page do one more full
    // load.
    ASSERT_TRUE(zq::dbImportReplaceListing(std::vector<zq::ImportObjectRow>{extra}));
    window->showMode(quorin::MODE_IMPORT);
    EXPECT_EQ(page->list().fullLoads(), loads + 1);
    EXPECT_EQ(page->list().objects().size(), 5u);
}

// The totals and the bar count what an import takes without walking the source on every paint:
// they must still follow objects changed in place, a kept chip, and a selection pruned by a change.
TEST_F(ImportPageTest, TotalsAndTheBarFollowObjectsChangedInPlace)
{
    listFolder("/photos/a", 4);
    showImport();
    const auto expect = [&](const char* headline, const char* button, const char* why) {
        EXPECT_EQ(page->view().totalsHeadline()->text(), headline) << why;
        const std::vector<QString> buttons = buttonTexts(page->view().barButtons());
        EXPECT_EQ(buttons.empty() ? QString() : buttons.back(), button) << why;
    };
    expect("4 photos to import", "Import 4 new photos", "as listed");
    // The lower-case word matches IMG_101.JPG, so the chip's text match must ignore case.
    page->setImportFilter(quorin::ImportChipKind::Text, "img_101");
    expect("1 photo to import", "Import 1 new photo", "a kept word narrows the import");
    const int loads = page->list().fullLoads();
    ASSERT_TRUE(zq::dbImportObjectSetState("/photos/a", "IMG_101.JPG", "imported", "p1"));
    window->showMode(quorin::MODE_IMPORT);
    EXPECT_EQ(page->list().fullLoads(), loads);
    // With the one matching object imported, the headline changes and the bar reads zero. Both
    // come from the in-place change, without a full load.
    expect("Nothing new to import", "Import 0 new photos", "the one it took is imported");
    // Backspace in the filter removes the chip. Three objects remain new: IMG_100, IMG_102 and
    // IMG_103, because IMG_101 is now imported.
    ASSERT_TRUE(page->filter().key(Qt::Key_Backspace));
    expect("3 photos to import", "Import 3 new photos", "the chip dropped");

    page->tapObject("IMG_102.JPG", false);
    // The headline counts the selection while the bar still offers every new object.
    expect("1 photo selected", "Import 3 new photos", "a selection");
    ASSERT_TRUE(zq::dbImportObjectSetState("/photos/a", "IMG_102.JPG", "importing", ""));
    window->showMode(quorin::MODE_IMPORT);
    // Setting IMG_102 to "importing" removes it from the selection. That leaves IMG_100 and
    // IMG_103, hence two, and still no full load.
    EXPECT_TRUE(page->list().selection().empty()) << "an object being imported is no longer selectable";
    expect("2 photos to import", "Import 2 new photos", "the selection pruned");
    EXPECT_EQ(page->list().fullLoads(), loads);
}

TEST_F(ImportPageTest, ThumbnailsAreAskedOnceInOneRequestAndBadBytesAreDecodedOnce)
{
    // Three objects: one is given bytes that do not decode, one a real picture, and IMG_102 none
    // at all.
    listFolder("/photos/a", 3);
    const std::vector<uint8_t> garbage = {0xFF, 0xD8, 0xFF, 0x00, 'n', 'o', 't', 0xFF, 0xD9};
    ASSERT_TRUE(zq::dbImportObjectSetThumbnail("/photos/a", "IMG_100.JPG", garbage));
    // A real 160 × 120 JPEG, which the page must show as a picture.
    const zqtest::Blob good = zqtest::encodeJpeg(160, 120);
    ASSERT_TRUE(zq::dbImportObjectSetThumbnail("/photos/a", "IMG_101.JPG", good));
    SentRequests sent;
    window->show();
    showImport();
    // Thumbnail asks are sent asynchronously, so the test polls for the single request before
    // reading its keys.
    ASSERT_TRUE(livetest::waitFor([&] { return sent.count(zq::RequestBody::RequestFileThumbnails) == 1; }));
    const auto asks = sent.of(zq::RequestBody::RequestFileThumbnails);
    const auto* body = asks.front()->body_as_RequestFileThumbnails();
    ASSERT_EQ(body->keys()->size(), 1u) << "only the object with no thumbnail is asked for";
    EXPECT_EQ(body->keys()->Get(0)->str(), "IMG_102.JPG");
    EXPECT_TRUE(page->view().tileHasPicture("IMG_101.JPG"));
    EXPECT_FALSE(page->view().tileHasPicture("IMG_100.JPG")) << "undecodable bytes leave the placeholder";
    // Baseline decode count after the first showing; the repaints below must not raise it.
    const int decodes = page->view().thumbnailDecodes();
    for (int i = 0; i < 3; ++i)
        window->showMode(quorin::MODE_IMPORT);
    QCoreApplication::processEvents();
    EXPECT_EQ(page->view().thumbnailDecodes(), decodes) << "bad bytes are not decoded again on every paint";
    EXPECT_EQ(sent.count(zq::RequestBody::RequestFileThumbnails), 1u) << "no second ask in the same reading";
}

// A file whose picture did not decode whole when the import worker made its thumbnail is flagged
// before it is imported, and stays flagged when its state changes.
TEST_F(ImportPageTest, AFileWhosePictureDidNotDecodeWholeIsFlaggedBeforeImport)
{
    listFolder("/photos/a", 2);
    const zqtest::Blob whole = zqtest::encodeJpeg(160, 120);
    const std::string_view mark = zq::DAMAGED_THUMBNAIL_COMMENT;
    // The prefix's last byte holds the mark's length plus two, so the cast fits only while the
    // mark is shorter than 254 bytes.
    std::vector<uint8_t> marked = {0xFF, 0xD8, 0xFF, 0xFE, 0, uint8_t(mark.size() + 2)};
    marked.insert(marked.end(), mark.begin(), mark.end());
    // The whole picture is appended from its third byte, after the prefix and the mark, so the
    // tile still decodes to a picture that carries the mark.
    marked.insert(marked.end(), whole.begin() + 2, whole.end());
    ASSERT_TRUE(zq::dbImportObjectSetThumbnail("/photos/a", "IMG_100.JPG", marked));
    ASSERT_TRUE(zq::dbImportObjectSetThumbnail("/photos/a", "IMG_101.JPG", whole));
    window->show();
    showImport();
    // A tile counts as flagged when any text block inside it contains "Damaged". A missing tile
    // counts as not flagged.
    const auto flagged = [&](const std::string& key) {
        zq::ui::Border* tile = page->view().tileOf(key);
        bool says = false;
        if (tile)
            for (const zq::ui::TextBlock* text : guitest::descendants<zq::ui::TextBlock>(tile))
                says |= text->text().contains("Damaged");
        return says;
    };
    struct Case {
        const char* fault;
        std::string key;
        bool damaged;
    };
    const Case cases[] = {
        {"a damaged file not flagged", "IMG_100.JPG", true},
        {"a whole file flagged", "IMG_101.JPG", false},
    };
    // List and grid build their own tiles, so each case is checked in both, each under its own
    // trace line.
    for (const bool grid : {false, true}) {
        page->setGrid(grid);
        QCoreApplication::processEvents();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.fault) + (grid ? " in the grid" : " in the list"));
            ASSERT_TRUE(page->view().tileHasPicture(c.key));
            EXPECT_EQ(flagged(c.key), c.damaged);
        }
    }
    // A state change rebuilds the tile's state pill, and the damage flag must survive that
    // rebuild.
    ASSERT_TRUE(zq::dbImportObjectSetState("/photos/a", "IMG_100.JPG", "importing", ""));
    window->showMode(quorin::MODE_IMPORT);
    EXPECT_TRUE(flagged("IMG_100.JPG")) << "the flag lost when the state pill was made again";
}

// A file that has been imported shows the library's own thumbnail of its photo when the reading
// stored none (a file without an embedded one), without asking the core to make another.
TEST_F(ImportPageTest, AnImportedFileShowsItsPhotosOwnThumbnail)
{
    // Both objects start imported; only IMG_100 is then linked to a library photo through the
    // UPDATE. IMG_101 stays imported with no photo and no stored thumbnail.
    listFolder("/photos/a", 2, "imported");
    const std::string photo = addPhoto({.name = "IMG_100.JPG", .capturedAt = T0});
    exec("UPDATE import_objects SET photo_uuid = '" + photo + "' WHERE key = 'IMG_100.JPG'");
    SentRequests sent;
    window->show();
    showImport();
    for (const bool grid : {false, true}) {
        SCOPED_TRACE(grid ? "grid" : "list");
        page->setGrid(grid);
        QCoreApplication::processEvents();
        EXPECT_TRUE(page->view().tileHasPicture("IMG_100.JPG")) << "a blank tile for an imported photo";
        EXPECT_FALSE(page->view().tileHasPicture("IMG_101.JPG")) << "a picture where there is none";
    }
    // At least one thumbnail ask is awaited. Every ask sent is then checked so that none names the
    // object whose photo the library already has.
    ASSERT_TRUE(livetest::waitFor([&] { return sent.count(zq::RequestBody::RequestFileThumbnails) >= 1; }));
    for (const auto* ask : sent.of(zq::RequestBody::RequestFileThumbnails))
        for (const auto* key : *ask->body_as_RequestFileThumbnails()->keys())
            EXPECT_NE(key->str(), "IMG_100.JPG") << "asked to make a thumbnail the library has";
}

TEST_F(ImportPageTest, AFolderTheCoreRefusesIsSaidPlainly)
{
    listFolder("/photos/a", 1);
    SentRequests sent;
    showImport();
    // The folder picker is replaced with one that answers at once with a chosen path, and the
    // previous picker is restored straight after the add. Later code then gets the usual picker
    // back.
    const zq::kit::FolderPicker previous = zq::kit::setFolderPicker(
        [](QWidget*, const std::string&, zq::kit::FolderChosen chosen) { chosen(std::string("/photos/link")); });
    page->addImportFolder();
    zq::kit::setFolderPicker(previous);
    // Two reads: the one showImport made for /photos/a, and one for the picked folder.
    EXPECT_EQ(sent.count(zq::RequestBody::ScanFiles), 2u) << "the picked folder is read at once";
    // The test writes the refusal itself, standing in for how the core answers a link.
    ASSERT_TRUE(zq::dbImportSourceSetState("/photos/link", "unsupported")); // the core's answer to a link
    window->showMode(quorin::MODE_IMPORT);
    EXPECT_TRUE(window->frame().noticeText()->text().contains("cannot read"))
        << window->frame().noticeText()->text().toStdString();
    EXPECT_EQ(page->sourceKey(), "/photos/a") << "the refused folder is not listed; the first source is chosen";
}

// A source that could not be read offered "Import 0 new photos" and its header said "none new",
// as if it had been read and held nothing.
TEST_F(ImportPageTest, ASourceThatCouldNotBeReadSaysSoAndOffersNoImport)
{
    struct Case {
        const char* fault;
        const char* state;
        const char* header; // the header's end
        const char* bar;
    };
    const Case cases[] = {
        {"a folder on a drive taken away", "unsupported", " · not there now", "Not there now"},
        {"a folder that could not be listed", "failed", " · could not be read", "Could not be read"},
    };
    // Each case gets its own folder, /photos/gone1 and then /photos/gone2, because sources written
    // in the first iteration stay in the database for the second.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const std::string folder = "/photos/gone" + std::to_string(++n);
        listFolder(folder, 2);
        ASSERT_TRUE(zq::dbImportSourceSetState(zq::String(folder), c.state));
        showImport();
        page->selectSource(folder);
        // The page's bar text is polled until it names the source's fault, as choosing the source
        // loads it asynchronously.
        ASSERT_TRUE(livetest::waitFor([&] { return page->view().barText()->text() == c.bar; }))
            << page->view().barText()->text().toStdString();
        EXPECT_TRUE(window->frame().statusText()->text().endsWith(c.header))
            << window->frame().statusText()->text().toStdString();
        // Every action bar button is checked; none may offer an import for a source that could not
        // be read.
        for (const QString& text : buttonTexts(window->frame().actionBar()))
            EXPECT_FALSE(text.startsWith("Import")) << "offers " << text.toStdString();
    }
}

TEST_F(ImportPageTest, TheDialogAsksAboutOriginalsForFoldersAndEnterStartsANewSession)
{
    listFolder("/photos/a", 3);
    window->show();
    showImport();
    // SentRequests starts after showImport, so the ScanFiles of the first showing is not counted
    // here.
    SentRequests sent;
    // An empty key list asks to import every new object, hence three in the title.
    ASSERT_TRUE(page->askImport({}));
    quorin::Dialog* dialog = quorin::Dialog::current();
    ASSERT_NE(dialog, nullptr);
    bool radio = false;
    // A folder source must bring a two-choice radio group into the dialog.
    for (auto* group : guitest::descendants<zq::ui::RadioGroup>(dialog))
        radio = radio || group->itemCount() == 2;
    EXPECT_TRUE(radio) << "a folder asks where the originals go";
    EXPECT_EQ(dialog->windowTitle(), "Import 3 photos");
    const auto boxes = guitest::descendants<zq::ui::TextBox>(dialog);
    ASSERT_EQ(boxes.size(), 1u);
    zq::ui::TextBox* name = boxes.front();
    // The dialog is activated and the box focused so that the Return key reaches its line edit.
    dialog->activateWindow();
    name->focusNow();
    QTest::keyClick(name->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(livetest::waitFor([] { return quorin::Dialog::current() == nullptr; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(sent.count(zq::RequestBody::StartCaptureSession), 1u);
    // The page starts the session first; the import request is not sent until the session answers.
    EXPECT_EQ(sent.count(zq::RequestBody::ImportFiles), 0u) << "the import waits for its session";
    EXPECT_TRUE(page->run().running);
}

TEST_F(ImportPageTest, CancelSendsNothingAndChangesNothing)
{
    listFolder("/photos/a", 3);
    window->show();
    showImport();
    SentRequests sent;
    // One key is named, so the title counts one photo.
    ASSERT_TRUE(page->askImport({"IMG_100.JPG"}));
    quorin::Dialog* dialog = quorin::Dialog::current();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Import 1 photo");
    buttonWithText(dialog, "Cancel")->click();
    ASSERT_TRUE(livetest::waitFor([] { return quorin::Dialog::current() == nullptr; }));
    // SentRequests started after showImport, so any request at all, even the ScanFiles of showing,
    // would fail this.
    EXPECT_EQ(sent.size(), 0u);
    EXPECT_FALSE(page->run().shown);
}

// Installed as the request sender in the refusing cases below. It returns 0 for every request,
// which those cases expect the page to take as a refusal.
uint64_t refuseEverything(const uint8_t*, size_t)
{
    return 0;
}

TEST_F(ImportPageTest, AnImportRunAlwaysEnds)
{
    listFolder("/photos/a", 3);
    window->show();
    showImport();
    struct Case {
        const char* name;
        bool refuse;
        // Index 1 imports without a new session, and index 0 starts a new one first. The second
        // case refuses the session request itself.
        int answerButton; // the Import buttons in order: new session, no session (no earlier session)
        const char* notice;
    };
    const Case cases[] = {
        {"a refused import", true, 1, "The import could not start"},
        {"a refused session", true, 0, "The new session could not be started"},
        {"a core that stopped under the run", false, 1, "3 photos could not be imported."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The notice is cleared each time, so a message left by the previous case cannot satisfy
        // this case's startsWith check.
        window->frame().setNotice(QString());
        SentRequests sent;
        // previous stays null when nothing is replaced, and only a replaced sender is restored
        // below.
        zq::RequestSender previous = c.refuse ? zq::setRequestSender(refuseEverything) : nullptr;
        ASSERT_TRUE(page->askImport({}));
        quorin::Dialog* dialog = quorin::Dialog::current();
        ASSERT_NE(dialog, nullptr);
        zq::ui::Button* button = buttonWithText(dialog, "Import", c.answerButton);
        ASSERT_NE(button, nullptr);
        button->click();
        ASSERT_TRUE(livetest::waitFor([] { return quorin::Dialog::current() == nullptr; }));
        // The sender is restored only after the dialog closes, so the page's requests from the
        // click all meet the refusing one.
        if (c.refuse)
            zq::setRequestSender(previous);
        else
            window->core().stop(); // nothing awaited survives the core
        window->showMode(quorin::MODE_IMPORT);
        EXPECT_FALSE(page->run().running);
        EXPECT_TRUE(window->frame().noticeText()->text().startsWith(c.notice))
            << window->frame().noticeText()->text().toStdString();
    }
}

// One session is current for imports and the camera alike: choosing another one for an import
// is said in the dialog, and the notice names the session photos taken next go into.
TEST_F(ImportPageTest, AnImportIntoAnotherSessionSaysTheCameraFollows)
{
    listFolder("/photos/a", 2);
    // Two sessions: s-1 starts at T0 and s-2 one million earlier, so s-1 is newer. Device settings
    // make s-1 the current session.
    exec(
        "INSERT INTO capture_sessions (uuid, number, name, photographer, started_at) VALUES ('s-1', 1, 'Studio', '', " +
        std::to_string(T0) + ")");
    exec("INSERT INTO capture_sessions (uuid, number, name, photographer, started_at) VALUES ('s-2', 2, 'Card', '', " +
         std::to_string(T0 - 1'000'000) + ")");
    exec("INSERT OR REPLACE INTO device_settings (id, sync_level, session_uuid) VALUES (1, '', 's-1')");
    window->show();
    showImport();
    SentRequests sent;
    ASSERT_TRUE(page->askImport({}));
    quorin::Dialog* dialog = quorin::Dialog::current();
    ASSERT_NE(dialog, nullptr);
    QString text;
    zq::kit::subtreeText(dialog->body(), text);
    EXPECT_TRUE(text.contains("photos you take with a camera go into it too")) << text.toStdString();
    const auto combos = guitest::descendants<zq::ui::ComboBox>(dialog);
    ASSERT_EQ(combos.size(), 1u);
    // With newest start first, index 0 is #1 Studio and index 1 is #2 Card.
    combos.front()->setSelectedIndex(1); // #2 Card (newest start first), as a click would choose it
    // Qt's activated signal is the user-choice signal, which a programmatic change does not emit,
    // so the test emits it as a click would.
    emit combos.front()->comboBox()->activated(1);
    buttonWithText(dialog, "Import", 1)->click();
    ASSERT_TRUE(livetest::waitFor([] { return quorin::Dialog::current() == nullptr; }));
    // Importing into a session other than the current one must send exactly one SetCurrentSession.
    ASSERT_EQ(sent.of(zq::RequestBody::SetCurrentSession).size(), 1u);
    EXPECT_EQ(window->frame().noticeText()->text(),
              "#2 Card is now the current session: photos you take next go into it too.");
}

// The folder just added is the one shown, also before the core has recorded it, not whichever
// source happens to come first.
TEST_F(ImportPageTest, AnAddedFolderIsSelected)
{
    listFolder("/photos/a", 1);
    window->show();
    showImport();
    ASSERT_EQ(page->sourceKey(), "/photos/a");
    // The picker answers with /photos/b at once. No row for it exists until listFolder below
    // writes one.
    const zq::kit::FolderPicker previous = zq::kit::setFolderPicker(
        [](QWidget*, const std::string&, zq::kit::FolderChosen chosen) { chosen(std::string("/photos/b")); });
    page->addImportFolder();
    zq::kit::setFolderPicker(previous);
    window->showMode(quorin::MODE_IMPORT);
    // The page must select the added folder even though no source row exists for it yet.
    EXPECT_EQ(page->sourceKey(), "/photos/b") << "not yet recorded by the core";
    // The core's record of the folder arrives now, and the selection must stay on it rather than
    // fall back to the first source.
    listFolder("/photos/b", 2);
    window->showMode(quorin::MODE_IMPORT);
    EXPECT_EQ(page->sourceKey(), "/photos/b") << "recorded and read";
}

} // namespace
