// The shared PTP integration fixture: opening the core, waiting for events, reading the stored
// settings snapshot. Test thread only.
#include "integration/ptp_core_fixture.h"

#include <sqlite3.h>

#include "support/camera_files.h"
#include "support/jpeg_builder.h"

namespace zqtest {

// A photo JPEG built from a default ExifSpec around a 64×48 encoded image.
Blob ptpTestJpeg()
{
    ExifSpec exif;
    return buildCameraJpeg(exif, encodeJpeg(64, 48));
}

// Builds a card object on the given storage, typed as an EXIF JPEG, whose content is held from
// `bytes`.
SimObject ptpJpegObject(std::u16string name, const Blob& bytes, uint32_t storage)
{
    SimObject o;
    o.storageId = storage;
    o.format = ptpcode::FmtExifJpeg;
    o.filename = std::move(name);
    o.content = SimContent::held(bytes);
    return o;
}

// The data-dir override must be in place before `core.open()` so that the PTP profiles come from
// `profileDir`. The other two dirs are left empty. The poll interval is 5,000,000 ns, which is 5
// ms. A failed ASSERT here returns from `openCore` only, so the caller goes on.
void PtpCoreTest::openCore(uint32_t transportFlags, const std::string& profileDir)
{
    zq::ptpOverrideDataDirs(zq::PtpDataDirs{zq::String(profileDir), zq::String(), zq::String()});
    core.options.transportFlags = transportFlags;
    zq::TransportTimings timings;
    timings.pollIntervalNs = 5'000'000;
    zq::transportSetTimings(timings);
    ASSERT_TRUE(core.open());
}

// Closes the core first, so the data-dir override is still in force while it shuts down, and only
// then clears it.
void PtpCoreTest::TearDown()
{
    core.close();
    zq::ptpOverrideDataDirs(std::nullopt);
}

size_t PtpCoreTest::count(zq::EventKind kind, int32_t camera)
{
    // Scans every recorded event; each bool match adds 0 or 1.
    size_t n = 0;
    for (const auto& e : eventFields(core.events))
        n += e.kind == kind && e.camera == camera;
    return n;
}

bool PtpCoreTest::waitFor(zq::EventKind kind, int32_t camera, size_t n, std::chrono::milliseconds timeout)
{
    // The event count is taken before counting. An event recorded between the count and the wait
    // then makes `waitFor(seen + 1)` return at once instead of being missed. On timeout, a last
    // recount decides the result.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const size_t seen = core.events.size();
        if (count(kind, camera) >= n)
            return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !core.events.waitFor(seen + 1, left))
            return count(kind, camera) >= n;
    }
}

std::vector<zq::EventKind> PtpCoreTest::cameraEvents(int32_t camera)
{
    std::vector<zq::EventKind> out;
    for (const auto& e : eventFields(core.events))
        if (e.camera == camera && (e.kind == zq::EventKind::CameraOpening || e.kind == zq::EventKind::CameraOpened ||
                                   e.kind == zq::EventKind::CameraClosed))
            out.push_back(e.kind);
    return out;
}

// An unanswered request records a test failure and yields 255 cast to a status in place of a real
// answer.
zq::RequestStatus PtpCoreTest::statusOf(uint64_t id)
{
    const auto done = core.done(id);
    EXPECT_TRUE(done.has_value()) << "request " << id << " was not answered";
    return done ? done->status : static_cast<zq::RequestStatus>(255);
}

std::optional<zq::CameraPropertyView> PtpCoreTest::setting(const std::string& key)
{
    // Reads through its own read-only connection and returns only the first row's blob. With no
    // row for `key` it returns an empty optional.
    std::optional<zq::CameraPropertyView> out;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(core.dbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT data FROM camera_property_states WHERE property = ?;", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    // If prepare failed, `st` is null and the lookup is skipped.
    if (st && sqlite3_step(st) == SQLITE_ROW) {
        const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(st, 0));
        out = zq::readCameraPropertyState({data, static_cast<size_t>(sqlite3_column_bytes(st, 0))});
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

} // namespace zqtest
