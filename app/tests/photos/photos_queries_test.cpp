// The Photos page's and the photo page's named queries over a library the core's migrations and
// query modules wrote: filters, sorts, the page cap, the photo's facts, its addable tags and the
// holder check. Test thread only.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/db_cameras.h"
#include "db/db_context.h"
#include "db/db_migrate.h"
#include "db/db_photos.h"
#include "db/db_ratings.h"
#include "db/db_renditions.h"
#include "db/db_sessions.h"
#include "db/db_tags.h"
#include "db/db_transfers.h"
#include "db/library_queries.h"
#include "request_generated.h"
#include "rows/query_rows.h"
#include "support/library_fixture.h"
#include "support/temp_dir.h"

namespace {

using quorin::LibraryPageRow;
using quorin::PhotoDetailRow;

// Base instant that every fixture time is offset from; the tests only compare times relative to it
// and never rely on its value.
constexpr int64_t QUERIES_T0 = 1'800'000'000'000'000;
// One minute in the stored clock's unit. At 60'000'000 per minute the times are microseconds, so
// the bulk fixtures' steps of 1'000'000 are whole seconds.
constexpr int64_t MINUTE = 60'000'000;

// One library_page call's arguments, as the strings the named query takes. Tags and terms are JSON
// arrays, the four flags are "0" or a number, and search names how matches are found ("plain",
// "walk", "scan", "tag", "marked" or "stars"). The defaults list the whole library newest first
// with no filter.
struct PageArgs {
    std::string sort = "newest", tags = "[]", terms = "[]";
    std::string marked = "0", unmarked = "0", unrated = "0", stars = "0";
    std::string search = "walk";
    // Positional order for tryRun: it must match the order of library_page's parameters, or every
    // field lands in the wrong slot.
    std::vector<std::string> list() const { return {sort, tags, terms, marked, unmarked, unrated, stars, search}; }
};

// Every sort, each with the searches that hold for any filters (walking an index, trying every
// photo) and the one the page would choose for these filters.
const std::vector<std::string> SORTS = {"newest", "oldest", "imported-newest", "imported-oldest", "best", "camera"};

// The same photos in the same order, each with the same match count.
void expectSamePage(const std::vector<LibraryPageRow>& got, const std::vector<LibraryPageRow>& expected)
{
    // ASSERT rather than EXPECT, so a length mismatch stops before indexing past the shorter
    // vector. Callers wrap this in ASSERT_NO_FATAL_FAILURE to stop their loops as well.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].id, expected[i].id) << "row " << i;
        ASSERT_EQ(got[i].matches, expected[i].matches);
    }
}

// Gives each test a fresh library in its own temp directory with four photos: three listed and one
// deleted. The named queries are opened on that database only after the rows exist, and TearDown
// closes them before the database.
class PhotosQueriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Opens the database and runs every migration, so the tables and indexes the queries read
        // exist before any row is written.
        ASSERT_TRUE(zq::dbOpen(dbPath(), zq::dbMigrations(), zq::dbTableIdOf));
        // The upsert returns an optional camera uuid. It is dereferenced unchecked, since a
        // failure here leaves nothing to test.
        m_maker = *zq::dbCameraUpsert({"", "Maker", "Body A"}, "SN-1");
        m_acme = *zq::dbCameraUpsert({"", "Acme", "Zed"}, "SN-2");
        // A: best rated, two tags, arrived last. B: marked, unrated, a raw file. C: another camera,
        // in a named session, newest. D: deleted, so never listed.
        a = photo(m_maker, "IMG_0001.JPG", QUERIES_T0, QUERIES_T0 + 30 * MINUTE);
        // B's file name ends in .CR3, and only B gets an "original" rendition below. That gives it
        // the stored path that row and term tests look for.
        b = photo(m_maker, "IMG_0002.CR3", QUERIES_T0 + MINUTE, QUERIES_T0 + 10 * MINUTE);
        c = photo(m_acme, "DSC_0003.JPG", QUERIES_T0 + 2 * MINUTE, QUERIES_T0 + 20 * MINUTE);
        d = photo(m_maker, "IMG_0004.JPG", QUERIES_T0 + 3 * MINUTE, QUERIES_T0 + 40 * MINUTE);
        // Five stars for A and three for C, while B stays unrated. So best first gives A, C, B,
        // and "at least 3 stars" matches C and A.
        ASSERT_TRUE(zq::dbRatingSet({zq::String(a), 5, QUERIES_T0, 0, 0}));
        ASSERT_TRUE(zq::dbRatingSet({zq::String(c), 3, QUERIES_T0, 0, 0}));
        // Marks (culls) B, making it the only marked photo in the base library.
        ASSERT_TRUE(zq::dbRatingSetCulled(zq::String(b), QUERIES_T0, QUERIES_T0));
        const auto photoTarget = zq::TagTarget::Photo;
        ASSERT_TRUE(zq::dbTagAdd(photoTarget, zq::String(a), "beach", QUERIES_T0));
        ASSERT_TRUE(zq::dbTagAdd(photoTarget, zq::String(a), "Sunset", QUERIES_T0));
        ASSERT_TRUE(zq::dbTagAdd(photoTarget, zq::String(b), "beach", QUERIES_T0));
        // The session is created with the name "Wedding" and assigned only to C. That name is what
        // the session-name term and the detail's sessionName find.
        const std::optional<zq::String> session = zq::dbCaptureSessionCreate({"", 0, "Wedding", "", QUERIES_T0, 0});
        ASSERT_TRUE(session);
        ASSERT_TRUE(zq::dbPhotoSessionSet({zq::String(c), *session, QUERIES_T0}));
        ASSERT_TRUE(zq::dbRenditionInsert({zq::String(b), "original", 9000, 6000, 4000, "h",
                                           "/home/me/Pictures/shoot/IMG_0002.CR3", 0, "IMG_0002.CR3", false}));
        // Raw SQL sets deleted_at nonzero, so D still has its rows but every listing query must
        // leave it out.
        exec("UPDATE photos SET deleted_at = 5 WHERE uuid = '" + d + "'");
        // Loads the named queries from the app's query file against the same database path. The
        // error text is printed if loading fails.
        ASSERT_TRUE(m_queries.open(dbPath(), ZQ_APP_QUERIES_FILE)) << m_queries.error();
    }
    void TearDown() override
    {
        m_queries.close();
        zq::dbClose();
    }
    // Each test's temp directory holds its own database file, so tests never see one another's
    // rows.
    zq::String dbPath() const { return (m_dir / "quorin_db.sqlite").string(); }
    // Runs raw SQL on the core connection. It is used to build fixtures no public db call makes,
    // such as bulk rows, deletions and orphans.
    void exec(const std::string& sql) { ASSERT_TRUE(zq::dbConnection().exec(sql)) << sql; }

    // Records a 6000x4000 photo and returns its uuid as a std::string. The failure is non-fatal
    // and returns an empty id, so SetUp goes on and later assertions show the gap.
    std::string photo(const zq::String& camera, const char* name, int64_t capturedAt, int64_t recordedAt)
    {
        zq::PhotoRow row;
        row.cameraUuid = camera;
        row.cameraFilename = name;
        row.capturedAt = capturedAt;
        row.recordedAt = recordedAt;
        row.width = 6000;
        row.height = 4000;
        const std::optional<zq::PhotoRow> id = zq::dbPhotoRecord(row);
        EXPECT_TRUE(id) << name;
        return id ? std::string(id->uuid.c_str()) : std::string();
    }
    std::vector<LibraryPageRow> page(const PageArgs& args)
    {
        // tryRun reports failure in the result instead of throwing. A bad query then shows its
        // error text and yields no rows, and the page checks fail on that.
        const zq::QueryResult result = m_queries.tryRun("library_page", args.list());
        EXPECT_TRUE(result.ok()) << result.error;
        // Maps each result row onto LibraryPageRow's fields.
        return quorin::rowsOf<LibraryPageRow>(result.rows);
    }
    std::vector<std::string> ids(const PageArgs& args)
    {
        std::vector<std::string> out;
        for (const LibraryPageRow& row : page(args))
            out.push_back(row.id);
        return out;
    }

    zqtest::TempDir m_dir;
    zq::LibraryQueries m_queries;
    zq::String m_maker, m_acme;

