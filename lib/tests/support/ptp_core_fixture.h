// The fixture of the end-to-end camera tests: an opened core whose only transport backend is the
// test's, simulated PTP bodies plugged into it as a USB backend would open them, and waits for the
// core's events with a deadline. Test thread only; the core's threads reach it only through the
// event recorder and the backend control, which lock for themselves.
#pragma once

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/request_builders.h"
#include "camera/ptp/camera_ptp_driver.h"
#include "event/event_message.h"
#include "messages/camera_property_state.h"
#include "ptp/ptp_context.h"
#include "support/core_harness.h"
#include "support/sim_ptp_executor.h"
#include "support/test_backend.h"
#include "transport/transport_context.h"

namespace zqtest {

// The core and the waits, for a test that chooses its own transport (the USB backend over a bus
// of simulated cameras, say) before it opens the core.
class PtpCoreBase : public ::testing::Test {
protected:
    // Opens the core with these transport flags once the test's seams are set, its PTP profiles
    // from `profileDir`.
    void openCore(uint32_t transportFlags, const std::string& profileDir = ZQ_SOURCE_PTP_DATA)
    {
        zq::ptpOverrideDataDirs(zq::PtpDataDirs{zq::String(profileDir), zq::String(), zq::String()});
        core.options.transportFlags = transportFlags;
        zq::TransportTimings timings;
        timings.pollIntervalNs = 5'000'000;
        zq::transportSetTimings(timings);
        ASSERT_TRUE(core.open());
    }

    void TearDown() override
    {
        core.close();
        zq::ptpOverrideDataDirs(std::nullopt);
    }

    size_t count(zq::EventKind kind, int32_t camera)
    {
        size_t n = 0;
        for (const auto& e : eventFields(core.events))
            n += e.kind == kind && e.camera == camera;
        return n;
    }

    bool waitFor(zq::EventKind kind, int32_t camera, size_t n = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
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

    // The camera's opening, opened and closed events in order.
    std::vector<zq::EventKind> cameraEvents(int32_t camera)
    {
        std::vector<zq::EventKind> out;
        for (const auto& e : eventFields(core.events))
            if (e.camera == camera && (e.kind == zq::EventKind::CameraOpening ||
                                       e.kind == zq::EventKind::CameraOpened || e.kind == zq::EventKind::CameraClosed))
                out.push_back(e.kind);
        return out;
    }

    zq::RequestStatus statusOf(uint64_t id)
    {
        const auto done = core.done(id);
        EXPECT_TRUE(done.has_value()) << "request " << id << " was not answered";
        return done ? done->status : static_cast<zq::RequestStatus>(255);
    }

    // The stored settings snapshot of a setting, read through a connection of our own.
    std::optional<zq::CameraPropertyView> setting(const std::string& key)
    {
        std::optional<zq::CameraPropertyView> out;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(core.dbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT data FROM camera_property_states WHERE property = ?;", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        if (st && sqlite3_step(st) == SQLITE_ROW) {
            const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(st, 0));
            out = zq::readCameraPropertyState({data, static_cast<size_t>(sqlite3_column_bytes(st, 0))});
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }

    Core core;
};

class PtpCoreTest : public PtpCoreBase {
protected:
    void SetUp() override
    {
        backend = std::make_shared<TestBackendControl>();
        zq::transportAddBackend(makeTestBackend(backend));
        openCore(ZQ_TRANSPORT_NO_BACKENDS);
    }

    // The camera number the core gave the plugged body; 0 when it did not settle.
    int32_t plug(std::shared_ptr<SimPtpCamera> body, uint64_t deviceId = 1)
    {
        backend->plug(deviceId, [body] { return zq::openPtpCamera(std::make_unique<SimPtpExecutor>(body)); });
        EXPECT_TRUE(backend->waitSettled());
        return static_cast<int32_t>(backend->indexOf(deviceId).value_or(0));
    }

    std::shared_ptr<TestBackendControl> backend;
};

} // namespace zqtest
