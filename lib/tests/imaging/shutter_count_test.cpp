// Shutter counts from Nikon and Canon maker notes in both byte orders.
#include <gtest/gtest.h>

#include "imaging/shutter_count.h"
#include "support/camera_files.h"
#include "support/jpeg_builder.h"

namespace {

using zq::Endian;
using zqtest::Blob;
using zqtest::ExifSpec;

// Tests shutterCountFromExif on Exif blocks built from ExifSpec. Each block is tried both inside a
// camera JPEG and as a bare TIFF, in little- and big-endian order. canon builds a spec whose maker
// note holds a CameraInfo block of the given size with the count at the given position. nikon
// builds a spec whose note has its own byte order and an optional count. The cases expect a count
// only for listed models with their exact CameraInfo size and make spelling. A zero count is kept
// for one note kind and dropped for the other, and damaged or cut notes give nothing or the true
// count.
ExifSpec canon(const char* model, size_t infoSize, size_t position, uint32_t count, Endian e)
{
    ExifSpec s;
    s.endian = e;
    s.model = model;
    s.canon = zqtest::CanonNote{std::nullopt, zqtest::canonCameraInfo(infoSize, position, count, e)};
    return s;
}

ExifSpec nikon(std::optional<uint32_t> count, Endian e)
{
    ExifSpec s;
    s.endian = e;
    s.make = "NIKON CORPORATION";
    s.model = "NIKON Z 8";
    s.nikon = zqtest::NikonNote{e, count, "123"};
    return s;
}

TEST(ShutterCount, MakerNotesInBothByteOrders)
{
    for (const Endian e : {Endian::Little, Endian::Big}) {
        struct Case {
            const char* name;
            ExifSpec spec;
            std::optional<uint32_t> want;
        };
        ExifSpec shortNote = nikon(12345, e);
        ExifSpec noNul = nikon(12345, e);
        // A valid note, but with the make written in capitals, which has to give nothing.
        ExifSpec upper = canon("Canon EOS R7", 4608, 3219, 5000, e);
        upper.make = "CANON";
        // The count positions differ by model. The 4000-byte CameraInfo and the model with a
        // trailing space check that matching is exact.
        const Case cases[] = {
            {"Nikon ShutterCount", nikon(12345, e), 12345u},
            {"Nikon ShutterCount 0 is a count", nikon(0, e), 0u},
            {"Nikon note without the tag", nikon(std::nullopt, e), std::nullopt},
            {"Canon EOS R7 at 3219", canon("Canon EOS R7", 4608, 3219, 23456, e), 23456u},
            {"Canon EOS R10 at 3219", canon("Canon EOS R10", 4608, 3219, 77, e), 77u},
            {"Canon EOS R50 at 3369", canon("Canon EOS R50", 4608, 3369, 1500, e), 1500u},
            {"Canon EOS R100 at 2767", canon("Canon EOS R100", 4608, 2767, 99, e), 99u},
            {"Canon EOS RP at 2400", canon("Canon EOS RP", 2560, 2400, 42000, e), 42000u},
            {"Canon EOS R7 with another CameraInfo length", canon("Canon EOS R7", 4000, 3219, 23456, e), std::nullopt},
            {"Canon model not in the table", canon("Canon EOS R5", 4608, 3219, 23456, e), std::nullopt},
            {"model with a trailing space", canon("Canon EOS R7 ", 4608, 3219, 23456, e), std::nullopt},
            {"Canon count 0 is none", canon("Canon EOS R7", 4608, 3219, 0, e), std::nullopt},
            {"make CANON", upper, std::nullopt},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (e == Endian::Little ? " II" : " MM"));
            // The 16x16 JPEG only carries the Exif segment.
            const Blob file = zqtest::buildCameraJpeg(c.spec, zqtest::encodeJpeg(16, 16));
            EXPECT_EQ(zq::shutterCountFromExif(file), c.want);
            EXPECT_EQ(zq::shutterCountFromExif(zqtest::buildExifTiff(c.spec)), c.want) << "as a TIFF file";
        }
    }
}

TEST(ShutterCount, DamagedNikonNotes)
{
    // "Nikon" without its NUL, and a note of 17 bytes, are not Nikon notes.
    for (const Blob& note : {Blob{'N', 'i', 'k', 'o', 'n', 'X', 2, 0x10, 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0},
                             Blob{'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0, 'M', 'M', 0, 42, 0, 0, 0}}) {
        // A hand-built TIFF: Make (271) in IFD0, an Exif IFD linked by tag 34665, and the note as
        // MakerNote (37500).
        zqtest::TiffBuilder t(Endian::Little);
        const int ifd0 = t.ifd();
        t.ascii(ifd0, 271, "NIKON CORPORATION");
        const int exif = t.ifd();
        t.pointer(ifd0, 34665, exif);
        t.undefined(exif, 37500, note);
        EXPECT_FALSE(zq::shutterCountFromExif(t.build()).has_value());
    }
    const Blob file = zqtest::buildExifTiff(nikon(321, Endian::Big));
    // Every prefix answers the count or nothing, never another number.
    for (size_t n = 0; n < file.size(); ++n) {
        const auto got = zq::shutterCountFromExif(Blob(file.begin(), file.begin() + long(n)));
        // A cut may lose the count but must never produce a different number.
        EXPECT_TRUE(!got || *got == 321u) << n;
    }
}

} // namespace
