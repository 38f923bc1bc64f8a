// The Sony bodies' driver (the SDIO handshake, a held shutter press, new shots found by polling the
// objects waiting in the body's memory, destination and image quality through the extended
// properties) and the camera module's driver (its handshake only). A driver owns its device
// and runs only on that camera's device thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "camera/camera_driver.h"
#include "camera/ptp/driver/ptp_driver.h"
#include "ptp/sony_datasets.h"

namespace zq {

struct PtpPropertyDef;

// Profile lookups over one property definition: the code of the value whose text of that kind is
// `text` (a preferred match wins, else the last); none without a match.
std::optional<uint64_t> sonyProfileValueCode(const PtpPropertyDef* def, std::string_view storageMode);
std::optional<uint64_t> sonyProfileValueCodeByText(const PtpPropertyDef* def, std::string_view compression);
std::optional<uint64_t> sonyQualityCode(const PtpPropertyDef* def, uint8_t qualityKind);
std::optional<uint64_t> sonyImageSizeCode(const PtpPropertyDef* def, uint8_t size);
// The integer values a record offers: its second enumeration list, else its first.
std::vector<uint64_t> sonyPropertyValues(const SonyExtPropInfo* record);

class PtpSonyDriver : public PtpDriver {
public:
    // A shot whose download fails is offered again after this wait, doubled at each failure, and
    // given up after this many tries.
    static constexpr int64_t RETRY_WAIT_NS = 250'000'000;
    static constexpr int MAX_DOWNLOAD_TRIES = 5;
    static constexpr int64_t PRESS_NS = 2'000'000'000;
    // Each look for new shots reads every property of the body; the device thread ticks far more
    // often than a shot can arrive, so looks are spaced by this much.
    static constexpr int64_t OBJECT_POLL_NS = 100'000'000;

    explicit PtpSonyDriver(std::unique_ptr<PtpDevice> device) : PtpDriver(std::move(device)) {}

    bool connect() override;
    // A press still held is released: left pressed, a body in continuous drive goes on shooting.
    bool disconnect() override;
    void capture(uint64_t requestId) override;
    void cancel(uint64_t requestId) override;
    void applySetting(uint64_t requestId, uint16_t kind, const SettingTarget& target) override;
    std::vector<SettingDescriptor> describeSettings() override;
    void poll(int64_t steadyNowNs) override;
    std::optional<PtpDownloadedObject> fetchObject(uint32_t handle, const DownloadPieceSink& onPiece) override;
    // The body's card is not reachable in PC remote mode.
    bool beginCardAccess() override { return false; }

    bool hostDestination() const { return m_hostDestination; }
    bool targetedReads() const { return m_targetedReads; }
    const std::optional<SonyExtDeviceInfo>& extDeviceInfo() const { return m_extDeviceInfo; }
    // Wall-clock microseconds that seed shot group ids; the system clock unless a test gives one.
    void setWallClock(std::function<int64_t()> nowMicros) { m_wallClock = std::move(nowMicros); }

    std::optional<uint64_t> readProperty(uint16_t code);
    void pollObjects(int64_t steadyNowNs);
    bool setProperty(const std::vector<SonyExtPropInfo>& records, uint16_t code, uint64_t value);
    // Writes and reads back until the body holds the value; `records` becomes the last full read.
    bool setPropertyVerified(std::vector<SonyExtPropInfo>& records, uint16_t code, uint64_t value);

private:
    // The shot last offered to the device, until it downloads or is given up.
    struct Offered {
        String filename;
        String captureDate;
        uint32_t size = 0;
        uint16_t format = 0;
        PtpShotGroup group;
        int tries = 0;
        int64_t retryAtNs = 0;
        bool givenUp = false;
    };

    void storeDeviceInfo(std::optional<SonyExtDeviceInfo> info) { m_extDeviceInfo = std::move(info); }
    bool pairsFileType(uint64_t fileType) const;
    uint64_t newGroupId();
    PtpShotGroup groupFor(const PtpObjectInfo& info);
    bool retryOffered(const PtpObjectInfo& info, int64_t steadyNowNs);
    std::optional<SettingDescriptor> qualityOptions(const SonyExtPropInfo* fileType, const SonyExtPropInfo* size,
                                                    const SonyExtPropInfo* compression,
                                                    const PtpPropertyDef* fileTypeDef, const PtpPropertyDef* sizeDef,
                                                    const PtpPropertyDef* compressionDef);
    static void addQualityOptions(std::vector<SettingOption>& out, uint8_t kind, uint8_t chroma,
                                  const std::vector<uint8_t>& sizes);
    DriverOutcome applyQuality(std::string_view key);

    std::optional<SonyExtDeviceInfo> m_extDeviceInfo;
    std::optional<Offered> m_offered;
    std::function<int64_t()> m_wallClock;
    uint64_t m_pendingRequest = 0;
    int64_t m_pressTimeNs = 0;
    int64_t m_nextObjectPollNs = 0;
    uint64_t m_pendingGroupId = 0;
    uint64_t m_lastGroupId = 0;
    uint16_t m_pendingGroupFormat = 0;
    bool m_pressing = false;
    bool m_pressTimeTaken = false;
    bool m_hostDestination = false;
    bool m_targetedReads = false;
};

// The camera module answers only its own handshake; everything else is the base's.
class PtpUmcDriver : public PtpDriver {
public:
    explicit PtpUmcDriver(std::unique_ptr<PtpDevice> device) : PtpDriver(std::move(device)) {}

    bool connect() override;
    void capture(uint64_t requestId) override { m_events.finishRequest(requestId, DriverOutcome::Unsupported); }
};

} // namespace zq
