// Case folding: the generated table against its data, the hard cases of full folding, and the
// SQL function through a real in-memory SQLite connection.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "base/platform.h"
#include "db/casefold.h"

namespace {

// One row of the generated table. The code point folds to the nonzero entries of to, in order; the
// first test requires them to fill the slots from the front, so a fold of one or two code points
// leaves only trailing zeros.
struct FoldEntry {
    uint32_t codePoint;
    uint32_t to[3];
};

// The generated rows are included verbatim. The first test requires them strictly ascending by
// codePoint, which also rules out a code point appearing twice.
constexpr FoldEntry kTable[] = {
#include "db/casefold_table.inc"
};

// Both the input and the expected text of the sweep below are built with this one encoder. A
// mistake in zq::appendUtf8 at a 2-, 3- or 4-byte border therefore shows up only if casefold
// decodes differently from how this encodes.
std::string utf8(uint32_t cp)
{
    std::string out;
    zq::appendUtf8(out, cp);
    return out;
}

TEST(CasefoldTable, HoldsExactlyTheFullFoldingsOfUnicode16)
{
    size_t multi = 0, triple = 0;
    for (const FoldEntry& e : kTable) {
        // Each comparison yields 0 or 1, so places is the count of filled slots, from 1 to 3.
        const size_t places = (e.to[0] != 0) + (e.to[1] != 0) + (e.to[2] != 0);
        ASSERT_GE(places, 1u) << std::hex << e.codePoint;
        // This rejects a hole in the slots. For example, {x, 0, y} fails because to[1] is 0 while
        // to[2] is not, and {0, x, ...} fails on to[0].
        ASSERT_TRUE(e.to[0] != 0 && (e.to[1] != 0 || e.to[2] == 0)) << "gap in U+" << std::hex << e.codePoint;
        // The bools add as 0 or 1: multi counts rows whose fold is longer than one code point,
        // triple counts rows of exactly three.
        multi += places > 1;
        triple += places == 3;
    }
    EXPECT_EQ(std::size(kTable), 1557u);
    EXPECT_EQ(multi, 104u);
    EXPECT_EQ(triple, 16u);
    for (size_t i = 1; i < std::size(kTable); ++i)
        ASSERT_LT(kTable[i - 1].codePoint, kTable[i].codePoint) << "at index " << i;
}

// Every scalar value in one text: a table entry must give its replacement, every other code point
// itself. Catches a search that misses the first or last entry, a wrong encoder at the 2/3/4-byte
// borders, and folding applied to code points the table does not hold.
TEST(CasefoldTable, FoldsEveryCodePointAsTheTableSays)
{
    // Indexes the rows by code point, so each of the roughly 1.1 million code points in the sweep
    // is looked up without walking the table.
    std::map<uint32_t, const FoldEntry*> byCodePoint;
    for (const FoldEntry& e : kTable)
        byCodePoint[e.codePoint] = &e;

    std::string input, expected;
    input.reserve(4u << 20);
    expected.reserve(4u << 20);
    // Covers every code point from U+0000 to U+10FFFF, so a NUL sits at the start of the text. The
    // surrogates U+D800 to U+DFFF are skipped because they are not scalar values and have no valid
    // UTF-8 form.
    for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        input += utf8(cp);
        const auto it = byCodePoint.find(cp);
        if (it == byCodePoint.end()) {
            expected += utf8(cp);
            continue;
        }
        // Appends only the filled slots, so a one-slot row adds a single code point, as the slot
        // rule above guarantees.
        for (uint32_t to : it->second->to) {
            if (to != 0)
                expected += utf8(to);
        }
    }
    const std::string folded = zq::casefold(input);
    // The texts run to megabytes, so instead of printing them, the failure reports only the byte
    // offset of the first difference.
    if (folded != expected) {
        size_t at = 0;
        // The scan stops at the shorter length. If one text is a prefix of the other, at ends at
        // the prefix's size.
        while (at < folded.size() && at < expected.size() && folded[at] == expected[at])
            ++at;
        FAIL() << "first difference at byte " << at << " of " << expected.size();
    }
}

// One row of a parameterised suite. The name becomes the gtest test name and the printed label.
// The CasefoldInvalid suite leaves expected empty and never reads it.
struct FoldCase {
    const char* name;
    std::string input;
    std::string expected;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const FoldCase& c, std::ostream* os)
{
    *os << c.name;
}

class CasefoldText : public testing::TestWithParam<FoldCase> {};

TEST_P(CasefoldText, Folds)
{
    const FoldCase& c = GetParam();
    const std::string folded = zq::casefold(c.input);
    EXPECT_EQ(folded, c.expected);
    // Folding must be idempotent. For example, "Straße" gives "strasse", and folding "strasse"
    // again must give it back unchanged.
    EXPECT_EQ(zq::casefold(folded), folded) << "folding again changed the text";
}

