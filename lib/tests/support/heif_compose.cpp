// libheif encoding of multi-picture HEIF fixtures.
#include "support/heif_compose.h"

#include <memory>
#include <stdexcept>
#include <string>

#include <libheif/heif.h>

#include "imaging/heif.h"
#include "support/heif_encode.h"

namespace zqtest {

namespace {

struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct EncoderFree {
    void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
struct ImageFree {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct HandleFree {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct OptionsFree {
    void operator()(heif_encoding_options* o) const { heif_encoding_options_free(o); }
};

} // namespace

Blob encodeHeifPictures(const std::vector<HeifPicture>& pictures)
{
    // Each libheif object is held by a unique_ptr with a matching release functor, so a heifCheck
    // throw frees whatever has been made so far. Locals are destroyed in reverse order, so
    // primary, the encoder and then the context are freed last.
    std::unique_ptr<heif_context, ContextFree> ctx(heif_context_alloc());
    heif_encoder* rawEncoder = nullptr;
    heifCheck(heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &rawEncoder), "encoder");
    std::unique_ptr<heif_encoder, EncoderFree> encoder(rawEncoder);
    // One encoder with a fixed lossy quality is shared by every picture and thumbnail in the file.
    heif_encoder_set_lossy_quality(encoder.get(), 90);

    std::unique_ptr<heif_image_handle, HandleFree> primary;
    for (const HeifPicture& pic : pictures) {
        heif_image* rawImage = nullptr;
        // An RGBA buffer is used only when the picture asks for alpha; channels below must match
        // this choice.
        const heif_chroma chroma = pic.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
        heifCheck(heif_image_create(pic.width, pic.height, heif_colorspace_RGB, chroma, &rawImage), "image");
        std::unique_ptr<heif_image, ImageFree> image(rawImage);
        heifCheck(heif_image_add_plane(rawImage, heif_channel_interleaved, pic.width, pic.height, 8), "plane");
        int stride = 0;
        uint8_t* px = heif_image_get_plane(rawImage, heif_channel_interleaved, &stride);
        const int channels = pic.alpha ? 4 : 3;
        for (int y = 0; y < pic.height; ++y) {
            for (int x = 0; x < pic.width; ++x) {
                // Rows are stride bytes apart, and stride can exceed width times channels, so the
                // address uses stride rather than width.
                uint8_t* p = px + y * stride + x * channels;
                p[0] = pic.rgb[0];
                p[1] = pic.rgb[1];
                p[2] = pic.rgb[2];
                if (pic.alpha)
                    p[3] = uint8_t(x * 255 / pic.width);
            }
        }
        std::unique_ptr<heif_encoding_options, OptionsFree> options(heif_encoding_options_alloc());
        if (pic.rotate90)
            options->image_orientation = heif_orientation_rotate_90_cw;
        heif_image_handle* rawHandle = nullptr;
        heifCheck(heif_context_encode_image(ctx.get(), rawImage, encoder.get(), options.get(), &rawHandle), "encode");
        std::unique_ptr<heif_image_handle, HandleFree> handle(rawHandle);
        if (pic.thumbnailBox > 0) {
            heif_image_handle* thumb = nullptr;
            heifCheck(heif_context_encode_thumbnail(ctx.get(), rawImage, rawHandle, encoder.get(), options.get(),
                                                    pic.thumbnailBox, &thumb),
                      "thumbnail");
            // Only the thumbnail handle is released here; this code does not need the thumbnail
            // again.
            if (thumb)
                heif_image_handle_release(thumb);
        }
        // The first picture's handle is kept as primary. Handles of later pictures are released
        // when handle leaves scope at the end of each pass.
        if (!primary)
            primary = std::move(handle);
    }
    // With an empty list there is no primary handle, so no primary is set before writing.
    if (primary)
        heif_context_set_primary_image(ctx.get(), primary.get());
    Blob out;
    // heifCollect appends each chunk libheif writes into out, which is passed as the writer's user
    // pointer.
    heif_writer writer{1, &heifCollect};
    heifCheck(heif_context_write(ctx.get(), &writer, &out), "write");
    return out;
}

HevcPicture encodeSolidHevc(int width, int height, std::array<uint8_t, 3> rgb)
{
    HeifPicture pic;
    pic.width = width;
    pic.height = height;
    pic.rgb = rgb;
    const Blob file = encodeHeifPictures({pic});
    // Picks the primary HEVC item back out of the written file, so the hvcC and coded data are
    // what libheif actually stored.
    const zq::HevcImage img = zq::heifPickHevcItem(file, zq::HevcPick::Primary);
    if (!img.found)
        throw std::runtime_error("no HEVC item in the libheif file");
    return {Blob(img.hvcC.begin(), img.hvcC.end()), Blob(img.data.begin(), img.data.end()), img.width, img.height};
}

Blob hvcCParameterSets(const Blob& hvcC)
{
    Blob out;
    // The array count is read at byte 30 of the box; a box of 30 bytes or fewer gives an empty
    // result.
    size_t pos = 30;
    if (hvcC.size() <= pos)
        return out;
    const unsigned arrays = hvcC[pos++];
    for (unsigned a = 0; a < arrays && pos + 3 <= hvcC.size(); ++a) {
        // Each array starts with a byte this code skips, followed by a big-endian 16-bit unit
        // count. A header cut off at the end of the box stops the outer loop.
        const unsigned units = unsigned(hvcC[pos + 1]) << 8 | hvcC[pos + 2];
        pos += 3;
        for (unsigned u = 0; u < units && pos + 2 <= hvcC.size(); ++u) {
            const size_t length = size_t(hvcC[pos]) << 8 | hvcC[pos + 1];
            pos += 2;
            // A unit whose declared length runs past the box ends the parse, returning the units
            // copied so far.
            if (pos + length > hvcC.size())
                return out;
            // Each unit gets a 4-byte big-endian length prefix, two zero bytes and then the 16-bit
            // length: a 24-byte unit is written as 00 00 00 18 followed by its bytes.
            out.push_back(0);
            out.push_back(0);
            out.push_back(uint8_t(length >> 8));
            out.push_back(uint8_t(length));
            out.insert(out.end(), hvcC.begin() + long(pos), hvcC.begin() + long(pos + length));
            pos += length;
        }
    }
    return out;
}

} // namespace zqtest
