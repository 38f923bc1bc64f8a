// The Photos page (UI thread).
#include "pages/photos_page.h"

#include <algorithm>

#include <QScrollBar>

#include "api/request_builders.h"
#include "base/thread_owner.h"
#include "db/library_queries.h"
#include "kit/buttons.h"
#include "kit/chooser.h"
#include "kit/figures.h"
#include "kit/filter_box.h"
#include "kit/photo.h"
#include "kit/sections.h"
#include "kit/verdict.h"
#include "pages/page_frame.h"
#include "pages/photo_dialogs.h"
#include "pages/verdicts.h"
#include "shell/window_settings.h"
#include "ui/controls.h"
#include "ui/dispatcher.h"
#include "ui/panels.h"
#include "ui/rows_repeater.h"
#include "ui/text.h"
#include "ui/text_formats.h"
#include "ui/theme.h"

namespace quorin {

using namespace zq::ui;

// The filter box's three hooks route typed text into a FILTER_TERM filter, let it remove the
// newest chip, and ask for a repaint. The stored sort is clamped into 0..PHOTO_SORTS-1 so a saved
// value out of range cannot pick a sort that does not exist.
PhotosPage::PhotosPage(PageContext& context, QWidget* window)
    : m_context(context),
      m_dialogs(context, window),
      m_filter(context.dispatcher, {.keep = [this](const std::string& typed) { setPhotoFilter(FILTER_TERM, typed); },
                                    .dropNewest = [this] { return dropNewestChip(); },
                                    .repaint = [this] { repaint(); }}),
      m_sort(std::clamp(context.values.photosSort(), 0, PHOTO_SORTS - 1)),
      m_grid(context.values.photosGrid()),
      m_list(context.previews, PANE_PHOTOS)
{
}

// The list header has no parent until buildList places it in the band, so nothing else would
// delete it if the page goes away first.
PhotosPage::~PhotosPage()
{
    dropUnplacedHeader();
}

// The header is deleted only while it is unparented. Once buildList has placed it, the frame's
// band owns it. build() also calls this, so rebuilding before any list was shown does not leave
// the previous header behind.
void PhotosPage::dropUnplacedHeader()
{
    // The list header waits outside the frame until the first list is built.
    if (m_listHeader && !m_listHeader->parentWidget())
        delete m_listHeader.data();
}

FrameKeep PhotosPage::keeps() const
{
    return frameKeep(MODE_PHOTOS, m_built);
}

// Clearing m_built makes the next show() call build() again, so the cards are made again with the
// new theme's styles.
void PhotosPage::themeChanged()
{
    m_context.uiThread.check("Photos page");
    m_built = false;
}

// The page re-shows itself only while Photos is the current mode and settings are not open.
// Otherwise, filter, sort and view changes take effect the next time the page is shown.
void PhotosPage::repaint()
{
    if (m_context.mode() == MODE_PHOTOS && !m_context.settingsShown())
        m_context.showMode(MODE_PHOTOS);
}

// Tells the filter box whether a chip was actually removed. With no chips it returns false and
// leaves everything as it is.
bool PhotosPage::dropNewestChip()
{
    if (m_filters.empty())
        return false;
    m_filters.pop_back();
    repaint();
    return true;
}

// togglePhotoFilter updates m_filters by kind and value, and the repaint re-runs the page query
// with the new filters.
void PhotosPage::setPhotoFilter(int kind, const std::string& value)
{
    m_context.uiThread.check("Photos page");
    togglePhotoFilter(m_filters, kind, value);
    repaint();
}

// A negative index or the current sort is ignored. A larger index is capped at the last sort; for
// example, 7 with five sorts becomes 4. The choice is saved before the repaint.
void PhotosPage::setSort(int sort)
{
    m_context.uiThread.check("Photos page");
    if (sort < 0 || sort == m_sort)
        return;
    m_sort = std::min(sort, PHOTO_SORTS - 1);
    m_context.values.writeNumber(setting::PHOTOS_SORT, static_cast<uint32_t>(m_sort));
    repaint();
}

// The view is saved and repainted. In show(), an empty Cull card is rebuilt when the view changes,
// because its hint names either the tiles or the Rating column.
void PhotosPage::setGrid(bool grid)
{
    m_context.uiThread.check("Photos page");
    m_grid = grid;
    m_context.values.writeFlag(setting::PHOTOS_VIEW, grid);
    repaint();
}

namespace {

// The same photos in the same places: with the same list key, nothing but the rows' own data
// can have changed, and the count line, the chips and the header stay as they are.
bool samePhotosInOrder(const std::vector<LibraryPageRow>& a, const std::vector<LibraryPageRow>& b)
{
    // Only ids are compared, and the four-iterator std::equal also requires equal lengths. A list
    // that grew or shrank therefore never counts as the same.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const LibraryPageRow& x, const LibraryPageRow& y) { return x.id == y.id; });
}

} // namespace

// Scans every row and keeps the last one whose id equals the selected id. Returns -1 when the
// selected id is not among the current rows.
int PhotosPage::selectedIndex() const
{
    int index = -1;
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].id == m_list.selectedId())
            index = static_cast<int>(i);
    return index;
}

