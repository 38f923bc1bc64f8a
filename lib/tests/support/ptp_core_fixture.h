// The fixture of the end-to-end camera tests: an opened core whose only transport backend is the
// test's, simulated PTP bodies plugged into it as a USB backend would open them, and waits for the
// core's events with a deadline. Test thread only; the core's threads reach it only through the
// event recorder and the backend control, which lock for themselves.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "api/request_builders.h"
#include "camera/ptp/camera_ptp_driver.h"
#include "event/event_message.h"
#include "ptp/ptp_context.h"
#include "support/core_harness.h"
#include "support/sim_ptp_executor.h"
#include "support/test_backend.h"
#include "transport/transport_context.h"

namespace zqtest {

class PtpCoreTest : public ::testing::Test {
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

    // The camera number the core gave the plugged body; 0 when it did not settle.
    int32_t plug(std::shared_ptr<SimPtpCamera> body, uint64_t deviceId = 1)
    {
        backend->plug(deviceId, [body] { return zq::openPtpCamera(std::make_unique<SimPtpExecutor>(body)); });
        EXPECT_TRUE(backend->waitSettled());
        return static_cast<int32_t>(backend->indexOf(deviceId).value_or(0));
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
