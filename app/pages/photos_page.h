// The Photos page: the whole library filtered, sorted and listed as rows or tiles, the filter box
// with its chips, the preview of the row under the pointer and the Cull card of the photos marked
// for culling. Each area is rebuilt only when its key or its rows change. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QPointer>

#include "kit/filter_box.h"
#include "pages/page.h"
#include "pages/photo_dialogs.h"
#include "pages/photos_rules.h"
#include "pages/preview_pane.h"
#include "rows/query_rows.h"
#include "ui/age_texts.h"

class QWidget;

namespace zq::ui {
class ComboBox;
class Grid;
class RowsRepeater;
class StackPanel;
class TextBlock;
} // namespace zq::ui

namespace quorin {

class PhotosPage : public Page {
public:
    // Dialogs open over `window`.
    PhotosPage(PageContext& context, QWidget* window);
    ~PhotosPage() override;

    void show() override;
    // The rows' ages follow the clock between paints.
    void tick() override { m_ages.follow(); }
    void describeKeys(KeyContext& keys) const override;
    bool keyDown(const KeyDecision& decision) override;
    FrameKeep keeps() const override;
    void themeChanged() override;

    // Toggles a filter and repaints while Photos shows.
    void setPhotoFilter(int kind, const std::string& value);
    void setSort(int sort);
    void setGrid(bool grid);

    const PhotoFilters& filters() const { return m_filters; }
    const std::string& filterText() const { return m_filter.typed(); }
    zq::kit::FilterBox& filter() { return m_filter; }
    int sort() const { return m_sort; }
    bool grid() const { return m_grid; }
    const std::vector<LibraryPageRow>& rows() const { return m_rows; }
    const std::vector<std::string>& markedKey() const { return m_markedKey ? *m_markedKey : m_noMarks; }
    const std::string& selectedId() const { return m_list.selectedId(); }
    void select(const std::string& id) { m_list.selectRow(id, false); }
    // The closed photo becomes the selection (the paint keeps it only while it is listed).
    void photoClosing(const std::string& id) override { m_list.keep(id); }
    void photoClosed() override;
    const std::string& queryError() const { return m_queryError; }
    // Lists built since the page was made: a repaint with nothing new builds none.
    int listsBuilt() const { return m_listsBuilt; }
    // Rows built again in place since the page was made: a photo that changed but kept its place
    // in the list rebuilds its own row and nothing else.
    int rowsPatched() const { return m_rowsPatched; }
    zq::ui::StackPanel* countPanel() const { return m_countPanel; }
    zq::ui::StackPanel* cullPanel() const { return m_cullPanel; }
    zq::ui::TextBlock* cullHeading() const { return m_cullHeading; }
    zq::ui::StackPanel* filterMenu() const { return m_filterMenu; }
    zq::ui::RowsRepeater* table() const { return m_table; }
    PhotoDialogs& dialogs() { return m_dialogs; }

private:
    void build();
    void dropUnplacedHeader();
    void buildCull(const std::vector<std::string>& marked);
    void buildFilterMenu();
    void buildList(const std::vector<LibraryPageRow>& rows, int64_t matches, int64_t library);
    void patchRows(std::vector<LibraryPageRow>& rows);
    void repaint();
    bool dropNewestChip();
    int selectedIndex() const;

    PageContext& m_context;
    PhotoDialogs m_dialogs;
    PhotoFilters m_filters;
    zq::kit::FilterBox m_filter;
    int m_sort = 0;
    bool m_grid = false;
    bool m_built = false;
    std::string m_listKey, m_queryError;
    std::optional<std::vector<std::string>> m_markedKey;
    bool m_cullGrid = false; // the view the Cull card's hint was written for
    std::optional<std::string> m_filterKey;
    std::vector<std::string> m_noMarks;
    std::vector<LibraryPageRow> m_rows;
    ListPreview m_list;
    // A list kept across paints, and rows built as they scroll into view, would otherwise each
    // tell the age they had when built: two photos of one second a few minutes apart.
    zq::ui::AgeTexts m_ages;
    int m_listsBuilt = 0;
    int m_rowsPatched = 0;
    QPointer<zq::ui::StackPanel> m_filterMenu, m_previewPanel, m_countPanel, m_cullPanel;
    QPointer<zq::ui::TextBlock> m_cullHeading;
    QPointer<zq::ui::ComboBox> m_sortBox;
    QPointer<zq::ui::Grid> m_listHeader;
    QPointer<zq::ui::RowsRepeater> m_table;
};

} // namespace quorin
