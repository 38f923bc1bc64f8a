// PTP profile context: open/close only until the profile reader is built.
#include "ptp/ptp_context.h"

#include <atomic>

#include "base/log.h"

namespace zq {

namespace {
struct PtpContext {
    std::atomic<bool> opened{false};
};
PtpContext ctx;
} // namespace

bool ptpOpen()
{
    const bool wasOpen = ctx.opened.exchange(true);
    // Opening twice means a close was missed; the open context is kept as it is.
    zq_ASSERT(wasOpen == false);
    return !wasOpen;
}

void ptpClose()
{
    ctx.opened = false;
}

} // namespace zq
