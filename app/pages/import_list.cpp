// The Import page's list of the chosen source (UI thread).
#include "pages/import_list.h"

#include <algorithm>

#include "base/string.h"
#include "db/library_queries.h"
#include "ui/text_formats.h"

namespace quorin {

// The queries are held by reference, so the LibraryQueries passed in must outlive this list.
ImportList::ImportList(const zq::LibraryQueries& queries) : m_queries(queries) {}

void ImportList::load(const ImportSourceEntry& e, bool reading, const std::string& typed)
{
    m_sourceKey = e.key;
    // While reading, the key is empty. Otherwise it joins the source key, read stamp and state, so
    // a new source, a new read or a changed state no longer matches m_objectsKey and forces a full
    // load.
    const std::string key = reading ? std::string() : e.key + "|" + e.readStamp + "|" + e.state;
    bool full = key != m_objectsKey;
    bool changed = false;
    // A partial update runs only when the key still matches, nothing is being read, and the change
    // mark differs from the last one loaded. It asks only for rows changed after m_since.
    if (!full && !reading && e.changeMark != m_since) {
        const zq::QueryRows rows = m_queries.run(ImportObjectSinceRow::QUERY, {e.key, std::to_string(m_since)});
        for (const zq::QueryRow& raw : rows) {
            const ImportObjectRow row = ImportObjectRow::from(raw);
            const auto at = m_objectIndex.find(row.key);
            // A changed row whose key is not indexed cannot be replaced in place, so the whole
            // source is loaded again instead. Rows already patched in this loop are then replaced
            // by the full load.
            if (at == m_objectIndex.end()) {
                full = true;
                break;
            }
            // The old row's counts leave before the new row's counts come in, so the state and
            // kind totals stay exact without a recount.
            m_counts.add(m_objects[at->second], -1);
            m_counts.add(row, +1);
            // The cached fresh take is patched only while it is valid for the current chips.
            // Otherwise freshTake() recounts it from scratch when next asked.
            if (m_freshValid && m_freshChips == m_chips) {
                m_fresh.addFresh(m_objects[at->second], m_chips, -1);
                m_fresh.addFresh(row, m_chips, +1);
            }
            m_objects[at->second] = row;
            changed = true;
        }
        // The mark also advances when the loop broke for a full load, which sets it again anyway.
        m_since = e.changeMark;
    }
    if (full) {
        ++m_fullLoads;
        // While reading, no query runs and the list is empty.
        m_objects = reading ? std::vector<ImportObjectRow>{}
                            : rowsOf<ImportObjectRow>(m_queries.run(ImportObjectRow::QUERY, {e.key}));
        m_objectIndex.clear();
        m_objectIndex.reserve(m_objects.size());
        for (size_t i = 0; i < m_objects.size(); ++i)
            m_objectIndex[m_objects[i].key] = i;
        m_objectsKey = key;
        m_since = e.changeMark;
        m_counts = countImportObjects(m_objects);
        // After a full load the fresh take must be recounted, because the rows under it were
        // replaced.
        m_freshValid = false;
    }
    // Kind chips whose kind no longer occurs are dropped before filtering, so a vanished kind
    // cannot hide every row.
    pruneKindChips(m_chips, m_counts.kinds);
    // Filtering is forced after a full load, or when rows changed while chips or typed words
    // filter, since a changed row may now pass or fail them.
    updateVisible(typed, full || (changed && (!m_chips.empty() || !typed.empty())));
    // The selection keeps only keys that still show and are still importable.
    pruneImportSelection(m_selection, visibleRows(), m_visibleIndex);
}

void ImportList::clear()
{
    m_sourceKey.clear();
    m_objects.clear();
    m_objectIndex.clear();
    m_visibleAt.clear();
    m_visibleIndex.clear();
    m_objectsKey.clear();
    m_freshValid = false;
}

void ImportList::updateVisible(const std::string& typed, bool force)
{
    // The view key encodes each chip as its kind number, a colon, its value and a 0x1f separator,
    // then the lowercased typed words and the sort. An equal key with no force keeps the current
    // rows.
    std::string view;
    for (const ImportChip& chip : m_chips)
        view += std::to_string(static_cast<int>(chip.kind)) + ":" + chip.value + '\x1f';
    view += "|" + zq::asciiLower(typed).str() + "|" + std::to_string(m_sort);
    if (!force && view == m_viewKey)
        return;
    m_viewKey = view;
    m_visibleAt = importVisibleAt(m_objects, m_chips, typed, m_sort);
    m_visibleIndex.clear();
    m_visibleIndex.reserve(m_visibleAt.size());
    // The list key appends every visible key followed by 0x1f, so any change in which rows show,
    // or in their order, changes it.
    m_listKey = m_sourceKey + "|" + view + "|";
    for (size_t i = 0; i < m_visibleAt.size(); ++i) {
        const std::string& key = m_objects[m_visibleAt[i]].key;
        m_visibleIndex[key] = i;
        m_listKey += key;
        m_listKey += '\x1f';
    }
}

std::vector<ImportObjectRow> ImportList::visible() const
{
    std::vector<ImportObjectRow> rows;
    for (size_t at : m_visibleAt)
        rows.push_back(m_objects[at]);
    return rows;
}

const ImportObjectRow* ImportList::visibleRow(const std::string& key) const
{
    const auto at = m_visibleIndex.find(key);
    return at == m_visibleIndex.end() ? nullptr : &m_objects[m_visibleAt[at->second]];
}

const ImportObjectRow* ImportList::visibleRow(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_visibleAt.size()))
        return nullptr;
    return &m_objects[m_visibleAt[static_cast<size_t>(index)]];
}

