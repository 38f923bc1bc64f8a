// EXIF identity: serials from BodySerialNumber and Nikon and Canon maker notes, capture time,
// prefix reads of 64 KiB and 512 KiB, and exiftool as an oracle for the fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "imaging/exif.h"
#include "imaging/identity_file.h"
#include "support/bmff_builder.h"
#include "support/camera_files.h"
#include "support/jpeg_builder.h"
#include "support/temp_dir.h"

namespace {

using zq::Endian;
using zqtest::Blob;
using zqtest::ExifSpec;

// Embeds the spec's EXIF in a 32x24 JPEG.
Blob jpegWith(const ExifSpec& spec)
{
    return zqtest::buildCameraJpeg(spec, zqtest::encodeJpeg(32, 24));
}

TEST(ExifIdentity, SerialSourcesInBothByteOrders)
{
    struct Case {
        const char* name;
        ExifSpec spec;
        const char* serial;
    };
    std::vector<Case> cases;
    for (const Endian e : {Endian::Little, Endian::Big}) {
        ExifSpec body;
        body.endian = e;
        body.bodySerial = "083024001234";
        body.canon = zqtest::CanonNote{4711, std::nullopt}; // BodySerialNumber wins and ends the read
        cases.push_back({"BodySerialNumber", body, "083024001234"});

        ExifSpec nikon;
        nikon.endian = e;
        nikon.make = "NIKON CORPORATION";
        nikon.model = "NIKON Z 6_2";
        // The maker note's inner byte order is the opposite of the outer TIFF's, so it must be
        // read with its own order.
        nikon.nikon = zqtest::NikonNote{e == Endian::Little ? Endian::Big : Endian::Little, 1, "7001234"};
        cases.push_back({"Nikon maker note tag 0x001D, inner byte order of its own", nikon, "7001234"});

        ExifSpec canon;
        canon.endian = e;
        canon.canon = zqtest::CanonNote{12345678, std::nullopt};
        cases.push_back({"Canon maker note tag 0x000C as decimal", canon, "12345678"});

        ExifSpec leading = canon;
        leading.canon = zqtest::CanonNote{42, std::nullopt};
        cases.push_back({"Canon serial without leading zeros", leading, "42"});

        ExifSpec upper = canon;
        // The make check is case-sensitive: "CANON" gives no serial, though make and model are
        // still read.
        upper.make = "CANON";
        cases.push_back({"make CANON is not Canon", upper, ""});

        ExifSpec nikonMake = canon;
        // The Canon note's tag 0x000C is read only when the make is Canon.
        nikonMake.make = "NIKON";
        cases.push_back({"a Canon-style note under another make is not read", nikonMake, ""});
    }
    for (const Case& c : cases) {
        // II and MM are the TIFF markers for little and big byte order.
        SCOPED_TRACE(std::string(c.name) + (c.spec.endian == Endian::Little ? " II" : " MM"));
        const zq::ExifIdentity id = zq::readExifIdentity(jpegWith(c.spec));
        ASSERT_TRUE(id.found);
        EXPECT_EQ(id.make.view(), c.spec.make);
        EXPECT_EQ(id.model.view(), c.spec.model);
        EXPECT_EQ(id.serial.view(), c.serial);
        // Every case keeps the spec's default capture time.
        EXPECT_EQ(id.captureTime.view(), "2024:05:17 14:03:22");
    }
}

TEST(ExifIdentity, CaptureTimeFieldsAndPartialFiles)
{
    ExifSpec spec;
    spec.subSecTimeOriginal = "047";
    spec.offsetTimeOriginal = "+02:00";
    // A bare TIFF with no JPEG around it is read as well.
    zq::ExifIdentity id = zq::readExifIdentity(zqtest::buildExifTiff(spec));
    ASSERT_TRUE(id.found);
    EXPECT_EQ(id.captureTime.view(), "2024:05:17 14:03:22");
    EXPECT_EQ(id.captureTimeFraction.view(), "047");
    EXPECT_EQ(id.captureTimeOffset.view(), "+02:00");

    ExifSpec noExifIfd;
    noExifIfd.exifIfd = false;
    id = zq::readExifIdentity(jpegWith(noExifIfd));
    EXPECT_TRUE(id.found) << "make and model without an Exif IFD still identify the camera";
    EXPECT_EQ(id.model.view(), "Canon EOS R7");
    EXPECT_TRUE(id.captureTime.empty());
    EXPECT_TRUE(id.serial.empty());

    // Every prefix of a file: never a crash, and a field read is never a wrong one.
    ExifSpec full;
    full.endian = Endian::Big;
    full.canon = zqtest::CanonNote{987654, std::nullopt};
    const Blob file = jpegWith(full);
    // Steps of 3 up to and including the full size. Empty fields are allowed, but any field that
    // is read must match the whole file.
    for (size_t n = 0; n <= file.size(); n += 3) {
        const zq::ExifIdentity p = zq::readExifIdentity(Blob(file.begin(), file.begin() + long(n)));
        if (!p.make.empty()) {
            EXPECT_EQ(p.make.view(), "Canon");
        }
        if (!p.serial.empty()) {
            EXPECT_EQ(p.serial.view(), "987654");
        }
    }
    // A JPEG with no EXIF segment gives nothing.
    EXPECT_FALSE(zq::readExifIdentity(zqtest::encodeJpeg(8, 8)).found);
    EXPECT_FALSE(zq::hasExif(zqtest::encodeJpeg(8, 8)));
    EXPECT_TRUE(zq::hasExif(file));
}

TEST(ExifIdentity, ReadsOnlyAsMuchOfTheFileAsItNeeds)
{
    zqtest::TempDir dir;
    ExifSpec spec;
    spec.bodySerial = "S1";
    const Blob exif = zqtest::exifSegment(zqtest::buildExifTiff(spec));
    // Each padding segment is an APP11 (0xEB) segment of 60000 bytes.
    const Blob pad = zqtest::jpegSegment(0xEB, Blob(60000, 0x55));
    const Blob jpeg = zqtest::encodeJpeg(16, 16);
    struct Case {
        const char* name;
        int paddingSegments; // 60 KB each, before the Exif segment
        bool found;
    };
    // 0 pads keeps EXIF within the first 65536 bytes. 3 pads put it past 180000, beyond 65536 but
    // within 524288. 9 pads put it past 540000, beyond 524288.
    const Case cases[] = {
        {"Exif in the first 64 KiB", 0, true},
        {"Exif between 64 KiB and 512 KiB: second read", 3, true},
        {"Exif beyond 512 KiB: not read", 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Blob> segments(size_t(c.paddingSegments), pad);
        segments.push_back(exif);
        // The first eight characters of each name are different, so each case gets its own file.
        const auto path = dir / (std::string(c.name).substr(0, 8) + ".jpg");
        zqtest::writeFile(path, zqtest::jpegInsertAfterSoi(jpeg, segments));
        const zq::ExifIdentity id = zq::readExifIdentityOfFile(path);
        EXPECT_EQ(id.found, c.found);
        if (c.found) {
            EXPECT_EQ(id.serial.view(), "S1");
        }
    }
    // A missing file gives not found and does not fail in any other way.
    EXPECT_FALSE(zq::readExifIdentityOfFile(dir / "missing.jpg").found);
}

// exiftool as an oracle that the fixture kit writes what cameras write.
TEST(ExifFixtures, ExiftoolReadsWhatTheBuildersWrite)
{
    if (std::system("exiftool -ver >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "exiftool not installed";
    zqtest::TempDir dir;
    ExifSpec spec;
    spec.endian = Endian::Big;
    spec.make = "NIKON CORPORATION";
    spec.model = "NIKON D850";
    spec.subSecTimeOriginal = "25";
    spec.nikon = zqtest::NikonNote{Endian::Big, 12345, "6543210"};
    spec.thumbnail = zqtest::encodeJpeg(160, 120);
    // The extra 1620x1080 JPEG is what -MPImageLength is asked to report.
    const Blob file = zqtest::buildCameraJpeg(spec, zqtest::encodeJpeg(640, 480), {zqtest::encodeJpeg(1620, 1080)});
    const auto path = dir / "oracle.jpg";
    zqtest::writeFile(path, file);
    // With -s three times, exiftool prints only the values, one per line. The -m option ignores
    // minor errors.
    const std::string cmd = "exiftool -s -s -s -Make -Model -SerialNumber -ShutterCount -SubSecTimeOriginal "
                            "-ThumbnailLength -MPImageLength -m '" +
                            path.string() + "' > '" + (dir / "out.txt").string() + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string out = zqtest::readText(dir / "out.txt");
    EXPECT_NE(out.find("NIKON CORPORATION"), std::string::npos) << out;
    EXPECT_NE(out.find("NIKON D850"), std::string::npos) << out;
    EXPECT_NE(out.find("6543210"), std::string::npos) << out;
    EXPECT_NE(out.find("12345"), std::string::npos) << out;
    // The ThumbnailLength read back must equal the byte count of the embedded thumbnail.
    EXPECT_NE(out.find(std::to_string(spec.thumbnail.size())), std::string::npos) << out;
    EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
    // Seven tags were asked for, so seven lines mean none is missing.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 7) << "a tag missing: " << out;
}

} // namespace
