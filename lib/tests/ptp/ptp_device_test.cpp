// PtpDevice over the simulated body: maker detection, the open session with its profile, the card
// operations, and the guarded download (sizes a camera reports reserve nothing by themselves, a
// short or oversized object is no download, names are display text); and a driver's event list.
#include <gtest/gtest.h>

#include "camera/ptp/driver/ptp_events.h"
#include "support/log_capture.h"
#include "support/piece_recorder.h"
#include "support/ptp_device_rig.h"
#include "support/test_environment.h"

namespace {

using namespace zqtest;
namespace pc = zqtest::ptpcode;

using Rig = PtpDeviceRig;

// Builds a simulated body that names itself by manufacturer text and vendor extension id 10, the
// id the vendor cases below map to Nikon; the model string is what open uses for the model layer
// the Z 6 test checks.
SimPersonality nikonBody(std::u16string model)
{
    SimPersonality p;
    p.name = "nikon";
    p.vendorExtensionId = 10;
    p.manufacturer = u"Nikon Corporation";
    p.model = std::move(model);
    return p;
}

// Sets only manufacturer, vendor extension id and model; every other PtpDeviceInfo field keeps its
// default, so the cases below differ in these three alone.
zq::PtpDeviceInfo identity(std::string manufacturer, uint32_t vendorExtensionId, std::string model = "")
{
    zq::PtpDeviceInfo info;
    info.manufacturer = zq::String(manufacturer);
    info.vendorExtensionId = vendorExtensionId;
    info.model = zq::String(model);
    return info;
}

// The manufacturer text is searched for maker words first, and the vendor id decides only when the
// text names none: "Sony" with id 11 is Sony, while an empty name with id 11 is Canon and an
// unknown id such as 14 gives Other. "NIKON for CANON" giving Canon shows the words are tried in a
// fixed order, Canon before Nikon, not by where they sit in the text.
TEST(PtpDevice, MakerComesFromTheManufacturerThenTheVendorId)
{
    struct Case {
        const char* name;
        zq::PtpDeviceInfo info;
        zq::PtpVendor vendor;
    };
    const Case cases[] = {
        {"Nikon Corporation", identity("Nikon Corporation", 0), zq::PtpVendor::Nikon},
        {"both CANON and NIKON: the first word in order wins", identity("NIKON for CANON", 0), zq::PtpVendor::Canon},
        {"letters in lower case", identity("fujifilm", 0), zq::PtpVendor::Fujifilm},
        {"a maker word inside a longer text", identity("RICOH IMAGING COMPANY, LTD.", 6), zq::PtpVendor::Ricoh},
        {"Sony by name", identity("Sony Corporation", 0), zq::PtpVendor::Sony},
        {"Sigma by name", identity("SIGMA", 0), zq::PtpVendor::Sigma},
        {"no maker, Canon's vendor id", identity("", 11), zq::PtpVendor::Canon},
        {"no maker, Nikon's vendor id", identity("", 10), zq::PtpVendor::Nikon},
        {"no maker, Sony's vendor id", identity("", 17), zq::PtpVendor::Sony},
        {"no maker, another vendor id", identity("", 14), zq::PtpVendor::Other},
        {"the name wins over the vendor id", identity("Sony", 11), zq::PtpVendor::Sony},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE tags any failure with the case's name, so one loop over the table still
        // shows which row broke.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zq::ptpVendorOf(c.info), c.vendor);
    }
}

// Letters are compared without case, beyond ASCII too as the third case shows, while digits and
// other characters must match as they are. An empty needle matches even an empty text, and a
// needle longer than the text never matches.
TEST(PtpDevice, ContainsNoCaseFoldsLettersOnly)
{
    struct Case {
        const char* name;
        const char* text;
        const char* needle;
        bool found;
    };
    const Case cases[] = {
        {"an empty needle is always found", "", "", true},
        {"ASCII letters", "Nikon Corporation", "NIKON", true},
        {"letters beyond ASCII",
         "\xC3\x89"
         "CLAIR Optics",
         "\xC3\xA9"
         "clair",
         true},
        {"a longer needle", "SONY", "SONY ", false},
        {"digits are no letters to fold", "UMC-R10C", "r10c", true},
        {"absent", "Canon Inc.", "nikon", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zq::containsNoCase(c.text, c.needle), c.found);
    }
}

TEST(PtpDevice, CameraNamesBecomeDisplayText)
{
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // Separators of either kind become underscores but the dots around them stay, so
    // "../../etc/passwd" reads ".._.._etc_passwd"; control characters, DEL, an embedded zero and
    // the C1 case are dropped, not replaced; a name that is only "." or ".." becomes "_"; other
    // non-ASCII text passes through unchanged.
    const Case cases[] = {
        {"a plain name", "DSC_0001.NEF", "DSC_0001.NEF"},
        {"a path up and out", "../../etc/passwd", ".._.._etc_passwd"},
        {"a Windows path", "C:\\DCIM\\A.JPG", "C:_DCIM_A.JPG"},
        {"control characters", std::string("A\x01\x1b[2J\x7f.JPG"), "A[2J.JPG"},
        {"an embedded zero", std::string("A\0B.JPG", 7), "AB.JPG"},
        {"a C1 control",
         "A\xC2\x85"
         "B",
         "AB"},
        {"a dot alone", ".", "_"},
        {"two dots alone", "..", "_"},
        {"letters beyond ASCII stay", "\xE5\x86\x99\xE7\x9C\x9F.JPG", "\xE5\x86\x99\xE7\x9C\x9F.JPG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zq::ptpDisplayName(c.in).str(), c.out);
    }
}

// The format code decides first; only the undefined format 0x3000 falls back to the file name,
// where a whole known raw extension counts in any case ("nef" does, ".NEFX" does not). Script,
// folder, movie and zero codes are NotPhoto even when the name looks like a raw.
TEST(PtpDevice, OnlyImagesAndKnownRawsArePhotos)
{
    struct Case {
        const char* name;
        uint16_t format;
        const char* fileName;
        zq::PtpPhotoKind kind;
    };
    const Case cases[] = {
        {"EXIF/JPEG", 0x3801, "IMG_0001.JPG", zq::PtpPhotoKind::Jpeg},
        {"JFIF", 0x3808, "x", zq::PtpPhotoKind::Jpeg},
        {"HEIF", 0xB10B, "IMG_0001.HIF", zq::PtpPhotoKind::Heif},
        {"DNG", 0x3811, "IMG_0001.DNG", zq::PtpPhotoKind::Raw},
        {"Canon CR3", 0xB108, "IMG_0001.CR3", zq::PtpPhotoKind::Raw},
        {"an undefined format named as a raw", 0x3000, "DSC_0001.nef", zq::PtpPhotoKind::Raw},
        {"an undefined format named as a movie", 0x3000, "DSC_0002.MOV", zq::PtpPhotoKind::NotPhoto},
        {"an undefined format without a name", 0x3000, "", zq::PtpPhotoKind::NotPhoto},
        {"a raw extension inside a longer one", 0x3000, "A.NEFX", zq::PtpPhotoKind::NotPhoto},
        {"AVI", 0x300A, "M.AVI", zq::PtpPhotoKind::NotPhoto},
        {"a script", 0x3002, "A.NEF", zq::PtpPhotoKind::NotPhoto},
        {"a folder", 0x3001, "DCIM", zq::PtpPhotoKind::NotPhoto},
        {"Canon MOV", 0xB104, "MVI_0001.MOV", zq::PtpPhotoKind::NotPhoto},
        {"MTP MP4", 0xB982, "C0001.MP4", zq::PtpPhotoKind::NotPhoto},
        {"format 0", 0x0000, "IMG.CR2", zq::PtpPhotoKind::NotPhoto},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zq::ptpPhotoKind(c.format, c.fileName), c.kind);
    }
}

// open runs the device info exchange, sets the vendor and builds the profile while leaving the
// simulated session open; the sensor width of 6048 comes from the model layer, while the 0xD10B
// property and the response names come from the layers beneath it. close ends the session, which
// the camera side reports through sessionOpen.
TEST(PtpDevice, OpenReadsTheBodyAndItsProfile)
{
    Rig rig(nikonBody(u"Z 6"));
    ASSERT_TRUE(rig.device.open());
    EXPECT_EQ(rig.device.vendor(), zq::PtpVendor::Nikon);
    EXPECT_EQ(rig.device.deviceInfo().model.view(), "Z 6");
    EXPECT_EQ(rig.device.profile().sensorWidth, 6048) << "the model layer over the Nikon layer";
    EXPECT_TRUE(rig.device.profile().findProperty(0xD10B));
    EXPECT_EQ(rig.device.profile().responseName(0x2019).view(), "DeviceBusy");
    EXPECT_TRUE(rig.camera->sessionOpen());
    rig.device.close();
    EXPECT_FALSE(rig.camera->sessionOpen());
}

// With device info unanswered, open fails after one reset and one retry, keeping an empty info
// record, vendor Other and a profile of the standard layer alone with a zero sensor width. The
// second open succeeding with Nikon shows a failed open leaves the device usable again.
TEST(PtpDevice, OpenWithoutDeviceInfoKeepsAnEmptyRecord)
{
    zqtest::LogCapture log;
    Rig rig(nikonBody(u"Z 9"));
    rig.camera->inject(SimFault::noResponse(pc::GetDeviceInfo, 2));
    EXPECT_FALSE(rig.device.open());
    EXPECT_TRUE(rig.device.deviceInfo().manufacturer.empty());
    EXPECT_EQ(rig.device.vendor(), zq::PtpVendor::Other);
    EXPECT_EQ(rig.device.profile().sensorWidth, 0);
    EXPECT_FALSE(rig.device.profile().findProperty(0xD10B)) << "the standard layer only";
    EXPECT_EQ(rig.camera->resets(), 1) << "one reset and retry";
    EXPECT_TRUE(rig.device.open()) << "a later open of the same device succeeds";
    EXPECT_EQ(rig.device.vendor(), zq::PtpVendor::Nikon);
}

// The event list takes the open device's profile, which supplies the fallback image size, and
// writes one log line per finished request and per announcement; take hands out the queued events
// in call order and empties the list.
TEST(PtpEventList, RecordsAndTheirLogLines)
{
    zqtest::LogCapture log;
    Rig rig(nikonBody(u"Z 7II"));
    ASSERT_TRUE(rig.device.open());
    zq::PtpEventList list(rig.device.profile());
    list.finishRequest(7, zq::DriverOutcome::Cancelled);
    // An outcome value outside the enum is logged as "?" instead of a name, and the request still
    // yields an event.
    list.finishRequest(8, static_cast<zq::DriverOutcome>(9));
    list.finishRequestWithObjects(9, zq::DriverOutcome::Ok, {0x10, 0x11});
    // Progress for request 9 carries done 5 of 10 and becomes the fourth of the five events.
    list.reportProgress(9, 5, 10);
    zq::PtpObjectInfo info;
    info.filename = zq::String("../DSC_0001.NEF");
    info.objectFormat = 0x3000;
    info.objectCompressedSize = 1234;
    info.captureDate = zq::String("not a date");
    zq::PtpShotGroup group;
    group.groupSize = 2;
    group.groupIndex = 1;
    group.primary = true;
    // With no pixel size in the info, width and height come from the profile's sensor size, 8256
    // by 5504 for this model. The unparsable date gives capture time 0, the .NEF name under the
    // undefined format gives format 2, and group index 1 of size 2 is logged as "2 of 2".
    list.announceObject(0x10, info, true, true, group);

    EXPECT_EQ(log.count("ptp: request 7 finished CANCELLED"), 1u);
    EXPECT_EQ(log.count("ptp: request 8 finished ?"), 1u);
    EXPECT_EQ(log.count("ptp: request 9 finished OK with 2 object(s)"), 1u);
    EXPECT_EQ(
        log.count("ptp: announcing .._DSC_0001.NEF (1234 bytes, Undefined, buffer, 2 of 2, primary) - to fetch now"),
        1u);

    // Five events: the three finishes, the progress and the addition, in the order they were made.
    const auto events = list.take();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].result, zq::DriverOutcome::Cancelled);
    EXPECT_EQ(events[2].objects, (std::vector<uint32_t>{0x10, 0x11}));
    EXPECT_EQ(events[3].kind, zq::CameraDriverEventKind::Progress);
    EXPECT_EQ(events[3].done, 5u);
    const zq::CameraDriverEvent& added = events[4];
    EXPECT_EQ(added.kind, zq::CameraDriverEventKind::ObjectAdded);
    EXPECT_EQ(added.width, 8256u) << "no pixel size: the profile's sensor size";
    EXPECT_EQ(added.height, 5504u);
    EXPECT_EQ(added.captureTime, 0) << "a date that does not parse";
    EXPECT_EQ(added.format, 2) << "an undefined format named as a raw file";
    EXPECT_EQ(added.groupFormat, 2) << "the group's format falls back to the object's";
    EXPECT_EQ(added.fileName.view(), ".._DSC_0001.NEF");
    EXPECT_TRUE(list.take().empty()) << "handed out once";
}

