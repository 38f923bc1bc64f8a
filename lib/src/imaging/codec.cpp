// The codec layer over TurboJPEG and libheif (opened at its first use). Each thread keeps its own TurboJPEG handles in
// thread-local storage (TurboJPEG handles are not shared between threads); libheif contexts live
// for one call. Sizes declared by the file are checked against kMaxDecodePixels before decoding.
#include "imaging/codec.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include <libheif/heif.h>
#include <turbojpeg.h>

#include "base/log.h"
#include "imaging/heif.h"
#include "imaging/image_size.h"
#include "imaging/isobmff.h"
#include "imaging/resample.h"
#include "imaging/scratch.h"

namespace zq {

namespace {

// libheif's own per-side limit, kept at its documented default so that files we refuse by area
// are also refused by libheif's parser before it allocates.
constexpr int kHeifMaxSide = 32768;
// Bounds the work on files that list absurd numbers of images.
constexpr int kMaxListedImages = 256;

struct ThreadCodecs {
    tjhandle compressor = nullptr;
    tjhandle decompressor = nullptr;
    std::unique_ptr<BufferPool> scratch;
    bool keepScratch = false;

    ~ThreadCodecs() { release(); }
    void release()
    {
        if (compressor)
            tjDestroy(compressor);
        if (decompressor)
            tjDestroy(decompressor);
        compressor = nullptr;
        decompressor = nullptr;
        scratch.reset();
        keepScratch = false;
    }
};

thread_local ThreadCodecs t_codecs;

tjhandle compressor()
{
    if (!t_codecs.compressor)
        t_codecs.compressor = tjInitCompress();
    return t_codecs.compressor;
}

tjhandle decompressor()
{
    if (!t_codecs.decompressor)
        t_codecs.decompressor = tjInitDecompress();
    return t_codecs.decompressor;
}

std::atomic<bool> g_heifEnabled{true};
std::atomic<uint64_t> g_jpegDecodes{0};

// libheif is opened at the first HEIF picture, not when the program starts: loading it and the
// codecs it links costs every process some 30-40 ms, and most processes never meet such a file.
#define ZQ_HEIF_FUNCTIONS(X)                        \
    X(heif_context_alloc)                           \
    X(heif_context_free)                            \
    X(heif_context_get_image_handle)                \
    X(heif_context_get_list_of_top_level_image_IDs) \
    X(heif_context_get_number_of_top_level_images)  \
    X(heif_context_get_primary_image_ID)            \
    X(heif_context_read_from_memory_without_copy)   \
    X(heif_context_set_maximum_image_size_limit)    \
    X(heif_decode_image)                            \
    X(heif_decoding_options_alloc)                  \
    X(heif_decoding_options_free)                   \
    X(heif_have_decoder_for_format)                 \
    X(heif_image_get_bits_per_pixel_range)          \
    X(heif_image_get_height)                        \
    X(heif_image_get_plane_readonly)                \
    X(heif_image_get_width)                         \
    X(heif_image_handle_get_height)                 \
    X(heif_image_handle_get_list_of_thumbnail_IDs)  \
    X(heif_image_handle_get_number_of_thumbnails)   \
    X(heif_image_handle_get_thumbnail)              \
    X(heif_image_handle_get_width)                  \
    X(heif_image_handle_release)                    \
    X(heif_image_release)                           \
    X(heif_init)

struct HeifApi {
#define ZQ_HEIF_POINTER(name) decltype(&::name) name = nullptr;
    ZQ_HEIF_FUNCTIONS(ZQ_HEIF_POINTER)
#undef ZQ_HEIF_POINTER
};

// Null when the library or a function of it is missing: HEIF pictures are then not decoded.
const HeifApi* heifApi()
{
    static const HeifApi* const api = []() -> const HeifApi* {
        void* library = dlopen(ZQ_LIBHEIF_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* why = dlerror();
            logFormat(ZQ_LOG_WARNING, "imaging: HEIF pictures cannot be decoded - {}", why ? why : ZQ_LIBHEIF_SONAME);
            return nullptr;
        }
        static HeifApi loaded;
        bool complete = true;
#define ZQ_HEIF_RESOLVE(name)                                                 \
    loaded.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
    complete = complete && loaded.name != nullptr;
        ZQ_HEIF_FUNCTIONS(ZQ_HEIF_RESOLVE)
#undef ZQ_HEIF_RESOLVE
        if (!complete) {
            logFormat(ZQ_LOG_WARNING, "imaging: HEIF pictures cannot be decoded - {} lacks a function",
                      ZQ_LIBHEIF_SONAME);
            return nullptr;
        }
        loaded.heif_init(nullptr);
        return &loaded;
    }();
    return api;
}

// Only on roads that hasHeifDecoder() has let through.
const HeifApi& heif()
{
    return *heifApi();
}

struct HeifContextFree {
    void operator()(heif_context* c) const { heif().heif_context_free(c); }
};
struct HeifHandleFree {
    void operator()(heif_image_handle* h) const { heif().heif_image_handle_release(h); }
};
struct HeifImageFree {
    void operator()(heif_image* i) const { heif().heif_image_release(i); }
};
struct HeifOptionsFree {
    void operator()(heif_decoding_options* o) const { heif().heif_decoding_options_free(o); }
};
using HeifHandle = std::shared_ptr<heif_image_handle>;

struct ListedImage {
    HeifHandle handle;
    uint64_t pixels = 0;
    bool primary = false;
    bool thumbnail = false;
};

HeifHandle wrapHandle(heif_image_handle* h)
{
    return HeifHandle(h, HeifHandleFree{});
}

bool isIspeSize(const std::vector<ImageSize>& sizes, int w, int h)
{
    // libheif reports sizes after rotation, so a rotated thumbnail matches its ispe transposed.
    return std::any_of(sizes.begin(), sizes.end(), [&](const ImageSize& s) {
        return (int64_t(s.width) == w && int64_t(s.height) == h) || (int64_t(s.width) == h && int64_t(s.height) == w);
    });
}

std::vector<ListedImage> listImages(heif_context* ctx, ByteView file)
{
    std::vector<ListedImage> out;
    const std::vector<ImageSize> ispe = isoBmffIspeSizes(file);
    heif_item_id primaryId = 0;
    const bool hasPrimary = heif().heif_context_get_primary_image_ID(ctx, &primaryId).code == heif_error_Ok;
    const int count = std::min(heif().heif_context_get_number_of_top_level_images(ctx), kMaxListedImages);
    if (count <= 0)
        return out;
    std::vector<heif_item_id> ids(static_cast<size_t>(count));
    const int got = heif().heif_context_get_list_of_top_level_image_IDs(ctx, ids.data(), count);
    ids.resize(static_cast<size_t>(std::clamp(got, 0, count)));
    // The primary first, as the frame order of other decoders has it.
    std::stable_partition(ids.begin(), ids.end(), [&](heif_item_id id) { return hasPrimary && id == primaryId; });
    for (const heif_item_id id : ids) {
        heif_image_handle* raw = nullptr;
        if (heif().heif_context_get_image_handle(ctx, id, &raw).code != heif_error_Ok || !raw)
            continue;
        const HeifHandle handle = wrapHandle(raw);
        const int w = heif().heif_image_handle_get_width(raw), h = heif().heif_image_handle_get_height(raw);
        if (w > 0 && h > 0)
            out.push_back({handle, uint64_t(w) * uint64_t(h), hasPrimary && id == primaryId, false});
        const int thumbs = std::min(heif().heif_image_handle_get_number_of_thumbnails(raw), kMaxListedImages);
        if (thumbs <= 0)
            continue;
        std::vector<heif_item_id> thumbIds(static_cast<size_t>(thumbs));
        const int gotThumbs = heif().heif_image_handle_get_list_of_thumbnail_IDs(raw, thumbIds.data(), thumbs);
        for (int t = 0; t < std::clamp(gotThumbs, 0, thumbs); ++t) {
            heif_image_handle* th = nullptr;
            if (heif().heif_image_handle_get_thumbnail(raw, thumbIds[size_t(t)], &th).code != heif_error_Ok || !th)
                continue;
            const HeifHandle thumb = wrapHandle(th);
            const int tw = heif().heif_image_handle_get_width(th), tht = heif().heif_image_handle_get_height(th);
            if (tw > 0 && tht > 0 && isIspeSize(ispe, tw, tht))
                out.push_back({thumb, uint64_t(tw) * uint64_t(tht), false, true});
        }
        if (out.size() >= size_t(kMaxListedImages))
            break;
    }
    return out;
}

const ListedImage* pickImage(const std::vector<ListedImage>& list, DecodeMode mode)
{
    if (list.empty())
        return nullptr;
    const ListedImage* best = nullptr;
    switch (mode) {
    case DecodeMode::Smallest:
        for (const ListedImage& e : list) {
            if (!best || e.pixels < best->pixels)
                best = &e;
        }
        return best;
    case DecodeMode::LargestPreview:
        for (const ListedImage& e : list) {
            if (!e.primary && !e.thumbnail && (!best || e.pixels > best->pixels))
                best = &e;
        }
        if (best)
            return best;
        break;
    case DecodeMode::Primary:
        break;
    }
    for (const ListedImage& e : list) {
        if (e.primary)
            return &e;
    }
    return &list.front();
}

// The decoded picture's size after the file's own size is applied: a decoder may hand out the
// padded coded size, which the probed (ispe) size trims from the top-left.
void cropSize(ByteView file, uint32_t& width, uint32_t& height)
{
    const ImageSize probed = probeImageSize(file);
    if (!probed.found)
        return;
    const bool wider = probed.width != 0 && probed.width < width;
    const bool taller = probed.height != 0 && probed.height < height;
    if (!wider && !taller)
        return;
    // A picture turned a quarter by the file's rotation fits its size transposed: nothing to trim.
    if (width <= probed.height && height <= probed.width)
        return;
    if (wider)
        width = probed.width;
    if (taller)
        height = probed.height;
}

RgbImage decodeHandle(heif_image_handle* handle, ByteView file)
{
    const int hw = heif().heif_image_handle_get_width(handle), hh = heif().heif_image_handle_get_height(handle);
    if (hw <= 0 || hh <= 0 || uint64_t(hw) * uint64_t(hh) > kMaxDecodePixels)
        return {};
    std::unique_ptr<heif_decoding_options, HeifOptionsFree> options(heif().heif_decoding_options_alloc());
    if (!options)
        return {};
    options->convert_hdr_to_8bit = 1;
    heif_image* raw = nullptr;
    if (heif().heif_decode_image(handle, &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGB, options.get()).code !=
            heif_error_Ok ||
        !raw)
        return {};
    std::unique_ptr<heif_image, HeifImageFree> image(raw);
    const int w = heif().heif_image_get_width(raw, heif_channel_interleaved);
    const int h = heif().heif_image_get_height(raw, heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane = heif().heif_image_get_plane_readonly(raw, heif_channel_interleaved, &stride);
    if (!plane || w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) > kMaxDecodePixels || stride < w * 3 ||
        heif().heif_image_get_bits_per_pixel_range(raw, heif_channel_interleaved) != 8)
        return {};
    uint32_t width = uint32_t(w), height = uint32_t(h);
    cropSize(file, width, height);
    const size_t row = size_t(width) * 3;
    std::vector<uint8_t> pixels(row * height);
    for (uint32_t y = 0; y < height; ++y)
        std::copy_n(plane + size_t(y) * size_t(stride), row, pixels.data() + size_t(y) * row);
    return {Bytes(std::move(pixels)), width, height, true};
}

RgbImage decodeHeifFile(ByteView file, DecodeMode mode)
{
    // libheif allocates a grid's canvas from its descriptor and a tile from its own size, whatever
    // size the handle reports: a file that declares any picture above the cap, or a grid whose
    // canvas we cannot read (libheif may read it otherwise), is not decoded.
    const std::optional<uint64_t> declared = heifLargestDeclaredPixels(file);
    if (!declared || *declared > kMaxDecodePixels)
        return {};
    std::unique_ptr<heif_context, HeifContextFree> ctx(heif().heif_context_alloc());
    if (!ctx)
        return {};
    heif().heif_context_set_maximum_image_size_limit(ctx.get(), kHeifMaxSide);
    if (heif().heif_context_read_from_memory_without_copy(ctx.get(), file.data(), file.size(), nullptr).code !=
        heif_error_Ok)
        return {};
    const std::vector<ListedImage> list = listImages(ctx.get(), file);
    const ListedImage* chosen = pickImage(list, mode);
    if (!chosen)
        return {};
    return decodeHandle(chosen->handle.get(), file);
}

// Reads bits most significant first; a read past the end leaves the reader failed.
class BitReader {
public:
    explicit BitReader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    bool ok() const { return m_ok; }
    uint64_t bits(unsigned n)
    {
        uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i) {
            if (m_pos >= uint64_t(m_bytes.size()) * 8) {
                m_ok = false;
                return 0;
            }
            v = v << 1 | ((m_bytes[size_t(m_pos >> 3)] >> (7 - (m_pos & 7))) & 1);
            ++m_pos;
        }
        return v;
    }
    void skip(uint64_t n)
    {
        const uint64_t total = uint64_t(m_bytes.size()) * 8;
        if (n > total - m_pos) {
            m_ok = false;
            m_pos = total;
        } else {
            m_pos += n;
        }
    }
    uint64_t ue()
    {
        unsigned zeros = 0;
        while (bits(1) == 0) {
            if (!m_ok || ++zeros > 32) {
                m_ok = false;
                return 0;
            }
        }
        return (uint64_t(1) << zeros) - 1 + bits(zeros);
    }

private:
    const std::vector<uint8_t>& m_bytes;
    uint64_t m_pos = 0;
    bool m_ok = true;
};

void hevcSkipProfileTierLevel(BitReader& b, unsigned maxSubLayersMinus1)
{
    b.skip(96);
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    for (unsigned i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = b.bits(1) != 0;
        levelPresent[i] = b.bits(1) != 0;
    }
    if (maxSubLayersMinus1 > 0) {
        for (unsigned i = maxSubLayersMinus1; i < 8; ++i)
            b.skip(2);
    }
    for (unsigned i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i])
            b.skip(88);
        if (levelPresent[i])
            b.skip(8);
    }
}

} // namespace

