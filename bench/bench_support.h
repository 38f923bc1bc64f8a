// Helpers shared by the benchmarks that time a photo from its arrival to its first rendition.
// Benchmark thread only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "imaging/codec.h"

namespace zqbench {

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
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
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

} // namespace zqbench
