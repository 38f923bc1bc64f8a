// The session prompt and the camera warnings in the window over a fake core: the start choice
// for each SessionAtStart value, the prompt's sections and answers, the card read on attach, and
// the unplug and stopped-answering warnings, each once, with their setting. Test (UI) thread only.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

#include "camera/camera_support.h"
#include "db/db_context.h"
#include "kit/chooser.h"
#include "pages/dialogs.h"
#include "pages/session_prompt.h"
#include "support/widget_tree.h"
#include "ui/controls.h"
#include "ui/dispatcher.h"
#include "ui/panels.h"

namespace {

using namespace std::chrono_literals;
using cameratest::CameraWindowTest;

// Only elements whose parent is root or is not an Element start a walk, so each subtree is read
// once, from its top.
QString textOf(QWidget* root)
{
    QString text;
    for (auto* element : guitest::descendants<zq::ui::Element>(root))
        if (element->parentWidget() == root || dynamic_cast<zq::ui::Element*>(element->parentWidget()) == nullptr)
            zq::kit::subtreeText(element, text);
    return text;
}

// The first button whose trimmed text equals the label exactly; null without one.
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

class SessionPromptTest : public CameraWindowTest {
protected:
    // A shown window with the camera tethered and painted once.
    std::unique_ptr<quorin::MainWindow> tethered(std::optional<uint32_t> atStart)
    {
        // Set before the window is made, so the window starts with this choice.
        sessionAtStart = atStart;
        auto window = makeCameraWindow();
        body = addCamera("Maker", "Body A", "SN-1");
        window->show();
        // Device 3 carries the camera in these tests; unplug() below uses the same number.
        tether(*window, 3, body);
        afterEvents(*window);
        // Runs what the first paint posted, such as the prompt.
        QTest::qWait(0);
        return window;
    }
    quorin::Dialog* prompt()
    {
        // Waits up to 2 s but returns whatever is current then, null included; callers assert on
        // it.
        livetest::waitFor([] { return quorin::Dialog::current() != nullptr; }, 2s);
        return quorin::Dialog::current();
    }
    void closeAll()
    {
        // Closing any dialog before the fixture's own teardown keeps a dialog from outliving its
        // test.
        if (quorin::Dialog* open = quorin::Dialog::current())
            open->hideDialog();
        QTest::qWait(0);
    }
    void TearDown() override
    {
        closeAll();
        CameraWindowTest::TearDown();
    }

