// Every text of every page at 4.5:1 against what it is drawn on, measured on the window as it
// paints: in the light and the dark theme, on a light and a dark computer, for a window that started
// in the theme and one switched to it.
#include <chrono>

#include <QApplication>
#include <QPalette>

#include "camera/camera_support.h"
#include "db/db_library.h"
#include "db/db_transfers.h"
#include "import/import_store.h"
#include "import/import_support.h"
#include "pages/import_page.h"
#include "pages/page_frame.h"
#include "pages/photo_page.h"
#include "pages/photo_pane.h"
#include "support/shown_texts.h"
#include "ui/dispatcher.h"
#include "ui/panels.h"
#include "ui/theme.h"

namespace {

using namespace std::chrono_literals;

constexpr int64_t kContrastNow = 1'800'000'000'000'000;
constexpr const char* kContrastFolder = "/photos/shoot";

// The computer's own palette, light or dark, as a desktop sets it; the window's theme is its own.
class ComputerPalette {
public:
    explicit ComputerPalette(bool dark) : m_saved(QApplication::palette())
    {
        QPalette palette = m_saved;
        palette.setColor(QPalette::Window, dark ? QColor(0x20, 0x20, 0x20) : QColor(0xF3, 0xF3, 0xF3));
        palette.setColor(QPalette::WindowText, dark ? QColor(Qt::white) : QColor(Qt::black));
        palette.setColor(QPalette::Base, dark ? QColor(0x2B, 0x2B, 0x2B) : QColor(Qt::white));
        palette.setColor(QPalette::Button, dark ? QColor(0x30, 0x30, 0x30) : QColor(0xEF, 0xEF, 0xEF));
        palette.setColor(QPalette::ButtonText, dark ? QColor(Qt::white) : QColor(Qt::black));
        palette.setColor(QPalette::Text, dark ? QColor(Qt::white) : QColor(Qt::black));
        QApplication::setPalette(palette);
    }
    ~ComputerPalette()
    {
        zq::ui::setThemeChoice(0);
        QApplication::setPalette(m_saved);
    }

private:
    QPalette m_saved;
};

class PageContrast : public cameratest::CameraWindowTest {
protected:
    // A paired computer, so that the photo page offers to get a viewing copy and Account shows the
    // account.
    void pairForContrast()
    {
        std::filesystem::create_directories(dir / "data" / "quorin" / "S" / "acc-1");
        ASSERT_TRUE(settings.writeText(quorin::setting::LIBRARY, "S/acc-1"));
        ASSERT_TRUE(credentials.write("Quorin/S/acc-1", {"token", "anna@example.test", "dev-1"}));
    }

