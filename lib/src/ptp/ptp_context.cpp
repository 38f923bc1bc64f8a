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
    zq_ASSERT(ctx.opened == false);
    ctx.opened = true;
    return true;
}

void ptpClose()
{
    ctx.opened = false;
}

} // namespace zq