public:
    std::string a, b, c, d;
};

// The seven cases cover the six sort keys and one unknown key. Each is run under three searches,
// and all must give the same order.
TEST_F(PhotosQueriesTest, EachSortListsTheLibraryInItsOrder)
{
    struct Case {
        const char* name;
        const char* sort;
        // The order is kept as pointers to members because the uuids are only known after SetUp;
        // `this->*member` reads them when the case runs.
        std::vector<std::string PhotosQueriesTest::*> order;
    };
    // Traced from SetUp. Captured times are A +0, B +1m, C +2m, giving newest C, B, A. Arrivals
    // are A +30m, C +20m, B +10m, giving imported-newest A, C, B. Camera sort puts Acme's C before
    // Maker's A and B, and IMG_0001 before IMG_0002.
    const std::vector<Case> cases = {
        {"newest captured first", "newest", {&PhotosQueriesTest::c, &PhotosQueriesTest::b, &PhotosQueriesTest::a}},
        {"oldest captured first", "oldest", {&PhotosQueriesTest::a, &PhotosQueriesTest::b, &PhotosQueriesTest::c}},
        {"newest arrival first",
         "imported-newest",
         {&PhotosQueriesTest::a, &PhotosQueriesTest::c, &PhotosQueriesTest::b}},
        {"oldest arrival first",
         "imported-oldest",
         {&PhotosQueriesTest::b, &PhotosQueriesTest::c, &PhotosQueriesTest::a}},
        {"most stars first, unrated last",
         "best",
         {&PhotosQueriesTest::a, &PhotosQueriesTest::c, &PhotosQueriesTest::b}},
        {"by maker, then file name", "camera", {&PhotosQueriesTest::c, &PhotosQueriesTest::a, &PhotosQueriesTest::b}},
        {"an unknown key reads as newest",
         "sideways",
         {&PhotosQueriesTest::c, &PhotosQueriesTest::b, &PhotosQueriesTest::a}},
    };
    for (const Case& row : cases) {
        std::vector<std::string> expected;
        for (auto member : row.order)
            expected.push_back(this->*member);
        // Each search must reach the same order, since the choice of search may change only how
        // matches are found.
        for (const char* search : {"plain", "walk", "scan"}) {
            SCOPED_TRACE(std::string(row.name) + ", " + search);
            PageArgs args;
            args.sort = row.sort;
            args.search = search;
            EXPECT_EQ(ids(args), expected);
        }
    }
}

