// Sigma dataset readers and writers: every read goes through the one bounds-checked ByteReader,
// every count is checked against the bytes that hold it. No state; any thread.
#include "ptp/sigma_datasets.h"

#include <algorithm>
#include <cstring>

#include "base/byte_reader.h"
#include "base/log.h"

namespace zq {

// Row g is DataGroup g+1 and entry i is the byte width of field i. The reader and the writer both
// walk the present fields in bit order and add up these widths, so one wrong width shifts every
// later field. Example with row 0: FieldsPresent 0x0201 names fields 0 and 9, so the payload is 2
// + 1 + 2 = 5 bytes.
const std::array<SigmaGroupWidths, SIGMA_DATA_GROUPS> SIGMA_GROUP_WIDTHS = {{
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 2, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 6, 1, 1, 1, 1},
    {6, 2, 2, 1, 1, 1, 1, 1, 1, 1, 2, 4, 2, 1, 3, 1},
}};

namespace {

// Every read in this file is little-endian. The ByteReader returns nothing for a read past its
// span, and the callers turn that into 0 or a rejection.
ByteReader le(std::span<const uint8_t> span)
{
    return ByteReader(span, Endian::Little);
}

// True when the name is longer than the extension, has a dot just before it and ends with it in
// any letter case. Example: "P1.JPG" with "jpg" has n[2] == '.' and "JPG" matching "jpg". An empty
// extension never matches, so a record whose extension was unreadable casts no vote.
bool endsWithExtension(const String& name, const String& extension)
{
    if (extension.empty() || extension.size() >= name.size())
        return false;
    const std::string_view n = name.view();
    const std::string_view e = extension.view();
    if (n[n.size() - e.size() - 1] != '.')
        return false;
    return asciiLower(n.substr(n.size() - e.size())) == asciiLower(e);
}

// One listing record after the first pass. The fixed fields are filled, but the two text offsets
// stay raw because their base is chosen only once every record is known; at is the record's own
// position in the span.
struct RawRecord {
    uint64_t at = 0;
    uint32_t pathOffset = 0;
    uint32_t nameOffset = 0;
    SigmaPictFileRecord record;
};

// Which base the text offsets count from: true for each record's start. Bodies differ, so the
// base that resolves more names to "name.extension" wins; ties keep the data phase's start.
bool sigmaCountNamedFiles(std::span<const uint8_t> span, const std::vector<RawRecord>& records)
{
    size_t relative = 0;
    size_t absolute = 0;
    for (const RawRecord& r : records) {
        // Each sum adds two values of at most 32 bits, so the 64-bit offset cannot wrap; each bool
        // adds 0 or 1.
        relative += endsWithExtension(sigmaReadPrintableString(span, r.at + r.nameOffset), r.record.extension);
        absolute += endsWithExtension(sigmaReadPrintableString(span, r.nameOffset), r.record.extension);
    }
    return absolute < relative;
}

} // namespace

// Sum of the bytes modulo 256: 0xF0 and 0x20 give 0x10, and no bytes give 0.
uint8_t sigmaChecksum(std::span<const uint8_t> bytes)
{
    uint8_t sum = 0;
    for (uint8_t b : bytes)
        sum = static_cast<uint8_t>(sum + b);
    return sum;
}

// The IFD reader skips an entry whose type yields 0, and the IFD writer refuses any list holding
// one.
uint32_t sigmaIfdTypeSize(uint16_t type)
{
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
        return 1;
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
        return 4;
    case 5:
    case 10:
    case 12:
        return 8;
    default:
        return 0;
    }
}

// Linear search; with a repeated tag the first entry wins. The pointer points into ifd and lasts
// only as long as ifd does, unchanged.
const SigmaIfdEntry* sigmaFindIfdEntry(const SigmaIfd& ifd, uint16_t tag)
{
    for (const SigmaIfdEntry& e : ifd.entries)
        if (e.tag == tag)
            return &e;
    return nullptr;
}

