// The Import page's rules as plain functions: the source list and its status words, the state
// vocabulary of objects, filters, sorts and selection, the totals and the action bar in each state,
// the import dialog's sections and the run's counting and end. Pure; the page owns the values on
// the UI thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <QString>

#include "rows/query_rows.h"

namespace quorin {

enum class ImportSourceKind { Camera = 0, CardReader = 1, Folder = 2 };

struct ImportSourceEntry {
    std::string key;
    ImportSourceKind kind = ImportSourceKind::Folder;
    QString title, subtitle;
    std::string state, readStamp;
    uint64_t files = 0, fresh = 0, folders = 0;
    int64_t changeMark = 0;
    bool operator==(const ImportSourceEntry&) const = default;
};

// A card in a card reader: its mount point (the source key) and its name on screen.
struct CardVolume {
    std::string root;
    std::string label;
    bool operator==(const CardVolume&) const = default;
};

// The tethered camera's card, when a camera is attached: its id and name.
struct ImportCamera {
    std::string id, name;
};

// The list in its order: the camera, the cards in their order, then the folders the photographer
// added, in query order. Each takes its state and counts from its import_sources row.
std::vector<ImportSourceEntry> importSourceList(const std::optional<ImportCamera>& camera,
                                                const std::vector<CardVolume>& cards,
                                                const std::vector<ImportSourceRow>& rows);
QString cardLabel(const CardVolume& volume);
// The last component of a folder's path.
QString folderTitle(const std::string& path);
// "not read yet", "reading… 3 files", "stopped after 57 files in 3 folders", …
QString sourceStatus(const ImportSourceEntry& entry);
// The right-hand count of an entry: "12 new", "none new", or empty while not read.
QString sourceNewText(const ImportSourceEntry& entry);
struct SourceMessage {
    QString title, text;
};
// The message a failed or unreadable source shows instead of its list; none for other states.
std::optional<SourceMessage> sourceMessage(const ImportSourceEntry& entry);

// Object states.
QString importStateLabel(const std::string& state);
bool importableState(const std::string& state);
// The pill's kind (kit PillKind as a number) and whether its text is semi-bold.
int importStatePillKind(const std::string& state);
bool importStateDimmed(const std::string& state);
// "CR3 + JPG": the upper-cased extensions of the file and its companion.
QString importObjectKind(const ImportObjectRow& row);
std::string importObjectKindText(const ImportObjectRow& row);
QString importNameText(const ImportObjectRow& row);
// What typed words and Text chips search, lower-cased (ASCII letters only).
std::string importFilterText(const ImportObjectRow& row);

// Filters kept as chips.
enum class ImportChipKind { Text = 0, State = 1, Kind = 2 };
struct ImportChip {
    ImportChipKind kind = ImportChipKind::Text;
    std::string value;
    bool operator==(const ImportChip&) const = default;
};
using ImportChips = std::vector<ImportChip>;
// Keeps or drops a chip: a kept State or Kind chip goes, a kept Text chip stays; a new State or Kind
// chip replaces the other of its kind.
void setImportFilter(ImportChips& chips, ImportChipKind kind, const std::string& value);
bool matchesImportFilter(const ImportObjectRow& row, const ImportChips& chips, bool withState);
// Whether a Text or Kind chip narrows what "import all new" takes.
bool narrowsNew(const ImportChips& chips);
// Drops Kind chips whose kind the source no longer has.
void pruneKindChips(ImportChips& chips, const std::map<std::string, uint64_t>& kindCounts);
QString importChipLabel(const ImportChip& chip);
// The "Show only these" chips to make, in order: kind, value, label, count.
struct ChipOffer {
    ImportChip chip;
    QString label;
    uint64_t count = 0;
};
std::vector<ChipOffer> importChipOffers(const std::map<std::string, uint64_t>& stateCounts,
                                        const std::map<std::string, uint64_t>& kindCounts);
// Lines of chips: each chip counts its text length plus 3; a line holds at most 33. The index of the
// line each chip goes on.
std::vector<int> chipLines(const std::vector<QString>& texts);

inline constexpr int IMPORT_SORTS = 4;
QString importSortLabel(int sort);
// The "less" of a sort: 0 keeps the query's order (never less), 1 oldest first, 2 by name (bytes),
// 3 largest pair first.
bool sizeOrder(const ImportObjectRow& a, const ImportObjectRow& b, int sort);
// The rows that pass the chips and the typed words, in the sort's order (stable).
std::vector<ImportObjectRow> importVisible(const std::vector<ImportObjectRow>& objects, const ImportChips& chips,
                                           const std::string& typed, int sort);
// The same as positions in `objects`: a source's rows are not copied.
std::vector<size_t> importVisibleAt(const std::vector<ImportObjectRow>& objects, const ImportChips& chips,
                                    const std::string& typed, int sort);
// The visible rows: positions in the loaded rows.
struct ImportVisibleRows {
    const std::vector<ImportObjectRow>& objects;
    const std::vector<size_t>& at;
    size_t size() const { return at.size(); }
    const ImportObjectRow& operator[](size_t i) const { return objects[at[i]]; }
};

// Counts by state and by kind (unsupported objects not counted by kind); only counts above 0.
struct ImportCounts {
    std::map<std::string, uint64_t> states, kinds;
    void add(const ImportObjectRow& row, int by);
};
ImportCounts countImportObjects(const std::vector<ImportObjectRow>& objects);

// A tap on a visible object: a plain tap toggles an importable object, a Shift tap from a visible
// anchor adds every importable object between them; every tap moves the anchor. Returns the keys
// whose selection changed.
std::vector<std::string> tapImportObject(std::set<std::string>& selection, std::string& anchor,
                                         const ImportVisibleRows& visible, const std::string& key, bool shift);
std::vector<std::string> tapImportObject(std::set<std::string>& selection, std::string& anchor,
                                         const std::vector<ImportObjectRow>& visible, const std::string& key,
                                         bool shift);
// Drops selected keys that are not visible or no longer importable. `visibleIndex` gives each
// visible key's position, so the cost follows the selection, not the list.
void pruneImportSelection(std::set<std::string>& selection, const ImportVisibleRows& visible,
                          const std::unordered_map<std::string, size_t>& visibleIndex);
void pruneImportSelection(std::set<std::string>& selection, const std::vector<ImportObjectRow>& visible);

// The header's summary while not reading: "12 new · 3 in the library", "none new", …
QString importSummary(const ImportCounts& counts);

// The import run the totals and the bar follow.
struct ImportRun {
    bool running = false, shown = false;
    // Stopped by the photographer, with the core's answer still out: what it finishes until then
    // still counts as done.
    bool stopping = false;
    std::string source;
    std::vector<std::string> keys; // empty: every new object of the source
    std::map<std::string, int64_t> batch;
    int64_t bytes = 0, bytesDone = 0;
    int64_t start = 0, end = 0; // steady clock, nanoseconds
    uint64_t photos = 0, photosDone = 0;
    bool restoreDeleted = false, leaveInPlace = false;
    uint64_t sessionRequest = 0, request = 0;
    std::string sessionName; // the new session's name, while its request is out
    // Said while the run lasts and after it: the import made another session the current one.
    QString sessionNote;
};

QString minutesSeconds(int64_t nanoseconds);
QString photoCountText(uint64_t n);

// What an import would take: how many objects and their bytes (a pair's both files).
struct ImportTake {
    uint64_t count = 0;
    int64_t bytes = 0;
    // Counts the row in (by 1) or out (by -1) when it is new and the kept Text and Kind chips let it
    // through; a page keeps this up to date row by row as objects change.
    void addFresh(const ImportObjectRow& row, const ImportChips& chips, int by);
    bool operator==(const ImportTake&) const = default;
};
// The new objects the kept Text and Kind chips let through.
ImportTake importFresh(const std::vector<ImportObjectRow>& objects, const ImportChips& chips);

struct ImportTotals {
    QString heading, headline;
    double progressMax = 1, progressValue = 0;
    QString labels[4], values[4];
    bool stopVisible = false;
};
// The "Import" card: the run's figures while a run is shown, else what an import would take: the
// selection when there is one (`selected`), else the new objects (`fresh`).
ImportTotals importTotals(const ImportRun& run, int64_t now, bool anyObjects, const ImportTake& take, bool selected);
ImportTotals importTotals(const ImportRun& run, int64_t now, const std::vector<ImportObjectRow>& objects,
                          const std::set<std::string>& selection, const ImportChips& chips);

struct ImportBar {
    QString text;
    std::string key;
    bool stopReading = false, stopImport = false;
    QString selectedButton; // empty: none
    QString newButton;      // empty: none
    bool newEnabled = false;
};
// `fresh`: the new objects the kept Text and Kind chips let through.
// `unreadable`: why the source could not be read; the bar then says so and offers no import.
ImportBar importBar(const ImportRun& run, bool reading, const std::string& source, bool anyObjects, uint64_t fresh,
                    const std::set<std::string>& selection, bool typed, const QString& unreadable = {});
ImportBar importBar(const ImportRun& run, bool reading, const std::string& source,
                    const std::vector<ImportObjectRow>& objects, const std::set<std::string>& selection,
                    const ImportChips& chips, bool typed, const QString& unreadable = {});
// What "import all new" hands the dialog: the keys it counts when a chip narrows them, else none
// (every new object).
std::vector<std::string> importAllNewKeys(const std::vector<ImportObjectRow>& objects, const ImportChips& chips);

// The import dialog's sections for a source and the keys it is given.
struct ImportDialogPlan {
    uint64_t photos = 0;  // N: what the title counts
    uint64_t deleted = 0; // D: deleted objects offered back (no keys only)
    bool anyDeleted = false;
    bool askOriginals = false; // folders only
    bool offerRestore = false;
    QString title;
};
std::optional<ImportDialogPlan> importDialogPlan(bool folder, const std::vector<std::string>& keys,
                                                 const std::vector<ImportObjectRow>& objects);
// The objects the run counts, with their bytes (a pair's both files).
std::map<std::string, int64_t> importRunBatch(const std::vector<std::string>& keys, bool restore,
                                              const std::vector<ImportObjectRow>& objects);

// One follow of the run over the rows of its source.
struct ImportTrack {
    bool over = false;
    QString message; // why it ended early or short; empty when it did all it held
};
struct ImportRequestState {
    bool pending = false, failed = false;
};
// Counts what is left and decides whether the run is over: when its request has answered (or was
// refused), or when nothing of its batch is left. `index` gives each key's position in `rows`, so
// the cost follows the batch, not the source.
ImportTrack trackImportRun(ImportRun& run, const std::vector<ImportObjectRow>& rows,
                           const std::unordered_map<std::string, size_t>& index, ImportRequestState request);
ImportTrack trackImportRun(ImportRun& run, const std::vector<ImportObjectRow>& rows, ImportRequestState request);

} // namespace quorin
