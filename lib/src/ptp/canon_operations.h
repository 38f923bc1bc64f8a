// Canon EOS vendor operations over a PTP session, the framing of the body's event list, the
// layouts of the event records the driver reads and the image-format value. Functions over the
// caller's session and bytes; used on the camera's device thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/string.h"
#include "ptp/ptp_buffer.h"
#include "ptp/ptp_session.h"

namespace zq {

constexpr uint16_t CANON_OC_GET_DEVICE_INFO_EX = 0x9108;
constexpr uint16_t CANON_OC_SET_DEVICE_PROP_VALUE_EX = 0x9110;
constexpr uint16_t CANON_OC_SET_REMOTE_MODE = 0x9114;
constexpr uint16_t CANON_OC_SET_EVENT_MODE = 0x9115;
constexpr uint16_t CANON_OC_GET_EVENT = 0x9116;
constexpr uint16_t CANON_OC_TRANSFER_COMPLETE = 0x9117;
constexpr uint16_t CANON_OC_CANCEL_TRANSFER = 0x9118;
constexpr uint16_t CANON_OC_SET_PC_HDD_CAPACITY = 0x911A;
constexpr uint16_t CANON_OC_REQUEST_DEVICE_PROP_VALUE = 0x9127;
constexpr uint16_t CANON_OC_REMOTE_RELEASE_ON = 0x9128;
constexpr uint16_t CANON_OC_REMOTE_RELEASE_OFF = 0x9129;
constexpr uint16_t CANON_OC_GET_PARTIAL_OBJECT = 0x101B;

constexpr uint16_t CANON_EC_OBJECT_ADDED = 0xC181;
constexpr uint16_t CANON_EC_OBJECT_ADDED_EX64 = 0xC1A7;
constexpr uint16_t CANON_EC_OBJECT_ADDED_2 = 0xC1B6;
constexpr uint16_t CANON_EC_REQUEST_OBJECT_TRANSFER = 0xC186;
constexpr uint16_t CANON_EC_REQUEST_OBJECT_TRANSFER_EX64 = 0xC1A9;
constexpr uint16_t CANON_EC_REQUEST_OBJECT_TRANSFER_2 = 0xC1B8;
constexpr uint16_t CANON_EC_PROP_VALUE_CHANGED = 0xC189;
constexpr uint16_t CANON_EC_AVAIL_LIST_CHANGED = 0xC18A;
constexpr uint16_t CANON_EC_STATE_B = 0xC18B;
constexpr uint16_t CANON_EC_STATE_D = 0xC18D;
constexpr uint16_t CANON_EC_STATE_E = 0xC18E;

constexpr uint16_t CANON_PROP_CAPTURE_DESTINATION = 0xD11C;
constexpr uint16_t CANON_PROP_IMAGE_FORMAT = 0xD120;
constexpr uint16_t CANON_PROP_SHUTTER_COUNTER = 0xD1AC;
constexpr uint16_t CANON_PROP_SERIAL_NUMBER = 0xD1AF;

// The piece positions of the vendor partial read.
constexpr uint32_t CANON_PIECE_FIRST = 1;
constexpr uint32_t CANON_PIECE_MIDDLE = 2;
constexpr uint32_t CANON_PIECE_LAST = 3;

// One record of an event-list answer; the payload is valid only during the callback.
struct PtpCanonEvent {
    uint32_t code = 0;
    std::span<const uint8_t> payload;
};

// One object an event reports.
struct PtpCanonObjectEvent {
    uint32_t handle = 0;
    uint32_t storageId = 0;
    uint32_t parent = 0;
    uint16_t format = 0;
    uint32_t size = 0;
    String name; // null when the body gave none
    bool inMemory = false;
};

struct CanonImageEntry {
    uint32_t type = 0;
    uint32_t size = 0;
    uint32_t compression = 0;
    bool operator==(const CanonImageEntry&) const = default;
};

constexpr uint32_t CANON_IMAGE_TYPE_JPEG = 1;
constexpr uint32_t CANON_IMAGE_TYPE_RAW = 6;
constexpr uint32_t CANON_IMAGE_TYPE_HEIF = 8;
// An entry's compression reads by its type, so one number means two things: 3 is a compact raw
// (cRAW) in a raw entry and Fine in a JPEG one. libgphoto2's table of EOS image formats
// (camlibs/ptp2/config.c, canon_eos_image_format, packed as ptp-pack.c ptp_unpack_EOS_ImageFormat
// says) gives RAW as raw 4, cRAW as raw 3 and Large Fine JPEG as JPEG 3. A HEIF entry is written
// with the JPEG's Fine.
constexpr uint32_t CANON_RAW_COMPRESSION_FULL = 4;
constexpr uint32_t CANON_RAW_COMPRESSION_COMPACT = 3;
constexpr uint32_t CANON_PROCESSED_COMPRESSION_FINE = 3;

struct PtpCanonDeviceInfoEx {
    uint32_t size = 0;
    std::vector<uint32_t> events;
    std::vector<uint32_t> properties;
    std::vector<uint32_t> third;
};

// Walks an event-list payload (after the container header): records of uint32 size, uint32 code
// and size - 8 bytes, until the terminating record (8, 0), a size below 8 or one past the end.
// Returns the number of records handed over.
size_t canonReadEventList(std::span<const uint8_t> payload, const std::function<void(const PtpCanonEvent&)>& sink);

// The ObjectAdded records (0xC181, 0xC1A7, 0xC1B6); none when the fixed fields do not fit. The
// name is the raw bytes up to the first zero byte, not yet made fit to show; a 0xC1A7 size past
// 32 bits reads as 0xFFFFFFFF.
std::optional<PtpCanonObjectEvent> canonReadObjectAdded(uint32_t code, std::span<const uint8_t> payload);
// The RequestObjectTransfer records (0xC186, 0xC1A9, 0xC1B8); none when shorter than 16 bytes.
// The name, read as for ObjectAdded, is null when the record ends before it.
std::optional<PtpCanonObjectEvent> canonReadObjectTransfer(uint32_t code, std::span<const uint8_t> payload);

// An image-format value: none when its count is above 2 or it ends inside an entry.
std::optional<std::vector<CanonImageEntry>> canonReadImageFormat(PtpReader& reader);
// Count, then each entry as (16, type, size, compression).
void canonAppendImageFormat(PtpBuffer& buffer, std::span<const CanonImageEntry> entries);

// The wrappers: empty when no response came; the caller compares the code with OK.
std::optional<PtpCanonDeviceInfoEx> canonGetDeviceInfoEx(PtpSession& session);
std::optional<uint16_t> canonSetDevicePropValueEx(PtpSession& session, uint16_t propCode, const PtpValue& value);
std::optional<uint16_t> canonSetDevicePropValueExBytes(PtpSession& session, uint16_t propCode,
                                                       std::span<const uint8_t> bytes);
std::optional<uint16_t> canonSetRemoteMode(PtpSession& session, uint32_t mode);
std::optional<uint16_t> canonSetEventMode(PtpSession& session, uint32_t mode);
// Present only for an OK answer with data; records go to the sink as they are read.
std::optional<uint16_t> canonGetEvent(PtpSession& session, const std::function<void(const PtpCanonEvent&)>& sink);
std::optional<uint16_t> canonTransferComplete(PtpSession& session, uint32_t handle);
std::optional<uint16_t> canonCancelTransfer(PtpSession& session, uint32_t handle);
std::optional<uint16_t> canonSetPcHddCapacity(PtpSession& session);
std::optional<uint16_t> canonRequestDevicePropValue(PtpSession& session, uint32_t propCode);

struct CanonReleaseAnswer {
    uint16_t code = 0;
    uint32_t status = 0; // the response's first parameter, 0 when it carries none
};
std::optional<CanonReleaseAnswer> canonRemoteReleaseOn(PtpSession& session, uint32_t press);
std::optional<uint16_t> canonRemoteReleaseOff(PtpSession& session, uint32_t press);
// The piece goes to the sink at most once, cut to the response's first parameter and never
// longer than what arrived.
std::optional<uint16_t> canonGetPartialObject(PtpSession& session, uint32_t handle, uint32_t offset, uint32_t length,
                                              uint32_t position,
                                              const std::function<void(std::span<const uint8_t>)>& sink);

} // namespace zq