// Shared because three rows, from capital, small and final sigma, all expect this one result.
const std::string kSmallSigma = "\u03C3";

// The lambda turns each row's name into the test name, so names must be unique and usable as gtest
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, CasefoldText,
    testing::Values(FoldCase{"AsciiCapitalsFoldAndTheRestStays", "Tag Name_2024 [A-Z]", "tag name_2024 [a-z]"},
                    FoldCase{"CapitalSigmaFoldsToSmallSigma", "\u03A3", kSmallSigma},
                    FoldCase{"SmallSigmaStays", kSmallSigma, kSmallSigma},
                    FoldCase{"FinalSigmaFoldsToSmallSigma", "\u03C2", kSmallSigma},
                    FoldCase{"GreekWordWithFinalSigma", "\u039F\u0394\u039F\u03A3 \u03BF\u03B4\u03BF\u03C2",
                             "\u03BF\u03B4\u03BF\u03C3 \u03BF\u03B4\u03BF\u03C3"},
                    FoldCase{"SharpSLengthensToSs", "Stra\u00DFe", "strasse"},
                    FoldCase{"CapitalSharpSUsesTheFullNotTheSimpleFolding", "STRA\u1E9EE", "strasse"},
                    FoldCase{"CapitalIWithDotAboveKeepsTheDotNotTurkic", "\u0130stanbul", "i\u0307stanbul"},
                    FoldCase{"CapitalIIsNotTurkicDotless", "I", "i"},
                    FoldCase{"ThreeCodePointsFromOne", "\u0390", "\u03B9\u0308\u0301"},
                    FoldCase{"LigatureFfiToThreeLetters", "\uFB03", "ffi"},
                    FoldCase{"ThreeBytesShrinkToOne", "\u212A", "k"},
                    FoldCase{"CherokeeSmallFoldsToCapital", "\uAB70\u13F8", "\u13A0\u13F0"},
                    FoldCase{"CherokeeCapitalStays", "\u13A0", "\u13A0"},
                    FoldCase{"DeseretFourByteLetters", "\U00010400\U00010427x", "\U00010428\U0001044Fx"},
                    FoldCase{"GarayNewInUnicode16", "\U00010D50\U00010D65", "\U00010D70\U00010D85"},
                    FoldCase{"LatinCapitalNewInUnicode16", "\uA7CB\uA7DC\u1C89", "\u0264\u019B\u1C8A"},
                    FoldCase{"NoCasedLettersUnchanged", "2024-05-01 \u6771\u4EAC !? \u05E9\u05DC\u05D5\u05DD",
                             "2024-05-01 \u6771\u4EAC !? \u05E9\u05DC\u05D5\u05DD"},
                    FoldCase{"EmptyStaysEmpty", "", ""},
                    FoldCase{"EmbeddedNulIsKept", std::string("A\0B", 3), std::string("a\0b", 3)}),
    [](const testing::TestParamInfo<FoldCase>& info) { return std::string(info.param.name); });

// Input that is not valid UTF-8 must come back exactly as given.
class CasefoldInvalid : public testing::TestWithParam<FoldCase> {};

TEST_P(CasefoldInvalid, ComesBackByteForByte)
{
    EXPECT_EQ(zq::casefold(GetParam().input), GetParam().input);
}

// The last row shows the rule covers the whole string. "STRASSE" and the valid ß sequence C3 9F
// after an invalid FF byte stay unfolded.
INSTANTIATE_TEST_SUITE_P(Cases, CasefoldInvalid,
                         testing::Values(FoldCase{"TruncatedAtTheEnd", "ABC\xC3", ""},
                                         FoldCase{"TruncatedFourByteSequence", "\xF0\x90\x90 Tag", ""},
                                         FoldCase{"OverlongSlash", "AB\xC0\xAF", ""},
                                         FoldCase{"OverlongThreeByte", "Tag\xE0\x80\xAF", ""},
                                         FoldCase{"Surrogate", "\xED\xA0\x80Tag", ""},
                                         FoldCase{"AboveMaximum", "Tag\xF4\x90\x80\x80", ""},
                                         FoldCase{"LoneContinuationByte", "\x80\xCE\xA3", ""},
                                         FoldCase{"ValidCasedTextAfterAnInvalidByte", "\xFF\xC3\x9F STRASSE", ""}),
                         [](const testing::TestParamInfo<FoldCase>& info) { return std::string(info.param.name); });

