// Real HEVC pictures for fixtures, made by libheif's own encoder (x265), and libheif's decoder
// as an oracle for files we write. Test-only; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include <libheif/heif.h>

#include "support/byte_writer.h"

namespace zqtest {

// Throws with libheif's message when `e` is an error.
void heifCheck(heif_error e, const char* what);
// A libheif writer that appends to the Blob given as its user pointer.
heif_error heifCollect(heif_context*, const void* data, size_t size, void* user);

// False when libheif has no HEVC encoder; tests that need one skip.
bool hasHevcEncoder();

struct HeifEncodeOptions {
    int width = 64;
    int height = 48;
    int thumbnailBox = 0; // a thumbnail item fitting this square, 0 for none
    Blob exifTiff;        // an Exif item when not empty
};
// A HEIF file written by libheif; throws when encoding fails.
Blob encodeHeif(const HeifEncodeOptions& options);

struct HevcPicture {
    Blob hvcC; // the whole box
    Blob data; // the coded picture
    uint32_t width = 0;
    uint32_t height = 0;
};
// One coded HEVC picture and its configuration, cut from a libheif-written file.
HevcPicture encodeHevcPicture(int width, int height);

// The primary image's decoded size according to libheif; nothing when libheif cannot decode it.
std::optional<std::pair<int, int>> libheifDecodedSize(const Blob& file);

} // namespace zqtest
