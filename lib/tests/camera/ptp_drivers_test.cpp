// The PTP camera driver and the makers' drivers over the simulated body: the factory, connect and
// its refusals, the request log lines, the standard driver's settings and objects, the Fujifilm
// shutter count, the Ricoh defaults, and the format, card and hook rules every PTP camera keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <typeinfo>

#include "camera/camera_settings.h"
#include "camera/ptp/camera_ptp_driver.h"
#include "camera/ptp/driver/ptp_driver.h"
#include "camera/ptp/makers/canon_driver.h"
#include "camera/ptp/makers/nikon_driver.h"
#include "camera/ptp/makers/sigma_driver.h"
#include "camera/ptp/makers/sony_driver.h"
#include "support/log_capture.h"
#include "support/ptp_device_rig.h"
#include "support/ptp_profiles_fixture.h"
#include "support/sim_ptp_canon.h"
#include "support/sim_ptp_executor.h"
#include "support/sim_ptp_sigma.h"
#include "support/sim_ptp_sony.h"
#include "support/temp_dir.h"

namespace {

using namespace zqtest;
namespace pc = zqtest::ptpcode;

// Adds two probes to PtpCameraRig's driver (ptp) and simulated body (camera): the finished outcome
// of a request, and how often an operation reached the body.
struct Rig : PtpCameraRig {
    using PtpCameraRig::PtpCameraRig;

    // The outcome of the one request the last call finished.
    std::optional<zq::DriverOutcome> outcomeOf(uint64_t id)
    {
        // Runs one tick and keeps the RequestFinished result for this id. It stays empty if that
        // tick finished no such request, and a second finish for the same id fails the test.
        std::optional<zq::DriverOutcome> out;
        for (const zq::CameraDriverEvent& e : ptp.tick(0))
            if (e.kind == zq::CameraDriverEventKind::RequestFinished && e.id == id) {
                EXPECT_FALSE(out.has_value()) << "request " << id << " finished twice";
                out = e.result;
            }
        return out;
    }

