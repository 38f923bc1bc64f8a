// The window's per-user settings: a small typed file, $XDG_CONFIG_HOME/quorin/settings, one
// "Name=type:value" line per setting (types "dword" and "sz"). Read afresh at every use and
// written at once; a line that does not parse, or a value of the wrong type, reads as missing and
// is kept as it is when another setting is written. UI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorin {

// A settings file larger than this is not read (it reads as empty) and is put aside, not
// overwritten, at the next write.
inline constexpr uint64_t SETTINGS_FILE_MAX_BYTES = 256u << 10;
// Text values longer than this read as missing (the settings' own buffer size).
inline constexpr size_t SETTINGS_TEXT_MAX_BYTES = 2048;

struct SettingLine {
    std::string raw;  // the line as read, without its line feed
    std::string name; // empty when the line is not a setting
    bool isNumber = false;
    uint32_t number = 0;
    std::string text;
};

// The lines of a settings file's text. Any bytes are accepted.
std::vector<SettingLine> parseSettings(std::string_view text);
// Bytes outside the printable ASCII range, '%' and '=' become %XX.
std::string escapeSettingText(std::string_view text);
// Nothing when an escape is malformed.
std::optional<std::string> unescapeSettingText(std::string_view text);

class SettingsStore {
public:
    // $XDG_CONFIG_HOME/quorin/settings (empty without a home).
    static std::filesystem::path defaultFile();

    explicit SettingsStore(std::filesystem::path file = defaultFile()) : m_file(std::move(file)) {}

    const std::filesystem::path& file() const { return m_file; }

    // Nothing when the value is missing, of the other type, or unreadable.
    std::optional<uint32_t> readNumber(std::string_view name) const;
    std::optional<std::string> readText(std::string_view name) const;

    // True when the file now holds the value. Other lines are kept as they are.
    bool writeNumber(std::string_view name, uint32_t value);
    bool writeText(std::string_view name, std::string_view value);
    bool remove(std::string_view name);

private:
    std::optional<SettingLine> find(std::string_view name) const;
    bool replace(std::string_view name, const std::optional<std::string>& line);

    std::filesystem::path m_file;
};

} // namespace quorin
