// The Live page's figures on the offscreen platform. Capture to screen: from InjectPhoto of a
// camera-like 24-megapixel JPEG (noise and detail, quality 92) on the virtual camera to its frame
// on the Live page (the row painted, then its thumbnail decoded and shown), over bursts of ten
// injections sent at once, with the real core. Repaint:
// one paint of Live with 500 frames kept and nothing changed, and one with a new capture.
// Benchmark (UI) thread only; the core runs its own threads.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include <QApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include "bench_window.h"

#include "api/request_builders.h"
#include "bench_support.h"
#include "db/db_cameras.h"
#include "db/db_context.h"
#include "db/db_photos.h"
#include "db/db_renditions.h"
#include "pages/live_page.h"
#include "support/camera_jpeg.h"
#include "ui/image.h"
#include "ui/panels.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void pump(int milliseconds)
{
    QApplication::processEvents(QEventLoop::AllEvents, milliseconds);
}

bool thumbShown(const quorin::MainWindow& window, const std::string& id)
{
    for (const auto& [frameId, frame] : window.live().frames()) {
        if (frameId != id || !frame)
            continue;
        for (QObject* child : frame->findChildren<QObject*>())
            if (auto* image = dynamic_cast<zq::ui::Image*>(child))
                return image->isLoaded();
    }
    return false;
}

void BM_CaptureToScreen(benchmark::State& state)
{
    // Five bursts of ten, two seconds apart: a photographer's burst, not a trickle.
    constexpr int kShots = 50;
    constexpr int kBurst = 10;
    constexpr auto kSpacing = std::chrono::milliseconds(2000);
    zqtest::TempDir dir;
    const std::filesystem::path photo = dir / "photo24mp.jpg";
    {
        const zqtest::Blob jpeg = zqtest::cameraLikeJpeg(6000, 4000, 92);
        state.counters["file_mb"] = static_cast<double>(jpeg.size()) / 1e6;
        std::ofstream(photo, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    }
    for (auto _ : state) {
        quorin::SettingsStore settings(dir / "config" / "settings");
        settings.writeNumber("SessionAtStart", 0); // no session prompt over the stage
        quorin::MemoryCredentialStore credentials;
        quorin::WindowStart start;
        start.arguments = {"--virtual-camera"};
        start.settings = &settings;
        start.credentials = &credentials;
        start.places = {dir / "data", dir / "Pictures"};
        auto window = std::make_unique<quorin::MainWindow>(std::move(start));
        window->queries().open(zq::String(window->core().databasePath().string()), QUORIN_APP_QUERIES);
        window->show();
        window->onModeSelected(quorin::MODE_LIVE);
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!window->core().devices().currentCamera() && Clock::now() < deadline)
            pump(10);
        if (!window->core().devices().currentCamera()) {
            state.SkipWithError("the virtual camera never came");
            return;
        }
        const int32_t device = window->core().devices().currentCamera()->device;
        const std::u16string path = QString::fromStdString(photo.string()).toStdU16String();

        std::vector<Clock::time_point> sentAt;
        std::map<std::string, size_t> shotOf; // photo id -> injection index, in arrival order
        std::vector<double> toFrame, toThumb;
        std::vector<bool> thumbDone;
        const Clock::time_point begin = Clock::now();
        const Clock::time_point end = begin + kSpacing * (kShots / kBurst) + std::chrono::seconds(180);
        while (Clock::now() < end && (toThumb.size() < kShots)) {
            if (sentAt.size() < kShots && Clock::now() >= begin + kSpacing * (sentAt.size() / kBurst)) {
                for (int i = 0; i < kBurst; ++i) {
                    sentAt.push_back(Clock::now());
                    zq::sendInjectPhoto(device, path);
                }
            }
            pump(1);
            const Clock::time_point now = Clock::now();
            for (auto row = window->live().rows().rbegin(); row != window->live().rows().rend(); ++row) {
                if (row->id.empty() || shotOf.count(row->id) || shotOf.size() >= sentAt.size())
                    continue;
                shotOf.emplace(row->id, shotOf.size());
                toFrame.push_back(millisSince(sentAt[shotOf.size() - 1], now));
                thumbDone.push_back(false);
            }
            for (const auto& [id, shot] : shotOf) {
                if (!thumbDone[shot] && thumbShown(*window, id)) {
                    thumbDone[shot] = true;
                    toThumb.push_back(millisSince(sentAt[shot], now));
                }
            }
        }
        if (toThumb.size() < kShots) {
            state.SkipWithError("not every capture reached the screen");
            return;
        }
        // The first photo of each burst: no photo of its own burst ahead of it.
        std::vector<double> firstFrame;
        for (size_t shot = 0; shot < toFrame.size(); shot += kBurst)
            firstFrame.push_back(toFrame[shot]);
        state.counters["first_frame_p50_ms"] = zqbench::percentile(firstFrame, 0.50);
        state.counters["frame_p50_ms"] = zqbench::percentile(toFrame, 0.50);
        state.counters["frame_p99_ms"] = zqbench::percentile(toFrame, 0.99);
        state.counters["thumb_p50_ms"] = zqbench::percentile(toThumb, 0.50);
        state.counters["thumb_p99_ms"] = zqbench::percentile(toThumb, 0.99);
        window.reset();
        std::filesystem::remove_all(dir / "data");
        std::filesystem::remove_all(dir / "Pictures");
    }
}
BENCHMARK(BM_CaptureToScreen)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A window over a core that opens at once, on a library of `frames` photos with thumbnails.
struct LiveLibrary : BenchWindow {
    zq::String camera;
    int64_t next = 1'800'000'000'000'000;