    // Counts the body's logged operations with this code. A count of 0 proves that a request was
    // settled without any transaction on the wire.
    size_t transactions(uint16_t code) const
    {
        const auto codes = camera->loggedCodes();
        return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
    }
};

// A standard simulated body that only changes the manufacturer, model and vendor extension id that
// its DeviceInfo reports.
SimPersonality maker(std::u16string manufacturer, std::u16string model = u"BODY", uint32_t vendorId = 6)
{
    SimPersonality p = standardBody();
    p.manufacturer = std::move(manufacturer);
    p.model = std::move(model);
    p.vendorExtensionId = vendorId;
    return p;
}

// A target that names only a value key, with raw left empty, so the driver must resolve the key
// alone.
zq::SettingTarget byKey(const char* key)
{
    zq::SettingTarget t;
    t.value = zq::String(key);
    return t;
}

// A target that gives only a raw number, with no key. A case that needs both builds the
// SettingTarget directly.
zq::SettingTarget byRaw(uint64_t raw)
{
    zq::SettingTarget t;
    t.raw = raw;
    return t;
}

// Returns the first descriptor of the given kind, or nullptr. The nullptr case lets a test check
// that a setting was left out of the description.
const zq::SettingDescriptor* find(const std::vector<zq::SettingDescriptor>& list, zq::SettingKindId kind)
{
    for (const auto& d : list)
        if (d.kind == static_cast<uint16_t>(kind))
            return &d;
    return nullptr;
}

// A Canon body that names no maker: only the vendor id tells, and its handshake needs its operations.
SimPersonality canonByVendorId()
{
    SimPersonality p = SimCanonBody().personality(u"EOS");
    p.manufacturer = u"";
    return p;
}

// Each body connects in its own Rig, and the dynamic type of the chosen driver is compared. The
// Sony rows show that the UMC driver is picked only when the model contains R10C, in either case.
// The Canon row shows that the vendor id alone is enough when the manufacturer is empty.
TEST(PtpDrivers, TheFactoryPicksTheDriverByMaker)
{
    struct Case {
        const char* name;
        SimPersonality body;
        const std::type_info& driver;
    };
    const Case cases[] = {
        {"no maker", maker(u"Acme"), typeid(zq::PtpStandardDriver)},
        {"Fujifilm", fujifilmBody(), typeid(zq::PtpFujifilmDriver)},
        {"Ricoh", ricohBody(), typeid(zq::PtpRicohDriver)},
        {"Canon by vendor id", canonByVendorId(), typeid(zq::PtpCanonDriver)},
        {"Nikon", maker(u"Nikon Corporation"), typeid(zq::PtpNikonDriver)},
        {"Sigma", SimSigmaBody::personality(std::make_shared<SimSigmaBody>()), typeid(zq::PtpSigmaDriver)},
        {"Sony", sonyBody(std::make_shared<SimSonyState>()), typeid(zq::PtpSonyDriver)},
        {"Sony UMC in lower case", umcModule(std::make_shared<SimSonyState>(), u"umc-r10c"), typeid(zq::PtpUmcDriver)},
        {"Sony UMC without R10C", sonyBody(std::make_shared<SimSonyState>(), u"UMC-X"), typeid(zq::PtpSonyDriver)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig per case, so no driver or session from an earlier body carries over.
        Rig rig(c.body);
        EXPECT_TRUE(rig.ptp.connect());
        ASSERT_TRUE(rig.ptp.hasDriver());
        const zq::PtpDriver& driver = *rig.ptp.driver();
        EXPECT_EQ(typeid(driver), c.driver);
    }
}

// Every case sends request 7 and then reads the property back. Aperture raw 480 sits 80 from both
// 400 and 560, and the tie goes to the earlier option, 400. A key that matches no option fails
// even when a valid raw is also given. Raw is accepted only on exposure settings. A range form has
// no list to choose from. ImageQuality has no standard property, so 0x5005 there only confirms
// that nothing moved.
TEST(PtpDrivers, StandardSettingChoosesAnEnumeratedValue)
{
    struct Case {
        const char* name;
        zq::SettingKindId kind;
        zq::SettingTarget target;
        zq::DriverOutcome outcome;
        uint16_t prop;                 // read back after the request
        std::optional<uint64_t> value; // none: unchanged from the body's default
    };
    const Case cases[] = {
        {"white balance by key", zq::SettingKindId::WhiteBalance, byKey("daylight"), zq::DriverOutcome::Ok, 0x5005, 4},
        {"aperture by raw", zq::SettingKindId::Aperture, byRaw(560), zq::DriverOutcome::Ok, 0x5007, 560},
        {"aperture nearest raw, tie to the earlier", zq::SettingKindId::Aperture, byRaw(480), zq::DriverOutcome::Ok,
         0x5007, 400},
        {"aperture by a key no value has: no fall-back to raw",
         zq::SettingKindId::Aperture,
         {zq::String("999"), 560},
         zq::DriverOutcome::Failed,
         0x5007,
         std::nullopt},
        {"raw on a setting that is no exposure", zq::SettingKindId::WhiteBalance, byRaw(4), zq::DriverOutcome::Failed,
         0x5005, std::nullopt},
        {"a range form has no value to choose", zq::SettingKindId::ExposureCompensation, byRaw(1000),
         zq::DriverOutcome::Failed, 0x5010, std::nullopt},
        {"no standard property", zq::SettingKindId::ImageQuality, byKey("jpeg"), zq::DriverOutcome::Unsupported, 0x5005,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.ptp.connect());
        const auto before = rig.camera->propertyValue(c.prop);
        rig.ptp.applySetting(7, static_cast<uint16_t>(c.kind), c.target);
        EXPECT_EQ(rig.outcomeOf(7), c.outcome);
        // When no new value is expected, the property must be unchanged and no SetDevicePropValue
        // may have been sent. This shows the refusal is decided before the body is asked.
        if (c.value) {
            EXPECT_EQ(rig.camera->propertyValue(c.prop), SimValue::num(*c.value));
        } else {
            EXPECT_EQ(rig.camera->propertyValue(c.prop), before);
            EXPECT_EQ(rig.transactions(pc::SetDevicePropValue), 0u);
        }
    }
}

// The body answers DeviceBusy to the set, and the driver must report Failed rather than assume the
// value took.
TEST(PtpDrivers, StandardSettingThatTheBodyRefusesFails)
{
    Rig rig;
    ASSERT_TRUE(rig.ptp.connect());
    rig.camera->inject(SimFault::respond(pc::SetDevicePropValue, pc::DeviceBusy));
    rig.ptp.applySetting(3, static_cast<uint16_t>(zq::SettingKindId::WhiteBalance), byKey("tungsten"));
    EXPECT_EQ(rig.outcomeOf(3), zq::DriverOutcome::Failed);
}

// A copy of the shipped profiles whose WhiteBalance also names a vendor value.
std::string profilesWithUnderwater(const TempDir& dir)
{
    // Copies the shipped standard.toml and inserts an entry for 0x8001 directly after the Flash
    // entry. It writes the result under dir/ptp and returns that folder for use as the profile
    // directory. The EXPECT_NE fails the test if the Flash entry text is not present.
    std::ifstream in(std::string(ZQ_SOURCE_PTP_DATA) + "/standard.toml");
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    const std::string flash = "{ value = 7, label = \"Flash\" },";
    const size_t at = s.find(flash);
    EXPECT_NE(at, std::string::npos);
    s.insert(at + flash.size(), "\n  { value = 0x8001, label = \"Underwater\" },");
    const std::string folder = dir.str() + "/ptp";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/standard.toml") << s;
    return folder;
}

// Runs once with the shipped profiles and once with the 0x8001 label added. White balance is given
// the current value 0x8001 and the enumeration {2, 4, 0x8001}. Values are reported in decimal, so
// 0x8001 appears as "32769". An option's label comes from the shared vocabulary first, then the
// profile, and otherwise falls back to that decimal text. Non-exposure options carry no raw.
TEST(PtpDrivers, StandardSettingsAreDescribedWithVocabularyThenProfileLabels)
{
    TempDir dir;
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "the profile names 0x8001" : "nothing names 0x8001");
        Rig rig(standardBody(), named ? profilesWithUnderwater(dir) : std::string(ZQ_SOURCE_PTP_DATA));
        rig.camera->setProperty({0x5005, 0x0004, true, SimValue::num(2), SimValue::num(0x8001),
                                 std::vector<SimValue>{SimValue::num(2), SimValue::num(4), SimValue::num(0x8001)}});
        ASSERT_TRUE(rig.ptp.connect());
        const auto settings = rig.ptp.describeSettings();

        const auto* wb = find(settings, zq::SettingKindId::WhiteBalance);
        ASSERT_NE(wb, nullptr);
        EXPECT_TRUE(wb->settable);
        EXPECT_EQ(wb->exposure, 0);
        EXPECT_EQ(wb->value, zq::String("32769"));
        ASSERT_EQ(wb->options.size(), 3u);
        EXPECT_EQ(wb->options[0].key, zq::String("auto"));
        EXPECT_EQ(wb->options[0].label, zq::String("Auto")) << "the shared vocabulary comes first";
        EXPECT_FALSE(wb->options[0].raw.has_value());
        EXPECT_EQ(wb->options[2].key, zq::String("32769"));
        EXPECT_EQ(wb->options[2].label, zq::String(named ? "Underwater" : "32769"));

        // Aperture is an exposure setting, so its options keep their raw numbers. The third
        // option's raw is 560.
        const auto* aperture = find(settings, zq::SettingKindId::Aperture);
        ASSERT_NE(aperture, nullptr);
        EXPECT_EQ(aperture->exposure, 1);
        EXPECT_EQ(aperture->value, zq::String("400"));
        ASSERT_EQ(aperture->options.size(), 4u);
        EXPECT_EQ(aperture->options[2].raw, std::optional<uint64_t>(560));

        const auto* bias = find(settings, zq::SettingKindId::ExposureCompensation);
        ASSERT_NE(bias, nullptr);
        EXPECT_TRUE(bias->options.empty()) << "a range form gives no options";
        EXPECT_EQ(bias->value, zq::String("0"));

        EXPECT_EQ(find(settings, zq::SettingKindId::DriveMode), nullptr) << "a property the body lacks is left out";
    }
}

