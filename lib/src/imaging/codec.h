// The image codec layer: JPEG encoding and decoding through TurboJPEG, HEIF and wrapped HEVC
// decoding through libheif, and the picture size an hvcC declares. Codec handles are kept per
// thread (thread-local) and freed by imagingThreadRelease; everything else is per call.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/image_types.h"

namespace zq {

// Decoders refuse pictures that declare more pixels than this before allocating anything.
constexpr uint64_t kMaxDecodePixels = 200'000'000;

enum class DecodeMode : uint8_t {
    Smallest = 0,       // the picture with the fewest pixels (thumbnails included)
    LargestPreview = 1, // the largest picture that is neither the primary nor a thumbnail, else the primary
    Primary = 2,
};

// A baseline 4:2:0 JPEG of `rgb` (exactly width x height x 3 bytes, sides 1..65535); quality
// is clamped to 1..100. Empty on any failure.
Bytes jpegEncode(ByteView rgb, uint32_t width, uint32_t height, int quality);

// The frame size a JPEG's header declares (found = false when TurboJPEG cannot read it).
ImageSize jpegHeaderSize(ByteView jpeg);

// Decodes a JPEG to RGB. With minWidth and minHeight non-zero the decoder scales by the smallest
// DCT factor (1/8 .. 1) whose result is still at least that size; the result may be larger.
// Refuses pictures above kMaxDecodePixels.
RgbImage jpegDecode(ByteView jpeg, uint32_t minWidth = 0, uint32_t minHeight = 0);
// JPEG pictures decoded since the process started, by jpegDecode or another decoder that counts
// itself in (a test counts one photo's).
uint64_t jpegDecodeCount();
void countJpegDecode();

// True when libheif can decode HEVC and the switch below has not turned it off.
bool hasHeifDecoder();
// Test switch: with false, hasHeifDecoder answers false and every ISO-BMFF decode fails.
void setHeifDecoderEnabled(bool enabled);

// Decodes one picture of a HEIF file (frames and the thumbnails whose size is an ispe size;
// auxiliary pictures never) to RGB, cropped to the file's probed size.
RgbImage decodeIsoBmff(ByteView file, DecodeMode mode);

// The coded picture size of the first SPS in an hvcC box (header included).
ImageSize hvcCPictureSize(ByteView hvcC);
// The picture size of one SPS NAL unit (2-byte NAL header included).
ImageSize hevcSpsPictureSize(ByteView nal);
// Removes emulation prevention: every 00 00 03 becomes 00 00.
std::vector<uint8_t> hevcUnescape(ByteView bytes);

// Frees the calling thread's codec handles; a later call on the thread makes new ones.
void imagingThreadRelease();

} // namespace zq
