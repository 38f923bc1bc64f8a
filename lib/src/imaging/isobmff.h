// Reading ISO base media file boxes (the container of HEIF and CR3) in place: box headers,
// walks, the uuid-wrapped children of CR3 files and the ispe sizes. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "imaging/image_types.h"

namespace zq {

constexpr uint32_t fourcc(const char (&t)[5])
{
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
           uint32_t(uint8_t(t[3]));
}

struct BoxHeader {
    uint64_t start = 0;
    uint64_t headerSize = 0;
    uint64_t size = 0;
    uint32_t type = 0;
    uint64_t payload() const { return start + headerSize; }
    uint64_t end() const { return start + size; }
    ByteRange payloadRange() const { return {payload(), end()}; }
};

// The box starting at `pos` inside [pos, end): 32-bit, 64-bit (size 1) and to-end (size 0)
// sizes. Nothing when fewer than 8 bytes remain or the box does not fit the range.
std::optional<BoxHeader> isoBmffReadBox(const ByteReader& r, uint64_t pos, uint64_t end);

// Like isoBmffReadBox but only 32-bit sizes of at least 8 are accepted.
std::optional<BoxHeader> isoBmffReadBox32(const ByteReader& r, uint64_t pos, uint64_t end);

// Calls visit(box) for each box of [range) in order; visit returns false to stop.
template <typename Visit> void isoBmffWalk(const ByteReader& r, ByteRange range, Visit&& visit)
{
    uint64_t pos = range.begin;
    const uint64_t end = range.end < r.size() ? range.end : r.size();
    while (pos <= end && end - pos >= 8) {
        const auto box = isoBmffReadBox(r, pos, end);
        if (!box || !visit(*box))
            return;
        pos = box->end();
    }
}

// Where the children of a uuid box start (a plausible box header at payload + 16, else at
// payload + 24); nothing when neither holds one.
std::optional<uint64_t> isoBmffUuidChildren(const ByteReader& r, const BoxHeader& uuid);

bool isoBmffIsFtyp(const ByteReader& r);

// The payload of the first box of `type` in [range), looking inside mdia, minf and stbl.
ByteRange isoBmffFindBox(const ByteReader& r, ByteRange range, uint32_t type, int depth = 0);

// Every ispe property's size, in file order.
std::vector<ImageSize> isoBmffIspeSizes(ByteView file);

} // namespace zq