std::vector<int64_t> sigmaIfdEntryValues(const SigmaIfdEntry& entry)
{
    std::vector<int64_t> out;
    const ByteReader r = le(entry.value);
    const uint32_t width = sigmaIfdTypeSize(entry.type);
    // Only the integer types are decoded: 1, 3 and 4 zero-extended, 6, 8 and 9 sign-extended. Any
    // other type yields an empty list.
    switch (entry.type) {
    case 1:
    case 3:
    case 4:
    case 6:
    case 8:
    case 9:
        break;
    default:
        return out;
    }
    // The element count comes from the bytes held, not from entry.count, and a trailing partial
    // element is dropped. Width is non-zero for every type let through above.
    const size_t n = entry.value.size() / width;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const uint64_t v = r.uN(i * width, width).value_or(0);
        // Signed types are sign-extended from their own width: type 8 with bytes FF FF reads
        // 0xFFFF and becomes -1, while type 3 with the same bytes gives 65535.
        switch (entry.type) {
        case 6:
            out.push_back(static_cast<int8_t>(v));
            break;
        case 8:
            out.push_back(static_cast<int16_t>(v));
            break;
        case 9:
            out.push_back(static_cast<int32_t>(v));
            break;
        default:
            out.push_back(static_cast<int64_t>(v));
            break;
        }
    }
    return out;
}

// Text stops at the first NUL, or at the value's end when it holds none, since strnlen never looks
// past value.size(). Any other type gives an empty text.
String sigmaIfdEntryString(const SigmaIfdEntry& entry)
{
    if (entry.type != 2 || entry.value.empty())
        return String("");
    const auto* begin = reinterpret_cast<const char*>(entry.value.data());
    const size_t n = strnlen(begin, entry.value.size());
    return String(std::string_view(begin, n));
}

String sigmaReadPrintableString(std::span<const uint8_t> span, uint64_t offset)
{
    if (offset >= span.size())
        return String();
    // Every record of a listing may point its texts at one long run of letters: the cap keeps a
    // listing's reading and its texts linear in its size.
    const uint64_t end = std::min<uint64_t>(span.size(), offset + SIGMA_MAX_TEXT + 1);
    // The scan covers at most SIGMA_MAX_TEXT + 1 bytes so that the NUL after a text of full length
    // is still seen. Example: offset 10 in 1000 bytes scans 10 to 265, so 255 letters with a NUL
    // at 265 pass, while a letter at 265 ends the loop with nothing. A NUL at offset itself, a
    // byte outside 32 to 126, or the span's end without a NUL all give an empty text.
    for (uint64_t i = offset; i < end; ++i) {
        const uint8_t c = span[i];
        if (c == 0) {
            if (i == offset)
                return String();
            return String(std::string_view(reinterpret_cast<const char*>(span.data() + offset), i - offset));
        }
        if (c < 32 || c > 126)
            return String();
    }
    return String();
}

// A block is one length byte L, then L payload bytes, then a checksum over the length byte and
// payload; bytes after the checksum are ignored. Example: 02 10 20 32 has L = 2 and 4 bytes, at
// least L + 2, and 02 + 10 + 20 = 32, so the payload is 10 20. An empty span reads L as 0 and
// fails the size test.
std::optional<std::span<const uint8_t>> sigmaReadBlock(std::span<const uint8_t> span, std::string_view name)
{
    const uint64_t length = span.empty() ? 0 : span[0];
    if (span.size() < 2 || span.size() < length + 2) {
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: {} block of {} bytes is shorter than its length", name, span.size());
        return std::nullopt;
    }
    if (sigmaChecksum(span.first(length + 1)) != span[length + 1]) {
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: {} checksum mismatch", name);
        return std::nullopt;
    }
    return span.subspan(1, length);
}

// An IFD block starts with a 32-bit length counting the bytes after itself up to the checksum. The
// checksum byte at length + 4 covers everything before it. The region handed on includes the
// length field, so its value offsets count from the block's start.
std::optional<SigmaIfd> sigmaReadIfdBlock(std::span<const uint8_t> span)
{
    if (span.size() <= 12) {
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: IFD block of {} bytes is too short", span.size());
        return std::nullopt;
    }
    const uint64_t length = le(span).u32(0).value_or(0);
    // length <= size - 5 puts the checksum byte at length + 4 inside the span; the size test above
    // keeps size - 5 from wrapping.
    if (length > span.size() - 5) {
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: IFD length {} exceeds its {} bytes", length, span.size());
        return std::nullopt;
    }
    if (sigmaChecksum(span.first(length + 4)) != span[length + 4]) {
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: IFD checksum mismatch");
        return std::nullopt;
    }
    return sigmaReadIfdRegion(span, length + 4);
}