// The body gets a second storage slot with no card and a DCIM folder on 0x00010001. The object's
// name "A/B.JPG" comes back as display text "A_B.JPG", a read is taken as offset then length (100
// and 50 give bytes 100 to 149), and a read starting at the object's end, 3000, is an empty result
// rather than none.
TEST(PtpDevice, CardOperationsOverTheBody)
{
    Rig rig;
    SimStorage emptySlot;
    emptySlot.id = 0x00020000;
    rig.camera->addStorage(emptySlot);
    const uint32_t dcim = rig.camera->addFolder(0x00010001, 0, u"DCIM");
    SimObject photo;
    photo.parent = dcim;
    photo.filename = u"A/B.JPG";
    photo.content = SimContent::generated(3000);
    const uint32_t handle = rig.camera->addObject(photo);
    ASSERT_TRUE(rig.device.open());

    EXPECT_EQ(rig.device.cardStorages(), std::vector<uint32_t>{0x00010001}) << "a slot without a card is left out";
    EXPECT_EQ(rig.device.cardObjectHandles(0x00010001, dcim), std::vector<uint32_t>{handle});
    const auto info = rig.device.cardObjectInfo(handle);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->filename.view(), "A_B.JPG");
    const auto part = rig.device.cardRead(handle, 100, 50);
    ASSERT_TRUE(part);
    const Blob whole = rig.camera->contentOf(handle);
    EXPECT_EQ(Blob(part->span().begin(), part->span().end()), Blob(whole.begin() + 100, whole.begin() + 150));
    const auto none = rig.device.cardRead(handle, 3000, 50);
    ASSERT_TRUE(none) << "OK with no bytes is a read of nothing";
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(rig.device.cardThumbnail(handle)) << "no thumbnail";
    // A busy answer to the storage listing yields an empty list, not an error, so callers cannot
    // tell it from a body with no card.
    rig.camera->inject(SimFault::respond(pc::GetStorageIDs, pc::DeviceBusy));
    EXPECT_EQ(rig.device.cardStorages(), std::vector<uint32_t>{}) << "a failed listing is an empty list";
}

