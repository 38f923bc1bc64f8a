// The Import page's elements (UI thread).
#include "pages/import_view.h"

#include <algorithm>

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>

#include "base/thread_owner.h"
#include "db/library_queries.h"
#include "kit/buttons.h"
#include "kit/chooser.h"
#include "kit/figures.h"
#include "kit/filter_box.h"
#include "kit/pills.h"
#include "kit/sections.h"
#include "kit/thumb_picture.h"
#include "kit/verdict.h"
#include "pages/dialogs.h"
#include "pages/import_list.h"
#include "pages/import_run.h"
#include "pages/live_rules.h"
#include "pages/page.h"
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

// Thumbnail widths for list rows and grid tiles. They also serve as the decode size and the side
// given to library thumbnails.
constexpr double LIST_THUMB = 64, GRID_THUMB = 176;

// Six columns: thumbnail 70, name taking the rest, pills 190, taken 150, size 90, kind 110. The
// heading row and every list row use this grid, so their columns line up.
Grid* importTableGrid()
{
    auto* grid = new Grid;
    grid->setColumnSpacing(12);
    grid->setColumns({GridLength::pixels(70), GridLength::star(), GridLength::pixels(190), GridLength::pixels(150),
                      GridLength::pixels(90), GridLength::pixels(110)});
    return grid;
}

// Elements are not Q_OBJECTs: findChildren<T> would match any widget, so the cast decides.
std::vector<TextBlock*> textsUnder(QWidget* root)
{
    std::vector<TextBlock*> found;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (auto* text = dynamic_cast<TextBlock*>(w))
            found.push_back(text);
    return found;
}

// A caption-styled text, secondary coloured unless another brush name is given.
TextBlock* caption(const QString& text, const char* brush = "TextFillColorSecondaryBrush")
{
    auto* block = new TextBlock(text);
    block->setStyle(themeStyle("CaptionTextBlockStyle"));
    block->setForeground(themeBrush(brush));
    return block;
}

Grid* statePill(const std::string& state)
{
    // The pill's kind and label both come from the state. Only "importing" is drawn in demibold,
    // to stand out while a run is going.
    Grid* pill = zq::kit::pill(static_cast<zq::kit::PillKind>(importStatePillKind(state)),
                               {{importStateLabel(state), nullptr}}, false, false);
    if (state == "importing")
        for (TextBlock* text : textsUnder(pill))
            text->setFontWeight(QFont::DemiBold);
    return pill;
}

// Said before the import of a file whose picture did not decode whole when its thumbnail was made.
Grid* damagedPill()
{
    Grid* pill = zq::kit::pill(zq::kit::PillKind::Alert, {{QString::fromUtf8("⚠ Damaged"), nullptr}}, false, false);
    pill->setToolTipText(DAMAGED_PICTURE_TIP);
    return pill;
}

// The figure's caption and value texts (made by the kit's figure maker, caption first).
void setStatCell(Grid* figures, int index, const QString& label, const QString& value)
{
    // A missing grid, an index past its cells, or a cell with fewer than two texts is left
    // unchanged.
    if (!figures || index >= figures->count())
        return;
    const std::vector<TextBlock*> texts = textsUnder(figures->at(index));
    if (texts.size() >= 2) {
        texts[0]->setText(label);
        texts[1]->setText(value);
    }
}

} // namespace

// With no shared card state the view uses its own, so the card's open form and tags survive
// rebuilds either way. Only references are kept: the list, runner, shown source and filter must
// outlive the view.
ImportView::ImportView(PageContext& context, const ImportList& list, const ImportRunner& runner,
                       const ImportShownSource& shown, zq::kit::FilterBox& filter, SessionCardState* sessionCard,
                       bool grid, ImportViewActions actions)
    : m_context(context),
      m_list(list),
      m_runner(runner),
      m_shown(shown),
      m_filter(filter),
      m_actions(std::move(actions)),
      m_grid(grid),
      m_sessionCard(sessionCard ? sessionCard : &m_ownCard)
{
}

void ImportView::leave()
{
    // Forgets the header and bar keys so the next paint of this mode rebuilds them even when
    // nothing it shows has changed.
    m_actionsKey.clear();
    m_barKey.clear();
}

void ImportView::buildIfNeeded()
{
    // Builds once, and again whenever the sources panel has gone.
    if (!m_built || !m_sourcesPanel)
        build();
}