// A capture finishes its request and announces the body's new object in the same tick, in that
// order. A lone shot is its own group: size 1, with the group format equal to its format. The
// downloaded bytes must match the simulated content exactly.
TEST(PtpDrivers, StandardCaptureAnnouncesWhatTheBodyAddsAndDownloadsIt)
{
    Rig rig;
    ASSERT_TRUE(rig.ptp.connect());
    rig.ptp.capture(5);
    const auto events = rig.ptp.tick(0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, zq::CameraDriverEventKind::RequestFinished);
    EXPECT_EQ(events[0].result, zq::DriverOutcome::Ok);
    const zq::CameraDriverEvent& added = events[1];
    EXPECT_EQ(added.kind, zq::CameraDriverEventKind::ObjectAdded);
    EXPECT_TRUE(added.fetchNow);
    EXPECT_FALSE(added.inBuffer);
    EXPECT_TRUE(added.primary);
    EXPECT_EQ(added.groupSize, 1);
    EXPECT_EQ(added.groupFormat, added.format);

    const auto object = rig.ptp.downloadObject(added.handle);
    ASSERT_TRUE(object.has_value());
    const Blob content = rig.camera->contentOf(added.handle);
    EXPECT_EQ(object->data.size(), content.size());
    EXPECT_TRUE(std::equal(content.begin(), content.end(), object->data.span().begin()));
}