// Every case expects the listed photos newest first, and expects each row's matches to equal that
// list's size. That ties the count to the filter, not to the library.
TEST_F(PhotosQueriesTest, FiltersNarrowTheListAndTheMatchCount)
{
    struct Case {
        const char* name;
        PageArgs args;                                       // its search is the one the page chooses for these filters
        std::vector<std::string PhotosQueriesTest::*> match; // newest first
    };
    // Builds a PageArgs from the defaults with only the fields a case edits, so each case shows
    // just what it filters on.
    auto with = [](auto edit) {
        PageArgs args;
        edit(args);
        return args;
    };
    using T = PhotosQueriesTest;
    // Tag cases match whole tags, and only letter case is ignored: "bea" finds nothing. Terms
    // match part of the file name, camera, session, tag or stored path. Marked keeps B, not marked
    // keeps C and A, and stars keep ratings at or above the number. With tag and stars together,
    // B's beach tag fails on being unrated.
    const std::vector<Case> cases = {
        {"a tag",
         with([](PageArgs& x) {
             x.tags = R"(["beach"])";
             x.search = "tag";
         }),
         {&T::b, &T::a}},
        {"a tag in other letter case",
         with([](PageArgs& x) {
             x.tags = R"(["SUNSET"])";
             x.search = "tag";
         }),
         {&T::a}},
        {"two tags must both be there",
         with([](PageArgs& x) {
             x.tags = R"(["beach","Sunset"])";
             x.search = "tag";
         }),
         {&T::a}},
        {"part of a tag is not the tag",
         with([](PageArgs& x) {
             x.tags = R"(["bea"])";
             x.search = "tag";
         }),
         {}},
        {"a term in the file name",
         with([](PageArgs& x) {
             x.terms = R"(["img_"])";
             x.search = "scan";
         }),
         {&T::b, &T::a}},
        {"two terms must both match",
         with([](PageArgs& x) {
             x.terms = R"(["img","0002"])";
             x.search = "scan";
         }),
         {&T::b}},
        {"a term in the camera's name",
         with([](PageArgs& x) {
             x.terms = R"(["zed"])";
             x.search = "scan";
         }),
         {&T::c}},
        {"a term in the session's name",
         with([](PageArgs& x) {
             x.terms = R"(["wedd"])";
             x.search = "scan";
         }),
         {&T::c}},
        {"a term in a tag",
         with([](PageArgs& x) {
             x.terms = R"(["suns"])";
             x.search = "scan";
         }),
         {&T::a}},
        {"a term in the stored folder",
         with([](PageArgs& x) {
             x.terms = R"(["shoot"])";
             x.search = "scan";
         }),
         {&T::b}},
        {"SQL wildcards are plain text",
         with([](PageArgs& x) {
             x.terms = R"(["%"])";
             x.search = "scan";
         }),
         {}},
        {"marked",
         with([](PageArgs& x) {
             x.marked = "1";
             x.search = "marked";
         }),
         {&T::b}},
        {"not marked", with([](PageArgs& x) { x.unmarked = "1"; }), {&T::c, &T::a}},
        {"unrated", with([](PageArgs& x) { x.unrated = "1"; }), {&T::b}},
        {"at least 3 stars",
         with([](PageArgs& x) {
             x.stars = "3";
             x.search = "stars";
         }),
         {&T::c, &T::a}},
        {"at least 4 stars",
         with([](PageArgs& x) {
             x.stars = "4";
             x.search = "stars";
         }),
         {&T::a}},
        {"tag and stars together",
         with([](PageArgs& x) {
             x.tags = R"(["beach"])";
             x.stars = "1";
             x.search = "tag";
         }),
         {&T::a}},
        {"malformed arrays filter nothing",
         with([](PageArgs& x) {
             // Arrays that do not parse as JSON act as no filter, so the whole library (C, B, A)
             // is listed instead of an error.
             x.tags = "[bea";
             x.terms = "{";
             x.search = "plain";
         }),
         {&T::c, &T::b, &T::a}},
    };
    for (const Case& row : cases) {
        std::vector<std::string> expected;
        for (auto member : row.match)
            expected.push_back(this->*member);
        // The case's own search plus walk and scan. The first may repeat one of the other two,
        // which only runs a check twice.
        for (const std::string& search : {row.args.search, std::string("walk"), std::string("scan")}) {
            SCOPED_TRACE(std::string(row.name) + ", " + search);
            PageArgs args = row.args;
            args.search = search;
            const std::vector<LibraryPageRow> rows = page(args);
            std::vector<std::string> got;
            for (const LibraryPageRow& r : rows) {
                got.push_back(r.id);
                // Every row carries the total match count, so each row is checked, not just the
                // first.
                EXPECT_EQ(r.matches, static_cast<int64_t>(expected.size()));
            }
            EXPECT_EQ(got, expected);
        }
    }
}

