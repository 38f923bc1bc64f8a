// The Account page with the real core and the test server: the unpaired page, pairing by a typed
// code onto the account, the sync level sent to the core, the warning when the server refuses the
// computer, and signing out with the device revoked on the server, also when the server was down.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include "db/library_queries.h"
#include "pages/account_page.h"
#include "pages/dialogs.h"
#include "pages/page_frame.h"
#include "shell/core_host.h"
#include "support/temp_dir.h"
#include "support/widget_tree.h"
#include "test_accounts.h"
#include "test_pairing.h"
#include "test_server.h"
#include "ui/controls.h"
#include "ui/text.h"
#include "window/main_window.h"

namespace {

using namespace std::chrono_literals;

// Pumps Qt events while it polls, so the window and the core's callbacks keep running. It returns
// false when the deadline passes first, which callers turn into a failed ASSERT.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 60s)
{
    return QTest::qWaitFor(condition, static_cast<int>(deadline.count()));
}

// Only TextBlocks visible relative to root count, and the whole text must match exactly. A hidden
// block holding the same words, or a longer text that contains them, does not match.
bool showsText(QWidget* root, const QString& text)
{
    for (zq::ui::TextBlock* block : guitest::descendants<zq::ui::TextBlock>(root))
        if (block->isVisibleTo(root) && block->text() == text)
            return true;
    return false;
}

class AccountEndToEnd : public ::testing::Test {
protected:
    // The account is registered before any window exists, so pair() can issue a code for "acc-1"
    // in every test.
    AccountEndToEnd() { pairing.addAccount("acc-1", "anna@example.test"); }

    std::unique_ptr<quorin::MainWindow> makeWindow()
    {
        quorin::WindowStart start;
        start.settings = &settings;
        start.credentials = &credentials;
        start.places = {dir / "data", dir / "Pictures"};
        start.seams = quorin::CoreHostSeams::system();
        // The test server stands in for staging: for pairing, for the core's sync and for revoking.
        const std::string url = server.baseUrl();
        // Letter 'S' resolves to the test server's address in both fields. Every other letter goes
        // to the core's own lookup. The pointers come from the address member, which outlives the
        // window.
        start.seams.serverForLetter = [this](char letter, ZqServer* out) {
            if (letter != 'S')
                return zqServerForLetter(letter, out);
            *out = ZqServer{'S', address.c_str(), address.c_str()};
            return true;
        };
        // Only options naming the 'S' server are redirected. The URL pointer handed to zqOpen
        // points into the lambda's own captured copy of the string, so it stays valid as long as
        // the seam is kept.
        start.seams.open = [url](const ZqOptions& options) {
            ZqOptions copy = options;
            if (copy.server != nullptr && copy.server[0] == 'S')
                copy.serverUrl = url.c_str();
            return zqOpen(&copy);
        };
        auto window = std::make_unique<quorin::MainWindow>(std::move(start));
        // EXPECT rather than ASSERT because a helper that returns a value cannot use ASSERT. A
        // core that failed to start is reported with its last error, but the window is still
        // returned.
        EXPECT_TRUE(window->core().running()) << window->core().lastError();
        window->resize(1280, 820);
        window->show();
        // Every test starts on the Account page, which the later checks and page() rely on.
        window->showMode(quorin::MODE_ACCOUNT);
        return window;
    }

    static quorin::AccountPage& page(quorin::MainWindow& window)
    {
        // The cast relies on the page registered for MODE_ACCOUNT being an AccountPage.
        return static_cast<quorin::AccountPage&>(window.page(quorin::MODE_ACCOUNT));
    }

    QString status(quorin::MainWindow& window) { return window.frame().statusText()->text(); }

    void pair(quorin::MainWindow& window)
    {
        quorin::AccountPage& account = page(window);
        ASSERT_NE(account.codeBox(), nullptr);
        // Typed in lower case with blanks, as people do.
        const std::string code = pairing.issueCode("acc-1");
        // Example: an issued code "ABCDEF" is typed as "s abc def", with the server letter, a
        // blank after the third character, and all in lower case. The page must normalise this
        // before it pairs.
        account.codeBox()->setText(QString::fromStdString("s " + code.substr(0, 3) + " " + code.substr(3)).toLower());
        account.codeBox()->focusNow();
        QTest::keyClick(account.codeBox()->lineEdit(), Qt::Key_Return);
        // Pairing finishes on the core's side, so the test waits for the account to report signed
        // in and shows the page's pairing status on a timeout. The refresh that follows lets the
        // page redraw as paired.
        ASSERT_TRUE(waitFor([&] { return window.core().account().signedIn(); }))
            << account.pairingStatus()->text().toStdString();
        window.refresh();
    }