// An ObjectAdded without parameters is dropped before any GetObjectInfo is sent. One whose handle
// has no readable info is logged and skipped. A property change yields no event. So the tick is
// empty and exactly one GetObjectInfo was sent.
TEST(PtpDrivers, StandardEventsWithoutAHandleOrInfoAnnounceNothing)
{
    LogCapture log;
    Rig rig;
    ASSERT_TRUE(rig.ptp.connect());
    rig.camera->queueEvent({pc::EvObjectAdded, 0xFFFFFFFF, {}});
    rig.camera->queueEvent({pc::EvObjectAdded, 0xFFFFFFFF, {0x00BADBAD}});
    rig.camera->queueEvent({pc::EvDevicePropChanged, 0xFFFFFFFF, {0x5005}});
    EXPECT_TRUE(rig.ptp.tick(0).empty());
    EXPECT_EQ(log.count("ptp/standard: object 0x00badbad was announced but its info could not be read - skipping it"),
              1u);
    EXPECT_EQ(rig.transactions(pc::GetObjectInfo), 1u) << "an ObjectAdded without parameters is ignored";
}

// Fujifilm reports a shutter count and Ricoh does not, and neither describes settings. On Ricoh,
// every setting kind tried is Unsupported without a transaction. A capture sends one
// InitiateCapture, but only its RequestFinished is emitted. A standard body carrying Fujifilm's
// extra properties still reports no shutter count.
TEST(PtpDrivers, FujifilmAndRicohKeepTheDefaults)
{
    {
        Rig fuji(fujifilmBody());
        ASSERT_TRUE(fuji.ptp.connect());
        EXPECT_EQ(fuji.ptp.shutterCount(), std::optional<uint64_t>(fujifilmShutterCount));
        EXPECT_TRUE(fuji.ptp.describeSettings().empty());
    }
    {
        Rig ricoh(ricohBody());
        ASSERT_TRUE(ricoh.ptp.connect());
        EXPECT_FALSE(ricoh.ptp.shutterCount().has_value());
        EXPECT_TRUE(ricoh.ptp.describeSettings().empty());
        const size_t before = ricoh.camera->log().size();
        for (const auto kind :
             {zq::SettingKindId::ImageQuality, zq::SettingKindId::StorageMode, zq::SettingKindId::Iso}) {
            ricoh.ptp.applySetting(9, static_cast<uint16_t>(kind), byKey("host"));
            EXPECT_EQ(ricoh.outcomeOf(9), zq::DriverOutcome::Unsupported);
        }
        EXPECT_EQ(ricoh.camera->log().size(), before) << "no transaction for a setting";
        ricoh.ptp.capture(4);
        const auto events = ricoh.ptp.tick(0);
        ASSERT_EQ(events.size(), 1u) << "the body's ObjectAdded is not announced";
        EXPECT_EQ(events[0].result, zq::DriverOutcome::Ok);
        EXPECT_EQ(ricoh.transactions(pc::InitiateCapture), 1u);
    }
    {
        SimPersonality other = standardBody();
        other.extraProperties = fujifilmBody().extraProperties;
        Rig standard(other);
        ASSERT_TRUE(standard.ptp.connect());
        EXPECT_FALSE(standard.ptp.shutterCount().has_value()) << "0xD310 means nothing to other makers";
    }
}

