// The Sigma driver for bodies in Camera Control mode: it polls their status, tracks each frame by
// its 8-bit ImageID, reads the frame's files by address and writes settings as DataGroup fields.
// It owns its device and runs only on that camera's device thread; it holds no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "camera/camera_driver.h"
#include "camera/ptp/driver/ptp_driver.h"
#include "ptp/sigma_datasets.h"

namespace zq {

struct SigmaTrackedImageId {
    int64_t waitingSince = 0;
    bool waiting = false;
    uint64_t requestId = 0;
    uint16_t captStatus = 0;
    uint8_t destination = 0;
};

struct SigmaFileKey {
    uint32_t address = 0;
    String name;
    bool operator<(const SigmaFileKey& o) const
    {
        return address != o.address ? address < o.address : name.view() < o.name.view();
    }
    bool operator==(const SigmaFileKey& o) const { return address == o.address && name.view() == o.name.view(); }
};

struct SigmaFieldWrite {
    uint8_t field = 0;
    uint16_t value = 0;
};

// One row of a Sigma vocabulary table.
struct SigmaSettingRow {
    std::string_view key;
    std::string_view label;
    uint16_t offered = 0;
    uint16_t value = 0;
};

// One row of an exposure table: its label, its value in the table's unit and its code.
struct SigmaExposureRow {
    std::string_view label;
    int64_t value = 0;
    uint16_t code = 0;
};

enum class SigmaExposureTable : uint8_t { ShutterSpeed = 0, Aperture = 1, Iso = 2, Compensation = 3 };

std::span<const SigmaExposureRow> sigmaExposureRows(SigmaExposureTable table);
int sigmaExposureCodeOffset(SigmaExposureTable table);
// The rows a body's range (minimum, maximum, steps in 1/256 stop) selects, in ascending order.
std::vector<SigmaExposureRow> sigmaExposureOptions(SigmaExposureTable table, std::span<const int64_t> range);
// A code byte as a number: signed for compensation, unsigned otherwise.
int64_t sigmaExposureCodeValue(SigmaExposureTable table, uint8_t code);
// The value of the option a request names, when its key is a decimal integer.
std::optional<int64_t> findOptionByKey(const SettingDescriptor& descriptor, const SettingTarget& target);

SettingOption sigmaMakeOption(uint16_t kind, const SigmaSettingRow& row);
const SigmaSettingRow* sigmaFindOptionByKey(std::span<const SigmaSettingRow> table, const SettingTarget& target);
SettingDescriptor sigmaVocabularyDescriptor(uint16_t kind, std::span<const SigmaSettingRow> table,
                                            std::optional<uint64_t> current, std::span<const int64_t> offered);
SettingDescriptor sigmaDriveModeDescriptor(std::optional<uint64_t> drive, std::optional<uint64_t> speed,
                                           std::span<const int64_t> modes, std::span<const int64_t> speeds);
SettingDescriptor sigmaQualityDescriptor(std::optional<uint64_t> fileTypes, std::optional<uint64_t> jpegSize,
                                         std::span<const int64_t> offeredTypes, std::span<const int64_t> offeredSizes);
SettingDescriptor sigmaColorTemperatureDescriptor(std::optional<uint64_t> kelvin, std::span<const int64_t> range);

// "0x0001 0x0002", or "none".
String formatCodeList(std::span<const uint16_t> codes);

class PtpSigmaDriver : public PtpDriver {
public:
    explicit PtpSigmaDriver(std::unique_ptr<PtpDevice> device);

    bool connect() override;
    String serialNumber() override;
    bool disconnect() override;
    void capture(uint64_t requestId) override;
    void cancel(uint64_t requestId) override;
    void applySetting(uint64_t requestId, uint16_t kind, const SettingTarget& target) override;
    std::vector<SettingDescriptor> describeSettings() override;
    void poll(int64_t steadyNowNs) override;
    std::optional<PtpDownloadedObject> fetchObject(uint32_t handle, const DownloadPieceSink& onPiece) override;
    bool beginCardAccess() override { return false; }

    // The busy retries' wait; a test hands in its virtual clock.
    using Sleeper = std::function<void(int64_t ns)>;
    void setSleeper(Sleeper sleeper) { m_sleep = std::move(sleeper); }
    // Group ids of a listing; a test hands in a fixed clock.
    using WallClock = std::function<int64_t()>;
    void setWallClock(WallClock clock) { m_wallClock = std::move(clock); }

