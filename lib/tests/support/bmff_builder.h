// ISO base media fixtures: boxes of every size kind, CR3 layouts (CMT blocks, THMB, PRVW, JPEG
// and HEVC tracks) and HEIF item structures (pitm, iinf/infe, iloc of any version and field
// size, iprp/ipco/ipma, iref), all with honest offsets. Test-only; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/byte_writer.h"

namespace zqtest {

Blob box(std::string_view type, std::span<const uint8_t> payload);
Blob box64(std::string_view type, std::span<const uint8_t> payload);    // size 1, 64-bit size
Blob boxToEnd(std::string_view type, std::span<const uint8_t> payload); // size 0
Blob fullBox(std::string_view type, uint8_t version, uint32_t flags, std::span<const uint8_t> payload);
Blob uuidBox(std::string_view uuidHex, std::span<const uint8_t> payload);
Blob ftyp(std::string_view major, const std::vector<std::string>& compatible);

// ---- CR3

constexpr std::string_view kCanonMetadataUuid = "85c0b687820f11e08111f4ce462b6a48";
constexpr std::string_view kCanonPreviewUuid = "eaf42b5e1c984b88b9fbb7dc406e4d16";

struct Cr3Picture {
    Cr3Picture() = default;
    Cr3Picture(Blob jpeg_, uint16_t width_, uint16_t height_) : jpeg(std::move(jpeg_)), width(width_), height(height_)
    {
    }

    Blob jpeg; // JPEG THMB or PRVW
    uint16_t width = 0;
    uint16_t height = 0;
    std::optional<uint32_t> declaredLength; // default: the JPEG's length
    // An HEVC picture instead (CISZ marker, hvcC and IMGD children).
    Blob hvcC;
    Blob hevc;
    uint8_t version = 0; // THMB: 0 puts the size at +4, 1 at +6 (HEVC thumbnails)
};

struct Cr3Track {
    Blob sample;        // the first (only) sample
    uint16_t width = 0; // visual sample entry
    uint16_t height = 0;
    bool sizeInTable = false; // stsz sample size 0 with one entry
    bool co64 = false;
    std::optional<uint64_t> offsetOverride; // a hostile chunk offset
    Blob hvcC;                              // in the sample entry (HEVC tracks)
    std::optional<uint32_t> gridTiles;      // GRID box: tile count
    uint8_t gridColumns = 1;
    uint8_t gridRows = 1;
};

struct Cr3Spec {
    Blob cmt1, cmt2, cmt3;
    std::optional<Cr3Picture> thmb;
    std::optional<Cr3Picture> prvw;
    std::vector<Cr3Track> tracks;
    bool prvwUuidPadding = true; // 8 bytes between the uuid and PRVW, as cameras write it
    bool mdat64 = false;
};
Blob buildCr3(const Cr3Spec& spec);

// ---- HEIF

struct HeifItemSpec {
    HeifItemSpec() = default;
    HeifItemSpec(uint32_t id_, std::string type_, Blob data_, std::vector<uint16_t> properties_ = {})
        : id(id_), type(std::move(type_)), data(std::move(data_)), properties(std::move(properties_))
    {
    }

    uint32_t id = 0;
    std::string type = "hvc1";
    Blob data;
    std::vector<uint16_t> properties; // 1-based ipco indexes
    uint16_t constructionMethod = 0;
    int extents = 1; // data split into this many extents (0: none)
    std::optional<uint64_t> offsetOverride;
};

struct HeifReference {
    std::string type;
    uint32_t from = 0;
    std::vector<uint32_t> to;
};

struct HeifSpec {
    std::optional<uint32_t> primary;
    uint8_t pitmVersion = 0;
    std::vector<HeifItemSpec> items;
    std::vector<Blob> properties; // whole property boxes
    std::vector<HeifReference> references;
    uint8_t irefVersion = 0;
    uint8_t iinfVersion = 0;
    uint8_t infeVersion = 2;
    uint8_t ilocVersion = 1;
    uint8_t offsetSize = 4;
    uint8_t lengthSize = 4;
    uint8_t baseOffsetSize = 0;
    uint8_t indexSize = 0;
    uint8_t ipmaVersion = 0;
    bool ipmaWide = false;
    bool mdat64 = false;
};
Blob buildHeif(const HeifSpec& spec);

Blob ispeProperty(uint32_t width, uint32_t height);
// A syntactically plausible hvcC box (configuration version 1, no parameter sets) for tests that
// need no decoding.
Blob fakeHvcC(size_t payloadBytes = 23);
// Exif item data: the 4-byte header offset, "Exif\0\0" and the TIFF.
Blob exifItemData(const Blob& tiff);

} // namespace zqtest
