// Unpacking a release package: a ustar archive, with pax extended headers, into a new folder.
// Every header is bounds-checked; entries that could reach outside the folder or make anything but
// folders, files and links inside it are refused, and so is the whole package with them.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorin {

struct TarLimits {
    uint64_t maxEntryBytes = 1ull << 30;
    uint64_t maxTotalBytes = 2ull << 30;
    size_t maxEntries = 100'000;
};

enum class TarEntryType { File, Folder, Link };

struct TarEntry {
    TarEntryType type = TarEntryType::File;
    std::string path; // relative, normalised: no ".", no "..", no empty component
    std::string linkTarget;
    bool executable = false;
    std::span<const uint8_t> data; // a file's bytes, inside the archive
};

// The archive's entries, or false with the reason; nothing is written.
bool readTar(std::span<const uint8_t> archive, const TarLimits& limits, std::vector<TarEntry>& entries,
             std::string& error);

// Reads the archive and writes its entries under `folder`, which must not exist yet. Files are
// synced before this returns true. On false the folder may hold part of the tree. `written` hears
// of each entry once it is on disk.
bool unpackTar(std::span<const uint8_t> archive, const std::filesystem::path& folder, const TarLimits& limits,
               std::string& error, const std::function<void(const TarEntry&)>& written = {});

} // namespace quorin
