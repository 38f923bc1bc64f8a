// The pages whose own work comes later (Transfers) behind the page interface: each shows
// the plain "not built yet" page under its heading. UI thread only.
#pragma once

#include <QString>

#include "pages/page.h"

namespace quorin {

// A page that shows the plain "not built yet" page under its heading.
class NotBuiltPage : public Page {
public:
    NotBuiltPage(PageContext& context, int slot, QString heading);
    void show() override;
    FrameKeep keeps() const override;

protected:
    PageContext& m_context;

private:
    int m_slot;
    QString m_heading;
};

} // namespace quorin
