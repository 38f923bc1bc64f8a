// The push bodies and their building blocks. Stateless; any thread.
#include "sync/push_bodies.h"

#include <array>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace zq {

namespace {

// Appended once for each ill-formed subpart that readUtf8 reports, so bytes that are not UTF-8
// never reach a body as they are.
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD"; // U+FFFD

// How the UTF-8 sequence at `at` reads: `length` bytes of one well-formed character, or, when
// `valid` is false, the maximal subpart of `length` bytes (at least 1) that one U+FFFD replaces.
struct Utf8Sequence {
    bool valid = false;
    // appendJsonString moves on by this length, so it must be at least 1 for the walk to advance.
    size_t length = 1;
};

// The ranges of Unicode's table of well-formed UTF-8 byte sequences: only the second byte's range
// depends on the lead; every later byte is 80..BF.
Utf8Sequence readUtf8(std::string_view text, size_t at)
{
    // The caller keeps at below text.size(); an ASCII byte is a whole character by itself.
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return {true, 1};
    // low and high bound only the first trailing byte. Example: E0 9F 80 fails at 9F because it is
    // below A0, which gives {false, 1}. 9F and 80 are then each a lone continuation byte, so the
    // three bytes become three U+FFFD.
    size_t trailing = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trailing = 2;
        if (lead == 0xE0)
            low = 0xA0; // overlong
        else if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trailing = 3;
        if (lead == 0xF0)
            low = 0x90; // overlong
        else if (lead == 0xF4)
            high = 0x8F; // above U+10FFFF
    } else {
        return {false, 1}; // a continuation byte, C0, C1 or F5..FF starts nothing
    }
    size_t length = 1;
    // length counts the bytes accepted so far. A sequence cut off by the end of the text comes
    // back as one subpart: E2 82 at the end gives {false, 2} and one U+FFFD.
    for (size_t n = 0; n < trailing; ++n, ++length) {
        if (at + length >= text.size())
            return {false, length};
        const auto byte = static_cast<unsigned char>(text[at + length]);
        // Only the first trailing byte (n == 0) takes the lead's narrowed range; every later one
        // must be 80..BF.
        if (byte < (n == 0 ? low : 0x80) || byte > (n == 0 ? high : 0xBF))
            return {false, length};
    }
    return {true, length};
}

template <typename T> void appendNumber(std::string& out, T value)
{
    // Writes the plain decimal digits of value, with a leading '-' for a negative one, at the end
    // of out.
    fmt::format_to(std::back_inserter(out), "{}", value);
}

// One body: '{', members separated by ',', '}'.
class Body {
public:
    // The '{' is written at once, members follow in call order, and finish() closes the body.
    // reserve only sizes the buffer and never limits it.
    explicit Body(size_t reserve)
    {
        m_out.reserve(reserve);
        m_out += '{';
    }

    Body& text(std::string_view name, std::string_view value)
    {
        member(name);
        appendJsonString(m_out, value);
        return *this;
    }
    Body& texts(std::string_view name, std::span<const String> values)
    {
        member(name);
        appendJsonStringArray(m_out, values);
        return *this;
    }
    // The stored signed value is written as its unsigned reading. Values from 0 to INT64_MAX print
    // unchanged.
    Body& u64(std::string_view name, int64_t stored)
    {
        member(name);
        appendNumber(m_out, static_cast<uint64_t>(stored));
        return *this;
    }
    Body& i64(std::string_view name, int64_t value)
    {
        member(name);
        appendNumber(m_out, value);
        return *this;
    }
    Body& u32(std::string_view name, uint32_t value)
    {
        member(name);
        appendNumber(m_out, value);
        return *this;
    }
    // Narrows the stored value to int32_t before writing it. Only values inside the int32 range
    // print as stored.
    Body& i32(std::string_view name, int64_t stored)
    {
        member(name);
        appendNumber(m_out, static_cast<int32_t>(stored));
        return *this;
    }
    Body& u32s(std::string_view name, const std::vector<uint32_t>& values)
    {
        member(name);
        m_out += '[';
        for (size_t i = 0; i < values.size(); ++i) {
            if (i)
                m_out += ',';
            appendNumber(m_out, values[i]);
        }
        m_out += ']';
        return *this;
    }
    Body& base64(std::string_view name, std::span<const uint8_t> bytes)
    {
        member(name);
        appendBase64(m_out, bytes);
        return *this;
    }

    // Moves the buffer out, so the Body holds nothing usable afterwards and is built once per
    // body.
    String finish()
    {
        m_out += '}';
        return String(std::move(m_out));
    }

private:
    // The ',' goes before every member but the first. The name is copied without escaping, which
    // is why every caller passes a plain literal.
    void member(std::string_view name)
    {
        if (!m_first)
            m_out += ',';
        m_first = false;
        m_out += '"';
        m_out += name;
        m_out += "\":";
    }