void ImportView::build()
{
    PageFrame& frame = m_context.frame;
    StackPanel* pane = frame.pane(MODE_IMPORT);
    // The pane holds, in order, the sources panel, the session holder, the Filter card and the
    // Import card.
    pane->clear();
    m_sourcesPanel = new StackPanel;
    m_sourcesPanel->setSpacing(pane->spacing());
    pane->add(m_sourcesPanel);
    m_sessionHolder = new StackPanel;
    m_sessionHolder->setSpacing(pane->spacing());
    pane->add(m_sessionHolder);

    StackPanel* filterCard = zq::kit::titledCard(pane, "Filter");
    filterCard->add(m_filter.makeBox());
    m_chipsPanel = new StackPanel;
    m_chipsPanel->setSpacing(4);
    filterCard->add(m_chipsPanel);

    StackPanel* importCard = zq::kit::titledCard(pane, "Import");
    // titledCard puts its heading first; later paints retitle it.
    m_cardHeading = importCard->count() > 0 ? dynamic_cast<TextBlock*>(importCard->at(0)) : nullptr;
    m_totals = new StackPanel;
    m_totals->setSpacing(2);
    m_totalsHeadline = new TextBlock;
    m_totalsHeadline->setStyle(themeStyle("BodyStrongTextBlockStyle"));
    m_totals->add(m_totalsHeadline);
    m_progress = new ProgressBar;
    m_progress->setMargin({0, 2, 0, 6});
    m_totals->add(m_progress);
    m_figures = zq::kit::twoColumnGrid();
    m_figures->setRows({GridLength::automatic(), GridLength::automatic()});
    // Four figure cells in two rows of two: cell i goes to row i / 2, column i % 2, so cell 3 sits
    // at row 1, column 1.
    for (int i = 0; i < 4; ++i) {
        StackPanel* cell = zq::kit::figure(QString(), QString());
        cell->setGridPosition(i / 2, i % 2);
        m_figures->add(cell);
    }
    m_totals->add(m_figures);
    m_stopButton = Button::withText("Stop");
    m_stopButton->setLook(ButtonLook::Accent);
    m_stopButton->setMargin({0, 8, 0, 0});
    m_stopButton->setToolTipText("Stop importing. What has been imported stays");
    m_stopButton->onClick([this] { m_actions.stopImport(); });
    m_totals->add(m_stopButton);
    importCard->add(m_totals);

    // The band's first child is m_bandRow. paintBand checks for it there and adds its headings
    // after it.
    StackPanel* band = frame.band(MODE_IMPORT);
    band->clear();
    m_bandRowCount = new StackPanel(Orientation::Horizontal);
    m_bandRowCount->setSpacing(8);
    QStringList sorts;
    for (int i = 0; i < IMPORT_SORTS; ++i)
        sorts << importSortLabel(i);
    m_sortBox = new ComboBox(sorts);
    m_sortBox->setSelectedIndex(m_list.sort());
    m_sortBox->onSelectionChanged([this](int index) { m_actions.setSort(index); });
    StackPanel* sortRow = zq::kit::sortMenu(m_sortBox);
    sortRow->add(
        zq::kit::viewSwitch({"List", "Grid"}, m_grid ? 1 : 0, [this](int index) { m_actions.setGrid(index == 1); }));
    m_bandRow = zq::kit::withSidePane(m_bandRowCount, sortRow);
    band->add(m_bandRow);
    frame.body(MODE_IMPORT)->clear();

    // Every cache key is cleared because the elements were all remade: each paint afterward
    // rebuilds its part at least once.
    m_sourcesKey.clear();
    m_sessionKey.clear();
    m_chipsKey.clear();
    m_bandKey.clear();
    m_shownKey.clear();
    m_actionsKey.clear();
    m_barKey.clear();
    m_tiles.clear();
    m_built = true;
}