    zqtest::TempDir dir;
    // Each test's settings file lives under its own temporary folder, so no stored mode or flag
    // leaks between tests.
    quorin::SettingsStore settings{dir / "config" / "settings"};
    quorin::MemoryCredentialStore credentials;
    zqtest::TestServer server;
    zqtest::TestPairing pairing{server};
    // Members are built in declaration order, so server exists before pairing and address use it.
    // The letter seam reads address's storage for the window's whole life.
    const std::string address = server.baseUrl();
};

TEST_F(AccountEndToEnd, PairChooseLevelAndSignOut)
{
    auto window = makeWindow();
    EXPECT_EQ(status(*window), "Not paired — photos taken here stay on this computer");
    EXPECT_TRUE(showsText(window.get(), "Pair this computer with your account"));
    ASSERT_NE(page(*window).pairingBox(), nullptr);
    EXPECT_TRUE(page(*window).pairingBox()->isVisibleTo(window.get()));

    pair(*window);
    EXPECT_EQ(window->core().account().accountKey(), (quorin::AccountKey{"S", "acc-1"}));
    // The status can lag behind the pairing, so each poll refreshes the window before it reads the
    // status.
    ASSERT_TRUE(waitFor([&] {
        window->refresh();
        return status(*window).startsWith("Paired as anna@example.test on staging · ");
    })) << status(*window).toStdString();
    // The device id is kept now because, after sign-out, the account no longer holds it, and the
    // revocation is matched against it.
    const std::string deviceId = window->core().account().deviceId();
    ASSERT_FALSE(deviceId.empty());
    ASSERT_TRUE(waitFor([&] {
        window->refresh();
        return showsText(window.get(), QString::fromStdString(window->core().nodeName()) + "  (this computer)");
    })) << "the devices table lists this computer";

    // The level chosen reaches the library's device settings.
    const auto radios = guitest::descendants<QRadioButton>(window.get());
    QRadioButton* originals = nullptr;
    // Radios are matched on the start of their label. If several match, the last one wins.
    for (QRadioButton* radio : radios)
        if (radio->text().startsWith("Everything, with the original files"))
            originals = radio;
    ASSERT_NE(originals, nullptr);
    originals->click();
    ASSERT_TRUE(waitFor([&] {
        const zq::QueryRows rows = window->queries().run("device_settings", {});
        // Passes once the first column of the first device_settings row reads "originals"; an
        // empty result keeps waiting.
        return !rows.empty() && rows.front().front() == "originals";
    }));

    // Sign out: the dialog's action signs out at once; the server hears of it.
    page(*window).askSignOut();
    ASSERT_NE(quorin::Dialog::current(), nullptr);
    quorin::Dialog::current()->primaryButton()->click();
    // These checks run right after the click, with no wait, so signing out and removing the stored
    // credential happen synchronously. Only the server's revocation arrives later.
    EXPECT_FALSE(window->core().account().signedIn());
    EXPECT_EQ(credentials.read("Quorin/S/acc-1"), std::nullopt);
    EXPECT_TRUE(waitFor([&] { return status(*window).startsWith("Not paired"); }));
    // The revocation reaches the server asynchronously, so the test waits up to 30 s for exactly
    // one.
    ASSERT_TRUE(pairing.waitForRevoked(1, 30s));
    EXPECT_EQ(pairing.revoked().front(), deviceId);
    ASSERT_TRUE(waitFor([&] { return window->core().account().pendingRevokes().empty(); }))
        << "the answered revocation is no longer owed";
}

// The paired devices table keeps its titles and words whole in the usual window and in the
// narrowest: there, when each device was paired, then its platform, leave the table.
TEST_F(AccountEndToEnd, TheDevicesTableShowsItsTextsWholeAtBothSizes)
{
    auto window = makeWindow();
    pair(*window);
    const QString thisComputer = QString::fromStdString(window->core().nodeName()) + "  (this computer)";
    ASSERT_TRUE(waitFor([&] {
        window->refresh();
        return showsText(window.get(), thisComputer);
    }));
    const struct {
        QSize size;
        std::vector<QString> gone;
    } sizes[] = {{QSize(1280, 820), {}}, {QSize(1024, 700), {"Paired", "Platform"}}};
    const QStringList titles = {"Status", "Name", "Platform", "Cameras plugged in", "Holds", "Paired", "Last seen"};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.size.width());
        window->resize(size.size);
        window->refresh();
        QApplication::processEvents();
        // The scroller's layout is updated before checking, so each TextBlock's trimmed state
        // reflects the new width.
        window->frame().pageScroller()->updateLayout();
        zq::ui::Grid* head = nullptr;
        for (zq::ui::TextBlock* block : guitest::descendants<zq::ui::TextBlock>(window.get()))
            if (block->text() == "Cameras plugged in")
                head = dynamic_cast<zq::ui::Grid*>(block->parentWidget());
        ASSERT_NE(head, nullptr);
        for (zq::ui::Element* cell : head->items()) {
            auto* title = dynamic_cast<zq::ui::TextBlock*>(cell);
            ASSERT_NE(title, nullptr);
            ASSERT_TRUE(titles.contains(title->text()));
            // A title listed as gone must be hidden. Every other title must be visible and not
            // trimmed.
            const bool gone = std::find(size.gone.begin(), size.gone.end(), title->text()) != size.gone.end();
            EXPECT_EQ(title->isVisibleTo(window.get()), !gone) << title->text().toStdString();
            EXPECT_TRUE(gone || !title->isTrimmed()) << "cut: " << title->text().toStdString();
        }
        // The rows are the head's siblings; the name is the computer's own and may be long.
        int rows = 0;
        for (zq::ui::Grid* row : guitest::descendants<zq::ui::Grid>(head->parentWidget())) {
            // Only grids with the table's 7 columns count as rows. The header and any other grids
            // under the same parent are skipped.
            if (row == head || row->columnCount() != 7)
                continue;
            ++rows;
            for (zq::ui::TextBlock* text : guitest::descendants<zq::ui::TextBlock>(row)) {
                // The computer's own name comes from the machine and may be long, so it alone may
                // be trimmed.
                if (!text->isVisibleTo(row) || text->text() == thisComputer)
                    continue;
                EXPECT_FALSE(text->isTrimmed()) << "cut: " << text->text().toStdString();
            }
        }
        EXPECT_GE(rows, 1);
    }
}

