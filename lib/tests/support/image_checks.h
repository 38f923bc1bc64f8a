// Pixel fixtures and checks for codec tests: solid and gradient RGB, mean colour, a JPEG's
// quantisation tables and sampling factors, and a JPEG made to declare another frame size.
// Test-only; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "imaging/image_types.h"
#include "support/byte_writer.h"

namespace zqtest {

Blob solidRgb(uint32_t width, uint32_t height, std::array<uint8_t, 3> rgb);
Blob gradientRgb(uint32_t width, uint32_t height);

std::array<double, 3> meanColour(const zq::RgbImage& image);
// Expects every channel's mean within `tolerance` of `rgb`.
void expectMeanNear(const zq::RgbImage& image, std::array<uint8_t, 3> rgb, double tolerance);

// The payloads of every DQT segment, in order.
std::vector<Blob> jpegQuantTables(zq::ByteView jpeg);
// Each frame component's sampling factor byte (0x22 is 2x2).
std::vector<uint8_t> jpegSamplingFactors(zq::ByteView jpeg);
// The JPEG with its SOF's width and height replaced.
Blob jpegWithFrameSize(const Blob& jpeg, uint16_t width, uint16_t height);

} // namespace zqtest
