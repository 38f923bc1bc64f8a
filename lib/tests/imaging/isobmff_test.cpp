// ISO-BMFF box reading: size kinds, bounds, depth, uuid children and ispe sizes.
#include <gtest/gtest.h>

#include "imaging/image_size.h"
#include "imaging/isobmff.h"
#include "support/bmff_builder.h"

namespace {

using zqtest::Blob;
using zqtest::ByteWriter;

// Tests ISO-BMFF box handling on bytes built with ByteWriter and the box helpers: the box walker,
// the box finder, uuid child offsets and the ispe size probe for HEIF. walkTypes runs isoBmffWalk
// over the whole file and records each box's type. It reads the type from the four bytes after the
// size field at the box start, and returns true so that the walk goes on. The cases compare lists
// of types, so a box that ends the walk shows as the list of types before it.
std::vector<std::string> walkTypes(const Blob& file)
{
    std::vector<std::string> types;
    const zq::ByteReader r(file);
    zq::isoBmffWalk(r, {0, r.size()}, [&](const zq::BoxHeader& b) {
        types.push_back(std::string(reinterpret_cast<const char*>(file.data() + b.start + 4), 4));
        return true;
    });
    return types;
}

TEST(IsoBmffBoxes, SizeKindsAndLimits)
{
    const Blob p(5, 0x11);
    struct Case {
        const char* name;
        Blob file;
        std::vector<std::string> types;
    };
    ByteWriter huge;
    // Size 1 means a 64-bit size follows the type; this one is close to 2^64 and far past the
    // view.
    huge.u32(1).text("big!").u64(0xFFFFFFFFFFFFFFF0ull);
    ByteWriter small64;
    // A 64-bit size of 12 is smaller than the 16-byte header that such a box needs.
    small64.u32(1).text("tiny").u64(12);
    ByteWriter beyond;
    // 4096 runs far past the 8 bytes that are actually present.
    beyond.u32(4096).text("long");
    ByteWriter tooSmall;
    // 7 is below the 8-byte minimum header.
    tooSmall.u32(7).text("bad!");
    // boxToEnd's box runs to the end of the range, so it has to come last.
    const Case cases[] = {
        {"32-bit, 64-bit and to-end sizes",
         zqtest::concat({zqtest::box("aaaa", p), zqtest::box64("bbbb", p), zqtest::boxToEnd("cccc", p)}),
         {"aaaa", "bbbb", "cccc"}},
        {"a 64-bit size beyond the view is refused, not truncated",
         zqtest::concat({zqtest::box("aaaa", p), huge.out(), zqtest::box("zzzz", p)}),
         {"aaaa"}},
        {"a 64-bit size smaller than its 16-byte header", zqtest::concat({small64.out(), zqtest::box("zzzz", p)}), {}},
        {"a box running past the range ends the walk",
         zqtest::concat({zqtest::box("aaaa", p), beyond.out()}),
         {"aaaa"}},
        {"a size below 8 ends the walk", zqtest::concat({tooSmall.out(), zqtest::box("zzzz", p)}), {}},
        {"fewer than 8 bytes left", zqtest::concat({zqtest::box("aaaa", p), Blob(7, 0)}), {"aaaa"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(walkTypes(c.file), c.types);
    }
}

TEST(IsoBmffBoxes, FindBoxDescendsOnlyIntoTrackContainersAndStopsAtDepth)
{
    const Blob target = zqtest::box("stsz", Blob(12, 1));
    // Seven alternating stbl and minf wrappers put stsz too deep for the finder's depth limit.
    Blob nested = target;
    for (int i = 0; i < 7; ++i)
        nested = zqtest::box(i % 2 ? "minf" : "stbl", nested);
    const zq::ByteReader deep(nested);
    EXPECT_TRUE(zq::isoBmffFindBox(deep, {0, deep.size()}, zq::fourcc("stsz")).empty()) << "depth limit";
    // stsz three containers down is found. The range is its 12-byte payload without the 8-byte
    // header, 12 of its 20 bytes.
    Blob shallow = zqtest::box("mdia", zqtest::box("minf", zqtest::box("stbl", target)));
    const zq::ByteReader r(shallow);
    const zq::ByteRange got = zq::isoBmffFindBox(r, {0, r.size()}, zq::fourcc("stsz"));
    EXPECT_EQ(got.size(), 12u);
    // The finder does not go into udta, so the same stsz is not found there.
    const Blob other = zqtest::box("udta", target);
    const zq::ByteReader o(other);
    EXPECT_TRUE(zq::isoBmffFindBox(o, {0, o.size()}, zq::fourcc("stsz")).empty());
}

TEST(IsoBmffBoxes, UuidChildrenAt16Or24)
{
    const Blob child = zqtest::box("PRVW", Blob(20, 0));
    ByteWriter pad;
    // These eight bytes of padding come before the child in the preview uuid box.
    pad.u32(0).u32(1);
    const Blob at16 = zqtest::uuidBox(zqtest::kCanonMetadataUuid, child);
    const Blob at24 = zqtest::uuidBox(zqtest::kCanonPreviewUuid, zqtest::concat({pad.out(), child}));
    const Blob none = zqtest::uuidBox(zqtest::kCanonPreviewUuid, Blob(40, 0xFF));
    // The child starts at 8 header bytes + 16 uuid bytes = 24 for the metadata uuid, and at 24 + 8
    // padding bytes = 32 for the preview uuid. 40 bytes of 0xFF hold no child, which gives
    // nullopt.
    for (const auto& [blob, want] :
         std::vector<std::pair<Blob, std::optional<uint64_t>>>{{at16, 24}, {at24, 32}, {none, std::nullopt}}) {
        const zq::ByteReader r(blob);
        const auto b = zq::isoBmffReadBox(r, 0, r.size());
        ASSERT_TRUE(b);
        EXPECT_EQ(zq::isoBmffUuidChildren(r, *b), want);
    }
}

TEST(IsoBmffSize, LargestIspeWinsAndTheLaterAmongEquals)
{
    // Builds only ftyp and meta > iprp > ipco with the given ispe properties and no items, so the
    // probe can only use the ispe sizes.
    auto heifWithIspe = [](std::vector<std::pair<uint32_t, uint32_t>> sizes) {
        Blob ipco;
        for (auto [w, h] : sizes) {
            const Blob p = zqtest::ispeProperty(w, h);
            ipco.insert(ipco.end(), p.begin(), p.end());
        }
        const Blob meta = zqtest::fullBox("meta", 0, 0, zqtest::box("iprp", zqtest::box("ipco", ipco)));
        return zqtest::concat({zqtest::ftyp("heic", {"mif1"}), meta});
    };
    std::vector<std::pair<uint32_t, uint32_t>> grid{{320, 240}};
    // 48 tile-sized 512x512 entries lie between the others. 4032x3024 = 12,192,768 pixels beats
    // 512x512 = 262,144 wherever it sits in the list.
    for (int i = 0; i < 48; ++i)
        grid.emplace_back(512, 512);
    grid.emplace_back(4032, 3024);
    const zq::ImageSize g = zq::probeImageSize(heifWithIspe(grid));
    EXPECT_EQ(g.width, 4032u);
    EXPECT_EQ(g.height, 3024u);
    // Both sizes have 24,000,000 pixels, and the later one, 4000x6000, is expected.
    const zq::ImageSize eq = zq::probeImageSize(heifWithIspe({{6000, 4000}, {4000, 6000}}));
    EXPECT_EQ(eq.width, 4000u) << "among equal pixel counts the later one";
    EXPECT_EQ(eq.height, 6000u);
    // With no ispe at all the size is not found.
    EXPECT_FALSE(zq::probeImageSize(heifWithIspe({})).found);
}

} // namespace
