// The Photos page's rules (pure).
#include "pages/photos_rules.h"

#include <algorithm>

#include "base/string.h"
#include "ui/text_formats.h"

namespace quorin {

// The Stars example: with STARS "4" kept, choosing STARS "3" finds no equal filter, so the first
// drop below takes "4" off and "3" is kept. At most one star value and one marked state stay kept
// through this path.
void togglePhotoFilter(PhotoFilters& filters, int kind, const std::string& value)
{
    const PhotoFilter chosen{kind, value};
    // An equal filter already kept means the choice takes it off. A term stays and returns early,
    // so the same term is never kept twice.
    if (std::find(filters.begin(), filters.end(), chosen) != filters.end()) {
        if (kind != FILTER_TERM)
            std::erase(filters, chosen);
        return;
    }
    auto dropKinds = [&](int a, int b) {
        std::erase_if(filters, [&](const PhotoFilter& f) { return f.kind == a || f.kind == b; });
    };
    if (kind == FILTER_MARKED || kind == FILTER_NOT_MARKED)
        dropKinds(FILTER_MARKED, FILTER_NOT_MARKED);
    if (kind == FILTER_UNRATED || kind == FILTER_STARS)
        dropKinds(FILTER_UNRATED, FILTER_STARS);
    // Appended at the end, so the list, and with it photoFilterKey, follows the order of choice.
    filters.push_back(chosen);
}

void removePhotoFilter(PhotoFilters& filters, int kind, const std::string& value)
{
    std::erase(filters, PhotoFilter{kind, value});
}

bool keepsFilter(const PhotoFilters& filters, int kind)
{
    return std::any_of(filters.begin(), filters.end(), [&](const PhotoFilter& f) { return f.kind == kind; });
}

int keptStars(const PhotoFilters& filters)
{
    int stars = 0;
    // A value that is not a number reads as 0 through atoi, and "9" clamps to 5. If several star
    // filters are kept, the largest wins.
    for (const PhotoFilter& f : filters)
        if (f.kind == FILTER_STARS)
            stars = std::max(stars, std::clamp(std::atoi(f.value.c_str()), 0, 5));
    return stars;
}

std::vector<std::string> libraryPageArguments(const PhotoFilters& filters, const std::string& typed, int sort)
{
    std::vector<std::string> tags, terms;
    for (const PhotoFilter& f : filters) {
        if (f.kind == FILTER_TAG)
            tags.push_back(f.value);
        else if (f.kind == FILTER_TERM)
            terms.push_back(zq::asciiLower(f.value).str());
    }
    // The typed text joins the terms as one more, lowercased for ASCII only. Example: TAG "beach"
    // and TERM "Sun" with nothing typed give tags ["beach"], terms ["sun"], flags "0","0","0",
    // stars "0" and search "tag".
    if (!typed.empty())
        terms.push_back(zq::asciiLower(typed).str());
    auto flag = [&](int kind) { return keepsFilter(filters, kind) ? std::string("1") : std::string("0"); };
    return {zq::ui::sortOrderKey(sort),
            zq::ui::jsonStringArray(tags),
            zq::ui::jsonStringArray(terms),
            flag(FILTER_MARKED),
            flag(FILTER_NOT_MARKED),
            flag(FILTER_UNRATED),
            std::to_string(keptStars(filters)),
            libraryPageSearch(filters, typed)};
}

std::string libraryPageSearch(const PhotoFilters& filters, const std::string& typed)
{
    // The order of the checks is the priority. Marked and a tag together give "marked". Not-marked
    // or unrated lead to "walk" only when nothing above applies.
    if (keepsFilter(filters, FILTER_MARKED))
        return "marked";
    if (keepsFilter(filters, FILTER_TAG))
        return "tag";
    if (keptStars(filters) > 0)
        return "stars";
    if (keepsFilter(filters, FILTER_TERM) || !typed.empty())
        return "scan";
    if (keepsFilter(filters, FILTER_NOT_MARKED) || keepsFilter(filters, FILTER_UNRATED))
        return "walk";
    return "plain";
}

std::string photoFilterKey(const PhotoFilters& filters)
{
    std::string key;
    for (const PhotoFilter& f : filters)
        key += std::to_string(f.kind) + ":" + f.value + '\x1f';
    return key;
}

std::string photoListKey(const std::string& filterKey, int sort, bool grid, int64_t matches, int64_t library)
{
    // Any change of filters, sort, view, or either count gives a new key. Example: "1:a" plus
    // 0x1F, then "|0|1|12|340".
    return filterKey + "|" + std::to_string(sort) + "|" + (grid ? "1" : "0") + "|" + std::to_string(matches) + "|" +
           std::to_string(library);
}

QString photoSortLabel(int index)
{
    static const char* const labels[PHOTO_SORTS] = {"Captured, newest first", "Captured, oldest first",
                                                    "Imported, newest first", "Imported, oldest first",
                                                    "Best rated first",       "By camera"};
    // An index outside 0..5 gives an empty label.
    return index >= 0 && index < PHOTO_SORTS ? QString(labels[index]) : QString();
}

QString photoCountText(size_t rows, int64_t matches, int64_t library, int sort, bool filtered)
{
    using zq::ui::withThousands;
    // Negative counts are shown as 0.
    auto count = [](int64_t n) { return withThousands(static_cast<uint64_t>(std::max<int64_t>(n, 0))); };
    const QString unit = library == 1 ? " photo" : " photos";
    // The query returned fewer rows than match. With rows 50, matches 80 and sort 0, the line
    // reads "the newest 50 of 80 photos" plus the hint to filter. This branch always says
    // "photos".
    if (static_cast<int64_t>(rows) < matches) {
        QString text = (sort == 0 ? "the newest " : "the first ") + count(static_cast<int64_t>(rows)) + " of " +
                       count(matches) + " photos";
        if (sort == 0)
            text += QString::fromUtf8(" — filter to find older ones");
        return text;
    }
    // Everything matching is listed. Filtered: "12 of 340 photos". Unfiltered: just the library
    // count.
    if (filtered)
        return count(matches) + " of " + count(library) + unit;
    return count(library) + unit;
}

QString noMatchText(const PhotoFilters& filters, const std::string& typed)
{
    // With no kept filter, only the typed text can have emptied the list, so it is quoted back.
    if (filters.empty())
        return QString::fromUtf8("No photos match “") + zq::ui::utf8ToHstring(typed) + QString::fromUtf8("”.");
    return QString::fromUtf8("No photos match all of these — take a filter off above.");
}

PhotoColumnHeader photoColumnHeader(int column, int sort)
{
    const QString down = QString::fromUtf8(" ▼"), up = QString::fromUtf8(" ▲");
    switch (column) {
    case 0:
        return {"Thumb", -1};
    case 1:
        // A tap on Imported while it already sorts newest first (2) chooses 3, otherwise 2. So a
        // second tap reverses it, and Captured works the same way with 0 and 1.
        return {QString("Imported") + (sort == 2 ? down : sort == 3 ? up : QString()), sort == 2 ? 3 : 2};
    case 2:
        return {QString("Captured") + (sort == 0 ? down : sort == 1 ? up : QString()), sort == 0 ? 1 : 0};
    case 3:
        // Camera and File both choose sort 5 and both show the up mark under it. Rating only sorts
        // best first.
        return {QString("Camera") + (sort == 5 ? up : QString()), 5};
    case 4:
        return {QString("File") + (sort == 5 ? up : QString()), 5};
    case 5:
        return {"Size", -1};
    case 6:
        return {"Tags", -1};
    case 7:
        return {QString("Rating") + (sort == 4 ? down : QString()), 4};
    case 8:
        return {"UUID", -1};
    default:
        // A column outside 0..8 gets an empty title and -1, so it does not sort.
        return {};
    }
}

} // namespace quorin