void ImportView::paintSources(const std::vector<ImportSourceEntry>& sources)
{
    // The key joins the chosen source with each entry's fields, using \x1e between entries and
    // \x1f between fields. The same key with a filled panel skips the rebuild, and a change of
    // chosen source alone still rebuilds the highlight.
    std::string key = m_shown.key;
    for (const ImportSourceEntry& e : sources)
        key += '\x1e' + e.key + '\x1f' + e.title.toStdString() + '\x1f' + e.state + '\x1f' + std::to_string(e.files) +
               '\x1f' + std::to_string(e.fresh) + '\x1f' + std::to_string(e.folders);
    if (key == m_sourcesKey && m_sourcesPanel->count() > 0)
        return;
    m_sourcesKey = key;
    m_sourcesPanel->clear();
    // Three groups in fixed order. Each source is listed under its own kind, and a group with none
    // shows its "none" text instead.
    const struct {
        ImportSourceKind kind;
        const char* title;
        const char* none;
    } groups[] = {{ImportSourceKind::Camera, "Cameras", "No camera attached."},
                  {ImportSourceKind::CardReader, "Card readers", "No card in a card reader."},
                  {ImportSourceKind::Folder, "Folders", "None added."}};
    for (const auto& group : groups) {
        StackPanel* card = zq::kit::titledCard(m_sourcesPanel, group.title);
        auto* content = new StackPanel;
        content->setSpacing(2);
        card->add(content);
        bool any = false;
        for (const ImportSourceEntry& e : sources) {
            if (e.kind != group.kind)
                continue;
            any = true;
            const bool chosen = e.key == m_shown.key;
            auto* entry = new Border;
            entry->setPadding({8, 5, 8, 6});
            // The negative side margins widen the highlight 6 px past the card's content on each
            // side, while the 8 px padding keeps the text near its place.
            entry->setMargin({-6, 0, -6, 0});
            entry->setCornerRadius(CornerRadius(4));
            entry->setBorderThickness(Thickness(1));
            entry->setBorderBrush(chosen ? themeBrush("AccentFillColorDefaultBrush") : solidBrush(Qt::transparent));
            entry->setBackground(chosen ? accentTint() : solidBrush(Qt::transparent));
            zq::kit::hoverable(entry, true, chosen, {});
            auto* grid = new Grid;
            grid->setColumns({GridLength::star(), GridLength::automatic()});
            auto* lines = new StackPanel;
            auto* title = new TextBlock(e.title);
            title->setStyle(themeStyle(chosen ? "BodyStrongTextBlockStyle" : "BodyTextBlockStyle"));
            title->setTrimming(TextTrimming::CharacterEllipsis);
            // A folder's tooltip shows its key instead of its title.
            title->setToolTipText(e.kind == ImportSourceKind::Folder ? utf8ToHstring(e.key) : e.title);
            lines->add(title);
            TextBlock* status =
                caption((e.subtitle.isEmpty() ? QString() : e.subtitle + QString::fromUtf8(" · ")) + sourceStatus(e));
            status->setTrimming(TextTrimming::CharacterEllipsis);
            lines->add(status);
            lines->setGridPosition(0, 0);
            grid->add(lines);
            const QString fresh = sourceNewText(e);
            if (!fresh.isEmpty()) {
                // The new count is accent coloured only when there are new objects; otherwise it
                // is drawn tertiary.
                TextBlock* count =
                    caption(fresh, e.fresh > 0 ? "AccentTextFillColorPrimaryBrush" : "TextFillColorTertiaryBrush");
                count->setVerticalAlignment(VAlign::Center);
                count->setGridPosition(0, 1);
                grid->add(count);
            }
            entry->setChild(grid);
            const std::string key = e.key;
            entry->onTapped([this, key](TapArgs&) { m_actions.selectSource(key); });
            content->add(entry);
        }
        if (!any)
            content->add(zq::kit::secondaryText(group.none));
        // The Folders group always ends with its add button, even when no folder is listed.
        if (group.kind == ImportSourceKind::Folder) {
            Button* add = Button::withText(QString::fromUtf8("Add a folder…"));
            add->setMargin({0, 6, 0, 0});
            add->setHorizontalAlignment(HAlign::Left);
            add->onClick([this] { m_actions.addFolder(); });
            content->add(add);
        }
    }
}

void ImportView::paintSessionCard()
{
    const zq::QueryRows current = m_context.queries.run(SessionRow::CURRENT_QUERY, {});
    const zq::QueryRows sessions = m_context.queries.run(SessionRow::QUERY, {});
    // Tags addable to the current session are asked for with its uuid, or with an empty one when
    // there is no current session.
    const zq::QueryRows addable = m_context.queries.run(
        SessionTagAddableRow::QUERY, {current.empty() ? std::string() : SessionRow::from(current.front()).uuid});
    std::string key =
        std::string(m_sessionCard->formOpen ? "form" : "") + "|" + (m_sessionCard->tagsOpen ? "tags" : "") + "|";
    for (const zq::QueryRows* rows : {&current, &sessions})
        for (const SessionRow& row : rowsOf<SessionRow>(*rows)) {
            // Not its photo count: the card does not show it, and imports change it all the time.
            key += row.uuid + '\x1f' + row.number + '\x1f' + row.name + '\x1f' + std::to_string(row.startedAt) +
                   '\x1f' + row.tags + '\x1e';
        }
    // The addable tags count toward the key only while the tags panel is open, because only then
    // are they shown.
    if (m_sessionCard->tagsOpen)
        for (const SessionTagAddableRow& row : rowsOf<SessionTagAddableRow>(addable))
            key += row.tag + '\x1f';
    // A library change does not rebuild the card under the photographer's typing, unless the card
    // itself asked for it.
    const bool typing = qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr;
    // The card is built the first time, and afterward only when its key changed and no line edit
    // has focus, unless the card asked for a rebuild. std::exchange honours that request once and
    // passes it on as focusTags.
    if (m_sessionKey.empty() || (key != m_sessionKey && (!typing || m_sessionRebuild))) {
        m_sessionKey = key;
        m_sessionHolder->clear();
        const bool focusTags = std::exchange(m_sessionRebuild, false);
        m_sessionLine = SessionCard(
            m_sessionHolder, *m_sessionCard, current, sessions, addable, focusTags,
            [this] {
                m_sessionKey.clear();
                m_context.dispatcher.post([this] {
                    if (m_context.mode() == MODE_IMPORT && !m_context.settingsShown())
                        m_context.showMode(MODE_IMPORT);
                });
            },
            [this] { m_sessionRebuild = true; });
    }
    // The current session is refreshed on every paint, rebuilt or not, so the started line below
    // keeps up with it.
    m_currentSession.reset();
    if (!current.empty())
        m_currentSession = SessionRow::from(current.front());
    paintSessionLine();
}