// After the photo page closes, the row that was selected is selected again only if it is still
// listed.
void PhotosPage::photoClosed()
{
    m_context.uiThread.check("Photos page");
    if (selectedIndex() >= 0)
        m_list.selectRow(m_list.selectedId(), true);
}

// Keys that act on the table are live only once a list has been built and has rows. The width is 0
// until the repeater exists.
void PhotosPage::describeKeys(KeyContext& keys) const
{
    keys.photosTable = m_built && !m_rows.empty();
    keys.photosGrid = m_grid;
    keys.photosGridWidth = m_table ? m_table->width() : 0;
    keys.photosCount = static_cast<int>(m_rows.size());
    keys.selectedIndex = selectedIndex();
    keys.hasSelection = keys.selectedIndex >= 0;
}

// Handled commands return true even with no selected row, so the key is consumed without effect.
// Only commands not listed here return false.
bool PhotosPage::keyDown(const KeyDecision& decision)
{
    m_context.uiThread.check("Photos page");
    const int index = selectedIndex();
    const LibraryPageRow* row = index >= 0 ? &m_rows[static_cast<size_t>(index)] : nullptr;
    switch (decision.command) {
    case KeyCommand::Rate:
        if (row)
            m_context.verdicts.rate(row->id, static_cast<int>(row->rating), decision.value, Verdicts::Gesture::Key);
        return true;
    case KeyCommand::ToggleCull:
        if (row)
            m_context.verdicts.toggleCull(row->id, row->marked);
        return true;
    case KeyCommand::SelectRow:
        // The index comes from the key decision and is checked against the current rows before
        // use.
        if (decision.value >= 0 && decision.value < static_cast<int>(m_rows.size()))
            m_list.selectRow(m_rows[static_cast<size_t>(decision.value)].id, true);
        return true;
    case KeyCommand::OpenSelected:
        if (row) {
            // The ids are passed in display order, as the list the photo page steps through.
            std::vector<std::string> ids;
            for (const LibraryPageRow& r : m_rows)
                ids.push_back(r.id);
            m_context.openPhoto(row->id, std::move(ids));
        }
        return true;
    default:
        return false;
    }
}

