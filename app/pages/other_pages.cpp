// The pages not built yet (UI thread).
#include "pages/other_pages.h"

#include "base/thread_owner.h"
#include "pages/page_frame.h"

namespace quorin {
NotBuiltPage::NotBuiltPage(PageContext& context, int slot, QString heading)
    : m_context(context), m_slot(slot), m_heading(std::move(heading))
{
}

void NotBuiltPage::show()
{
    // Checks the calling thread first, then hands only the heading to the frame's not-built page.
    m_context.uiThread.check("page");
    m_context.frame.showNotBuilt(m_heading);
}

FrameKeep NotBuiltPage::keeps() const
{
    // Built is always false, so a repaint keeps only what frameKeep keeps for an unbuilt page.
    return frameKeep(m_slot, false);
}

} // namespace quorin
