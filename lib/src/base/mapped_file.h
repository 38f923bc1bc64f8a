// A whole file mapped read-only into memory, so that readers of large photo files touch only the
// pages they read. Move-only RAII owner of the mapping; the view may be read from any thread
// while the owner lives. A file that changes size while mapped is the caller's risk (SIGBUS).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/string.h"

namespace zq {

class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps a regular file by its UTF-8 path. An empty file opens with an empty view. On failure
    // (no such file, a folder, not mappable) isOpen() is false and error() says why.
    static MappedFile open(const String& path);

    bool isOpen() const { return m_open; }
    const std::string& error() const { return m_error; }
    std::span<const uint8_t> bytes() const { return {m_data, static_cast<size_t>(m_size)}; }
    uint64_t size() const { return m_size; }

private:
    void reset();

    const uint8_t* m_data = nullptr;
    uint64_t m_size = 0;
    bool m_open = false;
    std::string m_error;
};

} // namespace zq
