// The confirmation before re-pushing the whole library to the server, for the Transfers page's
// "Resync" button. UI thread only.
#pragma once

#include <cstdint>
#include <functional>

class QWidget;

namespace quorin {

// Asks, over `window`, whether to re-push the library; only the "Resync" button calls `send` (the
// core's resync request unless a test hands another). Enter, Escape and Cancel send nothing.
// False when the dialog could not be shown (another one is open).
bool askResync(QWidget* window, std::function<uint64_t()> send = {});

} // namespace quorin
