// The mount table parser and the card scan (pure apart from the system seam; any thread).
#include "kit/card_volumes_data.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/byte_reader.h"

namespace zq::kit {
namespace {

namespace fs = std::filesystem;

// The line's fields, split on single spaces; none when a field is too long.
std::vector<std::string_view> fields(std::string_view line)
{
    // Each single space ends a field, so a doubled space gives an empty field and "a b " yields
    // "a", "b", "". At most 64 fields are kept. One field over kMaxMountField empties the whole
    // result, which parseMountInfo then skips as too short.
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start <= line.size() && out.size() < 64) {
        size_t end = line.find(' ', start);
        if (end == std::string_view::npos)
            end = line.size();
        if (end - start > kMaxMountField)
            return {};
        out.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Undoes backslash escapes of exactly three octal digits: \040 gives 4·8 = 32, a space. A
// backslash without three octal digits after it, or one worth 256 or more (\777 is 511), is copied
// as it stands, like every other byte.
std::string unescape(std::string_view field)
{
    const ByteReader bytes({reinterpret_cast<const uint8_t*>(field.data()), field.size()});
    std::string out;
    uint64_t i = 0;
    while (i < bytes.size()) {
        const uint8_t c = *bytes.u8(i);
        if (c == '\\' && bytes.has(i + 1, 3)) {
            const auto digits = bytes.slice(i + 1, 3);
            int value = 0;
            bool octal = true;
            for (const uint8_t d : *digits) {
                octal = octal && d >= '0' && d <= '7';
                value = value * 8 + (d - '0');
            }
            if (octal && value < 256) {
                out.push_back(static_cast<char>(value));
                i += 4;
                continue;
            }
        }
        out.push_back(static_cast<char>(c));
        ++i;
    }
    return out;
}

// Accepts only a whole decimal number that fits in 32 bits. Empty text, a sign, trailing
// characters such as "8a" and overflow all fail.
bool number(std::string_view text, uint32_t& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Reads at most the first 256 KiB and drops the rest. gcount trims the buffer to the bytes
// actually read, and a file that cannot be opened gives an empty string.
std::string readSmallFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::string text(256 * 1024, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

// True only when the first byte is '1'. A missing or empty flag file reads as not removable.
bool removableFlag(const fs::path& dir)
{
    const std::string flag = readSmallFile(dir / "removable");
    return !flag.empty() && flag[0] == '1';
}

// udev escapes a label's unsafe bytes as \xNN in the link's name.
std::string unescapeLabel(std::string_view name)
{
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            unsigned value = 0;
            const auto [end, error] = std::from_chars(name.data() + i + 2, name.data() + i + 4, value, 16);
            if (error == std::errc() && end == name.data() + i + 4) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(name[i]);
    }
    return out;
}

} // namespace

// A line is kept only if it has ten or more fields, a lone "-" at index 6 or later with three
// fields from it on, a major:minor of two plain numbers and an absolute mount point. For example,
// "24 1 8:17 / /media/card rw - vfat /dev/sdb1 rw" gives major 8, minor 17, root "/", type vfat
// and source /dev/sdb1.
std::vector<Mount> parseMountInfo(std::string_view text)
{
    std::vector<Mount> mounts;
    size_t start = 0;
    for (size_t lines = 0; start < text.size() && lines < kMaxMountLines; ++lines) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // id parent major:minor root mount-point options [optional...] - fstype source super-options
        const std::vector<std::string_view> f = fields(line);
        if (f.size() < 10)
            continue;
        // Optional fields sit between index 6 and the dash, so the search starts there. Requiring
        // three fields from the dash on keeps dash[1] and dash[2] in range.
        const auto dash = std::find(f.begin() + 6, f.end(), std::string_view("-"));
        if (dash == f.end() || f.end() - dash < 3)
            continue;
        const size_t colon = f[2].find(':');
        Mount mount;
        if (colon == std::string_view::npos || !number(f[2].substr(0, colon), mount.major) ||
            !number(f[2].substr(colon + 1), mount.minor))
            continue;
        mount.root = unescape(f[3]);
        mount.mountPoint = unescape(f[4]);
        mount.fsType = unescape(dash[1]);
        mount.source = unescape(dash[2]);
        if (mount.mountPoint.empty() || mount.mountPoint[0] != '/')
            continue;
        mounts.push_back(std::move(mount));
    }
    return mounts;
}

CardSystem CardSystem::linux()
{
    CardSystem system;
    system.mountInfo = [] { return readSmallFile("/proc/self/mountinfo"); };
    system.removable = [](uint32_t major, uint32_t minor) {
        std::error_code error;
        // canonical resolves the sysfs link for major:minor to the device's own folder. An unknown
        // pair reports an error and reads as not removable.
        const fs::path device =
            fs::canonical(fs::path("/sys/dev/block") / (std::to_string(major) + ":" + std::to_string(minor)), error);
        if (error)
            return false;
        // A partition carries no flag of its own: its disk, one folder up, does.
        return removableFlag(device) || removableFlag(device.parent_path());
    };
    system.hasDcim = [](const std::string& mountPoint) {
        std::error_code error;
        // The error_code overloads make an unreadable or vanished mount point end the loop and
        // return false instead of throwing. Names are upper-cased byte by byte, so "dcim" and
        // "Dcim" both match.
        for (fs::directory_iterator it(mountPoint, error), end; !error && it != end; it.increment(error)) {
            std::string name = it->path().filename().string();
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
            if (name == "DCIM" && it->is_directory(error))
                return true;
        }
        return false;
    };
    system.label = [](const Mount& mount) {
        std::error_code error;
        // A source that is not a path, such as "none", fails to resolve and gives no label.
        // Otherwise the first by-label link that resolves to the same device gives the name.
        const fs::path device = fs::canonical(mount.source, error);
        if (error)
            return std::string();
        for (fs::directory_iterator it("/dev/disk/by-label", error), end; !error && it != end; it.increment(error)) {
            std::error_code linkError;
            if (fs::canonical(it->path(), linkError) == device && !linkError)
                return unescapeLabel(it->path().filename().string());
        }
        return std::string();
    };
    return system;
}

// The cheap mount-table checks come first, and removable comes before hasDcim, so a folder is
// listed only on removable devices. The label is asked for only once a mount is kept.
std::vector<CardMount> findCards(const CardSystem& system)
{
    std::vector<CardMount> cards;
    for (const Mount& mount : parseMountInfo(system.mountInfo())) {
        // Only the whole file system of a device: a bind mount of a folder inside it is not a card.
        if (mount.root != "/" || mount.major == 0)
            continue;
        if (!system.removable(mount.major, mount.minor) || !system.hasDcim(mount.mountPoint))
            continue;
        // A mount point listed twice, as stacked mounts give, is kept once with the first mount's
        // label.
        if (std::any_of(cards.begin(), cards.end(), [&](const CardMount& c) { return c.root == mount.mountPoint; }))
            continue;
        cards.push_back({mount.mountPoint, system.label(mount)});
    }
    // The order is byte-wise string order, so "/media/B" sorts before "/media/a".
    std::sort(cards.begin(), cards.end(), [](const CardMount& a, const CardMount& b) { return a.root < b.root; });
    return cards;
}

} // namespace zq::kit
