// The camera under the engine: the operations every camera driver offers and the records that
// cross between them. A driver is owned by one engine and used only on that engine's device
// thread, except busySince, which the transport's busy watchdog reads from the backend thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/string.h"

namespace zq {

// Outcome codes of finished driver requests; any other value counts as Failed.
enum class DriverOutcome : uint8_t { Ok = 0, Failed = 1, Unsupported = 2, Cancelled = 3 };

enum class CameraDriverEventKind : uint8_t { Progress = 0, RequestFinished = 1, ObjectAdded = 2 };

// Ids with the top bit set belong to the engine and are never reported to the window.
constexpr uint64_t ENGINE_REQUEST_BIT = 0x8000000000000000ull;
constexpr bool isEngineRequest(uint64_t id)
{
    return (id & ENGINE_REQUEST_BIT) != 0;
}

// One piece of news from a driver's tick. The fields a kind does not use keep their defaults; an
// object announced without a shot group is a shot of one file.
struct CameraDriverEvent {
    CameraDriverEventKind kind = CameraDriverEventKind::Progress;
    uint64_t id = 0;
    DriverOutcome result = DriverOutcome::Ok;
    std::vector<uint32_t> objects;
    uint64_t done = 0;
    uint64_t total = 0;
    uint32_t handle = 0;
    String fileName;
    uint64_t size = 0; // the object's bytes as announced; 0 unknown
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t format = 0;      // FileFormat: 1 JPEG, 2 raw, 3 HEIF
    int64_t captureTime = 0; // UTC microseconds (a camera's wall clock through parseCameraDateTime)
    bool inBuffer = false;
    bool fetchNow = false;
    uint64_t groupId = 0; // 0: no shot group
    uint8_t groupSize = 1;
    uint8_t groupIndex = 0;
    bool primary = true;
    uint8_t groupFormat = 0; // FileFormat of the shot's primary file
    String nameHint;
};

// Takes the pieces of a download in order as they arrive, so that the caller can hash and write
// while the rest comes. A piece is a view into the object's own bytes; an empty piece follows
// before those bytes move or are let go, and before the download returns: once the sink has
// returned from it, the pieces before it are not to be read again. An empty sink takes nothing.
using DownloadPieceSink = std::function<void(std::span<const uint8_t>)>;

struct CameraIdentity {
    String manufacturer;
    String model;
    String serial;
};

struct SettingOption {
    String key;
    String label;
    std::optional<uint64_t> raw;
};

struct SettingDescriptor {
    uint16_t kind = 0;
    bool settable = false;
    uint8_t exposure = 0;
    String value;
    std::vector<SettingOption> options;
};

struct SettingTarget {
    std::optional<String> value;
    std::optional<uint64_t> raw;
};

struct CameraDownloadedObject {
    String fileName;
    uint32_t width = 0;
    uint32_t height = 0;
    Bytes data;
    int64_t elapsedNs = 0;
};

struct CardObjectInfo {
    uint32_t handle = 0;
    uint32_t storage = 0;
    String fileName;
    bool isFolder = false;
    uint8_t kind = 0;
    uint32_t size = 0;
    int64_t captureTime = 0; // UTC microseconds (a camera's wall clock through parseCameraDateTime)
    uint32_t width = 0;
    uint32_t height = 0;
};

class CameraDriver {
public:
    virtual ~CameraDriver() = default;

    virtual bool connect() = 0;
    virtual CameraIdentity identity() = 0;
    virtual std::optional<uint64_t> shutterCount() = 0;
    virtual bool disconnect() = 0;
    virtual bool isLost() = 0;
    // Steady-clock microseconds since the command in flight was sent, 0 when idle. Called from
    // the backend thread while the device thread may be inside a command.
    virtual int64_t busySince() = 0;
    virtual void capture(uint64_t requestId) = 0;
    virtual void autofocus(uint64_t requestId) = 0;
    // False: this camera has nothing to inject into. The span is the whole Request message.
    virtual bool injectPhoto(uint64_t requestId, std::span<const uint8_t> request) = 0;
    virtual void applySetting(uint64_t requestId, uint16_t kind, const SettingTarget& target) = 0;
    virtual void cancel(uint64_t requestId) = 0;
    virtual std::vector<CameraDriverEvent> tick(int64_t steadyNowNs) = 0;
    virtual std::vector<SettingDescriptor> describeSettings() = 0;
    virtual std::optional<CameraDownloadedObject> downloadObject(uint32_t handle) = 0;
    // The same download, each piece also handed to `onPiece` as it arrives (see DownloadPieceSink).
    // A driver that cannot stream hands over nothing; the caller then takes the whole object as
    // downloadObject gives it.
    using PieceSink = DownloadPieceSink;
    virtual std::optional<CameraDownloadedObject> downloadObjectStreamed(uint32_t handle, const PieceSink& onPiece)
    {
        (void)onPiece;
        return downloadObject(handle);
    }
    virtual bool beginCardAccess() = 0;
    virtual void endCardAccess() = 0;
    virtual std::optional<std::vector<uint32_t>> cardStorages() = 0;
    virtual std::optional<std::vector<uint32_t>> cardObjectHandles(uint32_t storage, uint32_t parent) = 0;
    virtual std::optional<CardObjectInfo> cardObjectInfo(uint32_t handle) = 0;
    virtual std::optional<Bytes> cardThumbnail(uint32_t handle) = 0;
    virtual std::optional<Bytes> cardRead(uint32_t handle, uint64_t offset, uint32_t length) = 0;
};

// Collects an object whose size the device announces. The announced size is only a hint: at most
// INITIAL_RESERVE is reserved up front and the buffer grows as bytes arrive, so a device claiming
// 4 GB costs nothing until it sends them; a total beyond the limit is refused. One thread.
class DownloadBuffer {
public:
    static constexpr uint64_t INITIAL_RESERVE = 16ull << 20;
    // Larger than any photo or video file a camera of today writes in one object.
    static constexpr uint64_t DEFAULT_LIMIT = 4ull << 30;

    explicit DownloadBuffer(uint64_t announcedSize, uint64_t limit = DEFAULT_LIMIT);

    // False, keeping what came before, when the piece would take the total past the limit.
    bool append(std::span<const uint8_t> piece);
    uint64_t size() const { return m_bytes.size(); }
    size_t capacity() const { return m_bytes.capacity(); }
    Bytes take();

private:
    std::vector<uint8_t> m_bytes;
    uint64_t m_limit;
};

} // namespace zq
