// The main road end to end: the window with the real core and the virtual camera, a 6000 x 4000
// JPEG named on the command line, its frame on the stage and in the strip, 4 then X reaching the
// library file, a burst of ten more captures, and a held frame while captures arrive.
#include <sqlite3.h>

#include <fstream>

#include <QApplication>
#include <QTest>

#include "api/request_builders.h"
#include "live/live_support.h"
#include "support/jpeg_builder.h"
#include "ui/controls.h"
#include "ui/image.h"

namespace {

using namespace std::chrono_literals;

// Reads one number from the library file on a connection of the test's own.
std::optional<int64_t> libraryNumber(const std::filesystem::path& database, const std::string& sql)
{
    sqlite3* db = nullptr;
    std::optional<int64_t> value;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            value = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return value;
}

// Every frame has its thumbnail and viewing copy: the rows stop changing.
bool allRendered(const quorin::MainWindow& window)
{
    for (const auto& row : window.live().rows())
        if (row.displayPath.empty() || row.thumbnailPath.empty())
            return false;
    return true;
}

TEST(LiveEndToEnd, VirtualCameraCapturesReachTheStageAndTheKeysReachTheLibrary)
{
    zqtest::TempDir dir;
    quorin::SettingsStore settings{dir / "config" / "settings"};
    quorin::MemoryCredentialStore credentials;
    const std::filesystem::path photo = dir / "photo.jpg";
    {
        const zqtest::Blob jpeg = zqtest::encodeJpeg(6000, 4000);
        std::ofstream(photo, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    }

    quorin::WindowStart start;
    start.arguments = {"--virtual-camera", photo.string()};
    start.settings = &settings;
    start.credentials = &credentials;
    start.places = {dir / "data", dir / "Pictures"};
    auto window = std::make_unique<quorin::MainWindow>(std::move(start));
    ASSERT_TRUE(window->core().running()) << window->core().lastError();
    window->show();
    // Not paired, yet asked for a virtual camera: the window opens on Live, not on Account.
    EXPECT_EQ(window->state().startMode, quorin::MODE_LIVE);
    EXPECT_FALSE(window->state().accountStartForced);
    ASSERT_TRUE(livetest::waitFor([&] { return window->live().rows().size() == 1 && allRendered(*window); }, 90s))
        << "the injected photo, its thumbnail and viewing copy";
    EXPECT_TRUE(window->frame().stageVisible());
    const std::string first = window->live().rows()[0].id;
    EXPECT_EQ(window->live().selectedId(), first);
    ASSERT_EQ(window->live().frames().size(), 1u);
    EXPECT_TRUE(livetest::waitFor([&] { return window->context().stage.image()->isLoaded(); }, 60s)) << "the stage picture";

    window->activateWindow();
    window->setFocus();
    QTest::keyClick(window.get(), Qt::Key_4);
    QTest::keyClick(window.get(), Qt::Key_X);
    const std::filesystem::path database = window->core().databasePath();
    const std::string where = " WHERE photo_uuid = '" + first + "'";
    EXPECT_TRUE(livetest::waitFor(
        [&] {
            return libraryNumber(database, "SELECT rating FROM ratings" + where) == 4 &&
                   libraryNumber(database, "SELECT culled_at != 0 FROM ratings" + where) == 1;
        },
        30s))
        << "rating 4 and the culling mark in the library file";
    ASSERT_TRUE(livetest::waitFor([&] { return window->live().rows().size() == 1 && window->live().rows()[0].rating == 4 &&
                                               window->live().rows()[0].culled; }, 30s));
    const QPointer<zq::ui::Border> firstFrame = window->live().frames()[0].second;

    // A burst of ten: each adds its frame; the first photo's frame is never built again.
    const int32_t device = window->core().currentCamera()->device;
    for (int i = 0; i < 10; ++i)
        ASSERT_NE(zq::sendInjectPhoto(device, QString::fromStdString(photo.string()).toStdU16String()), 0u);
    ASSERT_TRUE(livetest::waitFor([&] { return window->live().rows().size() == 11 && allRendered(*window); }, 180s))
        << window->live().rows().size() << " frames";
    EXPECT_EQ(window->live().frames().size(), 11u);
    EXPECT_EQ(window->live().frames().front().second, firstFrame) << "the oldest frame is the same element";
    EXPECT_EQ(window->live().selectedId(), window->live().rows()[0].id) << "following the newest";

    // Hold the first frame while two more arrive; Show latest returns to the newest.
    window->live().PickLiveFrame(first);
    for (int i = 0; i < 2; ++i)
        ASSERT_NE(zq::sendInjectPhoto(device, QString::fromStdString(photo.string()).toStdU16String()), 0u);
    ASSERT_TRUE(livetest::waitFor([&] { return window->live().rows().size() == 13; }, 120s));
    EXPECT_EQ(window->live().selectedId(), first);
    EXPECT_EQ(window->live().newCaptures(), 2);
    ASSERT_TRUE(window->live().showLatest());
    window->live().showLatest()->click();
    EXPECT_EQ(window->live().selectedId(), window->live().rows()[0].id);
    EXPECT_EQ(window->live().newCaptures(), 0);
    window.reset();
}

} // namespace