// A region is a 4-byte field the reader skips, a 32-bit entry count at 4, 12-byte entries from 8,
// and 4 more bytes the writer fills with zero. So n may be at most (length - 12) / 12: 44 bytes
// hold 2 entries. Value offsets count from the region's start.
std::optional<SigmaIfd> sigmaReadIfdRegion(std::span<const uint8_t> span, uint64_t length)
{
    if (length < 12 || span.size() < length) {
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: IFD region of {} bytes is too short", length);
        return std::nullopt;
    }
    const ByteReader r = le(span.first(length));
    const uint64_t n = r.u32(4).value_or(0);
    if (n > (length - 12) / 12) {
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: IFD claims {} entries in {} bytes", n, length);
        return std::nullopt;
    }
    SigmaIfd ifd;
    ifd.entries.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t at = 8 + 12 * i;
        SigmaIfdEntry e;
        e.tag = r.u16(at).value_or(0);
        e.type = r.u16(at + 2).value_or(0);
        e.count = r.u32(at + 4).value_or(0);
        const uint64_t typeSize = sigmaIfdTypeSize(e.type);
        // An entry of an unknown type is dropped on its own; the rest of the list still reads.
        if (typeSize == 0)
            continue;
        const uint64_t size = typeSize * e.count;
        std::optional<std::span<const uint8_t>> value;
        // Values of up to 4 bytes sit in the entry's own last 4 bytes, and only the first size of
        // them are taken; a count of 0 gives an empty value.
        if (size <= 4) {
            value = r.slice(at + 8, size);
        } else {
            const uint64_t offset = r.u32(at + 8).value_or(0);
            // Testing offset > length first keeps length - offset from wrapping. size cannot wrap
            // either, being at most 8 times a 32-bit count.
            if (offset > length || length - offset < size) {
                logFormat(ZQ_LOG_WARNING, "ptp/sigma: IFD tag 0x{:04X} value of {} bytes at {} runs past {}", e.tag,
                          size, offset, length);
                return std::nullopt;
            }
            value = r.slice(offset, size);
        }
        if (value)
            e.value.assign(value->begin(), value->end());
        ifd.entries.push_back(std::move(e));
    }
    return ifd;
}

std::optional<SigmaConfigApi> sigmaReadConfigApi(std::span<const uint8_t> span)
{
    // Tags missing from the list leave their fields empty. communicationVersion stays 0 unless tag
    // 5 is a type 11 entry of 4 bytes or more.
    const std::optional<SigmaIfd> ifd = sigmaReadIfdBlock(span);
    if (!ifd)
        return std::nullopt;
    SigmaConfigApi api;
    auto text = [&](uint16_t tag) {
        const SigmaIfdEntry* e = sigmaFindIfdEntry(*ifd, tag);
        return e ? sigmaIfdEntryString(*e) : String("");
    };
    api.model = text(1);
    api.serialNumber = text(2);
    api.firmwareVersion = text(3);
    if (const SigmaIfdEntry* e = sigmaFindIfdEntry(*ifd, 5); e && e->type == 11 && e->value.size() >= 4) {
        const uint32_t bits = le(e->value).u32(0).value_or(0);
        // The 32 bits are copied as they are into the float, reinterpreting the little-endian
        // pattern rather than converting a number.
        std::memcpy(&api.communicationVersion, &bits, sizeof bits);
    }
    return api;
}