// A connection with the function registered as the database layer registers it.
class CasefoldSql : public testing::Test {
protected:
    // SQLITE_DETERMINISTIC is what lets the later test build an index on casefold(name). Without
    // it, SQLite refuses the CREATE INDEX. The null pointers mean no user data and no destructor.
    void SetUp() override
    {
        ASSERT_EQ(sqlite3_open(":memory:", &m_db), SQLITE_OK);
        ASSERT_EQ(sqlite3_create_function_v2(m_db, "casefold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                             nullptr, zq::casefoldSqlFunction, nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    void TearDown() override { sqlite3_close(m_db); }

    // Type and bytes of one result column. For SQL NULL, bytes stays empty.
    struct Value {
        int type = SQLITE_NULL;
        std::string bytes;
    };

    // The single value of a one-row query.
    std::optional<Value> select(const char* sql)
    {
        // Reports a prepare error and returns nullopt. Only the first row is read, and a query
        // that yields no row also returns nullopt after a failure is added.
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(m_db);
            return std::nullopt;
        }
        std::optional<Value> value;
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            value = Value{sqlite3_column_type(stmt, 0), {}};
            // sqlite3_column_text returns null for SQL NULL, so bytes stays empty. The length
            // comes from sqlite3_column_bytes, called after the text, so embedded NULs and invalid
            // bytes are kept.
            if (const auto* text = sqlite3_column_text(stmt, 0))
                value->bytes.assign(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt, 0));
        } else {
            ADD_FAILURE() << sqlite3_errmsg(m_db);
        }
        sqlite3_finalize(stmt);
        return value;
    }

    // Returns only the result code. Callers read sqlite3_errmsg themselves when they need the
    // message.
    int exec(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }

    sqlite3* m_db = nullptr;
};

TEST_F(CasefoldSql, ResultsByArgumentType)
{
    struct Case {
        const char* name;
        const char* sql;
        int type;
        std::string bytes;
    };
    // Numbers come back as their text form, NULL stays NULL, and the blob x'41C3' comes back as
    // text "A\xC3" untouched because it is invalid UTF-8. In the last row, ẞ is three bytes (E1 BA
    // 9E) and folds to "ss", so the byte length is 2.
    const Case cases[] = {
        {"NullStaysNull", "SELECT casefold(NULL)", SQLITE_NULL, ""},
        {"IntegerFoldsInItsTextForm", "SELECT casefold(12)", SQLITE_TEXT, "12"},
        {"RealFoldsInItsTextForm", "SELECT casefold(1.5)", SQLITE_TEXT, "1.5"},
        {"TagTextFolds", "SELECT casefold('Stra\u00DFe \u03A3\u039F\u03A6\u0399\u0391')", SQLITE_TEXT,
         "strasse \u03C3\u03BF\u03C6\u03B9\u03B1"},
        {"EmptyTextStaysText", "SELECT casefold('')", SQLITE_TEXT, ""},
        {"InvalidBlobBytesComeBackUnchanged", "SELECT casefold(x'41C3')", SQLITE_TEXT, "A\xC3"},
        {"LengthIsBytesNotCharacters", "SELECT length(CAST(casefold('\u1E9E') AS BLOB))", SQLITE_INTEGER, "2"},
    };
    for (const Case& c : cases) {
        // Labels every assertion in this iteration with the case name, because all cases share one
        // test.
        SCOPED_TRACE(c.name);
        const auto value = select(c.sql);
        ASSERT_TRUE(value);
        EXPECT_EQ(value->type, c.type);
        EXPECT_EQ(value->bytes, c.bytes);
    }
}

// The tags table keys tags by their folding: an index on the expression needs the function
// deterministic, and must treat two spellings of one tag as one key.
TEST_F(CasefoldSql, UniqueIndexOnTheFoldingMergesSpellings)
{
    // The unique index is on the folded value, so 'Straße' is stored under the key "strasse".
    ASSERT_EQ(exec("CREATE TABLE tags(name TEXT);"
                   "CREATE UNIQUE INDEX tags_key ON tags(casefold(name));"
                   "INSERT INTO tags VALUES ('Stra\u00DFe');"),
              SQLITE_OK)
        << sqlite3_errmsg(m_db);
    // 'STRASSE' also folds to "strasse", so the index rejects it with SQLITE_CONSTRAINT.
    EXPECT_EQ(exec("INSERT INTO tags VALUES ('STRASSE')"), SQLITE_CONSTRAINT);
    EXPECT_EQ(exec("INSERT INTO tags VALUES ('Strasbourg')"), SQLITE_OK);
    // The lookup goes through the folding, yet returns the spelling as first stored.
    const auto value = select("SELECT name FROM tags WHERE casefold(name) = casefold('strASSE')");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->bytes, "Stra\u00DFe");
}

} // namespace
