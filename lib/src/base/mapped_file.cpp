// Read-only file mappings through mmap.
#include "base/mapped_file.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zq {

// Maps a whole regular file read-only and private. open returns a MappedFile in one of three
// states: open with m_data and m_size set, open and empty with no mapping, or closed with m_error
// set. Moves leave the source closed and empty, and reset is where the mapping is unmapped, so it
// is released once.
MappedFile::~MappedFile()
{
    reset();
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_open(std::exchange(other.m_open, false)),
      m_error(std::move(other.m_error))
{
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    if (this != &other) {
        reset();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_open = std::exchange(other.m_open, false);
        m_error = std::move(other.m_error);
    }
    return *this;
}

void MappedFile::reset()
{
    // An empty file has no mapping, so a null pointer or a zero size skips munmap.
    if (m_data && m_size > 0)
        munmap(const_cast<uint8_t*>(m_data), static_cast<size_t>(m_size));
    m_data = nullptr;
    m_size = 0;
    m_open = false;
}

MappedFile MappedFile::open(const String& path)
{
    MappedFile out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.m_error = std::strerror(errno);
        return out;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // When fstat itself failed, st stays zeroed, so the message reads "not a regular file".
        out.m_error = S_ISDIR(st.st_mode) ? "is a folder" : "not a regular file";
        ::close(fd);
        return out;
    }
    // mmap refuses a length of zero, so an empty file counts as open with no data.
    if (st.st_size == 0) {
        ::close(fd);
        out.m_open = true;
        return out;
    }
    void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    // errno is saved before close, which may change it.
    const int mapErrno = errno;
    ::close(fd); // the mapping keeps the file
    if (p == MAP_FAILED) {
        out.m_error = std::strerror(mapErrno);
        return out;
    }
    out.m_data = static_cast<const uint8_t*>(p);
    out.m_size = static_cast<uint64_t>(st.st_size);
    out.m_open = true;
    return out;
}

} // namespace zq