std::optional<SigmaCamStatus2> sigmaReadCamStatus2(std::span<const uint8_t> span)
{
    // CamStatus2 has no block wrapper: the whole span is the IFD region, and tag 1 places its
    // optional checksum.
    const std::optional<SigmaIfd> ifd = sigmaReadIfdRegion(span, span.size());
    if (!ifd)
        return std::nullopt;
    // Tag 1 names the checksum byte's position, which must hold the sum of every byte before it: a
    // value of 40 compares bytes 0 to 39 with byte 40. A missing tag or a count of 0 skips the
    // check. A value of several elements, a negative one, or one at or past the end rejects the
    // status.
    if (const SigmaIfdEntry* sum = sigmaFindIfdEntry(*ifd, 1); sum && sum->count != 0) {
        const std::vector<int64_t> v = sigmaIfdEntryValues(*sum);
        if (v.size() != 1 || v[0] < 0 || static_cast<uint64_t>(v[0]) >= span.size()) {
            logFormat(ZQ_LOG_WARNING, "ptp/sigma: CamStatus2 checksum offset lies outside its {} bytes", span.size());
            return std::nullopt;
        }
        const size_t at = static_cast<size_t>(v[0]);
        if (sigmaChecksum(span.first(at)) != span[at]) {
            logFormat(ZQ_LOG_WARNING, "ptp/sigma: CamStatus2 checksum mismatch");
            return std::nullopt;
        }
    }
    const SigmaIfdEntry* status = sigmaFindIfdEntry(*ifd, 2);
    const std::vector<int64_t> statusValues = status ? sigmaIfdEntryValues(*status) : std::vector<int64_t>();
    // CameraStatus is the only required tag; its first value is kept, cut to 16 bits, and further
    // values are ignored.
    if (statusValues.empty()) {
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: CamStatus2 carries no CameraStatus");
        return std::nullopt;
    }
    SigmaCamStatus2 out;
    out.cameraStatus = static_cast<uint16_t>(statusValues[0]);
    // A missing tag gives an empty list, and each value is cut to 16 bits.
    auto list = [&](uint16_t tag) {
        std::vector<uint16_t> codes;
        if (const SigmaIfdEntry* e = sigmaFindIfdEntry(*ifd, tag))
            for (int64_t v : sigmaIfdEntryValues(*e))
                codes.push_back(static_cast<uint16_t>(v));
        return codes;
    };
    out.changedOperations = list(4);
    out.changedImageIds = list(5);
    return out;
}

std::optional<SigmaCaptStatus> sigmaReadCaptStatus(std::span<const uint8_t> span)
{
    const auto payload = sigmaReadBlock(span, "CaptStatus");
    if (!payload)
        return std::nullopt;
    // The payload is imageId, head and tail at bytes 0 to 2, a little-endian 16-bit status at 3
    // and the destination at 5. Bytes past the sixth are ignored.
    if (payload->size() < 6) {
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: CaptStatus payload of {} bytes, expected {}", payload->size(), 6);
        return std::nullopt;
    }
    const ByteReader r = le(*payload);
    SigmaCaptStatus s;
    s.imageId = (*payload)[0];
    s.head = (*payload)[1];
    s.tail = (*payload)[2];
    s.status = r.u16(3).value_or(0);
    s.destination = (*payload)[5];
    return s;
}

std::optional<SigmaDataGroup> sigmaReadDataGroup(std::span<const uint8_t> span, const SigmaGroupWidths& widths)
{
    const auto payload = sigmaReadBlock(span, "DataGroup");
    if (!payload)
        return std::nullopt;
    if (payload->size() < 2) {
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: DataGroup of {} bytes has no FieldsPresent", payload->size());
        return std::nullopt;
    }
    const ByteReader r = le(*payload);
    SigmaDataGroup group;
    group.fieldsPresent = r.u16(0).value_or(0);
    uint64_t at = 2;
    // Present fields follow FieldsPresent in ascending bit order, each taking as many bytes as
    // widths gives it. A present field with width 0, or a read past the payload, rejects the
    // group.
    for (unsigned i = 0; i < 16; ++i) {
        if ((group.fieldsPresent >> i & 1) == 0)
            continue;
        const unsigned width = widths[i];
        const std::optional<uint64_t> v = width == 0 ? std::nullopt : r.uN(at, width);
        if (!v) {
            logFormat(ZQ_LOG_WARNING, "ptp/sigma: DataGroup FieldsPresent 0x{:04X} needs more than its {} bytes",
                      group.fieldsPresent, payload->size());
            return std::nullopt;
        }
        group.fields[i] = *v;
        at += width;
    }
    // The fields must use up the payload exactly: with row 0 and FieldsPresent 0x0201, a 5-byte
    // payload passes, while a 6-byte one reports 5 of 6 and fails.
    if (at != payload->size()) {
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: DataGroup FieldsPresent 0x{:04X} accounts for {} of its {} bytes",
                  group.fieldsPresent, at, payload->size());
        return std::nullopt;
    }
    return group;
}

