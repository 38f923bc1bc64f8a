// USB cameras through the entry points: transport flag 0 makes the USB backend, here over a bus of
// simulated cameras (packet-level Still Image interfaces in front of simulated bodies), so the
// whole road runs: listing, open, the PTP port and executor, the adapter and the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include <time.h>

#include "api/request_builders.h"
#include "base/hash.h"
#include "support/camera_files.h"
#include "support/jpeg_builder.h"
#include "support/library_fixture.h"
#include "support/ptp_core_fixture.h"
#include "support/scoped_env.h"
#include "support/sim_usb_camera.h"
#include "support/temp_dir.h"

namespace zqtest {
namespace {

using zq::EventKind;
using zq::RequestStatus;
namespace pc = ptpcode;

constexpr uint32_t CARD = 0x00010001;

// A camera JPEG the imaging code reads as a photo, and a card object holding it.
Blob ptpTestJpeg()
{
    return buildCameraJpeg(ExifSpec{}, encodeJpeg(64, 48));
}

SimObject ptpJpegObject(std::u16string name, const Blob& bytes, uint32_t storage)
{
    SimObject o;
    o.storageId = storage;
    o.format = pc::FmtExifJpeg;
    o.filename = std::move(name);
    o.content = SimContent::held(bytes);
    return o;
}

std::vector<std::string> filesUnder(const std::filesystem::path& folder)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file())
            out.push_back(it->path().filename().string());
    return out;
}

class UsbCamera : public PtpCoreBase {
protected:
    void SetUp() override
    {
        auto owned = std::make_unique<SimUsbBus>();
        bus = owned.get();
        zq::transportSetUsbBus(std::move(owned));
    }

    void TearDown() override
    {
        PtpCoreBase::TearDown();
        if (zone) {
            zone.reset();
            ::tzset();
        }
    }

    std::shared_ptr<SimUsbCamera> camera(std::shared_ptr<SimPtpCamera> body, std::string serial = "SIM0001")
    {
        SimUsbOptions options;
        options.serial = std::move(serial);
        return std::make_shared<SimUsbCamera>(std::move(body), options);
    }

    SimUsbBus* bus = nullptr; // owned by the transport once the core is open
    // Set before the core opens, put back after TearDown closed it: no core thread reads it then.
    std::optional<ScopedEnv> zone;
};

TEST_F(UsbCamera, APluggedCameraIsIdentifiedItsCaptureStoredAndItsCardImported)
{
    auto body = std::make_shared<SimPtpCamera>(standardBody());
    const Blob shot = ptpTestJpeg();
    body->setCaptureTemplate(ptpJpegObject(u"IMG_0001.JPG", shot, CARD));
    const Blob earlier = buildCameraJpeg(ExifSpec{}, encodeJpeg(80, 48));
    const uint32_t onCard = body->addObject(ptpJpegObject(u"IMG_0000.JPG", earlier, CARD));
    bus->plug(camera(body));
    openCore(0);

    ASSERT_TRUE(waitFor(EventKind::CameraPropertiesChanged, 1));
    EXPECT_EQ(cameraEvents(1), (std::vector<EventKind>{EventKind::CameraOpening, EventKind::CameraOpened}));
    EXPECT_EQ(dbRows("SELECT m.make, m.model, c.serial FROM cameras c JOIN camera_models m ON m.id = c.model_id;"),
              std::vector<std::string>{"Simulated Optics|SIM-1|SIM0001"});

    // The photo is announced by the interrupt endpoint's ObjectAdded, then fetched over bulk.
    EXPECT_EQ(statusOf(zq::sendCapture(1)), RequestStatus::Ok);
    ASSERT_TRUE(waitFor(EventKind::PhotoAdded, 1));
    ASSERT_TRUE(waitFor(EventKind::RenditionMade, 1));
    const zq::Bytes bytes(shot.data(), shot.size());
    EXPECT_EQ(dbRows("SELECT p.camera_filename, r.byte_size, r.content_hash FROM photos p "
                     "JOIN renditions r ON r.photo_uuid = p.uuid AND r.kind = 'original';"),
              std::vector<std::string>{"IMG_0001.JPG|" + std::to_string(shot.size()) + "|" +
                                       zq::sha256Hex(bytes.span()).str()});

    ASSERT_EQ(statusOf(zq::sendReadCard(1)), RequestStatus::Ok);
    EXPECT_EQ(dbRows("SELECT filename, state FROM import_objects ORDER BY filename;"),
              (std::vector<std::string>{"IMG_0000.JPG|new", "IMG_0001.JPG|imported"}));
    const uint32_t handles[] = {onCard};
    ASSERT_EQ(statusOf(zq::sendImportCardObjects(1, handles, false, {})), RequestStatus::Ok);
    EXPECT_EQ(dbRows("SELECT filename, state FROM import_objects WHERE filename = 'IMG_0000.JPG';"),
              std::vector<std::string>{"IMG_0000.JPG|imported"});
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM renditions WHERE kind = 'original';"), 2);
}