// A DeviceBusy answer to InitiateCapture becomes Failed. Autofocus, which the standard driver does
// not offer, still finishes its request as Unsupported.
TEST(PtpDrivers, BusyCaptureFailsAndAutofocusIsUnsupported)
{
    Rig rig;
    ASSERT_TRUE(rig.ptp.connect());
    rig.camera->inject(SimFault::respond(pc::InitiateCapture, pc::DeviceBusy));
    rig.ptp.capture(1);
    EXPECT_EQ(rig.outcomeOf(1), zq::DriverOutcome::Failed);
    rig.ptp.autofocus(2);
    EXPECT_EQ(rig.outcomeOf(2), zq::DriverOutcome::Unsupported);
}

// The factory lambda builds a fresh RefusingDriver on each connect and reads the outer refuse flag
// at that moment, so the test can switch the handshake between tries. The failure is logged once
// per run of failures: twice failing logs once, and a success in between re-arms the message.
TEST(PtpDrivers, AFailedVendorHandshakeIsNotReadyAndSaidOnce)
{
    struct RefusingDriver : zq::PtpStandardDriver {
        using PtpStandardDriver::PtpStandardDriver;
        bool connect() override { return !refuse; }
        bool refuse = true;
    };
    LogCapture log;
    Rig rig;
    bool refuse = true;
    rig.ptp.setDriverFactory([&](std::unique_ptr<zq::PtpDevice> device) {
        auto driver = std::make_unique<RefusingDriver>(std::move(device));
        driver->refuse = refuse;
        return driver;
    });
    EXPECT_FALSE(rig.ptp.connect()) << "a body without its handshake is not ready to shoot";
    EXPECT_FALSE(rig.ptp.connect());
    EXPECT_EQ(log.count("ptp: vendor connect handshake failed"), 1u) << "said once, not at every try";
    refuse = false;
    EXPECT_TRUE(rig.ptp.connect()) << "a later try that shakes hands connects";
    refuse = true;
    EXPECT_FALSE(rig.ptp.connect());
    EXPECT_EQ(log.count("ptp: vendor connect handshake failed"), 2u) << "said again after a connect in between";
}

// A Nikon body whose operation list lacks InitiateCapture is treated as powered off. Connect fails
// with a message naming the model. The same list on a standard body does not block the connect.
TEST(PtpDrivers, ASwitchedOffNikonIsNotReady)
{
    LogCapture log;
    SimPersonality off = maker(u"Nikon Corporation", u"D850", 10);
    off.withoutOperations = {pc::InitiateCapture};
    {
        Rig rig(off);
        EXPECT_FALSE(rig.ptp.connect());
        EXPECT_EQ(
            log.count("ptp: D850 appears to be switched off (charging over USB) - ignoring until it is powered on"),
            1u);
    }

    // The same list without InitiateCapture on another maker's body is no such sign.
    SimPersonality other = standardBody();
    other.withoutOperations = {pc::InitiateCapture};
    Rig standard(other);
    EXPECT_TRUE(standard.ptp.connect());
}

// With no DeviceInfo answer, the first connect fails and falls back to the standard driver,
// because nothing names the maker. The driver is chosen again on the next connect, which reads the
// DeviceInfo and picks Nikon.
TEST(PtpDrivers, AConnectWithoutDeviceInfoIsTriedAgainWithTheMakersDriver)
{
    LogCapture log;
    Rig rig(maker(u"Nikon Corporation"));
    rig.camera->inject(SimFault::noResponse(pc::GetDeviceInfo, 2));
    EXPECT_FALSE(rig.ptp.connect()) << "no DeviceInfo: not ready";
    ASSERT_TRUE(rig.ptp.hasDriver());
    const zq::PtpDriver& first = *rig.ptp.driver();
    EXPECT_EQ(typeid(first), typeid(zq::PtpStandardDriver)) << "an empty DeviceInfo names no maker";
    EXPECT_TRUE(rig.ptp.connect()) << "a later connect of the same device";
    const zq::PtpDriver& second = *rig.ptp.driver();
    EXPECT_EQ(typeid(second), typeid(zq::PtpNikonDriver)) << "the same device, now read, names its maker";
}

