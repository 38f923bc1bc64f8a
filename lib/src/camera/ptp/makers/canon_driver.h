// The Canon EOS driver: remote and event mode, the polled event list, buffered transfers with
// their expiry, the two-stage release, buffered and card downloads, and the capture destination
// and image quality settings. It owns its device and runs only on that camera's device thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "base/thread_owner.h"
#include "camera/ptp/driver/ptp_driver.h"
#include "ptp/canon_operations.h"

namespace zq {

struct PtpPropertyDef;

// The driver's clocks, so that tests run its waits and expiry in virtual time.
struct PtpCanonClock {
    std::function<int64_t()> steadyNs;
    std::function<int64_t()> wallMicros;
    std::function<void(int64_t)> sleepNs;
};
PtpCanonClock canonSystemClock();

// An image quality in the shared vocabulary.
struct CanonQuality {
    uint8_t kind = 0;
    uint8_t size = 0;
    uint8_t chroma = 0;
    bool operator==(const CanonQuality&) const = default;
};

std::optional<CanonQuality> canonImageFormatQuality(std::span<const CanonImageEntry> entries);
std::vector<CanonImageEntry> canonImageFormatEntries(const CanonQuality& quality);
// The image-format value bytes of the quality, as the extended property write sends them.
std::vector<uint8_t> canonEncodeImageFormat(const CanonQuality& quality);
// The unsigned code of the property's value whose storageMode is the text: a preferred one at
// once, else the last in profile order.
std::optional<uint32_t> profileValueCode(const PtpPropertyDef* property, std::string_view storageMode);
// The file extension of a Canon object format; empty outside the table.
std::string_view canonFormatExtension(uint16_t format);
bool canonIsRawFormat(uint16_t format);
// A body's file name without its extension, lower-cased; empty when it has no extension.
String canonNameStem(const String& name);
// "jpg", "cr3", "hif" or "bin" by the container the bytes begin with.
std::string_view sniffObjectExtension(std::span<const uint8_t> bytes);
// A name from the body as display text: valid UTF-8 (bad bytes become U+FFFD), no control
// characters, no path separators.
String canonDisplayName(std::string_view raw);

class PtpCanonDriver : public PtpDriver {
public:
    explicit PtpCanonDriver(std::unique_ptr<PtpDevice> device);

    bool connect() override;
    String serialNumber() override { return m_serial; }
    std::optional<uint64_t> shutterCount() override;
    bool disconnect() override;
    void capture(uint64_t requestId) override;
    void autofocus(uint64_t requestId) override { m_events.finishRequest(requestId, DriverOutcome::Unsupported); }
    void applySetting(uint64_t requestId, uint16_t kind, const SettingTarget& target) override;
    std::vector<SettingDescriptor> describeSettings() override;
    void poll(int64_t steadyNowNs) override;
    std::optional<PtpDownloadedObject> fetchObject(uint32_t handle, const DownloadPieceSink& onPiece) override;

    void setClock(PtpCanonClock clock) { m_clock = std::move(clock); }
    size_t pendingTransfers() const { return m_pending.size(); }
    size_t deferredTransfers() const { return m_deferred.size(); }

    // A buffered transfer nobody fetched is given up after this long.
    static constexpr int64_t TRANSFER_EXPIRY_NS = 30'000'000'000;
    static constexpr uint32_t PIECE_BYTES = 262'144;
    static constexpr int64_t PIECE_RETRY_WAIT_NS = 50'000'000;
    static constexpr int DRAIN_POLLS = 16;

private:
    struct Pending {
        PtpCanonObjectEvent object;
        int64_t since = 0;
    };

    void pollEvents(bool live);
    void handleEvent(const PtpCanonEvent& event, bool live);
    void finishTransfer(uint32_t handle, bool done);
    // shotFiles: how many files the object's shot has; above 1 they are announced as one group.
    void announceObject(const PtpCanonObjectEvent& object, size_t shotFiles);
    size_t liveShotFiles() const;
    void announceRecovered(const std::vector<PtpCanonObjectEvent>& deferred);
    std::optional<PtpDownloadedObject> downloadBufferedObject(const PtpCanonObjectEvent& object, int64_t since,
                                                              const DownloadPieceSink& onPiece);
    std::optional<PtpDownloadedObject> downloadCardObject(uint32_t handle, const DownloadPieceSink& onPiece);
    void logRefusalDiagnostics();
    bool setCaptureDestination(std::string_view text);
    String objectName(const PtpCanonObjectEvent& object, std::span<const uint8_t> bytes) const;
    String rawExtensionHint(bool madeUp) const;

    std::vector<PtpCanonObjectEvent> m_deferred;
    std::map<uint32_t, uint32_t> m_propertyValues;
    String m_serial;
    std::optional<std::vector<CanonImageEntry>> m_imageFormat;
    std::vector<std::vector<CanonImageEntry>> m_allowedImageFormats;
    uint32_t m_lastStateCode = 0;
    uint32_t m_lastStateValue = 0;
    int64_t m_connectedAt = 0;
    uint64_t m_groupId = 0;
    uint8_t m_groupRemaining = 0;
    uint8_t m_groupSize = 0;
    uint64_t m_lastGroupId = 0;
    // The raw format this body last reported, for the name a group's primary will have.
    uint16_t m_rawFormat = 0;
    std::map<uint32_t, Pending> m_pending;
    PtpCanonClock m_clock;
    ThreadOwner m_owner;
};

} // namespace zq
