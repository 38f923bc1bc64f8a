// The page frame: the one paint entry of the main window, what every paint resets, the three
// page areas, the message page, the session rules and the per-second Live texts. UI thread only.
#include <QLabel>
#include <QPushButton>

#include "api/request_builders.h"
#include "pages/live_rules.h"
#include "pages/preview_pane.h"
#include "shell/main_window.h"
#include "ui/controls.h"
#include "ui/dispatcher.h"
#include "ui/panels.h"
#include "ui/text.h"
#include "ui/text_formats.h"
#include "ui/theme.h"

namespace quorin {
namespace {

const char* const PAGE_TITLES[6] = {"Live", "Photos", "Transfers", "Camera", "Import", "Account"};

// What a paint of each mode clears: the side pane, the body and the band, when the page's built
// flag is set (kept ones stay for the page to update in place). A clear flag clears all three,
// except Camera's band.
struct Clearing {
    bool pane, body, band;
};
Clearing clearingFor(int mode, bool built)
{
    switch (mode) {
    case MODE_LIVE:
        return built ? Clearing{false, true, true} : Clearing{true, true, true};
    case MODE_CAMERA:
        return built ? Clearing{false, true, false} : Clearing{true, true, false};
    default:
        return built ? Clearing{false, false, false} : Clearing{true, true, true};
    }
}

} // namespace

void MainWindow::HighlightMode(int slot)
{
    ShownSlot = slot;
    for (int i = 0; i < 6; ++i)
        m_modeButtons[i]->setChecked(i == slot);
    for (size_t i = 0; i < BodyPanels.size(); ++i) {
        const bool shown = static_cast<int>(i) == slot;
        BodyPanels[i]->setCollapsed(!shown);
        BandPanels[i]->setCollapsed(!shown);
        PanePanels[i]->setCollapsed(!shown);
    }
}

void MainWindow::ShowPanel(PanelKind panel)
{
    ShownPanel = panel;
    StageVisible = panel == PanelKind::Stage;
    // A paint first resets to the page panel, then its page picks one: only the last choice
    // reaches the widgets (showing the stage again would walk every filmstrip frame).
    if (!m_painting)
        applyPanel();
}

void MainWindow::applyPanel()
{
    const auto show = [](QWidget* widget, bool shown) {
        if (widget->isVisibleTo(widget->parentWidget()) != shown)
            widget->setVisible(shown);
    };
    show(PageScroller, ShownPanel == PanelKind::Page);
    show(StagePanel, ShownPanel == PanelKind::Stage);
    show(MessagePanel, ShownPanel == PanelKind::Message);
}

void MainWindow::SetPage(const QString& glyph, const QString& heading, const QString& text)
{
    MessageHeading = heading;
    m_pageGlyph->setText(glyph);
    m_pageHeading->setText(heading);
    m_pageText->setText(text);
    ShowPanel(PanelKind::Message);
}

void MainWindow::setTitle(const QString& title)
{
    PageHeading = title;
    m_headerTitle->setText(title);
}

void MainWindow::showNotBuilt(const QString& heading)
{
    setTitle(heading);
    StatusText->setText(QString());
    SetPage(QString(QChar(0x2692)), heading, "This page is not built yet.");
}

void MainWindow::ShowMode(int mode)
{
    // Pages call back into ShowMode (a "Show latest" click): the outermost paint applies the panel.
    const bool outer = !m_painting;
    m_painting = true;
    struct ApplyPanelAtEnd {
        MainWindow* window;
        bool outer;
        ~ApplyPanelAtEnd()
        {
            if (outer) {
                window->m_painting = false;
                window->applyPanel();
            }
        }
    } applyAtEnd{this, outer};
    Mode = mode;
    ++ModePaints;
    if (!OpenPhotoId.empty()) {
        HighlightMode(SLOT_PHOTO);
        TogglePane();
        showNotBuilt("Photo");
        return;
    }
    HighlightMode(mode);
    TogglePane();

    LiveStatusText = nullptr;
    LiveShowLatest = nullptr;
    if (mode != MODE_CAMERA && mode != MODE_IMPORT)
        HeaderActions->clear();
    const std::array<bool, 6> built{LivePaneBuilt, PhotosPageBuilt, TransferPageBuilt,
                                    CameraPageBuilt, ImportPageBuilt, AccountPageBuilt};
    if (mode >= 0 && mode < 6) {
        const Clearing clearing = clearingFor(mode, built[static_cast<size_t>(mode)]);
        const auto slot = static_cast<size_t>(mode);
        if (clearing.pane)
            PanePanels[slot]->clear();
        if (clearing.body)
            BodyPanels[slot]->clear();
        if (clearing.band)
            BandPanels[slot]->clear();
    }

    // The header in its page state; the pages switch on what they use.
    BandHost->setCollapsed(true);
    ShowPanel(PanelKind::Page);
    setTitle(mode >= 0 && mode < 6 ? PAGE_TITLES[mode] : "");
    StatusDot->setCollapsed(true);
    StatusText->setToolTipText(QString());
    StatusText->setForeground(zq::ui::themeBrush("TextFillColorPrimaryBrush"));
    if (mode != MODE_CAMERA && mode != MODE_IMPORT)
        ActionBar->clear();

    const auto started = zq::ui::clock().steadyNow();
    if (!Queries.isOpen()) {
        const std::string& why = Queries.error().empty() ? Core.lastError() : Queries.error();
        setTitle("Starting up");
        StatusText->setText("Starting up");
        SetPage(QString(QChar(0x231B)), "Starting up", QString::fromStdString(why));
        return;
    }
    applySessionRules();

    if (mode == MODE_LIVE) {
        showLive();
    } else {
        // Each of the other modes' pages comes with its own work; until then a plain page.
        showNotBuilt(PAGE_TITLES[std::clamp(mode, 0, 5)]);
    }
    if (mode == MODE_IMPORT) {
        LastImportPaintAt = zq::ui::clock().steadyNow();
        LastImportPaintCost = LastImportPaintAt - started;
        RefreshArmed = false;
    }
    if (mode == MODE_PHOTOS && PreviewNeedsRefill(PANE_PHOTOS))
        PreviewPhotos();
    else if (mode == MODE_TRANSFERS && PreviewNeedsRefill(PANE_TRANSFERS))
        PreviewTransfers();
}

void MainWindow::applySessionRules()
{
    if (!SessionAtStartApplied) {
        SessionAtStartApplied = true;
        if (Values.sessionAtStart() == 1)
            zq::sendSetCurrentSession("");
    }
    if (SessionPromptOpen || !RootLoaded)
        return;
    const std::optional<CameraRow> camera = CurrentCameraRow();
    if (!camera || camera->id.empty() || SessionAskedIds.count(camera->id))
        return;
    SessionAskedIds.insert(camera->id);
    if (Values.sessionAtStart() != 2)
        return;
    const std::string name = camera->model;
    m_dispatcher->post([this, name] { AskNewSession(name); });
}

void MainWindow::AskNewSession(const std::string& /*cameraName*/)
{
    // The new-session prompt comes with its own work; the camera is already recorded as considered.
}

std::optional<CameraRow> MainWindow::CurrentCameraRow()
{
    const std::optional<TetheredCamera> camera = Core.currentCamera();
    if (!camera)
        return std::nullopt;
    const zq::QueryRows rows = Queries.run(CameraRow::QUERY, {std::to_string(camera->cameraRowId)});
    if (rows.empty())
        return std::nullopt;
    return CameraRow::from(rows.front());
}

void MainWindow::PaintLiveStatus()
{
    if (OpenPhotoId.empty() && Mode != MODE_LIVE && Mode != MODE_CAMERA)
        return;
    const int64_t nowMicros = zq::ui::clock().systemMicros();
    if (StageTakenAt > 0) {
        QString line = zq::ui::relativeTime(StageTakenAt, nowMicros);
        if (!StageCaption.empty())
            line = zq::ui::utf8ToHstring(StageCaption) + " · " + line;
        if (StageTimeLine->text() != line)
            StageTimeLine->setText(line);
    }
    if (Mode != MODE_LIVE || !LiveStatusText)
        return;
    std::optional<std::chrono::steady_clock::duration> age;
    if (!StageShowsDisplay && Core.signedIn()) {
        if (auto asked = DisplayAsked.find(LiveSelectedId); asked != DisplayAsked.end())
            age = zq::ui::clock().steadyNow() - asked->second;
    }
    const QString text = liveStatusLine(NewCaptures, age, LastCaptureAt, nowMicros);
    if (LiveStatusText->text() != text)
        LiveStatusText->setText(text);
}

} // namespace quorin
