// The Import page (UI thread; the drive watch's scans run on its own thread).
#include "pages/import_page.h"

#include <algorithm>

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>

#include "api/request_builders.h"
#include "base/platform.h"
#include "base/thread_owner.h"
#include "db/library_queries.h"
#include "kit/buttons.h"
#include "kit/chooser.h"
#include "kit/figures.h"
#include "kit/filter_box.h"
#include "kit/folder_picker.h"
#include "kit/pills.h"
#include "kit/sections.h"
#include "kit/thumb_picture.h"
#include "kit/verdict.h"
#include "pages/dialogs.h"
#include "pages/drive_watch.h"
#include "pages/import_dialog.h"
#include "pages/page_frame.h"
#include "shell/core_host.h"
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

namespace {

constexpr double LIST_THUMB = 64, GRID_THUMB = 176;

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

TextBlock* caption(const QString& text, const char* brush = "TextFillColorSecondaryBrush")
{
    auto* block = new TextBlock(text);
    block->setStyle(themeStyle("CaptionTextBlockStyle"));
    block->setForeground(themeBrush(brush));
    return block;
}

Grid* statePill(const std::string& state)
{
    Grid* pill = zq::kit::pill(static_cast<zq::kit::PillKind>(importStatePillKind(state)),
                               {{importStateLabel(state), nullptr}}, false, false);
    if (state == "importing")
        for (TextBlock* text : textsUnder(pill))
            text->setFontWeight(QFont::DemiBold);
    return pill;
}

// The figure's caption and value texts (made by the kit's figure maker, caption first).
void setStatCell(Grid* figures, int index, const QString& label, const QString& value)
{
    if (!figures || index >= figures->count())
        return;
    const std::vector<TextBlock*> texts = textsUnder(figures->at(index));
    if (texts.size() >= 2) {
        texts[0]->setText(label);
        texts[1]->setText(value);
    }
}

std::vector<SessionRow> sessionRows(zq::LibraryQueries& queries, std::string_view query)
{
    return rowsOf<SessionRow>(queries.run(query, {}));
}

} // namespace

ImportPage::ImportPage(PageContext& context, QWidget* window, SessionCardState* sessionCard, ImportSeams seams)
    : m_context(context),
      m_window(window),
      m_seams(std::move(seams)),
      m_sessionCard(sessionCard ? sessionCard : &m_ownCard),
      m_filter(context.dispatcher,
               {.keep = [this](const std::string& typed) { SetImportFilter(ImportChipKind::Text, typed); },
                .dropNewest = [this] { return dropNewestChip(); },
                .repaint = [this] { repaint(); }}),
      m_grid(context.values.importGrid())
{
    m_watch = std::make_unique<DriveWatch>(m_seams.cards);
    m_watchTimer = new Timer(window);
    m_watchTimer->setInterval(m_seams.watchInterval);
    m_watchTimer->setRepeating(true);
    m_watchTimer->onTick([this] { WatchDrives(); });
    m_watchTimer->start();
    m_watch->poke();
}

ImportPage::~ImportPage()
{
    if (m_watchTimer)
        m_watchTimer->stop();
}

FrameKeep ImportPage::keeps() const
{
    return frameKeep(MODE_IMPORT, m_built);
}

void ImportPage::themeChanged()
{
    m_context.uiThread.check("Import page");
    m_built = false;
}

void ImportPage::leave()
{
    // Another page paints over the header's actions and the bar: both are made again on return.
    m_actionsKey.clear();
    m_barKey.clear();
}

Dialog* ImportPage::dialog() const
{
    return m_dialog;
}

int64_t ImportPage::steadyNanos() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(zq::ui::clock().steadyNow().time_since_epoch()).count();
}

void ImportPage::repaint()
{
    if (m_context.mode() == MODE_IMPORT && !m_context.settingsShown())
        m_context.showMode(MODE_IMPORT);
}

bool ImportPage::dropNewestChip()
{
    if (m_chips.empty())
        return false;
    m_chips.pop_back();
    repaint();
    return true;
}

void ImportPage::postRepaint()
{
    if (m_repaintPosted)
        return;
    m_repaintPosted = true;
    m_context.dispatcher.post([this] {
        m_repaintPosted = false;
        repaint();
    });
}

std::optional<ImportCamera> ImportPage::currentCamera() const
{
    const std::optional<TetheredCamera> camera = m_context.core.currentCamera();
    if (!camera)
        return std::nullopt;
    const zq::QueryRows rows = m_context.queries.run(CameraRow::QUERY, {std::to_string(camera->cameraRowId)});
    if (rows.empty())
        return std::nullopt;
    const CameraRow row = CameraRow::from(rows.front());
    return ImportCamera{row.id, row.model};
}

std::optional<int32_t> ImportPage::cameraDevice() const
{
    const std::optional<TetheredCamera> camera = m_context.core.currentCamera();
    return camera ? std::optional<int32_t>(camera->device) : std::nullopt;
}

bool ImportPage::isCardVolume(const std::string& key) const
{
    return std::any_of(m_cardVolumes.begin(), m_cardVolumes.end(), [&](const CardVolume& v) { return v.root == key; });
}

