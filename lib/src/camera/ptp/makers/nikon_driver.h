// The Nikon driver: readiness through DeviceReady, capture into the body's memory or onto its card,
// the event list, downloads in pieces, and the destination and quality settings through the
// profile's values. It owns its device and runs only on that camera's device thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "camera/camera_settings.h"
#include "camera/ptp/driver/ptp_driver.h"
#include "camera/ptp/makers/nikon_operations.h"

namespace zq {

struct PtpPropDesc;

// The steady clock and the sleep of the readiness waits, so that tests run them in virtual time.
struct NikonWaits {
    std::function<int64_t()> steadyNowNs;
    std::function<void(int64_t)> sleepNs;
};
NikonWaits nikonRealWaits();

// One ImageSize the body offers: its text, its pixel count and its rank (1 large, 2 medium, 3 small).
struct NikonImageSize {
    String text;
    uint64_t pixels = 0;
    uint8_t rank = 1;
};

// A text of 1 to 10 decimal digits as a number; none otherwise, or past 32 bits.
std::optional<uint32_t> parseDecimal(std::string_view text);
// The sizes of an ImageSize description in enumeration form, largest first, ranked.
std::vector<NikonImageSize> nikonImageSizes(const PtpPropDesc& desc);
// The profile's storage mode of a RecordingMedia code; empty when it has none.
String profileValueKey(const PtpPropertyDef& def, uint64_t code);
// The profile's quality of a CompressionSetting code.
std::optional<QualitySpec> nikonQualityOfCode(const PtpPropertyDef& def, uint64_t code);
// The profile's CompressionSetting code of a quality kind (a preferred one first, else the last).
std::optional<uint64_t> nikonCodeOfQuality(const PtpPropertyDef& def, uint8_t kind);

class PtpNikonDriver : public PtpDriver {
public:
    explicit PtpNikonDriver(std::unique_ptr<PtpDevice> device, NikonWaits waits = nikonRealWaits());

    bool connect() override;
    bool disconnect() override;
    void capture(uint64_t requestId) override;
    void autofocus(uint64_t requestId) override;
    void applySetting(uint64_t requestId, uint16_t kind, const SettingTarget& target) override;
    std::vector<SettingDescriptor> describeSettings() override;
    void poll(int64_t steadyNowNs) override;
    std::optional<PtpDownloadedObject> fetchObject(uint32_t handle, const DownloadPieceSink& onPiece) override;
    bool beginCardAccess() override;
    void endCardAccess() override;

    // Tries of one photo in the body's memory before it is left there.
    static constexpr int MAX_DOWNLOAD_TRIES = 3;
    static constexpr int64_t RETRY_DELAY_NS = 1'000'000'000;
    static constexpr int64_t CONNECT_READY_LIMIT_MS = 30'000;
    // At disconnect (the application closing, or the body leaving) a busy body is not waited for
    // long: the close must stay quick.
    static constexpr int64_t DISCONNECT_READY_LIMIT_MS = 1'000;

    bool sdramMode() const { return m_sdramMode; }
    uint8_t mediaCode() const { return m_mediaCode; }
    bool groupRawJpeg() const { return m_groupRawJpeg; }
    // Photos announced from the body's memory and not yet downloaded and dropped.
    size_t memoryObjects() const { return m_memory.size(); }

private:
    struct Pending {
        int64_t startNs = 0;
        std::optional<int64_t> lastPollNs;
        uint64_t requestId = 0;
        bool isAutofocus = false;
    };
    struct MemoryObject {
        PtpObjectInfo info;
        PtpShotGroup group;
        int failures = 0;
        int64_t retryAtNs = 0; // 0: no retry due
        bool downloaded = false;
    };

    bool offered(uint16_t code) const;
    void setApplicationMode(bool on);
    std::optional<uint16_t> waitDeviceReady(int64_t limitMs);
    bool checkIdle(uint64_t requestId, const char* verb);
    void pollDeviceReady(int64_t nowNs);
    void finishPending(std::optional<uint16_t> answer);
    void handleEvent(const PtpNikonEvent& event);
    void readEvents();
    // The pairing rule follows the body's own quality, which may have been set on the body.
    void refreshGroupRawJpeg();
    PtpShotGroup groupFor(const PtpObjectInfo& info);
    void downloadFailed(uint32_t handle);
    void dropFromMemory(uint32_t handle);
    void applyDestination(uint64_t requestId, const String& text);
    void applyQuality(uint64_t requestId, const String& text);

    NikonWaits m_waits;
    bool m_connected = false;
    std::optional<Pending> m_pending;
    bool m_sdramMode = false;
    uint8_t m_mediaCode = 1;
    bool m_groupRawJpeg = false;
    uint64_t m_groupId = 0;
    bool m_groupHasPrimary = false;
    bool m_groupHasJpeg = false;
    uint8_t m_groupMembers = 0;
    int64_t m_lastTickNs = 0;
    std::map<uint32_t, MemoryObject> m_memory;
};

// A shot-group id never given before in this process, and past every id of earlier runs while the
// system clock goes forward: microseconds since 1970, raised past the last id given.
uint64_t nikonNextGroupId();

} // namespace zq
