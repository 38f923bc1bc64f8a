// The Live page (UI thread).
#include "pages/live_page.h"

#include <map>
#include <set>

#include "base/thread_owner.h"
#include "kit/figures.h"
#include "kit/sections.h"
#include "kit/verdict.h"
#include "pages/display_asks.h"
#include "pages/live_rules.h"
#include "pages/page_frame.h"
#include "pages/preview_pane.h"
#include "pages/stage.h"
#include "pages/verdicts.h"
#include "shell/core_host.h"
#include "shell/window_settings.h"
#include "ui/controls.h"
#include "ui/dispatcher.h"
#include "ui/panels.h"
#include "ui/text.h"
#include "ui/text_formats.h"
#include "ui/theme.h"

namespace quorin {
namespace {

constexpr int64_t MICROS_PER_HOUR = 3'600'000'000;

} // namespace

// Both settings are read once, here: a change to the kept count or the reach takes effect only for
// a page made after it.
LivePage::LivePage(PageContext& context)
    : m_context(context),
      m_capturesKept(context.values.liveCapturesKept()),
      m_reachHours(context.values.liveReachHours())
{
}

FrameKeep LivePage::keeps() const
{
    // Whether the Photo card has been built is passed along with the mode, so the frame knows what
    // this page has put in its pane.
    return frameKeep(MODE_LIVE, m_paneBuilt);
}

void LivePage::enter()
{
    m_context.uiThread.check("Live page");
    m_context.asks.forgetStale();
}

void LivePage::themeChanged()
{
    m_context.uiThread.check("Live page");
    // Clearing the rows and frames makes the next strip build differ from them, so every frame is
    // made again with the new theme's brushes, and the Photo card is made again on the next show.
    m_paneBuilt = false;
    m_rows.clear();
    m_frames.clear();
    m_context.stage.themeChanged();
}

void LivePage::tick()
{
    m_context.uiThread.check("Live page");
    // Repaints the status line on each tick, so its "ago" text moves on without a new read of the
    // library.
    paintLiveStatus();
}

const LiveFrameRow* LivePage::selectedRow() const
{
    // Null when nothing is selected or the selected frame is no longer among the rows.
    for (const LiveFrameRow& row : m_rows)
        if (row.id == m_selectedId)
            return &row;
    return nullptr;
}

bool LivePage::keyDown(const KeyDecision& decision)
{
    m_context.uiThread.check("Live page");
    const LiveFrameRow* selected = selectedRow();
    switch (decision.command) {
    case KeyCommand::Rate:
        // The previous rating handed over is 0 when the selected frame is not among the rows; the
        // key is still consumed when nothing is selected.
        if (!m_selectedId.empty())
            m_context.verdicts.rate(m_selectedId, selected ? static_cast<int>(selected->rating) : 0, decision.value,
                                    Verdicts::Gesture::Key);
        return true;
    case KeyCommand::ToggleCull:
        // Without a row for the selection, the stage's cull state stands in as the current value
        // to toggle.
        if (!m_selectedId.empty())
            m_context.verdicts.toggleCull(m_selectedId, selected ? selected->culled : m_context.stage.culled());
        return true;
    case KeyCommand::StepLiveFrame:
        stepLiveFrame(decision.value);
        return true;
    default:
        // Other commands are not this page's, so the caller may hand them on.
        return false;
    }
}

void LivePage::show()
{
    m_context.uiThread.check("Live page");
    using namespace zq::ui;
    PageFrame& frame = m_context.frame;
    // Cleared before any early return, so paintLiveStatus writes nothing until this show makes a
    // new status text.
    m_statusText = nullptr;
    m_showLatest = nullptr;
    if (!m_paneBuilt) {
        m_paneBuilt = true;
        m_previewPanel = new StackPanel(Orientation::Vertical);
        m_previewPanel->setSpacing(4);
        // The preview pane fills this card with the selected frame's facts.
        zq::kit::titledCard(frame.pane(MODE_LIVE), "Photo")->add(m_previewPanel);
        m_context.previews.setPanel(PANE_LIVE, m_previewPanel);
    }

    // Negative settings count as zero; for example 24 hours gives 24 × 3,600,000,000 =
    // 86,400,000,000 microseconds, held in 64 bits.
    const int64_t reach = static_cast<int64_t>(std::max(0, m_reachHours)) * MICROS_PER_HOUR;
    const int kept = std::max(0, m_capturesKept);
    zq::QueryResult frames =
        m_context.queries.tryRun(LiveFrameRow::QUERY, {std::to_string(reach), std::to_string(kept)});
    // The devices are read only when the frames were; otherwise the empty result stands in and the
    // first failure is the one reported.
    zq::QueryResult devices = frames.ok() ? m_context.queries.tryRun(LiveDeviceRow::QUERY, {}) : zq::QueryResult{};
    if (!frames.ok() || !devices.ok()) {
        // Keep the frames, the selection and the stage as they were: a failed read is not an
        // empty library.
        m_queryError = frames.ok() ? devices.error : frames.error;
        frame.statusDot()->setBackground(themeBrush("SystemFillColorCriticalBrush"));
        frame.statusDot()->setCollapsed(false);
        frame.statusText()->setText("Could not read the library: " + utf8ToHstring(m_queryError));
        // With frames already painted the stage stays up under the error in the status; with none
        // the message panel says what failed.
        frame.showPanel(m_rows.empty() ? PageFrame::PanelKind::Message : PageFrame::PanelKind::Stage);
        if (m_rows.empty())
            frame.setPage(QString(QChar(0x26A0)), "Could not read the library", utf8ToHstring(m_queryError));
        return;
    }
    m_queryError.clear();

    std::vector<LiveFrameRow> rows = rowsOf<LiveFrameRow>(frames.rows);
    // Trimmed to the kept count here as well as in the query, so the strip never holds more frames
    // than the setting.
    if (rows.size() > static_cast<size_t>(kept))
        rows.resize(static_cast<size_t>(kept));
    for (const LiveFrameRow& row : rows)
        m_context.verdicts.painted(row.id, static_cast<int>(row.rating), row.culled);

    // The first read only records the newest id; later, while the user looks at an older frame,
    // each new newest adds the captures that arrived since the old one to the count on the status
    // line.
    if (!rows.empty() && rows[0].id != m_newestId) {
        if (!m_newestId.empty() && !m_followsNewest)
            m_newCaptures += newCapturesSince(rows, m_newestId);
        m_newestId = rows[0].id;
    }
    m_lastCaptureAt = rows.empty() ? 0 : rows[0].capturedAt;

    const LiveFrameRow* selected = nullptr;
    // A selection that dropped out of the rows, trimmed away or gone from the library, falls back
    // to following the newest and clears the count.
    if (!m_followsNewest) {
        for (const LiveFrameRow& row : rows)
            if (row.id == m_selectedId) {
                selected = &row;
                break;
            }
        if (selected == nullptr) {
            m_followsNewest = true;
            m_newCaptures = 0;
        }
    }
    // While following, the newest row is always the one shown; with no rows nothing is selected.
    if (m_followsNewest && !rows.empty())
        selected = &rows[0];

    const LiveHeader header = liveHeader(rowsOf<LiveDeviceRow>(devices.rows), m_context.core.account().signedIn());
    frame.statusDot()->setBackground(
        themeBrush(header.tethered ? "SystemFillColorSuccessBrush" : "SystemFillColorCautionBrush"));
    frame.statusDot()->setCollapsed(false);
    frame.statusText()->setText(header.text);
    frame.statusText()->setToolTipText(header.tooltip);

    m_statusText = new TextBlock;
    m_statusText->setStyle(themeStyle("BodyTextBlockStyle"));
    m_statusText->setForeground(themeBrush("TextFillColorSecondaryBrush"));
    m_statusText->setVerticalAlignment(VAlign::Center);
    frame.headerActions()->add(m_statusText);
    // The button appears only while an older frame is held; its click resets following and the
    // count and shows the mode again, so the newest becomes selected.
    if (!m_followsNewest) {
        m_showLatest = Button::withText("Show latest");
        m_showLatest->setStyle(themeStyle("AccentButtonStyle"));
        m_showLatest->onClick([this] {
            m_followsNewest = true;
            m_newCaptures = 0;
            m_context.showMode(MODE_LIVE);
        });
        frame.headerActions()->add(m_showLatest);
    }

    Stage& stage = m_context.stage;
    if (selected != nullptr) {
        m_selectedId = selected->id;
        const PreviewPhoto preview = livePreviewPhoto(*selected);
        m_context.previews.fillPreview(PANE_LIVE, &preview);
        frame.showPanel(PageFrame::PanelKind::Stage);
        stage.filmstrip()->setVisible(true);
        const LiveFrameRow row = *selected; // rows move into m_rows below
        // The stage is painted from the selected row before the strip is rebuilt.
        liveDisplayStatus(row);
        buildLiveStrip(rows);
        paintLiveStatus();
        return;
    }

    // No rows at all: everything the page held is dropped and the waiting message shown.
    m_rows.clear();
    m_frames.clear();
    m_selectedId.clear();
    stage.clear();
    m_context.previews.fillPreview(PANE_LIVE, nullptr);
    stage.filmstripPanel()->clear();
    paintLiveStatus();
    frame.setPage(QString(QChar(0x25C9)), "Waiting for the first capture…",
                  "Photos taken here, and photos from your other devices, appear as they arrive: the newest at size, "
                  "with a filmstrip beneath it.");
}

void LivePage::paintLiveStatus()
{
    const int64_t nowMicros = zq::ui::clock().systemMicros();
    // The stage's time line is painted even when another mode is shown; only the status line below
    // waits for the Live mode and its text.
    m_context.stage.paintTimeLine(nowMicros);
    if (m_context.mode() != MODE_LIVE || !m_statusText)
        return;
    std::optional<std::chrono::steady_clock::duration> age;
    // How long the display copy has been asked for counts only while the stage has no display copy
    // and an account is signed in.
    if (!m_context.stage.showsDisplay() && m_context.core.account().signedIn())
        age = m_context.asks.age(m_selectedId);
    const QString text = liveStatusLine(m_newCaptures, age, m_lastCaptureAt, nowMicros);
    // Set only on a change, so a tick that changes nothing leaves the text alone.
    if (m_statusText->text() != text)
        m_statusText->setText(text);
}

void LivePage::liveDisplayStatus(const LiveFrameRow& row)
{
    Stage& stage = m_context.stage;
    const bool shows = stage.paintStage(row, Stage::verdictBadges(m_context.verdicts));
    paintLiveStatus();
    // The stage shows the photo: the waiting line is hidden.
    if (shows) {
        stage.displayLine()->setCollapsed(true);
        return;
    }
    // A photo the core could not size, or whose only picture does not decode, will never have a
    // viewing copy: say so instead of waiting for one.
    const bool unsized = row.width.empty() || row.width == "0" || row.height.empty() || row.height == "0";
    // Either no size with no thumbnail but an original on disk, or a picture the stage already
    // failed to decode.
    const bool unreadable =
        (unsized && row.thumbnailPath.empty() && !row.originalPath.empty()) || stage.pictureFailed();
    if (unreadable) {
        stage.displayLine()->setBackground(zq::ui::themeBrush("SystemFillColorCautionBackgroundBrush"));
        stage.displayText()->setForeground(zq::ui::themeBrush("TextFillColorPrimaryBrush"));
        stage.displayText()->setText(CANNOT_BE_SHOWN);
        stage.displayLine()->setCollapsed(false);
        return;
    }
    DisplayAsks& asks = m_context.asks;
    // Asked once per frame: again only when the selection moved to another frame or the asks no
    // longer hold this one, for instance after enter forgot stale asks.
    if (row.id != m_askedId || !asks.asked(row.id)) {
        m_askedId = row.id;
        asks.askDisplay(row.id);
    }
    // Zero when no ask is held, so the line starts from nothing rather than failing.
    const auto since = asks.age(row.id).value_or(std::chrono::steady_clock::duration::zero());
    stage.displayLine()->setBackground(zq::ui::themeBrush("SubtleFillColorSecondaryBrush"));
    stage.displayText()->setForeground(zq::ui::themeBrush("TextFillColorSecondaryBrush"));
    stage.displayText()->setText(liveDisplayLine(since, asks.patience()));
    stage.displayLine()->setCollapsed(false);
}

zq::ui::Border* LivePage::buildLiveFrame(const LiveFrameRow& row)
{
    using namespace zq::ui;
    // Counts every frame made, so a strip rebuild that reuses frames can be told from one that
    // makes them all.
    ++m_framesBuilt;
    const std::string id = row.id;
    auto* frame = new Border;
    frame->setWidth(204);
    frame->setPadding(Thickness(4, 5, 4, 4));
    frame->setCornerRadius(CornerRadius(4));
    // Two pixels from the start, so that marking or selecting a frame moves nothing.
    frame->setBorderThickness(Thickness(2));
    auto* stack = new StackPanel(Orientation::Vertical);
    stack->setSpacing(2);
    stack->setWidth(180);
    stack->add(zq::kit::liveThumb(row.thumbnailPath));

    auto* file = new TextBlock(utf8ToHstring(photoNameOf(row.cameraFilename, row.originalPath)));
    file->setStyle(themeStyle("CaptionTextBlockStyle"));
    file->setFontFamily("Cascadia Mono, Consolas");
    file->setTrimming(TextTrimming::CharacterEllipsis);
    file->setToolTipText(photoNameTip(row.cameraFilename, row.originalPath));
    stack->add(file);

    auto* time = new TextBlock(frameTimeText(row.capturedAt));
    time->setStyle(themeStyle("CaptionTextBlockStyle"));
    time->setForeground(themeBrush("TextFillColorSecondaryBrush"));
    if (row.damaged) {
        time->setText(time->text() + QString::fromUtf8(" · ⚠ Damaged"));
        time->setForeground(themeBrush("SystemFillColorCriticalBrush"));
        time->setToolTipText(DAMAGED_PICTURE_TIP);
    }
    stack->add(time);

    auto* verdict = new Grid;
    verdict->setColumns({GridLength::star(), GridLength::automatic()});
    // Stored ratings outside 0 to 5 are clamped for painting; 7 paints five stars, -1 none.
    const int rating = static_cast<int>(std::clamp<int64_t>(row.rating, 0, 5));
    const bool culled = row.culled;
    Verdicts& verdicts = m_context.verdicts;
    // The rating and cull state are captured by value: a change to the row makes the strip build a
    // new frame, so the captured values match what the frame shows.
    auto* stars = zq::kit::starRow(rating, "CaptionTextBlockStyle", [&verdicts, id, rating](int chosen) {
        verdicts.rate(id, rating, chosen, Verdicts::Gesture::Star);
    });
    stars->setHorizontalAlignment(HAlign::Left);
    stars->setGridPosition(0, 0);
    verdict->add(stars);
    auto* mark = zq::kit::verdictMark(culled, [&verdicts, id, culled] { verdicts.toggleCull(id, culled); });
    mark->setHorizontalAlignment(HAlign::Right);
    mark->setGridPosition(0, 1);
    verdict->add(mark);
    stack->add(verdict);
    frame->setChild(stack);

    frame->onTapped([this, id](TapArgs&) { pickLiveFrame(id); });
    QPointer<Border> self = frame;
    // The QPointer guards against a frame already deleted; the selected frame keeps its own
    // background under the pointer.
    frame->onPointerEntered([this, id, self] {
        if (self && id != m_selectedId)
            self->setBackground(themeBrush("SubtleFillColorSecondaryBrush"));
    });
    frame->onPointerExited([this, id, self] {
        if (self && id != m_selectedId)
            self->setBackground(nullptr);
    });
    return frame;
}

void LivePage::buildLiveStrip(const std::vector<LiveFrameRow>& rows)
{
    using namespace zq::ui;
    StackPanel* strip = m_context.stage.filmstripPanel();
    // Only a change in the rows rebuilds; the highlight pass below runs on every call, so a new
    // selection restyles without a rebuild.
    const bool rebuild = rows != m_rows;
    if (rebuild) {
        std::map<std::string, const LiveFrameRow*> oldRows;
        for (const LiveFrameRow& row : m_rows)
            oldRows.emplace(row.id, &row);
        std::map<std::string, QPointer<Border>> oldElements;
        for (auto& [id, element] : m_frames)
            oldElements.emplace(id, element);

        std::vector<Border*> wanted;
        std::set<Element*> keep;
        // Rows come newest first; walking them backwards puts the oldest frame at the strip's
        // start and the newest at its end.
        for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
            const std::string& id = row->id;
            Border* element = nullptr;
            auto old = oldRows.find(id);
            auto kept = oldElements.find(id);
            // A frame is reused only when its row is unchanged and its element still lives; any
            // other row gets a new frame.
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
        for (int i = strip->count() - 1; i >= 0; --i)
            if (!keep.count(strip->at(i)))
                if (Element* gone = strip->takeAt(i))
                    gone->deleteLater();
        std::vector<Element*> keptOrder;
        for (Border* element : wanted)
            if (keep.count(element))
                keptOrder.push_back(element);
        // When the kept frames are no longer in the wanted order they are all taken out, not
        // deleted, and put back by the loop below.
        if (strip->items() != keptOrder) {
            while (strip->count() > 0)
                strip->takeAt(strip->count() - 1);
        }
        m_frames.clear();
        // Inserts only where the strip differs. For example, strip [a, b] and new rows [c, b, a]
        // give wanted [a, b, c]: a and b stay, and only c is made and inserted at 2.
        for (size_t i = 0; i < wanted.size(); ++i) {
            const int at = static_cast<int>(i);
            if (at >= strip->count() || strip->at(at) != wanted[i])
                strip->insert(at, wanted[i]);
            // The ids are taken from the reversed index, so each element is paired with its own
            // row.
            m_frames.emplace_back(rows[rows.size() - 1 - i].id, wanted[i]);
        }
        // Old frames that were never put in the strip have no parent, so nothing else deletes
        // them.
        for (auto& [id, element] : oldElements)
            if (element && !keep.count(element) && element->parent() == nullptr)
                element->deleteLater();
        m_rows = rows;
        m_context.stage.fitFilmstrip();
    }

    std::set<std::string> marked;
    for (const LiveFrameRow& row : m_rows)
        if (row.culled)
            marked.insert(row.id);
    // Cleared first, so the stage keeps no frame in view when the selection is not in the strip.
    m_context.stage.keepInView(nullptr);
    for (auto& [id, element] : m_frames) {
        if (!element)
            continue;
        const bool chosen = id == m_selectedId;
        if (chosen)
            m_context.stage.keepInView(element);
        element->setBackground(chosen ? themeBrush("SubtleFillColorTertiaryBrush") : nullptr);
        // The selected frame in the accent colour, a marked one in the alert colour: both plain
        // against the page in either theme.
        element->setBorderBrush(chosen             ? themeBrush("AccentFillColorDefaultBrush")
                                : marked.count(id) ? themeBrush("SystemFillColorCriticalBrush")
                                                   : nullptr);
    }

    // The scroll to the newest frame is posted at low priority, so it runs after this pass, and
    // only when frames changed while following the newest.
    if (rebuild && m_followsNewest) {
        Stage* stage = &m_context.stage;
        m_context.dispatcher.post([stage] { stage->scrollStripToNewest(); }, DispatchPriority::Low);
    }
}

void LivePage::pickLiveFrame(const std::string& id)
{
    m_context.uiThread.check("Live page");
    m_selectedId = id;
    // Picking the newest frame resumes following it; any other frame holds the view there as
    // captures arrive.
    m_followsNewest = !m_rows.empty() && id == m_rows[0].id;
    if (m_followsNewest)
        m_newCaptures = 0;
    m_context.showMode(MODE_LIVE);
}

void LivePage::stepLiveFrame(int step)
{
    m_context.uiThread.check("Live page");
    if (m_rows.empty())
        return;
    size_t index = m_rows.size();
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].id == m_selectedId) {
            index = i;
            break;
        }
    // A selection not among the rows starts again from the newest frame.
    if (index == m_rows.size()) {
        pickLiveFrame(m_rows[0].id);
        return;
    }
    size_t target = index;
    // Rows are newest first, so a step below 1, zero included, moves to an older frame and any
    // other step to a newer one. With rows [c, b, a] and b selected, -1 picks a and +1 picks c,
    // which follows the newest again; at either end nothing moves.
    if (step < 1) {
        if (index + 1 >= m_rows.size())
            return;
        target = index + 1;
    } else {
        if (index == 0)
            return;
        target = index - 1;
    }
    m_selectedId = m_rows[target].id;
    m_followsNewest = target == 0;
    if (m_followsNewest)
        m_newCaptures = 0;
    m_context.showMode(MODE_LIVE);
    // Scrolled after the mode is shown again, so the strip brings the newly selected frame into
    // view.
    for (auto& [id, element] : m_frames)
        if (id == m_selectedId && element)
            m_context.stage.bringIntoView(element);
}

} // namespace quorin
