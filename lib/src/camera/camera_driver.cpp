// The bounded download buffer of the driver records. Owned by one device thread.
#include "camera/camera_driver.h"

#include <algorithm>

namespace zq {

DownloadBuffer::DownloadBuffer(uint64_t announcedSize, uint64_t limit) : m_limit(limit)
{
    m_bytes.reserve(static_cast<size_t>(std::min({announcedSize, limit, INITIAL_RESERVE})));
}

bool DownloadBuffer::append(std::span<const uint8_t> piece)
{
    const uint64_t have = m_bytes.size();
    if (have > m_limit || piece.size() > m_limit - have)
        return false;
    m_bytes.insert(m_bytes.end(), piece.begin(), piece.end());
    return true;
}

Bytes DownloadBuffer::take()
{
    Bytes bytes(std::move(m_bytes));
    m_bytes = {};
    return bytes;
}

} // namespace zq
