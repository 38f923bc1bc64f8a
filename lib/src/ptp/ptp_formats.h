// Object format codes, as an ObjectInfo, an object event or GetObjectHandles names them: the
// standard's and the makers' own. Values as libgphoto2 lists them (camlibs/ptp2/ptp.h, PTP_OFC_*),
// but for the two HEIF codes, which it lacks: Sony's is in the public tables of Sony's own formats
// ("For HEIF File"); Canon's is in no public table we found and wants checking against a body.
#pragma once

#include <cstdint>

namespace zq {

constexpr uint16_t PTP_FORMAT_UNDEFINED = 0x3000;
constexpr uint16_t PTP_FORMAT_ASSOCIATION = 0x3001; // a folder
constexpr uint16_t PTP_FORMAT_UNDEFINED_IMAGE = 0x3800;
constexpr uint16_t PTP_FORMAT_EXIF_JPEG = 0x3801;
constexpr uint16_t PTP_FORMAT_TIFF_EP = 0x3802; // the base of most raw files, DNG among them
constexpr uint16_t PTP_FORMAT_CIFF = 0x3805;
constexpr uint16_t PTP_FORMAT_JFIF = 0x3808;
constexpr uint16_t PTP_FORMAT_DNG = 0x3811;

constexpr uint16_t CANON_FORMAT_CRW = 0xB101;
constexpr uint16_t CANON_FORMAT_CR2 = 0xB103;
constexpr uint16_t CANON_FORMAT_MOV = 0xB104;
constexpr uint16_t CANON_FORMAT_CR3 = 0xB108;
constexpr uint16_t CANON_FORMAT_HEIF = 0xB10B;

// Sony's raw shares its code with Canon's CRW: a code names a kind of file, not its maker.
constexpr uint16_t SONY_FORMAT_ARW = 0xB101;
constexpr uint16_t SONY_FORMAT_HEIF = 0xB110;

} // namespace zq
