// The Transfers page with the real core paired to the test server, and another library of the
// account (zq_sync_peer) that captures the photos: what the photographer sees travel. Unpaired,
// the page says so; paired, the other computer's thumbnails come down as rows; an original asked
// for while the other computer is away waits (still to arrive on the Account page as on the
// card), Stop stops it, the row's Retry queues it again, it arrives once the other computer is
// back, Clear history takes the finished rows off, and Resync asks before it sends. The server
// stopped is told on the card, which then claims nothing, and by the Account page's dot; a large
// original coming down shows its bytes and rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include "api/request_builders.h"
#include "live/live_support.h"
#include "pages/account_page.h"
#include "pages/dialogs.h"
#include "pages/page_frame.h"
#include "pages/transfers_page.h"
#include "photos/photos_support.h"
#include "shell/core_host.h"
#include "shell/credential_store.h"
#include "shell/settings_store.h"
#include "support/camera_jpeg.h"
#include "support/sync_peer.h"
#include "support/temp_dir.h"
#include "support/test_accounts.h"
#include "support/test_pairing.h"
#include "support/test_server.h"
#include "support/widget_tree.h"
#include "sync/sync_engine.h"
#include "ui/controls.h"
#include "ui/text.h"
#include "ui/text_formats.h"
#include "ui/theme.h"
#include "window/main_window.h"

namespace {

using namespace std::chrono_literals;

const std::string ACCOUNT = "acct-1";
const std::string NODE_PEER = "0190b2c4-7a10-7000-8000-0000000000aa";
const std::string NODE_WINDOW = "0190b2c4-7a10-7000-8000-0000000000bb";
constexpr double SCALE = 1.0 / 50;
// A bound for each outcome; a loaded sanitized build is slow.
constexpr auto SETTLE = 90s;

// The texts under `root`, once the elements a repaint let go are gone.
QString windowTexts(QWidget* root)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QString all;
    for (zq::ui::TextBlock* t : guitest::descendants<zq::ui::TextBlock>(root))
        all += t->text() + "|";
    return all;
}

class TransfersEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.accounts().addAccount(ACCOUNT);
        peerToken = server.accounts().addDevice(ACCOUNT, NODE_PEER, "Studio");
        windowToken = server.accounts().addDevice(ACCOUNT, NODE_WINDOW, "Laptop");
        // The window's core runs the sync schedule faster, as the peer does; the guards keep
        // their real lengths.
        const zq::SyncTimings real;
        zq::SyncClients clients;
        clients.timings = real.scaled(SCALE);
        clients.timings.httpConnect = real.httpConnect;
        clients.timings.httpSendStall = real.httpSendStall;
        clients.timings.httpReceiveStall = real.httpReceiveStall;
        clients.timings.wsConnect = real.wsConnect;
        clients.timings.wsSend = real.wsSend;
        clients.timings.wsIdle = real.wsIdle;
        zq::syncSetClients(clients);
        apiUrl = server.baseUrl();
    }
    void TearDown() override { zq::syncSetClients({}); }

    std::unique_ptr<quorin::MainWindow> makeWindow(bool paired)
    {
        if (paired) {
            std::filesystem::create_directories(dir / "data" / "quorin" / "S" / ACCOUNT);
            EXPECT_TRUE(settings.writeText("Library", "S/" + ACCOUNT));
            EXPECT_TRUE(credentials.write("Quorin/S/" + ACCOUNT, {windowToken, "anna@example.test", NODE_WINDOW}));
        }
        quorin::WindowStart start;
        start.settings = &settings;
        start.credentials = &credentials;
        start.places = {dir / "data", dir / "Pictures"};
        // The test server stands in for staging, for the window and for the core's sync.
        start.seams = quorin::CoreHostSeams::system();
        const std::string* url = &apiUrl;
        start.seams.serverForLetter = [url](char letter, ZqServer* out) {
            if (letter != 'S')
                return zqServerForLetter(letter, out);
            *out = {'S', url->c_str(), url->c_str()};
            return true;
        };
        start.seams.open = [url](const ZqOptions& options) {
            ZqOptions copy = options;
            if (copy.server != nullptr && copy.server[0] == 'S')
                copy.serverUrl = url->c_str();
            return zqOpen(&copy);
        };
        auto window = std::make_unique<quorin::MainWindow>(std::move(start));
        EXPECT_TRUE(window->core().running()) << window->core().lastError();
        window->resize(1280, 820);
        window->show();
        window->onModeSelected(quorin::MODE_TRANSFERS);
        return window;
    }

    bool startPeer()
    {
        zqtest::SyncPeerOptions o;
        o.node = NODE_PEER;
        o.name = "Studio";
        o.level = 2;
        o.scale = SCALE;
        o.server = server.baseUrl();
        o.token = peerToken;
        return peer.start(o);
    }

    std::vector<std::string> capture(int count)
    {
        for (int i = 0; i < count; ++i) {
            const auto path = dir / ("IMG_" + std::to_string(1000 + i) + ".JPG");
            zqtest::writeFile(path, zqtest::cameraLikeJpeg(480, 320, 85, static_cast<uint32_t>(i + 1)));
            EXPECT_TRUE(peer.ok("inject " + path.string()));
        }
        std::vector<std::string> ids;
        EXPECT_TRUE(zqtest::eventually(
            [&] {
                ids.clear();
                for (const auto& row :
                     peer.rows("SELECT uuid FROM photos ORDER BY id;").value_or(zqtest::LibraryRows{}))
                    ids.push_back(row.at(0));
                return ids.size() == static_cast<size_t>(count);
            },
            SETTLE));
        return ids;
    }

    static quorin::TransfersPage& page(quorin::MainWindow& window)
    {
        return static_cast<quorin::TransfersPage&>(window.page(quorin::MODE_TRANSFERS));
    }
    // Paints the page until `done` holds, up to the deadline.
    static bool until(quorin::MainWindow& window, const std::function<bool()>& done,
                      std::chrono::milliseconds deadline = SETTLE)
    {
        return livetest::waitFor(
            [&] {
                window.showMode(quorin::MODE_TRANSFERS);
                return done();
            },
            deadline);
    }
    static std::string stateOf(quorin::MainWindow& window, const std::string& id)
    {
        for (const quorin::TransferPageRow& row : page(window).rows())
            if (row.id == id)
                return row.state;
        return "(absent)";
    }
    static std::string originalDown(quorin::MainWindow& window, const std::string& id)
    {
        for (const quorin::TransferPageRow& row : page(window).rows())
            if (row.id == id)
                return row.kinds[2];
        return "(absent)";
    }

    // A camera file of `bytes` that differ throughout, injected into the other computer; its
    // photo's id once the server knows that computer holds the original.
    std::string captureLarge(uint64_t bytes)
    {
        const auto path = dir / "IMG_9000.JPG";
        EXPECT_TRUE(zqtest::writeLargeCameraFile(path.string(), bytes));
        EXPECT_TRUE(peer.ok("inject " + path.string()));
        std::string id;
        EXPECT_TRUE(zqtest::eventually(
            [&] {
                id = peer.value("SELECT uuid FROM photos;").value_or("");
                if (id.empty())
                    return false;
                const auto holders = server.accounts().holders(ACCOUNT, id, "original");
                return std::find(holders.begin(), holders.end(), NODE_PEER) != holders.end();
            },
            SETTLE))
            << "the other computer tells the server it holds the original";
        return id;
    }

    zqtest::TempDir dir;
    quorin::SettingsStore settings{dir / "config" / "settings"};
    quorin::MemoryCredentialStore credentials;
    zqtest::TestServer server;
    zqtest::TestPairing pairing{server};
    zqtest::SyncPeer peer;
    std::string peerToken, windowToken, apiUrl;
};

TEST_F(TransfersEndToEnd, UnpairedThePageSaysWhy)
{
    auto window = makeWindow(false);
    ASSERT_TRUE(until(
        *window, [&] { return page(*window).statusPanel() != nullptr; }, 60s));
    EXPECT_TRUE(windowTexts(page(*window).statusPanel()).startsWith("Sync is off: this computer is not paired.|"))
        << windowTexts(page(*window).statusPanel()).toStdString();
    EXPECT_EQ(window->frame().messageHeading().toStdString(), "Nothing has moved lately");
}

