// Text formats: the boundary tables of ages, sizes and words, and the conversions that must not
// depend on the process locale (QApplication switches it to the user's).
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/dispatcher.h"
#include "ui/text_formats.h"

using namespace zq::ui;

namespace {

// All times given to relativeTime and dateTimeText here are in microseconds, and each age is
// subtracted from this value.
constexpr int64_t kNow = 1'750'000'000'000'000; // an arbitrary "now", microseconds since 1970
// One second in microseconds; the tables multiply it.
constexpr int64_t kSecond = 1'000'000;

// Local-time functions read TZ; the tests fix it to UTC and put it back.
class UtcZone {
public:
    // Saves TZ before changing it, so the destructor can put back exactly what was there.
    UtcZone()
    {
        // The string getenv returns may change with the next setenv, so it is copied into a
        // std::string first.
        if (const char* tz = std::getenv("TZ"))
            m_saved = tz, m_had = true;
        setenv("TZ", "UTC", 1);
        // Without tzset the C library may keep the previous zone for local-time conversions.
        tzset();
    }
    ~UtcZone()
    {
        // Tells "TZ was unset" apart from "TZ was set": an unset variable is unset again rather
        // than set to something.
        if (m_had)
            setenv("TZ", m_saved.c_str(), 1);
        else
            unsetenv("TZ");
        // Makes the C library reread the restored zone.
        tzset();
    }

private:
    std::string m_saved;
    // True only when TZ existed at construction.
    bool m_had = false;
};

} // namespace

