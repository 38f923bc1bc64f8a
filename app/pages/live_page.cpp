// The Live page: the newest captures on the stage and in a filmstrip that is updated in place,
// the selection that follows the newest frame or holds one, the header's tethered line and the
// status line. UI thread only.
#include <set>

#include <QScrollArea>
#include <QScrollBar>

#include "kit/figures.h"
#include "kit/sections.h"
#include "kit/verdict.h"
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

constexpr int64_t MICROS_PER_HOUR = 3'600'000'000;

const std::string& idOf(const LiveFrameRow& row)
{
    return row.id;
}

} // namespace

void MainWindow::showLive()
{
    using namespace zq::ui;
    if (!LivePaneBuilt) {
        LivePaneBuilt = true;
        LivePreviewPanel = new StackPanel(Orientation::Vertical);
        LivePreviewPanel->setSpacing(4);
        // The preview pane fills this card with the selected frame's facts.
        zq::kit::titledCard(PanePanels[MODE_LIVE], "Photo")->add(LivePreviewPanel);
    }

    const int64_t reach = static_cast<int64_t>(std::max(0, LiveReachHours)) * MICROS_PER_HOUR;
    const int kept = std::max(0, LiveCapturesKept);
    zq::QueryResult frames = Queries.tryRun(LiveFrameRow::QUERY, {std::to_string(reach), std::to_string(kept)});
    zq::QueryResult devices = frames.ok() ? Queries.tryRun(LiveDeviceRow::QUERY, {}) : zq::QueryResult{};
    if (!frames.ok() || !devices.ok()) {
        // Keep the frames, the selection and the stage as they were: a failed read is not an
        // empty library.
        LiveQueryError = frames.ok() ? devices.error : frames.error;
        StatusDot->setBackground(themeBrush("SystemFillColorCriticalBrush"));
        StatusDot->setCollapsed(false);
        StatusText->setText("Could not read the library: " + utf8ToHstring(LiveQueryError));
        ShowPanel(LiveRows.empty() ? PanelKind::Message : PanelKind::Stage);
        if (LiveRows.empty())
            SetPage(QString(QChar(0x26A0)), "Could not read the library", utf8ToHstring(LiveQueryError));
        return;
    }
    LiveQueryError.clear();

    std::vector<LiveFrameRow> rows = rowsOf<LiveFrameRow>(frames.rows);
    if (rows.size() > static_cast<size_t>(kept))
        rows.resize(static_cast<size_t>(kept));

    if (!rows.empty() && idOf(rows[0]) != LiveNewestId) {
        if (!LiveNewestId.empty() && !LiveFollowsNewest)
            NewCaptures += newCapturesSince(rows, LiveNewestId);
        LiveNewestId = idOf(rows[0]);
    }
    LastCaptureAt = rows.empty() ? 0 : rows[0].capturedAt;

    const LiveFrameRow* selected = nullptr;
    if (!LiveFollowsNewest) {
        for (const LiveFrameRow& row : rows)
            if (idOf(row) == LiveSelectedId) {
                selected = &row;
                break;
            }
        if (selected == nullptr) {
            LiveFollowsNewest = true;
            NewCaptures = 0;
        }
    }
    if (LiveFollowsNewest && !rows.empty())
        selected = &rows[0];

    const LiveHeader header = liveHeader(rowsOf<LiveDeviceRow>(devices.rows), Core.signedIn());
    StatusDot->setBackground(themeBrush(header.tethered ? "SystemFillColorSuccessBrush" : "SystemFillColorCautionBrush"));
    StatusDot->setCollapsed(false);
    StatusText->setText(header.text);
    StatusText->setToolTipText(header.tooltip);

    LiveStatusText = new TextBlock;
    LiveStatusText->setStyle(themeStyle("BodyTextBlockStyle"));
    LiveStatusText->setForeground(themeBrush("TextFillColorSecondaryBrush"));
    LiveStatusText->setVerticalAlignment(VAlign::Center);
    HeaderActions->add(LiveStatusText);
    if (!LiveFollowsNewest) {
        LiveShowLatest = Button::withText("Show latest");
        LiveShowLatest->setStyle(themeStyle("AccentButtonStyle"));
        LiveShowLatest->onClick([this] {
            LiveFollowsNewest = true;
            NewCaptures = 0;
            ShowMode(MODE_LIVE);
        });
        HeaderActions->add(LiveShowLatest);
    }

    if (selected != nullptr) {
        LiveSelectedId = idOf(*selected);
        const PreviewPhoto preview = livePreviewPhoto(*selected);
        FillPreview(PANE_LIVE, &preview);
        ShowPanel(PanelKind::Stage);
        Filmstrip->setVisible(true);
        const LiveFrameRow row = *selected; // rows move into LiveRows below
        LiveDisplayStatus(row);
        BuildLiveStrip(rows);
        PaintLiveStatus();
        return;
    }

    LiveRows.clear();
    LiveFrameElements.clear();
    LiveSelectedId.clear();
    StageTakenAt = 0;
    FillPreview(PANE_LIVE, nullptr);
    FilmstripPanel->clear();
    PaintLiveStatus();
    SetPage(QString(QChar(0x25C9)), "Waiting for the first capture…",
            "Photos taken here, and photos from your other devices, appear as they arrive: the newest at size, "
            "with a filmstrip beneath it.");
}