// Pairing moves the window to the account's library: the page's kept cards were built for the
// library before and must be made again, not only refilled.
TEST_F(TransfersEndToEnd, PairingRebuildsThePage)
{
    pairing.addAccount("acct-pair", "bea@example.test");
    auto window = makeWindow(false);
    ASSERT_TRUE(until(
        *window, [&] { return page(*window).statusPanel() != nullptr; }, 60s));
    const QPointer<zq::ui::StackPanel> before = page(*window).statusPanel();

    window->onModeSelected(quorin::MODE_ACCOUNT);
    auto& account = static_cast<quorin::AccountPage&>(window->page(quorin::MODE_ACCOUNT));
    ASSERT_NE(account.codeBox(), nullptr);
    account.codeBox()->setText(QString::fromStdString("S" + pairing.issueCode("acct-pair")));
    account.codeBox()->focusNow();
    QTest::keyClick(account.codeBox()->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(livetest::waitFor([&] { return window->core().account().signedIn(); }, 60s))
        << account.pairingStatus()->text().toStdString();

    window->onModeSelected(quorin::MODE_TRANSFERS);
    ASSERT_TRUE(until(*window, [&] { return page(*window).statusPanel() != nullptr; }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(before.isNull() || before.data() != page(*window).statusPanel())
        << "the Status card built before pairing is still shown";
    EXPECT_FALSE(windowTexts(page(*window).statusPanel()).startsWith("Sync is off"))
        << windowTexts(page(*window).statusPanel()).toStdString();
}

TEST_F(TransfersEndToEnd, AnotherComputersPhotosTravelAndTheButtonsActOnThem)
{
    ASSERT_TRUE(startPeer());
    const std::vector<std::string> ids = capture(2);
    ASSERT_EQ(ids.size(), 2u);
    auto window = makeWindow(true);

    // The thumbnails come down: finished rows of the history.
    ASSERT_TRUE(until(*window,
                      [&] {
                          for (const std::string& id : ids)
                              if (stateOf(*window, id) != "" || page(*window).rows().size() < 2)
                                  return false;
                          return true;
                      }))
        << "rows: " << page(*window).rows().size();

    // The other computer goes away; the original asked for now finds no holder.
    ASSERT_TRUE(peer.quit());
    const std::string& asked = ids.front();
    ASSERT_NE(zq::sendWantDownload(asked), 0u);
    ASSERT_TRUE(until(*window, [&] {
        const std::string s = stateOf(*window, asked);
        return s == "queued" || s == "waiting" || s == "failed";
    })) << stateOf(*window, asked);
    // Tried and found nowhere, it waits for its holder: both pages count it still to come. A paint
    // reads the card and the rows one query after the other, while the puller may write between
    // them, so the two agree from the paint after the attempt on.
    ASSERT_TRUE(until(*window,
                      [&] {
                          return stateOf(*window, asked) == "waiting" &&
                                 windowTexts(page(*window).statusPanel()).contains("WAITING|1|");
                      }))
        << stateOf(*window, asked) << " / " << windowTexts(page(*window).statusPanel()).toStdString();
    window->onModeSelected(quorin::MODE_ACCOUNT);
    EXPECT_TRUE(windowTexts(window->frame().body(quorin::MODE_ACCOUNT)).contains("Still to arrive|1|"))
        << windowTexts(window->frame().body(quorin::MODE_ACCOUNT)).toStdString();
    window->onModeSelected(quorin::MODE_TRANSFERS);
    ASSERT_TRUE(until(*window, [&] {
        zq::ui::Button* stop = photostest::buttonStartingWith(page(*window).buttons(), "Stop");
        return stop && stop->isEnabled();
    }));

    photostest::buttonStartingWith(page(*window).buttons(), "Stop")->click();
    ASSERT_TRUE(until(*window, [&] { return stateOf(*window, asked) == "stopped"; })) << stateOf(*window, asked);
    zq::ui::Button* retryAll = photostest::buttonStartingWith(page(*window).buttons(), "Retry");
    ASSERT_NE(retryAll, nullptr);
    EXPECT_TRUE(retryAll->isEnabled()) << "a stopped download can be asked for again from the card";

    // The row's own Retry.
    zq::ui::Button* retry = nullptr;
    ASSERT_TRUE(livetest::waitFor([&] {
        window->showMode(quorin::MODE_TRANSFERS);
        for (size_t i = 0; i < page(*window).rows().size(); ++i)
            if (page(*window).rows()[i].id == asked && page(*window).table())
                if (zq::ui::Element* row = page(*window).table()->realizedElement(static_cast<int>(i)))
                    retry = photostest::buttonStartingWith(row, "Retry");
        return retry != nullptr;
    }));
    retry->click();
    ASSERT_TRUE(until(*window, [&] {
        const std::string s = stateOf(*window, asked);
        return s == "queued" || s == "waiting" || s == "downloading";
    })) << stateOf(*window, asked);

    // Back, the other computer sends the original.
    ASSERT_TRUE(startPeer());
    ASSERT_TRUE(until(*window, [&] { return originalDown(*window, asked) == "done"; }))
        << originalDown(*window, asked) << " / " << stateOf(*window, asked);

    zq::ui::Hyperlink* clear = nullptr;
    ASSERT_TRUE(until(*window, [&] {
        clear = nullptr;
        for (auto* link : guitest::descendants<zq::ui::Hyperlink>(page(*window).statusPanel()))
            if (link->text() == "Clear history" && link->isEnabled())
                clear = link;
        return clear != nullptr;
    }));
    QTest::mouseClick(clear, Qt::LeftButton, {}, clear->rect().center());
    ASSERT_TRUE(until(*window, [&] { return stateOf(*window, asked) == "(absent)"; })) << stateOf(*window, asked);

    livetest::SentRequests sent;
    photostest::buttonStartingWith(page(*window).buttons(), "Resync")->click();
    quorin::Dialog* dialog = quorin::Dialog::current();
    ASSERT_NE(dialog, nullptr);
    dialog->primaryButton()->click();
    ASSERT_TRUE(livetest::waitFor([] { return quorin::Dialog::current() == nullptr; }));
    EXPECT_EQ(sent.count(zq::RequestBody::Resync), 1u);
    EXPECT_TRUE(peer.quit());
}

// The server stopped: the card says it cannot be reached, no longer that all is up to date, and
// the Account page's dot turns to caution; started again, both clear. The device list the server
// gave before is no sign of either.
TEST_F(TransfersEndToEnd, AnOutageIsToldOnTheCardAndByTheDotAndClearsWhenTheServerIsBack)
{
    const QString outage = "The server cannot be reached. Transfers carry on when it can.";
    const zq::ui::Brush caution = zq::ui::themeBrush("SystemFillColorCautionBrush");
    const zq::ui::Brush success = zq::ui::themeBrush("SystemFillColorSuccessBrush");
    auto window = makeWindow(true);
    const auto cardSays = [&](const QString& line) {
        return page(*window).statusPanel() && windowTexts(page(*window).statusPanel()).contains(line + "|");
    };
    const auto accountShows = [&](const zq::ui::Brush& dot) {
        window->showMode(quorin::MODE_ACCOUNT);
        return !window->frame().statusDot()->isCollapsed() && window->frame().statusDot()->background() == dot;
    };
    ASSERT_TRUE(until(*window, [&] { return page(*window).statusPanel() != nullptr && !cardSays(outage); }));
    ASSERT_TRUE(livetest::waitFor([&] { return accountShows(success); }, SETTLE))
        << window->frame().statusText()->text().toStdString();
    EXPECT_TRUE(until(*window, [&] { return cardSays("Up to date"); }))
        << windowTexts(page(*window).statusPanel()).toStdString();

    server.pause(true);
    EXPECT_TRUE(until(*window, [&] { return cardSays(outage); }))
        << windowTexts(page(*window).statusPanel()).toStdString();
    EXPECT_FALSE(cardSays("Up to date")) << "out of reach, the card cannot know";
    EXPECT_FALSE(cardSays("Nothing is moving"));
    EXPECT_TRUE(livetest::waitFor([&] { return accountShows(caution); }, SETTLE));
    EXPECT_TRUE(window->frame().statusText()->text().endsWith(" · the server cannot be reached"))
        << window->frame().statusText()->text().toStdString();

    server.pause(false);
    EXPECT_TRUE(livetest::waitFor([&] { return accountShows(success); }, SETTLE))
        << window->frame().statusText()->text().toStdString();
    EXPECT_TRUE(until(*window, [&] { return !cardSays(outage) && cardSays("Up to date"); }))
        << windowTexts(page(*window).statusPanel()).toStdString();
}

constexpr uint64_t LARGE_ORIGINAL = 40ull << 20;

// A large original held by the server part way: the card tells its bytes, and once more of it
// comes, its rate and the time left.
TEST_F(TransfersEndToEnd, ALargeOriginalComingDownShowsItsBytesAndRate)
{
    ASSERT_TRUE(startPeer());
    const std::string id = captureLarge(LARGE_ORIGINAL);
    ASSERT_FALSE(id.empty());
    auto window = makeWindow(true);
    ASSERT_TRUE(until(*window, [&] { return stateOf(*window, id) != "(absent)"; })) << "the photo is listed here";

    server.holdBodies(8ull << 20);
    ASSERT_NE(zq::sendWantDownload(id), 0u);
    ASSERT_TRUE(server.waitForHeldBodies(1, SETTLE)) << "the original never started down";
    const QString ofTotal = " of " + zq::ui::byteSize(static_cast<int64_t>(LARGE_ORIGINAL));
    const auto card = [&] { return windowTexts(page(*window).statusPanel()); };
    EXPECT_TRUE(until(*window, [&] {
        return card().contains(QString::fromUtf8("↓ Downloading|")) && card().contains(ofTotal);
    })) << card().toStdString();

    // More comes, and stops again: the paints while it moves tell its rate.
    server.holdBodies(16ull << 20);
    EXPECT_TRUE(until(*window, [&] { return card().contains("/s · ") && card().contains(" left|"); }))
        << card().toStdString();
    server.holdBodies(std::nullopt);
    EXPECT_TRUE(until(*window, [&] { return originalDown(*window, id) == "done"; })) << originalDown(*window, id);
    EXPECT_TRUE(peer.quit());
}

} // namespace
