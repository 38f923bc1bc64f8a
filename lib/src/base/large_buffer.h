// Large byte buffers about to be filled for the first time (downloads, pooled file buffers). Any
// thread.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zq {

// Asks for the room of `buffer` past its size to be backed by huge pages when first touched: one
// fault per 2 MiB instead of one per page. Where every first touch of a page is slow (a virtual
// machine's nested page tables) that makes filling a fresh buffer several times faster. Up to its
// size a buffer's pages may have been touched already and are left alone. Only a hint: a refusal
// changes nothing.
inline void adviseHugePages(std::vector<uint8_t>& buffer)
{
    constexpr size_t kWorthIt = size_t(4) << 20;
    if (buffer.capacity() - buffer.size() < kWorthIt)
        return;
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto from = (reinterpret_cast<uintptr_t>(buffer.data() + buffer.size()) + page - 1) / page * page;
    const auto to = reinterpret_cast<uintptr_t>(buffer.data() + buffer.capacity()) / page * page;
    if (to > from)
        (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

} // namespace zq