// A thumbnail is taken whole up to PTP_MAX_THUMBNAIL_BYTES inclusive; one byte more, or a 64 MiB
// one, gives no value at all rather than a cut one.
TEST(PtpDevice, CardThumbnailsAreCappedInSize)
{
    Rig rig;
    const uint32_t dcim = rig.camera->addFolder(0x00010001, 0, u"DCIM");
    struct Case {
        const char* name;
        uint64_t thumbBytes;
        bool taken;
    };
    const Case cases[] = {
        {"a camera's usual thumbnail", 24'000, true},
        {"exactly the cap", zq::PTP_MAX_THUMBNAIL_BYTES, true},
        {"one byte over the cap", zq::PTP_MAX_THUMBNAIL_BYTES + 1, false},
        {"a whole picture passed off as a thumbnail", 64ull << 20, false},
    };
    std::vector<uint32_t> handles;
    for (const Case& c : cases) {
        SimObject photo;
        photo.parent = dcim;
        photo.filename = u"IMG.JPG";
        photo.content = SimContent::generated(3000);
        photo.thumb = SimContent::generated(c.thumbBytes);
        handles.push_back(rig.camera->addObject(photo));
    }
    ASSERT_TRUE(rig.device.open());
    // handles[i] belongs to cases[i] because the objects were added in table order before open.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto thumb = rig.device.cardThumbnail(handles[i]);
        EXPECT_EQ(thumb.has_value(), cases[i].taken) << cases[i].name;
        if (thumb) {
            EXPECT_EQ(thumb->size(), cases[i].thumbBytes) << cases[i].name;
        }
    }
}

