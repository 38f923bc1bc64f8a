// The Sony extension's readers and operations. Readers are pure; operations run on the device
// thread that owns the session.
#include "ptp/sony_datasets.h"

#include <algorithm>

namespace zq {

namespace {

// No record is shorter than its code, DataType and two flag bytes.
constexpr uint64_t MIN_RECORD_BYTES = 6;
// Bodies from 2024 on follow an enumeration with a second list of the values offered now; older
// ones go straight on to the next record, whose property code (0x5xxx, 0xDxxx) is never this small.
constexpr uint16_t SECOND_LIST_COUNT_LIMIT = 0x200;

// Peeks on a copy, so the caller's position is unchanged. Example: next bytes reading 3 start a
// second list, while 0x5005 is the next record's code. Fewer than 2 bytes left means no list.
bool secondListFollows(const PtpReader& reader)
{
    if (reader.remaining() < 2)
        return false;
    PtpReader probe = reader;
    return probe.readU16() < SECOND_LIST_COUNT_LIMIT;
}

std::optional<std::vector<PtpValue>> readValueList(PtpReader& reader, uint16_t dataType)
{
    if (reader.remaining() < 2)
        return std::nullopt;
    // The count is 16-bit. A true result from checkElementCount rejects it before any value is
    // decoded, and one value that fails to decode discards the whole list.
    const uint16_t count = reader.readU16();
    if (reader.checkElementCount(count, 1))
        return std::nullopt;
    std::vector<PtpValue> values;
    for (uint32_t i = 0; i < count; ++i) {
        std::optional<PtpValue> v = decodePtpValue(dataType, reader);
        if (!v)
            return std::nullopt;
        values.push_back(std::move(*v));
    }
    return values;
}

// Keeps the camera's code whatever it is, so an operation's caller sees a refusal as a code and a
// transport or session failure as none.
std::optional<uint16_t> codeOf(const std::optional<PtpResponse>& response)
{
    return response ? std::optional<uint16_t>(response->code) : std::nullopt;
}

// The data phase of an OK answer; none for any other answer.
std::optional<PtpResponse> okAnswer(std::optional<PtpResponse> response)
{
    if (!response || response->code != PTP_RC_OK)
        return std::nullopt;
    return response;
}

} // namespace

// Reads the version, then two 16-bit code arrays.
std::optional<SonyExtDeviceInfo> sonyReadExtDeviceInfo(PtpReader& reader)
{
    if (reader.remaining() < 2)
        return std::nullopt;
    SonyExtDeviceInfo info;
    info.version = reader.readU16();
    info.firstCodes = reader.readU16Array();
    info.secondCodes = reader.readU16Array();
    return info;
}

// A record holds code, DataType, a settable byte (only 1 counts), a second flag (any non-zero),
// then factory and current values in the DataType. A form flag follows: 1 for a range of minimum,
// maximum and step, 2 for an enumeration, any other value for no form.
std::optional<SonyExtPropInfo> sonyReadExtDevicePropInfo(PtpReader& reader)
{
    if (reader.remaining() < MIN_RECORD_BYTES)
        return std::nullopt;
    SonyExtPropInfo p;
    p.code = reader.readU16();
    p.dataType = reader.readU16();
    p.settable = reader.readU8() == 1;
    p.secondFlag = reader.readU8() != 0;
    std::optional<PtpValue> factory = decodePtpValue(p.dataType, reader);
    if (!factory)
        return std::nullopt;
    std::optional<PtpValue> current = decodePtpValue(p.dataType, reader);
    if (!current)
        return std::nullopt;
    p.factoryValue = std::move(*factory);
    p.currentValue = std::move(*current);
    if (reader.remaining() < 1)
        return std::nullopt;
    const uint8_t flag = reader.readU8();
    if (flag == 1) {
        std::optional<PtpValue> minimum = decodePtpValue(p.dataType, reader);
        // Each decode runs only when the one before it succeeded, so testing step alone covers all
        // three.
        std::optional<PtpValue> maximum = minimum ? decodePtpValue(p.dataType, reader) : std::nullopt;
        std::optional<PtpValue> step = maximum ? decodePtpValue(p.dataType, reader) : std::nullopt;
        if (!step)
            return std::nullopt;
        p.form = PtpPropRange{std::move(*minimum), std::move(*maximum), std::move(*step)};
    } else if (flag == 2) {
        std::optional<std::vector<PtpValue>> first = readValueList(reader, p.dataType);
        if (!first)
            return std::nullopt;
        std::vector<PtpValue> second;
        if (secondListFollows(reader)) {
            std::optional<std::vector<PtpValue>> read = readValueList(reader, p.dataType);
            if (!read)
                return std::nullopt;
            second = std::move(*read);
        }
        p.form = SonyPropEnumeration{std::move(*first), std::move(second)};
    }
    // Catches any read inside the record that ran short.
    if (!reader.ok())
        return std::nullopt;
    return p;
}

std::optional<std::vector<SonyExtPropInfo>> sonyReadAllExtDevicePropInfo(PtpReader& reader)
{
    if (reader.remaining() < 8)
        return std::nullopt;
    const uint64_t count = reader.readU64();
    // Room only for what the bytes can hold: the count comes from the body.
    std::vector<SonyExtPropInfo> records;
    // Example: a count of 2^40 with 600 bytes left reserves 100.
    records.reserve(static_cast<size_t>(std::min(count, reader.remaining() / MIN_RECORD_BYTES)));
    // A damaged record ends the list; those before it were read whole and stand.
    for (uint64_t i = 0; i < count; ++i) {
        std::optional<SonyExtPropInfo> record = sonyReadExtDevicePropInfo(reader);
        if (!record)
            break;
        records.push_back(std::move(*record));
    }
    return records;
}

std::optional<uint16_t> sonySdioConnect(PtpSession& session, uint32_t phase)
{
    // The data phase is read and dropped; only the response code comes back.
    return codeOf(session.executeRead(SONY_OC_SDIO_CONNECT, {phase, 0, 0}));
}

std::optional<uint16_t> sonySetExtDevicePropValue(PtpSession& session, uint16_t code, const PtpValue& value)
{
    PtpBuffer data;
    // A value that cannot be encoded returns none before anything is sent.
    if (!encodePtpValue(value, data))
        return std::nullopt;
    return codeOf(session.executeWrite(SONY_OC_SET_EXT_DEVICE_PROP_VALUE, data, {code}));
}

std::optional<uint16_t> sonyControlDevice(PtpSession& session, uint16_t code, uint16_t value)
{
    PtpBuffer data;
    // The 16-bit value is the data phase, and the control's code is the one parameter.
    data.appendU16(value);
    return codeOf(session.executeWrite(SONY_OC_CONTROL_DEVICE, data, {code}));
}

std::optional<uint16_t> umcConnectPhase(PtpSession& session, uint32_t phase)
{
    constexpr uint32_t UMC_CONNECT_KEY = 0xDA01;
    // The key goes in both the second and the third parameter.
    return codeOf(session.executeRead(UMC_OC_CONNECT_PHASE, {phase, UMC_CONNECT_KEY, UMC_CONNECT_KEY}));
}

std::optional<uint16_t> umcConnectFinish(PtpSession& session, uint32_t value)
{
    return codeOf(session.executeRead(UMC_OC_CONNECT_FINISH, {value}));
}

std::optional<SonyExtDeviceInfo> sonyGetExtDeviceInfo(PtpSession& session)
{
    const std::optional<PtpResponse> ok =
        okAnswer(session.executeRead(SONY_OC_GET_EXT_DEVICE_INFO, {SONY_EXT_DEVICE_INFO_VERSION}));
    if (!ok)
        return std::nullopt;
    // A data phase of its header alone counts as none.
    if (ok->payload().empty())
        return SonyExtDeviceInfo{};
    PtpReader reader(ok->payload());
    return sonyReadExtDeviceInfo(reader);
}

std::optional<SonyExtPropInfo> sonyGetExtDevicePropInfo(PtpSession& session, uint16_t code)
{
    const std::optional<PtpResponse> ok = okAnswer(session.executeRead(SONY_OC_GET_EXT_DEVICE_PROP_INFO, {code}));
    // A non-OK code, a failed transport and a malformed record all give none alike.
    if (!ok)
        return std::nullopt;
    PtpReader reader(ok->payload());
    return sonyReadExtDevicePropInfo(reader);
}

std::optional<std::vector<SonyExtPropInfo>> sonyGetAllExtDevicePropInfo(PtpSession& session)
{
    const std::optional<PtpResponse> ok = okAnswer(session.executeRead(SONY_OC_GET_ALL_EXT_DEVICE_PROP_INFO));
    if (!ok)
        return std::nullopt;
    PtpReader reader(ok->payload());
    return sonyReadAllExtDevicePropInfo(reader);
}

std::optional<uint64_t> sonyUnsigned(const PtpValue& value)
{
    // Only values held as uint64_t count; a signed value gives none even when it is positive.
    if (const auto* u = std::get_if<uint64_t>(&value.data))
        return *u;
    return std::nullopt;
}

std::optional<uint64_t> sonyInteger(const PtpValue& value)
{
    if (const auto* u = std::get_if<uint64_t>(&value.data))
        return *u;
    // A signed value is reinterpreted in two's complement: -1 becomes 0xFFFFFFFFFFFFFFFF.
    if (const auto* s = std::get_if<int64_t>(&value.data))
        return static_cast<uint64_t>(*s);
    return std::nullopt;
}

} // namespace zq