TEST(TextFormats, RelativeTimeBoundaries)
{
    struct Row {
        // Printed with the row when its check fails.
        const char* fault;
        int64_t age;
        const char* expected;
    };
    const Row rows[] = {
        {"1.9 s rounds up to seconds", 1'900'000, "just now"},
        {"2 s is the first counted second", 2 * kSecond, "2s ago"},
        {"59.9 s rounds up to a minute", 59'900'000, "59s ago"},
        {"60 s is not minutes", 60 * kSecond, "1m ago"},
        {"3599 s rounds up to an hour", 3'599 * kSecond, "59m ago"},
        {"3600 s is not hours", 3'600 * kSecond, "1h ago"},
        {"days start at 24 h instead of 48", 172'799 * kSecond, "47h ago"},
        {"48 h is not days", 172'800 * kSecond, "2d ago"},
        {"a day short of a week still counts days", 604'799 * kSecond, "6d ago"},
        {"future time counts backwards", -3'600 * kSecond, "just now"},
    };
    // A negative age puts the time in the future. Seconds truncate: 59.9 s gives "59s ago", and
    // 172,799 s (47 h 59 m 59 s) gives "47h ago".
    for (const Row& row : rows)
        EXPECT_EQ(relativeTime(kNow - row.age, kNow).toStdString(), row.expected) << row.fault;
    // From a week on, the date: "877d ago" is a sum the photographer has to do.
    for (const int64_t days : {7, 877}) {
        const int64_t then = kNow - days * 86'400 * kSecond;
        // The first 10 characters are the date part of the "YYYY-MM-DD hh:mm:ss" form.
        const QString date = dateTimeText(then).left(10);
        // Guards against an empty date, which would make the comparison below prove nothing.
        ASSERT_EQ(date.size(), 10);
        EXPECT_EQ(relativeTime(then, kNow), date) << days << " days";
    }
}

TEST(TextFormats, AgesOfHostileTimestampsDoNotOverflow)
{
    // Times from the library or the server can be anything; now - then must not wrap.
    EXPECT_EQ(relativeTime(INT64_MIN, kNow).toStdString(), std::to_string(INT64_MAX / 86'400'000'000LL) + "d ago");
    // A time at INT64_MAX lies in the future of kNow, so it reads "just now".
    EXPECT_EQ(relativeTime(INT64_MAX, kNow).toStdString(), "just now");
    EXPECT_EQ(relativeTimeCoarse(INT64_MAX, -kNow).toStdString(), "just now");
    // With closedAt at INT64_MIN the age is huge, so the answer is plain "offline".
    EXPECT_EQ(connectionWords(false, INT64_MIN, kNow).toStdString(), "offline");
}

TEST(TextFormats, CoarseAgeAndConnectionWords)
{
    // 59,999,999 µs is one microsecond short of a minute. The coarse form counts no seconds, so it
    // still reads "just now".
    EXPECT_EQ(relativeTimeCoarse(kNow - 59'999'999, kNow).toStdString(), "just now");
    EXPECT_EQ(relativeTimeCoarse(kNow - 60 * kSecond, kNow).toStdString(), "1m ago");
    struct Row {
        const char* fault;
        bool connected;
        int64_t closedAt;
        const char* expected;
    };
    const Row rows[] = {
        {"connected wins over any time", true, kNow - 1000 * kSecond, "connected"},
        {"never closed is not offline", false, 0, "never started"},
        {"89 s is still just closed", false, kNow - 89 * kSecond, "just closed"},
        {"90 s is offline", false, kNow - 90 * kSecond, "offline"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(connectionWords(row.connected, row.closedAt, kNow).toStdString(), row.expected) << row.fault;
}

TEST(TextFormats, AgesReadTheReplaceableClock)
{
    // The one-argument forms below are expected to read this clock instead of the system time.
    ManualClock clock(kNow);
    EXPECT_EQ(relativeTime(kNow - 5 * kSecond).toStdString(), "5s ago");
    // After two more minutes the age is 125 s, so "2m ago". The connection closed at kNow is now
    // 120 s old, past the 90 s limit, so it reads "offline".
    clock.advance(std::chrono::minutes(2));
    EXPECT_EQ(relativeTime(kNow - 5 * kSecond).toStdString(), "2m ago");
    EXPECT_EQ(connectionWords(false, kNow).toStdString(), "offline");
}

TEST(TextFormats, ByteSizeBoundaries)
{
    // KB figures are whole numbers and MB and GB carry one decimal. 104,857 / 1,024 = 102.4 gives
    // "102 KB". 104,858 / 1,048,576 ≈ 0.1000003 gives "0.1 MB". 1,073,741,823 bytes is 1023.999999
    // MB, which rounds to "1024.0 MB".
    struct Row {
        const char* fault;
        int64_t bytes;
        const char* expected;
    };
    // Number and unit joined by a no-break space: a wrapping line never leaves "23.4" above "MB".
    const Row rows[] = {
        {"zero shows nothing", 0, ""},
        {"negative shows nothing", -5, ""},
        {"one byte reads as an empty file", 1, "1\u00A0byte"},
        {"under 1 KB reads as an empty file", 1'023, "1023\u00A0bytes"},
        {"1 KB starts KB", 1'024, "1\u00A0KB"},
        {"largest KB figure", 104'857, "102\u00A0KB"},
        {"0.1 MB starts MB", 104'858, "0.1\u00A0MB"},
        {"just under 1 GiB stays MB", 1'073'741'823, "1024.0\u00A0MB"},
        {"1 GiB", 1'073'741'824, "1.0\u00A0GB"},
        {"huge counts do not overflow", INT64_MAX, "8589934592.0\u00A0GB"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(byteSize(row.bytes).toStdString(), row.expected) << row.fault;
}

TEST(TextFormats, DecimalPointAndMonthNamesIgnoreTheProcessLocale)
{
    // longDate reads local time, so the zone is fixed to UTC for the date below.
    UtcZone utc;
    // Whatever locale Qt chose, these stay English with a ".": stored and compared by pages.
    const char* before = setlocale(LC_ALL, nullptr);
    // Copied, because the next setlocale call may overwrite the returned string.
    std::string saved = before ? before : "C";
    setlocale(LC_ALL, "C.UTF-8");
    EXPECT_EQ(byteSize(1'572'864).toStdString(), "1.5\u00A0MB");
    // longDate takes seconds, unlike dateTimeText, which takes microseconds.
    EXPECT_EQ(longDate(1'741'305'600).toStdString(), "7 March 2025") << "day without a leading zero";
    EXPECT_EQ(longDate(0).toStdString(), "");
    EXPECT_EQ(longDate(-1).toStdString(), "");
    // EXPECT failures do not return early, so this restore always runs.
    setlocale(LC_ALL, saved.c_str());
}

TEST(TextFormats, DateTimeText)
{
    UtcZone utc;
    // The fraction of 999,999 µs is dropped, so the time shows :09 rather than :10.
    EXPECT_EQ(dateTimeText(1'741'356'309'999'999).toStdString(), "2025-03-07 14:05:09") << "seconds truncate";
    EXPECT_EQ(dateTimeText(0).toStdString(), "");
    EXPECT_EQ(longDate(INT64_MAX).toStdString(), "") << "a year past what tm holds gives nothing";
}

TEST(TextFormats, ThousandsSortKeysAndTransferStates)
{
    EXPECT_EQ(withThousands(0).toStdString(), "0");
    EXPECT_EQ(withThousands(999).toStdString(), "999");
    EXPECT_EQ(withThousands(1234).toStdString(), "1,234");
    EXPECT_EQ(withThousands(1234567).toStdString(), "1,234,567");
    EXPECT_EQ(withThousands(UINT64_MAX).toStdString(), "18,446,744,073,709,551,615");

    const std::vector<std::pair<int, std::string>> keys = {
        {0, "newest"}, {1, "oldest"}, {2, "imported-newest"}, {3, "imported-oldest"},
        {4, "best"},   {5, "camera"}, {6, "newest"},          {-1, "newest"}};
    // Indexes 0 to 5 have their own keys. 6 and -1 fall back to "newest".
    for (const auto& [index, key] : keys)
        EXPECT_EQ(sortOrderKey(index), key) << index;

    EXPECT_EQ(transferStateName("gone").toStdString(), "Deleted");
    EXPECT_EQ(transferStateName("not uploaded").toStdString(), "Not uploaded");
    EXPECT_EQ(transferStateName("Queued").toStdString(), "") << "matching is case-sensitive";
    EXPECT_EQ(transferStateName("").toStdString(), "");
}

TEST(TextFormats, PathsAndAddresses)
{
    struct Row {
        const char* fault;
        std::string path;
        std::string expected;
    };
    const Row rows[] = {
        {"space and backslashes", "C:\\Photos\\a b.jpg", "file:///C:/Photos/a%20b.jpg"},
        {"each UTF-8 byte escaped", "D:\\Fotos\\\xC3\xA9t\xC3\xA9.jpg", "file:///D:/Fotos/%C3%A9t%C3%A9.jpg"},
        {"! and # escaped", "a!#b", "file:///a%21%23b"},
        {"POSIX path gets three slashes, not four", "/home/me/a b.jpg", "file:///home/me/a%20b.jpg"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(fileUri(row.path), row.expected) << row.fault;

    // Takes the text after the last "/" or "\". A trailing separator gives an empty name. The
    // fallback is used only when the path itself is empty.
    EXPECT_EQ(fileNameOf("C:/a/b.jpg", "x"), "b.jpg");
    EXPECT_EQ(fileNameOf("b.jpg", "x"), "b.jpg");
    EXPECT_EQ(fileNameOf("C:\\a\\", "x"), "");
    EXPECT_EQ(fileNameOf("", "fallback"), "fallback");
    EXPECT_EQ(fileNameOf("/srv/photos/IMG_1.CR3", "x"), "IMG_1.CR3");
}

// Stored names share a long prefix ("QN_000004-2bde…"): a photo is named as its camera named it,
// and the stored name is kept for the tooltip.
TEST(TextFormats, APhotoIsNamedAsItsCameraNamedIt)
{
    struct Row {
        const char* fault;
        std::string camera, path, name;
        QString tip;
    };
    const Row rows[] = {
        {"the stored name shown for a camera's file", "DSC_1029.JPG", "/p/2026/QN_000004-2bde.jpg", "DSC_1029.JPG",
         "DSC_1029.JPG\nStored as QN_000004-2bde.jpg"},
        {"no name without a camera name", "", "/p/QN_000001-8c3e.jpg", "QN_000001-8c3e.jpg", "QN_000001-8c3e.jpg"},
        {"no name for a photo not on this computer", "IMG_1.CR3", "", "IMG_1.CR3", "IMG_1.CR3"},
        {"the same name told twice", "a.jpg", "/p/a.jpg", "a.jpg", "a.jpg"},
    };
    for (const Row& row : rows) {
        // The camera's name wins when there is one, and otherwise the stored file's name is used.
        // The tip adds a "Stored as" line only when both names exist and differ.
        EXPECT_EQ(photoNameOf(row.camera, row.path), row.name) << row.fault;
        EXPECT_EQ(photoNameTip(row.camera, row.path), row.tip) << row.fault;
    }
}

TEST(TextFormats, UnitListsJsonArraysAndLowerCase)
{
    // The literal is split so that "\x1f" does not run on into "b", a hex digit, and become one
    // escape.
    EXPECT_EQ(splitUnits("a\x1f\x1f"
                         "b\x1f"),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(splitUnits("").empty());
    // Empty pieces between separators are dropped, so a lone separator gives no units.
    EXPECT_EQ(splitUnits("\x1f"), std::vector<std::string>{});

    EXPECT_EQ(jsonStringArray({}), "[]");
    EXPECT_EQ(jsonStringArray({"a\"b", "\t"}), "[\"a\\\"b\",\" \"]");
    EXPECT_EQ(jsonStringArray({"c:\\x", "\xC3\xA9"}), "[\"c:\\\\x\",\"\xC3\xA9\"]") << "backslash escaped, UTF-8 kept";

    EXPECT_EQ(utf8ToHstring("\xC3\xA9t\xC3\xA9").toStdString(), "\xC3\xA9t\xC3\xA9");
    // Split for the same reason: "\xFF" followed directly by "b" would read as one hex escape.
    EXPECT_EQ(utf8ToHstring("a\xFF"
                            "b"),
              QString::fromUtf16(u"a\uFFFDb"))
        << "malformed bytes become U+FFFD";
    EXPECT_TRUE(utf8ToHstring("").isEmpty());
}