// Typed words are text: quotes, SQL wildcards, full-text syntax and letters beyond ASCII find
// exactly what the same words find tried on every photo, whether the full-text index narrows the
// photos first (words of 3 or more characters) or not.
TEST_F(PhotosQueriesTest, TypedWordsAreTextNeverQuerySyntax)
{
    // E through H add quotes, spaces, SQL wildcards, a star and non-ASCII letters to the
    // searchable text. They are captured after C, so newest first puts them ahead of A, B and C.
    const std::string e = photo(m_maker, "SAY_\"HI\".JPG", QUERIES_T0 + 4 * MINUTE, QUERIES_T0 + 4 * MINUTE);
    const std::string f = photo(m_maker, "CATS AND DOGS.JPG", QUERIES_T0 + 5 * MINUTE, QUERIES_T0 + 5 * MINUTE);
    const std::string g = photo(m_maker, "STAR*100%_NEAR.JPG", QUERIES_T0 + 6 * MINUTE, QUERIES_T0 + 6 * MINUTE);
    const std::string h = photo(m_acme, "PIC-8.JPG", QUERIES_T0 + 7 * MINUTE, QUERIES_T0 + 7 * MINUTE);
    ASSERT_TRUE(zq::dbTagAdd(zq::TagTarget::Photo, zq::String(h), "Café Übersee", QUERIES_T0));
    // Every photo in the index, so that it, not the pending photos tried whole, finds them.
    exec("INSERT INTO photo_search_fold (id) VALUES (0)");
    // Confirms that nothing waits in the pending set, so every word below is found through the
    // index, not by trying pending photos whole.
    ASSERT_EQ(zqtest::dbInt("SELECT count(*) FROM photo_search_pending"), 0);
    struct Case {
        const char* name;
        const char* terms;
        std::vector<std::string> match; // newest first
    };
    // "_" alone matches every name with an underscore: G, E, C (DSC_0003), B and A. F and H have
    // none, and D is deleted. "ÜBER" finds H because only ASCII letters fold, while "über" keeps
    // its lowercase ü against the stored Ü and finds nothing. A null ends the term at "img", so B
    // and A match.
    const std::vector<Case> cases = {
        {"a quote inside a word", R"(["y_\"h"])", {e}},
        {"a quoted word", R"(["\"hi\""])", {e}},
        {"a quote alone", R"(["\""])", {e}},
        {"a star is not a prefix", R"(["\"hi\"*"])", {}},
        {"a star in a name", R"(["r*1"])", {g}},
        {"a column name is not a column", R"(["text:img"])", {}},
        {"AND is a word", R"(["AND"])", {f}},
        {"NEAR is a word", R"(["near"])", {g}},
        {"NOT is a word", R"(["not"])", {}},
        {"a space inside a word", R"(["s and d"])", {f}},
        {"a percent sign", R"(["100%"])", {g}},
        {"an underscore beside a letter", R"(["%_n"])", {g}},
        {"an underscore alone", R"(["_"])", {g, e, c, b, a}},
        {"a short term and a long one", R"(["ca","dogs"])", {f}},
        {"letters beyond ASCII", R"(["café"])", {h}},
        {"ASCII letters of any case beside others", R"(["ÜBER"])", {h}},
        {"case beyond ASCII stays apart", R"(["über"])", {}},
        {"a word across two fields", R"(["jpg\nmaker"])", {}},
        {"a word with a null ends at it, as it does tried on every photo", R"(["img\u0000"])", {b, a}},
    };
    // Scan and walk must agree case by case, so any difference between the index path and trying
    // every photo shows as a failure.
    for (const Case& row : cases)
        for (const char* search : {"scan", "walk"}) {
            SCOPED_TRACE(std::string(row.name) + ", " + search);
            PageArgs args;
            args.terms = row.terms;
            args.search = search;
            const std::vector<LibraryPageRow> rows = page(args);
            std::vector<std::string> got;
            for (const LibraryPageRow& r : rows) {
                got.push_back(r.id);
                EXPECT_EQ(r.matches, static_cast<int64_t>(row.match.size()));
            }
            EXPECT_EQ(got, row.match);
        }
    // A photo renamed since is pending: found by its new name though the index holds the old.
    exec("UPDATE photos SET camera_filename = 'RENAMED.JPG' WHERE uuid = '" + h + "'");
    PageArgs renamed;
    renamed.search = "scan";
    renamed.terms = R"(["renamed"])";
    EXPECT_EQ(ids(renamed), std::vector<std::string>{h});
    // The old name is gone: the stale index entry must not still find a photo whose text has
    // changed.
    renamed.terms = R"(["pic-8"])";
    EXPECT_TRUE(ids(renamed).empty());
}

TEST_F(PhotosQueriesTest, ARowCarriesWhatTheListShows)
{
    // Default args, newest first, so the rows are C, B, A.
    const std::vector<LibraryPageRow> rows = page({});
    ASSERT_EQ(rows.size(), 3u);
    const LibraryPageRow& raw = rows[1];
    EXPECT_EQ(raw.id, b);
    EXPECT_EQ(raw.originalName, "IMG_0002.CR3");
    EXPECT_EQ(raw.capturedAt, QUERIES_T0 + MINUTE);
    EXPECT_EQ(raw.importedAt, QUERIES_T0 + 10 * MINUTE);
    // The list carries width as text, while the photo detail carries it as a number (see
    // detail.width below).
    EXPECT_EQ(raw.width, "6000");
    EXPECT_EQ(raw.camera, "Body A");
    EXPECT_EQ(raw.cameraDetail, "SN-1");
    EXPECT_TRUE(raw.marked);
    EXPECT_EQ(raw.storedPath, "/home/me/Pictures/shoot/IMG_0002.CR3");
    EXPECT_EQ(raw.tags, "beach");
    // A's tags come joined by the 0x1f unit separator, in the order beach, Sunset.
    EXPECT_EQ(rows[2].tags, std::string("beach\x1fSunset"));
    EXPECT_EQ(rows[2].rating, 5);
    EXPECT_FALSE(rows[2].marked);
    // C's session number is only required to be positive, while unsessioned photos read 0 in the
    // detail.
    EXPECT_GE(rows[0].sessionNumber, 1);
    EXPECT_EQ(rows[0].sessionName, "Wedding");
    EXPECT_EQ(rows[0].matches, 3);
}

TEST_F(PhotosQueriesTest, ThePageStopsAt500AndCountsEveryMatch)
{
    // Adds 600 photos captured after every fixture photo, one microsecond apart, so they fill the
    // first page newest first. They have no recorded_at, ratings or tags.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
         "INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height) "
         "SELECT 'bulk-' || i, (SELECT id FROM cameras WHERE uuid = '" +
         std::string(m_maker.c_str()) + "'), 100 + i, 'BULK_' || i || '.JPG', " +
         std::to_string(QUERIES_T0 + 100 * MINUTE) + " + i, 10, 10 FROM n");
    const std::vector<LibraryPageRow> rows = page({});
    ASSERT_EQ(rows.size(), 500u);
    EXPECT_EQ(rows.front().id, "bulk-600");
    // 603 = 600 bulk photos plus A, B and C; D is deleted. The page is capped at 500, but the
    // count covers every match.
    EXPECT_EQ(rows.front().matches, 603);
    // library_count gives the same total as one row with one text column.
    EXPECT_EQ(m_queries.run("library_count", {}), (zq::QueryRows{{"603"}}));
}