// Makes the Filter, Photo and Cull cards and the unplaced list header. The cached marked and
// filter keys are reset so the next show() fills the new cull and filter panels instead of
// skipping them as unchanged.
void PhotosPage::build()
{
    PageFrame& frame = m_context.frame;
    dropUnplacedHeader();
    m_markedKey.reset();
    m_filterKey.reset();

    StackPanel* filterCard = zq::kit::titledCard(frame.pane(MODE_PHOTOS), "Filter");
    filterCard->add(m_filter.makeBox());
    m_filterMenu = new StackPanel(Orientation::Vertical);
    m_filterMenu->setSpacing(1);
    filterCard->add(m_filterMenu);

    Border* views = zq::kit::viewSwitch({"List", "Grid"}, m_grid ? 1 : 0, [this](int index) { setGrid(index == 1); });
    QStringList sorts;
    for (int i = 0; i < PHOTO_SORTS; ++i)
        sorts << photoSortLabel(i);
    m_sortBox = new ComboBox(sorts);
    m_sortBox->setSelectedIndex(m_sort);
    m_sortBox->onSelectionChanged([this](int index) { setSort(index); });
    StackPanel* sortRow = zq::kit::sortMenu(m_sortBox);
    sortRow->add(views);
    m_countPanel = new StackPanel(Orientation::Horizontal);
    // The count line and the sort row form the list header, which stays outside the frame until
    // buildList puts it in the band.
    m_listHeader = zq::kit::withSidePane(m_countPanel, sortRow);

    m_previewPanel = new StackPanel(Orientation::Vertical);
    m_previewPanel->setSpacing(4);
    zq::kit::titledCard(frame.pane(MODE_PHOTOS), "Photo")->add(m_previewPanel);
    // The Photos pane's preview draws into this panel from now on.
    m_context.previews.setPanel(PANE_PHOTOS, m_previewPanel);

    StackPanel* cull = zq::kit::titledCard(frame.pane(MODE_PHOTOS), "Cull");
    // titledCard puts its heading first; later paints retitle it.
    const QList<TextBlock*> texts = cull->findChildren<TextBlock*>(QString(), Qt::FindDirectChildrenOnly);
    m_cullHeading = texts.isEmpty() ? nullptr : texts.front();
    m_cullPanel = new StackPanel(Orientation::Vertical);
    m_cullPanel->setSpacing(2);
    cull->add(m_cullPanel);
}

void PhotosPage::buildCull(const std::vector<std::string>& marked)
{
    // Records the marks and the view this card was built for; show() compares them to decide
    // whether to rebuild it.
    m_markedKey = marked;
    m_cullGrid = m_grid;
    m_cullPanel->clear();
    if (marked.empty()) {
        if (m_cullHeading)
            m_cullHeading->setText(QString::fromUtf8("Cull · nothing marked"));
        // The grid has no Rating column: its tiles carry the mark.
        TextBlock* hint = zq::kit::secondaryText(
            QString::fromUtf8(m_grid ? "Mark photos with ✕ on their tiles to gather them here. Nothing is deleted "
                                       "until you choose to."
                                     : "Mark photos with ✕ in the Rating column to gather them here. Nothing is "
                                       "deleted until you choose to."));
        hint->setStyle(themeStyle("CaptionTextBlockStyle"));
        m_cullPanel->add(hint);
        return;
    }
    // withThousands groups the count, and the same string is used in the heading and both action
    // labels.
    const QString n = withThousands(marked.size());
    if (m_cullHeading)
        m_cullHeading->setText(QString::fromUtf8("Cull · ") + n + " marked");
    m_cullPanel->add(zq::kit::manageAction("Unmark all " + n, "Clears the marks. Nothing is deleted.", false, [this] {
        // The marks as they are now, not as the card last saw them.
        for (const LibraryMarkedRow& row : rowsOf<LibraryMarkedRow>(m_context.queries.run(LibraryMarkedRow::QUERY, {})))
            zq::sendSetCull(row.id, false);
    }));
    m_cullPanel->add(zq::kit::manageAction(
        "Delete all " + n + " and their files",
        "Every copy, on every device. No copy will exist anywhere; cannot be undone.", true, [this] {
            // The dialog gets the ids the card was built with, and a callback that re-reads the
            // marks when it needs the current ones.
            std::vector<std::string> ids = m_markedKey ? *m_markedKey : std::vector<std::string>{};
            m_dialogs.confirmDelete(std::move(ids), [this] {
                std::vector<std::string> now;
                for (const LibraryMarkedRow& row :
                     rowsOf<LibraryMarkedRow>(m_context.queries.run(LibraryMarkedRow::QUERY, {})))
                    now.push_back(row.id);
                return now;
            });
        }));
}

void PhotosPage::buildFilterMenu()
{
    // Saving the key first lets show() skip rebuilding the menu until the filters change.
    m_filterKey = photoFilterKey(m_filters);
    m_filterMenu->clear();
    // Each preset row shows as kept when a filter of its kind is present, and tapping it sends
    // that kind with an empty value.
    auto preset = [&](const char* label, int kind) {
        auto* text = new TextBlock(QString::fromUtf8(label));
        text->setStyle(themeStyle("BodyTextBlockStyle"));
        m_filterMenu->add(
            zq::kit::presetRow(text, keepsFilter(m_filters, kind), [this, kind] { setPhotoFilter(kind, ""); }));
    };
    preset("Marked for culling", FILTER_MARKED);
    preset("Not marked", FILTER_NOT_MARKED);
    preset("Unrated", FILTER_UNRATED);
    auto* stars = new StackPanel(Orientation::Horizontal);
    stars->setSpacing(8);
    auto* atLeast = new TextBlock("At least");
    atLeast->setStyle(themeStyle("BodyTextBlockStyle"));
    atLeast->setVerticalAlignment(VAlign::Center);
    stars->add(atLeast);
    // keptStars gives the kept star threshold, and 0 means none. The row shows as kept only above
    // 0.
    const int kept = keptStars(m_filters);
    stars->add(zq::kit::starRow(kept, "BodyTextBlockStyle",
                                [this](int n) { setPhotoFilter(FILTER_STARS, std::to_string(n)); }));
    // The row's own action does nothing, because the star row handles the taps itself.
    m_filterMenu->add(zq::kit::presetRow(stars, kept > 0, [] {}));
}

// Rebuilds the count line, the chips, the column header and the row repeater from scratch. show()
// calls this when the list key or the ids in order differ.
void PhotosPage::buildList(const std::vector<LibraryPageRow>& rows, int64_t matches, int64_t library)
{
    PageFrame& frame = m_context.frame;
    ++m_listsBuilt;
    // The header is kept as the band's first child, and anything after it, such as an old column
    // header, is dropped.
    zq::kit::keepFirstChild(frame.band(MODE_PHOTOS), m_listHeader);
    frame.body(MODE_PHOTOS)->clear();
    // The old repeater went with the body. The list drops its reference before the new rows are
    // set, so nothing reaches views that were cleared.
    m_table = nullptr;
    m_rows = rows;
    std::vector<PreviewPhoto> previews;
    for (const LibraryPageRow& row : m_rows)
        previews.push_back(photosPreviewPhoto(row));
    m_list.setRows(std::move(previews));
    m_list.setRepeater(nullptr);

    m_countPanel->clear();
    TextBlock* count = zq::kit::secondaryText(
        photoCountText(rows.size(), matches, library, m_sort, !m_filters.empty() || !m_filter.typed().empty()));
    count->setVerticalAlignment(VAlign::Center);
    count->setWrapping(TextWrapping::NoWrap);
    m_countPanel->add(count);
    for (const PhotoFilter& f : m_filters) {
        // Kind and value are copied because the chip's handler changes m_filters, which the loop
        // variable refers to.
        const int kind = f.kind;
        const std::string value = f.value;
        m_countPanel->add(zq::kit::filterChips(kind, value, [this, kind, value] {
            removePhotoFilter(m_filters, kind, value);
            repaint();
        }));
    }
    // "Clear all" appears only with two or more chips; a single chip is removed by its own
    // control.
    if (m_filters.size() > 1) {
        auto* clear = new Hyperlink("Clear all");
        clear->setVerticalAlignment(VAlign::Center);
        clear->onClick([this] {
            m_filters.clear();
            repaint();
        });
        m_countPanel->add(clear);
    }

    if (!m_grid) {
        Grid* header = zq::kit::photoTableGrid();
        // The rows' cells start where the header's do, but the rows sit in the page's scroller,
        // which keeps its bar's width free, and end inside their outline and padding: the header's
        // star columns get the same room only when it leaves that much free on the right.
        const double bar = frame.pageScroller()->verticalScrollBar()->sizeHint().width();
        // The 6 matches the rows' outline and padding, which the negative margin below shifts
        // left. For example, with a 12-pixel bar, 18 is left free on the right.
        header->setPadding({0, 0, 6 + bar, 0});
        std::vector<zq::kit::ColumnTitle> titles;
        for (int column = 0; column < PHOTO_COLUMNS; ++column) {
            const PhotoColumnHeader h = photoColumnHeader(column, m_sort);
            titles.push_back({h.title, h.tapSort});
        }
        frame.band(MODE_PHOTOS)->add(zq::kit::columnHeader(header, titles, [this](int tap) {
            // Setting the combo's index fires its selection handler, which calls setSort. setSort
            // is called directly only when there is no combo.
            if (m_sortBox)
                m_sortBox->setSelectedIndex(tap);
            else
                setSort(tap);
        }));
    }

    if (rows.empty()) {
        frame.body(MODE_PHOTOS)->add(zq::kit::secondaryText(noMatchText(m_filters, m_filter.typed())));
    } else {
        std::vector<std::string> tagFilters;
        for (const PhotoFilter& f : m_filters)
            if (f.kind == FILTER_TAG)
                tagFilters.push_back(f.value);
        zq::kit::PhotoHooks hooks;
        hooks.filterBy = [this](const std::string& tag) { setPhotoFilter(FILTER_TAG, tag); };
        hooks.hover = [this](const std::string& id, bool entered) { m_list.hover(id, entered); };
        hooks.keep = [this](const std::string& id) { m_list.selectRow(id, false); };
        hooks.isKept = [this](const std::string& id) { return id == m_list.selectedId(); };
        hooks.open = [this](const std::string& id) {
            std::vector<std::string> ids;
            for (const LibraryPageRow& r : m_rows)
                ids.push_back(r.id);
            m_context.openPhoto(id, std::move(ids));
        };
        hooks.rate = [this](const std::string& id, int painted, int chosen) {
            m_context.verdicts.rate(id, painted, chosen, Verdicts::Gesture::Star);
        };
        hooks.toggleCull = [this](const std::string& id, bool painted) { m_context.verdicts.toggleCull(id, painted); };
        const bool grid = m_grid;
        // The repeater makes row views on demand by index. Each new view is registered with
        // m_list, and dropped through the second callback when the repeater releases it.
        m_table = rowsRepeater(
            static_cast<int>(m_rows.size()), grid,
            [this, grid, hooks, tagFilters](int i) -> Element* {
                // An index outside the rows gets an empty text block instead of reading past
                // m_rows.
                if (i < 0 || i >= static_cast<int>(m_rows.size()))
                    return new TextBlock;
                const LibraryPageRow& row = m_rows[static_cast<size_t>(i)];
                Border* element =
                    grid ? zq::kit::photoCard(row, hooks) : zq::kit::photoRow(row, tagFilters, hooks, &m_ages);
                // A view made after the selection was set is painted selected at creation, because
                // selectRow may have run before this view existed.
                if (row.id == m_list.selectedId())
                    zq::kit::paintPhotoSelected(element, true);
                m_list.addView(row.id, element);
                return element;
            },
            [this](Element* element) { m_list.dropView(element); });
        if (!grid)
            m_table->setMargin({-6, 0, 0, 0});
        m_list.setRepeater(m_table);
        frame.body(MODE_PHOTOS)->add(m_table);
    }

    m_built = true;
    std::string selection = m_list.selectedId();
    // A selection whose photo is no longer listed is cleared, so the preview does not keep showing
    // a photo that is not in the list.
    if (std::none_of(m_rows.begin(), m_rows.end(), [&](const LibraryPageRow& r) { return r.id == selection; }))
        selection.clear();
    // The hovered views were rebuilt, so the old hover is ended before the selection is repainted.
    m_list.hover(m_list.hoveredId(), false);
    m_list.selectRow(selection, false);
}

