// Decode and resample buffers kept by a worker's thread: what a photo comes out as must not hang
// on the photo decoded before it, and the kept buffers go once idle.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "base/platform.h"
#include "imaging/codec.h"
#include "imaging/jpeg_shrink.h"
#include "imaging/resample.h"
#include "imaging/scratch.h"
#include "support/jpeg_builder.h"

namespace zqtest {
namespace {

// The pixels are copied into a vector so each run's result can be compared after the image and the
// thread are gone.
std::vector<uint8_t> pixelsOf(const zq::RgbImage& image)
{
    const auto bytes = image.pixels.span();
    return {bytes.begin(), bytes.end()};
}

// Runs on a thread of its own, as a worker would, and leaves it as a worker does.
template <typename Work> void onThread(Work work)
{
    // The lambda captures by reference, which holds only because join() runs before onThread
    // returns. imagingThreadRelease runs after the work, as it would when a worker ends.
    std::thread thread([&] {
        work();
        zq::imagingThreadRelease();
    });
    thread.join();
}

TEST(ImagingScratch, SmallerPhotoAfterABiggerOneComesOutAsOnAThreadThatKeepsNothing)
{
    // The bigger photo is 1600x1200. The smaller one has odd sides and 4:2:2 sampling, so its rows
    // and buffers differ in size from the bigger one's.
    const Blob bigger = encodeJpeg(1600, 1200, {.quality = 95});
    const Blob smaller = encodeJpeg(641, 479, {.quality = 70, .sampling422 = true});
    struct Road {
        const char* fault;
        std::function<std::vector<uint8_t>(const Blob&)> run;
    };
    const Road roads[] = {
        {"the streaming shrink reads rows the bigger photo left",
         [](const Blob& jpeg) {
             const zq::ImageSize size = zq::jpegHeaderSize(jpeg);
             return pixelsOf(zq::jpegDecodeShrunk(jpeg, size.width / 3, size.height / 3));
         }},
        {"the full decode shows pixels of the bigger photo",
         [](const Blob& jpeg) { return pixelsOf(zq::jpegDecode(jpeg)); }},
        {"the resampler's rows keep bytes of the bigger photo",
         [](const Blob& jpeg) {
             const zq::RgbImage image = zq::jpegDecode(jpeg);
             return pixelsOf(zq::shrinkToFit(image, std::max(image.width, image.height) / 3));
         }},
    };
    for (const Road& road : roads) {
        std::vector<uint8_t> expected;
        // keptWithout starts at 1 so that a run which never reads it fails the check below.
        uint64_t keptWithout = 1;
        // This baseline runs on a thread that never calls imagingKeepScratch.
        onThread([&] {
            expected = road.run(smaller);
            keptWithout = zq::imagingScratchKeptBytes();
        });
        ASSERT_FALSE(expected.empty()) << road.fault;
        EXPECT_EQ(keptWithout, 0u) << road.fault << ": a thread that did not ask keeps buffers it never frees";

        std::vector<uint8_t> after;
        uint64_t kept = 0;
        uint64_t freed = 0;
        uint64_t keptAfterIdle = 1;
        onThread([&] {
            // The thread opts in to keeping buffers. The bigger photo then runs first, leaving
            // larger buffers behind for the smaller one to reuse.
            zq::imagingKeepScratch();
            EXPECT_FALSE(road.run(bigger).empty()) << road.fault;
            after = road.run(smaller);
            kept = zq::imagingScratchKeptBytes();
            // Passing now plus the idle period, in microseconds (nanoseconds / 1000), makes every
            // kept buffer count as idle.
            freed = zq::imagingReleaseIdle(zq::steadyNanos() / 1000 + zq::IMAGING_SCRATCH_IDLE_MICROS);
            keptAfterIdle = zq::imagingScratchKeptBytes();
        });
        EXPECT_EQ(after, expected) << road.fault;
        EXPECT_GT(kept, 0u) << road.fault << ": nothing kept, so nothing is reused";
        // Everything that was kept must be reported as freed, no more and no less.
        EXPECT_EQ(freed, kept) << road.fault;
        EXPECT_EQ(keptAfterIdle, 0u) << road.fault << ": idle buffers are never freed";
    }
}

} // namespace
} // namespace zqtest
