// The Transfers page (UI thread).
#include "pages/transfers_page.h"

#include <algorithm>
#include <cmath>

#include <QCursor>
#include <QScrollBar>

#include "api/request_builders.h"
#include "base/thread_owner.h"
#include "db/library_queries.h"
#include "kit/chooser.h"
#include "kit/figures.h"
#include "kit/photo.h"
#include "kit/pills.h"
#include "kit/sections.h"
#include "kit/verdict.h"
#include "pages/account_actions.h"
#include "pages/dialogs.h"
#include "pages/page_frame.h"
#include "ui/controls.h"
#include "ui/dispatcher.h"
#include "ui/panels.h"
#include "ui/rows_repeater.h"
#include "ui/text.h"
#include "ui/text_formats.h"
#include "ui/theme.h"

namespace quorin {

using namespace zq::ui;

namespace {

// Used both as the spacing between a row's file pills and in the pills column's minimum width in
// transferTableGrid, so two measured pills always fit side by side.
constexpr double PILL_SPACING = 4;

// A secondary caption that wraps, for the activity line, a progress block's detail line and the
// "Last transfer" age.
TextBlock* progressCaption(const QString& text)
{
    auto* caption = new TextBlock(text);
    caption->setStyle(themeStyle("CaptionTextBlockStyle"));
    caption->setForeground(themeBrush("TextFillColorSecondaryBrush"));
    caption->setWrapping(TextWrapping::Wrap);
    return caption;
}

TextBlock* strongText(const QString& text)
{
    auto* block = new TextBlock(text);
    block->setStyle(themeStyle("BodyStrongTextBlockStyle"));
    return block;
}

// Builds one titled progress block into `panel`: a head row whose star column holds the title and
// whose automatic column holds the count, then a bar, then a detail caption only when
// transferDetailLine gives text. The bar's maximum is done plus remaining, clamped at zero so a
// negative sum never gives a negative range; for example 3 done and 5 remaining give a maximum of
// 8, and transferBarValue places the bar inside it.
void transferProgress(StackPanel* panel, const QString& title, const TransferProgress& p)
{
    auto* block = new StackPanel(Orientation::Vertical);
    block->setSpacing(4);
    auto* head = new Grid;
    head->setColumns({GridLength::star(1), GridLength::automatic()});
    TextBlock* name = strongText(title);
    name->setGridPosition(0, 0);
    head->add(name);
    auto* count = new TextBlock(transferCountOf(p));
    count->setStyle(themeStyle("BodyTextBlockStyle"));
    count->setForeground(themeBrush("TextFillColorSecondaryBrush"));
    count->setGridPosition(0, 1);
    head->add(count);
    block->add(head);
    auto* bar = new ProgressBar;
    bar->setMaximum(double(std::max<int64_t>(p.done + p.remaining, 0)));
    bar->setValue(transferBarValue(p));
    block->add(bar);
    const QString detail = transferDetailLine(p);
    if (!detail.isEmpty())
        block->add(progressCaption(detail));
    panel->add(block);
}

// An empty text becomes a non-mono em dash in the tertiary brush, so every blank cell reads alike;
// any other text gets the primary brush and the caller's mono choice. `column` is passed on to
// monoText.
TextBlock* transferCell(const QString& text, int column, bool mono)
{
    TextBlock* cell = text.isEmpty()
                          ? zq::kit::monoText(QString::fromUtf8("—"), column, false, "TextFillColorTertiaryBrush")
                          : zq::kit::monoText(text, column, mono, "TextFillColorPrimaryBrush");
    return cell;
}

// One file kind's pill, whose text, brush, tooltip and weight come from transferPill. For a strong
// look, every TextBlock found among the pill's descendants is set demi-bold, since the pill
// builder takes no weight.
Grid* transferSentence(bool up, const QString& kind, const std::string& state)
{
    const TransferPillLook look = transferPill(up, kind, state);
    Grid* pill = zq::kit::pill(zq::kit::PillKind::Card, {{look.text, themeBrush(look.brushKey)}}, false, false);
    if (look.strong)
        for (QWidget* child : pill->findChildren<QWidget*>())
            if (auto* text = dynamic_cast<TextBlock*>(child))
                text->setFontWeight(QFont::DemiBold);
    pill->setToolTipText(look.tip);
    return pill;
}

// Every call returns a new Grid, but all of them share one column list, so the header and each row
// line up column by column.
Grid* transferTableGrid()
{
    // The file name and the pills share what the fixed columns leave, never less than a camera's
    // file name and two pills side by side. In a window too narrow for that, the dimensions (which
    // the preview pane gives too), then the size, leave the table rather than cut texts. The
    // thumbnail and time columns as wide as the thumbnail and the title ("Last activity" and the
    // sort's arrow) need; the state column holds arrow, bar, "100%" and Stop side by side.
    static const std::vector<GridLength> columns = [] {
        // Measures an element's natural width under a near-unbounded size and rounds it up. The
        // element is built only for measuring, so it is deleted at once.
        const auto width = [](Element* element) {
            const double w = std::ceil(element->measure(QSizeF(1e6, 1e6)).width());
            delete element;
            return w;
        };
        const double file = zq::kit::oneLineWidth(QStringLiteral("DSC_0000.ARW"), "CaptionTextBlockStyle", true, false);
        // The minimum for the pills column: two sample pills plus the spacing that makeRow puts
        // between them.
        const double pills = width(transferSentence(false, QStringLiteral("original"), "done")) + PILL_SPACING +
                             width(transferSentence(true, QStringLiteral("thumbnail"), "done"));
        // The 54-pixel first column matches the 54-pixel thumbnail built in makeRow. The columns
        // with givingWay are the dimensions (2) and the size (1), the two the comment above lets
        // leave the table, in that order. The two star columns share the rest 1:2, each kept at or
        // above its measured minimum.
        return std::vector<GridLength>{GridLength::pixels(54),
                                       GridLength::pixels(102),
                                       GridLength::star(1, file),
                                       GridLength::pixels(84).givingWay(2),
                                       GridLength::pixels(64).givingWay(1),
                                       GridLength::star(2, pills),
                                       GridLength::pixels(196)};
    }();
    auto* grid = new Grid;
    grid->setColumnSpacing(12);
    grid->setColumns(columns);
    return grid;
}

} // namespace

// The filter box's hooks: a kept typed text becomes a TRANSFER_FILTER_TEXT chip, dropNewest pops
// the last chip, and repaint shows the page again. m_list ties the rows to the PANE_TRANSFERS
// preview pane.
TransfersPage::TransfersPage(PageContext& context, QWidget* window)
    : m_context(context),
      m_window(window),
      m_filter(context.dispatcher,
               {.keep = [this](const std::string& typed) { setTransferFilter(TRANSFER_FILTER_TEXT, typed); },
                .dropNewest = [this] { return dropNewestChip(); },
                .repaint = [this] { repaint(); }}),
      m_list(context.previews, PANE_TRANSFERS)
{
}

// The header is created without a parent and is placed only by buildList, so nothing else would
// delete it if the page goes away first.
TransfersPage::~TransfersPage()
{
    dropUnplacedHeader();
}

// Also runs before build() makes a new header, so an old header that was never placed does not
// leak.
void TransfersPage::dropUnplacedHeader()
{
    // The list header waits outside the frame until the first list is built.
    if (m_listHeader && !m_listHeader->parentWidget())
        delete m_listHeader.data();
}

FrameKeep TransfersPage::keeps() const
{
    return frameKeep(MODE_TRANSFERS, m_built);
}

// build() also clears m_listBuilt, so the next show() rebuilds the cards and the list with the new
// brushes.
void TransfersPage::themeChanged()
{
    m_context.uiThread.check("Transfers page");
    m_built = false;
}

void TransfersPage::leave()
{
    m_context.uiThread.check("Transfers page");
    // Back on the page, the first rate would average over the whole absence.
    m_downloadRate.restart();
    m_uploadRate.restart();
}

// Only while this page is the current mode and no settings cover it, so chip and sort changes made
// elsewhere do not switch pages.
void TransfersPage::repaint()
{
    if (m_context.mode() == MODE_TRANSFERS && !m_context.settingsShown())
        m_context.showMode(MODE_TRANSFERS);
}

// Returns false when there is no chip, telling the filter box nothing was dropped; otherwise it
// drops the most recently added chip and repaints.
bool TransfersPage::dropNewestChip()
{
    if (m_filters.empty())
        return false;
    m_filters.pop_back();
    repaint();
    return true;
}

void TransfersPage::setTransferFilter(int kind, const std::string& value)
{
    m_context.uiThread.check("Transfers page");
    toggleTransferFilter(m_filters, kind, value);
    repaint();
}

// A negative index (no selection) and the current sort are both ignored, so nothing repaints. An
// index past the end is clamped to the last sort, TRANSFER_SORTS - 1.
void TransfersPage::setSort(int sort)
{
    m_context.uiThread.check("Transfers page");
    if (sort < 0 || sort == m_sort)
        return;
    m_sort = std::min(sort, TRANSFER_SORTS - 1);
    repaint();
}

void TransfersPage::askResync()
{
    m_context.uiThread.check("Transfers page");
    quorin::askResync(m_window);
}

// Asks for each row of a fresh query instead of using m_rows, which holds only the rows that pass
// the current filters.
void TransfersPage::retryAll()
{
    // The photos as they are now, not as the card last saw them.
    for (const TransferRetriableRow& row :
         rowsOf<TransferRetriableRow>(m_context.queries.run(TransferRetriableRow::QUERY, {})))
        zq::sendWantDownload(row.id);
}

// Selects the same photo again only while it is still among the page's rows, passing true as a
// SelectRow key does.
void TransfersPage::photoClosed()
{
    m_context.uiThread.check("Transfers page");
    const std::string& id = m_list.selectedId();
    if (std::any_of(m_rows.begin(), m_rows.end(), [&](const TransferPageRow& r) { return r.id == id; }))
        m_list.selectRow(id, true);
}

// The viewer gets the ids of m_listRows, the rows the shown list was last built from, so it steps
// through them in the order on screen.
void TransfersPage::openRow(const std::string& id)
{
    std::vector<std::string> ids;
    for (const TransferPageRow& r : m_listRows)
        ids.push_back(r.id);
    m_context.openPhoto(id, std::move(ids));
}

// -1 when nothing is selected or the selected id is not among m_rows; otherwise its position in
// m_rows.
int TransfersPage::selectedIndex() const
{
    const std::string& id = m_list.selectedId();
    if (id.empty())
        return -1;
    const auto found = std::find_if(m_rows.begin(), m_rows.end(), [&](const TransferPageRow& r) { return r.id == id; });
    return found == m_rows.end() ? -1 : static_cast<int>(found - m_rows.begin());
}

void TransfersPage::describeKeys(KeyContext& keys) const
{
    // Only the list takes the keys: the empty page and the "No photos match" line have no rows.
    keys.photosTable = m_listBuilt && m_table && !m_rows.empty();
    keys.photosCount = static_cast<int>(m_rows.size());
    keys.selectedIndex = selectedIndex();
    keys.hasSelection = keys.selectedIndex >= 0;
}

// A SelectRow index outside m_rows selects nothing, and OpenSelected with no selection opens
// nothing, but both still return true so the key counts as handled. Other commands return false
// and are left to other handlers.
bool TransfersPage::keyDown(const KeyDecision& decision)
{
    m_context.uiThread.check("Transfers page");
    const int index = selectedIndex();
    switch (decision.command) {
    case KeyCommand::SelectRow:
        if (decision.value >= 0 && decision.value < static_cast<int>(m_rows.size()))
            m_list.selectRow(m_rows[static_cast<size_t>(decision.value)].id, true);
        return true;
    case KeyCommand::OpenSelected:
        if (index >= 0)
            openRow(m_rows[static_cast<size_t>(index)].id);
        return true;
    default:
        return false;
    }
}

// Rebuilds the side cards and the list header. The old header is dropped first if it was never
// placed, m_listBuilt is cleared so show() builds the list again, and m_bars is emptied because it
// points into the old rows.
void TransfersPage::build()
{
    PageFrame& frame = m_context.frame;
    dropUnplacedHeader();
    m_listBuilt = false;
    m_bars.clear();

    StackPanel* filterCard = zq::kit::titledCard(frame.pane(MODE_TRANSFERS), "Filter");
    TextBox* box = m_filter.makeBox();
    box->setPlaceholderText(QStringLiteral("Type to filter, Enter to keep"));
    filterCard->add(box);

    m_previewPanel = new StackPanel(Orientation::Vertical);
    m_previewPanel->setSpacing(4);
    zq::kit::titledCard(frame.pane(MODE_TRANSFERS), "Photo")->add(m_previewPanel);
    // The preview pane now draws into the new Photo card.
    m_context.previews.setPanel(PANE_TRANSFERS, m_previewPanel);

    StackPanel* status = zq::kit::titledCard(frame.pane(MODE_TRANSFERS), "Status");
    m_statusPanel = new StackPanel(Orientation::Vertical);
    m_statusPanel->setSpacing(8);
    status->add(m_statusPanel);
    m_buttons = new StackPanel(Orientation::Horizontal);
    m_buttons->setSpacing(6);
    m_buttons->setMargin({0, 4, 0, 0});
    status->add(m_buttons);

    QStringList sorts;
    for (int i = 0; i < TRANSFER_SORTS; ++i)
        sorts << transferSortLabel(i);
    // The saved sort is selected before the handler is attached, so building the box calls setSort
    // with nothing.
    m_sortBox = new ComboBox(sorts);
    m_sortBox->setSelectedIndex(m_sort);
    m_sortBox->onSelectionChanged([this](int index) { setSort(index); });
    m_countPanel = new StackPanel(Orientation::Horizontal);
    // Left without a parent here; buildList puts it first in the band.
    m_listHeader = zq::kit::withSidePane(m_countPanel, zq::kit::sortMenu(m_sortBox));
    m_built = true;
}

// Refills the Status card and its buttons on every show(). It reads m_totals and the two rates, so
// show() has to update those first. Without a status row the activity line is given "off" as the
// sync state.
void TransfersPage::fillStatus(const ActivityStatusRow& s, bool hasStatus)
{
    m_statusPanel->clear();
    const QString activity = transferActivityLine(hasStatus ? s.syncState : "off", s.reachable);
    if (!activity.isEmpty())
        m_statusPanel->add(progressCaption(activity));

    // Queued downloads count as outstanding: 2 downloading and 5 queued show a Downloading block
    // with 7 remaining.
    const bool downloads = s.downloading + s.queued > 0;
    const bool uploads = s.uploading > 0;
    if (downloads)
        transferProgress(m_statusPanel, QString::fromUtf8("↓ Downloading"),
                         {s.downloadsDone, s.downloading + s.queued, s.queued, s.downloadingDone, s.downloadingTotal,
                          s.downloadsDoneBytes, m_downloadRate.rate});
    // Uploads have no queue and no bytes-done total, so both are passed as 0.
    if (uploads)
        transferProgress(m_statusPanel, QString::fromUtf8("↑ Uploading"),
                         {s.uploadsDone, s.uploading, 0, s.uploadingDone, s.uploadingTotal, 0, m_uploadRate.rate});
    // When nothing moves, an idle line and the age of the last transfer show instead. The age is
    // registered with m_ages so that show() can keep its text current without a rebuild.
    if (!downloads && !uploads) {
        if (const QString idle = transferIdleLine(s); !idle.isEmpty())
            m_statusPanel->add(strongText(idle));
        if (s.lastTransferAt > 0) {
            TextBlock* last = progressCaption(QString());
            m_ages.show(last, s.lastTransferAt, QStringLiteral("Last transfer "));
            m_statusPanel->add(last);
        }
    }

    // The negative side margins take back the 8 pixels of side padding each figure has (as `today`
    // below does), so the figures' text lines up with the card's edge.
    Grid* figures = zq::kit::twoColumnGrid();
    figures->setMargin({-8, 0, -8, 0});
    figures->setRows({GridLength::automatic(), GridLength::automatic(), GridLength::automatic()});
    // The figure whose state equals the kept state chip is drawn as chosen, and a zero count is
    // passed to figureChoice as its empty flag. A click sets that state as a TRANSFER_FILTER_STATE
    // chip.
    const std::string kept = keptTransferState(m_filters);
    struct Figure {
        const char* caption;
        const char* state;
        int row, column;
    };
    for (const Figure& f : {Figure{"WAITING", "waiting", 0, 0}, Figure{"FAILED", "failed", 0, 1},
                            Figure{"NOT UPLOADED", "not uploaded", 1, 0}, Figure{"STOPPED", "stopped", 1, 1}}) {
        const uint64_t n = m_totals.of(f.state);
        // Copied into a std::string so the click lambda owns its state and does not point into the
        // Figure list, which is gone once the loop ends.
        const std::string state = f.state;
        Border* choice = zq::kit::figureChoice(QString::fromLatin1(f.caption), withThousands(n), n == 0, kept == state,
                                               [this, state] { setTransferFilter(TRANSFER_FILTER_STATE, state); });
        choice->setGridPosition(f.row, f.column);
        figures->add(choice);
    }
    auto* today = new Border;
    today->setPadding({8, 4, 8, 4});
    // Below one move a dash shows; otherwise the count with thousands separators, a middle dot,
    // then the bytes moved today.
    today->setChild(zq::kit::figure(QStringLiteral("TODAY"),
                                    s.movedToday < 1 ? QString::fromUtf8("—")
                                                     : withThousands(static_cast<uint64_t>(s.movedToday)) +
                                                           QString::fromUtf8(" · ") + byteSize(s.movedTodayBytes)));
    today->setGridPosition(2, 0);
    figures->add(today);
    m_statusPanel->add(figures);

    auto* clear = new Hyperlink(QStringLiteral("Clear history"));
    clear->setEnabled(m_totals.canClear);
    clear->setToolTipText(
        QStringLiteral("Take the finished transfers off this list. Nothing is deleted from this computer."));
    clear->onClick([] { zq::sendClearTransferHistory(); });
    m_statusPanel->add(clear);

    // Rebuilt on every fill so each button's enabled state follows the totals just read.
    m_buttons->clear();
    Button* resync = Button::withText(QStringLiteral("Resync"));
    resync->setToolTipText(QStringLiteral("Re-push everything on this computer to the server"));
    resync->onClick([this] { askResync(); });
    m_buttons->add(resync);
    Button* retry = Button::withText(QStringLiteral("Retry"));
    retry->setEnabled(m_totals.canRetry);
    retry->setToolTipText(QStringLiteral("Ask again for every photo still outstanding or stopped"));
    retry->onClick([this] { retryAll(); });
    m_buttons->add(retry);
    Button* stop = Button::withText(QStringLiteral("Stop"));
    stop->setEnabled(m_totals.canStop);
    stop->setToolTipText(QStringLiteral("Stop trying to get the photos still outstanding"));
    stop->onClick([] { zq::sendStopDownloads(""); });
    m_buttons->add(stop);
}

// Builds one table row: thumbnail, last activity, file name, dimensions, size, file pills and
// state, over the shared columns. The hooks tie clicks and hover on the row to m_list: hovering
// marks it, a click selects it without the true flag, and opening calls openRow.
Element* TransfersPage::makeRow(const TransferPageRow& row)
{
    const std::string id = row.id;
    zq::kit::PhotoHooks hooks;
    hooks.hover = [this](const std::string& photo, bool entered) { m_list.hover(photo, entered); };
    hooks.keep = [this](const std::string& photo) { m_list.selectRow(photo, false); };
    hooks.isKept = [this](const std::string& photo) { return photo == m_list.selectedId(); };
    hooks.open = [this](const std::string& photo) { openRow(photo); };

    Grid* grid = transferTableGrid();
    grid->setMinHeight(44);
    grid->setPadding({4, 2, 4, 2});
    auto* rule = new Border;
    rule->setHeight(1);
    rule->setVerticalAlignment(VAlign::Bottom);
    rule->setBackground(themeBrush("CardStrokeColorDefaultBrush"));
    // A one-pixel line spanning all TRANSFER_COLUMNS at the row's bottom, added after every cell.
    rule->setGridPosition(0, 0, 1, TRANSFER_COLUMNS);

    Border* thumb = zq::kit::photoThumb(row.thumbnailPath, 54, 36, Stretch::UniformToFill, QString());
    thumb->setCornerRadius(CornerRadius(3));
    thumb->setHorizontalAlignment(HAlign::Left);
    thumb->setVerticalAlignment(VAlign::Center);
    thumb->setGridPosition(0, 0);
    grid->add(thumb);

    // The relative time shows only for a set time; otherwise the cell shows the dash. It is
    // registered with m_ages and given the full date as a tooltip.
    TextBlock* when = transferCell(row.lastActivityAt >= 1 ? relativeTime(row.lastActivityAt) : QString(), 1, false);
    if (row.lastActivityAt > 0) {
        when->setToolTipText(dateTimeText(row.lastActivityAt));
        m_ages.show(when, row.lastActivityAt);
    }
    grid->add(when);

    const QString name = transferFileName(row);
    TextBlock* file = transferCell(name, 2, true);
    file->setToolTipText(transferFileTip(row));
    zq::kit::leadsToPhoto(file, id, hooks);
    grid->add(file);

    const QString dimensions = transferDimensions(row);
    // transferDimensions may return its own em dash; it is turned into empty text so transferCell
    // draws the same tertiary dash as every other blank cell.
    grid->add(transferCell(dimensions == QString::fromUtf8("—") ? QString() : dimensions, 3, false));
    grid->add(transferCell(row.byteSize >= 1 ? byteSize(row.byteSize) : QString(), 4, false));

    auto* files = new StackPanel(Orientation::Horizontal);
    files->setSpacing(PILL_SPACING);
    files->setVerticalAlignment(VAlign::Center);
    files->setGridPosition(0, 5);
    // Kinds at positions 3 and up are drawn as uploads and the ones before them as downloads; a
    // kind with an empty state gets no pill.
    for (size_t i = 0; i < row.kinds.size(); ++i)
        if (!row.kinds[i].empty())
            files->add(transferSentence(i >= 3, transferKindWord(i), row.kinds[i]));
    grid->add(files);

    auto* state = new StackPanel(Orientation::Horizontal);
    state->setSpacing(8);
    state->setVerticalAlignment(VAlign::Center);
    state->setGridPosition(0, 6);
    // A moving row gets an arrow, a bar and a percent whose values are left blank here; they are
    // listed in m_bars, and moveBars fills them from m_rows. Any other state shows its name, in
    // the critical brush when failed, with a tooltip only when transferStateTip gives one.
    if (transferMoving(row.state)) {
        auto* arrow = new TextBlock(QString::fromUtf8(row.direction == "up" ? "↑" : "↓"));
        arrow->setForeground(themeBrush("TextFillColorSecondaryBrush"));
        arrow->setVerticalAlignment(VAlign::Center);
        state->add(arrow);
        auto* bar = new ProgressBar;
        bar->setWidth(72);
        bar->setVerticalAlignment(VAlign::Center);
        state->add(bar);
        auto* percent = new TextBlock;
        percent->setStyle(themeStyle("CaptionTextBlockStyle"));
        percent->setForeground(themeBrush("TextFillColorSecondaryBrush"));
        percent->setVerticalAlignment(VAlign::Center);
        state->add(percent);
        m_bars.push_back({id, bar, percent});
    } else if (const QString word = transferStateName(row.state); !word.isEmpty()) {
        auto* text = new TextBlock(word);
        text->setStyle(themeStyle("BodyTextBlockStyle"));
        text->setForeground(
            themeBrush(row.state == "failed" ? "SystemFillColorCriticalBrush" : "TextFillColorSecondaryBrush"));
        text->setVerticalAlignment(VAlign::Center);
        const QString tip = transferStateTip(row.state, row.reason);
        if (!tip.isEmpty())
            text->setToolTipText(tip);
        state->add(text);
    }
    const TransferRowAction action = transferRowAction(row.state, row.direction);
    if (action != TransferRowAction::None) {
        const bool retry = action == TransferRowAction::Retry;
        Button* button = Button::withText(retry ? QStringLiteral("Retry") : QStringLiteral("Stop"));
        button->setPadding({8, 2, 8, 2});
        button->setVerticalAlignment(VAlign::Center);
        button->setToolTipText(retry ? QStringLiteral("Ask for this photo again")
                                     : QStringLiteral("Stop trying to get this photo"));
        // Captures the id and the choice by value, since the button outlives the row it was built
        // from.
        button->onClick([id, retry] {
            if (retry)
                zq::sendWantDownload(id);
            else
                zq::sendStopDownloads(id);
        });
        state->add(button);
    }
    grid->add(state);
    grid->add(rule);

    Border* frame = zq::kit::photoOutline(id, false, grid, hooks);
    frame->setChild(grid);
    return frame;
}

// Updates the bar of each moving row from m_rows without rebuilding the list. Entries whose bar
// widget is gone are dropped first. A row with no known total gets an indeterminate bar and a
// hidden percent; 3,000,000 of 12,000,000 bytes sets the maximum to 12e6 and the value to 3e6.
void TransfersPage::moveBars()
{
    std::erase_if(m_bars, [](const RowBars& b) { return b.bar.isNull(); });
    for (RowBars& b : m_bars) {
        const auto row =
            std::find_if(m_rows.begin(), m_rows.end(), [&](const TransferPageRow& r) { return r.id == b.id; });
        if (row == m_rows.end())
            continue;
        b.bar->setIndeterminate(row->bytesTotal < 1);
        if (row->bytesTotal >= 1) {
            b.bar->setMaximum(double(row->bytesTotal));
            b.bar->setValue(double(row->bytesDone));
        }
        if (b.percent) {
            b.percent->setText(transferPercent(row->bytesDone, row->bytesTotal));
            b.percent->setCollapsed(row->bytesTotal < 1);
        }
    }
}

// Replaces the whole list. The repeater is detached from m_list and the bars are forgotten before
// the body is cleared, since both point at the old row widgets; the preview rows are then
// replaced, and the hover is turned off for the id that was hovered.
void TransfersPage::buildList(const std::vector<TransferPageRow>& rows, int64_t matches)
{
    PageFrame& frame = m_context.frame;
    ++m_listsBuilt;
    m_listBuilt = true;
    frame.body(MODE_TRANSFERS)->clear();
    m_table = nullptr;
    m_bars.clear();
    m_list.setRepeater(nullptr);
    std::vector<PreviewPhoto> previews;
    for (const TransferPageRow& row : rows)
        previews.push_back(transferPreviewPhoto(row));
    m_list.setRows(std::move(previews));
    m_list.hover(m_list.hoveredId(), false);

    zq::kit::keepFirstChild(frame.band(MODE_TRANSFERS), m_listHeader);
    m_countPanel->clear();
    // The count text is told whether any filter is on, counting both chips and text still typed in
    // the box.
    TextBlock* count = zq::kit::secondaryText(
        transferCountText(rows.size(), matches, m_totals.total, !m_filters.empty() || !m_filter.typed().empty()));
    count->setVerticalAlignment(VAlign::Center);
    count->setWrapping(TextWrapping::NoWrap);
    m_countPanel->add(count);
    for (const TransferFilter& f : m_filters) {
        const int kind = f.kind;
        const std::string value = f.value;
        // Each chip's remove lambda keeps its own copy of the kind and value, because m_filters
        // changes under it.
        m_countPanel->add(zq::kit::filterChips(kind, value, [this, kind, value] {
            removeTransferFilter(m_filters, kind, value);
            repaint();
        }));
    }
    // The "Clear all" link is added only when two or more chips show.
    if (m_filters.size() > 1) {
        auto* clear = new Hyperlink(QStringLiteral("Clear all"));
        clear->setVerticalAlignment(VAlign::Center);
        clear->onClick([this] {
            m_filters.clear();
            repaint();
        });
        m_countPanel->add(clear);
    }

    Grid* header = transferTableGrid();
    // As on the Photos page: the rows sit in the page's scroller, which keeps its bar's width free.
    header->setPadding({0, 0, 6.0 + frame.pageScroller()->verticalScrollBar()->sizeHint().width(), 0});
    std::vector<zq::kit::ColumnTitle> titles;
    for (int column = 0; column < TRANSFER_COLUMNS; ++column) {
        const TransferColumnHeader h = transferColumnHeader(column, m_sort);
        titles.push_back({h.title, h.tapSort});
    }
    // A tapped title selects that sort in the box, whose handler calls setSort; only when no box
    // exists is setSort called directly.
    frame.band(MODE_TRANSFERS)->add(zq::kit::columnHeader(header, titles, [this](int tap) {
        if (m_sortBox)
            m_sortBox->setSelectedIndex(tap);
        else
            setSort(tap);
    }));

    if (rows.empty()) {
        frame.body(MODE_TRANSFERS)->add(zq::kit::secondaryText(transferNoMatchText(m_filters, m_filter.typed())));
    } else {
        // The repeater builds rows by index as it needs them; an index outside m_rows gives an
        // empty Border. Each row built is marked selected if it is the selected photo, registered
        // with m_list, and filled by moveBars at once so its bar does not show blank. Each row
        // dropped is unregistered.
        m_table = rowsRepeater(
            static_cast<int>(m_rows.size()), false,
            [this](int i) -> Element* {
                if (i < 0 || i >= static_cast<int>(m_rows.size()))
                    return new Border;
                const TransferPageRow& row = m_rows[static_cast<size_t>(i)];
                auto* element = static_cast<Border*>(makeRow(row));
                if (row.id == m_list.selectedId())
                    zq::kit::paintPhotoSelected(element, true);
                m_list.addView(row.id, element);
                moveBars();
                return element;
            },
            [this](Element* element) { m_list.dropView(element); });
        m_table->setMargin({-6, 0, 0, 0});
        m_list.setRepeater(m_table);
        frame.body(MODE_TRANSFERS)->add(m_table);
    }
    // Selects the current id again so the new row views show it.
    m_list.selectRow(m_list.selectedId(), false);
}

// Reads the status first so the rates and totals are current before fillStatus, builds the cards
// when needed, then reads the page rows. The list is rebuilt only when its key or row copies
// changed; otherwise only the bars and ages move.
void TransfersPage::show()
{
    m_context.uiThread.check("Transfers page");
    PageFrame& frame = m_context.frame;

    const zq::QueryResult statusResult = m_context.queries.tryRun(ActivityStatusRow::QUERY, {});
    // A failed query or one with no row leaves a default status, with hasStatus false.
    const bool hasStatus = statusResult.ok() && !statusResult.rows.empty();
    const ActivityStatusRow status =
        hasStatus ? ActivityStatusRow::from(statusResult.rows.front()) : ActivityStatusRow{};
    const auto now = zq::ui::clock().steadyNow();
    // Sampled on every show with the running byte totals and a steady clock; leave() restarts both
    // rates.
    m_downloadRate.sample(status.receivedTotal, now);
    m_uploadRate.sample(status.sentTotal, now);

    const zq::QueryResult states = m_context.queries.tryRun(TransferStateRow::QUERY, {});
    // A failed query counts as no transfers at all.
    m_totals =
        aggregateTransferStates(states.ok() ? rowsOf<TransferStateRow>(states.rows) : std::vector<TransferStateRow>{});

    if (!m_built)
        build();
    fillStatus(status, hasStatus);

    const zq::QueryResult page =
        m_context.queries.tryRun(TransferPageRow::QUERY, transferPageArguments(m_filters, m_filter.typed(), m_sort));
    m_rows = page.ok() ? rowsOf<TransferPageRow>(page.rows) : std::vector<TransferPageRow>{};
    const std::string selected = m_list.selectedId();
    // A selection that has left the rows is cleared, so keys and previews see nothing selected.
    if (std::none_of(m_rows.begin(), m_rows.end(), [&](const TransferPageRow& r) { return r.id == selected; }))
        m_list.keep(std::string());

    // With no transfers at all, every piece of list state is reset, so the next show with
    // transfers builds the list from scratch. The body is cleared and the empty page text shows
    // instead.
    if (m_totals.total == 0) {
        m_listBuilt = false;
        m_listKey.clear();
        m_listRows.clear();
        m_bars.clear();
        m_table = nullptr;
        m_list.setRepeater(nullptr);
        m_list.setRows({});
        frame.body(MODE_TRANSFERS)->clear();
        m_list.hover(m_list.hoveredId(), false);
        frame.setPage(QString(), QStringLiteral("Nothing has moved lately"), transferEmptyText(status.historyDays));
        return;
    }

    frame.bandHost()->setCollapsed(false);
    // Each row carries the total match count, so the first row gives it; no rows give 0.
    const int64_t matches = m_rows.empty() ? 0 : m_rows.front().matches;
    // The fields are joined with '|', so a change in the chips, the sort, the typed text, the
    // match count or the total forces a rebuild.
    const std::string key = transferFilterKey(m_filters) + "|" + std::to_string(m_sort) + "|" + m_filter.typed() + "|" +
                            std::to_string(matches) + "|" + std::to_string(m_totals.total);
    // Compared with the copies from the last build: while they match, the list built last time
    // stays up and only its bars and ages are updated.
    std::vector<TransferPageRow> copy;
    copy.reserve(m_rows.size());
    for (const TransferPageRow& row : m_rows)
        copy.push_back(transferListCopy(row));
    const bool rebuilt = !m_listBuilt || key != m_listKey || copy != m_listRows;
    if (rebuilt) {
        m_listKey = key;
        m_listRows = std::move(copy);
        buildList(m_rows, matches);
    } else {
        moveBars();
        m_ages.follow();
    }
    frame.showPanel(PageFrame::PanelKind::Page);
    // A row's Stop or Retry rebuilds the list under the pointer, and only a new table needs the
    // pointer to enter it again.
    if (rebuilt && m_table) {
        // A row's Stop or Retry rebuilds the list under the pointer: the row now under it is the
        // hovered one, laid out first so that it is found where it will be drawn.
        m_table->updateLayout();
        if (m_table->rect().contains(m_table->mapFromGlobal(QCursor::pos())))
            zq::ui::reenterPointer(m_table);
    }
}

} // namespace quorin
