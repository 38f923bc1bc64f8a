// The vendor drivers of PTP cameras: the base with the defaults every driver starts from, the
// standard driver, the Fujifilm and Ricoh drivers, and the factory; other makers have files of
// their own. A driver belongs to its device and runs only on that device's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/string.h"
#include "camera/camera_driver.h"
#include "camera/ptp/ptp_device.h"

namespace zq {

struct PtpPropDesc;
struct PtpValue;

class PtpDriver {
public:
    explicit PtpDriver(PtpDevice& device) : m_device(device) {}
    virtual ~PtpDriver() = default;
    PtpDriver(const PtpDriver&) = delete;
    PtpDriver& operator=(const PtpDriver&) = delete;

    // The vendor handshake, after GetDeviceInfo.
    virtual bool connect() { return true; }
    // Empty: the device uses the DeviceInfo's SerialNumber.
    virtual String serialNumber() { return {}; }
    virtual std::optional<uint64_t> shutterCount() { return std::nullopt; }
    virtual void disconnect() {}
    // Every operation with a request id finishes it exactly once through the device.
    virtual void capture(uint64_t requestId);
    virtual void autofocus(uint64_t requestId) { m_device.finishRequest(requestId, DriverOutcome::Unsupported); }
    virtual void cancel(uint64_t) {}
    virtual void applySetting(uint64_t requestId, uint16_t, const SettingTarget&)
    {
        m_device.finishRequest(requestId, DriverOutcome::Unsupported);
    }
    virtual std::vector<SettingDescriptor> describeSettings() { return {}; }
    virtual std::vector<CameraDriverEvent> tick(int64_t) { return m_device.takeEvents(); }
    // Hands each piece to `onPiece` as it arrives where the maker's transfer allows.
    virtual std::optional<PtpDownloadedObject> downloadObject(uint32_t, const DownloadPieceSink&)
    {
        return std::nullopt;
    }
    virtual bool beginCardAccess() { return true; }
    virtual void endCardAccess() {}

protected:
    PtpDevice& m_device;
};

// Standard PTP only: the nine standard properties, new objects announced from ObjectAdded events
// and downloaded whole.
class PtpStandardDriver : public PtpDriver {
public:
    using PtpDriver::PtpDriver;

    void applySetting(uint64_t requestId, uint16_t kind, const SettingTarget& target) override;
    std::vector<SettingDescriptor> describeSettings() override;
    std::vector<CameraDriverEvent> tick(int64_t steadyNowNs) override;
    std::optional<PtpDownloadedObject> downloadObject(uint32_t handle, const DownloadPieceSink& onPiece) override;

    void pollEvents(int64_t steadyNowNs);
    SettingOption describeOption(uint16_t kind, uint16_t propCode, bool exposure, const PtpValue& value) const;
    // The enumerated value the target names; none when nothing matches.
    static std::optional<PtpValue> matchValue(const PtpPropDesc& desc, bool exposure, const SettingTarget& target);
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

// The driver for the device's maker, by its DeviceInfo.
std::unique_ptr<PtpDriver> makePtpDriver(PtpDevice& device);

} // namespace zq
