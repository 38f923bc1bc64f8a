// Helpers shared by the benchmarks that time a photo from its arrival to its first rendition and
// measure their memory. Benchmark thread only, except the timeline's callback (the core's event
// thread), which takes the timeline's lock.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "event/event_message.h"
#include "imaging/codec.h"
#include "zqlib.h"

namespace zqbench {

// Opens the core on a library folder and a photo folder with no log, no events and no camera
// backends: the work of the benchmark and nothing else. The texts must outlive the core.
inline bool openQuietCore(const std::string& data, const std::string& photos)
{
    static ZqOptions options;
    options = ZqOptions{};
    options.appName = "Quorin";
    options.dataDir = data.c_str();
    options.photoDir = photos.c_str();
    options.logFn = [](void*, ZqLogLevel, int64_t, int32_t, const char*) {};
    options.eventFn = [](void*, const uint8_t*, size_t) {};
    options.transportFlags = ZQ_TRANSPORT_NO_BACKENDS;
    return zqOpen(&options);
}

// Kilobytes of the named /proc/self/status line (VmRSS, VmHWM).
inline long statusKb(const std::string& key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    return 0;
}

// Resets the peak resident size to the current one (Linux 4.0 and later).
inline void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The value at fraction p (0..1) of the sorted values, nearest rank.
inline double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t at =
        std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
    return values[at];
}

// A W x H JPEG of smooth gradients with some texture, as a camera photo costs to decode.
inline zq::Bytes gradientJpeg(uint32_t W, uint32_t H, int quality)
{
    std::vector<uint8_t> rgb(size_t(W) * H * 3);
    for (uint32_t y = 0; y < H; ++y) {
        for (uint32_t x = 0; x < W; ++x) {
            uint8_t* p = &rgb[(size_t(y) * W + x) * 3];
            p[0] = static_cast<uint8_t>(x * 255 / W);
            p[1] = static_cast<uint8_t>(y * 255 / H);
            p[2] = static_cast<uint8_t>((x ^ y) & 0xFF);
        }
    }
    return zq::jpegEncode(rgb, W, H, quality);
}

// When a camera opened and when the current photo's first rendition (its stored original) arrived,
// from the core's event callback.
struct RenditionTimeline {
    using Clock = std::chrono::steady_clock;
    std::mutex mutex;
    std::condition_variable cv;
    Clock::time_point rendition{};
    int renditions = 0; // of the current photo: its original, then its thumbnail and display copy
    bool opened = false;

    static void callback(void* user, const uint8_t* data, size_t size)
    {
        const auto e = zq::readEvent({data, size});
        if (!e)
            return;
        auto* self = static_cast<RenditionTimeline*>(user);
        const auto now = Clock::now();
        std::lock_guard lock(self->mutex);
        if (e->kind == zq::EventKind::RenditionMade) {
            if (self->renditions++ == 0)
                self->rendition = now;
        } else if (e->kind == zq::EventKind::CameraOpened) {
            self->opened = true;
        }
        self->cv.notify_all();
    }
};

} // namespace zqbench
