// Builds TIFF structures in memory (II or MM): IFD chains, inline and out-of-line values, Exif
// IFD and SubIFD pointers, blobs such as embedded JPEGs, maker-note IFDs whose offsets count
// from the main header. Hostile shapes (loops, bad offsets) are written with raw entries.
// Test-only; one builder per thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "support/byte_writer.h"

namespace zqtest {

class TiffBuilder {
public:
    explicit TiffBuilder(zq::Endian endian = zq::Endian::Little) : m_endian(endian) {}

    zq::Endian endian() const { return m_endian; }

    // A new IFD; the first one made is IFD0 unless firstIfd says otherwise.
    int ifd();
    void firstIfd(int ifd) { m_first = ifd; }
    void firstIfdRaw(uint32_t offset)
    {
        m_firstRaw = offset;
        m_hasFirstRaw = true;
    }
    void next(int ifd, int target);
    void nextRaw(int ifd, uint32_t offset);

    // count includes the terminating NUL.
    void ascii(int ifd, uint16_t tag, std::string_view text);
    void shorts(int ifd, uint16_t tag, const std::vector<uint16_t>& values);
    void longs(int ifd, uint16_t tag, const std::vector<uint32_t>& values);
    void undefined(int ifd, uint16_t tag, const Blob& bytes);
    // An entry written exactly as given: nothing is placed for its value.
    void raw(int ifd, uint16_t tag, uint16_t type, uint32_t count, uint32_t valueField);

    // LONG entries resolved at build time.
    void pointer(int ifd, uint16_t tag, int target);        // e.g. 34665 ExifIFD
    void subIfds(int ifd, const std::vector<int>& targets); // 330
    void blobOffset(int ifd, uint16_t tag, int blob);       // e.g. 513, 273
    void blobLength(int ifd, uint16_t tag, int blob);       // e.g. 514, 279
    // Tag 37500 (UNDEFINED) covering IFD `target` and its data: a Canon-style maker note.
    void makerNoteIfd(int ifd, int target);

    int blob(Blob bytes);

    Blob build() const;
    // Positions in the built TIFF (valid for any build; the layout does not depend on values).
    uint32_t ifdOffset(int ifd) const;
    uint32_t blobPosition(int blob) const;

private:
    enum class Kind { Data, Raw, IfdPtr, SubIfds, BlobOff, BlobLen, MakerIfd };
    struct Entry {
        uint16_t tag = 0;
        uint16_t type = 0;
        uint32_t count = 0;
        Kind kind = Kind::Data;
        Blob data;
        uint32_t raw = 0;
        std::vector<int> targets;
    };
    struct Ifd {
        std::vector<Entry> entries;
        int next = -1;
        uint32_t nextRaw = 0;
        bool hasNextRaw = false;
    };
    struct Layout {
        std::vector<uint32_t> ifdAt;
        std::vector<uint32_t> ifdRegion;
        std::vector<uint32_t> blobAt;
        uint32_t total = 0;
    };
    Layout layout() const;
    static uint32_t dataBytes(const Entry& e);
    void add(int ifd, Entry e);
    static Entry make(uint16_t tag, uint16_t type, uint32_t count, Kind kind, Blob data = {});

    zq::Endian m_endian;
    std::vector<Ifd> m_ifds;
    std::vector<Blob> m_blobs;
    int m_first = 0;
    uint32_t m_firstRaw = 0;
    bool m_hasFirstRaw = false;
};

} // namespace zqtest
