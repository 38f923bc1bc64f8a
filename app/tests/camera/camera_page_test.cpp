// The Camera page in the window over a fake core: the first paint with no camera, a tethered
// camera in card mode with its settings, Capture's second line across the command's life and
// across a core restart, two cameras in one run, a camera that stopped answering, a failed read,
// and a card column that waits for typing but not for a new tag. Test (UI) thread only.
#include <fstream>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "camera/camera_support.h"
#include "kit/chooser.h"
#include "kit/tag_editor.h"
#include "pages/camera_page.h"
#include "support/log_capture.h"
#include "support/widget_tree.h"
#include "ui/controls.h"
#include "ui/dispatcher.h"
#include "ui/panels.h"
#include "ui/text.h"
#include "ui/text_formats.h"

namespace {

using namespace std::chrono_literals;
using cameratest::CameraWindowTest;
using quorin::MODE_CAMERA;

// Every TextBlock's text comes first, in descendant order, then every QAbstractButton's text, each
// followed by a newline. A check like "Cameras\n" therefore matches only a block that ends with
// that word.
QString textOf(QWidget* element)
{
    QString text;
    for (auto* e : guitest::descendants<zq::ui::Element>(element)) {
        if (auto* block = dynamic_cast<zq::ui::TextBlock*>(e))
            text += block->text() + "\n";
    }
    for (auto* button : element->findChildren<QAbstractButton*>())
        text += button->text() + "\n";
    return text;
}

// Compares the whole subtree text of each Button, trimmed, with the label. Returns the first
// match, or nullptr when none matches, which tests use to assert that a button is absent.
zq::ui::Button* buttonIn(QWidget* root, const QString& label)
{
    for (auto* button : guitest::descendants<zq::ui::Button>(root)) {
        QString text;
        zq::kit::subtreeText(button, text);
        if (text.trimmed() == label)
            return button;
    }
    return nullptr;
}

class CameraPageTest : public CameraWindowTest {
protected:
    // Dereferences the window's camera page, so callers need a window that has one.
    quorin::CameraPage& page(quorin::MainWindow& window) { return *window.camera(); }
    QString pane(quorin::MainWindow& window) { return textOf(window.frame().pane(MODE_CAMERA)); }
    QString second(quorin::MainWindow& window) { return page(window).secondStatus()->text(); }
    // Runs what the page posted (a rebuild's paint).
    void settle() { QTest::qWait(0); }
    // Asks for a rebuild and waits for it.
    void rebuild(quorin::MainWindow& window)
    {
        // The rebuild is only requested here. Its completion shows as a higher cardsBuilt count,
        // waited for up to 5 s. The 50 ms that follow let the posted paint and focus events run.
        const int built = page(window).cardsBuilt();
        page(window).rebuildCamera();
        ASSERT_TRUE(livetest::waitFor([&] { return page(window).cardsBuilt() > built; }, 5s));
        QTest::qWait(50);
    }
};

TEST_F(CameraPageTest, FirstPaintWithNoCameraEverTethered)
{
    auto window = makeCameraWindow();
    window->show();
    showCamera(*window);
    quorin::PageFrame& frame = window->frame();
    const QString text = pane(*window);
    // The plural heading belongs to the state where no camera is chosen; compare the singular one
    // when a camera is chosen.
    EXPECT_TRUE(text.contains("Cameras\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("None attached since Quorin opened."));
    EXPECT_TRUE(text.contains("Start or choose a session")) << "the session card";
    EXPECT_FALSE(text.contains("Photos go to"));
    EXPECT_FALSE(text.contains("On the camera"));
    EXPECT_EQ(frame.statusText()->text(), "No camera attached to this computer");
    EXPECT_EQ(second(*window), "No camera connected");
    ASSERT_NE(buttonIn(frame.headerActions(), "Capture"), nullptr);
    EXPECT_FALSE(buttonIn(frame.headerActions(), "Capture")->isEnabled());
    EXPECT_FALSE(buttonIn(frame.headerActions(), "Focus")->isEnabled());
    EXPECT_EQ(buttonIn(frame.headerActions(), "Add photos…"), nullptr) << "a USB core has no virtual camera";
    EXPECT_EQ(frame.messageHeading(), "No camera attached");
    EXPECT_EQ(frame.messageTextLabel()->text(), "Connect a camera over USB and it appears here.");

    // Nothing changed: the card column is kept.
    const int built = page(*window).cardsBuilt();
    // A refresh with nothing changed in the library must not rebuild the card column, so the count
    // stays equal.
    window->refresh();
    EXPECT_EQ(page(*window).cardsBuilt(), built);
}

TEST_F(CameraPageTest, ATetheredCameraInCardModeWithItsSettings)
{
    auto window = makeCameraWindow();
    const std::string body = addCamera("Maker", "Body A", "SN-1");
    // The camera reports card mode with two choices. This drives the caution dot, the banner and
    // the "Photos go to" card checked below.
    setProperty(body, "storage-mode", "card", {"card", "both"});
    setProperty(body, "iso", "400", {"200", "400"});
    window->show();
    livetest::SentRequests sent;
    // The camera is tethered on device 3, which the request checks below expect to see as the
    // target camera.
    tether(*window, 3, body);
    afterEvents(*window);
    showCamera(*window);
    quorin::PageFrame& frame = window->frame();
    EXPECT_EQ(page(*window).chosenId(), body) << "a newly tethered camera is chosen";
    EXPECT_EQ(frame.statusText()->text(), "Body A · ready");
    EXPECT_EQ(second(*window), "Ready");
    EXPECT_EQ(frame.statusDot()->background(), zq::ui::themeBrush("SystemFillColorCautionBrush")) << "card mode";
    const QString text = pane(*window);
    EXPECT_TRUE(text.contains("SN-1 · on this computer")) << text.toStdString();
    EXPECT_TRUE(text.contains("Photos go to"));
    EXPECT_TRUE(text.contains("This computer and the card"));
    EXPECT_TRUE(text.contains("Quorin will not receive them."));
    EXPECT_TRUE(text.contains("On the camera"));
    EXPECT_TRUE(text.contains("ISO"));
    EXPECT_FALSE(frame.bandHost()->isCollapsed()) << "the card-mode banner shows";
    EXPECT_TRUE(
        textOf(frame.band(MODE_CAMERA)).contains("Photos stay on the camera's card. Quorin will not receive them."));
    EXPECT_EQ(frame.messageHeading(), "Ready");
    EXPECT_EQ(frame.messageTextLabel()->text(), "Photos taken now stay on the card.");
    EXPECT_EQ(page(*window).stageCaption()->text(), "No photos since Quorin opened yet");

    // The banner's button asks for both; the radio group sends the value chosen.
    zq::ui::Button* send = buttonIn(frame.band(MODE_CAMERA), "Send them here too");
    ASSERT_NE(send, nullptr);
    // The fake core does not change the property on its own, so after the banner's request the
    // page still shows card mode.
    send->click();
    auto groups = guitest::descendants<zq::ui::RadioGroup>(frame.pane(MODE_CAMERA));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]->selectedIndex(), 1) << "both, then card: card is checked";
    // Item 0 is "This computer and the card", so clicking it sends "both" again. Together with the
    // banner this gives the two identical requests checked below.
    static_cast<QAbstractButton*>(groups[0]->item(0))->click();
    const auto settings = sent.of(zq::RequestBody::SetSetting);
    ASSERT_EQ(settings.size(), 2u);
    for (const zq::Request* request : settings) {
        EXPECT_EQ(request->camera(), 3);
        EXPECT_EQ(request->body_as_SetSetting()->setting()->str(), "storage-mode");
        EXPECT_EQ(request->body_as_SetSetting()->value()->str(), "both");
    }

    // The camera reports the new value: the choice follows, the banner and the caution go.
    setProperty(body, "storage-mode", "both", {"card", "both"});
    window->refresh();
    // Replaced cards are deleted later. Delivering the deferred deletes first keeps the old radio
    // group from being found again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    groups = guitest::descendants<zq::ui::RadioGroup>(frame.pane(MODE_CAMERA));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]->selectedIndex(), 0);
    EXPECT_TRUE(frame.bandHost()->isCollapsed());
    EXPECT_EQ(frame.statusDot()->background(), zq::ui::themeBrush("SystemFillColorSuccessBrush"));
    EXPECT_EQ(frame.messageTextLabel()->text(),
              "Photos taken with this camera appear here. Use its shutter, or Capture.");
}

TEST_F(CameraPageTest, CaptureIsTrackedUntilItsResultAndForgottenByARestart)
{
    auto window = makeCameraWindow();
    const std::string body = addCamera("Maker", "Body A", "SN-1");
    window->show();
    tether(*window, 3, body);
    afterEvents(*window);
    showCamera(*window);
    livetest::SentRequests sent;
    buttonIn(window->frame().headerActions(), "Capture")->click();
    ASSERT_EQ(sent.count(zq::RequestBody::Capture), 1u);
    // Requests are numbered from 1 in the order they are sent, so the count is the id of the last
    // request, the Capture.
    const uint64_t id = sent.size();
    EXPECT_EQ(second(*window), "Taking a photo…");
    EXPECT_TRUE(page(*window).commandPending()) << "the clock repaints while it is pending";
    deliver(*window, zq::EventKind::RequestDone, 3, 0, id);
    // Answered at once, the line still holds for 1.5 s from sending. At 1.4 s it still reads
    // "Taking a photo…", and the tick at 1.5 s turns it to "Ready".
    steady += 1400ms;
    window->refresh();
    EXPECT_EQ(second(*window), "Taking a photo…") << "1.5 s after it was sent";
    steady += 100ms;
    page(*window).tick();
    EXPECT_EQ(second(*window), "Ready");
    EXPECT_FALSE(page(*window).commandPending());

    // A command the stopped core never answers is not pending for ever, and an answer the old core
    // gave to an id is not taken for the new core's request of the same id.
    buttonIn(window->frame().headerActions(), "Focus")->click();
    EXPECT_EQ(second(*window), "Focusing…");
    const uint64_t reused = 5;
    // The answer for id 5 comes from the old core, before the restart. It must not settle the
    // request that the new core tracks under the same id.
    deliver(*window, zq::EventKind::RequestDone, 3, 0, reused);
    ASSERT_TRUE(window->core().restart());
    tether(*window, 3, body);
    window->refresh();
    // The restart drops the unanswered Focus, so the line is back to "Ready" without any answer.
    EXPECT_EQ(second(*window), "Ready");
    EXPECT_FALSE(page(*window).commandPending());
    window->core().devices().trackCommand(reused, quorin::COMMAND_CAPTURE);
    // Even an hour passing does not end a command that the running core still owes an answer to.
    steady += 1h;
    window->refresh();
    EXPECT_EQ(second(*window), "Taking a photo…") << "still waiting for the new core's answer";
    deliver(*window, zq::EventKind::RequestDone, 3, 0, reused);
    steady += 2s;
    window->refresh();
    EXPECT_EQ(second(*window), "Ready");
}

TEST_F(CameraPageTest, AnInjectAwaitedFromAStoppedCoreIsNotTakenForTheNewCoresRequest)
{
    const std::filesystem::path photo = dir / "IMG_1.JPG";
    // The contents are never read; only the path matters, as a command-line argument.
    std::ofstream(photo) << "not looked at: the fake core answers";
    // Set before the window is made, so the path is among its start arguments.
    arguments = {photo.string()};
    auto window = makeCameraWindow();
    const std::string body = addCamera("Maker", "Body A", "SN-1");
    window->show();
    livetest::SentRequests sent;
    tether(*window, 3, body);
    window->onLibraryChanged();
    ASSERT_EQ(sent.count(zq::RequestBody::InjectPhoto), 1u) << "the command line's photo goes to the camera";
    uint64_t id = 0; // the fake sender numbers requests from 1 in sending order
    // Picks the position of the last InjectPhoto among the recorded requests and adds 1 to get its
    // id.
    for (size_t i = 0; i < sent.size(); ++i)
        if (sent.at(i)->body_type() == zq::RequestBody::InjectPhoto)
            id = i + 1;
    ASSERT_TRUE(window->core().restart());
    // The new core's first requests fail under the same id.
    window->core().devices().trackRequest(id);
    deliver(*window, zq::EventKind::RequestDone, 0, 0, id, zq::RequestStatus::Failed);
    const int runs = window->state().changeRuns;
    window->onLibraryChanged();
    ASSERT_TRUE(livetest::waitFor([&] { return window->state().changeRuns > runs; }, 5s));
    EXPECT_TRUE(window->refusals().empty()) << "the photo was not refused: its core is gone";
}

TEST_F(CameraPageTest, TwoCamerasOfOneRunAndTheChoiceOfTheOther)
{
    auto window = makeCameraWindow();
    const std::string a = addCamera("Maker", "Body A", "SN-1");
    const std::string b = addCamera("Acme", "Zed", "");
    // Gives the untethered body 1204 photos, so its message shows the count formatted with
    // thousands grouping.
    for (int i = 0; i < 1204; ++i)
        exec("INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height) SELECT "
             "'z" +
             std::to_string(i) + "', id, " + std::to_string(i) + ", 'Z.JPG', 5, 1, 1 FROM cameras WHERE uuid = '" + b +
             "'");
    exec("INSERT INTO renditions (photo_uuid, kind, byte_size, path) SELECT uuid, 'original', 1, '/p/' || uuid FROM "
         "photos");
    window->show();
    // Body b is tethered on device 2 and then unplugged, and body a follows on device 3. Both were
    // seen in this run, and a is the one still tethered.
    tether(*window, 2, b);
    afterEvents(*window);
    unplug(*window, 2);
    tether(*window, 3, a);
    afterEvents(*window);
    showCamera(*window);
    QString text = pane(*window);
    EXPECT_LT(text.indexOf("Body A"), text.indexOf("Zed")) << "the tethered camera first";
    EXPECT_EQ(page(*window).chosenId(), a);

    page(*window).choose(b);
    // Runs the paint that choose() posted, so the status and message read below are current.
    settle();
    quorin::PageFrame& frame = window->frame();
    EXPECT_EQ(frame.statusText()->text(), "Zed · not plugged into this computer");
    EXPECT_EQ(frame.messageHeading(), "Not plugged into this computer");
    EXPECT_EQ(frame.messageTextLabel()->text(), "Connect it over USB to take its photos in here. Its " +
                                                    zq::ui::withThousands(1204) + " photos are in Photos.");
    text = pane(*window);
    EXPECT_TRUE(text.contains("Camera\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("Shutter count"));
    EXPECT_FALSE(text.contains("On the camera"));
}

TEST_F(CameraPageTest, ACameraThatStoppedAnsweringIsNamedWhateverIsChosenLater)
{
    auto window = makeCameraWindow();
    const std::string a = addCamera("Maker", "Body A", "SN-1");
    const std::string b = addCamera("Acme", "Zed", "");
    window->show();
    tether(*window, 2, b);
    afterEvents(*window);
    unplug(*window, 2);
    afterEvents(*window);
    tether(*window, 3, a);
    afterEvents(*window);
    showCamera(*window);
    // The unplug warning, if shown, is dismissed so it does not stay over the page for the next
    // steps.
    if (quorin::Dialog* open = quorin::Dialog::current())
        open->hideDialog();
    // The extra argument leads to the "not answering" state checked below, rather than a plain
    // unplug.
    unplug(*window, 3, true);
    afterEvents(*window);
    if (quorin::Dialog* open = quorin::Dialog::current())
        open->hideDialog();
    quorin::PageFrame& frame = window->frame();
    EXPECT_EQ(frame.statusText()->text(), "Body A · not answering");
    page(*window).choose(b);
    settle();
    EXPECT_EQ(frame.statusText()->text(), "Body A · not answering") << "the camera that stopped, not the one chosen";
    EXPECT_EQ(second(*window), "Body A has stopped answering - unplug its cable and plug it back in");
    EXPECT_EQ(frame.statusDot()->background(), zq::ui::themeBrush("SystemFillColorCautionBrush"));
    // Tethering the same camera again replaces the notice with its ready status.
    tether(*window, 3, a);
    afterEvents(*window);
    EXPECT_EQ(frame.statusText()->text(), "Body A · ready") << "a tethered camera ends the notice";
}

TEST_F(CameraPageTest, AFailedReadKeepsThePageAndSaysSo)
{
    auto window = makeCameraWindow();
    const std::string body = addCamera("Maker", "Body A", "SN-1");
    window->show();
    tether(*window, 3, body);
    afterEvents(*window);
    showCamera(*window);
    const QString before = pane(*window);
    const int built = page(*window).cardsBuilt();
    // Renaming the table makes the page's next library read fail. Renaming it back restores a read
    // that works for the final refresh.
    exec("ALTER TABLE capture_sessions RENAME TO capture_sessions_away");
    window->refresh();
    quorin::PageFrame& frame = window->frame();
    EXPECT_TRUE(frame.statusText()->text().startsWith("Could not read the library: "))
        << frame.statusText()->text().toStdString();
    EXPECT_FALSE(page(*window).queryError().empty());
    EXPECT_EQ(page(*window).cardsBuilt(), built) << "the cards stay as they were";
    EXPECT_EQ(pane(*window), before);
    EXPECT_EQ(frame.messageHeading(), "Ready") << "the stage area stays";
    EXPECT_EQ(frame.shownPanel(), quorin::PageFrame::PanelKind::Message);
    exec("ALTER TABLE capture_sessions_away RENAME TO capture_sessions");
    window->refresh();
    EXPECT_EQ(frame.statusText()->text(), "Body A · ready");
}

TEST_F(CameraPageTest, TypingIsNotInterruptedButANewTagRebuildsWithTheBoxFocused)
{
    auto window = makeCameraWindow();
    const std::string body = addCamera("Maker", "Body A", "SN-1");
    window->show();
    window->activateWindow();
    // Keyboard focus only arrives in an active window, so the test waits for activation before it
    // focuses a box.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    tether(*window, 3, body);
    afterEvents(*window);
    showCamera(*window);
    // Opening the session form gives the page a name box, which exists only after the rebuild.
    window->sessionCard().formOpen = true;
    rebuild(*window);
    auto boxes = guitest::descendants<zq::ui::TextBox>(window->frame().pane(MODE_CAMERA));
    ASSERT_EQ(boxes.size(), 1u);
    boxes[0]->focusNow();
    // Focus arrives through the event loop, so the test waits for it before typing.
    ASSERT_TRUE(livetest::waitFor([&] { return boxes[0]->hasKeyboardFocus(); }, 5s));
    QTest::keyClicks(boxes[0]->lineEdit(), "Sho");
    const int built = page(*window).cardsBuilt();
    // A new photo changes the library. While the name box is being typed in, the refresh must
    // leave the cards and the typed text alone.
    addPhoto({.name = "IMG_1.JPG", .capturedAt = zq::ui::clock().systemMicros()});
    window->refresh();
    EXPECT_EQ(page(*window).cardsBuilt(), built) << "a photo arriving while the name is typed";
    EXPECT_EQ(boxes[0]->text(), "Sho");

    // With a session and its tags open, adding a tag rebuilds although the tag box has the focus.
    window->sessionCard().formOpen = false;
    window->sessionCard().tagsOpen = true;
    exec(
        "INSERT INTO capture_sessions (uuid, number, name, photographer, started_at) VALUES ('s-1', 1, 'Shoot', '', 1)");
    // The UPDATE covers an existing settings row and the INSERT OR IGNORE covers none. Either way,
    // s-1 becomes the current session.
    exec("UPDATE device_settings SET session_uuid = 's-1'");
    exec("INSERT OR IGNORE INTO device_settings (id, sync_level, session_uuid) VALUES (1, '', 's-1')");
    rebuild(*window);
    auto tagBoxes = guitest::descendants<zq::kit::TagSuggestBox>(window->frame().pane(MODE_CAMERA));
    ASSERT_EQ(tagBoxes.size(), 1u);
    tagBoxes[0]->textBox()->focusNow();
    ASSERT_TRUE(livetest::waitFor([&] { return tagBoxes[0]->textBox()->hasKeyboardFocus(); }, 5s));
    livetest::SentRequests sent;
    tagBoxes[0]->textBox()->setText("studio");
    // Submitting sends AddTag to the core. The tag row is then written by hand, as the fake core
    // does not write it.
    tagBoxes[0]->submit();
    EXPECT_EQ(sent.count(zq::RequestBody::AddTag), 1u);
    const int beforeTag = page(*window).cardsBuilt();
    exec("INSERT INTO tags (target, target_uuid, tag, tag_key, created_at) VALUES (2, 's-1', 'studio', 'studio', 5)");
    window->refresh();
    EXPECT_EQ(page(*window).cardsBuilt(), beforeTag + 1) << "the card asked for the rebuild";
    // Drops the replaced cards, so only the rebuilt tag box is found and checked for focus.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto rebuilt = guitest::descendants<zq::kit::TagSuggestBox>(window->frame().pane(MODE_CAMERA));
    ASSERT_EQ(rebuilt.size(), 1u);
    EXPECT_TRUE(livetest::waitFor([&] { return rebuilt[0]->textBox()->hasKeyboardFocus(); }, 5s))
        << "the tag box has the focus again";
}

// The session card's "Started … ago" runs with the clock, as every other age on the page does,
// without waiting for a change in the library to rebuild the card.
TEST_F(CameraPageTest, TheSessionsStartedLineFollowsTheClock)
{
    // Times are in microseconds. The session starts 5,000,000 µs, that is 5 s, before now, which
    // gives "Started 5s ago".
    constexpr int64_t now = 1'800'000'000'000'000;
    // Made before the window; the expected ages depend on the page reading this clock.
    zq::ui::ManualClock clock(now);
    auto window = makeCameraWindow();
    exec("INSERT INTO capture_sessions (uuid, number, name, photographer, started_at) VALUES ('s-1', 1, 'Shoot', '', " +
         std::to_string(now - 5'000'000) + ")");
    exec("INSERT OR REPLACE INTO device_settings (id, sync_level, session_uuid) VALUES (1, '', 's-1')");
    window->show();
    showCamera(*window);
    ASSERT_NE(page(*window).sessionStarted(), nullptr);
    EXPECT_EQ(page(*window).sessionStarted()->text(), "Started 5s ago · 0 photos");

    const int built = page(*window).cardsBuilt();
    // The elapsed time becomes 65 s, which the page shows as "1m ago". A tick alone updates the
    // line.
    clock.advance(60s);
    page(*window).tick();
    EXPECT_EQ(page(*window).sessionStarted()->text(), "Started 1m ago · 0 photos");
    window->refresh();
    EXPECT_EQ(page(*window).sessionStarted()->text(), "Started 1m ago · 0 photos");
    EXPECT_EQ(page(*window).cardsBuilt(), built) << "the line follows the clock without a rebuild";
}

// The header's caption and the session card count the same photos: the session's, whichever
// camera took them or whether they were imported.
TEST_F(CameraPageTest, TheCaptionAndTheSessionCardGiveOneCount)
{
    auto window = makeCameraWindow();
    const std::string tethered = addCamera("Maker", "Body A", "SN-1");
    // addPhoto files photos under cameraId. The first photo goes to the tethered body, and the
    // next two go to a second body, as imported ones.
    cameraId = tethered;
    const std::string taken = addPhoto({.name = "TAKEN.JPG", .capturedAt = 1'000'000});
    cameraId = addCamera("Maker", "Card Body", "SN-9");
    const std::string imported1 = addPhoto({.name = "CARD_1.JPG", .capturedAt = 2'000'000});
    const std::string imported2 = addPhoto({.name = "CARD_2.JPG", .capturedAt = 3'000'000});
    exec(
        "INSERT INTO capture_sessions (uuid, number, name, photographer, started_at) VALUES ('s-1', 1, 'Shoot', '', 1)");
    exec("INSERT OR REPLACE INTO device_settings (id, sync_level, session_uuid) VALUES (1, '', 's-1')");
    // All three photos are linked to the session, so both counts must include the two that were
    // not taken by the tethered camera.
    for (const std::string& photo : {taken, imported1, imported2})
        exec("INSERT INTO photo_sessions (photo_uuid, session_uuid, updated_at) VALUES ('" + photo + "', 's-1', 1)");
    window->show();
    tether(*window, 3, tethered);
    afterEvents(*window);
    showCamera(*window);
    ASSERT_NE(page(*window).sessionStarted(), nullptr);
    EXPECT_TRUE(page(*window).sessionStarted()->text().endsWith(" · 3 photos"))
        << page(*window).sessionStarted()->text().toStdString();
    ASSERT_NE(page(*window).stageCaption(), nullptr);
    EXPECT_EQ(page(*window).stageCaption()->text(), "3 photos in this session");
}

// A Capture the camera refuses ends in words, not in "Ready" as if a photo were coming.
TEST_F(CameraPageTest, ARefusedCaptureIsSaid)
{
    auto window = makeCameraWindow();
    const std::string body = addCamera("Maker", "Body A", "SN-1");
    window->show();
    tether(*window, 3, body);
    afterEvents(*window);
    showCamera(*window);
    livetest::SentRequests sent;
    buttonIn(window->frame().headerActions(), "Capture")->click();
    ASSERT_EQ(sent.count(zq::RequestBody::Capture), 1u);
    // The Capture's own id is answered as failed. After 2 s the line gives the words below, and
    // its tooltip carries the refusal.
    deliver(*window, zq::EventKind::RequestDone, 3, 0, sent.size(), zq::RequestStatus::Failed);
    steady += 2s;
    window->refresh();
    EXPECT_EQ(second(*window), "No photo taken");
    EXPECT_TRUE(page(*window).secondStatus()->toolTipText().contains("refused"))
        << page(*window).secondStatus()->toolTipText().toStdString();

    buttonIn(window->frame().headerActions(), "Capture")->click();
    // A later Capture answered without failure clears the refusal once its hold time has passed.
    deliver(*window, zq::EventKind::RequestDone, 3, 0, sent.size());
    steady += 2s;
    window->refresh();
    EXPECT_EQ(second(*window), "Ready") << "a capture that went through clears it";
}

} // namespace
