// The pages not built yet and the photo page (UI thread).
#include "pages/other_pages.h"

#include <algorithm>

#include "base/thread_owner.h"
#include "pages/display_asks.h"
#include "pages/page_frame.h"
#include "pages/stage.h"
#include "pages/verdicts.h"
#include "shell/window_settings.h"
#include "ui/dispatcher.h"

namespace quorin {
namespace {

constexpr int ACCOUNT_REFRESH_TICKS = 15;
constexpr auto AUTO_ASK_DELAY = std::chrono::milliseconds(500);

} // namespace

NotBuiltPage::NotBuiltPage(PageContext& context, int slot, QString heading)
    : m_context(context), m_slot(slot), m_heading(std::move(heading))
{
}

void NotBuiltPage::show()
{
    m_context.uiThread.check("page");
    m_context.frame.showNotBuilt(m_heading);
}

FrameKeep NotBuiltPage::keeps() const
{
    return frameKeep(m_slot, false);
}

AccountPage::AccountPage(PageContext& context) : NotBuiltPage(context, MODE_ACCOUNT, "Account") {}

void AccountPage::tick()
{
    m_context.uiThread.check("Account page");
    if (++m_ticks % ACCOUNT_REFRESH_TICKS == 0)
        m_context.refresh();
}

bool autoAskWanted(const AutoAsk& ask)
{
    return !ask.armedFor.empty() && ask.armedFor == ask.openPhoto && !ask.settingsShown && !ask.showsDisplay &&
           ask.always && !ask.alreadyAsked;
}

PhotoPage::PhotoPage(PageContext& context, QObject* timerParent)
    : m_context(context), m_alwaysDisplay(context.values.photoAlwaysDisplay())
{
    m_autoAskTimer = new zq::ui::Timer(timerParent);
    m_autoAskTimer->setInterval(AUTO_ASK_DELAY);
    m_autoAskTimer->setRepeating(false);
    m_autoAskTimer->onTick([this] { AutoAskDisplay(); });
}

void PhotoPage::show()
{
    m_context.uiThread.check("photo page");
    m_context.frame.showNotBuilt("Photo");
}

void PhotoPage::OpenPhoto(const std::string& id, std::vector<std::string> list)
{
    m_context.uiThread.check("photo page");
    m_id = id;
    m_list = std::move(list);
}

void PhotoPage::ClosePhoto()
{
    m_context.uiThread.check("photo page");
    m_id.clear();
    m_list.clear();
}

void PhotoPage::StepPhoto(int step)
{
    m_context.uiThread.check("photo page");
    auto it = std::find(m_list.begin(), m_list.end(), m_id);
    if (it == m_list.end())
        return;
    const auto index = (it - m_list.begin()) + step;
    if (index >= 0 && index < static_cast<long>(m_list.size()))
        m_id = m_list[static_cast<size_t>(index)];
}

bool PhotoPage::keyDown(const KeyDecision& decision)
{
    m_context.uiThread.check("photo page");
    switch (decision.command) {
    case KeyCommand::Rate:
        m_context.verdicts.rate(m_id, 0, decision.value, Verdicts::Gesture::Key);
        return true;
    case KeyCommand::ToggleCull:
        m_context.verdicts.toggleCull(m_id, m_context.stage.culled());
        return true;
    case KeyCommand::StepPhoto:
        StepPhoto(decision.value);
        return true;
    default:
        return false;
    }
}

void PhotoPage::armAutoAsk()
{
    m_context.uiThread.check("photo page");
    m_autoAskId = m_id;
    m_autoAskTimer->start();
}

void PhotoPage::AutoAskDisplay()
{
    m_context.uiThread.check("photo page");
    AutoAsk ask;
    ask.armedFor = std::move(m_autoAskId);
    m_autoAskId.clear();
    ask.openPhoto = m_id;
    ask.settingsShown = m_context.settingsShown();
    ask.showsDisplay = m_context.stage.showsDisplay();
    ask.always = m_alwaysDisplay;
    ask.alreadyAsked = m_context.asks.asked(ask.armedFor);
    if (!autoAskWanted(ask))
        return;
    m_context.asks.AskDisplay(ask.armedFor);
    // The photo page's viewing-copy strip repaints here once that page is built.
}

void PhotoPage::stop()
{
    m_autoAskTimer->stop();
}

} // namespace quorin