    // Camera state: the DataGroups, the control mode and the two IFD copies, read again.
    void refreshState();
    // True when the body holds every requested field after the write.
    bool setDataGroupFields(unsigned group, std::span<const SigmaFieldWrite> fields);
    bool setControlMode(const SettingTarget& target);
    void ensureStillMode();
    bool connected() const { return m_connected; }
    bool cameraHasControl() const { return m_controlMode && (*m_controlMode & 0x7F) == 1; }
    const SigmaDataGroup& dataGroup(unsigned group) const { return m_groups[group]; }
    const std::map<uint8_t, SigmaTrackedImageId>& trackedImageIds() const { return m_tracked; }
    // Where the invented handles continue; a test starts them near their wrap.
    void setNextHandle(uint32_t handle) { m_nextHandle = handle == 0 ? 1 : handle; }

    std::optional<std::set<SigmaFileKey>> listFiles(uint8_t destination);
    void retryDownload(const SigmaFileKey& key);
    bool gaveUpOn(const SigmaFileKey& key) const;
    void clearFinishedImageId();

    std::vector<SettingDescriptor> buildSettings() const;
    SettingDescriptor exposureDescriptor(uint16_t kind, SigmaExposureTable table, std::optional<uint64_t> current,
                                         std::span<const int64_t> range) const;
    std::optional<int64_t> findOption(uint16_t kind, const SettingTarget& target) const;

private:
    void pollStatus(int64_t now);
    void handleCaptStatus(const SigmaCaptStatus& status, int64_t now);
    void checkClearedImageId(std::span<const uint16_t> changed, int64_t now);
    void finishImageId(uint8_t imageId, uint16_t status, uint8_t destination);
    void clearImageId(uint8_t imageId);
    void watchForStall(const std::optional<SigmaCamStatus2>& status, int64_t now);
    void releaseUnlistedImageIds(int64_t now);
    void logImageId(const SigmaCaptStatus& status);
    void finishTracked(SigmaTrackedImageId& entry, DriverOutcome outcome);
    void readControlMode();
    bool keyDone(const SigmaFileKey& key) const;
    // The oldest tracked frame that waits for the computer, counted back from the tail.
    std::optional<uint8_t> oldestStagedImageId() const;
    std::vector<int64_t> offered(uint16_t tag) const;
    DriverOutcome applyExposure(uint16_t kind, const SettingTarget& target);
    DriverOutcome applyOther(uint16_t kind, const SettingTarget& target);
    bool writeField(unsigned group, uint8_t field, uint16_t value);

    std::map<uint8_t, SigmaTrackedImageId> m_tracked;
    std::map<uint32_t, SigmaPictFileRecord> m_files;
    std::set<SigmaFileKey> m_announced;
    std::map<SigmaFileKey, int32_t> m_attempts;
    std::set<SigmaFileKey> m_downloaded;
    // The shot group each announced file was first given, so a file announced again stays in it.
    std::map<SigmaFileKey, PtpShotGroup> m_groupOf;
    std::map<uint16_t, SigmaIfdEntry> m_offered;
    std::map<uint16_t, SigmaIfdEntry> m_focus;
    std::optional<SigmaConfigApi> m_configApi;
    int64_t m_lastPoll = 0;
    bool m_polled = false;
    int64_t m_captureStart = 0;
    bool m_captureStarted = false;
    uint64_t m_pendingCapture = 0;
    SigmaDataGroup m_groups[SIGMA_DATA_GROUPS];
    uint32_t m_nextHandle = 1;
    std::optional<uint8_t> m_expected;
    std::optional<uint8_t> m_controlMode;
    std::optional<uint8_t> m_stillCine;
    String m_lastCamStatus;
    std::map<uint8_t, String> m_lastCaptStatus;
    int64_t m_lostFrameWarned = 0;
    bool m_lostFrameWarnedBefore = false;
    int64_t m_stallStart = 0;
    bool m_stallStarted = false;
    std::map<uint8_t, uint8_t> m_staged;
    std::optional<uint8_t> m_current;
    std::set<SigmaFileKey> m_currentKeys;
    std::optional<uint8_t> m_next;
    bool m_connected = false;
    bool m_stallReported = false;
    Sleeper m_sleep;
    WallClock m_wallClock;
    uint64_t m_lastGroupId = 0;
};

} // namespace zq
