/*
 * Checks identity helpers against fixed expectations: SHA-256 digests computed whole and fed in
 * pieces, name-based version 5 and time-based version 7 UUIDs, compact date-time parsing into
 * microseconds since the Unix epoch, and the server table's letter lookup and pair-code splitting.
 * Most tests are tables of named cases, and each name is streamed into the failure message so a
 * broken row identifies itself. No test shares state with another; only the version 7 test reads
 * the clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "api/server_table.h"
#include "base/date.h"
#include "base/hash.h"
#include "base/platform.h"
#include "base/uuid.h"

namespace {

// Reinterprets the string's characters as bytes without copying, so the span is valid only while
// the viewed string lives; every caller here passes a string that outlives the call.
std::span<const uint8_t> bytesOf(std::string_view s)
{
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(Sha256, PublishedVectors)
{
    // Built at run time because a million-byte literal is impractical; the table's string_view
    // only views it, so this string must outlive the loop below.
    const std::string million(1000000, 'a');
    struct Case {
        const char* name;
        std::string_view input;
        const char* hex;
    } cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"million a", million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zq::sha256Hex(bytesOf(c.input)), zq::String(c.hex)) << c.name;
}

TEST(Sha256, AnySplitGivesTheSameDigest)
{
    // 1000 bytes from i * 7 + 3 wrapped into char, so neighbouring bytes differ and the input
    // spans several 64-byte SHA-256 blocks.
    std::string input;
    for (int i = 0; i < 1000; ++i)
        input += static_cast<char>(i * 7 + 3);
    const zq::String want = zq::sha256Hex(bytesOf(input));
    // Piece sizes sit around the 64-byte block: 63 falls one short, 64 fills it exactly, 65 spills
    // one over, and 1 and 999 are the extremes. The last piece is shorter when 1000 is not a
    // multiple, e.g. 999 gives 999 then 1, because substr clamps the count.
    for (size_t piece : {1u, 63u, 64u, 65u, 999u}) {
        zq::Sha256 h;
        for (size_t at = 0; at < input.size(); at += piece)
            h.update(std::string_view(input).substr(at, piece));
        EXPECT_EQ(h.hexDigest(), want) << "pieces of " << piece;
    }
}

TEST(Uuid, Version5MatchesAnIndependentComputation)
{
    // The DNS namespace and "www.example.com": the published RFC 9562 example.
    const zq::UuidBytes dns = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                               0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
    // A fixed namespace and name must always give the same identifier, so this literal pins the
    // hashing, the version digit 5 and the variant bits together.
    EXPECT_EQ(zq::uuidV5(dns, "www.example.com"), zq::String("2ed6657d-e927-568b-95e1-2665a8aea6a2"));

    // Worked out with Python's uuid.uuid5 over the camera namespace.
    EXPECT_EQ(zq::uuidV5(zq::CAMERA_UUID_NAMESPACE, "Canon|EOS R5|012345678901"),
              zq::String("8b289554-4a6c-553a-ad2d-1dfc8b98084f"));
    // Pins the namespace constant's text form, so a changed constant fails here as well as in the
    // derived identifier above.
    EXPECT_EQ(zq::uuidToString(zq::CAMERA_UUID_NAMESPACE), zq::String("b9e4f1a2-7c3d-4e5f-8a1b-2c3d4e5f6a7b"));
}

TEST(Uuid, Version7Layout)
{
    // Milliseconds are read before and after generation so the embedded timestamp can be bracketed
    // without knowing the exact instant.
    const int64_t before = zq::nowMicros() / 1000;
    const std::string id = zq::uuidV7().str();
    const int64_t after = zq::nowMicros() / 1000;
    // Requires lower-case hex, the version digit 7 at the start of the third group and a variant
    // digit of 8, 9, a or b.
    ASSERT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    // The first 8 hex digits and the 4 after the hyphen at index 8 form the 48-bit millisecond
    // timestamp.
    const int64_t millis = std::stoll(id.substr(0, 8) + id.substr(9, 4), nullptr, 16);
    EXPECT_GE(millis, before);
    EXPECT_LE(millis, after);
    // Two back-to-back calls must differ even when they fall in the same millisecond.
    EXPECT_NE(zq::uuidV7(), zq::uuidV7());
}

constexpr int64_t kSecond = 1000000;
constexpr int64_t kDay = 86400 * kSecond;
// 2024-02-29T00:00:00Z
constexpr int64_t kLeapDay = 19782 * kDay;

// Each accepted text parses to microseconds since 1970-01-01T00:00:00Z, with any zone offset
// removed: 01:00:00 at +0100 is 00:00:00 UTC, as is 23:00:00 at -0100 on the day before. Offset
// minutes are not range-checked, so +0099 counts as 99 minutes and gives the epoch minus 5940
// seconds.
TEST(Date, AcceptedForms)
{
    // kLeapDay is 19782 days: 54 years of 365 days plus 13 leap days reach 2024-01-01 at day
    // 19723, and 31 + 28 more reach February 29. The same count gives 11016 days for 2000-02-29.
    struct Case {
        const char* name;
        const char* text;
        int64_t micros;
    } cases[] = {
        {"epoch", "19700101", 0},
        {"date alone is midnight UTC", "20240229", kLeapDay},
        {"zero time and Z", "20240229T000000Z", kLeapDay},
        {"lower-case t and z", "20240229t000000z", kLeapDay},
        {"plus offset is subtracted", "20240229T010000+0100", kLeapDay},
        {"minus offset is added", "20240228T230000-0100", kLeapDay},
        {"one fraction digit", "20240229T000000.1", kLeapDay + 100000},
        {"fraction after the date", "20240229.5", kLeapDay + 500000},
        {"seven fraction digits read as six", "20240229T000000.1234567", kLeapDay + 123456},
        {"empty fraction", "20240229T000000.", kLeapDay},
        {"fraction then zone", "20240229T000000.25Z", kLeapDay + 250000},
        {"leap second is the next minute's first", "20240228T235960", kLeapDay},
        {"2000 is a leap year", "20000229", 11016 * kDay},
        {"before 1970 is negative", "19691231T235959", -kSecond},
        {"offset digits unchecked", "19700101T000000+0099", -99 * 60 * kSecond},
    };
    // Fractions past six digits are cut rather than rounded, so .1234567 gives 123456; a second of
    // 60 rolls into the next minute, so 23:59:60 on the 28th is midnight on the 29th.
    for (const Case& c : cases) {
        const auto got = zq::parseIsoDateTime(c.text);
        ASSERT_TRUE(got.has_value()) << c.name;
        EXPECT_EQ(*got, c.micros) << c.name;
    }
}

// Any text outside the accepted shapes gives no value rather than a partial result: wrong lengths
// or separators, impossible dates such as April 31 or a leap day in 2023 or 2100, out-of-range
// time fields, zones other than Z or a four-digit signed offset, trailing characters and non-ASCII
// bytes.
TEST(Date, RefusedForms)
{
    const char* refused[] = {
        "",                      // nothing
        "2024022",               // short date
        "2024-02-29",            // hyphens
        "20240229T00:00:00",     // colons
        "20240229T0000",         // four-digit time
        "20240229T",             // T without a time
        "20230229",              // not a leap year
        "21000229",              // century, not leap
        "20241301",              // month 13
        "20240100",              // day 0
        "20240431",              // April 31
        "20240229T240000",       // hour 24
        "20240229T236000",       // minute 60
        "20240229T235961",       // second 61
        "20240229T000000X",      // other letter after the time
        "20240229T000000+01:00", // offset with a colon
        "20240229T000000+010",   // short offset
        "20240229T000000Z ",     // trailing blank
        "20240229T000000ZZ",     // two zones
        "2024022\xC3\xA9",       // multi-byte character
    };
    for (const char* text : refused)
        EXPECT_FALSE(zq::parseIsoDateTime(text).has_value()) << text;
    // A 100000-character run of digits must be refused as well, not read as some huge date.
    EXPECT_FALSE(zq::parseIsoDateTime(std::string(100000, '1')).has_value());
}

// Lookup ignores case. P has separate API and web addresses, while S uses one address for both.
// Unknown letters, a digit and NUL give null.
TEST(ServerTable, Letters)
{
    const zq::ServerEntry* p = zq::serverForLetter('P');
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(zq::serverForLetter('p'), p);
    EXPECT_NE(p->apiUrl, p->webUrl);
    const zq::ServerEntry* s = zq::serverForLetter('s');
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->letter, 'S');
    EXPECT_EQ(s->apiUrl, s->webUrl);
    for (char c : {'D', 'X', '1', '\0'})
        EXPECT_EQ(zq::serverForLetter(c), nullptr) << c;
}

// A pair code is a server letter followed by six symbols once blanks and hyphens are dropped, and
// the rest comes back upper-cased. Codes are refused if they have lookalike symbols (I, O, 0, 1),
// a count other than six, an unknown letter, non-ASCII bytes or no text at all.
TEST(ServerTable, PairCodes)
{
    struct Case {
        const char* name;
        const char* code;
        char server; // 0: refused
        const char* rest;
    } cases[] = {
        {"bare production", "PABC234", 'P', "ABC234"},
        {"lower case with hyphen and blank", "p-abc 234", 'P', "ABC234"},
        {"blanks and hyphens around", " - s-xyz-789 - ", 'S', "XYZ789"},
        {"six symbols", "PABC23", 0, nullptr},
        {"eight symbols", "PABC2345", 0, nullptr},
        {"letter I", "SABCI23", 0, nullptr},
        {"letter O", "SABCO23", 0, nullptr},
        {"digit 0", "SABC023", 0, nullptr},
        {"digit 1", "SABC123", 0, nullptr},
        {"unknown server", "XABC234", 0, nullptr},
        {"multi-byte character", "PABC23\xC3\xA9", 0, nullptr},
        {"multi-byte makes six", "PABC2\xC3\xA9", 0, nullptr},
        {"empty", "", 0, nullptr},
    };
    for (const Case& c : cases) {
        const auto got = zq::pairCodeServer(c.code);
        // A zero server marks a row that must be refused; its rest is null and never read.
        if (!c.server) {
            EXPECT_FALSE(got.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(got.has_value()) << c.name;
        EXPECT_EQ(got->server, zq::serverForLetter(c.server)) << c.name;
        EXPECT_EQ(got->rest, zq::String(c.rest)) << c.name;
    }
}

} // namespace