zq::ui::Border* MainWindow::buildLiveFrame(const LiveFrameRow& row)
{
    using namespace zq::ui;
    ++LiveFramesBuilt;
    const std::string id = idOf(row);
    auto* frame = new Border;
    frame->setWidth(204);
    frame->setPadding(Thickness(4, 5, 4, 4));
    frame->setCornerRadius(CornerRadius(4));
    frame->setBorderThickness(Thickness(1));
    auto* stack = new StackPanel(Orientation::Vertical);
    stack->setSpacing(2);
    stack->setWidth(180);
    stack->add(zq::kit::liveThumb(row.thumbnailPath));

    const QString name = utf8ToHstring(fileNameOf(row.originalPath, row.cameraFilename));
    auto* file = new TextBlock(name);
    file->setStyle(themeStyle("CaptionTextBlockStyle"));
    file->setFontFamily("Cascadia Mono, Consolas");
    file->setTrimming(TextTrimming::CharacterEllipsis);
    file->setToolTipText(name);
    stack->add(file);

    auto* time = new TextBlock(frameTimeText(row.capturedAt));
    time->setStyle(themeStyle("CaptionTextBlockStyle"));
    time->setForeground(themeBrush("TextFillColorSecondaryBrush"));
    stack->add(time);

    auto* verdict = new Grid;
    verdict->setColumns({GridLength::star(), GridLength::automatic()});
    auto* stars = zq::kit::verdictStars(id, static_cast<int>(std::clamp<int64_t>(row.rating, 0, 5)),
                                        "CaptionTextBlockStyle");
    stars->setHorizontalAlignment(HAlign::Left);
    stars->setGridPosition(0, 0);
    verdict->add(stars);
    auto* mark = zq::kit::verdictMark(id, row.culled);
    mark->setHorizontalAlignment(HAlign::Right);
    mark->setGridPosition(0, 1);
    verdict->add(mark);
    stack->add(verdict);
    frame->setChild(stack);

    frame->onTapped([this, id](TapArgs&) { PickLiveFrame(id); });
    QPointer<Border> self = frame;
    frame->onPointerEntered([this, id, self] {
        if (self && id != LiveSelectedId)
            self->setBackground(themeBrush("SubtleFillColorSecondaryBrush"));
    });
    frame->onPointerExited([this, id, self] {
        if (self && id != LiveSelectedId)
            self->setBackground(nullptr);
    });
    return frame;
}

