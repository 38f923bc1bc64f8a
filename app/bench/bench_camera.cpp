// The Camera page's repaint on the offscreen platform: one paint of the page with a tethered
// camera reporting 50 settings, 20 sessions in the library (the current one holding photos), once
// with nothing changed and once after one new capture in the session. Benchmark (UI) thread only;
// the window's core is a stand-in that opens at once, its events delivered as the core sends them.
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <QApplication>
#include <benchmark/benchmark.h>

#include "bench_window.h"

#include "bench_support.h"
#include "db/db_cameras.h"
#include "db/db_context.h"
#include "db/db_photos.h"
#include "db/db_renditions.h"
#include "db/db_sessions.h"
#include "event/event_message.h"
#include "messages/camera_property_state.h"
#include "pages/camera_page.h"

namespace {

// Handles the Qt events already queued, for at most `milliseconds`; pump(0) takes what is pending
// without waiting for more.
void pump(int milliseconds)
{
    QApplication::processEvents(QEventLoop::AllEvents, milliseconds);
}

// Builds a window with one camera, 20 sessions (the last one current, holding 50 photos that share
// one thumbnail file) and 50 stored property states for that camera, then shows the Camera page.
struct CameraLibrary : BenchWindow {
    zq::String camera, session;
    // Capture time for the next photo; add() moves it on by 1,000,000 each time, and the sessions
    // start at next + 0 to next + 19.
    int64_t next = 1'800'000'000'000'000;

    CameraLibrary()
    {
        settings.writeNumber(quorin::setting::SESSION_AT_START, 0);
        open();
        const std::string database = window->core().databasePath().string();
        camera = *zq::dbCameraUpsert({"", "Maker", "Body A"}, "SN");
        // Each pass overwrites `session`, so it ends holding the last one created ("Session 19"),
        // which becomes the current session.
        for (int i = 0; i < 20; ++i)
            session = *zq::dbCaptureSessionCreate({"", 0, zq::String("Session " + std::to_string(i)), "", next + i, 0});
        zq::dbSetCurrentSession(session);
        const std::filesystem::path thumb = dir / "thumb.jpg";
        const zq::Bytes jpeg = zqbench::gradientJpeg(240, 160, 80);
        // Written once; every photo's thumbnail rendition points at this same file.
        std::ofstream(thumb, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
        for (int i = 0; i < 50; ++i)
            add();

        // The property states go straight into the database file through a second sqlite
        // connection, which is closed before the queries are opened on it.
        sqlite3* db = nullptr;
        sqlite3_open(database.c_str(), &db);
        sqlite3_stmt* stmt = nullptr;
        // Prepared once, then bound, stepped and reset for each row; SQLITE_TRANSIENT has sqlite
        // copy the text and blob, which go out of scope at the end of each pass.
        sqlite3_prepare_v2(db, "INSERT INTO camera_property_states (camera_uuid, property, data) VALUES (?, ?, ?)", -1,
                           &stmt, nullptr);
        for (int i = 0; i < 50; ++i) {
            zq::CameraPropertyStateData state;
            state.camera = camera;
            // Setting 0 is "storage-mode" with value "both"; settings 1 to 49 hold "v1". Each
            // setting offers the same five choices.
            state.setting = zq::String(i == 0 ? "storage-mode" : "setting-" + std::to_string(i));
            state.label = zq::String("Setting " + std::to_string(i));
            state.settable = true;
            state.value = zq::String(i == 0 ? "both" : "v1");
            for (const char* choice : {"both", "host", "card", "v1", "v2"})
                state.choices.push_back({zq::String(choice), zq::String(), std::nullopt});
            const zq::Bytes blob = zq::encodeCameraPropertyState(state);
            const std::string key = state.setting.c_str();
            sqlite3_bind_text(stmt, 1, camera.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 2, key.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_blob(stmt, 3, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
            sqlite3_step(stmt);
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        // Only one camera was upserted, so the first row of `cameras` is that camera. Its id
        // becomes the CameraChanged event's argument, and it stays 0 if the table is empty.
        int64_t rowId = 0;
        sqlite3_prepare_v2(db, "SELECT id FROM cameras", -1, &stmt, nullptr);
        if (sqlite3_step(stmt) == SQLITE_ROW)
            rowId = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        sqlite3_close(db);

        window->queries().open(zq::String(database), QUORIN_APP_QUERIES);
        // Both events are fed to the device intake as if they came from the core: camera opened on
        // device 3, then changed, with the camera's row id and the Cameras table.
        for (const zq::Bytes& message :
             {zq::makeEventMessage(zq::EventKind::CameraOpened, 3, 0, 0, zq::RequestStatus::Ok, zq::DbTable::None),
              zq::makeEventMessage(zq::EventKind::CameraChanged, 3, static_cast<uint64_t>(rowId), 0,
                                   zq::RequestStatus::Ok, zq::DbTable::Cameras)})
            window->core().devices().intake(message.data(), message.size());
        window->show();
        window->cameraWatch().checkTetheredCamera();
        window->onModeSelected(quorin::MODE_CAMERA);
        // Gives the page its first build before any case times it.
        pump(50);
    }
    void add()
    {
        zq::PhotoRow row;
        row.cameraUuid = camera;
        row.cameraFilename = "IMG.JPG";
        row.capturedAt = next;
        row.recordedAt = next;
        row.width = 6000;
        row.height = 4000;
        // This runs before the session link, so the photo's session time lands 1,000,000 after its
        // capture time.
        next += 1'000'000;
        const zq::String id = zq::dbPhotoRecord(row)->uuid;
        zq::dbRenditionInsert(
            {id, zq::RENDITION_THUMBNAIL, 1, 240, 160, "h", zq::String((dir / "thumb.jpg").string()), 1, "", false});
        zq::dbPhotoSessionSet({id, session, next});
    }
};

void BM_CameraRepaintUnchanged(benchmark::State& state)
{
    CameraLibrary library;
    quorin::CameraPage* page = library.window->camera();
    // Without a selected photo, the repaint would measure an empty page.
    if (page == nullptr || page->selectedId().empty()) {
        state.SkipWithError("the page shows no photo");
        return;
    }
    // Taken before the loop; an unchanged repaint must leave this count as it is.
    const int built = page->cardsBuilt();
    for (auto _ : state) {
        library.window->showMode(quorin::MODE_CAMERA);
        state.PauseTiming();
        pump(0);
        state.ResumeTiming();
    }
    if (page->cardsBuilt() != built)
        state.SkipWithError("an unchanged repaint rebuilt the cards");
}
BENCHMARK(BM_CameraRepaintUnchanged)->Unit(benchmark::kMillisecond);

void BM_CameraRepaintNewCapture(benchmark::State& state)
{
    CameraLibrary library;
    quorin::CameraPage* page = library.window->camera();
    for (auto _ : state) {
        state.PauseTiming();
        // The new capture is recorded outside the figure, so only the repaint that shows it is
        // timed.
        library.add();
        state.ResumeTiming();
        library.window->showMode(quorin::MODE_CAMERA);
        state.PauseTiming();
        pump(0); // the cards pushed out are destroyed here, outside the figure
        state.ResumeTiming();
    }
    // Counts every card built since the window was made, the first build included.
    state.counters["cards_built"] = page ? page->cardsBuilt() : 0;
}
// The fixed count means 50 captures are added, leaving 100 photos in the session by the end.
BENCHMARK(BM_CameraRepaintNewCapture)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace
