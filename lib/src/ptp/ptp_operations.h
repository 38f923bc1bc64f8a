// The standard PTP operations as small functions over a session: each builds its parameters,
// runs the transaction, checks the response and reads the payload. Device thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "ptp/ptp_datasets.h"
#include "ptp/ptp_session.h"

namespace zq {

constexpr uint16_t PTP_OC_GET_DEVICE_INFO = 0x1001;
constexpr uint16_t PTP_OC_OPEN_SESSION = 0x1002;
constexpr uint16_t PTP_OC_CLOSE_SESSION = 0x1003;
constexpr uint16_t PTP_OC_GET_STORAGE_IDS = 0x1004;
constexpr uint16_t PTP_OC_GET_OBJECT_HANDLES = 0x1007;
constexpr uint16_t PTP_OC_GET_OBJECT_INFO = 0x1008;
constexpr uint16_t PTP_OC_GET_OBJECT = 0x1009;
constexpr uint16_t PTP_OC_GET_THUMB = 0x100A;
constexpr uint16_t PTP_OC_INITIATE_CAPTURE = 0x100E;
constexpr uint16_t PTP_OC_GET_DEVICE_PROP_DESC = 0x1014;
constexpr uint16_t PTP_OC_GET_DEVICE_PROP_VALUE = 0x1015;
constexpr uint16_t PTP_OC_SET_DEVICE_PROP_VALUE = 0x1016;
constexpr uint16_t PTP_OC_GET_PARTIAL_OBJECT = 0x101B;

constexpr uint16_t PTP_EC_OBJECT_ADDED = 0x4002;

// Receives a data phase's payload, valid only during the call.
using PtpChunkSink = std::function<void(std::span<const uint8_t> bytes)>;

// Records: present only for an OK response whose data read completely.
std::optional<PtpDeviceInfo> ptpGetDeviceInfo(PtpSession& session);
std::optional<PtpObjectInfo> ptpGetObjectInfo(PtpSession& session, uint32_t handle);
std::optional<PtpPropDesc> ptpGetDevicePropDesc(PtpSession& session, uint16_t propCode);
// The DataType is the caller's (from the property's description) and is not sent.
std::optional<PtpValue> ptpGetDevicePropValue(PtpSession& session, uint16_t propCode, uint16_t dataType);

// Lists: none when the transaction failed, the camera refused it, or its list did not read
// cleanly; an empty list only when the camera said the list is empty.
std::optional<std::vector<uint32_t>> ptpGetStorageIDs(PtpSession& session);
std::optional<std::vector<uint32_t>> ptpGetObjectHandles(PtpSession& session, uint32_t storageId, uint16_t objectFormat,
                                                         uint32_t parentHandle);

// Response codes: present when the transaction completed, whatever the code.
std::optional<uint16_t> ptpOpenSession(PtpSession& session, uint32_t sessionId);
std::optional<uint16_t> ptpCloseSession(PtpSession& session);
std::optional<uint16_t> ptpInitiateCapture(PtpSession& session, uint32_t storageId, uint16_t objectFormat);
// None, with nothing sent, when the value does not encode under its own DataType.
std::optional<uint16_t> ptpSetDevicePropValue(PtpSession& session, uint16_t propCode, const PtpValue& value);

// Data into a sink, called once with the whole payload and only for an OK response with data.
std::optional<uint16_t> ptpGetObject(PtpSession& session, uint32_t handle, const PtpChunkSink& sink);
std::optional<uint16_t> ptpGetThumb(PtpSession& session, uint32_t handle, const PtpChunkSink& sink);
// The object as it arrives: pieces reach the sink before the response says whether the camera
// finished, so they count only when the code is OK. None also when the sink refused the rest.
std::optional<uint16_t> ptpGetObjectStreamed(PtpSession& session, uint32_t handle, const PtpPieceSink& sink);
// The payload is cut to the response's first parameter (the bytes the camera says it sent).
std::optional<uint16_t> ptpGetPartialObject(PtpSession& session, uint32_t handle, uint32_t offset, uint32_t maxBytes,
                                            const PtpChunkSink& sink);

// An unsigned property (UINT8 to UINT64) read through its description; none without a
// transaction when the DeviceInfo does not list the property.
std::optional<uint64_t> ptpReadUnsignedProp(PtpSession& session, const PtpDeviceInfo& deviceInfo, uint16_t propCode);

} // namespace zq
