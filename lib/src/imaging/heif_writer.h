// Writes the smallest HEIF file that carries one bare HEVC picture, so that a HEIF decoder can
// decode pictures found in CR3 and HEIF files. Pure byte building; any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "imaging/image_types.h"

namespace zq {

// A box: 32-bit big-endian size including the 8-byte header, the type, the payload.
std::vector<uint8_t> heifBox(std::string_view type, ByteView payload);
// A box whose payload opens with a version byte and 24-bit flags.
std::vector<uint8_t> heifFullBox(std::string_view type, uint8_t version, uint32_t flags, ByteView payload);
// The meta box of the wrapper, with the picture at file position `extentOffset`.
std::vector<uint8_t> heifMetaBox(ByteView hvcC, uint32_t extentOffset, uint32_t dataLength, uint32_t width,
                                 uint32_t height);

// ftyp, meta and mdat around the picture; empty when refused (hvcC of 23 bytes or less, no
// picture, a side outside 1..65535, or a picture too large for 32-bit offsets).
Bytes wrapHevcAsHeif(ByteView hvcC, ByteView picture, uint32_t width, uint32_t height);

} // namespace zq
