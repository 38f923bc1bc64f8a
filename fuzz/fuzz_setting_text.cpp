// Fuzz target for outside setting and camera texts: arbitrary bytes as a quality key, a setting
// key and a camera string for the log. A parsed key must build back to itself; an escaped text
// must hold no line break or other control character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/log_text.h"
#include "camera/camera_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const zq::QualitySpec spec = zq::parseQualityKey(input);
    if (spec.found && zq::qualityKey(spec.kind, spec.size, spec.chroma).view() != input)
        std::abort();
    if (const auto kind = zq::settingKindOf(input); kind && zq::settingKindKey(*kind) != input)
        std::abort();

    const zq::String escaped = zq::logText(input);
    for (const char c : escaped.view()) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            std::abort();
    }
    if (escaped.view().find("\xc2\x85") != std::string_view::npos ||
        escaped.view().find("\xe2\x80\xa8") != std::string_view::npos)
        std::abort();
    // Every byte becomes at most "\u{NNNN}" for two bytes or "\xNN" for one.
    if (escaped.size() > 4 * size)
        std::abort();
    return 0;
}