void ImportView::paintSessionLine()
{
    if (m_sessionLine && m_currentSession)
        m_sessionLine->setText(sessionStartedLine(*m_currentSession));
}

void ImportView::paintNothing()
{
    // Clears the header actions, bar and body together with their keys and tiles, so a source
    // appearing later rebuilds all of them.
    PageFrame& frame = m_context.frame;
    frame.statusText()->setText("Nothing to import from");
    frame.headerActions()->clear();
    m_actionsKey.clear();
    frame.actionBar()->clear();
    m_barKey.clear();
    frame.body(MODE_IMPORT)->clear();
    m_tiles.clear();
    m_shownKey.clear();
    frame.setPage(QString(), "Nothing to import from",
                  "Connect a camera, put a card in a card reader, or add a folder of photos.");
}

void ImportView::paintMessage(const SourceMessage& message)
{
    // The shown key is cleared so the list is rebuilt once the message gives way.
    m_context.frame.body(MODE_IMPORT)->clear();
    m_tiles.clear();
    m_shownKey.clear();
    m_context.frame.setPage(QString(), message.title, message.text);
}

void ImportView::paintHeader(const ImportSourceEntry& e)
{
    PageFrame& frame = m_context.frame;
    // Of a source that could not be read, why; "none new" would say that it was read.
    QString summary =
        m_shown.reading || !m_shown.unreadable.isEmpty() ? sourceStatus(e) : importSummary(m_list.counts());
    if (e.state == "stopped")
        summary += QString::fromUtf8(" · not all read");
    // Reads as "title · subtitle · summary", and the subtitle part is dropped when it is empty.
    frame.statusText()->setText(e.title + (e.subtitle.isEmpty() ? QString() : QString::fromUtf8(" · ") + e.subtitle) +
                                QString::fromUtf8(" · ") + summary);
    frame.statusDot()->setCollapsed(false);
    // The dot shows caution while reading, after a stopped read, or when the source is unreadable;
    // otherwise it shows success.
    frame.statusDot()->setBackground(themeBrush(m_shown.reading || e.state == "stopped" || !m_shown.unreadable.isEmpty()
                                                    ? "SystemFillColorCautionBrush"
                                                    : "SystemFillColorSuccessBrush"));

    // Header buttons depend only on the source and its kind: folders get Forget and every source
    // gets Read again. Other changes keep the same buttons.
    const std::string key = e.key + "|" + std::to_string(static_cast<int>(e.kind));
    if (key == m_actionsKey && frame.headerActions()->count() > 0)
        return;
    m_actionsKey = key;
    frame.headerActions()->clear();
    if (e.kind == ImportSourceKind::Folder) {
        Button* forget = Button::withText("Forget folder");
        forget->setToolTipText(
            "Take this folder off the list. Its photos in the library, and the folder itself, stay as they are");
        forget->onClick([this] { m_actions.forgetFolder(); });
        frame.headerActions()->add(forget);
    }
    Button* again = Button::withText("Read again");
    again->setToolTipText("List what is there again, and what is new");
    again->onClick([this] { m_actions.readAgain(); });
    frame.headerActions()->add(again);
}

