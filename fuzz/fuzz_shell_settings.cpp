// Fuzz target for the window's settings file: any bytes parse without fault, and every setting
// that parses writes back to a line that parses to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/settings_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const quorin::SettingLine& line : quorin::parseSettings(text)) {
        if (line.name.empty())
            continue;
        std::string again =
            line.name + "=" +
            (line.isNumber ? "dword:" + std::to_string(line.number) : "sz:" + quorin::escapeSettingText(line.text));
        auto reparsed = quorin::parseSettings(again);
        if (reparsed.size() != 1 || reparsed[0].name != line.name || reparsed[0].isNumber != line.isNumber ||
            reparsed[0].number != line.number || reparsed[0].text != line.text)
            std::abort();
    }
    if (auto plain = quorin::unescapeSettingText(text);
        plain && quorin::unescapeSettingText(quorin::escapeSettingText(*plain)) != plain)
        std::abort();
    return 0;
}
