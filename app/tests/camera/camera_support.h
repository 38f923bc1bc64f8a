// The Camera page tests' window: the Live tests' window over a fake core and a library the core's
// migrations made, with a test clock behind the core host's commands, and the core's camera events
// delivered as the core would send them. Test (UI) thread only.
#pragma once

#include <chrono>
#include <string>

#include "event/event_message.h"
#include "live/live_support.h"

namespace cameratest {

class CameraWindowTest : public livetest::LiveWindowTest {
protected:
    void TearDown() override;

    // A window whose core host reads `steady` for its commands; the library exists at once and
    // the window's query runner is open on it.
    std::unique_ptr<quorin::MainWindow> makeCameraWindow();
    // A camera of the library (its uuid).
    std::string addCamera(const char* make, const char* model, const char* serial);
    // The core's events for a camera opened on `device` and identified as `cameraUuid`.
    void tether(quorin::MainWindow& window, int32_t device, const std::string& cameraUuid);
    // The core's close of the device: unplugged, or stopped answering.
    void unplug(quorin::MainWindow& window, int32_t device, bool stoppedAnswering = false);
    void deliver(quorin::MainWindow& window, zq::EventKind kind, int32_t device, uint64_t value = 0,
                 uint64_t request = 0, zq::RequestStatus status = zq::RequestStatus::Ok);
    // A setting of the camera as the camera engine stores it.
    void setProperty(const std::string& cameraUuid, const std::string& key, const std::string& value,
                     const std::vector<std::string>& choices, bool settable = true);
    // What onLibraryChanged does after a batch of events: the watch, then the paint.
    void afterEvents(quorin::MainWindow& window);
    void showCamera(quorin::MainWindow& window);

    std::chrono::steady_clock::time_point steady{std::chrono::hours(1)};
    // The window's SessionAtStart: no prompt unless a test asks for one; none leaves it unset.
    std::optional<uint32_t> sessionAtStart = 0;
    // The window's command line.
    std::vector<std::string> arguments;
};

} // namespace cameratest
