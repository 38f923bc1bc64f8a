// The Import page's elements: the sources column, the session card, the Filter and Import cards of
// the side pane, the band with its count, chips, sort and view switch, the rows or tiles with their
// thumbnails, the header's status and actions, and the action bar. Each region keeps a key of its
// inputs and is built again only when it changes. It reads the list and the run and hands every
// gesture to the page. UI thread only.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QPointer>

#include "pages/import_rules.h"
#include "pages/session_card.h"

namespace zq::kit {
class FilterBox;
}
namespace zq::ui {
class Border;
class Button;
class ComboBox;
class Element;
class Grid;
class ProgressBar;
class StackPanel;
class TextBlock;
} // namespace zq::ui

namespace quorin {

class ImportList;
class ImportRunner;
struct PageContext;

// The source the page shows, as its last paint found it.
struct ImportShownSource {
    std::string key; // empty: none
    // The key and its read stamp: a new reading asks for thumbnails again.
    std::string stamp;
    bool reading = false;
    // Why the source could not be read ("This card cannot be read from here"); empty when it was.
    QString unreadable;
};

// What the view's controls do.
struct ImportViewActions {
    std::function<void(const std::string& key)> selectSource;
    std::function<void()> addFolder, forgetFolder, readAgain, stopReading, stopImport;
    std::function<void()> importSelected, importAllNew;
    std::function<void(ImportChipKind kind, const std::string& value)> setFilter;
    std::function<void(const ImportChip& chip)> removeChip;
    std::function<void()> clearChips;
    std::function<void(int sort)> setSort;
    std::function<void(bool grid)> setGrid;
    std::function<void(const std::string& key, bool shift)> tap;
    // Thumbnails of these objects of the shown source, asked in one request.
    std::function<void(const std::vector<std::string>& keys)> askThumbnails;
    std::function<void()> repaint;
};

class ImportView {
public:
    // `sessionCard` is the card's state the window shares with the other page that shows the card
    // (null: the view keeps its own).
    ImportView(PageContext& context, const ImportList& list, const ImportRunner& runner, const ImportShownSource& shown,
               zq::kit::FilterBox& filter, SessionCardState* sessionCard, bool grid, ImportViewActions actions);
    ImportView(const ImportView&) = delete;
    ImportView& operator=(const ImportView&) = delete;

    // Made once; again after a theme change.
    void buildIfNeeded();
    bool built() const { return m_built; }
    void themeChanged() { m_built = false; }
    // Another page paints over the header's actions and the bar: both are made again on return.
    void leave();

    void paintSources(const std::vector<ImportSourceEntry>& sources);
    void paintSessionCard();
    // The card's "Started … ago" line again, as the clock moves on.
    void paintSessionLine();
    // No source at all: the page says so.
    void paintNothing();
    void paintStats();
    void paintHeader(const ImportSourceEntry& selected);
    void paintBar();
    // A source that failed or cannot be read shows a message instead of its list.
    void paintMessage(const SourceMessage& message);
    void paintBand();
    void paintChips();
    void paintList(const ImportSourceEntry& selected);
    // Paints these objects' rows or tiles again, where they show.
    void paintTiles(const std::vector<std::string>& keys);
    // The thumbnails asked for the source shown before are no longer wanted.
    void dropThumbnailAsks() { m_thumbQueue.clear(); }
    void flushThumbnailAsks();

    bool grid() const { return m_grid; }
    void setGrid(bool grid) { m_grid = grid; }
    // List rebuilds and thumbnail decodes since the view was made (a repaint that changes nothing
    // makes none).
    int listsBuilt() const { return m_listsBuilt; }
    int thumbnailDecodes() const { return m_thumbDecodes; }
    const std::vector<std::string>& thumbQueue() const { return m_thumbQueue; }
    zq::ui::StackPanel* sourcesPanel() const { return m_sourcesPanel; }
    zq::ui::StackPanel* sessionHolder() const { return m_sessionHolder; }
    zq::ui::StackPanel* chipsPanel() const { return m_chipsPanel; }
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
        bool damaged = false; // its picture did not decode whole when the thumbnail was made
    };

    void build();
    zq::ui::Element* buildTile(int index);
    void paintTile(const std::string& key);
    void askThumbnail(const std::string& key);

    PageContext& m_context;
    const ImportList& m_list;
    const ImportRunner& m_runner;
    const ImportShownSource& m_shown;
    zq::kit::FilterBox& m_filter;
    ImportViewActions m_actions;
    bool m_grid = false;
    bool m_built = false;

    // The inputs each region was last built from.
    std::string m_sourcesKey, m_actionsKey, m_barKey, m_sessionKey, m_chipsKey, m_bandKey, m_shownKey;

    SessionCardState m_ownCard;
    SessionCardState* m_sessionCard = nullptr;
    bool m_sessionRebuild = false;
    QPointer<zq::ui::TextBlock> m_sessionLine;
    std::optional<SessionRow> m_currentSession;

    std::map<std::string, Tile> m_tiles;
    std::set<std::string> m_thumbAsked, m_thumbUndecodable;
    std::vector<std::string> m_thumbQueue;
    bool m_flushPosted = false;
    int m_listsBuilt = 0, m_thumbDecodes = 0;

    QPointer<zq::ui::StackPanel> m_sourcesPanel, m_sessionHolder, m_chipsPanel, m_totals, m_bandRowCount;
    QPointer<zq::ui::StackPanel> m_readingPanel, m_barButtons;
    QPointer<zq::ui::TextBlock> m_cardHeading, m_totalsHeadline, m_readingText, m_barText;
    QPointer<zq::ui::ProgressBar> m_progress;
    QPointer<zq::ui::Grid> m_figures, m_bandRow;
    QPointer<zq::ui::Button> m_stopButton;
    QPointer<zq::ui::ComboBox> m_sortBox;
};

} // namespace quorin
