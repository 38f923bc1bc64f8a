// ISO base media box walks. Every size read from the file is checked against the range in 64-bit
// arithmetic before the box is used; a box that does not fit ends its walk.
#include "imaging/isobmff.h"

namespace zq {

namespace {

// The depth limits bound the recursion into nested boxes, and kMaxIspe bounds the growth of the
// size list.
constexpr int kFindBoxMaxDepth = 7;
constexpr int kIspeMaxDepth = 8;
constexpr size_t kMaxIspe = 4096;

bool isPrintable(uint8_t c)
{
    return c >= 0x20 && c <= 0x7E;
}

// A 32-bit box header at `at` that ends inside `end` and has a printable type.
bool plausibleBox(const ByteReader& r, uint64_t at, uint64_t end)
{
    // at > end is tested first so that end - at cannot wrap below zero.
    if (at > end || end - at < 8)
        return false;
    // An unreadable size reads as 0 and so fails the size test.
    const uint32_t size = r.u32(at).value_or(0);
    if (size < 8 || size > end - at)
        return false;
    for (uint64_t i = 4; i < 8; ++i) {
        if (!isPrintable(r.u8(at + i).value_or(0)))
            return false;
    }
    return true;
}

void collectIspe(const ByteReader& r, ByteRange range, int depth, std::vector<ImageSize>& out)
{
    if (depth > kIspeMaxDepth)
        return;
    isoBmffWalk(r, range, [&](const BoxHeader& b) {
        if (b.type == fourcc("meta")) {
            // meta is a full box: its children start after 4 bytes of version and flags, which
            // must be present.
            if (b.size >= b.headerSize + 4)
                collectIspe(r, {b.payload() + 4, b.end()}, depth + 1, out);
        } else if (b.type == fourcc("iprp") || b.type == fourcc("ipco")) {
            collectIspe(r, b.payloadRange(), depth + 1, out);
        } else if (b.type == fourcc("ispe") && b.size - b.headerSize >= 12 && out.size() < kMaxIspe) {
            out.push_back({r.u32(b.payload() + 4).value_or(0), r.u32(b.payload() + 8).value_or(0), true});
        }
        return true;
    });
}

} // namespace

std::optional<BoxHeader> isoBmffReadBox(const ByteReader& r, uint64_t pos, uint64_t end)
{
    if (end > r.size() || pos > end || end - pos < 8)
        return std::nullopt;
    BoxHeader b;
    b.start = pos;
    b.type = r.u32(pos + 4).value_or(0);
    const uint32_t size32 = r.u32(pos).value_or(0);
    // Size 1 means a 64-bit size follows the type, making a 16-byte header; size 0 means the box
    // runs to the end of the range.
    if (size32 == 1) {
        if (end - pos < 16)
            return std::nullopt;
        b.size = r.u64(pos + 8).value_or(0);
        b.headerSize = 16;
    } else if (size32 == 0) {
        b.size = end - pos;
        b.headerSize = 8;
    } else {
        b.size = size32;
        b.headerSize = 8;
    }
    // This also rejects a 64-bit size below 16; with size at most end - pos, end() cannot
    // overflow.
    if (b.size < b.headerSize || b.size > end - pos)
        return std::nullopt;
    return b;
}

std::optional<BoxHeader> isoBmffReadBox32(const ByteReader& r, uint64_t pos, uint64_t end)
{
    if (end > r.size() || pos > end || end - pos < 8)
        return std::nullopt;
    const uint32_t size = r.u32(pos).value_or(0);
    if (size < 8 || size > end - pos)
        return std::nullopt;
    BoxHeader b;
    b.start = pos;
    b.size = size;
    b.headerSize = 8;
    b.type = r.u32(pos + 4).value_or(0);
    return b;
}

std::optional<uint64_t> isoBmffUuidChildren(const ByteReader& r, const BoxHeader& uuid)
{
    const uint64_t p = uuid.payload();
    // Children follow the 16-byte uuid, or in some boxes 8 further bytes: for a box at 0 with an
    // 8-byte header, they start at 24, or else at 32.
    if (plausibleBox(r, p + 16, uuid.end()))
        return p + 16;
    if (uuid.end() >= p + 32 && plausibleBox(r, p + 24, uuid.end()))
        return p + 24;
    return std::nullopt;
}

bool isoBmffIsFtyp(const ByteReader& r)
{
    // Only the first box is checked: its type sits at bytes 4 to 7.
    return r.size() >= 8 && r.matches(4, "ftyp");
}

ByteRange isoBmffFindBox(const ByteReader& r, ByteRange range, uint32_t type, int depth)
{
    if (depth >= kFindBoxMaxDepth)
        return {};
    ByteRange found;
    bool done = false;
    // Only mdia, minf and stbl are entered, and other boxes are passed over whole. A match whose
    // payload is empty yields an empty range, the same as no match, and an empty nested match does
    // not stop the walk.
    isoBmffWalk(r, range, [&](const BoxHeader& b) {
        if (b.type == type) {
            found = b.payloadRange();
            done = true;
            return false;
        }
        if (b.type == fourcc("mdia") || b.type == fourcc("minf") || b.type == fourcc("stbl")) {
            const ByteRange inner = isoBmffFindBox(r, b.payloadRange(), type, depth + 1);
            if (!inner.empty()) {
                found = inner;
                done = true;
                return false;
            }
        }
        return true;
    });
    return done ? found : ByteRange{};
}

std::vector<ImageSize> isoBmffIspeSizes(ByteView file)
{
    std::vector<ImageSize> out;
    const ByteReader r(file);
    if (!isoBmffIsFtyp(r))
        return out;
    collectIspe(r, {0, r.size()}, 0, out);
    return out;
}

} // namespace zq
