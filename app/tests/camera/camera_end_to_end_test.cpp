// The Camera page end to end on the real core: the virtual camera listed, the session prompt
// starting a named session, "Add photos…" through the replaceable picker putting two photos on
// the stage and in the session, and the unplug warning once; and a simulated PTP body, through the
// core's test backend, with its settings decoded and Capture followed to the new photo.
#include <gtest/gtest.h>

#include <fstream>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "camera/ptp/camera_ptp_driver.h"
#include "kit/chooser.h"
#include "kit/file_picker.h"
#include "live/live_support.h"
#include "pages/camera_page.h"
#include "pages/dialogs.h"
#include "ptp/ptp_context.h"
#include "request_generated.h"
#include "rows/query_rows.h"
#include "support/camera_files.h"
#include "support/jpeg_builder.h"
#include "support/sim_ptp_executor.h"
#include "support/sim_ptp_sony.h"
#include "support/test_backend.h"
#include "support/widget_tree.h"
#include "transport/transport_context.h"
#include "ui/controls.h"
#include "ui/panels.h"
#include "ui/text.h"

namespace {

using namespace std::chrono_literals;

zq::ui::Button* windowButton(QWidget* root, const QString& label)
{
    for (auto* button : guitest::descendants<zq::ui::Button>(root)) {
        QString text;
        zq::kit::subtreeText(button, text);
        if (text.trimmed() == label)
            return button;
    }
    return nullptr;
}

QString paneText(quorin::MainWindow& window)
{
    QString text;
    zq::kit::subtreeText(window.frame().pane(quorin::MODE_CAMERA), text);
    return text;
}

std::filesystem::path writeJpeg(const std::filesystem::path& path, int width, int height)
{
    const zqtest::Blob jpeg = zqtest::encodeJpeg(width, height);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    return path;
}

// Detaches the virtual camera on a device, as its control request does.
void detachVirtualCamera(int32_t device)
{
    flatbuffers::FlatBufferBuilder fbb(64);
    zq::ControlVirtualCamerasBuilder b(fbb);
    b.add_action(zq::VirtualCameraAction::Detach);
    const auto body = b.Finish().Union();
    fbb.Finish(zq::CreateRequest(fbb, device, zq::RequestBody::ControlVirtualCameras, body));
    ASSERT_NE(zqSendRequest(fbb.GetBufferPointer(), fbb.GetSize()), 0u);
}

TEST(CameraEndToEnd, TheVirtualCameraASessionTwoAddedPhotosAndTheUnplug)
{
    zqtest::TempDir dir;
    quorin::SettingsStore settings{dir / "config" / "settings"};
    quorin::MemoryCredentialStore credentials;
    const std::vector<std::string> picked = {writeJpeg(dir / "one.jpg", 640, 480).string(),
                                             writeJpeg(dir / "two.jpg", 640, 480).string()};
    int pickerOpened = 0;
    const zq::kit::FilesPicker previous =
        zq::kit::setFilesPicker([&](QWidget*, const QStringList& extensions, zq::kit::FilesChosen chosen) {
            ++pickerOpened;
            EXPECT_TRUE(extensions.contains(".jpg"));
            chosen(picked);
        });

    quorin::WindowStart start;
    start.arguments = {"--virtual-camera"};
    start.settings = &settings;
    start.credentials = &credentials;
    start.places = {dir / "data", dir / "Pictures"};
    auto window = std::make_unique<quorin::MainWindow>(std::move(start));
    ASSERT_TRUE(window->core().running()) << window->core().lastError();
    window->show();

    // The prompt asks for the tethered camera; a named session starts and the page shown stays.
    ASSERT_TRUE(livetest::waitFor([] { return quorin::Dialog::current() != nullptr; }, 60s)) << "the session prompt";
    quorin::Dialog* prompt = quorin::Dialog::current();
    EXPECT_TRUE(prompt->windowTitle().endsWith(" connected")) << prompt->windowTitle().toStdString();
    auto boxes = guitest::descendants<zq::ui::TextBox>(prompt->body());
    ASSERT_EQ(boxes.size(), 1u);
    boxes[0]->lineEdit()->insert("Studio shoot");
    const int shown = window->state().mode;
    windowButton(prompt->body(), "Start session")->click();
    ASSERT_TRUE(livetest::waitFor([] { return quorin::Dialog::current() == nullptr; }, 10s));
    EXPECT_EQ(window->state().mode, shown);
    window->onModeSelected(quorin::MODE_CAMERA);
    ASSERT_TRUE(livetest::waitFor(
        [&] {
            const zq::QueryRows current = window->queries().run(quorin::SessionRow::CURRENT_QUERY, {});
            return !current.empty() && quorin::SessionRow::from(current.front()).name == "Studio shoot";
        },
        30s))
        << "the new session is current";

    quorin::CameraPage* page = window->camera();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(livetest::waitFor([&] { return paneText(*window).contains("on this computer"); }, 30s))
        << paneText(*window).toStdString();
    EXPECT_TRUE(window->frame().statusText()->text().endsWith(" · ready"))
        << window->frame().statusText()->text().toStdString();

    // "Add photos…" hands the picked files to the camera; both arrive in the session and the newest
    // shows on the stage.
    zq::ui::Button* add = windowButton(window->frame().headerActions(), "Add photos…");
    ASSERT_NE(add, nullptr);
    ASSERT_NE(windowButton(window->frame().headerActions(), "Focus"), nullptr);
    EXPECT_FALSE(windowButton(window->frame().headerActions(), "Focus")->isEnabled())
        << "the virtual camera refuses every focus";
    EXPECT_TRUE(windowButton(window->frame().headerActions(), "Capture")->isEnabled());
    add->click();
    EXPECT_EQ(pickerOpened, 1);
    ASSERT_TRUE(livetest::waitFor(
        [&] {
            return page->stageCaption() && page->stageCaption()->text() == "2 photos in this session" &&
                   !page->selectedId().empty();
        },
        60s))
        << (page->stageCaption() ? page->stageCaption()->text().toStdString() : "no caption");
    EXPECT_TRUE(window->frame().stageVisible());
    const auto sessions = quorin::rowsOf<quorin::SessionRow>(window->queries().run(quorin::SessionRow::QUERY, {}));
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].name, "Studio shoot");
    EXPECT_EQ(sessions[0].photos, 2u) << "the library files both photos under the session";

    // Unplugged: one warning, however many event batches follow.
    const std::optional<quorin::TetheredCamera> camera = window->core().devices().currentCamera();
    ASSERT_TRUE(camera.has_value());
    detachVirtualCamera(camera->device);
    ASSERT_TRUE(livetest::waitFor([] { return quorin::Dialog::current() != nullptr; }, 30s)) << "the unplug warning";
    EXPECT_TRUE(quorin::Dialog::current()->windowTitle().endsWith(" disconnected"));
    // Two more runs of the change handler (the second waits out its throttle).
    const int runs = window->state().changeRuns;
    window->onLibraryChanged();
    ASSERT_TRUE(livetest::waitFor([&] { return window->state().changeRuns > runs; }, 10s));
    window->onLibraryChanged();
    ASSERT_TRUE(livetest::waitFor([&] { return window->state().changeRuns > runs + 1; }, 10s));
    EXPECT_EQ(window->cameraWatch().warningsShown(), 1);
    EXPECT_TRUE(window->frame().statusText()->text().endsWith(" · not plugged into this computer"));
    quorin::Dialog::current()->hideDialog();

    zq::kit::setFilesPicker(previous);
    window.reset();
}

