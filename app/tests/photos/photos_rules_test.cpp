// The Photos page's rules as tables: how a choice toggles the kept filters, the query's arguments,
// the count line and the column headers' sorts. Test thread only.
#include <gtest/gtest.h>

#include "pages/photos_rules.h"

namespace {

using namespace quorin;

// Checks the Photos page's rules with one table per rule: toggling and removing filters, building
// query arguments and cache keys, writing the count line, and labelling column headers. Each row
// runs under SCOPED_TRACE with its name, so a failure report names the row. A row's inputs go
// straight into one rules function, and the result is compared with the row's expected value.
// Nothing carries over from one row to the next.
TEST(PhotosRules, AChoiceTogglesTheKeptFilters)
{
    struct Case {
        const char* name;
        PhotoFilters before;
        PhotoFilter chosen;
        PhotoFilters after;
    };
    // The rows show exclusive pairs. Marked and not marked replace each other, and so do stars and
    // unrated. Choosing the same tag or star value again removes it, while a repeated term stays
    // as one chip. Kept filters keep their order, and a new one goes at the end.
    const std::vector<Case> cases = {
        {"a new filter is kept at the end",
         {{FILTER_TAG, "beach"}},
         {FILTER_UNRATED, ""},
         {{FILTER_TAG, "beach"}, {FILTER_UNRATED, ""}}},
        {"a kept tag chosen again goes", {{FILTER_TAG, "beach"}}, {FILTER_TAG, "beach"}, {}},
        {"a kept term chosen again stays one chip", {{FILTER_TERM, "Ab"}}, {FILTER_TERM, "Ab"}, {{FILTER_TERM, "Ab"}}},
        {"not marked replaces marked",
         {{FILTER_MARKED, ""}, {FILTER_TAG, "x"}},
         {FILTER_NOT_MARKED, ""},
         {{FILTER_TAG, "x"}, {FILTER_NOT_MARKED, ""}}},
        {"marked replaces not marked", {{FILTER_NOT_MARKED, ""}}, {FILTER_MARKED, ""}, {{FILTER_MARKED, ""}}},
        {"stars replace unrated", {{FILTER_UNRATED, ""}}, {FILTER_STARS, "3"}, {{FILTER_STARS, "3"}}},
        {"unrated replaces stars", {{FILTER_STARS, "3"}}, {FILTER_UNRATED, ""}, {{FILTER_UNRATED, ""}}},
        {"other stars replace the kept ones", {{FILTER_STARS, "3"}}, {FILTER_STARS, "4"}, {{FILTER_STARS, "4"}}},
        {"the kept star value chosen again goes", {{FILTER_STARS, "3"}}, {FILTER_STARS, "3"}, {}},
        {"marking leaves the star filter alone",
         {{FILTER_STARS, "2"}},
         {FILTER_MARKED, ""},
         {{FILTER_STARS, "2"}, {FILTER_MARKED, ""}}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Working on a copy keeps the const table unchanged and starts each row from its own
        // before list.
        PhotoFilters filters = row.before;
        togglePhotoFilter(filters, row.chosen.kind, row.chosen.value);
        EXPECT_EQ(filters, row.after);
    }

    // The tag and the term share the value "Ab", so this shows removal matches on kind as well as
    // value.
    PhotoFilters terms = {{FILTER_TERM, "Ab"}, {FILTER_TAG, "Ab"}};
    removePhotoFilter(terms, FILTER_TERM, "Ab");
    EXPECT_EQ(terms, (PhotoFilters{{FILTER_TAG, "Ab"}})) << "a chip's remove takes a term off, and only it";
}

TEST(PhotosRules, TheQueryArgumentsFollowTheFilters)
{
    // Arguments run in this order: sort name, tags JSON, terms JSON, then the marked, not-marked
    // and unrated flags, the star value, and last a word chosen per case.
    struct Case {
        const char* name;
        PhotoFilters filters;
        std::string typed;
        int sort;
        std::vector<std::string> arguments;
    };
    // Sort indexes map to names: 0 newest, 1 oldest, 2 imported-newest, 4 best, 5 camera. An
    // unlisted index such as 9 falls back to newest.
    const std::vector<Case> cases = {
        {"nothing kept", {}, "", 0, {"newest", "[]", "[]", "0", "0", "0", "0", "plain"}},
        {"a kept term and typed text go lower-cased, typed last",
         {{FILTER_TERM, "Ab"}},
         "CD",
         1,
         {"oldest", "[]", R"(["ab","cd"])", "0", "0", "0", "0", "scan"}},
        {"tags keep their spelling and order",
         {{FILTER_TAG, "Zoo"}, {FILTER_TAG, "Ant"}},
         "",
         4,
         {"best", R"(["Zoo","Ant"])", "[]", "0", "0", "0", "0", "tag"}},
        {"flags and stars",
         {{FILTER_NOT_MARKED, ""}, {FILTER_STARS, "4"}},
         "",
         5,
         {"camera", "[]", "[]", "0", "1", "0", "4", "stars"}},
        {"an unknown sort reads as newest",
         {{FILTER_MARKED, ""}},
         "",
         9,
         {"newest", "[]", "[]", "1", "0", "0", "0", "marked"}},
        {"only flags that keep most photos walk the sort's index",
         {{FILTER_UNRATED, ""}},
         "",
         2,
         {"imported-newest", "[]", "[]", "0", "0", "1", "0", "walk"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(libraryPageArguments(row.filters, row.typed, row.sort), row.arguments);
    }
    // Each filter becomes its kind number, a colon, its value and a \x1f separator; here tag is 1
    // and stars is 5. The literal is split so that \x1f is not read together with the following
    // hex digit 5.
    EXPECT_EQ(photoFilterKey({{FILTER_TAG, "a"}, {FILTER_STARS, "2"}}), "1:a\x1f"
                                                                        "5:2\x1f");
    // Only the third argument differs between the two calls, so the keys must differ because of
    // it.
    EXPECT_NE(photoListKey("", 0, false, 3, 3), photoListKey("", 0, true, 3, 3)) << "the view is part of the key";
}

TEST(PhotosRules, TheCountLine)
{
    struct Case {
        const char* name;
        size_t rows;
        int64_t matches, library;
        int sort;
        bool filtered;
        const char* text;
    };
    // With 500 rows shown of 12,345 unfiltered matches, sort 0 adds the older-photos hint and sort
    // 4 says "first". When rows equal both totals, only the count shows. A filter gives "matches
    // of library", and the noun follows the library size, as in "1 of 1 photo".
    const std::vector<Case> cases = {
        {"a page of the newest", 500, 12345, 12345, 0, false,
         "the newest 500 of 12,345 photos — filter to find older ones"},
        {"a page of another sort", 500, 12345, 12345, 4, false, "the first 500 of 12,345 photos"},
        {"one photo", 1, 1, 1, 0, false, "1 photo"},
        {"a filter's matches", 3, 3, 40, 0, true, "3 of 40 photos"},
        {"the whole library", 40, 40, 40, 2, false, "40 photos"},
        {"a filter in a library of one", 1, 1, 1, 0, true, "1 of 1 photo"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(photoCountText(row.rows, row.matches, row.library, row.sort, row.filtered).toStdString(), row.text);
    }
    // With no kept filter, the typed text is quoted. With any kept filter, the page asks the user
    // to take one off instead.
    EXPECT_EQ(noMatchText({}, "xyz").toStdString(), "No photos match “xyz”.");
    EXPECT_EQ(noMatchText({{FILTER_UNRATED, ""}}, "xyz").toStdString(),
              "No photos match all of these — take a filter off above.");
}

TEST(PhotosRules, ColumnHeadersChooseAndMarkTheirSorts)
{
    struct Case {
        const char* name;
        int column, sort;
        const char* title;
        int tap;
    };
    // ▼ marks the newest-first sort and ▲ the oldest-first or camera sort. A tap switches 0 and 1
    // or 2 and 3, the File column shares sort 5, and columns 0 and 8 return -1 because they do not
    // sort.
    const std::vector<Case> cases = {
        {"captured is the newest sort: a tap turns it", 2, 0, "Captured ▼", 1},
        {"captured oldest: a tap turns it back", 2, 1, "Captured ▲", 0},
        {"captured from another sort: newest first", 2, 4, "Captured", 0},
        {"imported newest: a tap turns it", 1, 2, "Imported ▼", 3},
        {"imported oldest: a tap turns it back", 1, 3, "Imported ▲", 2},
        {"camera", 3, 5, "Camera ▲", 5},
        {"file sorts by camera too", 4, 0, "File", 5},
        {"rating", 7, 4, "Rating ▼", 4},
        {"thumb does not sort", 0, 0, "Thumb", -1},
        {"uuid does not sort", 8, 0, "UUID", -1},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const PhotoColumnHeader header = photoColumnHeader(row.column, row.sort);
        EXPECT_EQ(header.title.toStdString(), row.title);
        EXPECT_EQ(header.tapSort, row.tap);
    }
}

} // namespace
