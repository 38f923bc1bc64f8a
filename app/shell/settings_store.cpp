// The settings file: its line format and the store over it.
#include "shell/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "base/platform.h"
#include "shell/shell_paths.h"

namespace quorin {
namespace {

// A line is name=dword:<decimal> or name=sz:<escaped text>, e.g. "Width=dword:1280" or
// "Title=sz:My%20box".
constexpr std::string_view NUMBER_TYPE = "dword:";
constexpr std::string_view TEXT_TYPE = "sz:";

// Names allow no '=', so the first '=' in a line always splits the name from the value.
bool validName(std::string_view name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!ok)
            return false;
    }
    return true;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The raw text is always kept; the name is set only when the whole line parses, so an unnamed line
// is copied through untouched by replace.
SettingLine parseLine(std::string_view raw)
{
    SettingLine line;
    line.raw.assign(raw);
    size_t equals = raw.find('=');
    if (equals == std::string_view::npos)
        return line;
    std::string_view name = raw.substr(0, equals);
    std::string_view value = raw.substr(equals + 1);
    if (!validName(name))
        return line;
    if (value.starts_with(NUMBER_TYPE)) {
        std::string_view digits = value.substr(NUMBER_TYPE.size());
        uint32_t number = 0;
        // "dword:4294967296" overflows, "dword:12x" stops short, "dword:" is empty and "dword:-1"
        // has a sign an unsigned parse refuses; each leaves the line unnamed.
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size())
            return line;
        line.isNumber = true;
        line.number = number;
    } else if (value.starts_with(TEXT_TYPE)) {
        std::string_view escaped = value.substr(TEXT_TYPE.size());
        std::optional<std::string> text = unescapeSettingText(escaped);
        // The cap is on the unescaped bytes, the same limit writeText checks.
        if (!text || text->size() > SETTINGS_TEXT_MAX_BYTES)
            return line;
        line.text = std::move(*text);
    } else {
        return line;
    }
    line.name.assign(name);
    return line;
}

enum class FileState { Missing, Read, Unreadable };

FileState readWhole(const std::filesystem::path& path, std::string& out)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? FileState::Missing : FileState::Unreadable;
    struct stat info {};
    // A folder, FIFO or other non-regular file, or one over the cap, counts as unreadable.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) > SETTINGS_FILE_MAX_BYTES) {
        ::close(fd);
        return FileState::Unreadable;
    }
    out.clear();
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return FileState::Unreadable;
        }
        if (n == 0)
            break;
        // The file may grow while it is read: the cap holds for what is read, not for what stat said.
        if (out.size() + static_cast<size_t>(n) > SETTINGS_FILE_MAX_BYTES) {
            ::close(fd);
            return FileState::Unreadable;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return FileState::Read;
}

// Writes to a fresh file beside the target and renames it over, so that a crash leaves either
// the old file or the new one.
bool writeWhole(const std::filesystem::path& path, const std::string& bytes)
{
    std::string temp = path.native() + ".new";
    // O_TRUNC reuses a leftover ".new" from an earlier failed write, O_NOFOLLOW refuses one that
    // is a symbolic link, and the file is created owner-only.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write also stops the loop; the short count then fails the check below.
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    // fsync before the rename so the renamed file already has its bytes on disk; close runs
    // whatever ok is and can fail the write too.
    bool ok = written == bytes.size() && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    // On any failure the temporary file goes and the target is left as it was.
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace

std::vector<SettingLine> parseSettings(std::string_view text)
{
    std::vector<SettingLine> lines;
    // "a=dword:1\r\nb" gives "a=dword:1" and "b": a last line without '\n' still counts, a final
    // '\n' adds no empty line, and a CR before '\n' is dropped.
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        lines.push_back(parseLine(raw));
    }
    return lines;
}

