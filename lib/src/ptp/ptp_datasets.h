// The standard PTP datasets (DeviceInfo, ObjectInfo, DevicePropDesc) and typed property values:
// readers over a PtpReader that give a record only when all of it read cleanly, and the value
// writer for SetDevicePropValue. Pure functions; records are plain values for any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/string.h"
#include "ptp/ptp_buffer.h"

namespace zq {

// PTP DataType codes.
enum PtpDataType : uint16_t {
    PTP_DT_UNDEF = 0x0000,
    PTP_DT_INT8 = 0x0001,
    PTP_DT_UINT8 = 0x0002,
    PTP_DT_INT16 = 0x0003,
    PTP_DT_UINT16 = 0x0004,
    PTP_DT_INT32 = 0x0005,
    PTP_DT_UINT32 = 0x0006,
    PTP_DT_INT64 = 0x0007,
    PTP_DT_UINT64 = 0x0008,
    PTP_DT_INT128 = 0x0009,
    PTP_DT_UINT128 = 0x000A,
    PTP_DT_AUNDEF = 0x4000,
    PTP_DT_AINT8 = 0x4001,
    PTP_DT_AUINT8 = 0x4002,
    PTP_DT_AINT16 = 0x4003,
    PTP_DT_AUINT16 = 0x4004,
    PTP_DT_AINT32 = 0x4005,
    PTP_DT_AUINT32 = 0x4006,
    PTP_DT_AINT64 = 0x4007,
    PTP_DT_AUINT64 = 0x4008,
    PTP_DT_AINT128 = 0x4009,
    PTP_DT_AUINT128 = 0x400A,
    PTP_DT_STR = 0xFFFF,
};

// A signed 128-bit number as its two's-complement halves.
struct PtpI128 {
    uint64_t lo = 0;
    uint64_t hi = 0;
    bool operator==(const PtpI128&) const = default;
};

enum class PtpValueKind : uint8_t {
    None = 0,
    Int64 = 1,
    Uint64 = 2,
    Int128 = 3,
    Uint128 = 4,
    Text = 5,
    Int64List = 6,
    Uint64List = 7,
    Int128List = 8,
    Uint128List = 9,
};

// A typed property value and the DataType it was read with or is to be written with. The
// variant's index is the kind.
struct PtpValue {
    using Data = std::variant<std::monostate, int64_t, uint64_t, PtpI128, PtpU128, String, std::vector<int64_t>,
                              std::vector<uint64_t>, std::vector<PtpI128>, std::vector<PtpU128>>;

    Data data;
    uint16_t dataType = PTP_DT_UNDEF;

    PtpValueKind kind() const { return static_cast<PtpValueKind>(data.index()); }
    bool operator==(const PtpValue&) const = default;
};

struct PtpDeviceInfo {
    uint16_t standardVersion = 0;
    uint32_t vendorExtensionId = 0;
    uint16_t vendorExtensionVersion = 0;
    String vendorExtensionDesc;
    uint16_t functionalMode = 0;
    std::vector<uint16_t> operationsSupported;
    std::vector<uint16_t> eventsSupported;
    std::vector<uint16_t> devicePropertiesSupported;
    std::vector<uint16_t> captureFormats;
    std::vector<uint16_t> imageFormats;
    String manufacturer;
    String model;
    String deviceVersion;
    String serialNumber;
};

struct PtpObjectInfo {
    uint32_t storageId = 0;
    uint16_t objectFormat = 0;
    uint16_t protectionStatus = 0;
    uint32_t objectCompressedSize = 0;
    uint16_t thumbFormat = 0;
    uint32_t thumbCompressedSize = 0;
    uint32_t thumbPixWidth = 0;
    uint32_t thumbPixHeight = 0;
    uint32_t imagePixWidth = 0;
    uint32_t imagePixHeight = 0;
    uint32_t imageBitDepth = 0;
    uint32_t parentObject = 0;
    uint16_t associationType = 0;
    uint32_t associationDesc = 0;
    uint32_t sequenceNumber = 0;
    String filename;
    String captureDate;
    String modificationDate;
    String keywords;
};

struct PtpPropRange {
    PtpValue minimum;
    PtpValue maximum;
    PtpValue step;
    bool operator==(const PtpPropRange&) const = default;
};

// No form (flag 0), a range (1), an enumeration (2), or the raw bytes of any other form.
using PtpPropForm = std::variant<std::monostate, PtpPropRange, std::vector<PtpValue>, std::vector<uint8_t>>;

struct PtpPropDesc {
    uint16_t devicePropertyCode = 0;
    uint16_t dataType = 0;
    uint8_t getSet = 0;
    PtpValue factoryDefaultValue;
    PtpValue currentValue;
    uint8_t formFlag = 0;
    PtpPropForm form;
};

std::optional<PtpDeviceInfo> readDeviceInfo(PtpReader& reader);
std::optional<PtpObjectInfo> readObjectInfo(PtpReader& reader);
std::optional<PtpPropDesc> readDevicePropDesc(PtpReader& reader);
std::optional<std::pair<uint8_t, PtpPropForm>> readPropForm(PtpReader& reader, uint16_t dataType);

// None, without reading, for a DataType outside the table.
std::optional<PtpValue> decodePtpValue(uint16_t dataType, PtpReader& reader);
// Appends the value at its DataType's width; false, with nothing appended, when its kind does
// not fit the DataType.
bool encodePtpValue(const PtpValue& value, PtpBuffer& buffer);
// Exactly what encodePtpValue appends; none when it would append nothing.
std::optional<uint64_t> encodedPtpValueSize(const PtpValue& value);

} // namespace zq
