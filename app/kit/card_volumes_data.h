// Card readers on Linux: the mount table (/proc/self/mountinfo) parsed into mounts, and the cards
// among them: removable block devices mounted with a DCIM folder at their root, named by their
// label. The file system is reached only through a seam, so tests simulate a card reader. Pure
// apart from the seam; any thread (the drive watch runs it off the UI thread).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zq::kit {

struct Mount {
    uint32_t major = 0, minor = 0;
    std::string root;       // the part of the file system mounted (field 4)
    std::string mountPoint; // where it is mounted, unescaped
    std::string fsType, source;
    bool operator==(const Mount&) const = default;
};

// At most this many lines are read, and fields longer than a path may be are refused.
inline constexpr size_t kMaxMountLines = 4096;
inline constexpr size_t kMaxMountField = 4096;

// Lines that do not read as a mount are passed over; octal escapes (\040) in paths are undone.
std::vector<Mount> parseMountInfo(std::string_view text);

// What the card scan asks of the system; each function may block (a hung mount), which is why the
// scan runs off the UI thread.
struct CardSystem {
    std::function<std::string()> mountInfo;
    // The block device major:minor is removable media (its sysfs "removable" flag, or its parent's).
    std::function<bool(uint32_t major, uint32_t minor)> removable;
    // A folder named DCIM (any case) at the mount point.
    std::function<bool(const std::string& mountPoint)> hasDcim;
    // The volume label of the mounted device; empty when it has none.
    std::function<std::string(const Mount& mount)> label;
    static CardSystem linux();
};

struct CardMount {
    std::string root, label;
    bool operator==(const CardMount&) const = default;
};

// The cards present now, in mount-point order.
std::vector<CardMount> findCards(const CardSystem& system);

} // namespace zq::kit