std::string escapeSettingText(std::string_view text)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // Space, control bytes, non-ASCII bytes, '%' and '=' become %XX in upper-case hex, e.g.
        // "a=b c" becomes "a%3Db%20c".
        if (byte < 0x21 || byte > 0x7E || c == '%' || c == '=') {
            out.push_back('%');
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 15]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::optional<std::string> unescapeSettingText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // '%' needs two hex digits after it: "%4" at the end or "%zz" gives none; lower-case hex
        // is accepted too.
        if (text.size() - i < 3)
            return std::nullopt;
        int high = hexValue(text[i + 1]);
        int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

std::filesystem::path SettingsStore::defaultFile()
{
    std::filesystem::path config = configHome();
    // An empty config home gives an empty path, and then every read and write of the store fails.
    return config.empty() ? config : config / "quorin" / "settings";
}

std::optional<SettingLine> SettingsStore::find(std::string_view name) const
{
    std::string text;
    // Every read rereads and parses the whole file; nothing is cached.
    if (m_file.empty() || readWhole(m_file, text) != FileState::Read)
        return std::nullopt;
    std::optional<SettingLine> found;
    // The last line of a name decides, as a later write would have replaced the earlier ones.
    for (SettingLine& line : parseSettings(text)) {
        if (line.name == name)
            found = std::move(line);
    }
    return found;
}

std::optional<uint32_t> SettingsStore::readNumber(std::string_view name) const
{
    std::optional<SettingLine> line = find(name);
    // A text value read as a number, or a number read as text, gives none.
    if (!line || !line->isNumber)
        return std::nullopt;
    return line->number;
}

std::optional<std::string> SettingsStore::readText(std::string_view name) const
{
    std::optional<SettingLine> line = find(name);
    if (!line || line->isNumber)
        return std::nullopt;
    return line->text;
}

bool SettingsStore::writeNumber(std::string_view name, uint32_t value)
{
    return replace(name, std::string(name) + "=" + std::string(NUMBER_TYPE) + std::to_string(value));
}

bool SettingsStore::writeText(std::string_view name, std::string_view value)
{
    if (value.size() > SETTINGS_TEXT_MAX_BYTES)
        return false;
    return replace(name, std::string(name) + "=" + std::string(TEXT_TYPE) + escapeSettingText(value));
}

bool SettingsStore::remove(std::string_view name)
{
    return replace(name, std::nullopt);
}

bool SettingsStore::replace(std::string_view name, const std::optional<std::string>& newLine)
{
    if (m_file.empty() || !validName(name))
        return false;
    std::error_code error;
    // The error is ignored: a folder that cannot be made surfaces as a failed open in writeWhole.
    std::filesystem::create_directories(m_file.parent_path(), error);
    std::string text;
    FileState state = readWhole(m_file, text);
    if (state == FileState::Unreadable) {
        // Never write over a file that could not be read: keep it for whoever wants it back.
        std::string aside = m_file.native() + ".unreadable-" + std::to_string(zq::nowMicros());
        if (::rename(m_file.c_str(), aside.c_str()) != 0)
            return false;
        shellLog(ZQ_LOG_WARNING, "settings: the settings file could not be read and was kept as " + aside);
        // Starting from nothing, the rewritten file keeps only the new line; every other setting
        // stays in the set-aside copy.
        text.clear();
    }
    std::string out;
    bool placed = false;
    for (const SettingLine& line : parseSettings(text)) {
        // Every line of this name goes; the new one takes the place of the first. Wrongly typed
        // lines of the name go too: the new value replaces them, as in the registry.
        bool sameName = line.name == name || (line.name.empty() && line.raw.starts_with(std::string(name) + "="));
        if (sameName) {
            if (!placed && newLine) {
                out += *newLine;
                out += '\n';
            }
            placed = true;
            continue;
        }
        out += line.raw;
        out += '\n';
    }
    // With no line of the name, the new one goes at the end; removing an absent name rewrites the
    // file unchanged.
    if (!placed && newLine) {
        out += *newLine;
        out += '\n';
    }
    if (!writeWhole(m_file, out))
        return false;
    // A write is only trusted once it reads back.
    std::string check;
    // A file changed by another writer between the rename and this read makes the call return
    // false although the write itself happened.
    return readWhole(m_file, check) == FileState::Read && check == out;
}

} // namespace quorin
