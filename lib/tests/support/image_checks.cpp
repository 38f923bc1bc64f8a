// Pixel fixtures and JPEG marker reading for codec tests.
#include "support/image_checks.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zqtest {

namespace {

// Calls onSegment(marker, position of FF, payload) for each segment before SOS.
template <typename F> void eachSegment(zq::ByteView jpeg, F&& onSegment)
{
    // Starts after the first two bytes, the SOI marker in a JPEG, without checking them.
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const uint8_t marker = jpeg[pos + 1];
        // The length counts its own two bytes: FF DB 00 43 gives length 67, a 65-byte payload
        // starting at pos+4, and the next segment at pos+69.
        const size_t length = size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3];
        // A byte other than FF, a length under 2, or a segment running past the end stops the walk
        // quietly.
        if (length < 2 || pos + 2 + length > jpeg.size())
            return;
        onSegment(marker, pos, jpeg.subspan(pos + 4, length - 2));
        // SOS is still passed to onSegment, but the walk ends there because entropy-coded data
        // follows it.
        if (marker == 0xDA)
            return;
        pos += 2 + length;
    }
}

} // namespace

Blob solidRgb(uint32_t width, uint32_t height, std::array<uint8_t, 3> rgb)
{
    // The size is computed in size_t so that width*height*3 cannot wrap in 32 bits; a zero side
    // gives an empty Blob.
    Blob out(size_t(width) * height * 3);
    for (size_t i = 0; i < out.size(); i += 3) {
        out[i] = rgb[0];
        out[i + 1] = rgb[1];
        out[i + 2] = rgb[2];
    }
    return out;
}

Blob gradientRgb(uint32_t width, uint32_t height)
{
    Blob out(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = out.data() + (size_t(y) * width + x) * 3;
            // Red runs from 0 at the left to 255 at the right column: with width 64, x=32 gives
            // 8160/63 = 129. A width of 1 divides by 1 instead of 0, since x is then always 0.
            p[0] = uint8_t(x * 255 / (width > 1 ? width - 1 : 1));
            p[1] = uint8_t(y * 255 / (height > 1 ? height - 1 : 1));
            p[2] = uint8_t((x + y) & 0xFF);
        }
    }
    return out;
}

std::array<double, 3> meanColour(const zq::RgbImage& image)
{
    std::array<double, 3> sum{0, 0, 0};
    const size_t pixels = size_t(image.width) * image.height;
    // An empty image or a pixel buffer shorter than width*height*3 gives {0,0,0} rather than
    // reading out of range.
    if (pixels == 0 || image.pixels.size() < pixels * 3)
        return sum;
    const uint8_t* p = image.pixels.data();
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c)
            sum[c] += p[i * 3 + c];
    for (double& s : sum)
        s /= double(pixels);
    return sum;
}

void expectMeanNear(const zq::RgbImage& image, std::array<uint8_t, 3> rgb, double tolerance)
{
    const auto mean = meanColour(image);
    // One non-fatal check per channel, with the channel index in the failure message.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(mean[c], rgb[c], tolerance) << "channel " << c;
}

std::vector<Blob> jpegQuantTables(zq::ByteView jpeg)
{
    std::vector<Blob> out;
    eachSegment(jpeg, [&](uint8_t marker, size_t, zq::ByteView payload) {
        // A single DQT segment can hold several tables; each segment's payload is kept whole.
        if (marker == 0xDB)
            out.emplace_back(payload.begin(), payload.end());
    });
    return out;
}

std::vector<uint8_t> jpegSamplingFactors(zq::ByteView jpeg)
{
    std::vector<uint8_t> out;
    eachSegment(jpeg, [&](uint8_t marker, size_t, zq::ByteView p) {
        // Only SOF0 to SOF2 are read. The payload holds precision, height, width and then the
        // component count at p[5], followed by 3 bytes per component, of which the middle one is
        // the sampling byte.
        if (marker >= 0xC0 && marker <= 0xC2 && p.size() >= 6) {
            // The bound requires each component's whole 3-byte entry to be present before its
            // sampling byte is taken.
            for (size_t i = 0; i < p[5] && 6 + i * 3 + 2 < p.size(); ++i)
                out.push_back(p[6 + i * 3 + 1]);
        }
    });
    return out;
}

Blob jpegWithFrameSize(const Blob& jpeg, uint16_t width, uint16_t height)
{
    Blob out = jpeg;
    bool done = false;
    // The walk runs over the input while the copy is written, so each pos also indexes out. done
    // limits the change to the first frame header.
    eachSegment(jpeg, [&](uint8_t marker, size_t pos, zq::ByteView) {
        if (!done && marker >= 0xC0 && marker <= 0xC2) {
            // From the FF at pos come the marker, a 2-byte length and a precision byte, then
            // big-endian height at pos+5 and width at pos+7.
            out[pos + 5] = uint8_t(height >> 8);
            out[pos + 6] = uint8_t(height);
            out[pos + 7] = uint8_t(width >> 8);
            out[pos + 8] = uint8_t(width);
            done = true;
        }
    });
    // Throws when no SOF0 to SOF2 header appears before SOS or where the walk stops.
    if (!done)
        throw std::runtime_error("no frame header");
    return out;
}

} // namespace zqtest