void ImportView::paintBand()
{
    PageFrame& frame = m_context.frame;
    frame.bandHost()->setCollapsed(false);
    StackPanel* band = frame.band(MODE_IMPORT);
    const ImportChips& chips = m_list.chips();
    const size_t objects = m_list.objects().size(), visible = m_list.visibleRows().size();
    // The row and its headings are remade only when what they show changed.
    const bool filtered = !chips.empty() || !m_filter.typed().empty();
    // Example key for a filtered list of 12 shown out of 340 objects: "list|12|340|f|" followed by
    // each chip's kind and value.
    std::string key = std::string(m_grid ? "grid|" : "list|") + std::to_string(visible) + "|" +
                      std::to_string(objects) + "|" + (filtered ? "f|" : "|");
    for (const ImportChip& chip : chips)
        key += std::to_string(static_cast<int>(chip.kind)) + ":" + chip.value + '\x1f';
    // A grid band holds only the row; a list band holds the row and its headings. Any other layout
    // forces a rebuild even when the key matches.
    if (key == m_bandKey && band->count() == (m_grid ? 1 : 2) && band->at(0) == m_bandRow)
        return;
    m_bandKey = key;
    zq::kit::keepFirstChild(band, m_bandRow);
    if (!m_grid) {
        Grid* headings = importTableGrid();
        headings->setPadding({8, 0, 8, 6});
        const char* titles[] = {"Name", "", "Taken", "Size", "Kind"};
        // The titles fill columns 1 to 5. The thumbnail column is left untitled, and the pills
        // column's title is empty.
        for (int i = 0; i < 5; ++i) {
            TextBlock* title = caption(titles[i]);
            title->setGridPosition(0, i + 1);
            headings->add(title);
        }
        band->add(headings);
    }

    m_bandRowCount->clear();
    // The noun follows the total, so 12 shown out of 340 reads "12 of 340 photos".
    const QString noun = objects == 1 ? " photo" : " photos";
    TextBlock* count = zq::kit::secondaryText(
        (filtered ? withThousands(visible) + " of " + withThousands(objects) : withThousands(objects)) + noun);
    count->setVerticalAlignment(VAlign::Center);
    count->setWrapping(TextWrapping::NoWrap);
    m_bandRowCount->add(count);
    for (const ImportChip& chip : chips) {
        // Each pill's callback keeps its own copy of the chip to remove.
        const ImportChip kept = chip;
        Grid* pill = zq::kit::pill(
            zq::kit::PillKind::Card, {{importChipLabel(chip), nullptr}}, false, true,
            [this, kept] { m_actions.removeChip(kept); }, "Take this filter off");
        m_bandRowCount->add(pill);
    }
    // "Clear all" appears only with two or more chips; one chip is removed through its own pill.
    if (chips.size() > 1) {
        auto* clear = new Hyperlink("Clear all");
        clear->setVerticalAlignment(VAlign::Center);
        clear->onClick([this] { m_actions.clearChips(); });
        m_bandRowCount->add(clear);
    }
}

void ImportView::paintChips()
{
    const ImportChips& chips = m_list.chips();
    const ImportCounts& counts = m_list.counts();
    std::string key;
    for (const ImportChip& chip : chips)
        key += std::to_string(static_cast<int>(chip.kind)) + ":" + chip.value + '\x1f';
    key += "|";
    for (const auto& [state, n] : counts.states)
        key += state + "=" + std::to_string(n) + ",";
    for (const auto& [kind, n] : counts.kinds)
        key += kind + "=" + std::to_string(n) + ",";
    // Offers depend on the applied chips and on the state and kind counts only, so the same key
    // with a filled panel leaves the chips as they are.
    if (key == m_chipsKey && m_chipsPanel->count() > 0)
        return;
    m_chipsKey = key;
    m_chipsPanel->clear();
    const std::vector<ChipOffer> offers = importChipOffers(counts.states, counts.kinds);
    std::vector<QString> texts;
    for (const ChipOffer& offer : offers)
        texts.push_back(offer.label + " " + withThousands(offer.count));
    // chipLines gives each text a line index, and a new horizontal panel starts whenever the index
    // changes. Example: [0, 0, 1] makes two lines holding two chips and one chip.
    const std::vector<int> lines = chipLines(texts);
    StackPanel* line = nullptr;
    int lineIndex = -1;
    for (size_t i = 0; i < offers.size(); ++i) {
        if (lines[i] != lineIndex) {
            lineIndex = lines[i];
            line = new StackPanel(Orientation::Horizontal);
            line->setSpacing(4);
            m_chipsPanel->add(line);
        }
        const ImportChip chip = offers[i].chip;
        // A chip already applied is drawn tinted and bold, with a tooltip that offers to show
        // everything again.
        const bool kept = std::find(chips.begin(), chips.end(), chip) != chips.end();
        Grid* pill = zq::kit::pill(kept ? zq::kit::PillKind::Tinted : zq::kit::PillKind::Outline, {{texts[i], nullptr}},
                                   kept, true);
        if (kept)
            for (TextBlock* text : textsUnder(pill))
                text->setFontWeight(QFont::DemiBold);
        Button* button = zq::kit::flatButton(pill);
        button->setToolTipText(kept ? "Showing only these. Click to show all" : "Show only these");
        button->onClick([this, chip] { m_actions.setFilter(chip.kind, chip.value); });
        line->add(button);
    }
}

