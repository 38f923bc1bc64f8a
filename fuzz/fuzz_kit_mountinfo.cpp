// Arbitrary bytes as /proc/self/mountinfo: the parser reads no byte outside the text, keeps its
// line and field limits, and every mount it gives has an absolute mount point.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kit/card_volumes_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto mounts = zq::kit::parseMountInfo(text);
    if (mounts.size() > zq::kit::kMaxMountLines)
        std::abort();
    for (const zq::kit::Mount& mount : mounts)
        if (mount.mountPoint.empty() || mount.mountPoint[0] != '/' || mount.mountPoint.size() > zq::kit::kMaxMountField)
            std::abort();
    return 0;
}