// A tag filter is found through the tags' folded key, yet still matches whole and blind to ASCII
// case only, as the same filter tried on every photo does.
TEST_F(PhotosQueriesTest, ATagBeyondASCIIMatchesOnlyInASCIICase)
{
    // Same photo as in the typed-words test. Its tag mixes ASCII and non-ASCII capitals.
    const std::string h = photo(m_acme, "PIC-8.JPG", QUERIES_T0 + 7 * MINUTE, QUERIES_T0 + 7 * MINUTE);
    ASSERT_TRUE(zq::dbTagAdd(zq::TagTarget::Photo, zq::String(h), "Café Übersee", QUERIES_T0));
    // Only ASCII letters fold. "CAFé ÜBERSEE" matches because é and Ü are given as stored. "café
    // übersee" fails on ü, and "CAFÉ ÜBERSEE" fails on É.
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {R"(["Café Übersee"])", {h}},
        {R"(["CAFé ÜBERSEE"])", {h}},
        {R"(["café übersee"])", {}},
        {R"(["CAFÉ ÜBERSEE"])", {}},
    };
    for (const auto& [tags, match] : cases)
        for (const char* search : {"tag", "walk"}) {
            SCOPED_TRACE(std::string(tags) + ", " + search);
            PageArgs args;
            args.tags = tags;
            args.search = search;
            std::vector<std::string> got;
            for (const LibraryPageRow& r : page(args))
                got.push_back(r.id);
            EXPECT_EQ(got, match);
        }
}

// Walking an index, starting from a filter and sorting every match must give the same first page.
// Sorting the whole set ('scan') is the reference; with typed words it starts from the full-text
// index, which walking (the words tried on every photo) checks in turn. The library is
// built so that the quick ways can go wrong: more than a page per camera, two bodies of one model
// whose names interleave, whole-second ties, arrivals out of capture order, deleted photos, marks
// and tags of a photo no longer recorded. Starting from a filter walks the sort's index when the
// filter holds many photos and sorts its matches otherwise: here the tag and the stars are dense
// enough to walk the time and arrival orders (and best first, from the tag's ratings), and the
// marks are not. The camera order, which counts three bodies, is walked by the search that tries
// every photo, its bodies in name order until a page is held.
TEST_F(PhotosQueriesTest, EveryWayOfFindingMatchesGivesTheSamePage)
{
    // A second body with the same maker and model but another serial, so the camera sort has two
    // bodies whose names interleave.
    const zq::String twin = *zq::dbCameraUpsert({"", "Maker", "Body A"}, "SN-3");
    auto cameraId = [](const zq::String& uuid) {
        return "(SELECT id FROM cameras WHERE uuid = '" + std::string(uuid.c_str()) + "')";
    };
    // Builds 1500 photos. Cameras rotate by i % 3 between Maker, the twin and Acme. Names repeat,
    // since (i*37) % 700 takes 700 values. Capture times take 400 whole seconds. One in five has
    // recorded_at 0 and the rest arrive out of capture order. Every i divisible by 97 is deleted,
    // 15 photos in all.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
         "INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height, recorded_at, "
         "deleted_at) SELECT printf('bulk-%04d', i), CASE i % 3 WHEN 0 THEN " +
         cameraId(m_maker) + " WHEN 1 THEN " + cameraId(twin) + " ELSE " + cameraId(m_acme) +
         " END, 100 + i, printf('F_%04d.JPG', (i * 37) % 700), " + std::to_string(QUERIES_T0) +
         " + (i % 400) * 1000000, 10, 10, CASE WHEN i % 5 = 0 THEN 0 ELSE " + std::to_string(QUERIES_T0) +
         " + ((i * 7) % 900) * 1000000 END, CASE WHEN i % 97 = 0 THEN 9 ELSE 0 END FROM n");
    // Ratings and marks are keyed on the row id, not on i. Photos with id % 3 == 1 have no rating
    // row and read as unrated, and rating 0 also occurs (id % 6).
    exec("INSERT INTO ratings (photo_uuid, rating, updated_at, culled_at, culled_updated_at) "
         "SELECT uuid, id % 6, 1, CASE WHEN id % 4 = 0 THEN id ELSE 0 END, 0 FROM photos "
         "WHERE uuid LIKE 'bulk-%' AND id % 3 != 1");
    // The tag is stored capitalised with its folded key. Filters for "beach" or "BEACH" must reach
    // it through tag_key.
    exec("INSERT INTO tags (target, target_uuid, tag, tag_key, created_at) "
         "SELECT 0, uuid, 'Beach', 'beach', 1 FROM photos WHERE uuid LIKE 'bulk-%' AND id % 2 = 0");
    // A mark, stars and a tag left behind by a photo no longer recorded.
    exec("INSERT INTO ratings (photo_uuid, rating, updated_at, culled_at, culled_updated_at) "
         "VALUES ('gone', 5, 1, 1, 0)");
    exec("INSERT INTO tags (target, target_uuid, tag, tag_key, created_at) VALUES (0, 'gone', 'beach', 'beach', 1)");

    auto with = [](auto edit) {
        PageArgs args;
        edit(args);
        return args;
    };
    const std::vector<std::pair<const char*, PageArgs>> filters = {
        {"nothing", with([](PageArgs& x) { x.search = "plain"; })},
        {"marked", with([](PageArgs& x) {
             x.marked = "1";
             x.search = "marked";
         })},
        {"a tag", with([](PageArgs& x) {
             x.tags = R"(["beach"])";
             x.search = "tag";
         })},
        {"at least 3 stars", with([](PageArgs& x) {
             x.stars = "3";
             x.search = "stars";
         })},
        {"not marked", with([](PageArgs& x) {
             x.unmarked = "1";
             x.search = "walk";
         })},
        {"unrated", with([](PageArgs& x) {
             x.unrated = "1";
             x.search = "walk";
         })},
        {"a tag and not marked", with([](PageArgs& x) {
             x.tags = R"(["beach"])";
             x.unmarked = "1";
             x.search = "tag";
         })},
        {"two tags", with([](PageArgs& x) {
             x.tags = R"(["beach","sunset"])";
             x.search = "tag";
         })},
        {"at least 3 stars, unmarked", with([](PageArgs& x) {
             x.stars = "3";
             x.unmarked = "1";
             x.search = "stars";
         })},
        {"marked with a tag and stars", with([](PageArgs& x) {
             x.marked = "1";
             x.tags = R"(["BEACH"])";
             x.stars = "2";
             x.search = "marked";
         })},
        {"a word in every name", with([](PageArgs& x) {
             x.terms = R"(["jpg"])";
             x.search = "scan";
         })},
        {"part of a name", with([](PageArgs& x) {
             x.terms = R"(["f_01"])";
             x.search = "scan";
         })},
        {"a name and a serial", with([](PageArgs& x) {
             x.terms = R"(["f_0","sn-3"])";
             x.search = "scan";
         })},
        {"a tag and a body", with([](PageArgs& x) {
             x.terms = R"(["beac","zed"])";
             x.search = "scan";
         })},
        {"a short term beside a long one", with([](PageArgs& x) {
             x.terms = R"(["4.","body"])";
             x.search = "scan";
         })},
        {"short terms only", with([](PageArgs& x) {
             x.terms = R"(["4."])";
             x.search = "scan";
         })},
        {"marked with a word", with([](PageArgs& x) {
             x.marked = "1";
             x.terms = R"(["f_0"])";
             x.search = "marked";
         })},
    };
    // Every filter meets every sort. Scan gives the reference page, and the filter's own search
    // and walk must reproduce it row for row.
    for (const auto& [name, base] : filters)
        for (const std::string& sort : SORTS) {
            SCOPED_TRACE(std::string(name) + ", " + sort);
            PageArgs reference = base;
            reference.sort = sort;
            reference.search = "scan";
            const std::vector<LibraryPageRow> expected = page(reference);
            for (const std::string& search : {base.search, std::string("walk")}) {
                SCOPED_TRACE(search);
                PageArgs args = reference;
                args.search = search;
                // ASSERT_NO_FATAL_FAILURE stops this filter and sort at the first differing row
                // instead of cascading.
                ASSERT_NO_FATAL_FAILURE(expectSamePage(page(args), expected));
            }
        }
    // The fixture must reach past a page where it counts.
    PageArgs all;
    all.search = "plain";
    // 1500 − 15 deleted + 3 fixture photos = 1488 matches, so the unfiltered cases reach well past
    // one 500-row page.
    EXPECT_GT(page(all).front().matches, 1000);
}

