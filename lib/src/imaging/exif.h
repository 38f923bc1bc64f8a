// Finding a file's EXIF TIFF block and reading the camera's identity from it: make, model,
// serial (also from Nikon and Canon maker notes) and capture time. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/image_types.h"

namespace zq {

// The EXIF TIFF block of a TIFF file, a JPEG's Exif APP1 segment or a HEIF's Exif item; an
// empty view when there is none.
ByteView findExif(ByteView file);
bool hasExif(ByteView file);

// Works on a whole file or on its first bytes: a shorter view gives fewer fields, never wrong ones.
ExifIdentity readExifIdentity(ByteView file);

// DateTimeOriginal, SubSecTimeOriginal, OffsetTimeOriginal and BodySerialNumber of an Exif IFD;
// each field is set to what it reads, empty when absent.
void exifReadCaptureFields(const ByteReader& block, uint64_t exifIfd, ExifIdentity& identity);

// Canon maker note tag 0x000C (a LONG) in decimal; empty when absent or of another shape.
std::string canonBodySerial(const ByteReader& block, uint64_t makerNoteIfd);

} // namespace zq