// Before a connect there is no driver, card access is refused and no shutter count is given. Each
// request is logged with its kind key, its target and its id in parentheses. An unknown kind with
// an empty target logs an empty key and "(nothing)". The failed download logs 0x00BADBAD in
// decimal as 12245933. Disconnect drops the driver and closes the session but keeps the
// DeviceInfo. A later request still finishes, as Failed.
TEST(PtpDrivers, TheCameraDriverLogsEachRequestAndDropsItsDriverOnDisconnect)
{
    LogCapture log;
    Rig rig;
    EXPECT_FALSE(rig.ptp.hasDriver()) << "no driver before a connect";
    EXPECT_FALSE(rig.ptp.beginCardAccess());
    EXPECT_FALSE(rig.ptp.shutterCount().has_value());
    ASSERT_TRUE(rig.ptp.connect());

    rig.ptp.applySetting(7, static_cast<uint16_t>(zq::SettingKindId::WhiteBalance), byKey("daylight"));
    rig.ptp.applySetting(8, static_cast<uint16_t>(zq::SettingKindId::Aperture), byRaw(560));
    rig.ptp.applySetting(9, 99, zq::SettingTarget{});
    rig.ptp.capture(5);
    rig.ptp.cancel(5);
    rig.ptp.tick(0);
    EXPECT_EQ(log.count("ptp: set white-balance = daylight (7)"), 1u);
    EXPECT_EQ(log.count("ptp: set aperture = 560 (8)"), 1u);
    EXPECT_EQ(log.count("ptp: set  = (nothing) (9)"), 1u);
    EXPECT_EQ(log.count("ptp: capture 5 requested"), 1u);
    EXPECT_EQ(log.count("ptp: cancel 5 requested"), 1u);

    EXPECT_FALSE(rig.ptp.downloadObject(0x00BADBAD).has_value());
    EXPECT_EQ(log.count("ptp: object 12245933 did not download"), 1u);
    EXPECT_EQ(rig.ptp.identity().serial, zq::String("SIM0001"));

    rig.ptp.disconnect();
    EXPECT_FALSE(rig.ptp.hasDriver());
    EXPECT_FALSE(rig.camera->sessionOpen());
    EXPECT_EQ(rig.ptp.device().deviceInfo().serialNumber, zq::String("SIM0001")) << "the DeviceInfo stays";
    rig.ptp.capture(6);
    EXPECT_EQ(rig.outcomeOf(6), zq::DriverOutcome::Failed) << "a request without a driver still finishes";
}

// The adapter over its own executor.
struct AdapterRig {
    // Members are built in declaration order, so the profiles, the camera and a zeroed hookRuns
    // all exist before the driver, which captures this and the camera.
    ScopedPtpProfiles profiles;
    std::shared_ptr<SimPtpCamera> camera = std::make_shared<SimPtpCamera>();
    int hookRuns = 0;
    zq::CameraPtpDriver driver{std::make_unique<SimPtpExecutor>(camera), [this](zq::PtpExecutor&) { ++hookRuns; }};
};

