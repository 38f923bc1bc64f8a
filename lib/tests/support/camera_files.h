// Whole camera files for fixtures: an EXIF TIFF block with identity, capture time, maker notes
// and an IFD1 thumbnail; camera JPEGs with that EXIF and MPF images; TIFF-based raws with an
// RGB strip thumbnail, SubIFD JPEG previews and a raw strip. Test-only; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/maker_notes.h"

namespace zqtest {

struct ExifSpec {
    zq::Endian endian = zq::Endian::Little;
    std::string make = "Canon";
    std::string model = "Canon EOS R7";
    bool exifIfd = true;
    std::optional<std::string> dateTimeOriginal = "2024:05:17 14:03:22";
    std::optional<std::string> subSecTimeOriginal;
    std::optional<std::string> offsetTimeOriginal;
    std::optional<std::string> bodySerial;
    std::optional<uint32_t> pixelX, pixelY;
    std::optional<uint16_t> orientation; // IFD0 tag 274
    std::optional<NikonNote> nikon;
    std::optional<CanonNote> canon;
    Blob thumbnail; // IFD1 JPEGInterchangeFormat when not empty
};

// The EXIF TIFF block alone (what an APP1 segment or a HEIF Exif item carries).
Blob buildExifTiff(const ExifSpec& spec);
// Adds the EXIF IFDs to `tiff` (IFD0 tags to `ifd0`); returns the Exif IFD (-1 when none).
int addExif(TiffBuilder& tiff, int ifd0, const ExifSpec& spec);

// A camera JPEG: primary image, Exif APP1 and, when `mpfImages` is not empty, an MPF index
// with those images appended.
Blob buildCameraJpeg(const ExifSpec& exif, const Blob& primary, const std::vector<Blob>& mpfImages = {});

struct RawSpec {
    ExifSpec exif;
    int rgbThumbWidth = 0; // IFD0 uncompressed RGB strip when non-zero
    int rgbThumbHeight = 0;
    Blob ifd0Jpeg;                 // JPEGInterchangeFormat in IFD0
    std::vector<Blob> subIfdJpegs; // one SubIFD each (JPEGInterchangeFormat)
    std::vector<Blob> stripJpegs;  // one SubIFD each, as a compression-7 strip
    size_t rawBytes = 0;           // a CFA raw strip in a last SubIFD
};
Blob buildTiffRaw(const RawSpec& spec);

} // namespace zqtest
