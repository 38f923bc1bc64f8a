// Outside text inside log lines: what is escaped and what passes through.
#include <gtest/gtest.h>

#include "base/log_text.h"

namespace {

TEST(LogText, ControlCharactersCannotForgeALine)
{
    struct Row {
        const char* name;
        std::string in;
        std::string out;
    };
    const Row rows[] = {
        {"a line feed would start a forged line", "IMG_1.JPG\n12:00:00.000 T0  [ERROR  ] fake",
         "IMG_1.JPG\\x0a12:00:00.000 T0  [ERROR  ] fake"},
        {"a carriage return would overwrite the line on a terminal", "a\rb", "a\\x0db"},
        {"an escape sequence would recolour a terminal", "\x1b[31mred", "\\x1b[31mred"},
        {"a NUL would cut the line short", std::string("a\0b", 3), "a\\x00b"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"NEL, a C1 line break", "a\xc2\x85z", "a\\u{0085}z"},
        {"the Unicode line separator", "a\xe2\x80\xa8z", "a\\u{2028}z"},
        {"a backslash cannot fake an escape", "a\\x0ab", "a\\\\x0ab"},
        {"ordinary UTF-8 passes", "Caf\xc3\xa9 \xe2\x82\xac", "Caf\xc3\xa9 \xe2\x82\xac"},
        {"a lone lead byte at the end passes", "a\xc2", "a\xc2"},
        {"invalid UTF-8 passes unchanged", "\xff\xfe", "\xff\xfe"},
    };
    for (const Row& row : rows) {
        // Names the row in any failure message so it is clear which row failed.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(zq::logText(row.in).str(), row.out);
    }
}

} // namespace
