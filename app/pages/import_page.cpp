// The Import page (UI thread; the drive watch's scans run on its own thread).
#include "pages/import_page.h"

#include <algorithm>

#include "api/request_builders.h"
#include "base/platform.h"
#include "base/thread_owner.h"
#include "db/library_queries.h"
#include "kit/folder_picker.h"
#include "pages/drive_watch.h"
#include "pages/page_frame.h"
#include "shell/core_host.h"
#include "shell/window_settings.h"
#include "ui/dispatcher.h"

namespace quorin {

// The filter box keeps typed text as a Text chip. Its dropNewest answers false when there is no
// chip to drop, and only then skips the repaint. When the runner reports that an import ended, the
// selection is cleared.
ImportPage::ImportPage(PageContext& context, QWidget* window, SessionCardState* sessionCard, ImportSeams seams)
    : m_context(context),
      m_window(window),
      m_seams(std::move(seams)),
      m_filter(context.dispatcher,
               {.keep = [this](const std::string& typed) { setImportFilter(ImportChipKind::Text, typed); },
                .dropNewest =
                    [this] {
                        if (!m_list.dropNewestChip())
                            return false;
                        repaint();
                        return true;
                    },
                .repaint = [this] { repaint(); }}),
      m_list(context.queries),
      m_runner(context, window,
               {.ended = [this] { m_list.clearSelection(); },
                .repaint = [this] { repaint(); },
                .postRepaint = [this] { postRepaint(); }}),
      m_view(context, m_list, m_runner, m_shown, m_filter, sessionCard, context.values.importGrid(),
             {.selectSource = [this](const std::string& key) { selectSource(key); },
              .addFolder = [this] { addImportFolder(); },
              .forgetFolder = [this] { forgetFolder(); },
              .readAgain = [this] { readAgain(); },
              .stopReading = [this] { stopReading(); },
              .stopImport = [this] { stopImport(); },
              .importSelected = [this] { importSelected(); },
              .importAllNew = [this] { importAllNew(); },
              .setFilter = [this](ImportChipKind kind, const std::string& value) { setImportFilter(kind, value); },
              .removeChip =
                  [this](const ImportChip& chip) {
                      m_list.removeChip(chip);
                      repaint();
                  },
              .clearChips =
                  [this] {
                      m_list.clearChips();
                      repaint();
                  },
              .setSort = [this](int sort) { setSort(sort); },
              .setGrid = [this](bool grid) { setGrid(grid); },
              .tap = [this](const std::string& key, bool shift) { tapObject(key, shift); },
              .askThumbnails = [this](const std::vector<std::string>& keys) { askThumbnails(keys); },
              .repaint = [this] { repaint(); }})
{
    // The watch uses the card system from the seams. The timer repeats at watchInterval and calls
    // watchDrives(). The first poke asks for a scan at once, so the first tick can already have a
    // result to take.
    m_watch = std::make_unique<DriveWatch>(m_seams.cards);
    // The timer is made over the window and is not deleted by the page. Its tick captures this,
    // which is why the destructor stops it.
    m_watchTimer = new zq::ui::Timer(window);
    m_watchTimer->setInterval(m_seams.watchInterval);
    m_watchTimer->setRepeating(true);
    m_watchTimer->onTick([this] { watchDrives(); });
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
    return frameKeep(MODE_IMPORT, m_view.built());
}

void ImportPage::themeChanged()
{
    m_context.uiThread.check("Import page");
    m_view.themeChanged();
}

void ImportPage::leave()
{
    m_view.leave();
}

void ImportPage::tick()
{
    m_view.paintSessionLine();
}

void ImportPage::repaint()
{
    // A repaint only shows the Import mode again, and only while that mode is current and settings
    // are not open. Otherwise it does nothing.
    if (m_context.mode() == MODE_IMPORT && !m_context.settingsShown())
        m_context.showMode(MODE_IMPORT);
}

void ImportPage::postRepaint()
{
    // At most one posted repaint waits at a time. The flag is cleared before repainting, so that
    // repaint may post another.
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
    // There is no camera when none is tethered, or when its camera row is not in the library.
    const std::optional<TetheredCamera> camera = m_context.core.devices().currentCamera();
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
    const std::optional<TetheredCamera> camera = m_context.core.devices().currentCamera();
    return camera ? std::optional<int32_t>(camera->device) : std::nullopt;
}

bool ImportPage::isCardVolume(const std::string& key) const
{
    return std::any_of(m_cardVolumes.begin(), m_cardVolumes.end(), [&](const CardVolume& v) { return v.root == key; });
}

void ImportPage::watchDrives()
{
    m_context.uiThread.check("Import page");
    // The last scan's result is taken before the next scan is asked for. When nothing is taken,
    // the known cards stay as they are.
    std::optional<std::vector<zq::kit::CardMount>> found = m_watch->take();
    m_watch->poke();
    if (!found)
        return;
    std::vector<CardVolume> now;
    for (const zq::kit::CardMount& card : *found)
        now.push_back({card.root, card.label});
    // Only a changed card list goes further. Comparing whole lists also catches a label change on
    // the same root.
    if (now == m_cardVolumes)
        return;
    const bool scan = m_context.values.importScanOnAttach();
    for (const CardVolume& volume : now) {
        // isCardVolume still checks the old list here, so only roots that just appeared are
        // scanned, and only when scanning on attach is set. A card left unscanned is still scanned
        // by show(), since it is not in m_sourcesRead.
        if (isCardVolume(volume.root) || !scan)
            continue;
        m_sourcesRead.insert(volume.root);
        zq::sendScanFiles(volume.root, true);
    }
    // A card that was removed leaves m_sourcesRead, so when it is attached again it is read again.
    for (const CardVolume& volume : m_cardVolumes)
        if (std::none_of(now.begin(), now.end(), [&](const CardVolume& v) { return v.root == volume.root; }))
            m_sourcesRead.erase(volume.root);
    m_cardVolumes = std::move(now);
    repaint();
}

void ImportPage::addImportFolder()
{
    m_context.uiThread.check("Import page");
    // The picker opens at the parent of the default photo folder. The callback checks that the
    // window still exists, and ignores a cancelled pick or an empty path.
    zq::kit::pickFolder(m_window, std::string(zq::pathToUtf8(m_context.core.defaultPhotoFolder().parent_path()).view()),
                        [this, alive = QPointer<QWidget>(m_window)](std::optional<std::string> folder) {
                            if (!alive || !folder || folder->empty())
                                return;
                            m_sourcesRead.insert(*folder);
                            zq::sendScanFiles(*folder, false);
                            m_shown.key = *folder;
                            // The folder is kept as picked until show() sees the core's state for
                            // it. Until then it stays shown even though it is not yet listed.
                            m_pickedFolder = *folder;
                            m_list.clearSelection();
                            m_context.frame.setNotice(MODE_IMPORT, QString());
                            repaint();
                        });
}

void ImportPage::selectSource(const std::string& key)
{
    m_context.uiThread.check("Import page");
    // A tap on the source already shown changes nothing. Otherwise the selection, pending
    // thumbnail asks and the runner's source all reset, and the repaint is posted rather than run
    // at once.
    if (key == m_shown.key)
        return;
    m_shown.key = key;
    m_list.clearSelection();
    m_view.dropThumbnailAsks();
    m_runner.sourceChanged();
    postRepaint();
}

void ImportPage::forgetFolder()
{
    m_context.uiThread.check("Import page");
    // The shown key is cleared and no repaint runs here, so the next show() falls back to the
    // first listed source.
    if (m_shown.key.empty())
        return;
    zq::sendForgetFileSource(m_shown.key);
    m_shown.key.clear();
    m_list.clearSelection();
}

void ImportPage::readAgain()
{
    m_context.uiThread.check("Import page");
    // Camera sources are read again through the tethered device, and nothing happens when no
    // device is found. Other sources are scanned again, with the second argument true only for
    // card volumes.
    if (m_shown.key.rfind("camera:", 0) == 0) {
        if (const auto device = cameraDevice())
            zq::sendReadCard(*device);
        return;
    }
    if (!m_shown.key.empty())
        zq::sendScanFiles(m_shown.key, isCardVolume(m_shown.key));
}

void ImportPage::stopReading()
{
    m_context.uiThread.check("Import page");
    if (m_shown.key.empty())
        return;
    if (m_shown.key.rfind("camera:", 0) == 0) {
        if (const auto device = cameraDevice())
            zq::sendStopCard(*device);
        return;
    }
    zq::sendStopFiles(m_shown.key);
}

void ImportPage::stopImport()
{
    m_runner.stop();
}

void ImportPage::setImportFilter(ImportChipKind kind, const std::string& value)
{
    m_context.uiThread.check("Import page");
    m_list.setFilter(kind, value);
    repaint();
}

void ImportPage::setSort(int sort)
{
    m_context.uiThread.check("Import page");
    if (m_list.setSort(sort))
        repaint();
}

void ImportPage::setGrid(bool grid)
{
    m_context.uiThread.check("Import page");
    m_view.setGrid(grid);
    m_context.values.writeFlag(setting::IMPORT_VIEW, grid);
    repaint();
}

void ImportPage::tapObject(const std::string& key, bool shift)
{
    m_context.uiThread.check("Import page");
    const std::optional<std::vector<std::string>> changed = m_list.tap(key, shift);
    if (!changed)
        return;
    m_view.paintTiles(*changed);
    m_view.paintBar();
    m_view.paintStats();
}

void ImportPage::importSelected()
{
    askImport(std::vector<std::string>(m_list.selection().begin(), m_list.selection().end()));
}

void ImportPage::importAllNew()
{
    askImport(m_list.allNewKeys());
}

bool ImportPage::askImport(std::vector<std::string> keys)
{
    const std::string& source = m_shown.key;
    // A source counts as a folder when it is neither the camera nor a card volume. The runner then
    // decides whether the dialog opens.
    const bool folder = source.rfind("camera:", 0) != 0 && !isCardVolume(source);
    return m_runner.ask(source, folder, std::move(keys), m_list.objects());
}

void ImportPage::askThumbnails(const std::vector<std::string>& keys)
{
    if (m_shown.key.rfind("camera:", 0) == 0) {
        const auto device = cameraDevice();
        if (!device)
            return;
        std::vector<uint32_t> handles;
        // Camera keys are decimal object handles, so "1234" asks for handle 1234. A key that is
        // not a number becomes 0.
        for (const std::string& key : keys)
            handles.push_back(static_cast<uint32_t>(std::strtoul(key.c_str(), nullptr, 10)));
        zq::sendRequestCardThumbnails(*device, handles);
        return;
    }
    zq::sendRequestFileThumbnails(m_shown.key, keys);
}

void ImportPage::show()
{
    m_context.uiThread.check("Import page");
    PageFrame& frame = m_context.frame;
    m_view.buildIfNeeded();

    const std::vector<ImportSourceRow> rows =
        rowsOf<ImportSourceRow>(m_context.queries.run(ImportSourceRow::QUERY, {}));
    const std::optional<ImportCamera> camera = currentCamera();
    m_sources = importSourceList(camera, m_cardVolumes, rows);
    // The picked folder is let go once the core reports a state other than scanning. An
    // unsupported state also raises a notice. While the folder is unlisted or still scanning, it
    // stays picked.
    if (!m_pickedFolder.empty()) {
        // A folder the core refuses never joins the list: say so instead of dropping it silently.
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const ImportSourceRow& r) { return r.source == m_pickedFolder; });
        if (row != rows.end() && row->state == "unsupported") {
            frame.setNotice(MODE_IMPORT,
                            QString::fromUtf8("Quorin cannot read “") + folderTitle(m_pickedFolder) +
                                QString::fromUtf8("”: it is missing, a link, or inside Quorin’s own photo folder."));
            m_pickedFolder.clear();
        } else if (row != rows.end() && row->state != "scanning" && !row->state.empty()) {
            m_pickedFolder.clear();
        }
    }
    if (camera) {
        const std::string key = "camera:" + camera->id;
        // The camera's card is read only the first time it is seen in this run, because insert
        // answers true only for a new key.
        if (m_sourcesRead.insert(key).second)
            if (const auto device = cameraDevice())
                zq::sendReadCard(*device);
    }
    for (const CardVolume& card : m_cardVolumes)
        if (m_sourcesRead.insert(card.root).second)
            zq::sendScanFiles(card.root, true);

    // When the shown key is no longer listed and no picked folder is pending, the first source is
    // shown and the selection is dropped.
    auto selected = std::find_if(m_sources.begin(), m_sources.end(),
                                 [&](const ImportSourceEntry& e) { return e.key == m_shown.key; });
    // A folder just picked is not listed until the core has recorded it: it stays the one shown,
    // as being read.
    const bool pending = selected == m_sources.end() && !m_pickedFolder.empty() && m_shown.key == m_pickedFolder;
    if (selected == m_sources.end() && !m_sources.empty() && !pending) {
        selected = m_sources.begin();
        m_shown.key = selected->key;
        m_list.clearSelection();
    }
    // A folder is scanned when first shown in this run. Cards and the camera were already read
    // above.
    if (selected != m_sources.end() && selected->kind == ImportSourceKind::Folder &&
        m_sourcesRead.insert(selected->key).second)
        zq::sendScanFiles(selected->key, false);

    m_view.paintSources(m_sources);
    m_view.paintSessionCard();

    // With no source and nothing pending, the list empties and the empty panel is painted.
    if (m_sources.empty() && !pending) {
        m_shown.key.clear();
        m_list.clear();
        m_view.paintNothing();
        return;
    }

    // A pending folder has only a key and a title. Its empty state makes it read as still being
    // read.
    ImportSourceEntry picked;
    picked.key = m_pickedFolder;
    picked.title = folderTitle(m_pickedFolder);
    const ImportSourceEntry entry = pending ? picked : *selected;
    // An empty state means not read yet, so it counts as reading, like scanning.
    m_shown.reading = entry.state == "scanning" || entry.state.empty();
    m_shown.stamp = entry.key + "|" + entry.readStamp;
    const std::optional<SourceMessage> message = sourceMessage(entry);
    m_shown.unreadable = message ? message->title : QString();
    // The list loads after the shown fields are set, and the runner tracks the freshly loaded list
    // before the stats and bar are painted.
    m_list.load(entry, m_shown.reading, m_filter.typed());
    m_runner.track(m_shown.key, m_list);
    m_view.paintStats();
    m_view.paintHeader(entry);
    m_view.paintBar();

    // An unreadable source shows its message in place of the band, chips and list.
    if (message) {
        m_view.paintMessage(*message);
        return;
    }
    m_view.paintBand();
    m_view.paintChips();
    m_view.paintList(entry);
    frame.showPanel(PageFrame::PanelKind::Page);
}

} // namespace quorin