void ImportPage::WatchDrives()
{
    m_context.uiThread.check("Import page");
    std::optional<std::vector<zq::kit::CardMount>> found = m_watch->take();
    m_watch->poke();
    if (!found)
        return;
    std::vector<CardVolume> now;
    for (const zq::kit::CardMount& card : *found)
        now.push_back({card.root, card.label});
    if (now == m_cardVolumes)
        return;
    const bool scan = m_context.values.importScanOnAttach();
    for (const CardVolume& volume : now) {
        if (isCardVolume(volume.root) || !scan)
            continue;
        m_sourcesRead.insert(volume.root);
        zq::sendScanFiles(volume.root, true);
    }
    for (const CardVolume& volume : m_cardVolumes)
        if (std::none_of(now.begin(), now.end(), [&](const CardVolume& v) { return v.root == volume.root; }))
            m_sourcesRead.erase(volume.root);
    m_cardVolumes = std::move(now);
    repaint();
}

void ImportPage::AddImportFolder()
{
    m_context.uiThread.check("Import page");
    zq::kit::pickFolder(m_window, std::string(zq::pathToUtf8(m_context.core.defaultPhotoFolder().parent_path()).view()),
                        [this, alive = QPointer<QWidget>(m_window)](std::optional<std::string> folder) {
                            if (!alive || !folder || folder->empty())
                                return;
                            m_sourcesRead.insert(*folder);
                            zq::sendScanFiles(*folder, false);
                            m_sourceKey = *folder;
                            m_pickedFolder = *folder;
                            m_selection.clear();
                            m_context.frame.setNotice(QString());
                            repaint();
                        });
}

void ImportPage::SelectSource(const std::string& key)
{
    m_context.uiThread.check("Import page");
    if (key == m_sourceKey)
        return;
    m_sourceKey = key;
    m_selection.clear();
    m_thumbQueue.clear();
    if (!m_run.running)
        m_run.shown = false;
    postRepaint();
}

void ImportPage::ForgetFolder()
{
    m_context.uiThread.check("Import page");
    if (m_sourceKey.empty())
        return;
    zq::sendForgetFileSource(m_sourceKey);
    m_sourceKey.clear();
    m_selection.clear();
}

void ImportPage::ReadAgain()
{
    m_context.uiThread.check("Import page");
    if (m_sourceKey.rfind("camera:", 0) == 0) {
        if (const auto device = cameraDevice())
            zq::sendReadCard(*device);
        return;
    }
    if (!m_sourceKey.empty())
        zq::sendScanFiles(m_sourceKey, isCardVolume(m_sourceKey));
}

void ImportPage::StopReading()
{
    m_context.uiThread.check("Import page");
    if (m_sourceKey.empty())
        return;
    if (m_sourceKey.rfind("camera:", 0) == 0) {
        if (const auto device = cameraDevice())
            zq::sendStopCard(*device);
        return;
    }
    zq::sendStopFiles(m_sourceKey);
}

void ImportPage::StopImport()
{
    m_context.uiThread.check("Import page");
    if (!m_run.running)
        return;
    if (m_run.source.rfind("camera:", 0) == 0) {
        if (const auto device = cameraDevice())
            zq::sendStopCard(*device);
    } else {
        zq::sendStopFiles(m_run.source);
    }
    m_run.running = false;
    m_run.end = steadyNanos();
    m_run.sessionRequest = 0;
    postRepaint();
}

void ImportPage::SetImportFilter(ImportChipKind kind, const std::string& value)
{
    m_context.uiThread.check("Import page");
    setImportFilter(m_chips, kind, value);
    repaint();
}

void ImportPage::setSort(int sort)
{
    m_context.uiThread.check("Import page");
    if (sort < 0 || sort == m_sort)
        return;
    m_sort = std::min(sort, IMPORT_SORTS - 1);
    repaint();
}

void ImportPage::setGrid(bool grid)
{
    m_context.uiThread.check("Import page");
    m_grid = grid;
    m_context.values.writeFlag(setting::IMPORT_VIEW, grid);
    repaint();
}

void ImportPage::tapObject(const std::string& key, bool shift)
{
    m_context.uiThread.check("Import page");
    if (!m_visibleIndex.contains(key))
        return;
    for (const std::string& changed : tapImportObject(m_selection, m_anchor, visibleRows(), key, shift))
        PaintImportTile(changed);
    PaintImportBar();
    PaintImportStats();
}

void ImportPage::importSelected()
{
    AskImport(std::vector<std::string>(m_selection.begin(), m_selection.end()));
}

void ImportPage::importAllNew()
{
    AskImport(importAllNewKeys(m_objects, m_chips));
}

// ---- the paint ----

