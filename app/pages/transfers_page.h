// The Transfers page: every photo with something travelling between this computer and the
// server, one row each with its files and state, the side pane's filter, the hovered or kept
// photo and the Status card (what moves, how fast, how long is left, and the buttons that resync,
// retry, stop and clear). The list is rebuilt only when its key or its rows change; a progress
// tick moves the built rows' bars in place. UI thread only.
#pragma once

#include <string>
#include <vector>

#include <QPointer>

#include "kit/filter_box.h"
#include "pages/page.h"
#include "pages/preview_pane.h"
#include "pages/transfers_rules.h"
#include "rows/query_rows.h"
#include "ui/age_texts.h"

class QWidget;

namespace zq::ui {
class Button;
class ComboBox;
class Element;
class Grid;
class Hyperlink;
class ProgressBar;
class RowsRepeater;
class StackPanel;
class TextBlock;
} // namespace zq::ui

namespace quorin {

class TransfersPage : public Page {
public:
    // Dialogs open over `window`.
    TransfersPage(PageContext& context, QWidget* window);
    ~TransfersPage() override;

    void show() override;
    void leave() override;
    // The rows' ages and the last transfer's follow the clock between paints.
    void tick() override { m_ages.follow(); }
    FrameKeep keeps() const override;
    void themeChanged() override;
    void photoClosing(const std::string& id) override { m_list.keep(id); }
    void photoClosed() override;
    void describeKeys(KeyContext& keys) const override;
    bool keyDown(const KeyDecision& decision) override;

    void setTransferFilter(int kind, const std::string& value);
    void setSort(int sort);
    // The Status card's Resync: asks first, then sends.
    void askResync();

    const TransferFilters& filters() const { return m_filters; }
    zq::kit::FilterBox& filter() { return m_filter; }
    int sort() const { return m_sort; }
    const std::vector<TransferPageRow>& rows() const { return m_rows; }
    const TransferTotals& totals() const { return m_totals; }
    const RateMeter& downloadRate() const { return m_downloadRate; }
    const RateMeter& uploadRate() const { return m_uploadRate; }
    const std::string& selectedId() const { return m_list.selectedId(); }
    void select(const std::string& id) { m_list.selectRow(id, false); }
    // Lists built since the page was made: a repaint with nothing new builds none.
    int listsBuilt() const { return m_listsBuilt; }
    zq::ui::StackPanel* statusPanel() const { return m_statusPanel; }
    zq::ui::StackPanel* buttons() const { return m_buttons; }
    zq::ui::StackPanel* countPanel() const { return m_countPanel; }
    zq::ui::RowsRepeater* table() const { return m_table; }

private:
    void build();
    void dropUnplacedHeader();
    void fillStatus(const ActivityStatusRow& status, bool hasStatus);
    void buildList(const std::vector<TransferPageRow>& rows, int64_t matches);
    zq::ui::Element* makeRow(const TransferPageRow& row);
    void moveBars();
    int selectedIndex() const;
    void openRow(const std::string& id);
    void retryAll();
    void repaint();
    bool dropNewestChip();

    // A built row's moving parts, moved in place by a progress tick.
    struct RowBars {
        std::string id;
        QPointer<zq::ui::ProgressBar> bar;
        QPointer<zq::ui::TextBlock> percent;
    };

    PageContext& m_context;
    QWidget* m_window;
    TransferFilters m_filters;
    zq::kit::FilterBox m_filter;
    int m_sort = 0;
    bool m_built = false;
    bool m_listBuilt = false;
    std::string m_listKey;
    std::vector<TransferPageRow> m_listRows; // as compared: the moving columns blanked
    std::vector<TransferPageRow> m_rows;     // as last read
    TransferTotals m_totals;
    RateMeter m_downloadRate, m_uploadRate;
    ListPreview m_list;
    std::vector<RowBars> m_bars;
    // A list kept across paints would otherwise say "just now" beside a status that says a minute ago.
    zq::ui::AgeTexts m_ages;
    int m_listsBuilt = 0;
    QPointer<zq::ui::StackPanel> m_previewPanel, m_countPanel, m_statusPanel, m_buttons;
    QPointer<zq::ui::ComboBox> m_sortBox;
    QPointer<zq::ui::Grid> m_listHeader;
    QPointer<zq::ui::RowsRepeater> m_table;
};

} // namespace quorin
