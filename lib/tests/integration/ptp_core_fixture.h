// What the integration tests of PTP cameras share: a core opened through the entry points with the
// source tree's profiles, and waits for a camera's events with a deadline. Test thread only; the
// core's threads reach the recorders under their own locks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "event/event_message.h"
#include "messages/camera_property_state.h"
#include "ptp/ptp_context.h"
#include "support/core_harness.h"
#include "support/sim_ptp_camera.h"
#include "transport/transport_context.h"

namespace zqtest {

// A camera JPEG the imaging code reads as a photo, and a card object holding it.
Blob ptpTestJpeg();
SimObject ptpJpegObject(std::u16string name, const Blob& bytes, uint32_t storage);

class PtpCoreTest : public ::testing::Test {
protected:
    // Opens the core with these transport flags after the test's seams are set, its PTP profiles
    // from `profileDir` (the source tree's by default).
    void openCore(uint32_t transportFlags, const std::string& profileDir = ZQ_SOURCE_PTP_DATA);
    void TearDown() override;

    size_t count(zq::EventKind kind, int32_t camera);
    bool waitFor(zq::EventKind kind, int32_t camera, size_t n = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The camera's opening, opened and closed events in order.
    std::vector<zq::EventKind> cameraEvents(int32_t camera);
    zq::RequestStatus statusOf(uint64_t id);
    // The stored settings snapshot of a setting, read through a connection of our own.
    std::optional<zq::CameraPropertyView> setting(const std::string& key);

    Core core;
};

} // namespace zqtest