void ImportPage::build()
{
    PageFrame& frame = m_context.frame;
    StackPanel* pane = frame.pane(MODE_IMPORT);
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
    m_stopButton->onClick([this] { StopImport(); });
    m_totals->add(m_stopButton);
    importCard->add(m_totals);

    StackPanel* band = frame.band(MODE_IMPORT);
    band->clear();
    m_bandRowCount = new StackPanel(Orientation::Horizontal);
    m_bandRowCount->setSpacing(8);
    QStringList sorts;
    for (int i = 0; i < IMPORT_SORTS; ++i)
        sorts << importSortLabel(i);
    m_sortBox = new ComboBox(sorts);
    m_sortBox->setSelectedIndex(m_sort);
    m_sortBox->onSelectionChanged([this](int index) { setSort(index); });
    StackPanel* sortRow = zq::kit::sortMenu(m_sortBox);
    sortRow->add(zq::kit::viewSwitch({"List", "Grid"}, m_grid ? 1 : 0, [this](int index) { setGrid(index == 1); }));
    m_bandRow = zq::kit::withSidePane(m_bandRowCount, sortRow);
    band->add(m_bandRow);
    frame.body(MODE_IMPORT)->clear();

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

void ImportPage::show()
{
    m_context.uiThread.check("Import page");
    PageFrame& frame = m_context.frame;
    if (!m_built || !m_sourcesPanel)
        build();

    const std::vector<ImportSourceRow> rows =
        rowsOf<ImportSourceRow>(m_context.queries.run(ImportSourceRow::QUERY, {}));
    const std::optional<ImportCamera> camera = currentCamera();
    m_sources = importSourceList(camera, m_cardVolumes, rows);
    if (!m_pickedFolder.empty()) {
        // A folder the core refuses never joins the list: say so instead of dropping it silently.
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const ImportSourceRow& r) { return r.source == m_pickedFolder; });
        if (row != rows.end() && row->state == "unsupported") {
            frame.setNotice(QString::fromUtf8("Quorin cannot read “") + folderTitle(m_pickedFolder) +
                            QString::fromUtf8("”: it is missing, a link, or inside Quorin’s own photo folder."));
            m_pickedFolder.clear();
        } else if (row != rows.end() && row->state != "scanning" && !row->state.empty()) {
            m_pickedFolder.clear();
        }
    }
    if (camera) {
        const std::string key = "camera:" + camera->id;
        if (m_sourcesRead.insert(key).second)
            if (const auto device = cameraDevice())
                zq::sendReadCard(*device);
    }
    for (const CardVolume& card : m_cardVolumes)
        if (m_sourcesRead.insert(card.root).second)
            zq::sendScanFiles(card.root, true);

    auto selected = std::find_if(m_sources.begin(), m_sources.end(),
                                 [&](const ImportSourceEntry& e) { return e.key == m_sourceKey; });
    if (selected == m_sources.end() && !m_sources.empty()) {
        selected = m_sources.begin();
        m_sourceKey = selected->key;
        m_selection.clear();
    }
    if (selected != m_sources.end() && selected->kind == ImportSourceKind::Folder &&
        m_sourcesRead.insert(selected->key).second)
        zq::sendScanFiles(selected->key, false);

    buildSources();
    paintSessionCard();

    if (m_sources.empty()) {
        m_sourceKey.clear();
        m_objects.clear();
        m_objectIndex.clear();
        m_visibleAt.clear();
        m_visibleIndex.clear();
        m_objectsKey.clear();
        m_freshValid = false;
        frame.statusText()->setText("Nothing to import from");
        frame.headerActions()->clear();
        m_actionsKey.clear();
        frame.actionBar()->clear();
        m_barKey.clear();
        frame.body(MODE_IMPORT)->clear();
        m_tiles.clear();
        m_shownKey.clear();
        frame.SetPage(QString(), "Nothing to import from",
                      "Connect a camera, put a card in a card reader, or add a folder of photos.");
        return;
    }

    const ImportSourceEntry entry = *selected;
    m_reading = entry.state == "scanning" || entry.state.empty();
    m_sourceStamp = entry.key + "|" + entry.readStamp;
    loadObjects(entry);
    TrackImport();
    PaintImportStats();
    paintHeader(entry);
    PaintImportBar();

    if (const std::optional<SourceMessage> message = sourceMessage(entry)) {
        frame.body(MODE_IMPORT)->clear();
        m_tiles.clear();
        m_shownKey.clear();
        frame.SetPage(QString(), message->title, message->text);
        return;
    }
    paintBand();
    paintChips();
    paintList(entry);
    frame.ShowPanel(PageFrame::PanelKind::Page);
}

void ImportPage::buildSources()
{
    std::string key = m_sourceKey;
    for (const ImportSourceEntry& e : m_sources)
        key += '\x1e' + e.key + '\x1f' + e.title.toStdString() + '\x1f' + e.state + '\x1f' + std::to_string(e.files) +
               '\x1f' + std::to_string(e.fresh) + '\x1f' + std::to_string(e.folders);
    if (key == m_sourcesKey && m_sourcesPanel->count() > 0)
        return;
    m_sourcesKey = key;
    m_sourcesPanel->clear();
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
        for (const ImportSourceEntry& e : m_sources) {
            if (e.kind != group.kind)
                continue;
            any = true;
            const bool chosen = e.key == m_sourceKey;
            auto* entry = new Border;
            entry->setPadding({8, 5, 8, 6});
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
                TextBlock* count =
                    caption(fresh, e.fresh > 0 ? "AccentTextFillColorPrimaryBrush" : "TextFillColorTertiaryBrush");
                count->setVerticalAlignment(VAlign::Center);
                count->setGridPosition(0, 1);
                grid->add(count);
            }
            entry->setChild(grid);
            const std::string key = e.key;
            entry->onTapped([this, key](TapArgs&) { SelectSource(key); });
            content->add(entry);
        }
        if (!any)
            content->add(zq::kit::secondaryText(group.none));
        if (group.kind == ImportSourceKind::Folder) {
            Button* add = Button::withText(QString::fromUtf8("Add a folder…"));
            add->setMargin({0, 6, 0, 0});
            add->setHorizontalAlignment(HAlign::Left);
            add->onClick([this] { AddImportFolder(); });
            content->add(add);
        }
    }
}

