// The Photos page's rules as data: the kept filters and how a choice toggles them, the query's
// arguments, the filter and list keys, the count line and the column headers' sorts. Pure; the
// page owns the values on the UI thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QString>

namespace quorin {

// Kinds of a kept filter.
inline constexpr int FILTER_TERM = 0;
inline constexpr int FILTER_TAG = 1;
inline constexpr int FILTER_MARKED = 2;
inline constexpr int FILTER_NOT_MARKED = 3;
inline constexpr int FILTER_UNRATED = 4;
inline constexpr int FILTER_STARS = 5;

inline constexpr int PHOTO_SORTS = 6;

struct PhotoFilter {
    int kind = FILTER_TERM;
    std::string value;
    bool operator==(const PhotoFilter&) const = default;
};
using PhotoFilters = std::vector<PhotoFilter>;

// A choice of a filter: a kept one goes (a term never does: keeping it twice keeps one chip);
// otherwise marked/not marked replace each other, as do unrated/at least N stars, and it is kept.
void togglePhotoFilter(PhotoFilters& filters, int kind, const std::string& value);
// Takes off every kept filter equal to this one, a term included.
void removePhotoFilter(PhotoFilters& filters, int kind, const std::string& value);

// library_page's eight arguments.
std::vector<std::string> libraryPageArguments(const PhotoFilters& filters, const std::string& typed, int sort);
// How library_page finds the matches: from the most selective kept filter ("marked", "tag",
// "stars"), by trying the terms on every photo ("scan"), or by walking the sort's index ("walk";
// "plain" when nothing narrows the list).
std::string libraryPageSearch(const PhotoFilters& filters, const std::string& typed);
// Kind, ":", value and 0x1F per kept filter, in order.
std::string photoFilterKey(const PhotoFilters& filters);
std::string photoListKey(const std::string& filterKey, int sort, bool grid, int64_t matches, int64_t library);
// The kept star value, 0 when none.
int keptStars(const PhotoFilters& filters);
bool keepsFilter(const PhotoFilters& filters, int kind);

QString photoSortLabel(int index);
QString photoCountText(size_t rows, int64_t matches, int64_t library, int sort, bool filtered);
QString noMatchText(const PhotoFilters& filters, const std::string& typed);

// The list header's nine columns: title with the sort mark, and the sort a tap chooses (-1: the
// column does not sort).
struct PhotoColumnHeader {
    QString title;
    int tapSort = -1;
};
PhotoColumnHeader photoColumnHeader(int column, int sort);
inline constexpr int PHOTO_COLUMNS = 9;

} // namespace quorin