TEST_F(AccountEndToEnd, RevocationOwedWhileTheServerIsDownIsSentAtTheNextStart)
{
    auto window = makeWindow();
    pair(*window);
    const std::string deviceId = window->core().account().deviceId();
    zqtest::TestReply down;
    down.status = 503;
    // The revoke route for this device answers 503, so the sign-out's attempt fails and the
    // revocation stays owed.
    server.route("POST", "/auth/devices/" + deviceId + "/revoke", down, 1);
    page(*window).askSignOut();
    ASSERT_NE(quorin::Dialog::current(), nullptr);
    quorin::Dialog::current()->primaryButton()->click();
    // Waits until the page is no longer busy, which means the failed attempt has finished, before
    // checking what is owed.
    ASSERT_TRUE(waitFor([&] { return !page(*window).busy(); }));
    EXPECT_TRUE(pairing.revoked().empty());
    EXPECT_EQ(window->core().account().pendingRevokes().size(), 1u);
    // Destroying the window stops the first core. The fixture's settings, credentials and
    // temporary folder remain, so the next makeWindow reopens the same state.
    window.reset();

    // The next start sends it again; this time the server answers.
    window = makeWindow();
    ASSERT_TRUE(pairing.waitForRevoked(1, 30s));
    EXPECT_EQ(pairing.revoked().front(), deviceId);
    ASSERT_TRUE(waitFor([&] { return window->core().account().pendingRevokes().empty(); }));
}

TEST_F(AccountEndToEnd, ServerRefusingTheComputerAsksForANewCode)
{
    auto window = makeWindow();
    pair(*window);
    // Revoking the device's token on the server makes the core's next contact refused, which is
    // what the page must react to.
    server.accounts().revoke(pairing.tokenOf(window->core().account().deviceId()));
    ASSERT_TRUE(waitFor([&] {
        window->refresh();
        return showsText(window.get(), "Pair this computer again");
    })) << status(*window).toStdString();
    EXPECT_EQ(status(*window), "Not syncing — the server no longer accepts this computer. Pair it again.");
    ASSERT_NE(page(*window).pairingBox(), nullptr);
    EXPECT_TRUE(page(*window).pairingBox()->isVisibleTo(window.get()));
    // The sign-out action stays on the page alongside the re-pairing box.
    EXPECT_TRUE(showsText(window.get(), "Sign out of this computer"));
}

} // namespace