void ImportPage::paintSessionCard()
{
    const zq::QueryRows current = m_context.queries.run(SessionRow::CURRENT_QUERY, {});
    const zq::QueryRows sessions = m_context.queries.run(SessionRow::QUERY, {});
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
    if (m_sessionCard->tagsOpen)
        for (const SessionTagAddableRow& row : rowsOf<SessionTagAddableRow>(addable))
            key += row.tag + '\x1f';
    // A library change does not rebuild the card under the photographer's typing, unless the card
    // itself asked for it.
    const bool typing = qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr;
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
    if (m_sessionLine && !current.empty())
        m_sessionLine->setText(sessionStartedLine(SessionRow::from(current.front())));
}

void ImportPage::paintHeader(const ImportSourceEntry& e)
{
    PageFrame& frame = m_context.frame;
    QString summary = m_reading ? sourceStatus(e) : importSummary(m_counts);
    if (e.state == "stopped")
        summary += QString::fromUtf8(" · not all read");
    frame.statusText()->setText(e.title + (e.subtitle.isEmpty() ? QString() : QString::fromUtf8(" · ") + e.subtitle) +
                                QString::fromUtf8(" · ") + summary);
    frame.statusDot()->setCollapsed(false);
    frame.statusDot()->setBackground(
        themeBrush(m_reading || e.state == "stopped" ? "SystemFillColorCautionBrush" : "SystemFillColorSuccessBrush"));

    const std::string key = e.key + "|" + std::to_string(static_cast<int>(e.kind));
    if (key == m_actionsKey && frame.headerActions()->count() > 0)
        return;
    m_actionsKey = key;
    frame.headerActions()->clear();
    if (e.kind == ImportSourceKind::Folder) {
        Button* forget = Button::withText("Forget folder");
        forget->setToolTipText(
            "Take this folder off the list. Its photos in the library, and the folder itself, stay as they are");
        forget->onClick([this] { ForgetFolder(); });
        frame.headerActions()->add(forget);
    }
    Button* again = Button::withText("Read again");
    again->setToolTipText("List what is there again, and what is new");
    again->onClick([this] { ReadAgain(); });
    frame.headerActions()->add(again);
}

void ImportPage::loadObjects(const ImportSourceEntry& e)
{
    const std::string key = m_reading ? std::string() : e.key + "|" + e.readStamp + "|" + e.state;
    bool full = key != m_objectsKey;
    bool changed = false;
    if (!full && !m_reading && e.changeMark != m_since) {
        const zq::QueryRows rows = m_context.queries.run(ImportObjectSinceRow::QUERY, {e.key, std::to_string(m_since)});
        for (const zq::QueryRow& raw : rows) {
            const ImportObjectRow row = ImportObjectRow::from(raw);
            const auto at = m_objectIndex.find(row.key);
            if (at == m_objectIndex.end()) {
                full = true;
                break;
            }
            m_counts.add(m_objects[at->second], -1);
            m_counts.add(row, +1);
            if (m_freshValid && m_freshChips == m_chips) {
                m_fresh.addFresh(m_objects[at->second], m_chips, -1);
                m_fresh.addFresh(row, m_chips, +1);
            }
            m_objects[at->second] = row;
            changed = true;
        }
        m_since = e.changeMark;
    }
    if (full) {
        ++m_fullLoads;
        m_objects = m_reading ? std::vector<ImportObjectRow>{}
                              : rowsOf<ImportObjectRow>(m_context.queries.run(ImportObjectRow::QUERY, {e.key}));
        m_objectIndex.clear();
        m_objectIndex.reserve(m_objects.size());
        for (size_t i = 0; i < m_objects.size(); ++i)
            m_objectIndex[m_objects[i].key] = i;
        m_objectsKey = key;
        m_since = e.changeMark;
        m_counts = countImportObjects(m_objects);
        m_freshValid = false;
    }
    pruneKindChips(m_chips, m_counts.kinds);
    updateVisible(full || (changed && (!m_chips.empty() || !m_filter.typed().empty())));
    pruneImportSelection(m_selection, visibleRows(), m_visibleIndex);
}

