// Pictures of the Camera page with a tethered camera and its settings, of the session card's two
// faces and of the session prompt, in the light and the dark theme, written beside the test
// binary for people to look at (never compared).
#include <QCoreApplication>
#include <QDir>

#include "camera/camera_support.h"
#include "pages/camera_page.h"
#include "pages/dialogs.h"
#include "ui/dispatcher.h"
#include "ui/image.h"

namespace {

using namespace std::chrono_literals;

// Builds a library with two cameras, four settings of one of them and two capture sessions, the
// newer one current, tagged and holding three photos. It then tethers the cameras through faked
// core events and, in each theme, saves pictures of the Camera page, of the page with the session
// card's form open and of the session prompt. Rows are written before the tethering and
// afterEvents, so the watch and the paint find them. Each picture waits on a condition, not a
// fixed delay. Times count microseconds back from kNow: 60'000'000 is one minute.
constexpr int64_t kNow = 1'800'000'000'000'000;

class CameraScreenshots : public cameratest::CameraWindowTest {};

TEST_F(CameraScreenshots, ThePageTheCardsFacesAndThePromptInBothThemes)
{
    zq::ui::ManualClock clock(kNow);
    auto window = makeCameraWindow();
    // The first camera added becomes the fixture's cameraId, so the photos added below belong to
    // Body A.
    const std::string body = addCamera("Maker", "Body A", "SN-20417");
    const std::string older = addCamera("Acme", "Zed 7", "");
    // Each value is one of its own choices, so each setting has a current value among its options.
    setProperty(body, "storage-mode", "host", {"both", "host", "card"});
    setProperty(body, "iso", "400", {"200", "400", "800"});
    setProperty(body, "white-balance", "auto", {"auto", "daylight"});
    setProperty(body, "shutter-speed", "1/250", {"1/125", "1/250"});
    // s-3 started 40 minutes before kNow (40 × 60'000'000 µs) and s-2 one day before it
    // (86'400'000'000 µs); only s-3 has a name.
    exec("INSERT INTO capture_sessions (uuid, number, name, photographer, started_at) VALUES "
         "('s-3', 3, 'Studio portraits', '', " +
         std::to_string(kNow - 40 * 60'000'000LL) +
         "), "
         "('s-2', 2, '', '', " +
         std::to_string(kNow - 86'400'000'000LL) + ")");
    // INSERT OR REPLACE on row 1 makes s-3 the current session whether or not the migrations
    // already wrote that row.
    exec("INSERT OR REPLACE INTO device_settings (id, sync_level, session_uuid) VALUES (1, '', 's-3')");
    exec("INSERT INTO tags (target, target_uuid, tag, tag_key, created_at) VALUES "
         "(2, 's-3', 'studio', 'studio', 1), (2, 's-3', 'portrait', 'portrait', 1)");
    for (int i = 0; i < 3; ++i) {
        // Photo i was captured 30 − i seconds before kNow: 30, 29 and 28 s for IMG_4710 to
        // IMG_4712. Only the last one has display set.
        const std::string id = addPhoto({.name = "IMG_" + std::to_string(4710 + i) + ".JPG",
                                         .capturedAt = kNow - (30 - i) * 1'000'000LL,
                                         .display = i == 2});
        exec("INSERT INTO photo_sessions (photo_uuid, session_uuid, updated_at) VALUES ('" + id + "', 's-3', 1)");
    }
    window->show();
    window->resize(1280, 820);
    // Acme is tethered on device 2, settled and unplugged before Body A is tethered on device 3,
    // so the library has a camera that came and went.
    tether(*window, 2, older);
    afterEvents(*window);
    unplug(*window, 2);
    tether(*window, 3, body);
    afterEvents(*window);
    window->sessionCard().tagsOpen = true;
    window->onModeSelected(quorin::MODE_CAMERA);

    const QString folder = QCoreApplication::applicationDirPath() + "/camera-screenshots";
    QDir().mkpath(folder);
    quorin::CameraPage* page = window->camera();
    ASSERT_NE(page, nullptr);
    // processEvents lets pending layout and paint land before the grab. A failed save is an EXPECT
    // that names the path, so the remaining pictures are still made.
    const auto save = [&](QWidget* widget, const QString& name) {
        QCoreApplication::processEvents();
        const QString path = folder + "/" + name + ".png";
        EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
    };
    for (const int theme : {1, 2}) {
        const QString suffix = theme == 2 ? "-dark" : "-light";
        window->applyTheme(theme);
        // The card's plain face for the first picture of each theme.
        window->sessionCard().formOpen = false;
        window->showMode(quorin::MODE_CAMERA);
        ASSERT_TRUE(livetest::waitFor([&] { return window->context().stage.image()->isLoaded(); }, 30s));
        save(window.get(), "camera" + suffix);

        window->sessionCard().formOpen = true;
        // The wait on "|form|" in the card key makes sure the rebuilt card shows its form before
        // the grab.
        page->rebuildCamera();
        ASSERT_TRUE(livetest::waitFor([&] { return page->cardKey().find("|form|") != std::string::npos; }, 5s));
        save(window.get(), "camera-session-form" + suffix);
        window->sessionCard().formOpen = false;

        window->sessions().askNewSession("Body A");
        quorin::Dialog* prompt = quorin::Dialog::current();
        ASSERT_NE(prompt, nullptr);
        QCoreApplication::processEvents();
        save(prompt, "session-prompt" + suffix);
        // The wait until no dialog is current keeps this prompt out of the next theme's pictures
        // and lets the next askNewSession open a fresh one.
        prompt->hideDialog();
        ASSERT_TRUE(livetest::waitFor([] { return quorin::Dialog::current() == nullptr; }, 5s));
    }
}

} // namespace