void ImportView::paintList(const ImportSourceEntry& e)
{
    StackPanel* body = m_context.frame.body(MODE_IMPORT);
    // While reading, the body holds only the reading panel. It is built once and afterward only
    // its count text changes.
    if (m_shown.reading) {
        if (!m_readingPanel || body->count() != 1 || body->at(0) != m_readingPanel) {
            body->clear();
            m_tiles.clear();
            m_readingPanel = new StackPanel(Orientation::Horizontal);
            m_readingPanel->setSpacing(12);
            m_readingText = new TextBlock;
            m_readingText->setStyle(themeStyle("BodyTextBlockStyle"));
            m_readingText->setForeground(themeBrush("TextFillColorSecondaryBrush"));
            m_readingText->setVerticalAlignment(VAlign::Center);
            m_readingPanel->add(m_readingText);
            Button* stop = Button::withText("Stop reading");
            stop->setToolTipText(
                "Stop here. What has been read so far is shown and can be imported; Read again reads the rest");
            stop->onClick([this] { m_actions.stopReading(); });
            m_readingPanel->add(stop);
            body->add(m_readingPanel);
        }
        m_readingText->setText(QString::fromUtf8("Reading what is there… ") + withThousands(e.files) +
                               (e.files == 1 ? " file so far" : " files so far"));
        // Clearing the shown key makes the list build again once reading ends.
        m_shownKey.clear();
        return;
    }
    // Rows and tiles are different elements: switching the view builds the list again.
    const std::string shownKey = (m_grid ? "grid|" : "list|") + m_list.listKey();
    if (shownKey != m_shownKey || body->count() == 0) {
        m_shownKey = shownKey;
        body->clear();
        m_readingPanel = nullptr;
        m_tiles.clear();
        // Counts how many times the list has been built.
        ++m_listsBuilt;
        const size_t visible = m_list.visibleRows().size();
        // An empty source and a filter that hides everything get different messages.
        if (m_list.objects().empty()) {
            body->add(zq::kit::secondaryText("No photos here."));
        } else if (visible == 0) {
            body->add(zq::kit::secondaryText("No photo here matches the filter."));
        } else {
            RowsRepeater* list = rowsRepeater(
                static_cast<int>(visible), m_grid, [this](int i) { return buildTile(i); },
                [this](Element* element) {
                    if (element && element->tag().canConvert<QString>())
                        m_tiles.erase(element->tag().toString().toStdString());
                });
            body->add(list);
        }
        return;
    }
    // The list itself is unchanged, so only the tiles already built are repainted.
    std::vector<std::string> keys;
    for (const auto& [key, tile] : m_tiles)
        keys.push_back(key);
    paintTiles(keys);
}

Element* ImportView::buildTile(int index)
{
    const ImportObjectRow* visible = m_list.visibleRow(index);
    // A row that is no longer visible still gets an element, an empty text, so the repeater has
    // something to place.
    if (!visible)
        return new TextBlock;
    const ImportObjectRow& row = *visible;
    Tile tile;
    auto* thumb = new Border;
    thumb->setCornerRadius(CornerRadius(2));
    thumb->setBackground(themeBrush("ControlFillColorSecondaryBrush"));
    auto* pills = new StackPanel(Orientation::Horizontal);
    pills->setSpacing(4);
    auto* frame = new Border;
    frame->setBorderThickness(Thickness(2));
    frame->setCornerRadius(CornerRadius(4));
    frame->setTag(QString::fromStdString(row.key));
    const QString name = importNameText(row);
    // No date is shown when the capture time is not positive.
    const QString taken = row.capturedAt > 0 ? dateTimeText(row.capturedAt) : QString();
    // A grid tile is 190 by 190. Its pills share the thumbnail's cell, laid over the picture's
    // bottom-left corner.
    if (m_grid) {
        thumb->setWidth(GRID_THUMB);
        thumb->setHeight(118);
        auto* over = new Grid;
        over->add(thumb);
        pills->setHorizontalAlignment(HAlign::Left);
        pills->setVerticalAlignment(VAlign::Bottom);
        pills->setMargin(Thickness(5));
        over->add(pills);
        auto* title = new TextBlock(name);
        title->setFontFamily("monospace");
        title->setStyle(themeStyle("CaptionTextBlockStyle"));
        title->setTrimming(TextTrimming::CharacterEllipsis);
        title->setToolTipText(name);
        auto* stack = new StackPanel;
        stack->setSpacing(4);
        stack->setPadding(Thickness(6));
        stack->add(over);
        stack->add(title);
        stack->add(caption(taken));
        frame->setWidth(190);
        frame->setHeight(190);
        frame->setHorizontalAlignment(HAlign::Left);
        frame->setVerticalAlignment(VAlign::Top);
        frame->setChild(stack);
    } else {
        // A list row uses the table grid: thumbnail in column 0, name in 1, pills in 2, then
        // taken, size and kind.
        thumb->setWidth(LIST_THUMB);
        thumb->setHeight(43);
        thumb->setHorizontalAlignment(HAlign::Left);
        thumb->setGridPosition(0, 0);
        pills->setVerticalAlignment(VAlign::Center);
        pills->setGridPosition(0, 2);
        Grid* grid = importTableGrid();
        grid->setPadding({6, 3, 6, 3});
        grid->add(thumb);
        TextBlock* title = zq::kit::monoText(name, 1, true, "TextFillColorPrimaryBrush");
        title->setToolTipText(name);
        grid->add(title);
        grid->add(pills);
        grid->add(zq::kit::monoText(taken, 3, false, "TextFillColorSecondaryBrush"));
        // The size shown includes the paired file's bytes.
        grid->add(zq::kit::monoText(byteSize(row.bytes + row.pairBytes), 4, false, "TextFillColorSecondaryBrush"));
        grid->add(zq::kit::monoText(importObjectKind(row), 5, false, "TextFillColorSecondaryBrush"));
        frame->setChild(grid);
    }
    const std::string key = row.key;
    frame->onTapped(
        [this, key](TapArgs&) { m_actions.tap(key, QApplication::keyboardModifiers() & Qt::ShiftModifier); });
    tile.frame = frame;
    tile.thumbBox = thumb;
    tile.pillBox = pills;
    // The tile is registered before paintTile, which looks it up by key.
    m_tiles[key] = tile;
    paintTile(key);
    return frame;
}