void ImportPage::updateVisible(bool force)
{
    std::string view = m_grid ? "grid|" : "list|";
    for (const ImportChip& chip : m_chips)
        view += std::to_string(static_cast<int>(chip.kind)) + ":" + chip.value + '\x1f';
    view += "|" + lowerCase(m_filter.typed()) + "|" + std::to_string(m_sort);
    if (!force && view == m_viewKey)
        return;
    m_viewKey = view;
    m_visibleAt = importVisibleAt(m_objects, m_chips, m_filter.typed(), m_sort);
    m_visibleIndex.clear();
    m_visibleIndex.reserve(m_visibleAt.size());
    m_listKey = m_sourceKey + "|" + view + "|";
    for (size_t i = 0; i < m_visibleAt.size(); ++i) {
        const std::string& key = m_objects[m_visibleAt[i]].key;
        m_visibleIndex[key] = i;
        m_listKey += key;
        m_listKey += '\x1f';
    }
}

void ImportPage::paintBand()
{
    PageFrame& frame = m_context.frame;
    frame.bandHost()->setCollapsed(false);
    StackPanel* band = frame.band(MODE_IMPORT);
    // The row and its headings are remade only when what they show changed.
    const bool filtered = !m_chips.empty() || !m_filter.typed().empty();
    std::string key = std::string(m_grid ? "grid|" : "list|") + std::to_string(m_visibleAt.size()) + "|" +
                      std::to_string(m_objects.size()) + "|" + (filtered ? "f|" : "|");
    for (const ImportChip& chip : m_chips)
        key += std::to_string(static_cast<int>(chip.kind)) + ":" + chip.value + '\x1f';
    if (key == m_bandKey && band->count() == (m_grid ? 1 : 2) && band->at(0) == m_bandRow)
        return;
    m_bandKey = key;
    zq::kit::keepFirstChild(band, m_bandRow);
    if (!m_grid) {
        Grid* headings = importTableGrid();
        headings->setPadding({8, 0, 8, 6});
        const char* titles[] = {"Name", "", "Taken", "Size", "Kind"};
        for (int i = 0; i < 5; ++i) {
            TextBlock* title = caption(titles[i]);
            title->setGridPosition(0, i + 1);
            headings->add(title);
        }
        band->add(headings);
    }

    m_bandRowCount->clear();
    const QString noun = m_objects.size() == 1 ? " photo" : " photos";
    TextBlock* count =
        zq::kit::secondaryText((filtered ? withThousands(m_visibleAt.size()) + " of " + withThousands(m_objects.size())
                                         : withThousands(m_objects.size())) +
                               noun);
    count->setVerticalAlignment(VAlign::Center);
    count->setWrapping(TextWrapping::NoWrap);
    m_bandRowCount->add(count);
    for (const ImportChip& chip : m_chips) {
        const ImportChip kept = chip;
        Grid* pill = zq::kit::pill(
            zq::kit::PillKind::Card, {{importChipLabel(chip), nullptr}}, false, true,
            [this, kept] {
                std::erase(m_chips, kept);
                repaint();
            },
            "Take this filter off");
        m_bandRowCount->add(pill);
    }
    if (m_chips.size() > 1) {
        auto* clear = new Hyperlink("Clear all");
        clear->setVerticalAlignment(VAlign::Center);
        clear->onClick([this] {
            m_chips.clear();
            repaint();
        });
        m_bandRowCount->add(clear);
    }
}

void ImportPage::paintChips()
{
    std::string key;
    for (const ImportChip& chip : m_chips)
        key += std::to_string(static_cast<int>(chip.kind)) + ":" + chip.value + '\x1f';
    key += "|";
    for (const auto& [state, n] : m_counts.states)
        key += state + "=" + std::to_string(n) + ",";
    for (const auto& [kind, n] : m_counts.kinds)
        key += kind + "=" + std::to_string(n) + ",";
    if (key == m_chipsKey && m_chipsPanel->count() > 0)
        return;
    m_chipsKey = key;
    m_chipsPanel->clear();
    const std::vector<ChipOffer> offers = importChipOffers(m_counts.states, m_counts.kinds);
    std::vector<QString> texts;
    for (const ChipOffer& offer : offers)
        texts.push_back(offer.label + " " + withThousands(offer.count));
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
        const bool kept = std::find(m_chips.begin(), m_chips.end(), chip) != m_chips.end();
        Grid* pill = zq::kit::pill(kept ? zq::kit::PillKind::Tinted : zq::kit::PillKind::Outline, {{texts[i], nullptr}},
                                   kept, true);
        if (kept)
            for (TextBlock* text : textsUnder(pill))
                text->setFontWeight(QFont::DemiBold);
        Button* button = zq::kit::flatButton(pill);
        button->setToolTipText(kept ? "Showing only these. Click to show all" : "Show only these");
        button->onClick([this, chip] { SetImportFilter(chip.kind, chip.value); });
        line->add(button);
    }
}