Bytes jpegEncode(ByteView rgb, uint32_t width, uint32_t height, int quality)
{
    if (width < 1 || width > 65535 || height < 1 || height > 65535 || rgb.size() != uint64_t(width) * height * 3)
        return {};
    tjhandle h = compressor();
    if (!h)
        return {};
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int q = std::clamp(quality, 1, 100);
    const int rc = tjCompress2(h, rgb.data(), int(width), 0, int(height), TJPF_RGB, &out, &size, TJSAMP_420, q, 0);
    Bytes result;
    if (rc == 0 && out && size > 0)
        result = Bytes(out, size);
    tjFree(out);
    return result;
}

ImageSize jpegHeaderSize(ByteView jpeg)
{
    tjhandle h = decompressor();
    if (!h || jpeg.empty())
        return {};
    int w = 0, ht = 0, subsamp = 0, colorspace = 0;
    const int rc =
        tjDecompressHeader3(h, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &w, &ht, &subsamp, &colorspace);
    // A header that was read with only a warning (stray bytes before a marker) still gives its size,
    // as the decode that follows still gives its picture.
    if (rc != 0 && (tjGetErrorCode(h) != TJERR_WARNING || w <= 0 || ht <= 0)) {
        // An error inside the header (also one after a warning) leaves the handle part way through
        // one: every later read on it would fail ("two SOI markers"), so this thread starts again.
        tjDestroy(h);
        t_codecs.decompressor = nullptr;
        return {};
    }
    if (w <= 0 || ht <= 0)
        return {};
    return {uint32_t(w), uint32_t(ht), true};
}

