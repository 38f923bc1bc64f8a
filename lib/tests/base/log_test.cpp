/*
 * Exercises the process-wide log and a few platform helpers. Log tests use the LogClosed fixture
 * because logOpen installs one output, a file path or a callback sink, and a second logOpen fails
 * until logClose. Lines logged while closed are dropped. The tests cover line layout, per-thread
 * numbers handed out in order of first line, rotation at a byte cap, whole lines under concurrent
 * writers, and assertions. Platform tests cover environment lookup, UTF-8 validation, UTF-16
 * conversion and paths that keep raw bytes.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/platform.h"
#include "support/temp_dir.h"
#include "support/test_environment.h"

namespace {

// One received line: its level, the thread number the log assigned, and the text copied into a
// string.
struct Line {
    ZqLogLevel level;
    int32_t thread;
    std::string text;
};

// Collects what a callback sink receives.
struct Recorder {
    // Guards lines because the sink can be called from several threads.
    std::mutex mutex;
    std::vector<Line> lines;
    zq::LogSink sink()
    {
        // Captures this, so the Recorder must outlive the time its sink is installed; the unnamed
        // int64_t argument is ignored.
        return [this](ZqLogLevel level, int64_t, int32_t thread, const char* text) {
            std::lock_guard lock(mutex);
            lines.push_back({level, thread, text});
        };
    }
};

struct LogClosed : testing::Test {
    // Closing after every test frees the single log slot; otherwise the next test's logOpen would
    // fail.
    void TearDown() override { zq::logClose(); }
};

// Splits on newlines; a trailing newline adds no empty final entry, so the count equals the lines
// written.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST_F(LogClosed, FileLinesHaveTheFixedShape)
{
    // The ERROR line below is declared so the error policy counts it instead of failing the test.
    zqtest::ExpectedErrors expected{"literal {} braces"};
    zqtest::TempDir dir;
    const auto path = dir / "app_log.txt";
    ASSERT_TRUE(zq::logOpen(zq::pathToUtf8(path), nullptr));
    zq::log(ZQ_LOG_INFO, "zqlib: started");
    zq::logFormat(ZQ_LOG_WARNING, "camera: {} of {}", 3, zq::String("seven"));
    zq::logFormat(ZQ_LOG_ERROR, "literal {{}} braces");
    zq::log(ZQ_LOG_DEBUG, zq::String());
    zq::log(static_cast<ZqLogLevel>(7), "odd level");
    std::thread([] { zq::log(ZQ_LOG_INFO, "from a worker"); }).join();
    zq::logClose();
    // Sent after close, so it must not reach the file; the size check below proves it was dropped.
    zq::log(ZQ_LOG_INFO, "dropped while closed");

    const auto lines = splitLines(zqtest::readText(path));
    // Each line begins with an HH:MM:SS.mmm stamp and a blank; the capture is everything after it.
    const std::regex stamp(R"(^\d\d:\d\d:\d\d\.\d\d\d (.*)$)");
    // The opening thread is T0. The level name is padded to seven characters inside brackets, and
    // an unknown level prints as ?. Doubled braces print as single braces, and an empty message
    // still yields a line.
    const std::vector<std::string> want = {
        "T0  [INFO   ] zqlib: started",    "T0  [WARNING] camera: 3 of seven",
        "T0  [ERROR  ] literal {} braces", "T0  [DEBUG  ] ",
        "T0  [?      ] odd level",
    };
    // One extra line for the worker; its number is not fixed, so it is matched by pattern instead.
    ASSERT_EQ(lines.size(), want.size() + 1);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, stamp)) << lines[i];
        if (i < want.size())
            EXPECT_EQ(m[1].str(), want[i]);
        else
            EXPECT_TRUE(std::regex_match(m[1].str(), std::regex(R"(T\d+ +\[INFO   \] from a worker)"))) << lines[i];
    }
}

TEST_F(LogClosed, FileKeepsEarlierRunsAndUnwritableFolderFails)
{
    zqtest::TempDir dir;
    const auto path = dir / "log.txt";
    // An earlier run's content must survive: opening appends rather than truncating.
    zqtest::writeFile(path, {'o', 'l', 'd', '\n'});
    ASSERT_TRUE(zq::logOpen(zq::pathToUtf8(path), nullptr));
    zq::log(ZQ_LOG_INFO, "second run");
    zq::logClose();
    const auto lines = splitLines(zqtest::readText(path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "old");
    EXPECT_NE(lines[1].find("second run"), std::string::npos);

    // A file where the folder should be: cannot be created, even as root.
    EXPECT_FALSE(zq::logOpen(zq::pathToUtf8(path / "log.txt"), nullptr));
    Recorder r;
    // Succeeding here shows the failed open above left nothing installed.
    EXPECT_TRUE(zq::logOpen("", r.sink())); // nothing was installed by the failure
}

// Past its cap the file becomes the one older file, whether the cap is reached by earlier runs
// or during this one; the file before that older one is dropped.
TEST_F(LogClosed, FilePastItsCapIsRotatedOnce)
{
    zqtest::TempDir dir;
    const auto path = dir / "log.txt";
    const auto older = dir / "log.txt.1";
    constexpr int64_t cap = 200;
    // A stale older file that the first rotation must replace.
    zqtest::writeFile(older, {'g', 'o', 'n', 'e', '\n'});
    // Exactly at the cap, so the first line written rotates the file before it is written.
    zqtest::writeFile(path, std::vector<uint8_t>(cap, 'a'));

    ASSERT_TRUE(zq::logOpen(zq::pathToUtf8(path), nullptr, cap));
    zq::log(ZQ_LOG_INFO, "first after the start");
    // The previous current file is now the older file, byte for byte.
    EXPECT_EQ(zqtest::readText(older), std::string(cap, 'a'));
    const auto started = splitLines(zqtest::readText(path));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_NE(started[0].find("first after the start"), std::string::npos);

    // Each line is about 48 bytes (13 of stamp, 14 of prefix, 20 of text, a newline), so ten
    // lines, about 480 bytes, overrun the 200-byte cap again within this run.
    for (int i = 0; i < 10; ++i)
        zq::logFormat(ZQ_LOG_INFO, "line {} of a long run", i);
    zq::logClose();
    const std::string current = zqtest::readText(path);
    const std::string previous = zqtest::readText(older);
    // 64 bytes of slack leave room for one such line past the cap.
    EXPECT_LE(current.size(), static_cast<size_t>(cap) + 64);
    EXPECT_LE(previous.size(), static_cast<size_t>(cap) + 64);
    EXPECT_NE(current.find("line 9 of a long run"), std::string::npos);
    EXPECT_NE(previous.find("of a long run"), std::string::npos) << previous;
    // No run of a's remains, so the second rotation replaced the file the first rotation made.
    EXPECT_EQ(previous.find(std::string(10, 'a')), std::string::npos);
}

TEST_F(LogClosed, SecondOpenKeepsTheInstalledSink)
{
    Recorder first, second;
    ASSERT_TRUE(zq::logOpen("", first.sink()));
    // Fails while the first sink is installed, and installs nothing.
    EXPECT_FALSE(zq::logOpen("", second.sink()));
    zq::log(ZQ_LOG_INFO, "one");
    EXPECT_EQ(first.lines.size(), 1u);
    EXPECT_TRUE(second.lines.empty());
}

TEST_F(LogClosed, ThreadsAreNumberedInOrderOfFirstLineAndKeepTheirNumber)
{
    Recorder r;
    ASSERT_TRUE(zq::logOpen("", r.sink()));
    zq::log(ZQ_LOG_INFO, "opener");

    int32_t workerNumber = -1;
    std::thread worker([&] {
        zq::log(ZQ_LOG_INFO, "worker");
        // Read on the same thread right after logging, so the last recorded line is the worker's
        // own.
        workerNumber = r.lines.back().thread;
        zq::logClose();
        Recorder again;
        ASSERT_TRUE(zq::logOpen("", again.sink())); // the opener becomes 0 again
        zq::log(ZQ_LOG_INFO, "reopened");
        EXPECT_EQ(again.lines.back().thread, 0);
        zq::logClose();
    });
    worker.join();
    // The worker was numbered after the opener's 0.
    ASSERT_GE(workerNumber, 1);

    Recorder r2;
    // Numbering does not restart on reopen: the next new thread gets workerNumber + 1, while the
    // thread that opened gets 0.
    ASSERT_TRUE(zq::logOpen("", r2.sink()));
    std::thread([] { zq::log(ZQ_LOG_INFO, "next"); }).join();
    zq::log(ZQ_LOG_INFO, "opener again");
    ASSERT_EQ(r2.lines.size(), 2u);
    EXPECT_EQ(r2.lines[0].thread, workerNumber + 1);
    EXPECT_EQ(r2.lines[1].thread, 0);
    EXPECT_EQ(r.lines[0].thread, 0);
}

TEST_F(LogClosed, ConcurrentLinesNeverInterleave)
{
    zqtest::TempDir dir;
    const auto path = dir / "log.txt";
    ASSERT_TRUE(zq::logOpen(zq::pathToUtf8(path), nullptr));
    // 1600 lines with 100-character bodies give many chances for two writers to overlap.
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string body(100, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i)
                zq::logFormat(ZQ_LOG_INFO, "{}:{}", t, body);
        });
    }
    for (auto& th : threads)
        th.join();
    zq::logClose();
    const auto lines = splitLines(zqtest::readText(path));
    ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
    // Each line must come whole from one writer: a thread digit, a colon, then one letter 100
    // times. The check below ties the digit t to the letter 'a' + t.
    const std::regex shape(R"(^\d\d:\d\d:\d\d\.\d\d\d T\d+ +\[INFO   \] (\d):([a-h])\2{99}$)");
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        EXPECT_EQ(m[1].str()[0] - '0', m[2].str()[0] - 'a');
    }
}

TEST_F(LogClosed, AssertionLogsAtErrorAndGoesOn)
{
    zqtest::ExpectedErrors expected{"zq_ASSERT failed: 1 + 1 == 3"};
    Recorder r;
    ASSERT_TRUE(zq::logOpen("", r.sink()));
    bool after = false;
    // Logs an ERROR and returns instead of aborting, so the next statement still runs.
    zq_ASSERT(1 + 1 == 3);
    after = true;
    // A true condition logs nothing, so exactly one line is expected.
    zq_ASSERT(after);
    EXPECT_TRUE(after);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0].level, ZQ_LOG_ERROR);
    // The text holds the expression, then the source file and line in parentheses, and ends with a
    // newline.
    EXPECT_TRUE(std::regex_match(r.lines[0].text,
                                 std::regex(R"(zq_ASSERT failed: 1 \+ 1 == 3 \(lib/tests/base/log_test\.cpp:\d+\)\n)")))
        << r.lines[0].text;
}

TEST(Platform, GetEnvGivesEmptyForUnsetAndEmpty)
{
    // An empty value and an unset variable both read as empty, so callers cannot tell them apart;
    // setenv and unsetenv tie this test to POSIX.
    setenv("ZQ_TEST_SET", "value", 1);
    setenv("ZQ_TEST_EMPTY", "", 1);
    unsetenv("ZQ_TEST_UNSET");
    EXPECT_EQ(zq::getEnv("ZQ_TEST_SET"), zq::String("value"));
    EXPECT_TRUE(zq::getEnv("ZQ_TEST_EMPTY").empty());
    EXPECT_TRUE(zq::getEnv("ZQ_TEST_UNSET").empty());
}

// Refused: overlong encodings, surrogate code points, values above the Unicode maximum, sequences
// cut short, stray continuation bytes, lead bytes never used, and a continuation byte replaced by
// ASCII.
TEST(Platform, Utf8Validity)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"empty", "", true},
        {"ascii", "abc", true},
        {"euro sign", "\xE2\x82\xAC", true},
        {"four-byte max", "\xF4\x8F\xBF\xBF", true},
        {"overlong two-byte", "\xC0\x80", false},
        {"overlong three-byte", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"cut short at the end", "a\xE2\x82", false},
        {"lone continuation", "\x80", false},
        {"F5 lead", "\xF5\x80\x80\x80", false},
        {"bad second continuation", "\xE2\x82\x41", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zq::isValidUtf8(c.bytes), c.valid) << c.name;
}

TEST(Platform, Utf16ToUtf8ReplacesUnpairedSurrogates)
{
    EXPECT_EQ(zq::toUtf8(u"a\u00e4\u20ac"), zq::String("a\xC3\xA4\xE2\x82\xAC"));
    EXPECT_EQ(zq::toUtf8(u"\U0001F600"), zq::String("\xF0\x9F\x98\x80"));
    // A lone high and a lone low surrogate each become the three-byte replacement sequence, and
    // the letters around them survive.
    const char16_t lone[] = {u'x', 0xD800, u'y', 0xDC00, 0};
    EXPECT_EQ(zq::toUtf8(lone), zq::String("x\xEF\xBF\xBDy\xEF\xBF\xBD"));
}

TEST(Platform, PathsKeepInvalidUtf8Bytes)
{
    // Bytes that are not valid UTF-8 must come back unchanged after a round trip through the path
    // type.
    const std::string raw = "/tmp/photo-\xFF\xFE.jpg";
    EXPECT_EQ(zq::pathToUtf8(zq::pathFromUtf8(raw)).str(), raw);
}

} // namespace