    explicit LiveLibrary(int frames)
    {
        settings.writeNumber("LiveCapturesKept", 500);
        settings.writeNumber("SessionAtStart", 0);
        open();
        camera = *zq::dbCameraUpsert({"", "Maker", "Body A"}, "SN");
        const std::filesystem::path thumb = dir / "thumb.jpg";
        const zq::Bytes jpeg = zqbench::gradientJpeg(240, 160, 80);
        std::ofstream(thumb, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
        for (int i = 0; i < frames; ++i)
            add();
        window->queries().open(zq::String(window->core().databasePath().string()), QUORIN_APP_QUERIES);
        window->show();
        window->showMode(quorin::MODE_LIVE);
        pump(50);
    }
    void add()
    {
        zq::PhotoRow row;
        row.cameraUuid = camera;
        row.cameraFilename = "IMG.JPG";
        row.capturedAt = next;
        row.width = 6000;
        row.height = 4000;
        next += 1'000'000;
        const zq::String id = zq::dbPhotoRecord(row)->uuid;
        zq::dbRenditionInsert(
            {id, zq::RENDITION_THUMBNAIL, 1, 240, 160, "h", zq::String((dir / "thumb.jpg").string()), 1, "", false});
    }
};

void BM_LiveRepaint500Unchanged(benchmark::State& state)
{
    LiveLibrary library(500);
    if (library.window->live().frames().size() != 500) {
        state.SkipWithError(("the library gave " + std::to_string(library.window->live().frames().size()) +
                             " frames, " + library.window->queries().error() + library.window->live().queryError())
                                .c_str());
        return;
    }
    const int built = library.window->live().framesBuilt();
    for (auto _ : state) {
        library.window->showMode(quorin::MODE_LIVE);
        // The event loop's turn between two paints (layout, deferred deletes), as in the window.
        state.PauseTiming();
        pump(0);
        state.ResumeTiming();
    }
    if (library.window->live().framesBuilt() != built)
        state.SkipWithError("an unchanged repaint built frames");
}
BENCHMARK(BM_LiveRepaint500Unchanged)->Unit(benchmark::kMillisecond);

void BM_LiveRepaint500NewCapture(benchmark::State& state)
{
    LiveLibrary library(500);
    for (auto _ : state) {
        state.PauseTiming();
        library.add();
        state.ResumeTiming();
        library.window->showMode(quorin::MODE_LIVE);
        state.PauseTiming();
        pump(0); // frames pushed out are destroyed here, outside the figure
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LiveRepaint500NewCapture)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace
