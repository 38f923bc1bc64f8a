// A simulated Nikon body, from public facts of Nikon's PTP extension (vendor operations, events,
// properties and responses as open-source PTP libraries list them), never from our driver. Its
// state is shared by the test thread and the body's handlers (which run under the body's lock);
// SimNikonState guards it with a mutex of its own, always taken after the body's.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/sim_ptp_camera.h"

namespace zqtest {

namespace nikoncode {
constexpr uint16_t InitiateCaptureRecInSdram = 0x90C0, AfDrive = 0x90C1, ChangeCameraMode = 0x90C2,
                   DeleteImagesInSdram = 0x90C3, GetEvent = 0x90C7, DeviceReady = 0x90C8,
                   InitiateCaptureRecInMedia = 0x9207;
constexpr uint16_t EvObjectAddedInSdram = 0xC101, EvCaptureCompleteRecInSdram = 0xC102;
constexpr uint16_t OutOfFocus = 0xA002;
constexpr uint16_t RecordingMedia = 0xD10B, ApplicationMode = 0xD1F0, CompressionSetting = 0x5004, ImageSize = 0x5003;
// CompressionSetting values of the D850 and Z bodies, as libgphoto2's config.c table
// nikon_d850_compression gives them: 0 to 5 JPEG Basic, Basic*, Normal, Normal*, Fine, Fine*; 6 TIFF;
// 7 NEF; 8 to 0xD NEF with JPEG Basic, Basic*, Normal, Normal*, Fine, Fine*.
constexpr uint64_t JpegFine = 4, Tiff = 6, Nef = 7, NefJpegFine = 0x0C;
// The ObjectFormat a body gives its NEF files: Undefined, told by the .NEF extension.
constexpr uint16_t FmtNef = 0x3000;
} // namespace nikoncode

// What the body does and holds beyond the standard: readiness, the memory buffer and its event
// list. Tests shape it before and while the driver runs.
struct SimNikonState {
    mutable std::mutex mutex;
    // DeviceReady answers busy this many times after each capture or focus run...
    int busyPolls = 0;
    // ... or always (a body that never gets ready).
    bool neverReady = false;
    // The final answer of DeviceReady after the next capture or focus run (OK or OutOfFocus).
    uint16_t finalAnswer = 0x2001;
    int busyLeft = 0;
    // Shots one capture makes (a continuous-release burst); each shot gives its files.
    int shotsPerCapture = 1;
    // RAW+JPEG shots send their JPEG first.
    bool jpegFirst = false;
    // The bytes each captured file holds; the NEF is larger.
    uint64_t jpegBytes = 4096;
    uint64_t nefBytes = 9000;
    // Events of the Nikon event list not yet read by the host; they outlive a session.
    std::vector<SimEvent> events;
    // Handles of images in the memory buffer, oldest first.
    std::vector<uint32_t> memory;
    uint32_t shotNumber = 0;
    // Counts for assertions.
    int deviceReadyCalls = 0;
    int deletes = 0;

    std::vector<uint32_t> memoryHandles() const
    {
        std::lock_guard lock(mutex);
        return memory;
    }
};

struct SimNikonBody {
    SimPersonality personality;
    std::shared_ptr<SimNikonState> state;
};

// A Nikon Z body with every vendor operation; `without` names vendor operations it lacks.
SimNikonBody nikonBody(const std::vector<uint16_t>& without = {});

// Puts images into the body's memory as a capture would, with their events queued, while no
// host reads them (photos shot before the computer connected). Returns their handles.
std::vector<uint32_t> nikonShootIntoMemory(SimPtpCamera& body, SimNikonState& state, int shots);

} // namespace zqtest