// Requires rows to have the same length and the same ids in the same order as m_rows, which show()
// checks with samePhotosInOrder first. Only rows whose data changed are moved in and have their
// views rebuilt.
void PhotosPage::patchRows(std::vector<LibraryPageRow>& rows)
{
    // The preview follows the hovered photo, or the selected one when nothing is hovered.
    const std::string& previewed = m_list.hoveredId().empty() ? m_list.selectedId() : m_list.hoveredId();
    bool previewChanged = false;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] == m_rows[i])
            continue;
        m_rows[i] = std::move(rows[i]);
        m_list.setRow(i, photosPreviewPhoto(m_rows[i]));
        previewChanged = previewChanged || m_rows[i].id == previewed;
        ++m_rowsPatched;
        if (m_table)
            m_table->rebuildRow(static_cast<int>(i));
    }
    // The preview is redrawn only if the photo it shows was among the changed rows.
    if (previewChanged)
        m_list.preview();
}

void PhotosPage::show()
{
    m_context.uiThread.check("Photos page");
    PageFrame& frame = m_context.frame;
    if (!m_built)
        build();

    // The three reads run in order, each only if the ones before succeeded. A skipped read is an
    // empty result that is not ok, so one check covers all three.
    const zq::QueryResult page =
        m_context.queries.tryRun(LibraryPageRow::QUERY, libraryPageArguments(m_filters, m_filter.typed(), m_sort));
    const zq::QueryResult count = page.ok() ? m_context.queries.tryRun(LibraryCountRow::QUERY, {}) : zq::QueryResult{};
    const zq::QueryResult marked =
        page.ok() && count.ok() ? m_context.queries.tryRun(LibraryMarkedRow::QUERY, {}) : zq::QueryResult{};
    if (!page.ok() || !count.ok() || !marked.ok()) {
        // A failed read is not an empty library: what the page shows stays, with the reason.
        m_queryError = !page.ok() ? page.error : !count.ok() ? count.error : marked.error;
        frame.statusDot()->setBackground(themeBrush("SystemFillColorCriticalBrush"));
        frame.statusDot()->setCollapsed(false);
        frame.statusText()->setText("Could not read the library: " + utf8ToHstring(m_queryError));
        // The error page replaces the content only when no list was built or it had no rows.
        // Otherwise the old list stays, with the reason in the status line.
        if (!m_built || m_rows.empty())
            frame.setPage(QString(QChar(0x26A0)), "Could not read the library", utf8ToHstring(m_queryError));
        else
            frame.showPanel(PageFrame::PanelKind::Page);
        return;
    }
    m_queryError.clear();

    std::vector<LibraryPageRow> rows = rowsOf<LibraryPageRow>(page.rows);
    for (const LibraryPageRow& row : rows)
        m_context.verdicts.painted(row.id, static_cast<int>(row.rating), row.marked);
    // Every row carries the total number of matches, so the first row is enough, and an empty page
    // means 0.
    const int64_t matches = rows.empty() ? 0 : rows.front().matches;
    const int64_t library = count.rows.empty() ? 0 : LibraryCountRow::from(count.rows.front()).photos;
    std::vector<std::string> markedIds;
    for (const LibraryMarkedRow& row : rowsOf<LibraryMarkedRow>(marked.rows))
        markedIds.push_back(row.id);

    // An empty Cull card is also rebuilt when the view changed, since its hint depends on the
    // view.
    if (!m_markedKey || *m_markedKey != markedIds || (markedIds.empty() && m_cullGrid != m_grid))
        buildCull(markedIds);
    if (!m_filterKey || *m_filterKey != photoFilterKey(m_filters))
        buildFilterMenu();

    if (library > 0) {
        frame.bandHost()->setCollapsed(false);
        // The count line and the no-match line also read the typed text, which the list key leaves
        // out: typing on with the same rows (or none) would leave them stale.
        QString said =
            photoCountText(rows.size(), matches, library, m_sort, !m_filters.empty() || !m_filter.typed().empty());
        if (rows.empty())
            said += "|" + noMatchText(m_filters, m_filter.typed());
        // The key joins the filters, sort, view, match count, library size and the text shown. Any
        // change in these rebuilds the list, while the same key with the same ids only patches
        // changed rows.
        const std::string key =
            photoListKey(photoFilterKey(m_filters), m_sort, m_grid, matches, library) + "|" + said.toStdString();
        // Before the first list, or after the empty-library reset cleared the key, a list is
        // always built.
        const bool wasBuilt = m_built && !m_listKey.empty();
        if (!wasBuilt || key != m_listKey || !samePhotosInOrder(rows, m_rows))
            buildList(rows, matches, library);
        else if (rows != m_rows)
            patchRows(rows);
        m_ages.follow();
        m_listKey = key;
        frame.showPanel(PageFrame::PanelKind::Page);
        return;
    }
    // With no photos, the page drops its rows, repeater and built state, so the next show() with
    // photos builds the cards again.
    m_built = false;
    m_listKey.clear();
    m_rows.clear();
    m_list.setRows({});
    m_list.setRepeater(nullptr);
    m_table = nullptr;
    frame.body(MODE_PHOTOS)->clear();
    m_list.preview();
    frame.setPage(QString(), "No photos yet",
                  "Photos taken here, and photos pulled from your other devices, both land in this table.");
}

} // namespace quorin