// A filter that holds many photos walks the sort's index for a bounded stretch; matches gathered at
// the far end of the order (a tag of one old trip) leave that stretch short of a page, and the
// page must then come from sorting the matches, not from the stretch.
TEST_F(PhotosQueriesTest, MatchesGatheredAtOneEndOfTheOrderStillFillThePage)
{
    // 20000 photos, one second apart in capture. Arrival is (i*7919) % 20000 seconds, and since
    // 7919 and 20000 share no factor, each photo arrives at a distinct second, spread out of
    // capture order.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
         "INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height, recorded_at) "
         "SELECT printf('bulk-%05d', i), (SELECT id FROM cameras WHERE uuid = '" +
         std::string(m_maker.c_str()) + "'), 100 + i, printf('F_%05d.JPG', i), " + std::to_string(QUERIES_T0) +
         " + i * 1000000, 10, 10, " + std::to_string(QUERIES_T0) + " + ((i * 7919) % 20000) * 1000000 FROM n");
    // The oldest fifth captured, and arrived, on one trip; every fourth photo spread over all.
    exec("INSERT INTO tags (target, target_uuid, tag, tag_key, created_at) "
         "SELECT 0, uuid, 'trip', 'trip', 1 FROM photos WHERE uuid LIKE 'bulk-%' AND "
         "(captured_at < " +
         std::to_string(QUERIES_T0 + 4000 * 1'000'000LL) + ")");
    // About a quarter of the bulk photos, spread over the whole capture range.
    exec("INSERT INTO tags (target, target_uuid, tag, tag_key, created_at) "
         "SELECT 0, uuid, 'spread', 'spread', 1 FROM photos WHERE uuid LIKE 'bulk-%' AND id % 4 = 0");
    // Five stars for the 4000 photos whose arrival falls in the first 4000 seconds. They are
    // spread over capture order but gathered at the old end of arrival order.
    exec("INSERT INTO ratings (photo_uuid, rating, updated_at, culled_at, culled_updated_at) "
         "SELECT uuid, 5, 1, 0, 0 FROM photos WHERE uuid LIKE 'bulk-%' AND "
         "(recorded_at < " +
         std::to_string(QUERIES_T0 + 4000 * 1'000'000LL) + ")");
    struct Case {
        const char* name;
        const char* tags;
        const char* stars;
        const char* search;
    };
    // The last names: first by capture time, but past every body's bound by name.
    exec("INSERT INTO tags (target, target_uuid, tag, tag_key, created_at) "
         "SELECT 0, uuid, 'late', 'late', 1 FROM photos WHERE uuid LIKE 'bulk-%' AND id > 16000");
    const std::vector<Case> cases = {
        {"a tag of one trip", R"(["trip"])", "0", "tag"},
        {"a tag spread over all", R"(["spread"])", "0", "tag"},
        {"a tag of the last names", R"(["late"])", "0", "tag"},
        {"stars given on arrival of one trip", "[]", "5", "stars"},
    };
    for (const Case& row : cases)
        for (const std::string& sort : SORTS) {
            SCOPED_TRACE(std::string(row.name) + ", " + sort);
            PageArgs args;
            args.sort = sort;
            args.tags = row.tags;
            args.stars = row.stars;
            args.search = "scan";
            const std::vector<LibraryPageRow> expected = page(args);
            // Each filter holds more than 500 matches, so a search that stops at a short stretch
            // would return fewer rows or different ones.
            ASSERT_EQ(expected.size(), 500u);
            args.search = row.search;
            ASSERT_NO_FATAL_FAILURE(expectSamePage(page(args), expected));
        }
    // Runs the case under best first, taking scan's page as the reference and then the case's own
    // search. The given search is saved first because the reference overwrites it.
    auto bestFirstMatches = [&](const std::string& label, PageArgs args) {
        SCOPED_TRACE("best first, " + label + ", " + args.search);
        args.sort = "best";
        const std::string search = args.search;
        args.search = "scan";
        const std::vector<LibraryPageRow> expected = page(args);
        ASSERT_EQ(expected.size(), 500u);
        args.search = search;
        ASSERT_NO_FATAL_FAILURE(expectSamePage(page(args), expected));
    };
    auto filtered = [](const char* tags, const char* marked, const char* stars, const char* search) {
        PageArgs args;
        args.tags = tags;
        args.marked = marked;
        args.stars = stars;
        args.search = search;
        return args;
    };
    // Best first walks its top rating down the capture order like a filter: five stars given only
    // on the oldest trip leave that stretch empty, and the page must come from past it. From a tag
    // it walks the rating its photos fill the page at, here five stars on that trip alone.
    exec("UPDATE ratings SET rating = 4 WHERE photo_uuid LIKE 'bulk-%'");
    // INSERT OR REPLACE overwrites the rows just set, which relies on one ratings row per photo.
    exec("INSERT OR REPLACE INTO ratings (photo_uuid, rating, updated_at, culled_at, culled_updated_at) "
         "SELECT uuid, 5, 1, 0, 0 FROM photos WHERE uuid LIKE 'bulk-%' AND captured_at < " +
         std::to_string(QUERIES_T0 + 4000 * 1'000'000LL));
    for (const auto& [label, args] : std::vector<std::pair<std::string, PageArgs>>{
             {"at least 0 stars", filtered("[]", "0", "0", "plain")},
             {"at least 0 stars", filtered("[]", "0", "0", "walk")},
             {"at least 4 stars", filtered("[]", "0", "4", "stars")},
             {"at least 5 stars", filtered("[]", "0", "5", "stars")},
             {"a tag of the trip", filtered(R"(["trip"])", "0", "0", "tag")},
             {"a tag of the last names", filtered(R"(["late"])", "0", "0", "tag")}})
        bestFirstMatches(label, args);
    // Too few five stars for a page among the spread tag's photos and marks: the page reaches
    // into four stars, walked by time from the newest, after the five stars sorted above them.
    exec("INSERT OR REPLACE INTO ratings (photo_uuid, rating, updated_at, culled_at, culled_updated_at) "
         "SELECT uuid, CASE WHEN captured_at < " +
         std::to_string(QUERIES_T0 + 1000 * 1'000'000LL) +
         " THEN 5 ELSE 4 END, 1, CASE WHEN id % 4 = 0 THEN 1 ELSE 0 END, 0 FROM photos WHERE uuid LIKE 'bulk-%'");
    for (const auto& [label, args] : std::vector<std::pair<std::string, PageArgs>>{
             {"a tag spread over all", filtered(R"(["spread"])", "0", "0", "tag")},
             {"marked", filtered("[]", "1", "0", "marked")},
             {"a tag of the trip", filtered(R"(["trip"])", "0", "0", "tag")}})
        bestFirstMatches(label, args);
}

