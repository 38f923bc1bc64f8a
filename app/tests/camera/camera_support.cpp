// The Camera page tests' window and the core's camera events (test thread).
#include "camera/camera_support.h"

#include <sqlite3.h>

#include "db/db_cameras.h"
#include "db/db_context.h"
#include "db/db_migrate.h"
#include "event/event_message.h"
#include "messages/camera_property_state.h"
#include "pages/camera_page.h"

namespace cameratest {

// Builds the Camera tests' main window over seams: open always succeeds, close does nothing, and
// the host's clock reads the fixture's `steady`. It creates the library with the core's migrations
// and opens the window's query runner on it. Cameras and camera settings are written straight into
// that database. Camera events are built as event messages and fed to the window's device intake;
// afterEvents then runs the tethered-camera check and a refresh. The database helpers need
// databasePath, which makeCameraWindow sets, so a window must be made before any of them is
// called.
void CameraWindowTest::TearDown()
{
    livetest::LiveWindowTest::TearDown();
}

std::unique_ptr<quorin::MainWindow> CameraWindowTest::makeCameraWindow()
{
    // Only a set value is written, so nullopt leaves the setting absent from the store.
    if (sessionAtStart)
        settings.writeNumber(quorin::setting::SESSION_AT_START, *sessionAtStart);
    quorin::WindowStart start;
    start.arguments = arguments;
    start.settings = &settings;
    start.credentials = &credentials;
    start.places = {dir / "data", dir / "Pictures"};
    start.seams.open = [](const ZqOptions&) { return true; };
    start.seams.close = [] {};
    // The lambda captures `this`, so moving `steady` in a test moves the host's clock. The fixture
    // must outlive the window.
    start.seams.now = [this] { return steady; };
    auto window = std::make_unique<quorin::MainWindow>(std::move(start));
    // Only the first window of a test creates the library. Later windows reuse the same path
    // without migrating again.
    if (databasePath.empty()) {
        databasePath = window->core().databasePath();
        EXPECT_TRUE(zq::dbOpen(zq::String(databasePath.string()), zq::dbMigrations(), zq::dbTableIdOf));
    }
    if (!window->queries().isOpen()) {
        EXPECT_TRUE(window->queries().open(zq::String(databasePath.string()), window->queriesPath()))
            << window->queries().error();
    }
    return window;
}

std::string CameraWindowTest::addCamera(const char* make, const char* model, const char* serial)
{
    // On failure the id is empty. A later tether of that camera then stops at its ASSERT_GT.
    const std::optional<zq::String> camera = zq::dbCameraUpsert({"", make, model}, serial);
    EXPECT_TRUE(camera.has_value()) << model;
    const std::string id = camera ? std::string(camera->c_str()) : std::string();
    if (cameraId.empty())
        cameraId = id; // the Live fixture's photos go to the first camera
    return id;
}

void CameraWindowTest::deliver(quorin::MainWindow& window, zq::EventKind kind, int32_t device, uint64_t value,
                               uint64_t request, zq::RequestStatus status)
{
    // The value and table go with the kind: a CameraChanged message names the Cameras table and
    // carries the camera's row id in `value`; every other kind names no table.
    const zq::Bytes message =
        zq::makeEventMessage(kind, device, value, request, status,
                             kind == zq::EventKind::CameraChanged ? zq::DbTable::Cameras : zq::DbTable::None);
    window.core().devices().intake(message.data(), message.size());
}

void CameraWindowTest::tether(quorin::MainWindow& window, int32_t device, const std::string& cameraUuid)
{
    // The event carries the integer row id, not the uuid, so a separate read-only connection looks
    // the id up. rowId stays 0 when no row matches, and the ASSERT_GT stops the test before any
    // event is sent.
    int64_t rowId = 0;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(databasePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = "SELECT id FROM cameras WHERE uuid = '" + cameraUuid + "'";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        rowId = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    ASSERT_GT(rowId, 0) << cameraUuid;
    // Opened comes before Changed, so the device exists when it is told which camera it is.
    deliver(window, zq::EventKind::CameraOpened, device);
    deliver(window, zq::EventKind::CameraChanged, device, static_cast<uint64_t>(rowId));
}

void CameraWindowTest::unplug(quorin::MainWindow& window, int32_t device, bool stoppedAnswering)
{
    // The close reason is carried in the status field: StoppedAnswering or Removed.
    const zq::Bytes message =
        zq::makeEventMessage(zq::EventKind::CameraClosed, device, 0, 0,
                             zq::closeReasonStatus(stoppedAnswering ? zq::CameraCloseReason::StoppedAnswering
                                                                    : zq::CameraCloseReason::Removed),
                             zq::DbTable::None);
    window.core().devices().intake(message.data(), message.size());
}

void CameraWindowTest::setProperty(const std::string& cameraUuid, const std::string& key, const std::string& value,
                                   const std::vector<std::string>& choices, bool settable)
{
    zq::CameraPropertyStateData state;
    state.camera = zq::String(cameraUuid);
    state.setting = zq::String(key);
    // Only "iso" gets a label different from its key.
    state.label = zq::String(key == "iso" ? "ISO" : key);
    state.settable = settable;
    state.value = zq::String(value);
    // Each choice has only its value set; its other string is empty and its optional part is
    // unset.
    for (const std::string& choice : choices)
        state.choices.push_back({zq::String(choice), zq::String(), std::nullopt});
    const zq::Bytes blob = zq::encodeCameraPropertyState(state);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(databasePath.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    // The upsert is keyed on camera and property, so setting the same property again replaces its
    // blob instead of adding a row.
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "INSERT INTO camera_property_states (camera_uuid, property, data) VALUES (?, ?, ?) "
                                 "ON CONFLICT (camera_uuid, property) DO UPDATE SET data = excluded.data",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the strings and the blob may go away before
    // the step runs.
    sqlite3_bind_text(stmt, 1, cameraUuid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(stmt, 3, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

void CameraWindowTest::afterEvents(quorin::MainWindow& window)
{
    // The watch runs first so the refresh paints with the camera it found.
    window.cameraWatch().checkTetheredCamera();
    window.refresh();
}

void CameraWindowTest::showCamera(quorin::MainWindow& window)
{
    window.onModeSelected(quorin::MODE_CAMERA);
}

} // namespace cameratest