    std::string m_out;
    bool m_first = true;
};

// Four characters for each whole 3-byte group, and a padded group of four for any remainder.
// Example: 5 bytes give 4 + 4 = 8.
size_t base64Length(size_t bytes)
{
    return bytes / 3 * 4 + (bytes % 3 ? 4 : 0);
}

} // namespace

void appendJsonString(std::string& out, std::string_view text)
{
    out += '"';
    size_t at = 0;
    while (at < text.size()) {
        const Utf8Sequence sequence = readUtf8(text, at);
        if (!sequence.valid) {
            out += REPLACEMENT;
        } else if (sequence.length > 1) {
            out.append(text.substr(at, sequence.length));
        } else {
            const auto byte = static_cast<unsigned char>(text[at]);
            switch (byte) {
            case 0x08:
                out += "\\b";
                break;
            case 0x09:
                out += "\\t";
                break;
            case 0x0A:
                out += "\\n";
                break;
            case 0x0C:
                out += "\\f";
                break;
            case 0x0D:
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (byte < 0x20)
                    fmt::format_to(std::back_inserter(out), "\\u{:04x}", byte);
                else
                    out += static_cast<char>(byte);
            }
        }
        // After an ill-formed subpart this skips exactly the bytes that one replacement stood for.
        at += sequence.length;
    }
    out += '"';
}

void appendJsonStringArray(std::string& out, std::span<const String> texts)
{
    out += '[';
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i)
            out += ',';
        // Each element goes through the same escaping and UTF-8 repair as a single text member.
        appendJsonString(out, texts[i].view());
    }
    out += ']';
}

