// The fixture of the PTP end-to-end tests: a core opened through the entry points with a test
// backend whose devices are simulated PTP bodies, opened through the entry a USB backend uses.
// Test thread only; the core's threads reach the bodies through their own locks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "camera/ptp/camera_ptp_driver.h"
#include "ptp/ptp_context.h"
#include "support/core_harness.h"
#include "support/sim_ptp_executor.h"
#include "support/test_backend.h"
#include "transport/transport_context.h"

namespace zqtest {

class PtpCameraFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        zq::ptpOverrideDataDirs(zq::PtpDataDirs{zq::String(ZQ_SOURCE_PTP_DATA), zq::String(), zq::String()});
        backend = std::make_shared<TestBackendControl>();
        core.options.transportFlags = ZQ_TRANSPORT_NO_BACKENDS;
        zq::TransportTimings timings;
        timings.pollIntervalNs = 5'000'000;
        zq::transportSetTimings(timings);
        zq::transportAddBackend(makeTestBackend(backend));
        ASSERT_TRUE(core.open());
    }

    void TearDown() override
    {
        core.close();
        zq::ptpOverrideDataDirs(std::nullopt);
    }

    // The camera's index once the backend has opened the body; the hook runs before its connect.
    int32_t plug(std::shared_ptr<SimPtpCamera> body, uint64_t deviceId = 1, zq::PtpConnectHook hook = {})
    {
        backend->plug(deviceId,
                      [body, hook] { return zq::openPtpCamera(std::make_unique<SimPtpExecutor>(body), hook); });
        EXPECT_TRUE(backend->waitSettled());
        return static_cast<int32_t>(backend->indexOf(deviceId).value_or(0));
    }

    size_t count(zq::EventKind kind, int32_t camera) { return countCameraEvents(core.events, kind, camera); }

    bool waitFor(zq::EventKind kind, int32_t camera, size_t n = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        return waitCameraEvents(core.events, kind, camera, n, timeout);
    }

    zq::RequestStatus statusOf(uint64_t id)
    {
        const auto done = core.done(id);
        EXPECT_TRUE(done.has_value()) << "request " << id << " was not answered";
        return done ? done->status : static_cast<zq::RequestStatus>(255);
    }

    Core core;
    std::shared_ptr<TestBackendControl> backend;
};

} // namespace zqtest
