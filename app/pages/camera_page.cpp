// The Camera page (UI thread).
#include "pages/camera_page.h"

#include <QApplication>
#include <QLineEdit>

#include "api/request_builders.h"
#include "base/thread_owner.h"
#include "kit/chooser.h"
#include "kit/details.h"
#include "kit/file_picker.h"
#include "kit/sections.h"
#include "pages/dialogs.h"
#include "pages/page_frame.h"
#include "pages/stage.h"
#include "shell/core_host.h"
#include "ui/controls.h"
#include "ui/dispatcher.h"
#include "ui/panels.h"
#include "ui/text.h"
#include "ui/text_formats.h"
#include "ui/theme.h"

namespace quorin {
namespace {

// The extensions offered by the file picker behind Add photos….
const QStringList PHOTO_EXTENSIONS = {".jpg", ".jpeg", ".cr3", ".nef", ".arw", ".hif", ".heif", ".png"};

// A text box of the window holds the keyboard focus: typing in it is not interrupted.
bool typingInTextBox()
{
    // Only a focused QLineEdit counts; show() uses this to keep the card column while the
    // photographer is typing.
    return qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr;
}

// The label is in body style; the wrapped secondary caption under it is added only when the
// explanation is not empty. Used when the storage mode cannot be chosen.
zq::ui::StackPanel* storageModeChoice(const StorageModeText& text)
{
    using namespace zq::ui;
    auto* panel = new StackPanel;
    auto* label = new TextBlock(text.label);
    label->setStyle(themeStyle("BodyTextBlockStyle"));
    panel->add(label);
    if (!text.explanation.isEmpty()) {
        auto* explanation = new TextBlock(text.explanation);
        explanation->setStyle(themeStyle("CaptionTextBlockStyle"));
        explanation->setForeground(themeBrush("TextFillColorSecondaryBrush"));
        explanation->setWrapping(TextWrapping::Wrap);
        panel->add(explanation);
    }
    return panel;
}

// One line of secondary caption text, cut with an ellipsis when too long.
zq::ui::TextBlock* captionText(const QString& text)
{
    using namespace zq::ui;
    auto* block = new TextBlock(text);
    block->setStyle(themeStyle("CaptionTextBlockStyle"));
    block->setForeground(themeBrush("TextFillColorSecondaryBrush"));
    block->setTrimming(TextTrimming::CharacterEllipsis);
    return block;
}

} // namespace

// Without a session card state or a run from the host, the page uses its own members, so both
// pointers are set from here on and show() dereferences them freely.
CameraPage::CameraPage(PageContext& context, CameraPageHooks hooks) : m_context(context), m_hooks(std::move(hooks))
{
    if (!m_hooks.sessionCard)
        m_hooks.sessionCard = &m_ownCard;
    if (!m_hooks.run)
        m_hooks.run = &m_ownRun;
}

// frameKeep decides from the mode and from whether the cards have been built.
FrameKeep CameraPage::keeps() const
{
    return frameKeep(MODE_CAMERA, m_built);
}

// Clearing the bar and banner keys and dropping the caption makes the next paint recreate the
// header actions, banner and caption with the new theme's brushes, along with the cards.
void CameraPage::themeChanged()
{
    m_context.uiThread.check("Camera page");
    m_built = false;
    m_barKey.clear();
    m_bannerKey.clear();
    m_stageCaption = nullptr;
}

// While a camera command is pending (recorded by show()), every tick asks for a refresh, so the
// header follows the command until it settles.
void CameraPage::tick()
{
    m_context.uiThread.check("Camera page");
    paintSessionStarted();
    if (m_commandPending)
        m_context.refresh();
}

void CameraPage::paintSessionStarted()
{
    if (m_sessionStarted && m_currentSession)
        m_sessionStarted->setText(sessionStartedLine(*m_currentSession));
}

// chooseCamera in show() reads m_choice, so the new id takes effect on the rebuild.
void CameraPage::choose(const std::string& cameraId)
{
    m_context.uiThread.check("Camera page");
    m_choice.chosenId = cameraId;
    rebuildCamera();
}

// An empty card key fails the keep test in show(), which forces the cards to be rebuilt. Posting
// the repaint defers it until the current click handler has returned, so the buttons that call
// this are not cleared from under their own click. The page is shown again only while it is still
// the mode and the settings are not over it.
void CameraPage::rebuildCamera()
{
    m_context.uiThread.check("Camera page");
    m_cardKey.clear();
    PageContext* context = &m_context;
    m_context.dispatcher.post([context] {
        if (context->mode() == MODE_CAMERA && !context->settingsShown())
            context->showMode(MODE_CAMERA);
    });
}

// The core pointer is captured, not the page; the picker answers later, and the files then go to
// whichever camera is current at that time.
void CameraPage::addPhotoFiles()
{
    m_context.uiThread.check("Camera page");
    CoreHost* core = &m_context.core;
    zq::kit::pickFiles(m_hooks.window, PHOTO_EXTENSIONS, [core](std::vector<std::string> files) {
        // Other paints ran meanwhile: the camera is asked for again.
        const std::optional<TetheredCamera> camera = core->devices().currentCamera();
        if (!camera)
            return;
        // Each path goes from UTF-8 through QString to UTF-16 for the inject request; if no camera
        // is current by then, the files are dropped.
        for (const std::string& file : files)
            zq::sendInjectPhoto(camera->device, QString::fromStdString(file).toStdU16String());
    });
}

// Every read comes first, then the card column (rebuilt only when its key changes), then the
// header, then the stage.
void CameraPage::show()
{
    m_context.uiThread.check("Camera page");
    using namespace zq::ui;
    PageFrame& frame = m_context.frame;
    CameraRun& run = *m_hooks.run;
    zq::LibraryQueries& queries = m_context.queries;

    // Gathering. A failed read keeps the page as it was and says so: a failed read is not an
    // empty library.
    std::string error;
    // After the first failure, later reads return empty rows without querying, so `error` keeps
    // the first failure's message.
    const auto read = [&](std::string_view name, std::vector<std::string> args) {
        if (!error.empty())
            return zq::QueryRows{};
        zq::QueryResult result = queries.tryRun(name, args);
        if (!result.ok())
            error = result.error;
        return std::move(result.rows);
    };
    // A tethered row exists only when a camera is tethered and the library has its row.
    std::optional<CameraRow> tethered;
    if (const std::optional<TetheredCamera> camera = m_context.core.devices().currentCamera()) {
        const zq::QueryRows rows = read(CameraRow::QUERY, {std::to_string(camera->cameraRowId)});
        if (!rows.empty())
            tethered = CameraRow::from(rows.front());
    }
    const std::string tetheredId = tethered ? tethered->id : std::string();
    const zq::QueryRows cameraRows = read(CameraListRow::QUERY, {});
    const zq::QueryRows currentRows = read(SessionRow::CURRENT_QUERY, {});
    const std::string sessionId = currentRows.empty() ? std::string() : SessionRow::from(currentRows.front()).uuid;
    const zq::QueryRows sessionRows = read(SessionRow::QUERY, {});
    const zq::QueryRows addableRows = read(SessionTagAddableRow::QUERY, {sessionId});
    // The sources, properties and stage rows are read only with a tethered camera; without one
    // they stay empty.
    const zq::QueryRows sourceRows = tetheredId.empty() ? zq::QueryRows{} : read(ImportSourceRow::QUERY, {});
    zq::QueryRows propertyRows, stageRows;
    if (!tetheredId.empty()) {
        propertyRows = read(CameraPropertyRow::QUERY, {tetheredId});
        stageRows = read(CameraStageRow::QUERY, {tetheredId, sessionId, std::to_string(m_hooks.startedAt)});
    }
    // On failure, the dot turns critical and the message shows, while the panel from the last good
    // paint comes back; the cards are left as they were.
    if (!error.empty()) {
        m_queryError = error;
        frame.statusDot()->setBackground(themeBrush("SystemFillColorCriticalBrush"));
        frame.statusDot()->setCollapsed(false);
        frame.statusText()->setText("Could not read the library: " + utf8ToHstring(error));
        frame.showPanel(m_lastPanel);
        return;
    }
    m_queryError.clear();

    // The tethered id joins the run's seen ids, which listedCameras takes along with the full
    // list.
    if (!tetheredId.empty())
        run.seenIds.insert(tetheredId);
    const std::vector<CameraListRow> allCameras = rowsOf<CameraListRow>(cameraRows);
    std::vector<CameraListRow> listed;
    zq::QueryRows listedRows;
    // listed and listedRows grow together, so index i of each describes the same camera;
    // listedRows feed the card key.
    for (size_t index : listedCameras(allCameras, tetheredId, run.seenIds)) {
        listed.push_back(allCameras[index]);
        listedRows.push_back(cameraRows[index]);
    }
    const std::optional<size_t> chosen = chooseCamera(m_choice, tetheredId, listed);
    // Live only when the tethered camera is also the chosen one; choosing another listed camera
    // shows it as not live.
    const bool live = !tetheredId.empty() && tetheredId == m_choice.chosenId;
    const std::string cameraName = chosen ? listed[*chosen].model : std::string();

    std::vector<zq::kit::CameraPropertyView> properties;
    if (live)
        for (const CameraPropertyRow& row : rowsOf<CameraPropertyRow>(propertyRows))
            if (std::optional<zq::kit::CameraPropertyView> view = zq::kit::decodeCameraProperty(row.state))
                properties.push_back(std::move(*view));
    // Properties are decoded only when live, so storage stays null otherwise, and card mode needs
    // its value to be exactly "card".
    const zq::kit::CameraPropertyView* storage = nullptr;
    for (const zq::kit::CameraPropertyView& property : properties)
        if (property.key == "storage-mode") {
            storage = &property;
            break;
        }
    const bool cardMode = storage != nullptr && storage->value == "card";
    const std::optional<TetheredCamera> device = m_context.core.devices().currentCamera();
    // Device index 0 stands when no camera is current.
    const int32_t deviceIndex = device ? device->device : 0;
    const uint64_t newPhotos = newPhotosOnCard(rowsOf<ImportSourceRow>(sourceRows), tetheredId);

    // The card column, kept while nothing it shows changed or while the photographer types.
    SessionCardState& card = *m_hooks.sessionCard;
    const std::string key = cameraCardKey({m_choice.chosenId, tetheredId, card.formOpen, card.tagsOpen, newPhotos,
                                           &listedRows, &currentRows, &sessionRows, &addableRows, &properties});
    // Kept when already built with a key, and either the key is unchanged or a text box has focus
    // with no forced rebuild. Example: a new session row arrives while a tag is being typed, and
    // the column stays; the first paint after focus leaves rebuilds it. A forced rebuild overrides
    // typing, and its flag tells buildCards to focus the tags.
    const bool keep = m_built && !m_cardKey.empty() && (key == m_cardKey || (typingInTextBox() && !m_forceRebuild));
    if (!keep) {
        m_built = true;
        m_cardKey = key;
        const bool focusTags = std::exchange(m_forceRebuild, false);
        buildCards(listed, tetheredId, chosen, newPhotos, currentRows, sessionRows, addableRows, properties,
                   deviceIndex, live, focusTags);
    }

    // The current session is read on every paint, even when the cards are kept, so the started
    // line stays current.
    m_currentSession.reset();
    if (!currentRows.empty())
        m_currentSession = SessionRow::from(currentRows.front());
    paintSessionStarted();

    // The header, every paint.
    CameraHeaderState state;
    state.live = live;
    state.opening = m_context.core.devices().cameraOpening();
    state.silent = m_context.core.devices().cameraSilent();
    state.cardMode = cardMode;
    state.haveChosen = chosen.has_value();
    state.cameraName = cameraName;
    state.silentNotice = run.silentNotice;
    state.silentName = run.silentName;
    state.command = m_context.core.devices().commandState();
    CameraHeader header = cameraHeader(state);
    // Short on the line, where the camera's name must keep its room; the why in its tooltip.
    QString refusal;
    // The refusal shows only when live, with no command state (0), not silent, after a capture was
    // sent, and once the core reports that request failed.
    if (live && state.command == 0 && !state.silent && m_captureRequest != 0 &&
        m_context.core.devices().requestFailed(m_captureRequest)) {
        header.second = QStringLiteral("No photo taken");
        refusal = m_context.core.virtualCamera()
                      ? QStringLiteral("The virtual camera takes no photos of its own: give it some with Add photos…")
                      : QStringLiteral("The camera refused. Check its card, battery and focus, then try again.");
    }
    frame.statusDot()->setBackground(themeBrush(header.dotBrush));
    frame.statusDot()->setCollapsed(false);
    frame.statusText()->setText(header.status);
    paintHeaderActions(deviceIndex, live);
    // The text is set only when it changes; the tooltip is always set, so an empty refusal clears
    // an old one.
    if (m_secondStatus && m_secondStatus->text() != header.second)
        m_secondStatus->setText(header.second);
    if (m_secondStatus)
        m_secondStatus->setToolTipText(refusal);
    // tick() reads this to keep refreshing while a command is pending.
    m_commandPending = m_context.core.devices().commandPending();

    // The stage.
    m_selectedId.clear();
    // Not live: the caption, the band and the banner key are cleared, so the banner is drawn
    // afresh on the next live paint.
    if (!live) {
        if (m_statusArea)
            m_statusArea->clear();
        m_stageCaption = nullptr;
        frame.band(MODE_CAMERA)->clear();
        m_bannerKey.clear();
    }
    // m_lastPanel remembers the message panel, so a later failed read shows the same thing again.
    if (!chosen) {
        frame.setPage(QString(), "No camera attached", "Connect a camera over USB and it appears here.");
        m_lastPanel = PageFrame::PanelKind::Message;
        return;
    }
    if (!live) {
        frame.setPage(QString(), "Not plugged into this computer", notPluggedText(listed[*chosen].photos));
        m_lastPanel = PageFrame::PanelKind::Message;
        return;
    }
    paintBanner(cardMode, storage ? sendHereTarget(*storage) : std::nullopt, deviceIndex);

    const std::vector<CameraStageRow> stage = rowsOf<CameraStageRow>(stageRows);
    // With a session, the session card's own count: one number for the session wherever it shows
    // (its photos from other cameras and imports included).
    const uint64_t counted = m_currentSession ? m_currentSession->photos : stage.empty() ? 0 : stage.front().counted;
    // Example: a session card counting 12 photos shows 12, whatever the first stage row counts;
    // without a session, the first stage row's count is used, or 0.
    const QString caption = quorin::stageCaption(counted, !sessionId.empty());
    // The caption is recreated whenever the status area does not hold exactly it, for instance
    // after paintHeaderActions built a new bar and dropped the old caption.
    if (!m_stageCaption || !m_statusArea || m_statusArea->count() != 1 || m_statusArea->at(0) != m_stageCaption) {
        m_stageCaption = new TextBlock;
        m_stageCaption->setStyle(themeStyle("BodyTextBlockStyle"));
        m_stageCaption->setForeground(themeBrush("TextFillColorSecondaryBrush"));
        m_stageCaption->setVerticalAlignment(VAlign::Center);
        if (m_statusArea) {
            m_statusArea->clear();
            m_statusArea->add(m_stageCaption);
        }
    }
    if (m_stageCaption->text() != caption)
        m_stageCaption->setText(caption);

    // With no stage rows, a Ready message whose wording depends on card mode.
    if (stage.empty()) {
        frame.setPage(QString(), "Ready",
                      cardMode
                          ? QStringLiteral("Photos taken now stay on the card.")
                          : QStringLiteral("Photos taken with this camera appear here. Use its shutter, or Capture."));
        m_lastPanel = PageFrame::PanelKind::Message;
        return;
    }
    frame.showPanel(PageFrame::PanelKind::Stage);
    m_lastPanel = PageFrame::PanelKind::Stage;
    // Only the first stage row's frame is shown, with the filmstrip hidden; its id becomes the
    // selection.
    m_context.stage.filmstrip()->setVisible(false);
    if (m_hooks.displayOnStage)
        m_hooks.displayOnStage(stage.front().frame);
    m_selectedId = stage.front().frame.id;
}

// The key joins the device, live and files flags; for example, virtual camera device 3 while live
// gives "3|live|files". The bar is rebuilt only when that key changes or the panel no longer holds
// exactly this page's bar.
void CameraPage::paintHeaderActions(int32_t device, bool live)
{
    using namespace zq::ui;
    StackPanel* actions = m_context.frame.headerActions();
    const bool files = live && m_context.core.virtualCamera();
    const std::string key = std::to_string(device) + (live ? "|live" : "|") + (files ? "|files" : "|");
    // Another page may have filled the panel since: what is there must be this page's.
    const bool ours = m_bar && actions->count() == 1 && actions->at(0) == m_bar;
    if (ours && key == m_barKey)
        return;
    m_barKey = key;
    actions->clear();
    m_bar = new StackPanel(Orientation::Horizontal);
    m_bar->setSpacing(8);
    // The status area (the stage caption) and the second status line come first.
    m_statusArea = new StackPanel(Orientation::Horizontal);
    // The status area is new, so the old caption pointer is dropped; show() then adds a fresh
    // caption to it.
    m_stageCaption = nullptr;
    m_bar->add(m_statusArea);
    m_secondStatus = new TextBlock;
    m_secondStatus->setStyle(themeStyle("BodyTextBlockStyle"));
    m_secondStatus->setVerticalAlignment(VAlign::Center);
    m_bar->add(m_secondStatus);
    CoreHost* core = &m_context.core;
    PageContext* context = &m_context;
    if (files) {
        Button* add = Button::withText(QStringLiteral("Add photos…"));
        add->setVerticalAlignment(VAlign::Stretch);
        add->onClick([this] { addPhotoFiles(); });
        m_bar->add(add);
    }
    Button* focus = Button::withText(QStringLiteral("Focus"));
    focus->setVerticalAlignment(VAlign::Stretch);
    // The virtual camera has no lens: it refuses every focus, so the button is off with it.
    focus->setEnabled(live && !files);
    focus->setToolTipText(files ? QStringLiteral("The virtual camera has no lens to focus")
                                : QStringLiteral("Focus as a half-press would, without taking a photo"));
    // The focus action captures the core, the context and the device, but not the page.
    focus->onClick([core, context, device] {
        core->devices().trackCommand(zq::sendAutofocus(device), COMMAND_FOCUS);
        context->refresh();
    });
    m_bar->add(focus);
    Button* capture = Button::withText(QStringLiteral("Capture"));
    capture->setStyle(themeStyle("AccentButtonStyle"));
    capture->setMinWidth(140);
    capture->setPadding(Thickness(24, 9, 24, 10));
    capture->setEnabled(live);
    capture->setToolTipText(QStringLiteral("Take a photo with the lens where it is, without focusing first"));
    // The request id is kept so that show() can ask whether that capture failed.
    capture->onClick([this, core, context, device] {
        m_captureRequest = zq::sendCapture(device);
        core->devices().trackCommand(m_captureRequest, COMMAND_CAPTURE);
        context->refresh();
    });
    m_bar->add(capture);
    actions->add(m_bar);
}

void CameraPage::paintBanner(bool cardMode, const std::optional<std::string>& target, int32_t device)
{
    using namespace zq::ui;
    PageFrame& frame = m_context.frame;
    StackPanel* band = frame.band(MODE_CAMERA);
    if (!cardMode) {
        band->clear();
        m_bannerKey.clear();
        return;
    }
    // For example, target "x" on device 2 gives "card|x2", and no target gives "card|2". The
    // banner is rebuilt when the key changes or the band is empty because something else cleared
    // it.
    const std::string key = "card|" + target.value_or("") + std::to_string(device);
    if (band->count() == 0 || key != m_bannerKey) {
        m_bannerKey = key;
        band->clear();
        auto* banner = new Grid;
        banner->setPadding(Thickness(12, 8, 12, 8));
        banner->setColumnSpacing(12);
        banner->setBackground(themeBrush("SystemFillColorCautionBackgroundBrush"));
        banner->setColumns({GridLength::star(), GridLength::automatic()});
        auto* text = new TextBlock(QStringLiteral("Photos stay on the camera's card. Quorin will not receive them."));
        text->setStyle(themeStyle("BodyTextBlockStyle"));
        text->setWrapping(TextWrapping::Wrap);
        text->setVerticalAlignment(VAlign::Center);
        banner->add(text);
        if (target) {
            Button* send = Button::withText(QStringLiteral("Send them here too"));
            send->setGridPosition(0, 1);
            const std::string value = *target;
            // Asks the camera to store photos at the target and rebuilds the cards so the storage
            // choice follows.
            send->onClick([this, device, value] {
                zq::sendSetSetting(device, "storage-mode", value);
                rebuildCamera();
            });
            banner->add(send);
        }
        band->add(banner);
    }
    // The band host is uncollapsed on every card-mode paint, not only when the banner is rebuilt.
    frame.bandHost()->setCollapsed(false);
}

void CameraPage::buildCards(const std::vector<CameraListRow>& listed, const std::string& tetheredId,
                            const std::optional<size_t>& chosen, uint64_t newPhotos, const zq::QueryRows& current,
                            const zq::QueryRows& sessions, const zq::QueryRows& addable,
                            const std::vector<zq::kit::CameraPropertyView>& properties, int32_t device, bool live,
                            bool focusTags)
{
    using namespace zq::ui;
    // m_cardsBuilt counts the rebuilds of the column.
    ++m_cardsBuilt;
    StackPanel* pane = m_context.frame.pane(MODE_CAMERA);
    pane->clear();
    // One instant for every camera line, so all their times are measured from it.
    const int64_t now = zq::ui::clock().systemMicros();

    StackPanel* cameras = zq::kit::titledCard(pane, QStringLiteral("Cameras"));
    if (listed.empty())
        cameras->add(zq::kit::secondaryText(QStringLiteral("None attached since Quorin opened.")));
    for (const CameraListRow& row : listed) {
        const bool isChosen = row.id == m_choice.chosenId;
        const bool isTethered = row.id == tetheredId;
        auto* grid = new Grid;
        grid->setColumnSpacing(8);
        grid->setColumns({GridLength::automatic(), GridLength::star(), GridLength::automatic()});
        auto* dot = new Border;
        dot->setWidth(8);
        dot->setHeight(8);
        dot->setCornerRadius(CornerRadius(4));
        dot->setVerticalAlignment(VAlign::Center);
        dot->setBackground(
            themeBrush(isTethered ? "SystemFillColorSuccessBrush" : "ControlStrongStrokeColorDefaultBrush"));
        grid->add(dot);
        auto* names = new StackPanel;
        names->setGridPosition(0, 1);
        auto* model = new TextBlock(utf8ToHstring(row.model));
        model->setStyle(themeStyle("BodyTextBlockStyle"));
        model->setTrimming(TextTrimming::CharacterEllipsis);
        names->add(model);
        names->add(captionText(cameraListLine(row, isTethered, now)));
        grid->add(names);
        TextBlock* photos = captionText(withThousands(row.photos));
        photos->setGridPosition(0, 2);
        photos->setVerticalAlignment(VAlign::Center);
        photos->setToolTipText(QStringLiteral("Its photos on this computer"));
        grid->add(photos);
        // The whole grid is the button's content; the accent border marks the chosen camera and a
        // click chooses it.
        auto* button = new Button(grid);
        button->setHorizontalAlignment(HAlign::Stretch);
        button->setPadding(Thickness(6, 4, 6, 5));
        button->setBackground(themeBrush("SubtleFillColorTransparentBrush"));
        button->setBorderBrush(
            themeBrush(isChosen ? "AccentFillColorDefaultBrush" : "SubtleFillColorTransparentBrush"));
        const std::string id = row.id;
        button->onClick([this, id] { choose(id); });
        cameras->add(button);
    }
    // The link shows only with a tethered camera that has new photos on its card; it hands
    // "camera:" plus the id to the hook, and does nothing without a hook.
    if (newPhotos > 0 && !tetheredId.empty()) {
        auto* link = new Hyperlink(newPhotosLinkText(newPhotos));
        link->setMargin(Thickness(0, 2, 0, 2));
        link->setToolTipText(QStringLiteral("See them in Import"));
        const std::string source = "camera:" + tetheredId;
        link->onClick([this, source] {
            if (m_hooks.seeInImport)
                m_hooks.seeInImport(source);
        });
        cameras->add(link);
    }

    // SessionCard returns the started line that paintSessionStarted updates; its callbacks rebuild
    // the page or mark the next rebuild as forced, which overrides typing.
    m_sessionStarted = SessionCard(
        pane, *m_hooks.sessionCard, current, sessions, addable, focusTags, [this] { rebuildCamera(); },
        [this] { m_forceRebuild = true; });

    const zq::kit::CameraPropertyView* storage = nullptr;
    for (const zq::kit::CameraPropertyView& property : properties)
        if (property.key == "storage-mode") {
            storage = &property;
            break;
        }
    if (live && storage) {
        StackPanel* goes = zq::kit::titledCard(pane, QStringLiteral("Photos go to"));
        // A radio group only when the setting is settable with more than one choice; otherwise a
        // fixed description.
        if (storage->settable && storage->choices.size() > 1) {
            const std::vector<zq::kit::CameraPropertyChoice> choices = storageChoices(*storage);
            QStringList labels;
            // The explanation under the label, in the button's own text: the group lays out and
            // measures its buttons only.
            for (const zq::kit::CameraPropertyChoice& choice : choices) {
                const StorageModeText text = storageModeText(choice.value, utf8ToHstring(choice.label));
                labels << (text.explanation.isEmpty() ? text.label : text.label + "\n" + text.explanation);
            }
            auto* group = new RadioGroup(labels);
            // Stays -1 when the current value matches no choice; with duplicate values, the last
            // match wins.
            int checked = -1;
            for (size_t i = 0; i < choices.size(); ++i)
                if (choices[i].value == storage->value)
                    checked = static_cast<int>(i);
            group->setSelectedIndex(checked);
            group->onSelect([this, choices, device](int index) {
                // Indexes outside the copied choices are ignored, so no request goes out for them.
                if (index < 0 || static_cast<size_t>(index) >= choices.size())
                    return;
                zq::sendSetSetting(device, "storage-mode", choices[static_cast<size_t>(index)].value);
                rebuildCamera();
            });
            goes->add(group);
        } else {
            goes->add(storageModeChoice(fixedStorageText(*storage)));
        }
    }
    // Every property but storage-mode is listed; with none left, a note says so.
    if (live) {
        StackPanel* settings = zq::kit::titledCard(pane, QStringLiteral("On the camera"));
        settings->setSpacing(4);
        bool any = false;
        for (const zq::kit::CameraPropertyView& property : properties) {
            if (property.key == "storage-mode")
                continue;
            any = true;
            settings->add(
                zq::kit::metadataBlock(utf8ToHstring(property.label), utf8ToHstring(property.valueLabel), false));
        }
        if (!any)
            settings->add(zq::kit::secondaryText(QStringLiteral("This camera reports no settings.")));
    } else if (chosen) {
        const CameraListRow& row = listed[*chosen];
        StackPanel* facts = zq::kit::titledCard(pane, QStringLiteral("Camera"));
        facts->setSpacing(4);
        facts->add(zq::kit::metadataBlock(QStringLiteral("Make"), utf8ToHstring(row.make), false));
        facts->add(zq::kit::metadataBlock(QStringLiteral("Model"), utf8ToHstring(row.model), false));
        facts->add(zq::kit::metadataBlock(QStringLiteral("Serial"), utf8ToHstring(row.serial), true));
        facts->add(zq::kit::metadataBlock(QStringLiteral("Photos"), withThousands(row.photos), false));
        // A shutter count of 0 and capture times below 1 show as blank values, not as zero or a
        // date.
        facts->add(zq::kit::metadataBlock(QStringLiteral("Shutter count"),
                                          row.shutterCount == 0 ? QString() : withThousands(row.shutterCount), false));
        facts->add(zq::kit::metadataBlock(QStringLiteral("First capture"),
                                          row.firstCapture < 1 ? QString() : dateTimeText(row.firstCapture), false));
        facts->add(zq::kit::metadataBlock(QStringLiteral("Last capture"),
                                          row.lastCapture < 1 ? QString() : dateTimeText(row.lastCapture), false));
    }
}

} // namespace quorin
