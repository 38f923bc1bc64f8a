// The camera driver of a PTP camera of one maker, over the PTP device service it owns: the base
// with what every maker shares (identity, downloads, card reading, the event list) and the
// defaults a maker starts from, the standard driver, and the Fujifilm and Ricoh drivers; other
// makers have files of their own. A driver runs only on its camera's device thread, except
// busySince, which reads only the executor's atomic.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/string.h"
#include "camera/camera_driver.h"
#include "camera/ptp/device/ptp_device.h"
#include "camera/ptp/driver/ptp_events.h"

namespace zq {

struct PtpPropDesc;
struct PtpValue;

class PtpDriver : public CameraDriver {
public:
    // The device is open: its DeviceInfo chose the maker.
    explicit PtpDriver(std::unique_ptr<PtpDevice> device);
    PtpDriver(const PtpDriver&) = delete;
    PtpDriver& operator=(const PtpDriver&) = delete;

    PtpDevice& device() { return *m_device; }
    // The device back, for a driver of another maker after a connect that did not finish; this
    // driver is then only to be deleted.
    std::unique_ptr<PtpDevice> releaseDevice() { return std::move(m_device); }
    // The news queued since the last tick, without asking the camera for more.
    std::vector<CameraDriverEvent> takeEvents() { return m_events.take(); }

    // The maker's handshake; the device was opened before the driver was made.
    bool connect() override { return true; }
    CameraIdentity identity() override;
    std::optional<uint64_t> shutterCount() override { return std::nullopt; }
    // The maker's teardown; the session stays open.
    bool disconnect() override { return true; }
    bool isLost() override;
    int64_t busySince() override;
    // Every operation with a request id finishes it exactly once, at once or from a later tick.
    void capture(uint64_t requestId) override;
    void autofocus(uint64_t requestId) override { m_events.finishRequest(requestId, DriverOutcome::Unsupported); }
    bool injectPhoto(uint64_t, std::span<const uint8_t>) override { return false; }
    void applySetting(uint64_t requestId, uint16_t, const SettingTarget&) override
    {
        m_events.finishRequest(requestId, DriverOutcome::Unsupported);
    }
    void cancel(uint64_t) override {}
    // The maker's poll, then everything queued since the last tick.
    std::vector<CameraDriverEvent> tick(int64_t steadyNowNs) final;
    std::vector<SettingDescriptor> describeSettings() override { return {}; }
    std::optional<CameraDownloadedObject> downloadObject(uint32_t handle) final;
    // The maker's transfer, timed and logged; a photo too large for the memory left is a failed
    // download, not a lost camera.
    std::optional<CameraDownloadedObject> downloadObjectStreamed(uint32_t handle, const PieceSink& onPiece) final;
    bool beginCardAccess() override { return true; }
    void endCardAccess() override {}
    std::optional<std::vector<uint32_t>> cardStorages() final { return m_device->cardStorages(); }
    // Parent 0 is the storage's root.
    std::optional<std::vector<uint32_t>> cardObjectHandles(uint32_t storage, uint32_t parent) final;
    std::optional<CardObjectInfo> cardObjectInfo(uint32_t handle) final;
    std::optional<Bytes> cardThumbnail(uint32_t handle) final { return m_device->cardThumbnail(handle); }
    // None past 4 GiB: GetPartialObject carries a 32-bit offset.
    std::optional<Bytes> cardRead(uint32_t handle, uint64_t offset, uint32_t length) final;

    // The maker's transfer of one announced object, each piece handed to `onPiece` as it arrives
    // where the maker's transfer allows. None by default.
    virtual std::optional<PtpDownloadedObject> fetchObject(uint32_t, const DownloadPieceSink&) { return std::nullopt; }

protected:
    // Empty: the identity takes the DeviceInfo's SerialNumber.
    virtual String serialNumber() { return {}; }
    // The maker's periodic work at each tick (reading the camera's events).
    virtual void poll(int64_t) {}

    std::unique_ptr<PtpDevice> m_device;
    PtpEventList m_events;
};

// Standard PTP only: the nine standard properties, new objects announced from ObjectAdded events
// and downloaded whole.
class PtpStandardDriver : public PtpDriver {
public:
    using PtpDriver::PtpDriver;

    void applySetting(uint64_t requestId, uint16_t kind, const SettingTarget& target) override;
    std::vector<SettingDescriptor> describeSettings() override;
    std::optional<PtpDownloadedObject> fetchObject(uint32_t handle, const DownloadPieceSink& onPiece) override;

    void pollEvents(int64_t steadyNowNs);
    SettingOption describeOption(uint16_t kind, uint16_t propCode, bool exposure, const PtpValue& value) const;
    // The enumerated value the target names; none when nothing matches.
    static std::optional<PtpValue> matchValue(const PtpPropDesc& desc, bool exposure, const SettingTarget& target);

protected:
    void poll(int64_t steadyNowNs) override { pollEvents(steadyNowNs); }
};

// Fujifilm bodies are read from their cards; the driver adds the shutter count.
class PtpFujifilmDriver : public PtpDriver {
public:
    using PtpDriver::PtpDriver;
    std::optional<uint64_t> shutterCount() override;
};

// A Ricoh body is captured with InitiateCapture and otherwise left alone.
class PtpRicohDriver : public PtpDriver {
public:
    using PtpDriver::PtpDriver;
};

// The next id of a shot group: the wall clock's microseconds, or one past `last` when the clock has
// not moved beyond it (shots within a microsecond, a clock set back), so a driver's ids never repeat
// and two shots never share a photo.
uint64_t nextShotGroupId(uint64_t& last, int64_t nowMicros);

// The standard value key of a property's value: the ISO 15740 name, else its decimal text.
String standardValueKey(uint16_t propCode, const PtpValue& value);

} // namespace zq
