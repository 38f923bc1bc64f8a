// The camera transport: backends (USB, virtual camera) and their threads. Opened and closed by
// the api context; no backend exists yet, so an open transport serves no cameras.
#pragma once

#include <cstdint>

namespace zq {

bool transportOpen(uint32_t flags);
void transportClose();

} // namespace zq
