// libheif encoding and decoding for fixtures.
#include "support/heif_encode.h"

#include <stdexcept>

#include <libheif/heif.h>

#include "imaging/heif.h"

namespace zqtest {

void heifCheck(heif_error e, const char* what)
{
    // A null libheif message is replaced by "?", so the thrown text is always built from two
    // strings.
    if (e.code != heif_error_Ok)
        throw std::runtime_error(std::string(what) + ": " + (e.message ? e.message : "?"));
}

heif_error heifCollect(heif_context*, const void* data, size_t size, void* user)
{
    auto* out = static_cast<Blob*>(user);
    const auto* p = static_cast<const uint8_t*>(data);
    out->insert(out->end(), p, p + size);
    // Always reports success, so libheif keeps writing; each call appends size bytes to the Blob
    // in user.
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

bool hasHevcEncoder()
{
    return heif_have_encoder_for_format(heif_compression_HEVC) != 0;
}

Blob encodeHeif(const HeifEncodeOptions& o)
{
    // Raw pointers with a catch-all are used here instead of unique_ptrs. Every object made before
    // a throw is released and the exception is rethrown.
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    heif_image_handle* handle = nullptr;
    Blob out;
    try {
        heifCheck(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder), "encoder");
        heif_encoder_set_lossy_quality(encoder, 50);
        heifCheck(heif_image_create(o.width, o.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image),
                  "image");
        heifCheck(heif_image_add_plane(image, heif_channel_interleaved, o.width, o.height, 8), "plane");
        int stride = 0;
        uint8_t* px = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < o.height; ++y) {
            for (int x = 0; x < o.width; ++x) {
                uint8_t* p = px + y * stride + x * 3;
                // Red and green step by 4 per pixel and wrap through uint8_t, so x=63 gives 252
                // and x=64 gives 0 again. Blue is x+y modulo 256.
                p[0] = uint8_t(x * 4);
                p[1] = uint8_t(y * 4);
                p[2] = uint8_t(x + y);
            }
        }
        // Passing nullptr options encodes with libheif's defaults.
        heifCheck(heif_context_encode_image(ctx, image, encoder, nullptr, &handle), "encode");
        if (o.thumbnailBox > 0) {
            heif_image_handle* thumb = nullptr;
            heifCheck(heif_context_encode_thumbnail(ctx, image, handle, encoder, nullptr, o.thumbnailBox, &thumb),
                      "thumbnail");
            if (thumb)
                heif_image_handle_release(thumb);
        }
        // The Exif block is attached to the primary handle; an empty exifTiff adds no metadata
        // item.
        if (!o.exifTiff.empty())
            heifCheck(
                heif_context_add_exif_metadata(ctx, handle, o.exifTiff.data(), static_cast<int>(o.exifTiff.size())),
                "exif");
        heif_writer writer{1, &heifCollect};
        heifCheck(heif_context_write(ctx, &writer, &out), "write");
    } catch (...) {
        if (handle)
            heif_image_handle_release(handle);
        if (image)
            heif_image_release(image);
        if (encoder)
            heif_encoder_release(encoder);
        heif_context_free(ctx);
        throw;
    }
    // On the success path all four objects exist, because every heifCheck passed, so they are
    // released without null checks.
    heif_image_handle_release(handle);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(ctx);
    return out;
}

HevcPicture encodeHevcPicture(int width, int height)
{
    // Dimensions only: no thumbnail and no Exif, so the file holds a single HEVC item to pick.
    const Blob file = encodeHeif({width, height, 0, {}});
    const zq::HevcImage img = zq::heifPickHevcItem(file, zq::HevcPick::Primary);
    if (!img.found)
        throw std::runtime_error("no HEVC item in the libheif file");
    return {Blob(img.hvcC.begin(), img.hvcC.end()), Blob(img.data.begin(), img.data.end()), img.width, img.height};
}

std::optional<std::pair<int, int>> libheifDecodedSize(const Blob& file)
{
    heif_context* ctx = heif_context_alloc();
    std::optional<std::pair<int, int>> result;
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    // The steps short-circuit, so each runs only if the previous one succeeded. The file is read
    // without a copy, and file outlives ctx here because ctx is freed before the function returns.
    if (heif_context_read_from_memory_without_copy(ctx, file.data(), file.size(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok &&
        heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code ==
            heif_error_Ok) {
        // The size is that of the decoded interleaved plane, not the value stored in the file.
        result = std::make_pair(heif_image_get_width(image, heif_channel_interleaved),
                                heif_image_get_height(image, heif_channel_interleaved));
    }
    // Whatever was created before a failed step is released; result stays empty in that case.
    if (image)
        heif_image_release(image);
    if (handle)
        heif_image_handle_release(handle);
    heif_context_free(ctx);
    return result;
}

} // namespace zqtest

// x265 keeps a few process-wide buffers for its lifetime; LeakSanitizer would count them as ours.
extern "C" const char* __lsan_default_suppressions()
{
    // One suppression pattern per line, matching leaks whose stack includes the named library.
    return "leak:libx265.so\n";
}