    std::string body;
};

TEST_F(SessionPromptTest, EachStartChoice)
{
    struct Case {
        const char* name;
        std::optional<uint32_t> value;
        size_t clears; // SetCurrentSession("") sent at the first paint
        bool prompted;
    };
    // Unset and 2 prompt; 0 continues the last session quietly; 1 sends one SetCurrentSession("")
    // at the first paint.
    const Case cases[] = {
        {"unset prompts", std::nullopt, 0, true},
        {"0 continues the last session", 0, 0, false},
        {"1 starts with no session, once", 1, 1, false},
        {"2 prompts", 2, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        livetest::SentRequests sent;
        sessionAtStart = c.value;
        // With no value for the case, the stored setting is removed too, so nothing from an
        // earlier case is left in it.
        if (!c.value)
            settings.remove(quorin::setting::SESSION_AT_START);
        auto window = makeCameraWindow();
        body = addCamera("Maker", "Body A", "SN-1");
        window->show();
        tether(*window, 3, body);
        afterEvents(*window);
        window->refresh();
        // The prompt is posted by the paint: the posted items run before the check.
        QCoreApplication::sendPostedEvents();
        // A prompted case waits up to 2 s for the dialog; the others must show none right away.
        const bool shown = c.prompted ? livetest::waitFor([] { return quorin::Dialog::current() != nullptr; }, 2s)
                                      : quorin::Dialog::current() != nullptr;
        EXPECT_EQ(shown, c.prompted);
        EXPECT_EQ(sent.count(zq::RequestBody::SetCurrentSession), c.clears);
        // The camera is marked as asked about even when no prompt shows.
        EXPECT_TRUE(window->sessions().askedIds().count(body)) << "considered whatever the choice";
        closeAll();
        // A second paint after the answer must not ask again.
        window->refresh();
        EXPECT_EQ(quorin::Dialog::current(), nullptr) << "a camera is asked about once per run";
        // Each case ends with the window gone, the library closed and its data removed, so the
        // next makeCameraWindow() builds a fresh one.
        window.reset();
        zq::dbClose();
        databasePath.clear();
        cameraId.clear();
        std::filesystem::remove_all(dir / "data");
    }
}

TEST_F(SessionPromptTest, WithNoSessionsEnterStartsAnUnnamedSessionAndThePageStays)
{
    livetest::SentRequests sent;
    auto window = tethered(2);
    // The page shown before the prompt, to check the answer leaves it alone.
    const int shown = window->state().mode;
    quorin::Dialog* dialog = prompt();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Body A connected");
    const QString text = textOf(dialog->body());
    EXPECT_TRUE(text.contains("Which session should its photos go into?")) << text.toStdString();
    EXPECT_TRUE(text.contains("A new session"));
    // The library is empty, so there is nothing to continue.
    EXPECT_FALSE(text.contains("An earlier session")) << "no sessions to continue";
    EXPECT_TRUE(text.contains("Its photos are not grouped. You can start one later in Camera mode."));
    auto boxes = guitest::descendants<zq::ui::TextBox>(dialog->body());
    ASSERT_EQ(boxes.size(), 1u);
    // Enter in the empty name box starts a session whose name is "".
    QTest::keyClick(boxes[0]->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(livetest::waitFor([] { return quorin::Dialog::current() == nullptr; }, 2s));
    const auto starts = sent.of(zq::RequestBody::StartCaptureSession);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]->body_as_StartCaptureSession()->name()->str(), "");
    EXPECT_EQ(window->state().mode, shown) << "the photographer stays where they were";
    EXPECT_FALSE(window->sessions().promptOpen());
}

TEST_F(SessionPromptTest, TheAnswersWithEarlierSessions)
{
    struct Case {
        const char* name;
        const char* current;     // the current session, empty for none
        const char* button;      // the answer given
        int pick;                // the session picked first, -1 to leave the preselection
        int preselected;         // the ComboBox's index when it opens
        std::string sentSession; // SetCurrentSession's argument, "-" for none sent
    };
    const Case cases[] = {
        {"the current session is preselected and continued", "s-1", "Continue", -1, 1, "s-1"},
        {"without a current session the first is preselected", "", "Continue", -1, 0, "s-2"},
        {"another one picked", "s-1", "Continue", 0, 1, "s-2"},
        {"No session while one is current clears it", "s-1", "No session", -1, 1, ""},
        {"No session while none is current sends nothing", "", "No session", -1, 0, "-"},
        {"Cancel sends nothing", "s-1", "Cancel", -1, 1, "-"},
    };
    (void)makeCameraWindow(); // the library exists for the inserts
    // s-1 is #1 "Old", started at 100; s-2 is #2, unnamed, started at 200; the combo lists s-2 at
    // index 0 and s-1 at index 1.
    exec("INSERT INTO capture_sessions (uuid, number, name, photographer, started_at) VALUES "
         "('s-1', 1, 'Old', '', 100), ('s-2', 2, '', '', 200)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the library's current session for the case; an empty uuid means none.
        exec(std::string("INSERT OR REPLACE INTO device_settings (id, sync_level, session_uuid) VALUES (1, '', '") +
             c.current + "')");
        auto window = makeCameraWindow();
        window->show();
        window->onModeSelected(quorin::MODE_PHOTOS);
        livetest::SentRequests sent;
        // The prompt is asked for directly here, without a camera.
        window->sessions().askNewSession("Body A");
        quorin::Dialog* dialog = quorin::Dialog::current();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(window->sessions().promptOpen());
        auto combos = guitest::descendants<zq::ui::ComboBox>(dialog->body());
        ASSERT_EQ(combos.size(), 1u);
        EXPECT_EQ(combos[0]->selectedIndex(), c.preselected);
        if (c.pick >= 0)
            combos[0]->setSelectedIndex(c.pick);
        zq::ui::Button* answer = buttonIn(dialog->body(), c.button);
        ASSERT_NE(answer, nullptr);
        answer->click();
        ASSERT_TRUE(livetest::waitFor([] { return quorin::Dialog::current() == nullptr; }, 2s));
        const auto set = sent.of(zq::RequestBody::SetCurrentSession);
        if (c.sentSession == "-") {
            EXPECT_TRUE(set.empty());
        } else {
            ASSERT_EQ(set.size(), 1u);
            EXPECT_EQ(set[0]->body_as_SetCurrentSession()->session()->str(), c.sentSession);
        }
        EXPECT_EQ(window->state().mode, quorin::MODE_PHOTOS) << "whatever the answer, the page shown stays";
        EXPECT_FALSE(window->sessions().promptOpen());
    }
}

// Photos the camera takes while the prompt waits go into the session current then; the prompt
// says so as they arrive, so the photographer is not left to think the answer files them.
TEST_F(SessionPromptTest, PhotosTakenWhileThePromptIsOpenAreSaidWhereTheyWent)
{
    // An unset start choice, so the prompt opens.
    auto window = tethered(std::nullopt);
    exec("INSERT INTO capture_sessions (uuid, number, name, photographer, started_at) VALUES ('s-1', 1, 'Old', '', 1)");
    exec("INSERT OR REPLACE INTO device_settings (id, sync_level, session_uuid) VALUES (1, '', 's-1')");
    quorin::Dialog* dialog = prompt();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(textOf(dialog->body()).contains("taken since this question opened")) << "nothing arrived yet";

    cameraId = body;
    // One second after the clock's present, so both photos count as taken after the prompt opened.
    const int64_t later = zq::ui::clock().systemMicros() + 1'000'000;
    for (const char* name : {"A.JPG", "B.JPG"}) {
        const std::string photo = addPhoto({.name = name, .capturedAt = later});
        // Both photos are filed under s-1, the session current while the prompt waits.
        exec("INSERT INTO photo_sessions (photo_uuid, session_uuid, updated_at) VALUES ('" + photo + "', 's-1', 1)");
    }
    // After the events are processed, the prompt's text counts the two arrivals: "#1 Old".
    afterEvents(*window);
    const QString text = textOf(dialog->body());
    EXPECT_TRUE(text.contains("2 photos taken since this question opened went into #1 Old and stay there."))
        << text.toStdString();
    buttonIn(dialog->body(), "Cancel")->click();
    ASSERT_TRUE(livetest::waitFor([] { return quorin::Dialog::current() == nullptr; }, 2s));
}

TEST(SessionPromptTexts, WhereArrivalsWent)
{
    struct Case {
        const char* name;
        uint64_t count;
        int64_t number;
        std::string sessionName;
        QString expected;
    };
    // Zero arrivals give an empty text; number 0 reads as no session; 1200 is written with a
    // thousands separator; one photo takes the singular forms "photo" and "stays".
    const Case cases[] = {
        {"nothing arrived says nothing", 0, 3, "Old", QString()},
        {"one photo into a named session", 1, 3, "Old",
         "1 photo taken since this question opened went into #3 Old and stays there. Your answer applies to the "
         "photos taken after it."},
        {"an unnamed session", 2, 4, "",
         "2 photos taken since this question opened went into #4 (unnamed) and stay there. Your answer applies to "
         "the photos taken after it."},
        {"no session current", 1200, 0, "",
         "1,200 photos taken since this question opened went into no session and stay there. Your answer applies "
         "to the photos taken after it."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quorin::promptArrivalsText(c.count, c.number, c.sessionName), c.expected) << c.name;
}

TEST_F(SessionPromptTest, ACamerasCardIsReadOnAttachUnlessTheSettingSaysNo)
{
    // Reading on attach is checked with the setting absent and with it set to 0.
    for (const bool scan : {true, false}) {
        SCOPED_TRACE(scan ? "read on attach" : "ImportScanOnAttach 0");
        livetest::SentRequests sent;
        if (scan)
            settings.remove(quorin::setting::IMPORT_SCAN_ON_ATTACH);
        else
            settings.writeNumber(quorin::setting::IMPORT_SCAN_ON_ATTACH, 0);
        auto window = makeCameraWindow();
        const std::string camera = addCamera("Maker", scan ? "Body A" : "Body B", "SN-1");
        window->show();
        // The card read asks device 4, the number given to tether().
        tether(*window, 4, camera);
        window->cameraWatch().checkTetheredCamera();
        const auto reads = sent.of(zq::RequestBody::ReadCard);
        ASSERT_EQ(reads.size(), scan ? 1u : 0u);
        if (scan) {
            EXPECT_EQ(reads[0]->camera(), 4);
        }
        // A second check for the same arrival sends no second read.
        window->cameraWatch().checkTetheredCamera();
        EXPECT_EQ(sent.count(zq::RequestBody::ReadCard), scan ? 1u : 0u) << "once per arrival";
    }
}

TEST_F(SessionPromptTest, AnUnplugIsWarnedOnceTheBoxTurnsItOffAndAPlugCloses)
{
    // Start choice 0 shows no prompt, so the only dialog after the unplug is the warning.
    auto window = tethered(0);
    quorin::CameraWatch& watch = window->cameraWatch();
    unplug(*window, 3);
    watch.checkTetheredCamera();
    quorin::Dialog* warning = quorin::Dialog::current();
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->windowTitle(), "Body A disconnected");
    EXPECT_TRUE(textOf(warning->body()).contains("If this was unexpected, check the cable"));
    // Neither a second check nor a repaint shows the warning again.
    watch.checkTetheredCamera();
    window->refresh();
    EXPECT_EQ(watch.warningsShown(), 1) << "once per unplug";

    // A camera connected again closes the warning.
    tether(*window, 3, body);
    watch.checkTetheredCamera();
    ASSERT_TRUE(livetest::waitFor([] { return quorin::Dialog::current() == nullptr; }, 2s));

    // Unchecking the box writes 0; the next unplug shows nothing.
    unplug(*window, 3);
    watch.checkTetheredCamera();
    warning = quorin::Dialog::current();
    ASSERT_NE(warning, nullptr);
    auto boxes = guitest::descendants<zq::ui::CheckBox>(warning->body());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0]->isChecked());
    // Unchecking the box stores 0 for WARN_CAMERA_UNPLUGGED.
    boxes[0]->box()->click();
    EXPECT_EQ(settings.readNumber(quorin::setting::WARN_CAMERA_UNPLUGGED), 0u);
    closeAll();
    tether(*window, 3, body);
    watch.checkTetheredCamera();
    unplug(*window, 3);
    watch.checkTetheredCamera();
    EXPECT_EQ(quorin::Dialog::current(), nullptr);
    // The count stays at the two warnings already shown; the unplug with the setting at 0 added
    // none.
    EXPECT_EQ(watch.warningsShown(), 2);

    // A camera that stops answering is warned about whatever the setting, without the box.
    tether(*window, 3, body);
    watch.checkTetheredCamera();
    // The true argument makes this a camera that stopped answering rather than one that was
    // unplugged.
    unplug(*window, 3, true);
    watch.checkTetheredCamera();
    warning = quorin::Dialog::current();
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->windowTitle(), "Body A has stopped answering");
    EXPECT_TRUE(guitest::descendants<zq::ui::CheckBox>(warning->body()).empty());
    EXPECT_TRUE(textOf(warning->body()).contains("It is still plugged in, but it no longer answers this computer."));
}

TEST_F(SessionPromptTest, WarningTitles)
{
    EXPECT_EQ(quorin::unplugWarningTitle("Body A", false), "Body A disconnected");
    EXPECT_EQ(quorin::unplugWarningTitle("", false), "Camera disconnected");
    EXPECT_EQ(quorin::unplugWarningTitle("Body A", true), "Body A has stopped answering");
    // Without a name, the titles fall back to "Camera" and "A camera".
    EXPECT_EQ(quorin::unplugWarningTitle("", true), "A camera has stopped answering");
}

} // namespace