void ImportPage::paintList(const ImportSourceEntry& e)
{
    StackPanel* body = m_context.frame.body(MODE_IMPORT);
    if (m_reading) {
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
            stop->onClick([this] { StopReading(); });
            m_readingPanel->add(stop);
            body->add(m_readingPanel);
        }
        m_readingText->setText(QString::fromUtf8("Reading what is there… ") + withThousands(e.files) +
                               (e.files == 1 ? " file so far" : " files so far"));
        m_shownKey.clear();
        return;
    }
    if (m_listKey != m_shownKey || body->count() == 0) {
        m_shownKey = m_listKey;
        body->clear();
        m_readingPanel = nullptr;
        m_tiles.clear();
        ++m_listsBuilt;
        if (m_objects.empty()) {
            body->add(zq::kit::secondaryText("No photos here."));
        } else if (m_visibleAt.empty()) {
            body->add(zq::kit::secondaryText("No photo here matches the filter."));
        } else {
            RowsRepeater* list = rowsRepeater(
                static_cast<int>(m_visibleAt.size()), m_grid, [this](int i) { return buildTile(i); },
                [this](Element* element) {
                    if (element && element->tag().canConvert<QString>())
                        m_tiles.erase(element->tag().toString().toStdString());
                });
            body->add(list);
        }
        return;
    }
    std::vector<std::string> keys;
    for (const auto& [key, tile] : m_tiles)
        keys.push_back(key);
    for (const std::string& key : keys)
        PaintImportTile(key);
}

Element* ImportPage::buildTile(int index)
{
    if (index < 0 || index >= static_cast<int>(m_visibleAt.size()))
        return new TextBlock;
    const ImportObjectRow& row = m_objects[m_visibleAt[static_cast<size_t>(index)]];
    Tile tile;
    auto* thumb = new Border;
    thumb->setCornerRadius(CornerRadius(2));
    thumb->setBackground(themeBrush("ControlFillColorSecondaryBrush"));
    auto* pills = new StackPanel(Orientation::Horizontal);
    auto* frame = new Border;
    frame->setBorderThickness(Thickness(2));
    frame->setCornerRadius(CornerRadius(4));
    frame->setTag(QString::fromStdString(row.key));
    const QString name = importNameText(row);
    const QString taken = row.capturedAt > 0 ? dateTimeText(row.capturedAt) : QString();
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
        grid->add(zq::kit::monoText(byteSize(row.bytes + row.pairBytes), 4, false, "TextFillColorSecondaryBrush"));
        grid->add(zq::kit::monoText(importObjectKind(row), 5, false, "TextFillColorSecondaryBrush"));
        frame->setChild(grid);
    }
    const std::string key = row.key;
    frame->onTapped([this, key](TapArgs&) { tapObject(key, QApplication::keyboardModifiers() & Qt::ShiftModifier); });
    tile.frame = frame;
    tile.thumbBox = thumb;
    tile.pillBox = pills;
    m_tiles[key] = tile;
    PaintImportTile(key);
    return frame;
}

std::vector<ImportObjectRow> ImportPage::visible() const
{
    std::vector<ImportObjectRow> rows;
    for (size_t at : m_visibleAt)
        rows.push_back(m_objects[at]);
    return rows;
}

Border* ImportPage::tileOf(const std::string& key) const
{
    const auto it = m_tiles.find(key);
    return it == m_tiles.end() ? nullptr : it->second.frame.data();
}

bool ImportPage::tileHasPicture(const std::string& key) const
{
    const auto it = m_tiles.find(key);
    return it != m_tiles.end() && it->second.thumbShown;
}

void ImportPage::PaintImportTile(const std::string& key)
{
    const auto tileAt = m_tiles.find(key);
    const auto visibleAt = m_visibleIndex.find(key);
    if (tileAt == m_tiles.end() || visibleAt == m_visibleIndex.end())
        return;
    Tile& tile = tileAt->second;
    if (!tile.frame || !tile.thumbBox || !tile.pillBox)
        return;
    const ImportObjectRow& row = m_objects[m_visibleAt[visibleAt->second]];
    const bool selected = m_selection.contains(key);
    tile.frame->setBorderBrush(selected ? themeBrush("AccentFillColorDefaultBrush") : solidBrush(Qt::transparent));
    tile.frame->setBackground(selected ? accentTint() : solidBrush(Qt::transparent));
    const bool dimmed = importStateDimmed(row.state);
    if (dimmed != (tile.thumbBox->graphicsEffect() != nullptr)) {
        if (dimmed) {
            auto* effect = new QGraphicsOpacityEffect(tile.thumbBox);
            effect->setOpacity(0.45);
            tile.thumbBox->setGraphicsEffect(effect);
        } else {
            tile.thumbBox->setGraphicsEffect(nullptr);
        }
    }
    if (row.state != tile.paintedState) {
        tile.paintedState = row.state;
        tile.pillBox->clear();
        tile.pillBox->add(statePill(row.state));
    }
    if (tile.thumbShown)
        return;
    const std::string askKey = m_sourceStamp + "|" + key;
    // Bytes that would not decode are not decoded again on every paint; a new reading tries again.
    if (m_thumbUndecodable.contains(askKey))
        return;
    const zq::QueryRows rows = m_context.queries.run(ImportThumbnailRow::QUERY, {m_sourceKey, key});
    const std::string bytes = rows.empty() ? std::string() : ImportThumbnailRow::from(rows.front()).bytes;
    if (!bytes.empty()) {
        ++m_thumbDecodes;
        QImage image = zq::kit::thumbnailFromBytes(bytes, static_cast<int>(m_grid ? GRID_THUMB : LIST_THUMB));
        if (image.isNull()) {
            m_thumbUndecodable.insert(askKey);
            return;
        }
        tile.thumbBox->setChild(new zq::kit::ThumbPicture(std::move(image)));
        tile.thumbShown = true;
        return;
    }
    if (row.state == "unsupported" || !m_thumbAsked.insert(askKey).second)
        return;
    m_thumbQueue.push_back(key);
    if (m_flushPosted)
        return;
    m_flushPosted = true;
    m_context.dispatcher.post([this] { FlushThumbnailAsks(); });
}