    // Something on every page: photos (one without a viewing copy, one marked), transfers done,
    // failed and coming down, a camera with its settings and session, a folder to import from.
    void fillLibrary()
    {
        body = addCamera("Maker", "Body A", "SN-20417");
        setProperty(body, "storage-mode", "host", {"both", "host", "card"});
        setProperty(body, "iso", "400", {"200", "400", "800"});
        exec("INSERT INTO capture_sessions (uuid, number, name, photographer, started_at) VALUES "
             "('s-3', 3, 'Studio portraits', '', " +
             std::to_string(kContrastNow - 40 * 60'000'000LL) + ")");
        exec("INSERT OR REPLACE INTO device_settings (id, sync_level, session_uuid) VALUES (1, '', 's-3')");
        for (int i = 0; i < 4; ++i) {
            listed.push_back(addPhoto({.name = "IMG_" + std::to_string(4710 + i) + ".JPG",
                                       .capturedAt = kContrastNow - (60 - 9 * i) * 1'000'000LL,
                                       .display = i != 1,
                                       .rating = i % 4,
                                       .culled = i == 2}));
        }
        withoutDisplay = listed[1];
        ASSERT_TRUE(zq::dbLibraryEnsure());
        const auto down = zq::TransferDirection::Down;
        const zq::String photo(listed[0]);
        ASSERT_TRUE(zq::dbTransferDone(photo, zq::TransferKind::Display, down, 400'000, kContrastNow - 90'000'000));
        ASSERT_TRUE(zq::dbTransferFail(photo, zq::TransferKind::Original, zq::TransferDirection::Up,
                                       "The server refused the file", kContrastNow - 30'000'000));
        zq::PullWantedRow wanted;
        wanted.photoUuid = "0190a000-0000-7000-8000-0000000000a1";
        wanted.cameraUuid = "7b0e7f9e-0000-5000-8000-0000000000aa";
        wanted.cameraFilename = "DSC04410.ARW";
        wanted.storedFilename = wanted.cameraFilename;
        wanted.capturedAt = kContrastNow - 7'200'000'000;
        ASSERT_TRUE(zq::dbPullWantedUpsert(wanted));
        ASSERT_TRUE(zq::dbTransferStart(wanted.photoUuid, zq::TransferKind::Original, down, 24'000'000, kContrastNow));
        ASSERT_TRUE(zq::dbTransferProgress(wanted.photoUuid, zq::TransferKind::Original, down, 9'000'000, 24'000'000));

        ASSERT_TRUE(zq::dbImportSourceScanning(kContrastFolder, "folder", "", kContrastFolder, kContrastNow));
        ASSERT_TRUE(zq::dbImportSourceSetKept(kContrastFolder, 1));
        std::vector<zq::ImportObjectRow> rows;
        for (int i = 0; i < 3; ++i) {
            zq::ImportObjectRow row;
            row.source = kContrastFolder;
            row.key = "DSC_" + std::to_string(200 + i) + ".JPG";
            row.filename = row.key;
            row.format = 1;
            row.byteSize = 2'000'000 + i;
            row.capturedAt = kContrastNow - i * 1'000'000LL;
            row.state = i == 0 ? "imported" : "new";
            rows.push_back(row);
        }
        ASSERT_TRUE(zq::dbImportReplaceListing(rows));
        ASSERT_TRUE(zq::dbImportSourceSetState(kContrastFolder, "done"));
    }

    // A window as the photographer starts it with `storedTheme` saved, the camera tethered and the
    // Import page on the test's folder rather than the machine's card readers.
    std::unique_ptr<quorin::MainWindow> openWindow(int storedTheme)
    {
        EXPECT_TRUE(settings.writeNumber(quorin::setting::THEME, static_cast<uint32_t>(storedTheme)));
        // As a fresh process finds it: following the computer until the window applies the setting.
        zq::ui::setThemeChoice(0);
        auto window = makeCameraWindow();
        if (listed.empty())
            fillLibrary();
        quorin::ImportSeams seams;
        seams.cards = importtest::noCards();
        window->setPage(quorin::MODE_IMPORT, std::make_unique<quorin::ImportPage>(window->context(), window.get(),
                                                                                  &window->sessionCard(), seams));
        window->resize(1280, 820);
        window->show();
        tether(*window, 3, body);
        afterEvents(*window);
        return window;
    }

    static void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    // The unreadable texts of the page shown, scrolled from its top to its end; none but the page's
    // own paint when `unreadable` is null.
    static void measurePage(quorin::MainWindow& window, const char* page, std::vector<std::string>* unreadable)
    {
        settle();
        zq::ui::ScrollViewer* scroller = window.frame().pageScroller();
        for (double offset = 0; unreadable != nullptr; offset += scroller->viewportHeight()) {
            scroller->scrollToVerticalOffset(offset);
            settle();
            for (const std::string& line : guitest::unreadableTexts(&window))
                unreadable->push_back(std::string(page) + ": " + line);
            if (!scroller->isVisible() || scroller->viewportHeight() <= 0 ||
                offset + scroller->viewportHeight() >= scroller->extentHeight())
                break;
        }
        scroller->scrollToVerticalOffset(0);
    }

    // The photo page in the state that offers the viewing copy: paired, never asked, the photo
    // without one.
    void openPhotoWithoutDisplay(quorin::MainWindow& window)
    {
        window.openPhoto(withoutDisplay, listed);
        const quorin::DisplayStripView& strip = window.photo().strip();
        EXPECT_EQ(strip.text()->text(), "Showing the thumbnail.");
        EXPECT_FALSE(strip.button()->isCollapsed()) << "the photo page offers to get the viewing copy";
    }

    // Every page shown in turn, the photo page last and left open.
    void visitEveryPage(quorin::MainWindow& window, std::vector<std::string>* unreadable)
    {
        window.onModeSelected(quorin::MODE_LIVE);
        measurePage(window, "Live", unreadable);
        window.onModeSelected(quorin::MODE_PHOTOS);
        measurePage(window, "Photos", unreadable);
        window.onModeSelected(quorin::MODE_TRANSFERS);
        measurePage(window, "Transfers", unreadable);
        window.onModeSelected(quorin::MODE_CAMERA);
        measurePage(window, "Camera", unreadable);
        window.onModeSelected(quorin::MODE_IMPORT);
        auto& import = static_cast<quorin::ImportPage&>(window.page(quorin::MODE_IMPORT));
        import.selectSource(kContrastFolder);
        EXPECT_TRUE(livetest::waitFor([&] { return import.list().objects().size() == 3; }, 10s))
            << "the folder's photos listed";
        measurePage(window, "Import", unreadable);
        window.onModeSelected(quorin::MODE_ACCOUNT);
        measurePage(window, "Account", unreadable);
        window.showSettings();
        measurePage(window, "Settings", unreadable);
        window.closeSettings();
        window.onModeSelected(quorin::MODE_PHOTOS);
        openPhotoWithoutDisplay(window);
        measurePage(window, "the photo page", unreadable);
    }

    std::string body;
    std::vector<std::string> listed;
    std::string withoutDisplay;
};

TEST_F(PageContrast, EveryTextOfEveryPageReadsInBothThemes)
{
    zq::ui::ManualClock clock(kContrastNow);
    livetest::SentRequests sent;
    pairForContrast();
    struct Case {
        const char* name; // how the window came to the theme
        bool switched;    // every page shown in the other theme first, the theme chosen in Settings
    };
    const Case cases[] = {
        {"started in the theme (the setting stored before the window opened)", false},
        {"switched to the theme in Settings, every page built before", true},
    };
    for (const bool computerDark : {false, true}) {
        ComputerPalette computer(computerDark);
        for (const int theme : {1, 2}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(theme == 1 ? "light theme, " : "dark theme, ") + c.name +
                             (computerDark ? ", on a dark computer" : ", on a light computer"));
                auto window = openWindow(c.switched ? 3 - theme : theme);
                if (c.switched) {
                    // The photo stays open under Settings and is shown again when it closes.
                    visitEveryPage(*window, nullptr);
                    window->showSettings();
                    window->applyTheme(theme);
                    window->closeSettings();
                }
                std::vector<std::string> unreadable;
                if (c.switched)
                    measurePage(*window, "the photo page, open across the change", &unreadable);
                visitEveryPage(*window, &unreadable);
                std::string lines;
                for (const std::string& line : unreadable)
                    lines += "\n  " + line;
                EXPECT_TRUE(unreadable.empty()) << unreadable.size() << " texts below their contrast:" << lines;
            }
        }
    }
}

} // namespace