Border* ImportView::tileOf(const std::string& key) const
{
    const auto it = m_tiles.find(key);
    return it == m_tiles.end() ? nullptr : it->second.frame.data();
}

bool ImportView::tileHasPicture(const std::string& key) const
{
    const auto it = m_tiles.find(key);
    return it != m_tiles.end() && it->second.thumbShown;
}

void ImportView::paintTiles(const std::vector<std::string>& keys)
{
    for (const std::string& key : keys)
        paintTile(key);
}

void ImportView::paintTile(const std::string& key)
{
    const auto tileAt = m_tiles.find(key);
    const ImportObjectRow* visible = m_list.visibleRow(key);
    // Nothing is painted for a tile not yet built or a row that is no longer visible.
    if (tileAt == m_tiles.end() || !visible)
        return;
    Tile& tile = tileAt->second;
    if (!tile.frame || !tile.thumbBox || !tile.pillBox)
        return;
    const ImportObjectRow& row = *visible;
    const bool selected = m_list.selection().contains(key);
    tile.frame->setBorderBrush(selected ? themeBrush("AccentFillColorDefaultBrush") : solidBrush(Qt::transparent));
    tile.frame->setBackground(selected ? accentTint() : solidBrush(Qt::transparent));
    const bool dimmed = importStateDimmed(row.state);
    // The opacity effect is added or removed only when the dim state disagrees with whether an
    // effect is present, so repeated paints do not recreate it.
    if (dimmed != (tile.thumbBox->graphicsEffect() != nullptr)) {
        if (dimmed) {
            auto* effect = new QGraphicsOpacityEffect(tile.thumbBox);
            effect->setOpacity(0.45);
            tile.thumbBox->setGraphicsEffect(effect);
        } else {
            tile.thumbBox->setGraphicsEffect(nullptr);
        }
    }
    // Pills are remade only when the state changes, and a damaged mark found earlier is put back
    // after them.
    if (row.state != tile.paintedState) {
        tile.paintedState = row.state;
        tile.pillBox->clear();
        tile.pillBox->add(statePill(row.state));
        if (tile.damaged)
            tile.pillBox->add(damagedPill());
    }
    // A tile that already has its picture is not looked up again.
    if (tile.thumbShown)
        return;
    // The key carries the reading's stamp, so a new reading asks and decodes again.
    const std::string askKey = m_shown.stamp + "|" + key;
    // Bytes that would not decode are not decoded again on every paint; a new reading tries again.
    if (m_thumbUndecodable.contains(askKey))
        return;
    const zq::QueryRows rows = m_context.queries.run(ImportThumbnailRow::QUERY, {m_shown.key, key});
    const ImportThumbnailRow found = rows.empty() ? ImportThumbnailRow{} : ImportThumbnailRow::from(rows.front());
    const std::string& bytes = found.bytes;
    // No bytes, but a library thumbnail that exists on disk: that picture is used.
    if (bytes.empty() && !found.libraryThumbnail.empty() && zq::kit::pathExists(found.libraryThumbnail)) {
        // Imported, and the library has made its own: decoded off the UI thread by the image.
        const double side = m_grid ? GRID_THUMB : LIST_THUMB;
        tile.thumbBox->setChild(
            zq::kit::photoThumb(found.libraryThumbnail, side, m_grid ? 118 : 43, Stretch::Uniform, QString()));
        tile.thumbShown = true;
        return;
    }
    if (!bytes.empty()) {
        ++m_thumbDecodes;
        QImage image = zq::kit::thumbnailFromBytes(bytes, static_cast<int>(m_grid ? GRID_THUMB : LIST_THUMB));
        // A failed decode is remembered under the stamped key, and later paints skip this tile.
        if (image.isNull()) {
            m_thumbUndecodable.insert(askKey);
            return;
        }
        tile.thumbBox->setChild(new zq::kit::ThumbPicture(std::move(image)));
        tile.thumbShown = true;
        // The damaged mark is read from the thumbnail bytes, and added at most once per tile.
        if (!tile.damaged && zq::kit::thumbnailMarkedDamaged(bytes)) {
            tile.damaged = true;
            tile.pillBox->add(damagedPill());
        }
        return;
    }
    // Unsupported objects are never asked for, and each stamped key is asked at most once.
    if (row.state == "unsupported" || !m_thumbAsked.insert(askKey).second)
        return;
    m_thumbQueue.push_back(key);
    // One posted flush gathers every key queued during this pass into a single ask.
    if (m_flushPosted)
        return;
    m_flushPosted = true;
    m_context.dispatcher.post([this] { flushThumbnailAsks(); });
}

