// The Transfers page's rules as data: what the states allow, the status card's words, the
// progress line and its time left, the byte-rate meter, the kept filters and the query's
// arguments, the count line and the texts of a row, its pills and its button. Pure; the page
// owns the values on the UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <QString>

#include "rows/query_rows.h"

namespace quorin {

// What transfer_states adds up to: each state's photos (both directions), all of them, and what
// the Status card's buttons may do.
struct TransferTotals {
    std::map<std::string, uint64_t> byState;
    uint64_t total = 0;
    bool canStop = false, canRetry = false, canClear = false;
    uint64_t of(const std::string& state) const;
};
TransferTotals aggregateTransferStates(const std::vector<TransferStateRow>& rows);

// The Status card's first line by the sync state word; empty when none shows.
QString transferActivityLine(const std::string& syncState, bool reachable);
// The line that stands in for the progress blocks when nothing moves: "Nothing is moving" while
// something is outstanding, else "Up to date". Empty while the activity line shows: unpaired,
// refused or out of reach, this computer cannot know whether anything is waiting elsewhere.
QString transferIdleLine(const ActivityStatusRow& status);

// One progress block's numbers.
struct TransferProgress {
    int64_t done = 0, remaining = 0, queued = 0;
    int64_t currentDone = 0, currentTotal = 0; // the files in progress
    int64_t doneBytes = 0;                     // of the finished ones
    double rate = 0;                           // bytes a second
};
// "about N min left" and the like for a whole number of seconds.
QString timeLeftText(int64_t seconds);
// The time left part, empty when it cannot be told.
QString transferTimeLeft(const TransferProgress& p);
// "rate/s · x of y · time left", each part only when it can be told.
QString transferDetailLine(const TransferProgress& p);
// "done of all" as counted files.
QString transferCountOf(const TransferProgress& p);
// The bar's value: the finished files plus the fraction of the files in progress.
double transferBarValue(const TransferProgress& p);

// A byte total's rate, from samples at least a quarter second apart.
struct RateMeter {
    int64_t lastTotal = -1;
    std::chrono::steady_clock::time_point lastAt{};
    double rate = 0;
    void sample(int64_t total, std::chrono::steady_clock::time_point now);
    // Forgets the kept sample: the next one starts over, so an absence is not averaged in.
    void restart() { *this = RateMeter{}; }
};

// Kept filters: kind 0 a kept text, kind 6 a state word (at most one).
inline constexpr int TRANSFER_FILTER_TEXT = 0;
inline constexpr int TRANSFER_FILTER_STATE = 6;
struct TransferFilter {
    int kind = TRANSFER_FILTER_TEXT;
    std::string value;
    bool operator==(const TransferFilter&) const = default;
};
using TransferFilters = std::vector<TransferFilter>;
// A choice: an equal kept state goes (a text stays: keeping it twice keeps one); otherwise a
// state replaces the kept state, and the choice is kept.
void toggleTransferFilter(TransferFilters& filters, int kind, const std::string& value);
void removeTransferFilter(TransferFilters& filters, int kind, const std::string& value);
// Kind, ":", value and 0x1F per kept filter, in order.
std::string transferFilterKey(const TransferFilters& filters);
// The kept state word, empty when none.
std::string keptTransferState(const TransferFilters& filters);
// transfer_page's three arguments.
inline constexpr int TRANSFER_SORTS = 4;
std::vector<std::string> transferPageArguments(const TransferFilters& filters, const std::string& typed, int sort);
QString transferSortLabel(int sort);

QString transferCountText(size_t rows, int64_t matches, uint64_t total, bool filtered);
QString transferNoMatchText(const TransferFilters& filters, const std::string& typed);
QString transferEmptyText(int64_t historyDays);

// The list header's seven columns: title with the sort mark, and the sort a tap chooses (-1: the
// column does not sort).
struct TransferColumnHeader {
    QString title;
    int tapSort = -1;
};
inline constexpr int TRANSFER_COLUMNS = 7;
TransferColumnHeader transferColumnHeader(int column, int sort);

// A row's texts.
QString transferDimensions(const TransferPageRow& row);
// The name the camera gave, as every list shows it; the tooltip adds the stored name.
QString transferFileName(const TransferPageRow& row);
QString transferFileTip(const TransferPageRow& row);
bool transferMoving(const std::string& state);
// The state cell's tooltip; empty for none.
QString transferStateTip(const std::string& state, const std::string& reason);
enum class TransferRowAction { None, Retry, Stop };
TransferRowAction transferRowAction(const std::string& state, const std::string& direction);
// "NN%" of the file in progress, empty when its size is unknown.
QString transferPercent(int64_t done, int64_t total);

// A travelling file's pill: its text, the theme brush of that text, whether it is bold, and the
// sentence that explains it.
struct TransferPillLook {
    QString text, brushKey, tip;
    bool strong = false;
};
QString transferKindWord(size_t index); // 0-5: thumbnail, display, original, then again
TransferPillLook transferPill(bool up, const QString& kind, const std::string& state);

// The row as the list compares it: the columns that move with progress are blanked, so a tick
// rebuilds nothing and the built rows' bars are moved in place instead.
TransferPageRow transferListCopy(const TransferPageRow& row);

} // namespace quorin
