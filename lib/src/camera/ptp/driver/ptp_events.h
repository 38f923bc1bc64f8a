// What a PTP driver has to tell the engine at its next tick: finished requests, announced objects
// and progress, in the order they happened, with the log line each one gets. Owned by its driver
// and used on the camera's device thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "base/string.h"
#include "camera/camera_driver.h"
#include "ptp/ptp_datasets.h"
#include "ptp/ptp_profile.h"

namespace zq {

// What a driver says about the shot an object belongs to. A single shot has groupSize 1.
struct PtpShotGroup {
    uint64_t groupId = 0;
    uint8_t groupSize = 1;
    uint8_t groupIndex = 0;
    bool primary = true;
    uint16_t groupFormat = 0; // the primary's PTP format; 0: the object's own
    String nameHint;
};

class PtpEventList {
public:
    // The profile names formats in the log and gives the sensor size of an object without one; it
    // outlives the list (both belong to the driver).
    explicit PtpEventList(const PtpProfile& profile) : m_profile(profile) {}

    void finishRequest(uint64_t id, DriverOutcome outcome) { finishRequestWithObjects(id, outcome, {}); }
    void finishRequestWithObjects(uint64_t id, DriverOutcome outcome, std::vector<uint32_t> handles);
    // Queues the object with its file formats as photo kinds; an object that is no photo (a movie,
    // a script, a folder) is left out, whatever the body announces.
    void announceObject(uint32_t handle, const PtpObjectInfo& info, bool inBuffer, bool fetchNow,
                        const PtpShotGroup& group);
    void reportProgress(uint64_t id, uint64_t done, uint64_t total);

    // Hands out what was queued and leaves the list empty.
    std::vector<CameraDriverEvent> take();

private:
    const PtpProfile& m_profile;
    std::vector<CameraDriverEvent> m_events;
};

} // namespace zq