TEST_F(UsbCamera, AnUnplugMidDownloadStoresNothingAndAReplugBringsTheCameraBack)
{
    auto body = std::make_shared<SimPtpCamera>(standardBody());
    // Large enough that the cut lands inside the bulk data phase, many packets in.
    body->setCaptureTemplate(ptpJpegObject(u"IMG_0001.JPG", Blob(256 * 1024, 0x5A), CARD));
    auto first = camera(body);
    bus->plug(first);
    openCore(0);
    // The settings are read after the opening: the count below starts once they are.
    ASSERT_TRUE(waitFor(EventKind::CameraPropertiesChanged, 1));

    // InitiateCapture, GetObjectInfo for the announcement and for the download, then GetObject,
    // which the body leaves halfway through its data phase.
    body->unplugAtTransaction(body->log().size() + 4);
    EXPECT_EQ(statusOf(zq::sendCapture(1)), RequestStatus::Ok);
    ASSERT_TRUE(waitFor(EventKind::CameraClosed, 1));
    // The backend sees the bus without it before the same body comes back.
    bus->unplug(first);
    ASSERT_TRUE(bus->waitListed(2));
    EXPECT_EQ(count(EventKind::CameraClosed, 1), 1u) << "closed once, though both the engine and the bus saw it go";
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM renditions;"), 0) << "nothing half-stored";
    EXPECT_EQ(filesUnder(core.dir.path() / "photos"), std::vector<std::string>{}) << "not even a temporary file";
    const auto log = body->log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const SimLogEntry& e) {
        return e.code == pc::GetObject && e.faulted;
    })) << "the body left during the download";

    auto again = std::make_shared<SimPtpCamera>(standardBody());
    bus->plug(camera(again));
    ASSERT_TRUE(waitFor(EventKind::CameraOpened, 2)) << "a camera back gets a new number";
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM cameras;"), 1) << "the same body, known by its serial";
}

// The vocabulary names the standard values; a value only the body's maker defines takes the label
// its profile gives, all the way to the stored snapshot the window reads.
TEST_F(UsbCamera, TheSettingsSnapshotCarriesTheProfilesLabels)
{
    TempDir profiles;
    std::filesystem::copy_file(std::filesystem::path(ZQ_SOURCE_PTP_DATA) / "standard.toml", profiles / "standard.toml");
    std::filesystem::create_directories(profiles / "sim");
    std::ofstream(profiles / "sim" / "sim-1.toml") << "name = 'sim-1'\n"
                                                      "match = { models = ['SIM-1'] }\n"
                                                      "[[property]]\n"
                                                      "code = 0x5005\n"
                                                      "name = 'WhiteBalance'\n"
                                                      "dataType = 0x0004\n"
                                                      "values = [{ value = 2, label = 'Automatic' },\n"
                                                      "          { value = 0x8001, label = 'Open shade' }]\n";
    auto body = std::make_shared<SimPtpCamera>(standardBody());
    body->setProperty({0x5005, 0x0004, true, SimValue::num(2), SimValue::num(0x8001),
                       std::vector<SimValue>{SimValue::num(2), SimValue::num(4), SimValue::num(0x8001)}});
    bus->plug(camera(body));
    openCore(0, profiles.str());
    ASSERT_TRUE(waitFor(EventKind::CameraPropertiesChanged, 1));

    const auto wb = setting("white-balance");
    ASSERT_TRUE(wb.has_value());
    EXPECT_EQ(wb->value, zq::String("32769"));
    EXPECT_EQ(wb->valueText, zq::String("Open shade")) << "the maker's value, named by the profile";
    std::vector<std::string> texts;
    for (const auto& choice : wb->choices)
        texts.push_back(choice.text.str());
    EXPECT_EQ(texts, (std::vector<std::string>{"Auto", "Daylight", "Open shade"})) << "the vocabulary first";
}