void appendBase64(std::string& out, std::span<const uint8_t> bytes)
{
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The +2 reserves room for the quotes that wrap the encoded bytes.
    out.reserve(out.size() + base64Length(bytes.size()) + 2);
    out += '"';
    size_t i = 0;
    // i never passes bytes.size(), so the unsigned subtraction cannot wrap. The loop takes whole
    // 3-byte groups only.
    for (; bytes.size() - i >= 3; i += 3) {
        const uint32_t group = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        out += ALPHABET[group >> 18 & 0x3F];
        out += ALPHABET[group >> 12 & 0x3F];
        out += ALPHABET[group >> 6 & 0x3F];
        out += ALPHABET[group & 0x3F];
    }
    const size_t left = bytes.size() - i;
    if (left > 0) {
        // A remaining 1 or 2 bytes are placed high in a 24-bit group and padded with '='. Example:
        // the single byte FF gives group FF0000, then indices 63 and 48, written as "/w==".
        const uint32_t group = uint32_t(bytes[i]) << 16 | (left == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
        out += ALPHABET[group >> 18 & 0x3F];
        out += ALPHABET[group >> 12 & 0x3F];
        out += left == 2 ? ALPHABET[group >> 6 & 0x3F] : '=';
        out += '=';
    }
    out += '"';
}

String cameraModelJson(const CameraModelRow& row)
{
    // Each builder writes its members in the order of the calls, with the names the server's
    // listings read.
    return Body(128).text("uuid", row.uuid).text("make", row.make).text("model", row.model).finish();
}

String cameraJson(const CameraRow& row)
{
    // shutter_count is written unsigned while the two forgotten times are written signed.
    return Body(128)
        .text("uuid", row.uuid)
        .text("model_uuid", row.modelUuid)
        .text("serial", row.serial)
        .u64("shutter_count", row.shutterCount)
        .i64("forgotten_at", row.forgottenAt)
        .i64("forgotten_updated_at", row.forgottenUpdatedAt)
        .finish();
}

String cameraSeqnumJson(const CameraSeqnumRow& row)
{
    return Body(128)
        .text("camera_uuid", row.cameraUuid)
        .u64("next_seqnum", row.nextSeqnum)
        .i64("updated_at", row.updatedAt)
        .finish();
}

String nodeJson(const NodeRow& row, std::span<const String> cameraUuids)
{
    return Body(256)
        .text("uuid", row.uuid)
        .text("name", row.name)
        .text("platform", row.platform)
        .text("app_version", row.appVersion)
        .i64("first_seen_at", row.firstSeenAt)
        .i64("last_seen_at", row.lastSeenAt)
        .texts("cameras", cameraUuids)
        .finish();
}

String photoJson(const PhotoRow& row, std::span<const String> tags)
{
    // Tags come from the caller rather than the row and are written as one array of texts.
    return Body(256)
        .text("uuid", row.uuid)
        .text("camera_uuid", row.cameraUuid)
        .u64("seqnum", row.seqnum)
        .text("camera_filename", row.cameraFilename)
        .i64("captured_at", row.capturedAt)
        .i64("recorded_at", row.recordedAt)
        .u32("width", row.width)
        .u32("height", row.height)
        .texts("tags", tags)
        .i64("deleted_at", row.deletedAt)
        .i64("files_deleted_at", row.filesDeletedAt)
        .i32("origin", row.origin)
        .finish();
}

String photoSessionJson(const PhotoSessionRow& row)
{
    return Body(160)
        .text("photo_uuid", row.photoUuid)
        .text("session_uuid", row.sessionUuid)
        .i64("updated_at", row.updatedAt)
        .finish();
}

String ratingJson(const RatingRow& row)
{
    return Body(128)
        .text("photo_uuid", row.photoUuid)
        .i32("rating", row.rating)
        .i64("updated_at", row.updatedAt)
        .i64("culled_at", row.culledAt)
        .i64("culled_updated_at", row.culledUpdatedAt)
        .finish();
}

String histogramJson(const HistogramRow& row)
{
    // Reserved up front for the four count arrays appended below, which keeps the buffer from
    // being reallocated member by member.
    Body body(12000);
    body.text("photo_uuid", row.photoUuid).u32("total", row.total);
    // The channels are written in this order: red, green, blue, luma.
    const std::array<std::pair<std::string_view, const std::vector<uint32_t>*>, 4> channels{{
        {"red", &row.red},
        {"green", &row.green},
        {"blue", &row.blue},
        {"luma", &row.luma},
    }};
    for (const auto& [name, counts] : channels)
        body.u32s(name, *counts);
    return body.finish();
}

String renditionJson(const RenditionRow& row, std::span<const uint8_t> bytes)
{
    // Sized for the base64 payload plus room for the metadata members.
    Body body(base64Length(bytes.size()) + 256);
    body.text("photo_uuid", row.photoUuid)
        .text("kind", row.kind)
        .i32("format", row.format)
        .u64("byte_size", row.byteSize)
        .u32("width", row.width)
        .u32("height", row.height)
        .text("content_hash", row.contentHash)
        .text("camera_filename", row.cameraFilename);
    // With no bytes the "bytes" member is left out altogether, so the body carries the rendition's
    // description alone.
    if (!bytes.empty())
        body.base64("bytes", bytes);
    return body.finish();
}

String renditionReleaseJson(const String& photoUuid, std::span<const String> kinds)
{
    // The reserve grows by 32 characters for each kind named.
    return Body(32 * kinds.size() + 64).text("photo_uuid", photoUuid).texts("kinds", kinds).finish();
}

String captureSessionJson(const CaptureSessionRow& row, std::span<const String> tags)
{
    return Body(256)
        .text("uuid", row.uuid)
        .u32("number", row.number)
        .text("name", row.name)
        .text("photographer", row.photographer)
        .i64("started_at", row.startedAt)
        .i64("deleted_at", row.deletedAt)
        .texts("tags", tags)
        .finish();
}

String tagJson(const TagRow& row)
{
    // The target enum goes through int64_t into i32, which writes it as a signed number.
    return Body(192)
        .i32("target", static_cast<int64_t>(row.target))
        .text("target_uuid", row.targetUuid)
        .text("tag", row.tag)
        .i64("created_at", row.createdAt)
        .i64("deleted_at", row.deletedAt)
        .finish();
}

// Searches the raw text instead of parsing it: the first place the quoted key appears is taken, at
// any depth. Only an unsigned run of digits is read.
std::optional<int64_t> jsonIntegerField(std::string_view text, std::string_view key)
{
    std::string quoted;
    quoted.reserve(key.size() + 2);
    quoted += '"';
    quoted += key;
    quoted += '"';
    const size_t found = text.find(quoted);
    if (found == std::string_view::npos)
        return std::nullopt;
    size_t at = found + quoted.size();
    const auto skipBlanks = [&] {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
            ++at;
    };
    skipBlanks();
    // Blanks may stand on either side of the ':'. An occurrence of the key without a ':' after it
    // gives none.
    if (at >= text.size() || text[at] != ':')
        return std::nullopt;
    ++at;
    skipBlanks();
    // A '-' or any non-digit after the colon gives none. The digits end at the first non-digit, so
    // 3.5 reads as 3.
    if (at >= text.size() || text[at] < '0' || text[at] > '9')
        return std::nullopt;
    constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const int64_t digit = text[at] - '0';
        // Stops before overflow. 9223372036854775807 is read whole, while 9223372036854775808
        // fails at its last digit and gives none.
        if (value > (MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace zq