RgbImage jpegDecode(ByteView jpeg, uint32_t minWidth, uint32_t minHeight)
{
    const ImageSize size = jpegHeaderSize(jpeg);
    if (!size.found || uint64_t(size.width) * size.height > kMaxDecodePixels)
        return {};
    tjhandle h = decompressor();
    int width = int(size.width), height = int(size.height);
    if (minWidth != 0 && minHeight != 0) {
        int count = 0;
        const tjscalingfactor* factors = tjGetScalingFactors(&count);
        for (int i = 0; factors && i < count; ++i) {
            const tjscalingfactor f = factors[i];
            if (f.num > f.denom)
                continue;
            const int sw = TJSCALED(int(size.width), f), sh = TJSCALED(int(size.height), f);
            if (uint32_t(sw) >= minWidth && uint32_t(sh) >= minHeight && int64_t(sw) * sh < int64_t(width) * height) {
                width = sw;
                height = sh;
            }
        }
    }
    // Every row is written, also of a damaged stream, so a reused buffer needs no clearing.
    std::vector<uint8_t> pixels = imagingScratch().take(size_t(width) * size_t(height) * 3);
    pixels.resize(size_t(width) * size_t(height) * 3);
    g_jpegDecodes.fetch_add(1, std::memory_order_relaxed);
    // A corrupt stream still gives its picture with a warning; only a hard error refuses it.
    // Scans are limited so that a progressive file with thousands of scans cannot stall us.
    const bool warned = tjDecompress2(h, jpeg.data(), static_cast<unsigned long>(jpeg.size()), pixels.data(), width, 0,
                                      height, TJPF_RGB, TJFLAG_LIMITSCANS) != 0;
    if (warned && tjGetErrorCode(h) != TJERR_WARNING)
        return {};
    return {imagingScratch().share(std::move(pixels)), uint32_t(width), uint32_t(height), true, warned};
}

