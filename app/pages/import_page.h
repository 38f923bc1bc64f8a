// The Import page: the sources (the tethered camera's card, cards in card readers, folders), what
// the chosen source holds with filters, sorts and selection, the totals and the action bar, and the
// import run from its dialog to its end. Each region keeps a key of its inputs and is rebuilt only
// when it changes. The page, its run and its keys belong to the UI thread; the drive watch scans on
// a thread of its own.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <QPointer>

#include "kit/card_volumes_data.h"
#include "kit/filter_box.h"
#include "pages/import_rules.h"
#include "pages/page.h"
#include "pages/session_card.h"

class QWidget;

namespace zq::ui {
class Border;
class Button;
class ComboBox;
class Element;
class Grid;
class ProgressBar;
class StackPanel;
class TextBlock;
class Timer;
} // namespace zq::ui

namespace quorin {

class Dialog;
class DriveWatch;

struct ImportSeams {
    zq::kit::CardSystem cards = zq::kit::CardSystem::linux();
    std::chrono::milliseconds watchInterval{2000};
};

class ImportPage : public Page {
public:
    // Dialogs open over `window`; the drive watch starts at once. `sessionCard` is the card's state
    // the window shares with the other page that shows the card (null: the page keeps its own).
    ImportPage(PageContext& context, QWidget* window, SessionCardState* sessionCard = nullptr, ImportSeams seams = {});
    ~ImportPage() override;

    void show() override;
    void leave() override;
    FrameKeep keeps() const override;
    void themeChanged() override;

    // One drive watch: takes the last scan's cards and asks for the next scan.
    void WatchDrives();
    void AddImportFolder();
    void SelectSource(const std::string& key);
    void ForgetFolder();
    void ReadAgain();
    void StopReading();
    void StopImport();
    void SetImportFilter(ImportChipKind kind, const std::string& value);
    void setSort(int sort);
    void setGrid(bool grid);
    void tapObject(const std::string& key, bool shift);
    void importSelected();
    void importAllNew();
    // Opens the import dialog for these keys (empty: every new object); false when it did not open.
    bool AskImport(std::vector<std::string> keys);
    void FlushThumbnailAsks();

    const std::vector<ImportSourceEntry>& sources() const { return m_sources; }
    const std::string& sourceKey() const { return m_sourceKey; }
    const std::vector<ImportObjectRow>& objects() const { return m_objects; }
    // A copy, for tests: the page keeps the visible rows as positions in objects().
    std::vector<ImportObjectRow> visible() const;
    const std::set<std::string>& selection() const { return m_selection; }
    const std::set<std::string>& sourcesRead() const { return m_sourcesRead; }
    const std::vector<CardVolume>& cardVolumes() const { return m_cardVolumes; }
    const ImportRun& run() const { return m_run; }
    const ImportChips& chips() const { return m_chips; }
    bool reading() const { return m_reading; }
    bool grid() const { return m_grid; }
    int sort() const { return m_sort; }
    // Full loads and list rebuilds since the page was made (a repaint that changes nothing makes none).
    int fullLoads() const { return m_fullLoads; }
    int listsBuilt() const { return m_listsBuilt; }
    int thumbnailDecodes() const { return m_thumbDecodes; }
    const std::vector<std::string>& thumbQueue() const { return m_thumbQueue; }
    Dialog* dialog() const;
    zq::ui::StackPanel* sourcesPanel() const { return m_sourcesPanel; }
    zq::ui::StackPanel* sessionHolder() const { return m_sessionHolder; }
    zq::ui::StackPanel* chipsPanel() const { return m_chipsPanel; }
    zq::kit::FilterBox& filter() { return m_filter; }
    zq::ui::TextBlock* totalsHeadline() const { return m_totalsHeadline; }
    zq::ui::TextBlock* barText() const { return m_barText; }
    zq::ui::StackPanel* barButtons() const { return m_barButtons; }
    zq::ui::Button* stopButton() const { return m_stopButton; }
    // The element of a realised row or tile; null when the list does not show it.
    zq::ui::Border* tileOf(const std::string& key) const;
    bool tileHasPicture(const std::string& key) const;

private:
    struct Tile {
        QPointer<zq::ui::Border> frame, thumbBox;
        QPointer<zq::ui::StackPanel> pillBox;
        std::string paintedState;
        bool thumbShown = false;
    };