// The window on the real core whose only backend is the test's, holding simulated PTP bodies.
class CameraPtpEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        zq::ptpOverrideDataDirs(zq::PtpDataDirs{zq::String(ZQ_SOURCE_PTP_DATA), zq::String(), zq::String()});
        zq::TransportTimings timings;
        timings.pollIntervalNs = 5'000'000;
        zq::transportSetTimings(timings);
    }
    void TearDown() override { zq::ptpOverrideDataDirs(std::nullopt); }

    zqtest::TempDir dir;
    quorin::SettingsStore settings{dir / "config" / "settings"};
    quorin::MemoryCredentialStore credentials;
    std::shared_ptr<zqtest::TestBackendControl> backend = std::make_shared<zqtest::TestBackendControl>();

    std::unique_ptr<quorin::MainWindow> makeWindow()
    {
        settings.writeNumber(quorin::setting::SESSION_AT_START, 0);
        quorin::WindowStart start;
        start.settings = &settings;
        start.credentials = &credentials;
        start.places = {dir / "data", dir / "Pictures"};
        // The core's test seam: no USB backend, the test backend whose devices are simulated bodies.
        start.seams.open = [this](const ZqOptions& options) {
            ZqOptions own = options;
            own.transportFlags = ZQ_TRANSPORT_NO_BACKENDS;
            zq::transportAddBackend(zqtest::makeTestBackend(backend));
            return zqOpen(&own);
        };
        start.seams.close = [] { zqClose(); };
        auto window = std::make_unique<quorin::MainWindow>(std::move(start));
        EXPECT_TRUE(window->core().running()) << window->core().lastError();
        window->show();
        window->onModeSelected(quorin::MODE_CAMERA);
        return window;
    }
    void plug(std::shared_ptr<zqtest::SimPtpCamera> body)
    {
        backend->plug(1, [body] { return zq::openPtpCamera(std::make_unique<zqtest::SimPtpExecutor>(body)); });
        ASSERT_TRUE(backend->waitSettled());
    }
};