void ImportPage::FlushThumbnailAsks()
{
    m_context.uiThread.check("Import page");
    m_flushPosted = false;
    if (m_thumbQueue.empty() || m_sourceKey.empty())
        return;
    std::vector<std::string> keys = std::move(m_thumbQueue);
    m_thumbQueue.clear();
    if (m_sourceKey.rfind("camera:", 0) == 0) {
        const auto device = cameraDevice();
        if (!device)
            return;
        std::vector<uint32_t> handles;
        for (const std::string& key : keys)
            handles.push_back(static_cast<uint32_t>(std::strtoul(key.c_str(), nullptr, 10)));
        zq::sendRequestCardThumbnails(*device, handles);
        return;
    }
    zq::sendRequestFileThumbnails(m_sourceKey, keys);
}

const ImportTake& ImportPage::freshTake()
{
    if (!m_freshValid || m_freshChips != m_chips) {
        m_fresh = importFresh(m_objects, m_chips);
        m_freshChips = m_chips;
        m_freshValid = true;
    }
    return m_fresh;
}

void ImportPage::PaintImportStats()
{
    if (!m_totals)
        return;
    ImportTake take;
    if (m_selection.empty()) {
        take = freshTake();
    } else {
        for (const std::string& key : m_selection)
            if (const auto at = m_objectIndex.find(key); at != m_objectIndex.end()) {
                ++take.count;
                take.bytes += m_objects[at->second].bytes + m_objects[at->second].pairBytes;
            }
    }
    const ImportTotals t = importTotals(m_run, steadyNanos(), !m_objects.empty(), take, !m_selection.empty());
    m_stopButton->setCollapsed(!t.stopVisible);
    if (m_cardHeading)
        m_cardHeading->setText(t.heading);
    m_totalsHeadline->setText(t.headline);
    m_progress->setMaximum(t.progressMax);
    m_progress->setValue(t.progressValue);
    for (int i = 0; i < 4; ++i)
        setStatCell(m_figures, i, t.labels[i], t.values[i]);
}

void ImportPage::PaintImportBar()
{
    StackPanel* bar = m_context.frame.actionBar();
    const ImportBar b = importBar(m_run, m_reading, m_sourceKey, !m_objects.empty(), freshTake().count, m_selection,
                                  !m_filter.typed().empty());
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
    if (b.key == m_barKey && m_barButtons->count() > 0)
        return;
    m_barKey = b.key;
    m_barButtons->clear();
    if (b.stopReading) {
        Button* stop = Button::withText("Stop reading");
        stop->setLook(ButtonLook::Accent);
        stop->setMinWidth(120);
        stop->setToolTipText(
            "Stop here. What has been read so far is shown and can be imported; Read again reads the rest");
        stop->onClick([this] { StopReading(); });
        m_barButtons->add(stop);
    }
    if (!b.selectedButton.isEmpty()) {
        Button* selected = Button::withText(b.selectedButton);
        selected->onClick([this] { importSelected(); });
        m_barButtons->add(selected);
    }
    if (!b.newButton.isEmpty()) {
        Button* fresh = Button::withText(b.newButton);
        fresh->setLook(ButtonLook::Accent);
        fresh->setMinWidth(140);
        fresh->setPadding({24, 9, 24, 10});
        fresh->setEnabled(b.newEnabled);
        fresh->onClick([this] { importAllNew(); });
        m_barButtons->add(fresh);
    }
    if (b.stopImport) {
        Button* stop = Button::withText("Stop");
        stop->setLook(ButtonLook::Accent);
        stop->setMinWidth(120);
        stop->setToolTipText("Stop importing. What has been imported stays");
        stop->onClick([this] { StopImport(); });
        m_barButtons->add(stop);
    }
}

// ---- the dialog and the run ----