void ImportView::flushThumbnailAsks()
{
    m_context.uiThread.check("Import page");
    // The flag is cleared first, so keys queued after this point post a flush of their own.
    m_flushPosted = false;
    if (m_thumbQueue.empty() || m_shown.key.empty())
        return;
    // The queue is cleared after the move, because a moved-from vector is valid but not guaranteed
    // empty.
    std::vector<std::string> keys = std::move(m_thumbQueue);
    m_thumbQueue.clear();
    m_actions.askThumbnails(keys);
}

void ImportView::paintStats()
{
    // Nothing exists to paint before build().
    if (!m_totals)
        return;
    // importTotals derives the heading, headline, progress, stop button and the four figures from
    // the run, the current time, the list's take and whether anything is selected.
    const ImportTotals t = importTotals(m_runner.run(), importNowNanos(), !m_list.objects().empty(), m_list.take(),
                                        !m_list.selection().empty());
    m_stopButton->setCollapsed(!t.stopVisible);
    if (m_cardHeading)
        m_cardHeading->setText(t.heading);
    m_totalsHeadline->setText(t.headline);
    m_progress->setMaximum(t.progressMax);
    m_progress->setValue(t.progressValue);
    for (int i = 0; i < 4; ++i)
        setStatCell(m_figures, i, t.labels[i], t.values[i]);
}

void ImportView::paintBar()
{
    StackPanel* bar = m_context.frame.actionBar();
    const ImportBar b =
        importBar(m_runner.run(), m_shown.reading, m_shown.key, !m_list.objects().empty(), m_list.freshTake().count,
                  m_list.selection(), !m_filter.typed().empty(), m_shown.unreadable);
    // The bar's text and button row are built once, and again if either is gone or the bar was
    // emptied, as paintNothing does.
    if (!m_barText || !m_barButtons || bar->count() == 0) {
        bar->clear();
        m_barText = new TextBlock;
        m_barText->setVerticalAlignment(VAlign::Center);
        bar->add(m_barText);
        m_barButtons = new StackPanel(Orientation::Horizontal);
        m_barButtons->setSpacing(8);
        bar->add(m_barButtons);
        m_barKey.clear();
    }
    bar->setCollapsed(false);
    m_barText->setText(b.text);
    // Text is updated on every paint, but buttons are remade only when the bar's key changes.
    if (b.key == m_barKey && m_barButtons->count() > 0)
        return;
    m_barKey = b.key;
    m_barButtons->clear();
    // Buttons appear in a fixed order: Stop reading, import selected, import new, Stop.
    if (b.stopReading) {
        Button* stop = Button::withText("Stop reading");
        stop->setLook(ButtonLook::Accent);
        stop->setMinWidth(120);
        stop->setToolTipText(
            "Stop here. What has been read so far is shown and can be imported; Read again reads the rest");
        stop->onClick([this] { m_actions.stopReading(); });
        m_barButtons->add(stop);
    }
    if (!b.selectedButton.isEmpty()) {
        Button* selected = Button::withText(b.selectedButton);
        selected->onClick([this] { m_actions.importSelected(); });
        m_barButtons->add(selected);
    }
    if (!b.newButton.isEmpty()) {
        Button* fresh = Button::withText(b.newButton);
        fresh->setLook(ButtonLook::Accent);
        fresh->setMinWidth(140);
        fresh->setPadding({24, 9, 24, 10});
        fresh->setEnabled(b.newEnabled);
        fresh->onClick([this] { m_actions.importAllNew(); });
        m_barButtons->add(fresh);
    }
    if (b.stopImport) {
        Button* stop = Button::withText("Stop");
        stop->setLook(ButtonLook::Accent);
        stop->setMinWidth(120);
        stop->setToolTipText("Stop importing. What has been imported stays");
        stop->onClick([this] { m_actions.stopImport(); });
        m_barButtons->add(stop);
    }
}

} // namespace quorin