// Only a complete object within the limits gives a value. A claimed size of 0xFFFFFFFF counts as
// unknown and the download goes on, while a claim above the bytes sent (80000 for 70000, or
// 0xFFFFFFFE for 5000) ends short with a warning instead of reserving that much. With a byte limit
// of 65536 the 70000-byte object is refused; a cut data phase, a busy answer or a zero-byte object
// give no download either.
TEST(PtpDevice, DownloadsTakeOnlyWholeObjectsWithinTheCap)
{
    struct Case {
        const char* name;
        uint64_t contentBytes;
        std::optional<uint32_t> claimed;
        std::optional<SimFault> fault;
        zq::PtpDownloadLimits limits;
        bool downloads;
        const char* warning;
    };
    const zq::PtpDownloadLimits defaults;
    const Case cases[] = {
        {"a whole object", 70000, std::nullopt, std::nullopt, defaults, true, nullptr},
        {"a size the camera does not know", 70000, 0xFFFFFFFFu, std::nullopt, defaults, true, nullptr},
        {"fewer bytes than announced", 70000, 80000, std::nullopt, defaults, false,
         "ptp: object 0x00000001 ended after 70000 of 80000 bytes - not downloaded"},
        {"a size of 4 GiB announced reserves nothing like it", 5000, 0xFFFFFFFEu, std::nullopt, defaults, false,
         "ptp: object 0x00000001 ended after 5000 of 4294967294 bytes - not downloaded"},
        {"past the cap", 70000, std::nullopt, std::nullopt, zq::PtpDownloadLimits{1024, 65536}, false,
         "ptp: object 0x00000001 is larger than 65536 bytes - not downloaded"},
        {"a cut data phase", 70000, std::nullopt, SimFault::cutData(pc::GetObject, 1000), defaults, false, nullptr},
        {"a busy body", 70000, std::nullopt, SimFault::respond(pc::GetObject, pc::DeviceBusy), defaults, false,
         nullptr},
        {"an empty object", 0, std::nullopt, std::nullopt, defaults, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zqtest::LogCapture log;
        Rig rig;
        SimObject o;
        o.handle = 1;
        o.filename = u"DSC_0001.JPG";
        o.content = SimContent::generated(c.contentBytes);
        o.claimedSize = c.claimed;
        rig.camera->addObject(o);
        ASSERT_TRUE(rig.device.open());
        if (c.fault)
            rig.camera->inject(*c.fault);
        // The empty sink leaves nobody watching the pieces; the bytes still collect into the
        // result.
        const auto got = rig.device.downloadWhole(1, {}, c.limits);
        ASSERT_EQ(got.has_value(), c.downloads);
        if (got) {
            const Blob whole = rig.camera->contentOf(1);
            EXPECT_EQ(Blob(got->data.span().begin(), got->data.span().end()), whole);
            EXPECT_EQ(got->fileName.view(), "DSC_0001.JPG");
            EXPECT_EQ(got->width, 64u);
        }
        if (c.warning) {
            EXPECT_EQ(log.count(c.warning), 1u);
        }
    }
}

} // namespace