uint64_t jpegDecodeCount()
{
    return g_jpegDecodes.load(std::memory_order_relaxed);
}

void countJpegDecode()
{
    g_jpegDecodes.fetch_add(1, std::memory_order_relaxed);
}

bool hasHeifDecoder()
{
    if (!g_heifEnabled.load(std::memory_order_relaxed))
        return false;
    const HeifApi* api = heifApi();
    return api && api->heif_have_decoder_for_format(heif_compression_HEVC) != 0;
}

void setHeifDecoderEnabled(bool enabled)
{
    g_heifEnabled.store(enabled, std::memory_order_relaxed);
}

RgbImage decodeIsoBmff(ByteView file, DecodeMode mode)
{
    if (file.empty() || !hasHeifDecoder())
        return {};
    return decodeHeifFile(file, mode);
}

std::vector<uint8_t> hevcUnescape(ByteView bytes)
{
    std::vector<uint8_t> out;
    out.reserve(bytes.size());
    size_t zeros = 0;
    for (const uint8_t b : bytes) {
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out.push_back(b);
    }
    return out;
}

ImageSize hevcSpsPictureSize(ByteView nal)
{
    if (nal.size() <= 2)
        return {};
    const std::vector<uint8_t> rbsp = hevcUnescape(nal.subspan(2));
    BitReader b(rbsp);
    b.bits(4); // video parameter set id
    const unsigned maxSubLayersMinus1 = unsigned(b.bits(3));
    b.bits(1);
    hevcSkipProfileTierLevel(b, maxSubLayersMinus1);
    b.ue(); // sequence parameter set id
    const uint64_t chroma = b.ue();
    if (!b.ok() || chroma > 3)
        return {};
    if (chroma == 3)
        b.bits(1); // separate_colour_plane_flag
    const uint64_t width = b.ue();
    const uint64_t height = b.ue();
    if (!b.ok() || width < 1 || width > 65535 || height < 1 || height > 65535)
        return {};
    return {uint32_t(width), uint32_t(height), true};
}

