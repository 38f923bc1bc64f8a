// The Transfers page's rules (pure).
#include "pages/transfers_rules.h"

#include <algorithm>

#include <QStringList>

#include "ui/text_formats.h"

namespace quorin {

using namespace zq::ui;

// Uses find rather than operator[], so asking about a state no row reported reads as 0 and adds no
// zero entry to byState.
uint64_t TransferTotals::of(const std::string& state) const
{
    const auto it = byState.find(state);
    return it == byState.end() ? 0 : it->second;
}

TransferTotals aggregateTransferStates(const std::vector<TransferStateRow>& rows)
{
    TransferTotals t;
    for (const TransferStateRow& row : rows) {
        // A negative count adds nothing to byState or total, instead of wrapping to a huge
        // unsigned number.
        const uint64_t n = row.photos > 0 ? static_cast<uint64_t>(row.photos) : 0;
        t.byState[row.state] += n;
        t.total += n;
        // Only the exact word "up" counts as an upload; an empty or any other direction is treated
        // as a download. The three flags are ORed over all rows, so any single row can set one,
        // and one state can set several: "stopped" sets both canRetry and canClear.
        const bool down = row.direction != "up";
        if (row.state == "queued" || row.state == "waiting" || row.state == "downloading")
            t.canStop = true;
        // A download stopped here is asked for again too: its rows say Retry does so.
        if (row.state == "waiting" || row.state == "stopped" || (row.state == "failed" && down))
            t.canRetry = true;
        // An empty state word is clearable. A failed upload can only be cleared and a failed
        // download only retried, the same split transferRowAction makes for a single row.
        if (row.state.empty() || row.state == "stopped" || (row.state == "failed" && !down))
            t.canClear = true;
    }
    return t;
}

// The checks run in order, so the sync state wins over reachability: an unpaired computer that is
// also offline gets the pairing line, not the server one. Any other sync state while reachable
// gives an empty string.
QString transferActivityLine(const std::string& syncState, bool reachable)
{
    if (syncState == "off")
        return QStringLiteral("Sync is off: this computer is not paired.");
    if (syncState == "unauthorized")
        return QStringLiteral("The server no longer accepts this computer. Pair it again to carry on.");
    if (syncState == "other_account")
        return QStringLiteral("This library belongs to another account, so nothing is synced.");
    if (!reachable)
        return QStringLiteral("The server cannot be reached. Transfers carry on when it can.");
    return QString();
}

QString transferIdleLine(const ActivityStatusRow& s)
{
    // Reuses the activity line's rule, so whenever that line shows, this one is empty and the two
    // never appear together.
    if (!transferActivityLine(s.syncState, s.reachable).isEmpty())
        return QString();
    // Only waiting and the two failed counts decide; for example 0 waiting, 0 failed downloads and
    // 2 failed uploads gives "Nothing is moving".
    return s.waiting + s.failedDown + s.failedUp > 0 ? QStringLiteral("Nothing is moving")
                                                     : QStringLiteral("Up to date");
}

// Both branches round to the nearest unit. Traced: 59 s gives "under a minute left"; 90 s gives
// (90+30)/60 = 2 min; 5399 s gives (5399+30)/60 = 90 min; 5400 s gives (5400+1800)/3600 = 2 h.
QString timeLeftText(int64_t seconds)
{
    if (seconds < 60)
        return QStringLiteral("under a minute left");
    // Hours only from an hour and a half: "about 1 h" would hide half an hour.
    if (seconds >= 5400)
        return QStringLiteral("about ") + QString::number((seconds + 1800) / 3600) + QStringLiteral(" h left");
    return QStringLiteral("about ") + QString::number((seconds + 30) / 60) + QStringLiteral(" min left");
}

// Estimates the bytes still to move and divides by the rate. Example: rate 1,000,000 B/s, 4 files
// done with 8,000,000 bytes gives an average of 2,000,000; the current file at 3,000,000 of
// 5,000,000 leaves 2,000,000, plus 3 queued × 2,000,000; 8,000,000 / 1,000,000 = 8 s, so "under a
// minute left".
QString transferTimeLeft(const TransferProgress& p)
{
    if (p.rate <= 0)
        return QString();
    // With nothing finished yet, the file in progress stands in as the typical size of the queued
    // ones.
    const double average = p.done >= 1 ? double(p.doneBytes) / double(p.done) : double(p.currentTotal);
    // Clamped so a done count past its total subtracts nothing.
    const double left = double(std::max<int64_t>(p.currentTotal - p.currentDone, 0)) + double(p.queued) * average;
    // Queued files with no size estimate would make the sum too small, so no time is shown rather
    // than a wrong one.
    if (left <= 0 || (p.queued != 0 && average <= 0))
        return QString();
    return timeLeftText(static_cast<int64_t>(left / p.rate));
}

QString transferDetailLine(const TransferProgress& p)
{
    QStringList parts;
    if (p.rate > 0)
        parts << byteSize(static_cast<int64_t>(p.rate)) + QStringLiteral("/s");
    if (p.currentTotal > 0)
        parts << (p.currentDone < 1 ? QString::fromUtf8("0\u00A0KB") : byteSize(p.currentDone)) +
                     QStringLiteral(" of ") + byteSize(p.currentTotal);
    const QString left = transferTimeLeft(p);
    if (!left.isEmpty())
        parts << left;
    // Parts that cannot be told are left out, so with no rate and no known size the result is an
    // empty string.
    return parts.join(QString::fromUtf8(" · "));
}

QString transferCountOf(const TransferProgress& p)
{
    // Both numbers are clamped at 0 before the unsigned conversion; the second is done plus
    // remaining, so 3 done and 7 remaining reads "3 of 10".
    return withThousands(static_cast<uint64_t>(std::max<int64_t>(p.done, 0))) + QStringLiteral(" of ") +
           withThousands(static_cast<uint64_t>(std::max<int64_t>(p.done + p.remaining, 0)));
}

double transferBarValue(const TransferProgress& p)
{
    // The ratio is capped at 1 so the bar never runs past the file in progress, and an unknown
    // size adds nothing. Example: done 3, 250 of 1000 bytes gives 3.25.
    const double f = p.currentTotal >= 1 ? std::min(double(p.currentDone) / double(p.currentTotal), 1.0) : 0.0;
    return double(p.done) + f;
}

void RateMeter::sample(int64_t total, std::chrono::steady_clock::time_point now)
{
    // The first sample after construction or restart only records a baseline and leaves the rate
    // as it was.
    if (lastTotal < 0) {
        lastTotal = total;
        lastAt = now;
        return;
    }
    const double elapsed = std::chrono::duration<double>(now - lastAt).count();
    // A sample closer than a quarter second is dropped without moving the baseline, so each rate
    // spans at least 0.25 s.
    if (elapsed < 0.25)
        return;
    // A total that stayed or fell reads as 0. Example: 500,000 more bytes after 0.5 s gives
    // 1,000,000 bytes a second.
    rate = total > lastTotal ? double(total - lastTotal) / elapsed : 0.0;
    lastTotal = total;
    lastAt = now;
}

void toggleTransferFilter(TransferFilters& filters, int kind, const std::string& value)
{
    const TransferFilter chosen{kind, value};
    const auto equal = std::find(filters.begin(), filters.end(), chosen);
    // A new state first removes any kept state, which keeps at most one state in the list.
    if (equal == filters.end()) {
        if (kind == TRANSFER_FILTER_STATE)
            std::erase_if(filters, [](const TransferFilter& f) { return f.kind == TRANSFER_FILTER_STATE; });
        filters.push_back(chosen);
    } else if (kind != TRANSFER_FILTER_TEXT) {
        filters.erase(equal);
    }
}

void removeTransferFilter(TransferFilters& filters, int kind, const std::string& value)
{
    // Removes every equal entry; a filter not kept leaves the list unchanged.
    std::erase(filters, TransferFilter{kind, value});
}

std::string transferFilterKey(const TransferFilters& filters)
{
    // The key follows the list's order, so the same filters kept in another order give another
    // key; an empty list gives an empty key. Example: text "cat" then state "failed" gives
    // "0:cat", 0x1F, "6:failed", 0x1F.
    std::string key;
    for (const TransferFilter& f : filters)
        key += std::to_string(f.kind) + ":" + f.value + "\x1f";
    return key;
}

std::string keptTransferState(const TransferFilters& filters)
{
    // Returns the first state filter; toggleTransferFilter keeps no more than one.
    for (const TransferFilter& f : filters)
        if (f.kind == TRANSFER_FILTER_STATE)
            return f.value;
    return {};
}

namespace {

std::string asciiLower(std::string text)
{
    // Only the 26 ASCII capitals change; every other byte, including those of multi-byte UTF-8
    // characters, is kept.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

std::vector<std::string> transferPageArguments(const TransferFilters& filters, const std::string& typed, int sort)
{
    static const char* const kSorts[] = {"latest", "oldest", "largest", "state"};
    std::vector<std::string> states, terms;
    // State values pass as written; every other kind is lowered and sent as a term.
    for (const TransferFilter& f : filters)
        (f.kind == TRANSFER_FILTER_STATE ? states : terms)
            .push_back(f.kind == TRANSFER_FILTER_STATE ? f.value : asciiLower(f.value));
    // The typed text, when not empty, is lowered and added as the last term.
    if (!typed.empty())
        terms.push_back(asciiLower(typed));
    // Any sort outside 1 to 3 falls back to "latest". The result is the sort word, the JSON array
    // of states and the JSON array of terms.
    return {sort >= 1 && sort <= 3 ? kSorts[sort] : kSorts[0], jsonStringArray(states), jsonStringArray(terms)};
}

QString transferSortLabel(int sort)
{
    static const char* const kLabels[] = {"Latest first", "Oldest first", "Largest first", "By state"};
    // The clamp keeps an out-of-range sort inside the four-entry table.
    return QString::fromLatin1(kLabels[std::clamp(sort, 0, TRANSFER_SORTS - 1)]);
}

QString transferCountText(size_t rows, int64_t matches, uint64_t total, bool filtered)
{
    // A negative match count reads as 0.
    const uint64_t matching = matches > 0 ? static_cast<uint64_t>(matches) : 0;
    // Fewer rows than matches means the list was cut short, e.g. 200 rows of 1500 matches reads
    // "the first 200 of 1500 photos" with thousands grouping applied.
    if (rows < matching)
        return QStringLiteral("the first ") + withThousands(rows) + QStringLiteral(" of ") + withThousands(matching) +
               QStringLiteral(" photos");
    // The singular or plural follows total, not the matching count.
    const QString unit = total == 1 ? QStringLiteral(" photo") : QStringLiteral(" photos");
    if (filtered)
        return withThousands(matching) + QStringLiteral(" of ") + withThousands(total) + unit;
    return withThousands(total) + unit;
}

QString transferNoMatchText(const TransferFilters& filters, const std::string& typed)
{
    // With no kept filters, the typed text alone can have excluded everything, so it is quoted
    // back.
    if (filters.empty())
        return QString::fromUtf8("No photos match “") + utf8ToHstring(typed) + QString::fromUtf8("”.");
    return QString::fromUtf8("No photos match all of these — take a filter off above.");
}

QString transferEmptyText(int64_t days)
{
    QString text =
        QStringLiteral("A photo appears here when one of its files arrives on this computer or is sent from it. ");
    // A history length below one day means rows are kept until the history is cleared.
    if (days < 1)
        return text + QStringLiteral("It stays until the history is cleared.");
    return text + QStringLiteral("It stays for ") + QString::number(days) +
           (days == 1 ? QStringLiteral(" day") : QStringLiteral(" days")) +
           QStringLiteral(" afterwards; Settings changes that.");
}

TransferColumnHeader transferColumnHeader(int column, int sort)
{
    const QString down = QString::fromUtf8(" ▼"), up = QString::fromUtf8(" ▲");
    switch (column) {
    case 0:
        // Columns 0, 2, 3 and 5 keep tapSort at -1 and do not sort.
        return {QStringLiteral("Thumb")};
    case 1:
        // A tap here flips between sort 0 and 1: from sort 0 it chooses 1, from any other sort it
        // chooses 0; ▼ marks sort 0 and ▲ sort 1.
        return {QStringLiteral("Last activity") + (sort == 0 ? down : sort == 1 ? up : QString()), sort == 0 ? 1 : 0};
    case 2:
        return {QStringLiteral("File")};
    case 3:
        return {QStringLiteral("Dimensions")};
    case 4:
        return {QStringLiteral("Size") + (sort == 2 ? down : QString()), 2};
    case 5:
        return {QStringLiteral("Files moved")};
    default:
        // Column 6, and any column number out of range, gets the State header.
        return {QStringLiteral("State") + (sort == 3 ? up : QString()), 3};
    }
}

QString transferDimensions(const TransferPageRow& row)
{
    // A zero width or height shows a dash instead of a dimension.
    if (row.width == 0 || row.height == 0)
        return QString::fromUtf8("—");
    return QString::number(row.width) + QString::fromUtf8("×") + QString::number(row.height);
}

QString transferFileName(const TransferPageRow& row)
{
    return utf8ToHstring(photoNameOf(row.originalName, row.path));
}

QString transferFileTip(const TransferPageRow& row)
{
    return photoNameTip(row.originalName, row.path);
}

bool transferMoving(const std::string& state)
{
    return state == "downloading" || state == "uploading";
}

// Known states get a fixed sentence; any other state shows the row's reason, which may be empty.
QString transferStateTip(const std::string& state, const std::string& reason)
{
    if (state == "queued")
        return QStringLiteral("Wanted here, behind the downloads ahead of it");
    if (state == "waiting")
        return QStringLiteral("No device holding this photo has answered yet");
    if (state == "not uploaded")
        return QStringLiteral("Its details have still to reach the server");
    if (state == "stopped")
        return QStringLiteral("Stopped on this computer. Retry asks for it again.");
    return utf8ToHstring(reason);
}

TransferRowAction transferRowAction(const std::string& state, const std::string& direction)
{
    // Same split as aggregateTransferStates: a failed upload gets no button here.
    if ((state == "failed" && direction != "up") || state == "stopped")
        return TransferRowAction::Retry;
    if (state == "queued" || state == "waiting" || state == "downloading")
        return TransferRowAction::Stop;
    return TransferRowAction::None;
}

QString transferPercent(int64_t done, int64_t total)
{
    if (total < 1)
        return QString();
    // Integer division truncates: 999 of 1000 gives "99%".
    return QString::number(done * 100 / total) + QStringLiteral("%");
}

QString transferKindWord(size_t index)
{
    static const char* const kWords[] = {"thumbnail", "display", "original"};
    // The index is taken modulo 3, so any index is valid and 3 to 5 repeat the first three words.
    return QString::fromLatin1(kWords[index % 3]);
}

TransferPillLook transferPill(bool up, const QString& kind, const std::string& state)
{
    TransferPillLook look;
    look.text = QString::fromUtf8(up ? "↑ " : "↓ ") + kind;
    // The colour follows the state; any state other than the listed ones, "done" and "active"
    // included, uses the primary brush.
    if (state == "failed")
        look.brushKey = QStringLiteral("SystemFillColorCriticalBrush");
    else if (state == "queued" || state == "waiting" || state == "stopped")
        look.brushKey = QStringLiteral("TextFillColorTertiaryBrush");
    else
        look.brushKey = QStringLiteral("TextFillColorPrimaryBrush");
    // Only "active" is bold.
    look.strong = state == "active";
    const QString place = up ? QStringLiteral("sent from this computer") : QStringLiteral("brought to this computer");
    const QString the = QStringLiteral("The ") + kind;
    // Any state not named here, such as "queued" or "waiting", reads as still to be moved.
    if (state == "done")
        look.tip = the + QStringLiteral(" was ") + place;
    else if (state == "active")
        look.tip = the + QStringLiteral(" is being ") + place;
    else if (state == "failed")
        look.tip = the + QStringLiteral(" could not be ") + place;
    else if (state == "stopped")
        look.tip = the + QStringLiteral(" was stopped");
    else
        look.tip = the + QStringLiteral(" is still to be ") + place;
    return look;
}

TransferPageRow transferListCopy(const TransferPageRow& row)
{
    // Clears the four fields that change as bytes arrive or attempts repeat; the rest, byteSize
    // and state included, are kept.
    TransferPageRow copy = row;
    copy.triedAt.clear();
    copy.attempts.clear();
    copy.bytesDone = 0;
    copy.bytesTotal = 0;
    return copy;
}

} // namespace quorin