// Each case adds one object and queues an ObjectAdded for it. JPEG maps to 1 and the HEIF code to
// 3. An undefined format maps to 2 only when the file name looks raw. A movie and a script are
// dropped even when the script has a raw-looking name. For a single object, the group format
// equals its format.
TEST(CameraPtpDriver, ConvertsFormatsAndLeavesOutWhatIsNoPhoto)
{
    struct Case {
        const char* name;
        uint16_t format;
        const char* file;
        uint8_t expected; // 0: no event
    };
    const Case cases[] = {
        {"EXIF/JPEG", pc::FmtExifJpeg, "IMG_1.JPG", 1},
        {"HEIF", 0xB10B, "IMG_1.HIF", 3},
        {"undefined with a raw name", pc::FmtUndefined, "DSC_1.NEF", 2},
        {"undefined with another name", pc::FmtUndefined, "NOTES.BIN", 0},
        {"a movie", pc::FmtAvi, "MVI_1.AVI", 0},
        {"a script", pc::FmtScript, "AUTORUN.NEF", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdapterRig rig;
        ASSERT_TRUE(rig.driver.connect());
        SimObject object;
        object.storageId = 0x00010001;
        object.format = c.format;
        object.filename = std::u16string(c.file, c.file + std::strlen(c.file));
        object.content = SimContent::generated(100);
        // Clears whatever the connect queued, so the next tick's events come from this object
        // alone.
        rig.driver.tick(0);
        const uint32_t handle = rig.camera->addObject(object);
        rig.camera->queueEvent({pc::EvObjectAdded, 0xFFFFFFFF, {handle}});
        const auto events = rig.driver.tick(0);
        if (c.expected == 0) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].format, c.expected);
        EXPECT_EQ(events[0].groupFormat, c.expected);
        EXPECT_EQ(events[0].handle, handle);
    }
}

// The hook runs only before the first connect, not on a repeated one. Listing with parent 0 sends
// 0xFFFFFFFF, the root, as the third parameter. Kinds follow the same rules as events: a folder is
// 0, an undefined format with a .HEIC name is 3, text is 0 and JPEG is 1. An unknown handle gives
// no info. An offset of 2^32 or more is refused without a transaction, because it does not fit in
// 32 bits. Injecting an empty photo returns false.
TEST(CameraPtpDriver, CardRulesAndTheHookRunOnce)
{
    AdapterRig rig;
    EXPECT_TRUE(rig.driver.connect());
    EXPECT_TRUE(rig.driver.connect());
    EXPECT_EQ(rig.hookRuns, 1) << "the hook runs before the first connect only";

    const auto identity = rig.driver.identity();
    EXPECT_FALSE(identity.manufacturer.empty());
    EXPECT_EQ(identity.serial, zq::String("SIM0001"));

    const uint32_t folder = rig.camera->addFolder(0x00010001, 0, u"DCIM");
    auto add = [&](uint16_t format, std::u16string name) {
        SimObject o;
        o.storageId = 0x00010001;
        o.parent = folder;
        o.format = format;
        o.filename = std::move(name);
        o.content = SimContent::generated(10);
        return rig.camera->addObject(o);
    };
    const uint32_t heic = add(pc::FmtUndefined, u"IMG_1.HEIC");
    const uint32_t text = add(pc::FmtText, u"README.TXT");
    const uint32_t jpeg = add(pc::FmtExifJpeg, u"IMG_2.JPG");

    const auto roots = rig.driver.cardObjectHandles(0x00010001, 0);
    ASSERT_TRUE(roots.has_value());
    const auto log = rig.camera->log();
    ASSERT_FALSE(log.empty());
    ASSERT_EQ(log.back().params.size(), 3u);
    EXPECT_EQ(log.back().params[2], 0xFFFFFFFFu) << "a parent of 0 is the storage's root";

    EXPECT_TRUE(rig.driver.cardObjectInfo(folder)->isFolder);
    EXPECT_EQ(rig.driver.cardObjectInfo(folder)->kind, 0);
    EXPECT_EQ(rig.driver.cardObjectInfo(heic)->kind, 3);
    EXPECT_EQ(rig.driver.cardObjectInfo(text)->kind, 0);
    EXPECT_EQ(rig.driver.cardObjectInfo(jpeg)->kind, 1);
    EXPECT_FALSE(rig.driver.cardObjectInfo(0x00BADBAD).has_value());

    const size_t before = rig.camera->log().size();
    EXPECT_FALSE(rig.driver.cardRead(jpeg, 0x100000000ull, 10).has_value());
    EXPECT_EQ(rig.camera->log().size(), before) << "no transaction for an offset past 32 bits";
    EXPECT_EQ(rig.driver.cardRead(jpeg, 0, 10)->size(), 10u);
    EXPECT_FALSE(rig.driver.injectPhoto(1, {}));
}

} // namespace
