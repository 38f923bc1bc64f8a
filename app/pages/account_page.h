// The Account page: signed out, pairing in three steps around the pairing box; signed in, this
// computer, the account with its actions, the library's holdings, the account's devices and the
// sync level; the header's status every paint. The pairing box is made once and moved between
// rebuilds, so typing and its message survive them. The claim and revocations run through
// BackgroundWork; their results come back on the UI thread. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <QPointer>
#include <QString>

#include "pages/account_rules.h"
#include "pages/page.h"
#include "shell/background_work.h"
#include "shell/pairing.h"

class QWidget;

namespace zq::ui {
class Panel;
class StackPanel;
class TextBlock;
class TextBox;
} // namespace zq::ui

namespace quorin {

struct AccountHooks {
    QWidget* window = nullptr;
    // Completes a pairing the server accepted: the window lets go of the library while the host
    // moves it, then has every page rebuilt. False with the host's lastError.
    std::function<bool(const std::string& letter, const PairingResult& result)> completePairing;
    // Opens a web address (the desktop's browser); `unopened` runs when nothing could.
    std::function<void(std::string_view address, std::function<void()> unopened)> open;
    // The clients of the claim and revocations; the core's by default.
    HttpClientMaker makeClient;
};

class AccountPage : public Page {
public:
    AccountPage(PageContext& context, AccountHooks hooks);
    ~AccountPage() override;

    void show() override;
    void tick() override;
    FrameKeep keeps() const override;
    void themeChanged() override { m_built = false; }

    // The pairing box's acts: the Pair button and Enter, the Paste button's text.
    void submitPairingCode();
    void pastePairingCode(const QString& clipboard);
    void askSignOut();
    // Sends the revocations still owed (at start and after a sign-out).
    void retryRevokes();
    // Forgets what was built: the next paint rebuilds.
    void invalidate() { m_built = false; }

    // For tests.
    zq::ui::TextBox* codeBox() const { return m_codeBox; }
    zq::ui::TextBlock* pairingStatus() const { return m_pairingStatus; }
    zq::ui::StackPanel* pairingBox() const { return m_pairingBox; }
    bool busy() const { return m_work.busy(); }
    const std::string& key() const { return m_key; }
    int rebuilds() const { return m_rebuilds; }

private:
    void makePairingBox();
    void placePairingBox(zq::ui::Panel* holder);
    void setPairingLine(const PairingLine& line);
    void finishPairing(const PairingResult& result, char letter);
    void chooseLevel(int level);

    PageContext& m_context;
    AccountHooks m_hooks;
    BackgroundWork m_work;
    bool m_built = false;
    std::string m_key;
    int m_ticks = 0;
    int m_rebuilds = 0;
    QPointer<zq::ui::StackPanel> m_pairingBox;
    QPointer<zq::ui::Panel> m_boxHolder;
    QPointer<zq::ui::TextBox> m_codeBox;
    QPointer<zq::ui::TextBlock> m_pairingStatus;
};

} // namespace quorin
