// What the Import page lists of the chosen source: its objects (loaded in full, or after a change
// only those that changed), their counts, the kept chips and the sort, the rows that pass them,
// and the selection. It makes no element. UI thread only.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "pages/import_rules.h"

namespace zq {
class LibraryQueries;
}

namespace quorin {

class ImportList {
public:
    explicit ImportList(const zq::LibraryQueries& queries);

    // Loads what `source` holds: in full when another source, reading or state shows, else only
    // the objects changed since its change mark (in full after all when one is unknown); nothing
    // while it is read. Then filters and sorts by the chips, `typed` and the sort, and drops from
    // the selection what no longer shows.
    void load(const ImportSourceEntry& source, bool reading, const std::string& typed);
    // No source at all: nothing listed.
    void clear();

    const std::vector<ImportObjectRow>& objects() const { return m_objects; }
    const std::unordered_map<std::string, size_t>& objectIndex() const { return m_objectIndex; }
    // The rows that pass the filters, in sort order, as positions in objects().
    ImportVisibleRows visibleRows() const { return {m_objects, m_visibleAt}; }
    // A copy, for tests.
    std::vector<ImportObjectRow> visible() const;
    // The visible row of this key, or of this place in the list; null when it does not show.
    const ImportObjectRow* visibleRow(const std::string& key) const;
    const ImportObjectRow* visibleRow(int index) const;
    // The source, the filters and the visible keys: a list built for another key is stale.
    const std::string& listKey() const { return m_listKey; }
    const ImportCounts& counts() const { return m_counts; }
    // The new objects the kept chips let through, kept row by row; counted again when the chips change.
    const ImportTake& freshTake() const;
    // What an import would take now: the selection when there is one, else freshTake().
    ImportTake take() const;
    // The keys "import all new" hands the dialog.
    std::vector<std::string> allNewKeys() const;

    const ImportChips& chips() const { return m_chips; }
    void setFilter(ImportChipKind kind, const std::string& value);
    // False when there is no chip.
    bool dropNewestChip();
    void removeChip(const ImportChip& chip);
    void clearChips();

    int sort() const { return m_sort; }
    // False when the sort stays as it was.
    bool setSort(int sort);

    const std::set<std::string>& selection() const { return m_selection; }
    void clearSelection() { m_selection.clear(); }
    // A tap on an object; the keys whose selection changed, or none when the object does not show.
    std::optional<std::vector<std::string>> tap(const std::string& key, bool shift);

    // Full loads since the list was made (a repaint that changes nothing makes none).
    int fullLoads() const { return m_fullLoads; }

private:
    void updateVisible(const std::string& typed, bool force);

    const zq::LibraryQueries& m_queries;
    std::string m_sourceKey;
    std::vector<ImportObjectRow> m_objects;
    std::vector<size_t> m_visibleAt;
    std::unordered_map<std::string, size_t> m_objectIndex, m_visibleIndex;
    ImportCounts m_counts;
    int64_t m_since = 0;
    std::string m_objectsKey, m_viewKey, m_listKey;
    mutable ImportTake m_fresh;
    mutable ImportChips m_freshChips;
    mutable bool m_freshValid = false;
    ImportChips m_chips;
    int m_sort = 0;
    std::set<std::string> m_selection;
    std::string m_anchor;
    int m_fullLoads = 0;
};

} // namespace quorin