// Far from UTC, one photo met three ways: announced when shot tethered, listed from the camera's
// card, and read from a card reader. Each road reads the camera's wall clock (with or without a
// zone) into the same UTC basis, so the card and the reader see the photo as imported already.
TEST_F(UsbCamera, FarFromUtcATetheredPhotoIsKnownOnTheCardAndInACardReader)
{
    zone.emplace("TZ", "<+0545>-05:45");
    ::tzset();
    // 09:26:53 on the camera's clock at +05:45.
    constexpr int64_t utc = 1773459713000000; // 2026-03-14T03:41:53Z
    auto jpeg = [](std::optional<std::string> offset, int width) {
        ExifSpec exif;
        exif.make = "Simulated Optics";
        exif.model = "SIM-1";
        exif.bodySerial = "SIM0001";
        exif.dateTimeOriginal = "2026:03:14 09:26:53";
        exif.offsetTimeOriginal = std::move(offset);
        return buildCameraJpeg(exif, encodeJpeg(width, 48));
    };
    const Blob shot = jpeg(std::nullopt, 64);
    const Blob zoned = jpeg("+05:45", 72);

    auto body = std::make_shared<SimPtpCamera>(standardBody());
    SimObject capture = ptpJpegObject(u"IMG_0001.JPG", shot, CARD);
    capture.captureDate = u"20260314T092653";
    body->setCaptureTemplate(capture);
    SimObject onCard = ptpJpegObject(u"IMG_0002.JPG", zoned, CARD);
    onCard.captureDate = u"20260314T092653+0545";
    body->addObject(onCard);
    bus->plug(camera(body));
    openCore(0);
    ASSERT_TRUE(waitFor(EventKind::CameraOpened, 1));

    EXPECT_EQ(statusOf(zq::sendCapture(1)), RequestStatus::Ok);
    ASSERT_TRUE(waitFor(EventKind::PhotoAdded, 1));
    ASSERT_TRUE(waitFor(EventKind::RenditionMade, 1));
    EXPECT_EQ(dbInt("SELECT captured_at FROM photos;"), utc) << "the tethered capture, its wall clock in this zone";

    ASSERT_EQ(statusOf(zq::sendReadCard(1)), RequestStatus::Ok);
    EXPECT_EQ(dbRows("SELECT filename, state, captured_at FROM import_objects ORDER BY filename;"),
              (std::vector<std::string>{"IMG_0001.JPG|imported|" + std::to_string(utc),
                                        "IMG_0002.JPG|new|" + std::to_string(utc)}))
        << "read from the camera's card, with and without a zone";

    TempDir reader;
    const std::filesystem::path dcim = reader / "DCIM" / "100SIM";
    std::filesystem::create_directories(dcim);
    writeFile(dcim / "IMG_0001.JPG", shot);
    writeFile(dcim / "IMG_0002.JPG", zoned);
    const std::string source = reader.str();
    ASSERT_TRUE(core.done(zq::sendScanFiles(source, true)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const size_t seen = core.events.size();
        if (dbInt("SELECT COUNT(*) FROM import_objects WHERE source = '" + source + "';") == 2)
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the reader was not listed";
        core.events.waitFor(seen + 1, std::chrono::seconds(1));
    }
    EXPECT_EQ(dbRows("SELECT filename, state, captured_at FROM import_objects WHERE source = '" + source +
                     "' ORDER BY filename;"),
              (std::vector<std::string>{"IMG_0001.JPG|imported|" + std::to_string(utc),
                                        "IMG_0002.JPG|new|" + std::to_string(utc)}))
        << "read from a card reader, with and without OffsetTimeOriginal";
}

TEST_F(UsbCamera, ARefusedOpenIsSaidPlainly)
{
    auto denied = camera(std::make_shared<SimPtpCamera>(standardBody()), "DENIED1");
    auto held = camera(std::make_shared<SimPtpCamera>(standardBody()), "HELD1");
    bus->plug(denied);
    bus->plug(held);
    bus->refuseOpen(denied, zq::UsbStatus::AccessDenied);
    bus->refuseOpen(held, zq::UsbStatus::Busy);
    // Listed after the two, so its opening means both were tried.
    bus->plug(camera(std::make_shared<SimPtpCamera>(standardBody()), "FREE1"));
    openCore(0);
    ASSERT_TRUE(waitFor(EventKind::CameraOpened, 1));

    EXPECT_TRUE(core.log.contains(
        "transport: camera usb#vid_0dea&pid_0001#sn_DENIED1: permission denied: install the udev rule"));
    EXPECT_TRUE(core.log.contains("transport: camera usb#vid_0dea&pid_0001#sn_HELD1: held by another program"));
    EXPECT_EQ(count(EventKind::CameraOpening, 2), 0u) << "a refused camera gets no number";
}

} // namespace
} // namespace zqtest
