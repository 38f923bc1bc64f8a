// Arbitrary bytes as a "photo_histogram" row (a total text and a bins blob) and then through the
// words and the drawing geometry: no read outside the row, bounded output.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/histogram_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte splits the input into the two columns; the rest of it picks the size.
    const size_t split = size == 0 ? 0 : std::min<size_t>(data[0] % 24, size - 1);
    const std::string total(reinterpret_cast<const char*>(data) + (size ? 1 : 0), split);
    const size_t start = (size ? 1 : 0) + split;
    std::string bins(reinterpret_cast<const char*>(data) + start, size - start);
    // Most inputs would not be 4096 bytes long: repeat them to that size, so the bins are fuzzed.
    if (!bins.empty() && bins.size() < zq::kit::kHistogramBlobSize && data[0] & 0x80) {
        std::string grown;
        while (grown.size() < zq::kit::kHistogramBlobSize)
            grown += bins;
        grown.resize(zq::kit::kHistogramBlobSize);
        bins = std::move(grown);
    }
    const auto histogram = zq::kit::histogramFromRow({total, bins});
    if (!histogram)
        return 0;
    volatile size_t sink = zq::kit::histogramWords(*histogram).size();
    for (const double width : {0.0, 5.0, 320.0}) {
        const auto shapes = zq::kit::histogramShapes(*histogram, width, 52, data[0] & 1);
        if (shapes.size() < 8 || shapes.size() > 10)
            __builtin_trap();
        sink = sink + shapes.size();
    }
    (void)sink;
    return 0;
}
