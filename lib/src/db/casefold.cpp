// Full Unicode case folding over the generated table (scripts/gen_casefold.mjs), and the SQL
// function over it. The table is constant data; no state, any thread.
#include "db/casefold.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <new>

#include "base/platform.h"

namespace zq {
namespace {

struct FoldEntry {
    uint32_t codePoint;
    uint32_t to[3]; // 0 marks an empty place
};

constexpr FoldEntry kFoldTable[] = {
#include "db/casefold_table.inc"
};

constexpr bool isStrictlyAscending()
{
    for (size_t i = 1; i < std::size(kFoldTable); ++i) {
        if (kFoldTable[i - 1].codePoint >= kFoldTable[i].codePoint)
            return false;
    }
    return true;
}
static_assert(isStrictlyAscending(), "the binary search needs the table sorted");
// The ASCII fast path folds A-Z itself; the table must agree and hold nothing else below 0x80.
static_assert(kFoldTable[0].codePoint == 'A' && kFoldTable[25].codePoint == 'Z' && kFoldTable[26].codePoint >= 0x80);

// Length of the sequence led by `lead`; the text was checked well-formed before any decoding.
size_t sequenceLength(unsigned char lead)
{
    return lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

uint32_t decode(const unsigned char* p, size_t length)
{
    uint32_t cp = p[0] & (0x7F >> length);
    for (size_t k = 1; k < length; ++k)
        cp = (cp << 6) | (p[k] & 0x3F);
    return cp;
}

const FoldEntry* findFold(uint32_t cp)
{
    const FoldEntry* end = std::end(kFoldTable);
    const FoldEntry* it = std::lower_bound(std::begin(kFoldTable), end, cp,
                                           [](const FoldEntry& e, uint32_t value) { return e.codePoint < value; });
    return it != end && it->codePoint == cp ? it : nullptr;
}

} // namespace

std::string casefold(std::string_view text)
{
    if (!isValidUtf8(text))
        return std::string(text);

    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
            ++i;
            continue;
        }
        // Well-formed, so the whole sequence is inside the text; the min only guards the loop.
        const size_t length = std::min(sequenceLength(c), n - i);
        const uint32_t cp = decode(p + i, length);
        if (const FoldEntry* fold = findFold(cp)) {
            for (uint32_t to : fold->to) {
                if (to == 0)
                    break;
                appendUtf8(out, to);
            }
        } else {
            out.append(text.data() + i, length);
        }
        i += length;
    }
    return out;
}

void casefoldSqlFunction(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    if (argc != 1) {
        sqlite3_result_error(context, "casefold() takes one argument", -1);
        return;
    }
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    // Text first, then its byte count: the count is of the form the text call converted to.
    const unsigned char* bytes = sqlite3_value_text(argv[0]);
    const int size = sqlite3_value_bytes(argv[0]);
    if (!bytes) {
        sqlite3_result_error_nomem(context);
        return;
    }
    // Exceptions must not unwind through SQLite's C frames.
    try {
        const std::string folded =
            casefold(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size)));
        // Folding can lengthen text past what an int holds; SQLite reports that as too big.
        sqlite3_result_text64(context, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    }
}

} // namespace zq
