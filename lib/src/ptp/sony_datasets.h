// The Sony PTP extension: the extended device info and property datasets with their readers, and
// the vendor operations as thin wrappers over the session. Pure readers; the operations belong to
// the device thread that owns the session.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ptp/ptp_datasets.h"
#include "ptp/ptp_session.h"

namespace zq {

constexpr uint16_t SONY_OC_SDIO_CONNECT = 0x9201;
constexpr uint16_t SONY_OC_GET_EXT_DEVICE_INFO = 0x9202;
constexpr uint16_t SONY_OC_GET_EXT_DEVICE_PROP_INFO = 0x9203;
constexpr uint16_t SONY_OC_SET_EXT_DEVICE_PROP_VALUE = 0x9205;
constexpr uint16_t SONY_OC_CONTROL_DEVICE = 0x9207;
constexpr uint16_t SONY_OC_GET_ALL_EXT_DEVICE_PROP_INFO = 0x9209;
constexpr uint32_t SONY_EXT_DEVICE_INFO_VERSION = 300;
// The camera module's handshake.
constexpr uint16_t UMC_OC_CONNECT_PHASE = 0x96FE;
constexpr uint16_t UMC_OC_CONNECT_FINISH = 0x96FD;

struct SonyExtDeviceInfo {
    uint16_t version = 0;
    std::vector<uint16_t> firstCodes;
    std::vector<uint16_t> secondCodes;
};

// Every value, then those offered now; bodies before 2024 send only the first list.
struct SonyPropEnumeration {
    std::vector<PtpValue> first;
    std::vector<PtpValue> second;
};

// No form, a range, or the two enumeration lists.
using SonyPropForm = std::variant<std::monostate, PtpPropRange, SonyPropEnumeration>;

struct SonyExtPropInfo {
    uint16_t code = 0;
    uint16_t dataType = 0;
    bool settable = false;
    bool secondFlag = false;
    PtpValue factoryValue;
    PtpValue currentValue;
    SonyPropForm form;
};

// Each gives none unless the whole dataset read; an array of the extended info whose count does
// not fit reads as empty.
std::optional<SonyExtDeviceInfo> sonyReadExtDeviceInfo(PtpReader& reader);
std::optional<SonyExtPropInfo> sonyReadExtDevicePropInfo(PtpReader& reader);
// The records up to the first that does not read; none only when the count itself is missing.
std::optional<std::vector<SonyExtPropInfo>> sonyReadAllExtDevicePropInfo(PtpReader& reader);

// Response codes whenever the transaction completed; none when it did not.
std::optional<uint16_t> sonySdioConnect(PtpSession& session, uint32_t phase);
std::optional<uint16_t> sonySetExtDevicePropValue(PtpSession& session, uint16_t code, const PtpValue& value);
// The value goes as two bytes, as bodies take their controls.
std::optional<uint16_t> sonyControlDevice(PtpSession& session, uint16_t code, uint16_t value);
std::optional<uint16_t> umcConnectPhase(PtpSession& session, uint32_t phase);
std::optional<uint16_t> umcConnectFinish(PtpSession& session, uint32_t value);
// Records only for an OK answer that read cleanly.
std::optional<SonyExtDeviceInfo> sonyGetExtDeviceInfo(PtpSession& session);
std::optional<SonyExtPropInfo> sonyGetExtDevicePropInfo(PtpSession& session, uint16_t code);
std::optional<std::vector<SonyExtPropInfo>> sonyGetAllExtDevicePropInfo(PtpSession& session);

// The value as a 64-bit unsigned number when it holds an unsigned integer.
std::optional<uint64_t> sonyUnsigned(const PtpValue& value);
// The value as an integer compared as 64 bits (signed values in two's complement).
std::optional<uint64_t> sonyInteger(const PtpValue& value);

} // namespace zq