TEST_F(CameraPtpEndToEnd, ASimulatedBodysSettingsAndACapture)
{
    auto body = std::make_shared<zqtest::SimPtpCamera>(zqtest::standardBody());
    zqtest::ExifSpec exif;
    zqtest::SimObject shot;
    shot.storageId = 0x00010001;
    shot.format = zqtest::ptpcode::FmtExifJpeg;
    shot.filename = u"IMG_0001.JPG";
    shot.content = zqtest::SimContent::held(zqtest::buildCameraJpeg(exif, zqtest::encodeJpeg(64, 48)));
    body->setCaptureTemplate(shot);
    auto window = makeWindow();
    plug(body);

    // The settings the body reports appear decoded, with their labels.
    ASSERT_TRUE(livetest::waitFor([&] { return paneText(*window).contains("White Balance"); }, 60s))
        << paneText(*window).toStdString();
    EXPECT_TRUE(paneText(*window).contains("On the camera"));
    EXPECT_EQ(window->frame().statusText()->text(), "SIM-1 · ready");

    // Capture: "Taking a photo…" while it runs, then the new photo on the stage.
    quorin::CameraPage* page = window->camera();
    windowButton(window->frame().headerActions(), "Capture")->click();
    EXPECT_EQ(page->secondStatus()->text(), "Taking a photo…");
    ASSERT_TRUE(livetest::waitFor([&] { return !page->selectedId().empty(); }, 60s)) << "the new photo";
    EXPECT_TRUE(window->frame().stageVisible());
    EXPECT_EQ(page->stageCaption()->text(), "1 photo since Quorin opened");
    ASSERT_TRUE(livetest::waitFor([&] { return page->secondStatus()->text() == "Ready"; }, 10s))
        << "the clock repaints until the command has lingered";
    window.reset();
}

TEST_F(CameraPtpEndToEnd, ChangingWherePhotosGoOnASonyBody)
{
    auto state = std::make_shared<zqtest::SimSonyState>();
    auto window = makeWindow();
    plug(std::make_shared<zqtest::SimPtpCamera>(zqtest::sonyBody(state)));
    quorin::PageFrame& frame = window->frame();
    // The engine sends photos to the computer at connect; the body reports it back.
    std::vector<zq::ui::RadioGroup*> groups;
    ASSERT_TRUE(livetest::waitFor(
        [&] {
            groups = guitest::descendants<zq::ui::RadioGroup>(frame.pane(quorin::MODE_CAMERA));
            return groups.size() == 1 && groups[0]->selectedIndex() == 1;
        },
        60s))
        << paneText(*window).toStdString();
    EXPECT_TRUE(paneText(*window).contains("This computer only"));

    // The choice reaches the body as its own code, and the page shows it once the body reports it.
    // (The clicked button is checked at once: the check waits for cards built from the library.)
    static_cast<QAbstractButton*>(groups[0]->item(0))->click(); // "This computer and the card"
    ASSERT_TRUE(livetest::waitFor(
        [&] {
            groups = guitest::descendants<zq::ui::RadioGroup>(frame.pane(quorin::MODE_CAMERA));
            return window->camera()->cardKey().find("storage-mode=both") != std::string::npos && groups.size() == 1 &&
                   groups[0]->selectedIndex() == 0;
        },
        60s))
        << paneText(*window).toStdString();
    EXPECT_EQ(state->value(zqtest::sonycode::Destination), zqtest::sonycode::DestBoth);
    EXPECT_TRUE(frame.bandHost()->isCollapsed()) << "not card mode";

    // The card only: the banner offers to send them here too, and its button does.
    static_cast<QAbstractButton*>(groups[0]->item(2))->click();
    ASSERT_TRUE(livetest::waitFor([&] { return !frame.bandHost()->isCollapsed(); }, 60s)) << "the card-mode banner";
    EXPECT_EQ(state->value(zqtest::sonycode::Destination), zqtest::sonycode::DestCard);
    zq::ui::Button* send = windowButton(frame.band(quorin::MODE_CAMERA), "Send them here too");
    ASSERT_NE(send, nullptr);
    send->click();
    ASSERT_TRUE(livetest::waitFor([&] { return frame.bandHost()->isCollapsed(); }, 60s));
    EXPECT_EQ(state->value(zqtest::sonycode::Destination), zqtest::sonycode::DestBoth);
    window.reset();
}

} // namespace