    void build();
    void repaint();
    bool dropNewestChip();
    void postRepaint();
    void buildSources();
    void paintSessionCard();
    void paintHeader(const ImportSourceEntry& selected);
    void loadObjects(const ImportSourceEntry& selected);
    void updateVisible(bool force);
    void paintBand();
    void paintChips();
    void paintList(const ImportSourceEntry& selected);
    // The new objects the kept chips let through, kept row by row; counted again when the chips change.
    const ImportTake& freshTake();
    ImportVisibleRows visibleRows() const { return {m_objects, m_visibleAt}; }
    void PaintImportStats();
    void PaintImportBar();
    void TrackImport();
    void StartImport(const std::string& session);
    void endRun(const QString& message);
    zq::ui::Element* buildTile(int index);
    void PaintImportTile(const std::string& key);
    std::optional<ImportCamera> currentCamera() const;
    std::optional<int32_t> cameraDevice() const;
    bool isCardVolume(const std::string& key) const;
    int64_t steadyNanos() const;

    PageContext& m_context;
    QPointer<QWidget> m_window;
    ImportSeams m_seams;
    std::unique_ptr<DriveWatch> m_watch;
    zq::ui::Timer* m_watchTimer = nullptr;

    std::vector<CardVolume> m_cardVolumes;
    std::set<std::string> m_sourcesRead;
    std::vector<ImportSourceEntry> m_sources;
    std::string m_sourceKey, m_sourceStamp;
    // A folder just picked, until the core has said whether it takes it.
    std::string m_pickedFolder;
    bool m_reading = false;
    bool m_built = false;

    std::vector<ImportObjectRow> m_objects;
    // The rows that pass the filters, in sort order, as positions in m_objects.
    std::vector<size_t> m_visibleAt;
    std::unordered_map<std::string, size_t> m_objectIndex, m_visibleIndex;
    ImportCounts m_counts;
    ImportTake m_fresh;
    ImportChips m_freshChips;
    bool m_freshValid = false;
    int64_t m_since = 0;
    std::string m_objectsKey, m_viewKey, m_listKey, m_shownKey, m_chipsKey, m_bandKey;
    std::string m_sourcesKey, m_actionsKey, m_barKey, m_sessionKey;
    SessionCardState m_ownCard;
    SessionCardState* m_sessionCard = nullptr;
    bool m_sessionRebuild = false;
    QPointer<zq::ui::TextBlock> m_sessionLine;
    ImportChips m_chips;
    zq::kit::FilterBox m_filter;
    bool m_repaintPosted = false;
    int m_sort = 0;
    bool m_grid = false;
    std::set<std::string> m_selection;
    std::string m_anchor;

    std::map<std::string, Tile> m_tiles;
    std::set<std::string> m_thumbAsked, m_thumbUndecodable;
    std::vector<std::string> m_thumbQueue;
    bool m_flushPosted = false;

    ImportRun m_run;
    QPointer<Dialog> m_dialog;
    int m_fullLoads = 0, m_listsBuilt = 0, m_thumbDecodes = 0;

    QPointer<zq::ui::StackPanel> m_sourcesPanel, m_sessionHolder, m_chipsPanel, m_totals, m_bandRowCount;
    QPointer<zq::ui::StackPanel> m_readingPanel, m_barButtons, m_listPanel;
    QPointer<zq::ui::TextBlock> m_cardHeading, m_totalsHeadline, m_readingText, m_barText;
    QPointer<zq::ui::ProgressBar> m_progress;
    QPointer<zq::ui::Grid> m_figures, m_bandRow, m_columnHeadings;
    QPointer<zq::ui::Button> m_stopButton;
    QPointer<zq::ui::ComboBox> m_sortBox;
};

} // namespace quorin
