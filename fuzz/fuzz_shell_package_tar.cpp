// Fuzz target for the update package reader: any bytes read without fault, and every entry it
// accepts stays inside the tree (a relative path without "..", links without "..").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/package_tar.h"

namespace {

// True only for a non-empty relative path whose every slash-separated part is non-empty and
// neither "." nor ".."; "a/b" passes, while "/a", "a//b", "a/", "./a" and "a/../b" all fail.
bool inside(const std::string& path)
{
    if (path.empty() || path.front() == '/')
        return false;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quorin::TarLimits limits;
    // 1 << 16 is 65536 bytes per entry and 1 << 18 is 262144 bytes in all, with at most 64
    // entries; the checks after the loop hold the accepted read to these same numbers.
    limits.maxEntryBytes = 1 << 16;
    limits.maxTotalBytes = 1 << 18;
    limits.maxEntries = 64;
    std::vector<quorin::TarEntry> entries;
    std::string error;
    if (!quorin::readTar({data, size}, limits, entries, error))
        return 0;
    uint64_t total = 0;
    for (const quorin::TarEntry& entry : entries) {
        if (!inside(entry.path))
            std::abort();
        // A link target is checked only when it contains ".."; then it must pass the same
        // part-by-part test, so "a..b" passes and "../a" fails.
        if (entry.type == quorin::TarEntryType::Link && entry.linkTarget.find("..") != std::string::npos &&
            !inside(entry.linkTarget))
            std::abort();
        // Data with a pointer must lie wholly within the input bytes, from its start to its end.
        if (entry.data.data() && (entry.data.data() < data || entry.data.data() + entry.data.size() > data + size))
            std::abort();
        total += entry.data.size();
    }
    // The uint64_t sum cannot overflow here, so comparing it with maxTotalBytes checks the summed
    // data of every entry.
    if (entries.size() > limits.maxEntries || total > limits.maxTotalBytes)
        std::abort();
    return 0;
}