bool ImportPage::AskImport(std::vector<std::string> keys)
{
    m_context.uiThread.check("Import page");
    if (m_run.running || m_sourceKey.empty() || (m_dialog && !m_dialog->isFinished()))
        return false;
    const std::string source = m_sourceKey;
    const bool folder = source.rfind("camera:", 0) != 0 && !isCardVolume(source);
    const std::optional<ImportDialogPlan> plan = importDialogPlan(folder, keys, m_objects);
    if (!plan)
        return false;
    const std::vector<SessionRow> current = sessionRows(m_context.queries, SessionRow::CURRENT_QUERY);
    const std::string currentId = current.empty() ? std::string() : current.front().uuid;
    const std::vector<SessionRow> sessions = sessionRows(m_context.queries, SessionRow::QUERY);
    auto choices = std::make_shared<ImportChoices>();
    choices->restore = m_context.values.importRestoreDeleted();
    choices->session = 0;
    for (size_t i = 0; i < sessions.size(); ++i)
        if (sessions[i].uuid == currentId)
            choices->session = static_cast<int>(i);
    const std::vector<ImportObjectRow> objects = m_objects;
    const int64_t now = zq::ui::clock().systemMicros();
    m_dialog = showChoice(
        m_window, plan->title,
        [&](const AnswerHolder& holder) { return buildImportDialog(holder, *plan, sessions, currentId, now, choices); },
        [choices](int key, const AnswerHolder& holder) {
            if ((key != Qt::Key_Return && key != Qt::Key_Enter) || !choices->nameHasFocus || !choices->nameHasFocus())
                return false;
            answerAndHide(holder, IMPORT_NEW_SESSION);
            return true;
        },
        [this, alive = QPointer<QWidget>(m_window), choices, plan = *plan, keys, source, sessions, currentId,
         objects](int answer) {
            if (!alive || answer == IMPORT_CANCELLED || m_run.running)
                return;
            bool restore = plan.anyDeleted;
            if (plan.offerRestore) {
                restore = choices->restore;
                m_context.values.writeFlag(setting::IMPORT_RESTORE_DELETED, restore);
            }
            m_run = ImportRun{};
            m_run.running = m_run.shown = true;
            m_run.source = source;
            m_run.restoreDeleted = restore;
            m_run.leaveInPlace = plan.askOriginals && choices->leaveInPlace;
            m_run.batch = importRunBatch(keys, restore, objects);
            // The keys are always sent, so the core takes exactly what the dialog counted.
            for (const auto& [key, bytes] : m_run.batch) {
                m_run.keys.push_back(key);
                m_run.bytes += bytes;
            }
            m_run.photos = m_run.batch.size();
            m_run.start = steadyNanos();
            m_context.frame.setNotice(QString());
            if (answer == IMPORT_NEW_SESSION) {
                m_run.sessionRequest = zq::sendStartCaptureSession(choices->name, {});
                if (m_run.sessionRequest == 0)
                    endRun("The new session could not be started, so nothing was imported.");
                else
                    m_context.core.trackRequest(m_run.sessionRequest);
            } else {
                std::string session;
                if (answer == IMPORT_EARLIER_SESSION && choices->session >= 0 &&
                    choices->session < static_cast<int>(sessions.size()))
                    session = sessions[static_cast<size_t>(choices->session)].uuid;
                if (!session.empty() && session != currentId)
                    zq::sendSetCurrentSession(session);
                StartImport(session);
            }
            repaint();
        });
    return m_dialog != nullptr;
}

void ImportPage::StartImport(const std::string& session)
{
    if (m_run.source.rfind("camera:", 0) != 0) {
        m_run.request =
            zq::sendImportFiles(m_run.source, m_run.keys, m_run.restoreDeleted, session, m_run.leaveInPlace);
    } else {
        const auto device = cameraDevice();
        if (!device) {
            endRun("The camera is no longer attached, so nothing was imported.");
            return;
        }
        std::vector<uint32_t> handles;
        for (const std::string& key : m_run.keys)
            handles.push_back(static_cast<uint32_t>(std::strtoul(key.c_str(), nullptr, 10)));
        m_run.request = zq::sendImportCardObjects(*device, handles, m_run.restoreDeleted, session);
    }
    if (m_run.request == 0)
        endRun("The import could not start: the core refused it.");
    else
        m_context.core.trackRequest(m_run.request);
}

void ImportPage::endRun(const QString& message)
{
    m_run.running = false;
    m_run.sessionRequest = 0;
    m_run.end = steadyNanos();
    m_selection.clear();
    if (!message.isEmpty())
        m_context.frame.setNotice(message);
}

void ImportPage::TrackImport()
{
    if (!m_run.running)
        return;
    if (m_run.sessionRequest != 0) {
        if (m_context.core.requestPending(m_run.sessionRequest))
            return;
        const bool failed = m_context.core.requestFailed(m_run.sessionRequest);
        m_run.sessionRequest = 0;
        if (failed) {
            endRun("The new session could not be started, so nothing was imported.");
            return;
        }
        const std::vector<SessionRow> current = sessionRows(m_context.queries, SessionRow::CURRENT_QUERY);
        StartImport(current.empty() ? std::string() : current.front().uuid);
        return;
    }
    const ImportRequestState request{m_context.core.requestPending(m_run.request),
                                     m_context.core.requestFailed(m_run.request)};
    const ImportTrack track =
        m_run.source == m_sourceKey
            ? trackImportRun(m_run, m_objects, m_objectIndex, request)
            : trackImportRun(m_run,
                             rowsOf<ImportObjectRow>(m_context.queries.run(ImportObjectRow::QUERY, {m_run.source})),
                             request);
    if (track.over)
        endRun(track.message);
}

} // namespace quorin