TEST_F(PhotosQueriesTest, MarkedPhotosNewestMarkFirstAndNotDeleted)
{
    // C is marked after B (T0 + 5 against B's T0), so it lists first. D's later mark must not
    // list, since D is deleted.
    ASSERT_TRUE(zq::dbRatingSetCulled(zq::String(c), QUERIES_T0 + 5, QUERIES_T0 + 5));
    ASSERT_TRUE(zq::dbRatingSetCulled(zq::String(d), QUERIES_T0 + 9, QUERIES_T0 + 9));
    EXPECT_EQ(m_queries.run("library_marked", {}), (zq::QueryRows{{c}, {b}}));
    // Marked in the same instant: the later photo first.
    ASSERT_TRUE(zq::dbRatingSetCulled(zq::String(a), QUERIES_T0 + 5, QUERIES_T0 + 5));
    // A and C share a mark time. C, captured after A and also recorded as a row after it, comes
    // ahead.
    EXPECT_EQ(m_queries.run("library_marked", {}), (zq::QueryRows{{c}, {a}, {b}}));
}

TEST_F(PhotosQueriesTest, PhotoDetailTellsWhereTheOriginalIs)
{
    const std::optional<zq::String> none = zq::dbCaptureSessionCreate({"", 0, "", "", QUERIES_T0, 0});
    ASSERT_TRUE(none);
    // Display and thumbnail renditions for A, whose paths the detail must report.
    ASSERT_TRUE(
        zq::dbRenditionInsert({zq::String(a), "original-display", 700, 960, 640, "h", "/lib/a-d.jpg", 1, "", false}));
    ASSERT_TRUE(
        zq::dbRenditionInsert({zq::String(a), "original-thumbnail", 70, 240, 160, "h", "/lib/a-t.jpg", 1, "", false}));

    // at(0) throws if the query finds no row, so a missing photo fails loudly here.
    const PhotoDetailRow detail = PhotoDetailRow::from(m_queries.run("photo_detail", {a}).at(0));
    EXPECT_EQ(detail.id, a);
    EXPECT_EQ(detail.cameraFilename, "IMG_0001.JPG");
    EXPECT_EQ(detail.importedAt, QUERIES_T0 + 30 * MINUTE);
    EXPECT_EQ(detail.width, 6000);
    EXPECT_FALSE(detail.sequence.empty());
    EXPECT_EQ(detail.camera, "Body A");
    EXPECT_EQ(detail.cameraDetail, "SN-1");
    EXPECT_EQ(detail.displayPath, "/lib/a-d.jpg");
    EXPECT_EQ(detail.thumbnailPath, "/lib/a-t.jpg");
    EXPECT_EQ(detail.rating, 5);
    EXPECT_EQ(detail.tags, std::string("beach\x1fSunset"));
    // A belongs to no session, so its detail reads session number 0.
    EXPECT_EQ(detail.sessionNumber, 0);
    // Unlike the list, the detail gives no row at all for a deleted photo, just as for an unknown
    // id.
    EXPECT_TRUE(m_queries.run("photo_detail", {d}).empty()) << "a deleted photo has left the library";
    EXPECT_TRUE(m_queries.run("photo_detail", {"no-such-photo"}).empty());

    struct Case {
        const char* name;
        const char* sql; // run against photo C, which has no original here
        const char* state;
        int64_t done, total;
    };
    // The steps build on one another for C and are never undone. The failed wish remains when the
    // active download arrives, and the download's byte counts remain after the files are deleted.
    // State runs from empty through waiting, failed and downloading to gone.
    const std::vector<Case> cases = {
        {"nothing known", "", "", 0, 0},
        {"a wish waiting",
         "INSERT INTO pull_wanted (photo_uuid, camera_uuid, stored_filename, camera_filename, "
         "captured_at, outcome, attempts, last_attempt_at) VALUES ('$', '', '', '', 0, 'waiting', 0, 0)",
         "waiting", 0, 0},
        {"a wish failed", "UPDATE pull_wanted SET outcome = 'failed' WHERE photo_uuid = '$'", "failed", 0, 0},
        {"coming down",
         "INSERT INTO transfers (photo_uuid, kind, direction, outcome, bytes_done, bytes_total, "
         "started_at) VALUES ('$', 'original', 'down', 'active', 300, 1200, 1)",
         "downloading", 300, 1200},
        {"files deleted everywhere", "UPDATE photos SET files_deleted_at = 7 WHERE uuid = '$'", "gone", 300, 1200},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::string sql = row.sql;
        // Only the first '$' is replaced; each statement here holds exactly one.
        if (const size_t at = sql.find('$'); at != std::string::npos)
            sql.replace(at, 1, c);
        // The first case runs no SQL and reads C as it came from SetUp.
        if (!sql.empty())
            exec(sql);
        const zq::QueryRows rows = m_queries.run("photo_detail", {c});
        ASSERT_EQ(rows.size(), 1u);
        const PhotoDetailRow got = PhotoDetailRow::from(rows[0]);
        EXPECT_EQ(got.originalState, row.state);
        EXPECT_EQ(got.originalBytesDone, row.done);
        EXPECT_EQ(got.originalBytes, row.total);
        // The session name is checked on every step, so none of the state rows may disturb the
        // session join.
        EXPECT_EQ(got.sessionName, "Wedding");
    }
}

