// The standard PTP operations over a session. Device thread only.
#include "ptp/ptp_operations.h"

#include <algorithm>

namespace zq {

namespace {

// The response when it is OK and carries a data phase; the response (and so its bytes) is
// kept alive by the caller for as long as the payload is read.
std::optional<PtpResponse> okWithData(std::optional<PtpResponse> response)
{
    // A missing response, any non-OK code and an OK without a data phase all collapse to none, so
    // each record and list reader has a single failure case.
    if (!response || response->code != PTP_RC_OK || !response->hasData())
        return std::nullopt;
    return response;
}

template <typename Record, typename ReadFn>
std::optional<Record> readRecord(std::optional<PtpResponse> response, ReadFn read)
{
    const auto ok = okWithData(std::move(response));
    if (!ok)
        return std::nullopt;
    // The reader walks the payload of ok, which lives until this function returns, so the read
    // completes while its bytes are still held.
    PtpReader reader(ok->payload());
    return read(reader);
}

std::optional<std::vector<uint32_t>> readHandleList(std::optional<PtpResponse> response)
{
    const auto ok = okWithData(std::move(response));
    if (!ok)
        return std::nullopt;
    PtpReader reader(ok->payload());
    // The returned vector alone cannot tell an empty list from a failed read, so the reader's
    // state is checked next.
    std::vector<uint32_t> list = reader.readU32Array();
    // A refused count or a payload without a count is a damaged answer, not an empty card.
    if (!reader.ok())
        return std::nullopt;
    return list;
}

std::optional<uint16_t> codeOf(const std::optional<PtpResponse>& response)
{
    // Only a missing response becomes none; any code, OK or not, goes up for the caller to judge.
    if (!response)
        return std::nullopt;
    return response->code;
}

std::optional<uint16_t> readToSink(std::optional<PtpResponse> response, const PtpChunkSink& sink, bool cutToParam)
{
    if (!response)
        return std::nullopt;
    // The code is returned even when the sink is not called, so a caller learns why no bytes
    // arrived; an empty sink function skips delivery.
    if (response->code == PTP_RC_OK && response->hasData() && sink) {
        std::span<const uint8_t> payload = response->payload();
        // Never more than what arrived, whatever the parameter claims.
        if (cutToParam && response->paramCount > 0)
            payload = payload.first(std::min<size_t>(payload.size(), response->params[0]));
        sink(payload);
    }
    return response->code;
}

} // namespace

std::optional<PtpDeviceInfo> ptpGetDeviceInfo(PtpSession& session)
{
    return readRecord<PtpDeviceInfo>(session.executeRead(PTP_OC_GET_DEVICE_INFO),
                                     [](PtpReader& r) { return readDeviceInfo(r); });
}

std::optional<PtpObjectInfo> ptpGetObjectInfo(PtpSession& session, uint32_t handle)
{
    return readRecord<PtpObjectInfo>(session.executeRead(PTP_OC_GET_OBJECT_INFO, {handle}),
                                     [](PtpReader& r) { return readObjectInfo(r); });
}

std::optional<PtpPropDesc> ptpGetDevicePropDesc(PtpSession& session, uint16_t propCode)
{
    return readRecord<PtpPropDesc>(session.executeRead(PTP_OC_GET_DEVICE_PROP_DESC, {propCode}),
                                   [](PtpReader& r) { return readDevicePropDesc(r); });
}

std::optional<PtpValue> ptpGetDevicePropValue(PtpSession& session, uint16_t propCode, uint16_t dataType)
{
    return readRecord<PtpValue>(session.executeRead(PTP_OC_GET_DEVICE_PROP_VALUE, {propCode}),
                                [dataType](PtpReader& r) { return decodePtpValue(dataType, r); });
}

std::optional<std::vector<uint32_t>> ptpGetStorageIDs(PtpSession& session)
{
    return readHandleList(session.executeRead(PTP_OC_GET_STORAGE_IDS));
}

std::optional<std::vector<uint32_t>> ptpGetObjectHandles(PtpSession& session, uint32_t storageId, uint16_t objectFormat,
                                                         uint32_t parentHandle)
{
    return readHandleList(session.executeRead(PTP_OC_GET_OBJECT_HANDLES, {storageId, objectFormat, parentHandle}));
}

std::optional<uint16_t> ptpOpenSession(PtpSession& session, uint32_t sessionId)
{
    return codeOf(session.execute(PTP_OC_OPEN_SESSION, {sessionId}));
}

std::optional<uint16_t> ptpCloseSession(PtpSession& session)
{
    return codeOf(session.execute(PTP_OC_CLOSE_SESSION));
}

std::optional<uint16_t> ptpInitiateCapture(PtpSession& session, uint32_t storageId, uint16_t objectFormat)
{
    return codeOf(session.execute(PTP_OC_INITIATE_CAPTURE, {storageId, objectFormat}));
}

std::optional<uint16_t> ptpSetDevicePropValue(PtpSession& session, uint16_t propCode, const PtpValue& value)
{
    PtpBuffer buffer;
    if (!encodePtpValue(value, buffer))
        return std::nullopt;
    return codeOf(session.executeWrite(PTP_OC_SET_DEVICE_PROP_VALUE, buffer, {propCode}));
}

std::optional<uint16_t> ptpGetObject(PtpSession& session, uint32_t handle, const PtpChunkSink& sink)
{
    return readToSink(session.executeRead(PTP_OC_GET_OBJECT, {handle}), sink, false);
}

std::optional<uint16_t> ptpGetObjectStreamed(PtpSession& session, uint32_t handle, const PtpPieceSink& sink)
{
    // The single handle is held in an array so it is passed as a one-element span.
    const uint32_t params[] = {handle};
    return codeOf(session.executeReadStreamed(PTP_OC_GET_OBJECT, params, sink));
}

std::optional<uint16_t> ptpGetThumb(PtpSession& session, uint32_t handle, const PtpChunkSink& sink)
{
    return readToSink(session.executeRead(PTP_OC_GET_THUMB, {handle}), sink, false);
}

std::optional<uint16_t> ptpGetPartialObject(PtpSession& session, uint32_t handle, uint32_t offset, uint32_t maxBytes,
                                            const PtpChunkSink& sink)
{
    // The cut is on here: the response's first parameter bounds the bytes handed to the sink.
    return readToSink(session.executeRead(PTP_OC_GET_PARTIAL_OBJECT, {handle, offset, maxBytes}), sink, true);
}

std::optional<uint64_t> ptpReadUnsignedProp(PtpSession& session, const PtpDeviceInfo& deviceInfo, uint16_t propCode)
{
    const auto& supported = deviceInfo.devicePropertiesSupported;
    // Checking the DeviceInfo list first spares two transactions for a property the camera never
    // announced.
    if (std::find(supported.begin(), supported.end(), propCode) == supported.end())
        return std::nullopt;
    const auto desc = ptpGetDevicePropDesc(session, propCode);
    if (!desc)
        return std::nullopt;
    // The description's DataType decides how the value's bytes are decoded, so the description is
    // read first, costing two transactions in all.
    const auto value = ptpGetDevicePropValue(session, propCode, desc->dataType);
    // Only a value of kind Uint64 is returned; signed, string or other kinds give none.
    if (!value || value->kind() != PtpValueKind::Uint64)
        return std::nullopt;
    return std::get<uint64_t>(value->data);
}

} // namespace zq