const ImportTake& ImportList::freshTake() const
{
    // The take is recounted only when it is invalid or was counted for other chips.
    if (!m_freshValid || m_freshChips != m_chips) {
        m_fresh = importFresh(m_objects, m_chips);
        m_freshChips = m_chips;
        m_freshValid = true;
    }
    return m_fresh;
}

ImportTake ImportList::take() const
{
    if (m_selection.empty())
        return freshTake();
    ImportTake take;
    // Selected keys that are no longer in the objects are skipped. Each row counts its own bytes
    // plus its pair's bytes.
    for (const std::string& key : m_selection)
        if (const auto at = m_objectIndex.find(key); at != m_objectIndex.end()) {
            ++take.count;
            take.bytes += m_objects[at->second].bytes + m_objects[at->second].pairBytes;
        }
    return take;
}

std::vector<std::string> ImportList::allNewKeys() const
{
    return importAllNewKeys(m_objects, m_chips);
}

void ImportList::setFilter(ImportChipKind kind, const std::string& value)
{
    setImportFilter(m_chips, kind, value);
}

bool ImportList::dropNewestChip()
{
    if (m_chips.empty())
        return false;
    m_chips.pop_back();
    return true;
}

void ImportList::removeChip(const ImportChip& chip)
{
    std::erase(m_chips, chip);
}

void ImportList::clearChips()
{
    m_chips.clear();
}

bool ImportList::setSort(int sort)
{
    // A negative sort, or the one already set, changes nothing. Larger values are clamped to the
    // last sort, IMPORT_SORTS - 1.
    if (sort < 0 || sort == m_sort)
        return false;
    m_sort = std::min(sort, IMPORT_SORTS - 1);
    return true;
}

std::optional<std::vector<std::string>> ImportList::tap(const std::string& key, bool shift)
{
    // A tap on a key that does not show gives no answer, so the page repaints nothing.
    if (!m_visibleIndex.contains(key))
        return std::nullopt;
    return tapImportObject(m_selection, m_anchor, visibleRows(), key, shift);
}

} // namespace quorin