namespace {

// What a download's piece sink sees: each piece is a view into the object's own bytes, and an
// empty piece comes before those bytes move or go.
TEST(PtpDevice, DownloadPiecesAreViewsOfTheObjectLetGoBeforeItMovesOrGoes)
{
    constexpr uint64_t MiB = 1024 * 1024;
    struct Case {
        const char* name;
        std::optional<uint32_t> claimed;
        zq::PtpDownloadLimits limits;
        bool downloads;
        size_t letGo; // empty pieces
    };
    const zq::PtpDownloadLimits defaults;
    // The object is 3 MiB plus 5 bytes. With no claim it fits the first reserve and lets go once
    // at the end; a 1 MiB claim, or a 1 MiB reserve cap, makes the buffer grow twice, each move
    // preceded by an empty piece, plus one at the end for 3. A 5 MiB claim that ends short lets go
    // once before freeing.
    const Case cases[] = {
        {"within its first reserve: let go once, at the end", std::nullopt, defaults, true, 1},
        {"claimed smaller than it is: let go before each of two moves and at the end", uint32_t(1 * MiB), defaults,
         true, 3},
        {"outgrowing a small reserve cap the same way", std::nullopt, zq::PtpDownloadLimits{MiB, 1ull << 30}, true, 3},
        {"ended short: let go before the buffer is freed", uint32_t(5 * MiB), defaults, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        SimObject o;
        o.handle = 1;
        o.filename = u"DSC_0001.NEF";
        o.format = pc::FmtUndefined;
        o.content = SimContent::generated(3 * MiB + 5);
        o.claimedSize = c.claimed;
        rig.camera->addObject(o);
        ASSERT_TRUE(rig.device.open());
        const Blob whole = rig.camera->contentOf(1);

        // The recorder checks each piece against the object, counting bytes received and empty
        // pieces, and notes whether the last piece was empty.
        PieceRecorder pieces(whole);
        const auto got = rig.device.downloadWhole(1, pieces.sink(), c.limits);
        ASSERT_EQ(got.has_value(), c.downloads);
        // Even the download that ends short hands on every byte it got before finding the 5 MiB
        // claim unmet.
        EXPECT_EQ(pieces.received(), whole.size()) << "every byte handed on once";
        EXPECT_EQ(pieces.letGo(), c.letGo);
        EXPECT_TRUE(pieces.endedWithLetGo());
        if (got) {
            EXPECT_EQ(Blob(got->data.span().begin(), got->data.span().end()), whole);
        }
    }
}

} // namespace
