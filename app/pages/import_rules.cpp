// The Import page's rules (pure; any thread, owned by the page on the UI thread).
#include "pages/import_rules.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include <QStringList>

#include "base/string.h"
#include "ui/text_formats.h"

namespace quorin {

using namespace zq::ui;
namespace {

QString fileCount(uint64_t files)
{
    // One file reads "1 file"; any other count, zero included, reads "files".
    return withThousands(files) + (files == 1 ? " file" : " files");
}

QString folderPart(const ImportSourceEntry& entry)
{
    // Cameras and sources with fewer than two folders get no folder part. Three folders give " in
    // 3 folders".
    if (entry.kind == ImportSourceKind::Camera || entry.folders < 2)
        return {};
    return " in " + withThousands(entry.folders) + " folders";
}

std::string upperExtension(const std::string& name)
{
    // The extension is the text after the last dot, with ASCII letters uppercased. "a.b.jpg" gives
    // "JPG"; no dot, or a trailing dot, gives an empty string.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return {};
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return ext;
}

bool takenByImport(const ImportObjectRow& row, bool restore)
{
    // New objects are always taken, and deleted ones only when restoring.
    return row.state == "new" || (restore && row.state == "deleted");
}

} // namespace

std::vector<ImportSourceEntry> importSourceList(const std::optional<ImportCamera>& camera,
                                                const std::vector<CardVolume>& cards,
                                                const std::vector<ImportSourceRow>& rows)
{
    // Source rows are indexed by key. emplace keeps the first row when a key repeats.
    std::unordered_map<std::string, const ImportSourceRow*> byKey;
    for (const ImportSourceRow& row : rows)
        byKey.emplace(row.source, &row);
    std::vector<ImportSourceEntry> list;
    const auto append = [&](std::string key, ImportSourceKind kind, QString title, QString subtitle) {
        ImportSourceEntry entry;
        entry.key = std::move(key);
        entry.kind = kind;
        entry.title = std::move(title);
        entry.subtitle = std::move(subtitle);
        // A source with no row keeps an empty state, which reads as "not read yet", and zero
        // counts.
        if (const auto it = byKey.find(entry.key); it != byKey.end()) {
            const ImportSourceRow& row = *it->second;
            entry.state = row.state;
            entry.readStamp = row.readStamp;
            entry.files = row.files;
            entry.fresh = row.newObjects;
            entry.folders = row.folders;
            entry.changeMark = row.changeMark;
        }
        list.push_back(std::move(entry));
    };
    // The list runs camera first, then cards in the order given, then kept folders in row order.
    // The "camera:" prefix is the one the page tests to route requests to the device.
    if (camera)
        append("camera:" + camera->id, ImportSourceKind::Camera, utf8ToHstring(camera->name), "its card");
    for (const CardVolume& card : cards)
        append(card.root, ImportSourceKind::CardReader, cardLabel(card), {});
    for (const ImportSourceRow& row : rows)
        if (row.kind == "folder" && row.kept)
            append(row.source, ImportSourceKind::Folder, folderTitle(row.path), {});
    return list;
}

QString cardLabel(const CardVolume& volume)
{
    // A card is mounted under a folder that usually bears its label: the name is not said twice.
    const QString where = folderTitle(volume.root);
    if (volume.label.empty())
        return "Card (" + where + ")";
    const QString label = utf8ToHstring(volume.label);
    return label == where ? label : label + " (" + where + ")";
}

QString folderTitle(const std::string& path)
{
    std::string trimmed = path;
    // Trailing slashes are trimmed, but a lone "/" is kept. "/a/b/" gives "b", "/" gives "/", and
    // "b" gives "b".
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const size_t slash = trimmed.rfind('/');
    return utf8ToHstring(slash == std::string::npos || trimmed.size() == 1 ? trimmed : trimmed.substr(slash + 1));
}

QString sourceStatus(const ImportSourceEntry& entry)
{
    if (entry.state.empty())
        return "not read yet";
    if (entry.state == "scanning")
        return QString::fromUtf8("reading… ") + fileCount(entry.files);
    if (entry.state == "unsupported")
        return entry.kind == ImportSourceKind::Folder ? "not there now" : "cannot be read from here";
    if (entry.state == "failed")
        return "could not be read";
    if (entry.state == "stopped")
        return "stopped after " + fileCount(entry.files) + folderPart(entry);
    // Any other state, such as done, shows the file count and folder part alone.
    return fileCount(entry.files) + folderPart(entry);
}

QString sourceNewText(const ImportSourceEntry& entry)
{
    // A new count shows only once reading has finished or stopped. Zero reads "none new".
    if (entry.state != "done" && entry.state != "stopped")
        return {};
    return entry.fresh > 0 ? withThousands(entry.fresh) + " new" : QString("none new");
}

std::optional<SourceMessage> sourceMessage(const ImportSourceEntry& entry)
{
    // Only failed and unsupported sources get a message. Every other state lets the list show.
    if (entry.state == "failed")
        return SourceMessage{"Could not be read", "Quorin could not list what is there. Read again tries once more."};
    if (entry.state != "unsupported")
        return std::nullopt;
    if (entry.kind == ImportSourceKind::Folder)
        return SourceMessage{"Not there now",
                             "This folder cannot be found. It may be on a drive that is not connected."};
    return SourceMessage{"This card cannot be read from here",
                         "This camera does not let a computer read its card while it is tethered. Put the card in a "
                         "card reader instead."};
}

QString importStateLabel(const std::string& state)
{
    if (state == "new")
        return "New";
    if (state == "imported")
        return "In the library";
    if (state == "deleted")
        return "Deleted from the library";
    if (state == "importing")
        return "Importing";
    if (state == "failed")
        return "Could not be read";
    if (state == "unsupported")
        return "Not a photo";
    if (state == "copy")
        return "Copy on the other card";
    // Any state not named above, empty included, reads as still being read.
    return QString::fromUtf8("Reading…");
}

bool importableState(const std::string& state)
{
    // Only these states can be selected. tapImportObject and pruneImportSelection both rely on
    // this.
    return state == "new" || state == "deleted" || state == "failed";
}

int importStatePillKind(const std::string& state)
{
    // New objects get pill kind 0, failed ones 3, and every other state 2.
    if (state == "new")
        return 0;
    if (state == "failed")
        return 3;
    return 2;
}

bool importStateDimmed(const std::string& state)
{
    return state == "imported" || state == "copy" || state == "unsupported";
}

std::string importObjectKindText(const ImportObjectRow& row)
{
    // "IMG.CR2" paired with "IMG.JPG" gives "CR2 + JPG". Kind chips compare against this exact
    // text.
    std::string kind = upperExtension(row.filename);
    if (!row.pairName.empty())
        kind += " + " + upperExtension(row.pairName);
    return kind;
}

QString importObjectKind(const ImportObjectRow& row)
{
    return utf8ToHstring(importObjectKindText(row));
}

QString importNameText(const ImportObjectRow& row)
{
    return utf8ToHstring(row.pairName.empty() ? row.filename : row.filename + " + " + row.pairName);
}

std::string importFilterText(const ImportObjectRow& row)
{
    // Fields are joined by newlines, so a search without a newline cannot match across two fields.
    // The whole text is ASCII-lowercased to match case-insensitively.
    return zq::asciiLower(row.filename + "\n" + row.pairName + "\n" + row.folder + "\n" + importObjectKindText(row) +
                          "\n" + importStateLabel(row.state).toStdString())
        .str();
}

void setImportFilter(ImportChips& chips, ImportChipKind kind, const std::string& value)
{
    const ImportChip chip{kind, value};
    // Picking a chip that is already kept removes it, unless it is a Text chip, which stays and is
    // not added twice.
    if (std::find(chips.begin(), chips.end(), chip) != chips.end()) {
        if (kind != ImportChipKind::Text)
            std::erase(chips, chip);
        return;
    }
    // A non-text chip replaces any chip of its own kind, while text chips pile up. Keeping State
    // new and then picking State deleted leaves only State deleted.
    if (kind != ImportChipKind::Text)
        std::erase_if(chips, [&](const ImportChip& c) { return c.kind == kind; });
    chips.push_back(chip);
}

bool matchesImportFilter(const ImportObjectRow& row, const ImportChips& chips, bool withState)
{
    // Every chip must match. State chips are skipped when withState is false, which the fresh
    // counts use since they take only new rows anyway.
    for (const ImportChip& chip : chips) {
        switch (chip.kind) {
        case ImportChipKind::Text:
            if (importFilterText(row).find(zq::asciiLower(chip.value).view()) == std::string::npos)
                return false;
            break;
        case ImportChipKind::State:
            if (withState && row.state != chip.value)
                return false;
            break;
        case ImportChipKind::Kind:
            if (importObjectKindText(row) != chip.value)
                return false;
            break;
        }
    }
    return true;
}

bool narrowsNew(const ImportChips& chips)
{
    // State chips alone do not narrow "import all new"; a text or kind chip does.
    return std::any_of(chips.begin(), chips.end(), [](const ImportChip& c) { return c.kind != ImportChipKind::State; });
}

void pruneKindChips(ImportChips& chips, const std::map<std::string, uint64_t>& kindCounts)
{
    // Kind chips are dropped when their kind has no count left, which ImportCounts ensures by
    // erasing zero entries.
    std::erase_if(chips,
                  [&](const ImportChip& c) { return c.kind == ImportChipKind::Kind && !kindCounts.contains(c.value); });
}

QString importChipLabel(const ImportChip& chip)
{
    switch (chip.kind) {
    case ImportChipKind::Text:
        return QString::fromUtf8("“") + utf8ToHstring(chip.value) + QString::fromUtf8("”");
    case ImportChipKind::State:
        // The deleted state gets the short "Deleted" as a chip instead of its long label.
        return chip.value == "deleted" ? QString("Deleted") : importStateLabel(chip.value);
    case ImportChipKind::Kind:
        break;
    }
    return utf8ToHstring(chip.value);
}

std::vector<ChipOffer> importChipOffers(const std::map<std::string, uint64_t>& stateCounts,
                                        const std::map<std::string, uint64_t>& kindCounts)
{
    std::vector<ChipOffer> offers;
    // The four states are always offered in this order with their counts, zero included, except
    // failed, which is offered only when some object failed. Kinds follow in the map's order.
    for (const char* state : {"new", "imported", "deleted", "failed"}) {
        const auto it = stateCounts.find(state);
        const uint64_t count = it == stateCounts.end() ? 0 : it->second;
        if (std::string_view(state) == "failed" && count == 0)
            continue;
        const ImportChip chip{ImportChipKind::State, state};
        offers.push_back({chip, importChipLabel(chip), count});
    }
    for (const auto& [kind, count] : kindCounts) {
        const ImportChip chip{ImportChipKind::Kind, kind};
        offers.push_back({chip, importChipLabel(chip), count});
    }
    return offers;
}

std::vector<int> chipLines(const std::vector<QString>& texts)
{
    constexpr int LINE = 33;
    std::vector<int> lines;
    int line = -1, width = 0;
    for (const QString& text : texts) {
        const int count = static_cast<int>(text.size()) + 3;
        if (line < 0 || width + count > LINE) {
            ++line;
            width = 0;
        }
        width += count;
        lines.push_back(line);
    }
    return lines;
}

QString importSortLabel(int sort)
{
    // Sort 0, and any unknown value, reads as newest first.
    switch (sort) {
    case 1:
        return "Oldest first";
    case 2:
        return "By name";
    case 3:
        return "Largest first";
    default:
        return "Newest first";
    }
}

bool sizeOrder(const ImportObjectRow& a, const ImportObjectRow& b, int sort)
{
    // Sort 0 orders nothing, so the rows keep the order the objects vector holds them in.
    switch (sort) {
    case 1:
        return a.capturedAt < b.capturedAt;
    case 2:
        return a.filename < b.filename;
    case 3:
        return a.bytes + a.pairBytes > b.bytes + b.pairBytes;
    default:
        return false;
    }
}

std::vector<size_t> importVisibleAt(const std::vector<ImportObjectRow>& objects, const ImportChips& chips,
                                    const std::string& typed, int sort)
{
    // Typed words act as one more lowercased substring test on top of the chips.
    const std::string words = zq::asciiLower(typed).str();
    std::vector<size_t> visible;
    visible.reserve(objects.size());
    for (size_t i = 0; i < objects.size(); ++i)
        if (matchesImportFilter(objects[i], chips, true) &&
            (words.empty() || importFilterText(objects[i]).find(words) != std::string::npos))
            visible.push_back(i);
    // The sort is stable, so rows that compare equal keep their object order. Out-of-range sorts
    // leave that order untouched.
    if (sort > 0 && sort < IMPORT_SORTS)
        std::stable_sort(visible.begin(), visible.end(),
                         [&](size_t a, size_t b) { return sizeOrder(objects[a], objects[b], sort); });
    return visible;
}

std::vector<ImportObjectRow> importVisible(const std::vector<ImportObjectRow>& objects, const ImportChips& chips,
                                           const std::string& typed, int sort)
{
    std::vector<ImportObjectRow> visible;
    for (size_t at : importVisibleAt(objects, chips, typed, sort))
        visible.push_back(objects[at]);
    return visible;
}

void ImportCounts::add(const ImportObjectRow& row, int by)
{
    const auto bump = [by](std::map<std::string, uint64_t>& counts, const std::string& key) {
        uint64_t& n = counts[key];
        // A decrement stops at zero, and zero entries are erased, so a key is in the map only
        // while some row has it.
        n = by > 0 ? n + 1 : (n > 0 ? n - 1 : 0);
        if (n == 0)
            counts.erase(key);
    };
    bump(states, row.state);
    // Unsupported objects count by state but not by kind, so no kind chip is offered for them.
    if (row.state != "unsupported")
        bump(kinds, importObjectKindText(row));
}

ImportCounts countImportObjects(const std::vector<ImportObjectRow>& objects)
{
    ImportCounts counts;
    for (const ImportObjectRow& row : objects)
        counts.add(row, +1);
    return counts;
}

namespace {

std::vector<size_t> everyPosition(size_t count)
{
    std::vector<size_t> at(count);
    for (size_t i = 0; i < count; ++i)
        at[i] = i;
    return at;
}

} // namespace

std::vector<std::string> tapImportObject(std::set<std::string>& selection, std::string& anchor,
                                         const std::vector<ImportObjectRow>& visible, const std::string& key,
                                         bool shift)
{
    // A plain row list is handled as if every row showed, at positions 0 to n-1.
    const std::vector<size_t> at = everyPosition(visible.size());
    return tapImportObject(selection, anchor, ImportVisibleRows{visible, at}, key, shift);
}

std::vector<std::string> tapImportObject(std::set<std::string>& selection, std::string& anchor,
                                         const ImportVisibleRows& visible, const std::string& key, bool shift)
{
    // Positions are found by a linear search through the visible rows.
    const auto position = [&](const std::string& k) -> std::optional<size_t> {
        for (size_t i = 0; i < visible.size(); ++i)
            if (visible[i].key == k)
                return i;
        return std::nullopt;
    };
    const std::optional<size_t> at = position(key);
    if (!at)
        return {};
    std::vector<std::string> changed;
    const std::optional<size_t> from = shift ? position(anchor) : std::nullopt;
    // With shift and a visible anchor, every importable row from the anchor to the tapped row is
    // added, and none is removed. With the anchor at 2 and a tap at 5, rows 2 to 5 join; only
    // newly added keys are reported.
    if (from) {
        for (size_t i = std::min(*from, *at); i <= std::max(*from, *at); ++i)
            if (importableState(visible[i].state) && selection.insert(visible[i].key).second)
                changed.push_back(visible[i].key);
    } else if (importableState(visible[*at].state)) {
        if (!selection.erase(key))
            selection.insert(key);
        changed.push_back(key);
    }
    anchor = key;
    return changed;
}

void pruneImportSelection(std::set<std::string>& selection, const ImportVisibleRows& visible,
                          const std::unordered_map<std::string, size_t>& visibleIndex)
{
    std::erase_if(selection, [&](const std::string& key) {
        const auto at = visibleIndex.find(key);
        // A key leaves the selection when it no longer shows, when its position is out of range,
        // or when its row can no longer be imported.
        return at == visibleIndex.end() || at->second >= visible.size() || !importableState(visible[at->second].state);
    });
}

void pruneImportSelection(std::set<std::string>& selection, const std::vector<ImportObjectRow>& visible)
{
    std::unordered_map<std::string, size_t> index;
    for (size_t i = 0; i < visible.size(); ++i)
        index.emplace(visible[i].key, i);
    const std::vector<size_t> at = everyPosition(visible.size());
    pruneImportSelection(selection, ImportVisibleRows{visible, at}, index);
}

QString importSummary(const ImportCounts& counts)
{
    const auto count = [&](const char* state) {
        const auto it = counts.states.find(state);
        return it == counts.states.end() ? uint64_t(0) : it->second;
    };
    const auto part = [](uint64_t n, const char* words) {
        return (n > 0 ? withThousands(n) : QString("none")) + words;
    };
    // The new count always shows, as "none new" at zero. The other states show only when present,
    // joined with middle dots.
    QStringList parts{part(count("new"), " new")};
    if (count("imported") > 0)
        parts << part(count("imported"), " in the library");
    if (count("deleted") > 0)
        parts << part(count("deleted"), " deleted");
    if (count("failed") > 0)
        parts << part(count("failed"), " could not be read");
    return parts.join(QString::fromUtf8(" · "));
}

QString minutesSeconds(int64_t nanoseconds)
{
    // Negative times read as 0:00. Minutes do not roll into hours: 3,700 seconds give "61:40".
    const long long seconds = nanoseconds > 0 ? nanoseconds / 1'000'000'000 : 0;
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    return QString::fromLatin1(text);
}

QString photoCountText(uint64_t n)
{
    return withThousands(n) + (n == 1 ? " photo" : " photos");
}

void ImportTake::addFresh(const ImportObjectRow& row, const ImportChips& chips, int by)
{
    // Only new rows that pass the non-state chips count. A decrement on an empty take changes
    // nothing.
    if (row.state != "new" || !matchesImportFilter(row, chips, false))
        return;
    const int64_t rowBytes = row.bytes + row.pairBytes;
    if (by > 0) {
        ++count;
        bytes += rowBytes;
    } else if (count > 0) {
        --count;
        bytes -= rowBytes;
    }
}

ImportTake importFresh(const std::vector<ImportObjectRow>& objects, const ImportChips& chips)
{
    ImportTake take;
    for (const ImportObjectRow& row : objects)
        take.addFresh(row, chips, +1);
    return take;
}

ImportTotals importTotals(const ImportRun& run, int64_t now, const std::vector<ImportObjectRow>& objects,
                          const std::set<std::string>& selection, const ImportChips& chips)
{
    ImportTake take;
    // With a selection, only selected keys still in the objects count, each with its pair's bytes.
    // Without one, the fresh take is used.
    if (selection.empty()) {
        take = importFresh(objects, chips);
    } else {
        for (const ImportObjectRow& row : objects)
            if (selection.contains(row.key)) {
                ++take.count;
                take.bytes += row.bytes + row.pairBytes;
            }
    }
    return importTotals(run, now, !objects.empty(), take, !selection.empty());
}

ImportTotals importTotals(const ImportRun& run, int64_t now, bool anyObjects, const ImportTake& take, bool selected)
{
    ImportTotals t;
    t.stopVisible = run.running;
    t.heading = run.running ? "Importing" : run.shown ? "Imported" : "Import";
    const QString dash = QString::fromUtf8("—");
    if (run.shown) {
        const int64_t elapsed = (run.running ? now : run.end) - run.start;
        // The time is floored at a millisecond, so the rate never divides by zero. The progress
        // maximum is at least 1 for the same reason.
        const double seconds = std::max(static_cast<double>(elapsed) / 1e9, 0.001);
        const double rate = static_cast<double>(run.bytesDone) / seconds;
        t.headline = withThousands(run.photosDone) + " of " + photoCountText(run.photos);
        t.progressMax = static_cast<double>(std::max<int64_t>(run.bytes, 1));
        t.progressValue = static_cast<double>(run.bytesDone);
        t.labels[0] = "Copied";
        // Nothing copied yet still reads as an amount.
        t.values[0] = (run.bytesDone > 0 ? byteSize(run.bytesDone) : QString::fromUtf8("0\u00A0KB")) + " of " +
                      byteSize(run.bytes);
        t.labels[1] = "Rate";
        t.values[1] = run.bytesDone < 1 ? dash : byteSize(static_cast<int64_t>(rate)) + "/s";
        t.labels[2] = run.running ? "Elapsed" : "Took";
        t.values[2] = minutesSeconds(elapsed);
        if (run.running) {
            t.labels[3] = "Left";
            // The time left is the remaining bytes over the rate, truncated to whole seconds. With
            // 100 MB copied in 10 s, 400 MB left reads "about 0:40".
            t.values[3] =
                run.bytesDone < 1
                    ? dash
                    : "about " +
                          minutesSeconds(static_cast<int64_t>(static_cast<double>(run.bytes - run.bytesDone) / rate) *
                                         1'000'000'000);
        } else {
            t.labels[3] = "Left to do";
            t.values[3] =
                run.photosDone < run.photos ? photoCountText(run.photos - run.photosDone) : QString("nothing");
        }
        return t;
    }
    const uint64_t n = take.count;
    // Before any run, only the size to copy is known. Rate, elapsed and left all show dashes.
    t.headline = !anyObjects || n == 0 ? QString("Nothing new to import")
                                       : photoCountText(n) + (selected ? " selected" : " to import");
    t.labels[0] = "To copy";
    t.values[0] = n > 0 ? byteSize(take.bytes) : dash;
    t.labels[1] = "Rate";
    t.labels[2] = "Elapsed";
    t.labels[3] = "Left";
    t.values[1] = t.values[2] = t.values[3] = dash;
    return t;
}

ImportBar importBar(const ImportRun& run, bool reading, const std::string& source,
                    const std::vector<ImportObjectRow>& objects, const std::set<std::string>& selection,
                    const ImportChips& chips, bool typed, const QString& unreadable)
{
    return importBar(run, reading, source, !objects.empty(), importFresh(objects, chips).count, selection, typed,
                     unreadable);
}

ImportBar importBar(const ImportRun& run, bool reading, const std::string& source, bool anyObjects, uint64_t fresh,
                    const std::set<std::string>& selection, bool typed, const QString& unreadable)
{
    const bool idle = !run.running && !reading;
    ImportBar bar;
    // The running import names the photo in progress, capped at the total: 3 of 10 done reads
    // "Importing 4 of 10…". Reading, then an unreadable message, then the selection, then "Nothing
    // new" follow in that order; otherwise the text stays empty.
    if (run.running)
        bar.text = "Importing " + withThousands(std::min(run.photos, run.photosDone + 1)) + " of " +
                   withThousands(run.photos) + QString::fromUtf8("…");
    else if (reading)
        bar.text = QString::fromUtf8("Reading what is there…");
    else if (!unreadable.isEmpty())
        bar.text = unreadable;
    else if (!selection.empty())
        bar.text = withThousands(selection.size()) + " selected";
    else if (anyObjects && fresh == 0)
        bar.text = "Nothing new to import";
    // The key joins every input the bar shows, so the view can skip repainting a bar that has not
    // changed.
    bar.key = source + "|" + (run.running ? "importing" : "") + "|" + (reading ? "scanning" : "") + "|" +
              std::to_string(selection.size()) + "|" + std::to_string(fresh) + "|" + (typed ? "t" : "") + "|" +
              unreadable.toStdString();
    bar.stopReading = reading && !run.running;
    bar.stopImport = run.running;
    // A source that could not be read has nothing to import: no button for "0 new photos".
    if (idle && unreadable.isEmpty()) {
        if (!selection.empty())
            bar.selectedButton = "Import " + withThousands(selection.size()) + " selected";
        // Typed words narrow the list only: the button then says plainly that it takes every new photo.
        const QString all = typed ? "all " : "";
        bar.newButton =
            fresh == 1 ? "Import " + all + "1 new photo" : "Import " + all + withThousands(fresh) + " new photos";
        bar.newEnabled = fresh > 0;
    }
    return bar;
}

std::vector<std::string> importAllNewKeys(const std::vector<ImportObjectRow>& objects, const ImportChips& chips)
{
    std::vector<std::string> keys;
    // With no chip that narrows new objects, no keys are returned. importDialogPlan and
    // importRunBatch read empty keys as every new object, and deleted ones too when restoring.
    if (!narrowsNew(chips))
        return keys;
    for (const ImportObjectRow& row : objects)
        if (row.state == "new" && matchesImportFilter(row, chips, false))
            keys.push_back(row.key);
    return keys;
}

std::optional<ImportDialogPlan> importDialogPlan(bool folder, const std::vector<std::string>& keys,
                                                 const std::vector<ImportObjectRow>& objects)
{
    // No objects, or nothing to import, gives no plan, so the dialog does not open.
    if (objects.empty())
        return std::nullopt;
    ImportDialogPlan plan;
    const std::set<std::string> chosen(keys.begin(), keys.end());
    for (const ImportObjectRow& row : objects) {
        // With keys, only chosen keys present in the objects count, and deleted ones among them
        // are noted. Without keys, new and deleted objects are counted apart, and restore is
        // offered only then.
        if (!keys.empty()) {
            if (chosen.contains(row.key)) {
                ++plan.photos;
                plan.anyDeleted = plan.anyDeleted || row.state == "deleted";
            }
        } else if (row.state == "new") {
            ++plan.photos;
        } else if (row.state == "deleted") {
            ++plan.deleted;
        }
    }
    if (plan.photos == 0 && plan.deleted == 0)
        return std::nullopt;
    plan.askOriginals = folder;
    plan.offerRestore = keys.empty() && plan.deleted > 0;
    plan.title = plan.photos == 1 ? QString("Import 1 photo") : "Import " + withThousands(plan.photos) + " photos";
    return plan;
}

std::map<std::string, int64_t> importRunBatch(const std::vector<std::string>& keys, bool restore,
                                              const std::vector<ImportObjectRow>& objects)
{
    const std::set<std::string> chosen(keys.begin(), keys.end());
    std::map<std::string, int64_t> batch;
    for (const ImportObjectRow& row : objects)
        if (keys.empty() ? takenByImport(row, restore) : chosen.contains(row.key))
            batch[row.key] = row.bytes + row.pairBytes;
    return batch;
}

ImportTrack trackImportRun(ImportRun& run, const std::vector<ImportObjectRow>& rows, ImportRequestState request)
{
    std::unordered_map<std::string, size_t> index;
    for (size_t i = 0; i < rows.size(); ++i)
        index.emplace(rows[i].key, i);
    return trackImportRun(run, rows, index, request);
}

ImportTrack trackImportRun(ImportRun& run, const std::vector<ImportObjectRow>& rows,
                           const std::unordered_map<std::string, size_t>& index, ImportRequestState request)
{
    ImportTrack track;
    // Nothing is tracked unless the run is running or stopping.
    if (!run.running && !run.stopping)
        return track;
    uint64_t left = 0, missing = 0, failed = 0;
    int64_t leftBytes = 0, missingBytes = 0;
    for (const auto& [key, bytes] : run.batch) {
        const auto at = index.find(key);
        if (at == index.end() || at->second >= rows.size()) {
            // Objects that left the listing were not imported by this run: they count as not done.
            ++missing;
            missingBytes += bytes;
            continue;
        }
        const ImportObjectRow& row = rows[at->second];
        // Rows still new, importing, or deleted while restoring count as left. Failed rows count
        // as done in the totals but are reported apart.
        if (row.state == "new" || row.state == "importing" || (row.state == "deleted" && run.restoreDeleted)) {
            ++left;
            leftBytes += bytes;
        } else if (row.state == "failed") {
            ++failed;
        }
    }
    const uint64_t notDone = left + missing;
    // With 10 photos, 3 left and 1 missing, 6 are done. The min keeps the subtraction from
    // wrapping below zero.
    run.photosDone = run.photos - std::min(run.photos, notDone);
    run.bytesDone = run.bytes - std::min(run.bytes, leftBytes + missingBytes);
    if (!run.running) {
        // Stopped: the totals are counted until the core answers; the run has ended already.
        if (!request.pending)
            run.stopping = false;
        return track;
    }
    // A request id of 0 is read as refused. Otherwise the run is over when the request stops
    // pending, or when nothing is left or missing.
    if (run.request == 0) {
        track.over = true;
        track.message = "The import could not start: the core refused it.";
    } else if (!request.pending) {
        track.over = true;
        if (request.failed)
            track.message = "The import stopped: this source cannot be imported from now.";
    } else if (left == 0 && missing == 0) {
        track.over = true;
    }
    if (track.over && track.message.isEmpty()) {
        // An otherwise silent end explains itself in this order: every object gone, some not
        // imported, some failed.
        if (missing > 0 && missing == run.batch.size())
            track.message = "The import ended: the source went away.";
        else if (run.photosDone < run.photos)
            track.message = photoCountText(run.photos - run.photosDone) + " could not be imported.";
        else if (failed > 0)
            track.message = photoCountText(failed) + " could not be read.";
    }
    return track;
}

} // namespace quorin
