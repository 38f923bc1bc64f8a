// Dataset readers and the typed value codec. Pure functions of the caller's reader or buffer.
#include "ptp/ptp_datasets.h"

#include <algorithm>

namespace zq {

namespace {

// Width and signedness of a numeric DataType, scalar (0x0001-0x000A) or array (0x4001-0x400A).
struct NumericType {
    unsigned width = 0; // 0: not numeric
    bool isSigned = false;
    bool isArray = false;
};

NumericType numericType(uint16_t dataType)
{
    static constexpr unsigned widths[] = {1, 1, 2, 2, 4, 4, 8, 8, 16, 16};
    const bool isArray = (dataType & 0xFF00) == 0x4000;
    const unsigned base = dataType & 0x00FF;
    // Only a high byte of 0x00 or 0x40 can be numeric, so 0x8001 and PTP_DT_STR (0xFFFF) get width
    // 0 here; callers must test for the string type before asking this.
    if ((dataType & 0xFF00) != 0 && !isArray)
        return {};
    // Base 0 (UNDEF, AUNDEF) and bases above 0x0A are not numeric either. For example, 0x4005
    // passes both tests and gives width 4, signed, array, since odd bases are the signed types.
    if (base < 1 || base > 10)
        return {};
    return {widths[base - 1], (base & 1) != 0, isArray};
}

int64_t signExtend(uint64_t v, unsigned width)
{
    // Eight bytes need no extension, because the cast alone reinterprets the bits.
    if (width >= 8)
        return static_cast<int64_t>(v);
    // Moves the width's sign bit up to bit 63 and back down with an arithmetic shift: width 2 with
    // v = 0xFFFE gives shift 48 and the result -2.
    const unsigned shift = 64 - 8 * width;
    return static_cast<int64_t>(v << shift) >> shift;
}

// decodePtpValue handles 16-byte scalars with readU128 before calling this, so here the default
// case means width 8.
uint64_t readNumber(PtpReader& reader, unsigned width)
{
    switch (width) {
    case 1:
        return reader.readU8();
    case 2:
        return reader.readU16();
    case 4:
        return reader.readU32();
    default:
        return reader.readU64();
    }
}

// Copies each element into the 64-bit element type the variant holds, so an int8 array {-1}
// becomes the int64 array {-1}.
template <typename Out, typename In> std::vector<Out> widen(const std::vector<In>& in)
{
    std::vector<Out> out(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        out[i] = static_cast<Out>(in[i]);
    return out;
}

// Chooses the reader's array call by element width and signedness. Widths 1 to 8 all end as
// vectors of int64 or uint64, matching the Int64List and Uint64List kinds.
PtpValue::Data decodeArray(PtpReader& reader, NumericType t)
{
    switch (t.width) {
    case 1:
        return t.isSigned ? PtpValue::Data(widen<int64_t>(reader.readI8Array()))
                          : PtpValue::Data(widen<uint64_t>(reader.readU8Array()));
    case 2:
        return t.isSigned ? PtpValue::Data(widen<int64_t>(reader.readI16Array()))
                          : PtpValue::Data(widen<uint64_t>(reader.readU16Array()));
    case 4:
        return t.isSigned ? PtpValue::Data(widen<int64_t>(reader.readI32Array()))
                          : PtpValue::Data(widen<uint64_t>(reader.readU32Array()));
    case 8: {
        std::vector<uint64_t> v = reader.readU64Array();
        return t.isSigned ? PtpValue::Data(widen<int64_t>(v)) : PtpValue::Data(std::move(v));
    }
    default: {
        // Signed 128-bit arrays are read as unsigned and their halves are copied unchanged, since
        // PtpI128 holds the two's-complement bits.
        std::vector<PtpU128> v = reader.readU128Array();
        if (!t.isSigned)
            return PtpValue::Data(std::move(v));
        std::vector<PtpI128> s(v.size());
        for (size_t i = 0; i < v.size(); ++i)
            s[i] = {v[i].lo, v[i].hi};
        return PtpValue::Data(std::move(s));
    }
    }
}

// The low `width` bytes of u (1, 2, 4, else 8), as readNumber reads them back.
void appendNumber(PtpBuffer& buffer, uint64_t u, unsigned width)
{
    switch (width) {
    case 1:
        buffer.appendU8(static_cast<uint8_t>(u));
        break;
    case 2:
        buffer.appendU16(static_cast<uint16_t>(u));
        break;
    case 4:
        buffer.appendU32(static_cast<uint32_t>(u));
        break;
    default:
        buffer.appendU64(u);
        break;
    }
}

template <typename T> void storeElements(PtpBuffer& buffer, const std::vector<T>& values, unsigned width)
{
    // The element count is written as a 32-bit prefix, the layout encodedPtpValueSize counts as 4
    // plus count times width.
    buffer.appendU32(static_cast<uint32_t>(values.size()));
    for (const T& v : values) {
        // 128-bit elements ignore width and are written as their two halves.
        if constexpr (std::is_same_v<T, PtpI128> || std::is_same_v<T, PtpU128>) {
            buffer.appendU128({v.lo, v.hi});
        } else {
            appendNumber(buffer, static_cast<uint64_t>(v), width);
        }
    }
}

// The kind a DataType's values must have; None for a DataType outside the table.
PtpValueKind kindFor(uint16_t dataType)
{
    // The string type is tested first because numericType gives width 0 for 0xFFFF.
    if (dataType == PTP_DT_STR)
        return PtpValueKind::Text;
    const NumericType t = numericType(dataType);
    if (t.width == 0)
        return PtpValueKind::None;
    // Widths 1 to 8 all map to the 64-bit kinds, e.g. PTP_DT_INT16 to Int64 and PTP_DT_AUINT8 to
    // Uint64List. These kind values equal the variant indices that PtpValue::kind returns.
    if (t.width == 16) {
        if (t.isArray)
            return t.isSigned ? PtpValueKind::Int128List : PtpValueKind::Uint128List;
        return t.isSigned ? PtpValueKind::Int128 : PtpValueKind::Uint128;
    }
    if (t.isArray)
        return t.isSigned ? PtpValueKind::Int64List : PtpValueKind::Uint64List;
    return t.isSigned ? PtpValueKind::Int64 : PtpValueKind::Uint64;
}

size_t listSize(const PtpValue::Data& data)
{
    // Counts the elements of a list alternative. Scalars, monostate and String, which also has
    // size(), count as 0.
    return std::visit(
        [](const auto& v) -> size_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (requires { v.size(); } && !std::is_same_v<T, String>)
                return v.size();
            else
                return 0;
        },
        data);
}

} // namespace

std::optional<PtpValue> decodePtpValue(uint16_t dataType, PtpReader& reader)
{
    PtpValue value;
    value.dataType = dataType;
    // Strings skip numericType. Any other type outside the table returns before the reader is
    // touched.
    if (dataType == PTP_DT_STR) {
        value.data = reader.readString();
    } else {
        const NumericType t = numericType(dataType);
        if (t.width == 0)
            return std::nullopt;
        if (t.isArray) {
            value.data = decodeArray(reader, t);
        } else if (t.width == 16) {
            const PtpU128 v = reader.readU128();
            // The signed 128-bit value reuses the unsigned read and keeps its bits.
            if (t.isSigned)
                value.data = PtpI128{v.lo, v.hi};
            else
                value.data = v;
        } else {
            const uint64_t v = readNumber(reader, t.width);
            // Narrow signed scalars are sign-extended to int64, so an INT8 byte 0xFF is stored as
            // -1, not 255.
            if (t.isSigned)
                value.data = signExtend(v, t.width);
            else
                value.data = v;
        }
    }
    // ok() is asked once, after the read, so a short buffer yields none rather than a partly
    // filled value.
    if (!reader.ok())
        return std::nullopt;
    return value;
}

bool encodePtpValue(const PtpValue& value, PtpBuffer& buffer)
{
    // The stored alternative must be exactly the one this DataType decodes to: a uint64_t under
    // PTP_DT_INT16 is refused with nothing appended.
    const PtpValueKind want = kindFor(value.dataType);
    if (want == PtpValueKind::None || value.kind() != want)
        return false;
    const NumericType t = numericType(value.dataType);
    switch (want) {
    case PtpValueKind::Text:
        buffer.appendString(std::get<String>(value.data).view());
        break;
    case PtpValueKind::Int64:
    case PtpValueKind::Uint64: {
        // A signed value is cast to its bit pattern and cut to the width. So -2 as INT16 writes
        // 0xFFFE, which decodePtpValue sign-extends back to -2.
        const uint64_t u = want == PtpValueKind::Int64 ? static_cast<uint64_t>(std::get<int64_t>(value.data))
                                                       : std::get<uint64_t>(value.data);
        appendNumber(buffer, u, t.width);
        break;
    }
    case PtpValueKind::Int128: {
        const PtpI128 v = std::get<PtpI128>(value.data);
        buffer.appendU128({v.lo, v.hi});
        break;
    }
    case PtpValueKind::Uint128:
        buffer.appendU128(std::get<PtpU128>(value.data));
        break;
    case PtpValueKind::Int64List:
        storeElements(buffer, std::get<std::vector<int64_t>>(value.data), t.width);
        break;
    case PtpValueKind::Uint64List:
        storeElements(buffer, std::get<std::vector<uint64_t>>(value.data), t.width);
        break;
    case PtpValueKind::Int128List:
        storeElements(buffer, std::get<std::vector<PtpI128>>(value.data), t.width);
        break;
    case PtpValueKind::Uint128List:
        storeElements(buffer, std::get<std::vector<PtpU128>>(value.data), t.width);
        break;
    // This kind is already excluded by the check above.
    case PtpValueKind::None:
        return false;
    }
    return true;
}

std::optional<uint64_t> encodedPtpValueSize(const PtpValue& value)
{
    // This is the same kind check as in encodePtpValue, so a size is given exactly when encoding
    // would append something.
    const PtpValueKind want = kindFor(value.dataType);
    if (want == PtpValueKind::None || value.kind() != want)
        return std::nullopt;
    if (want == PtpValueKind::Text) {
        const std::string_view text = std::get<String>(value.data).view();
        // An empty string is written as a single zero count byte.
        if (text.empty())
            return 1;
        uint16_t units[256];
        // Other strings add a count byte and a two-byte terminator to two bytes for each unit that
        // ptpStringUnits counts.
        return 3 + 2 * uint64_t(ptpStringUnits(text, units));
    }
    const NumericType t = numericType(value.dataType);
    // For example, an AUINT16 list of 3 elements is 4 + 3 * 2 = 10 bytes, and a scalar is just its
    // width.
    if (t.isArray)
        return 4 + uint64_t(listSize(value.data)) * t.width;
    return t.width;
}

std::optional<PtpDeviceInfo> readDeviceInfo(PtpReader& reader)
{
    PtpDeviceInfo d;
    // Fields are read in wire order with no checks between them. ok() is asked once after the last
    // field, and a failure drops the whole record.
    d.standardVersion = reader.readU16();
    d.vendorExtensionId = reader.readU32();
    d.vendorExtensionVersion = reader.readU16();
    d.vendorExtensionDesc = reader.readString();
    d.functionalMode = reader.readU16();
    d.operationsSupported = reader.readU16Array();
    d.eventsSupported = reader.readU16Array();
    d.devicePropertiesSupported = reader.readU16Array();
    d.captureFormats = reader.readU16Array();
    d.imageFormats = reader.readU16Array();
    d.manufacturer = reader.readString();
    d.model = reader.readString();
    d.deviceVersion = reader.readString();
    d.serialNumber = reader.readString();
    if (!reader.ok())
        return std::nullopt;
    return d;
}

std::optional<PtpObjectInfo> readObjectInfo(PtpReader& reader)
{
    PtpObjectInfo o;
    // Same pattern as readDeviceInfo: every field in order, then one ok() check at the end.
    o.storageId = reader.readU32();
    o.objectFormat = reader.readU16();
    o.protectionStatus = reader.readU16();
    o.objectCompressedSize = reader.readU32();
    o.thumbFormat = reader.readU16();
    o.thumbCompressedSize = reader.readU32();
    o.thumbPixWidth = reader.readU32();
    o.thumbPixHeight = reader.readU32();
    o.imagePixWidth = reader.readU32();
    o.imagePixHeight = reader.readU32();
    o.imageBitDepth = reader.readU32();
    o.parentObject = reader.readU32();
    o.associationType = reader.readU16();
    o.associationDesc = reader.readU32();
    o.sequenceNumber = reader.readU32();
    o.filename = reader.readString();
    o.captureDate = reader.readString();
    o.modificationDate = reader.readString();
    o.keywords = reader.readString();
    if (!reader.ok())
        return std::nullopt;
    return o;
}

std::optional<std::pair<uint8_t, PtpPropForm>> readPropForm(PtpReader& reader, uint16_t dataType)
{
    // Flag 0 leaves the form as monostate. Flag 1 reads minimum, maximum and step; flag 2 reads a
    // 16-bit count and then that many values. Any other flag keeps the remaining bytes raw. The
    // flag is returned with the form, so callers can tell an unknown form from no form.
    const uint8_t flag = reader.readU8();
    PtpPropForm form;
    if (flag == 1) {
        auto minimum = decodePtpValue(dataType, reader);
        auto maximum = decodePtpValue(dataType, reader);
        auto step = decodePtpValue(dataType, reader);
        // If any of the three values fails, including under an unknown DataType, the whole form
        // fails.
        if (!minimum || !maximum || !step)
            return std::nullopt;
        form = PtpPropRange{std::move(*minimum), std::move(*maximum), std::move(*step)};
    } else if (flag == 2) {
        const uint16_t count = reader.readU16();
        if (!reader.ok() || reader.checkElementCount(count, 1))
            return std::nullopt;
        std::vector<PtpValue> values;
        // Sized by what was decoded, not by the camera's count.
        for (uint32_t i = 0; i < count; ++i) {
            // A value that fails to decode ends the read with none rather than a shortened list.
            auto v = decodePtpValue(dataType, reader);
            if (!v)
                return std::nullopt;
            values.push_back(std::move(*v));
        }
        form = std::move(values);
    } else if (flag != 0) {
        // An unknown form takes every byte left in the reader, since its own length cannot be
        // read.
        form = reader.readBytes(reader.remaining());
    }
    if (!reader.ok())
        return std::nullopt;
    return std::make_pair(flag, std::move(form));
}

std::optional<PtpPropDesc> readDevicePropDesc(PtpReader& reader)
{
    PtpPropDesc d;
    d.devicePropertyCode = reader.readU16();
    d.dataType = reader.readU16();
    d.getSet = reader.readU8();
    // Both values are decoded with the DataType read just above, so the code and type fields must
    // come first; an unknown DataType fails here.
    auto factory = decodePtpValue(d.dataType, reader);
    auto current = decodePtpValue(d.dataType, reader);
    if (!factory || !current)
        return std::nullopt;
    d.factoryDefaultValue = std::move(*factory);
    d.currentValue = std::move(*current);
    // The form is read last, with the same DataType.
    auto form = readPropForm(reader, d.dataType);
    if (!form)
        return std::nullopt;
    d.formFlag = form->first;
    d.form = std::move(form->second);
    return d;
}

} // namespace zq
