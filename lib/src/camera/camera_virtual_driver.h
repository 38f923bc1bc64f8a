// The virtual camera: a camera driver that never takes a picture by itself; photos handed to it
// (a file or bytes) are announced and downloaded like captures. The faults are shared with the
// backend thread; a slot and its driver belong to the camera's device thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/buffer_pool.h"
#include "base/thread_owner.h"
#include "camera/camera_driver.h"

namespace zq {

// Longest fault delay honoured, so a careless request cannot hold a thread for hours.
constexpr uint32_t MAX_FAULT_DELAY_MS = 60'000;
// Largest file InjectPhoto reads; larger than any single photo file a camera writes.
constexpr uint64_t MAX_INJECT_FILE_BYTES = 1ull << 30;

// A wait that closing or detaching ends early. Any thread.
struct FaultDelayCancel {
    bool cancelled = false; // guarded by VirtualFaults::m_waitMutex
};

// The fault settings of one virtual backend, written by its request handler and read and counted
// down on the backend and device threads; the counters are atomics.
struct VirtualFaults {
    std::atomic<uint32_t> failOpen{0};
    std::atomic<uint32_t> failDownload{0};
    std::atomic<uint32_t> openDelayMs{0};
    std::atomic<uint32_t> downloadDelayMs{0};

    // True, counting it down by one, when the counter is not 0.
    static bool consume(std::atomic<uint32_t>& counter);

    // Ends every wait, now and later (the transport is closing).
    void close();
    // Ends the waits that carry this token.
    void cancel(FaultDelayCancel& token);

    std::mutex m_waitMutex;
    std::condition_variable m_wake;
    bool m_closing = false;
};

// Sleeps ms milliseconds (at most MAX_FAULT_DELAY_MS) on the steady clock unless the faults are
// closed or the token cancelled first; returns at once for 0. False when the wait was cut short.
bool sleepFaultDelay(VirtualFaults& faults, uint32_t ms, const FaultDelayCancel* token = nullptr);

// 1 JPEG, 3 HEIF, 2 anything else; extensions in any case.
uint8_t virtualFileFormat(std::string_view name);
String virtualSerialNumber(uint32_t slot, std::string_view nodeUuid);

class VirtualSlot {
public:
    struct Pending {
        uint64_t frame = 0;
        String name;
    };

    VirtualSlot(std::shared_ptr<VirtualFaults> faults, std::shared_ptr<FaultDelayCancel> cancel);

    bool addFrame(const String& name, const Bytes& bytes);
    bool addFile(const String& path, const String& name);
    std::list<Pending> takeAnnouncements();
    std::optional<Bytes> takeFrame(uint64_t frame);
    // Frees the file buffers nobody has used for a while; the device thread's tick.
    void releaseIdleBuffers(int64_t steadyNowMicros) { m_files.releaseIdle(steadyNowMicros); }

private:
    std::shared_ptr<VirtualFaults> m_faults;
    std::shared_ptr<FaultDelayCancel> m_cancel;
    // Injected files are read into buffers an earlier photo's bytes have already touched: a
    // fresh buffer's first touch can cost more than the rest of the photo's way to the library.
    // Enough is kept for a burst of ten 24-megapixel JPEGs.
    BufferPool m_files{128ull << 20, 30'000'000};
    std::mutex m_mutex;
    std::list<Pending> m_pending;
    std::map<uint64_t, Bytes> m_frames;
    uint64_t m_nextFrame = 1;
};

class CameraVirtualDriver final : public CameraDriver {
public:
    CameraVirtualDriver(std::unique_ptr<VirtualSlot> slot, uint32_t slotNumber, String nodeUuid);

    bool connect() override { return true; }
    CameraIdentity identity() override;
    std::optional<uint64_t> shutterCount() override { return std::nullopt; }
    bool disconnect() override { return true; }
    bool isLost() override { return false; }
    int64_t busySince() override { return 0; }
    void capture(uint64_t requestId) override { refuseRequest(requestId); }
    void autofocus(uint64_t requestId) override { refuseRequest(requestId); }
    bool injectPhoto(uint64_t requestId, std::span<const uint8_t> request) override;
    void applySetting(uint64_t requestId, uint16_t, const SettingTarget&) override { refuseRequest(requestId); }
    void cancel(uint64_t) override {}
    std::vector<CameraDriverEvent> tick(int64_t steadyNowNs) override;
    std::vector<SettingDescriptor> describeSettings() override { return {}; }
    std::optional<CameraDownloadedObject> downloadObject(uint32_t handle) override;
    bool beginCardAccess() override { return false; }
    void endCardAccess() override {}
    std::optional<std::vector<uint32_t>> cardStorages() override { return std::nullopt; }
    std::optional<std::vector<uint32_t>> cardObjectHandles(uint32_t, uint32_t) override { return std::nullopt; }
    std::optional<CardObjectInfo> cardObjectInfo(uint32_t) override { return std::nullopt; }
    std::optional<Bytes> cardThumbnail(uint32_t) override { return std::nullopt; }
    std::optional<Bytes> cardRead(uint32_t, uint64_t, uint32_t) override { return std::nullopt; }

private:
    void refuseRequest(uint64_t requestId);
    void finishRequest(uint64_t requestId, DriverOutcome outcome);

    ThreadOwner m_deviceThread; // the engine's device thread, taken by the first call
    std::unique_ptr<VirtualSlot> m_slot;
    uint32_t m_slotNumber = 0;
    String m_nodeUuid;
    std::mutex m_mutex;
    std::vector<CameraDriverEvent> m_events;
    std::map<uint64_t, String> m_names;
};

} // namespace zq