ImageSize hvcCPictureSize(ByteView hvcC)
{
    if (hvcC.size() <= 30)
        return {};
    ByteCursor c(ByteReader(hvcC), 30);
    const uint8_t arrays = c.u8();
    for (unsigned a = 0; a < arrays && c.ok(); ++a) {
        const uint8_t type = c.u8() & 0x3F;
        const uint16_t units = c.u16();
        for (unsigned u = 0; u < units && c.ok(); ++u) {
            const uint16_t length = c.u16();
            const ByteView unit = c.bytes(length);
            if (!c.ok())
                return {};
            if (type == 33) {
                const ImageSize size = hevcSpsPictureSize(unit);
                if (size.found)
                    return size;
            }
        }
    }
    return {};
}

void imagingThreadRelease()
{
    t_codecs.release();
    releaseKeptResampleTaps(INT64_MAX);
}

void imagingKeepScratch()
{
    t_codecs.keepScratch = true;
    t_codecs.scratch.reset();
}

BufferPool& imagingScratch()
{
    if (!t_codecs.scratch)
        t_codecs.scratch =
            std::make_unique<BufferPool>(t_codecs.keepScratch ? IMAGING_SCRATCH_KEEP : 0, IMAGING_SCRATCH_IDLE_MICROS);
    return *t_codecs.scratch;
}

uint64_t imagingReleaseIdle(int64_t steadyNowMicros)
{
    releaseKeptResampleTaps(steadyNowMicros - IMAGING_SCRATCH_IDLE_MICROS);
    return t_codecs.scratch ? t_codecs.scratch->releaseIdle(steadyNowMicros) : 0;
}

uint64_t imagingScratchKeptBytes()
{
    return t_codecs.scratch ? t_codecs.scratch->keptBytes() : 0;
}

} // namespace zq
