// Fuzz target for the capture-time texts a photo file carries (DateTimeOriginal,
// SubSecTimeOriginal, OffsetTimeOriginal; the first also as a PTP CaptureDate), split from the
// input at NUL bytes. Any text must give a time or none, and moving a time to UTC never shifts it
// by more than a day.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/date.h"
#include "import/import_worker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view parts[3];
    for (std::string_view& part : parts) {
        const size_t nul = input.find('\0');
        part = input.substr(0, nul);
        input = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
    }
    // A camera's PTP CaptureDate: a time or none, never more than a day from the text read as UTC.
    const int64_t day = int64_t(86400) * 1'000'000;
    if (const std::optional<int64_t> camera = zq::parseCameraDateTime(parts[0])) {
        const int64_t asUtc = zq::parseIsoDateTime(parts[0]).value();
        if (*camera - asUtc > day || asUtc - *camera > day)
            std::abort();
    }
    const std::optional<int64_t> wall = zq::exifCaptureTime(parts[0], parts[1]);
    if (!wall)
        return 0;
    const int64_t utc = zq::wallClockToUtc(*wall, parts[2]);
    if (utc - *wall > day || *wall - utc > day)
        std::abort();
    return 0;
}