std::optional<SigmaPictureChunk> sigmaReadPictureChunk(std::span<const uint8_t> span)
{
    // A chunk is a 32-bit data length, the data from byte 4, a 16-bit more flag after the data, a
    // padding count byte at 6 + length, and that much padding. length <= size - 8 puts the padding
    // count inside the span. Example: length 10 with padding 1 needs at least 19 bytes.
    if (span.size() < 8) {
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: picture chunk of {} bytes is too short", span.size());
        return std::nullopt;
    }
    const ByteReader r = le(span);
    const uint64_t length = r.u32(0).value_or(0);
    if (length > span.size() - 8) {
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: picture chunk length {} exceeds its {} bytes", length, span.size());
        return std::nullopt;
    }
    const uint64_t padding = r.u8(6 + length).value_or(0);
    if (length + padding + 8 > span.size()) {
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: picture chunk padding runs past its {} bytes", span.size());
        return std::nullopt;
    }
    // chunk.data points into span, so it lasts only as long as the caller's bytes.
    SigmaPictureChunk chunk;
    chunk.data = span.subspan(4, length);
    chunk.more = r.u16(4 + length).value_or(0) != 0;
    return chunk;
}

std::optional<std::vector<SigmaPictFileRecord>> sigmaReadPictFileInfo2(std::span<const uint8_t> span)
{
    // The listing holds a 32-bit file count at 4, then one 32-bit record offset per file from 8;
    // the count test makes that table fit, so 100 bytes allow 23 offsets. Each record is 24 bytes
    // at its offset: address, size, path offset, name offset, 4 extension bytes, width and height.
    if (span.size() <= 7) {
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: PictFileInfo2 of {} bytes is too short", span.size());
        return std::nullopt;
    }
    const ByteReader r = le(span);
    const uint64_t n = r.u32(4).value_or(0);
    if (n > (span.size() - 8) / 4) {
        logFormat(ZQ_LOG_WARNING, "ptp/sigma: PictFileInfo2 claims {} files in {} bytes", n, span.size());
        return std::nullopt;
    }
    std::vector<RawRecord> raw;
    raw.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t at = r.u32(8 + 4 * i).value_or(0);
        // One record running past the span rejects the whole listing, not just that record.
        if (!r.has(at, 24)) {
            logFormat(ZQ_LOG_WARNING, "ptp/sigma: PictFileInfo2 record {} at {} runs past its {} bytes", i, at,
                      span.size());
            return std::nullopt;
        }
        RawRecord rec;
        rec.at = at;
        rec.record.address = r.u32(at).value_or(0);
        rec.record.size = r.u32(at + 4).value_or(0);
        rec.pathOffset = r.u32(at + 8).value_or(0);
        rec.nameOffset = r.u32(at + 12).value_or(0);
        // The extension is read from a view ending at at + 20, so its NUL must fall within its 4
        // bytes and it has at most 3 letters.
        rec.record.extension = sigmaReadPrintableString(span.first(at + 20), at + 16);
        rec.record.width = r.u16(at + 20).value_or(0);
        rec.record.height = r.u16(at + 22).value_or(0);
        raw.push_back(std::move(rec));
    }
    // A second pass resolves the texts once the base is chosen from all records. Unreadable texts
    // stay empty without rejecting the listing.
    const bool fromRecord = sigmaCountNamedFiles(span, raw);
    std::vector<SigmaPictFileRecord> out;
    out.reserve(raw.size());
    for (RawRecord& rec : raw) {
        const uint64_t base = fromRecord ? rec.at : 0;
        rec.record.path = sigmaReadPrintableString(span, base + rec.pathOffset);
        rec.record.name = sigmaReadPrintableString(span, base + rec.nameOffset);
        out.push_back(std::move(rec.record));
    }
    return out;
}