void MainWindow::BuildLiveStrip(const std::vector<LiveFrameRow>& rows)
{
    using namespace zq::ui;
    const bool rebuild = rows != LiveRows;
    if (rebuild) {
        std::map<std::string, const LiveFrameRow*> oldRows;
        for (const LiveFrameRow& row : LiveRows)
            oldRows.emplace(idOf(row), &row);
        std::map<std::string, QPointer<Border>> oldElements;
        for (auto& [id, element] : LiveFrameElements)
            oldElements.emplace(id, element);

        std::vector<Border*> wanted;
        std::set<Element*> keep;
        for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
            const std::string& id = idOf(*row);
            Border* element = nullptr;
            auto old = oldRows.find(id);
            auto kept = oldElements.find(id);
            if (old != oldRows.end() && *old->second == *row && kept != oldElements.end() && kept->second) {
                element = kept->second;
                oldElements.erase(kept);
                keep.insert(element);
            } else {
                element = buildLiveFrame(*row);
            }
            wanted.push_back(element);
        }
        // Frames no row kept go; the kept ones stay in place and the new ones are put between
        // them, so a new capture touches one frame, not the strip.
        for (int i = FilmstripPanel->count() - 1; i >= 0; --i)
            if (!keep.count(FilmstripPanel->at(i)))
                if (Element* gone = FilmstripPanel->takeAt(i))
                    gone->deleteLater();
        std::vector<Element*> keptOrder;
        for (Border* element : wanted)
            if (keep.count(element))
                keptOrder.push_back(element);
        if (FilmstripPanel->items() != keptOrder) {
            while (FilmstripPanel->count() > 0)
                FilmstripPanel->takeAt(FilmstripPanel->count() - 1);
        }
        LiveFrameElements.clear();
        for (size_t i = 0; i < wanted.size(); ++i) {
            const int at = static_cast<int>(i);
            if (at >= FilmstripPanel->count() || FilmstripPanel->at(at) != wanted[i])
                FilmstripPanel->insert(at, wanted[i]);
            LiveFrameElements.emplace_back(idOf(rows[rows.size() - 1 - i]), wanted[i]);
        }
        for (auto& [id, element] : oldElements)
            if (element && !keep.count(element) && element->parent() == nullptr)
                element->deleteLater();
        LiveRows = rows;
        fitFilmstrip();
    }

    for (auto& [id, element] : LiveFrameElements) {
        if (!element)
            continue;
        const bool chosen = id == LiveSelectedId;
        element->setBackground(chosen ? themeBrush("SubtleFillColorTertiaryBrush") : nullptr);
        element->setBorderBrush(chosen ? themeBrush("AccentFillColorDefaultBrush") : nullptr);
    }

    if (rebuild && LiveFollowsNewest)
        m_dispatcher->post([this] { scrollStripToNewest(); }, DispatchPriority::Low);
}

void MainWindow::scrollStripToNewest()
{
    QScrollBar* bar = FilmstripScroller->horizontalScrollBar();
    bar->setValue(bar->maximum());
}

void MainWindow::PickLiveFrame(const std::string& id)
{
    LiveSelectedId = id;
    LiveFollowsNewest = !LiveRows.empty() && id == idOf(LiveRows[0]);
    if (LiveFollowsNewest)
        NewCaptures = 0;
    ShowMode(MODE_LIVE);
}

void MainWindow::StepLiveFrame(int step)
{
    if (LiveRows.empty())
        return;
    size_t index = LiveRows.size();
    for (size_t i = 0; i < LiveRows.size(); ++i)
        if (idOf(LiveRows[i]) == LiveSelectedId) {
            index = i;
            break;
        }
    if (index == LiveRows.size()) {
        PickLiveFrame(idOf(LiveRows[0]));
        return;
    }
    size_t target = index;
    if (step < 1) {
        if (index + 1 >= LiveRows.size())
            return;
        target = index + 1;
    } else {
        if (index == 0)
            return;
        target = index - 1;
    }
    LiveSelectedId = idOf(LiveRows[target]);
    LiveFollowsNewest = target == 0;
    if (LiveFollowsNewest)
        NewCaptures = 0;
    ShowMode(MODE_LIVE);
    for (auto& [id, element] : LiveFrameElements) {
        if (id == LiveSelectedId && element) {
            const QPoint at = element->mapTo(FilmstripPanel, QPoint(0, 0));
            FilmstripScroller->ensureVisible(at.x() + element->width() / 2, at.y() + element->height() / 2,
                                             element->width() / 2 + 8, 0);
        }
    }
}

} // namespace quorin
