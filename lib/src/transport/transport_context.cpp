// Transport context: open/close only until the backends are built.
#include "transport/transport_context.h"

#include <atomic>

namespace zq {

namespace {
std::atomic<bool> g_opened{false};
}

bool transportOpen(uint32_t)
{
    g_opened = true;
    return true;
}

void transportClose()
{
    g_opened = false;
}

} // namespace zq