TEST_F(PhotosQueriesTest, AddableTagsAreTheLibrarysOthers)
{
    const auto photoTarget = zq::TagTarget::Photo;
    ASSERT_TRUE(zq::dbTagAdd(photoTarget, zq::String(c), "Sunset", QUERIES_T0));
    ASSERT_TRUE(zq::dbTagAdd(photoTarget, zq::String(c), "studio", QUERIES_T0));
    // The library's tags are now beach (A, B), Sunset (A, C) and studio (C). Each photo is offered
    // only those it lacks, each name once.
    EXPECT_EQ(m_queries.run("photo_tags_addable", {a}), (zq::QueryRows{{"studio"}}));
    // "Sunset" lists before "studio", so the order is by bytes: capital S comes before lowercase
    // s. Ignoring case would put studio first.
    EXPECT_EQ(m_queries.run("photo_tags_addable", {b}), (zq::QueryRows{{"Sunset"}, {"studio"}}));
    EXPECT_EQ(m_queries.run("photo_tags_addable", {c}), (zq::QueryRows{{"beach"}}));
}

TEST_F(PhotosQueriesTest, TheHolderCheckAndItsHolders)
{
    // With no check recorded the query returns no row, not a row of defaults.
    EXPECT_TRUE(m_queries.run("photo_holder_check", {a}).empty());
    exec("INSERT INTO holder_checks (photo_uuid, asked_at) VALUES ('" + a + "', 10)");
    const zq::QueryRows asked = m_queries.run("photo_holder_check", {a});
    ASSERT_EQ(asked.size(), 1u);
    const auto waiting = quorin::PhotoHolderCheckRow::from(asked[0]);
    EXPECT_FALSE(waiting.answered);
    EXPECT_FALSE(waiting.failed);
    // Rewriting asked_at must change the marker, so the page can tell a new answer from the state
    // it already showed.
    exec("UPDATE holder_checks SET asked_at = 20, answered_at = 21 WHERE photo_uuid = '" + a + "'");
    const auto answered = quorin::PhotoHolderCheckRow::from(m_queries.run("photo_holder_check", {a}).at(0));
    EXPECT_NE(answered.marker, waiting.marker) << "a new check must read as new";
    EXPECT_TRUE(answered.answered);
    EXPECT_FALSE(answered.failed);

    // Two holders for A out of position order, and one for B that must not appear in A's list.
    exec("INSERT INTO photo_holders (photo_uuid, kind, position, device_id, name, live, is_you, last_seen_at) VALUES "
         "('" +
         a +
         "', 'original', 1, 'd2', 'Studio PC', 1, 0, 0), "
         "('" +
         a +
         "', 'original', 0, 'me', 'This one', 1, 1, 0), "
         "('" +
         b + "', 'original', 0, 'd3', 'Laptop', 0, 0, 0)");
    // A's holders come position 0 first, which is also the is_you row. B's holder is filtered out
    // by photo.
    const auto holders = quorin::rowsOf<quorin::PhotoHolderRow>(m_queries.run("photo_holders", {a}));
    ASSERT_EQ(holders.size(), 2u);
    EXPECT_EQ(holders[0].name, "This one");
    EXPECT_TRUE(holders[0].isYou);
    EXPECT_EQ(holders[1].name, "Studio PC");
    EXPECT_FALSE(holders[1].isYou);
}

} // namespace