bool sigmaWriteBlock(PtpBuffer& out, std::span<const uint8_t> payload)
{
    // The length is one byte, so a payload of 256 bytes or more is refused before anything is
    // written.
    if (payload.size() >= 256)
        return false;
    // start is where this block's length byte lands, never inside the header reserve. The checksum
    // therefore covers the length byte and payload, just as sigmaReadBlock checks it.
    const size_t start = std::max(out.size(), PTP_HEADER_RESERVE);
    out.appendU8(static_cast<uint8_t>(payload.size()));
    out.appendBytes(payload);
    out.appendU8(sigmaChecksum(out.bytes().subspan(start)));
    return true;
}

bool sigmaWriteIfd(PtpBuffer& out, std::span<const SigmaIfdEntry> entries)
{
    uint64_t outOfLine = 0;
    // Every entry is checked before the first byte is written, so false leaves out as it was. The
    // type must be known and the value exactly count elements long.
    for (const SigmaIfdEntry& e : entries) {
        const uint64_t typeSize = sigmaIfdTypeSize(e.type);
        if (e.type < 1 || e.type > 12 || typeSize == 0 || e.value.size() != typeSize * e.count)
            return false;
        if (e.value.size() > 4)
            outOfLine += e.value.size();
    }
    const uint64_t n = entries.size();
    // Keeps the length, and with it every value offset, within 32 bits.
    if (12 * n + 8 + outOfLine > 0xFFFFFFFFu - 5)
        return false;
    const size_t start = std::max(out.size(), PTP_HEADER_RESERVE);
    // The length counts the bytes after itself up to the checksum, as sigmaReadIfdBlock expects.
    // Example: two entries, one with an 8-byte value, give 24 + 8 + 8 = 40. That value's offset is
    // 12 * 2 + 12 = 36, past the length, count, entries and zero field, and the checksum lands at
    // 44.
    out.appendU32(static_cast<uint32_t>(12 * n + 8 + outOfLine));
    out.appendU32(static_cast<uint32_t>(n));
    uint64_t offset = 12 * n + 12;
    for (const SigmaIfdEntry& e : entries) {
        out.appendU16(e.tag);
        out.appendU16(e.type);
        out.appendU32(e.count);
        if (e.value.size() <= 4) {
            // Short values are padded with zeros to fill the 4 inline bytes.
            uint8_t inline4[4] = {0, 0, 0, 0};
            std::copy(e.value.begin(), e.value.end(), inline4);
            out.appendBytes(inline4);
        } else {
            out.appendU32(static_cast<uint32_t>(offset));
            offset += e.value.size();
        }
    }
    out.appendU32(0);
    // Out-of-line values follow in entry order, the same order their offsets were assigned in.
    for (const SigmaIfdEntry& e : entries)
        if (e.value.size() > 4)
            out.appendBytes(e.value);
    out.appendU8(sigmaChecksum(out.bytes().subspan(start)));
    return true;
}

void sigmaWriteDataGroup(PtpBuffer& out, const SigmaDataGroup& group, const SigmaGroupWidths& widths)
{
    // The length byte counts FieldsPresent plus the present fields. For the rows of
    // SIGMA_GROUP_WIDTHS it is at most 2 + 30 = 32 (row 4).
    unsigned length = 2;
    for (unsigned i = 0; i < 16; ++i)
        if (group.has(i))
            length += widths[i];
    const size_t start = std::max(out.size(), PTP_HEADER_RESERVE);
    out.appendU8(static_cast<uint8_t>(length));
    out.appendU16(group.fieldsPresent);
    for (unsigned i = 0; i < 16; ++i)
        if (group.has(i))
            for (unsigned b = 0; b < widths[i]; ++b)
                out.appendU8(b < 8 ? static_cast<uint8_t>(group.fields[i] >> (8 * b)) : 0);
    out.appendU8(sigmaChecksum(out.bytes().subspan(start)));
}

void sigmaMergeDataGroup(SigmaDataGroup& into, const SigmaDataGroup& read)
{
    // Fields the read names overwrite and are marked present; fields it lacks keep their old value
    // and flag.
    for (unsigned i = 0; i < 16; ++i)
        if (read.has(i))
            into.set(i, read.fields[i]);
}

} // namespace zq
