// The push bodies byte for byte, their building blocks, and the reply's integer reader: what the
// server receives must not depend on anything but the row. Test thread only.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "sync/push_bodies.h"

namespace {

using zq::String;

// The three UTF-8 bytes of U+FFFD, the replacement character that appendJsonString writes in place
// of bytes that are not well-formed UTF-8.
const std::string FFFD = "\xEF\xBF\xBD";

// Runs appendJsonString on an empty buffer, so the result is only the encoded string, surrounding
// quotes included, as every expected value below shows.
std::string jsonString(std::string_view text)
{
    std::string out;
    zq::appendJsonString(out, text);
    return out;
}

// Copies each char into a byte, so a char above 0x7F such as '\xC3' becomes the byte 0xC3 and not
// a negative value.
std::vector<uint8_t> bodyBytes(std::string_view text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// One table row. The name labels a failure through SCOPED_TRACE; out is the exact encoded text,
// quotes included.
struct TextCase {
    const char* name;
    std::string in;
    std::string out;
};

TEST(PushBodies, JsonStringEscapesOnlyWhatJsonNeeds)
{
    const TextCase cases[] = {
        {"EmptyTextIsAnEmptyString", "", R"("")"},
        {"QuoteAndTabEscaped", "a\"b\tc", R"("a\"b\tc")"},
        {"BackslashDoubled", "C:\\x", R"("C:\\x")"},
        {"ShortFormsForBackspaceFormFeedNewlineReturn", "\b\f\n\r", R"("\b\f\n\r")"},
        {"OtherControlBytesAsLowerHex", "\x01\x1f\x0b", R"("\u0001\u001f\u000b")"},
        {"NulByteEscapedNotEndingTheText", std::string("a\0b", 3), R"("a\u0000b")"},
        {"SlashNotEscaped", "a/b", R"("a/b")"},
        {"DeleteCopied", "\x7f", "\"\x7f\""},
        {"AccentedLetterKeptAsItsBytes", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"FourByteCharacterKept", "\xF0\x9F\x93\xB7", "\"\xF0\x9F\x93\xB7\""},
        {"HighestCodePointKept", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
        {"LastCharacterBeforeSurrogatesKept", "\xED\x9F\xBF", "\"\xED\x9F\xBF\""},
    };
    // EXPECT_EQ does not stop the test, so a failing case is reported and the rest of the table
    // still runs.
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jsonString(c.in), c.out);
    }
}

// One U+FFFD for each maximal subpart: the longest start of a well-formed sequence, or one byte
// when the byte starts none. The byte that broke a sequence is read again on its own.
TEST(PushBodies, JsonStringReplacesEachMaximalSubpartOfBadUtf8)
{
    // Traced: in "\xE2\x82z", E2 starts a three-byte sequence, 82 continues it, and z breaks it,
    // so E2 82 is one maximal subpart and gives one U+FFFD; z is then read again and copied. C0
    // and F5 start no sequence, and after E0, ED or F4 the next byte has a narrower range (A0..BF,
    // 80..9F, 80..8F), so each byte of those cases is replaced on its own.
    const TextCase cases[] = {
        {"LoneContinuationByte", "a\x80z", "\"a" + FFFD + "z\""},
        {"TwoByteLeadCutByTheEnd", "a\xC3", "\"a" + FFFD + "\""},
        {"ThreeByteLeadCutAfterOneContinuationIsOneReplacement", "\xE2\x82z", "\"" + FFFD + "z\""},
        {"FourByteLeadCutAfterTwoContinuationsIsOneReplacement", "\xF0\x9F\x93z", "\"" + FFFD + "z\""},
        {"OverlongTwoByteIsTwoReplacements", "\xC0\xAF", "\"" + FFFD + FFFD + "\""},
        {"OverlongThreeByteIsThreeReplacements", "\xE0\x80\xAF", "\"" + FFFD + FFFD + FFFD + "\""},
        {"EncodedSurrogateIsThreeReplacements", "\xED\xA0\x80", "\"" + FFFD + FFFD + FFFD + "\""},
        {"AboveHighestCodePointIsFourReplacements", "\xF4\x90\x80\x80", "\"" + FFFD + FFFD + FFFD + FFFD + "\""},
        {"ByteThatStartsNothing", "\xF5\xFF", "\"" + FFFD + FFFD + "\""},
        {"QuoteThatBreaksASequenceStaysEscaped", "\xE2\"", "\"" + FFFD + "\\\"\""},
        {"BackslashThatBreaksASequenceStaysEscaped", "\xC3\\", "\"" + FFFD + "\\\\\""},
        {"ControlByteThatBreaksASequenceStaysEscaped", "\xF0\x9F\x01", "\"" + FFFD + "\\u0001\""},
        // The example of Unicode's chapter 3 on U+FFFD substitution.
        {"UnicodeStandardExample", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "\"a" + FFFD + FFFD + FFFD + "b" + FFFD + "c" + FFFD + FFFD + "d\""},
    };
    // For the Unicode example: F1 80 80 is cut by E1, E1 80 by C2, and C2 by b, which gives three
    // replacements before b. The lone 80 gives one before c, and 80 and BF give one each before d.
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jsonString(c.in), c.out);
    }
}

// Every byte string gives a JSON string a strict parser takes, and well-formed text comes back
// from it unchanged: seeded, so that a failure repeats.
TEST(PushBodies, JsonStringOfAnyBytesParsesAndKeepsGoodText)
{
    // mt19937 produces the same sequence for a given seed on every standard library, so a failing
    // round number points to the same input each run.
    std::mt19937 random(20261215);
    // Bytes at the edges of UTF-8: C2 and DF are the lowest and highest two-byte leads, C0, F5 and
    // FF never start a sequence, E0, ED and F4 limit the byte after them, and 80 and BF bound the
    // continuation range.
    const uint8_t interesting[] = {0x00, 0x01, 0x08, 0x1F, '"',  '\\', '/',  0x7F, 0x80, 0xBF, 0xC0,
                                   0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 'a'};
    // Random bytes may hold bad UTF-8, which gets replaced, so this loop checks only that the
    // result parses as a string and not that it comes back unchanged.
    for (int round = 0; round < 2000; ++round) {
        std::string bytes;
        // Lengths run from 0 to 11 bytes, so the empty string is among the inputs.
        const int length = static_cast<int>(random() % 12);
        for (int i = 0; i < length; ++i) {
            bytes += static_cast<char>(random() % 2 ? interesting[random() % sizeof(interesting)] : random() % 256);
        }
        // With no callback and exceptions off, a parse error gives a discarded value whose
        // is_string() is false, and ASSERT_TRUE then stops the test at that round.
        const auto parsed = nlohmann::json::parse(jsonString(bytes), nullptr, false);
        ASSERT_TRUE(parsed.is_string()) << "bytes of round " << round;
    }
    // Code points at the edges of each UTF-8 length, around the surrogate block, and at the top of
    // the range, plus the quote, the backslash and control characters that must come back from
    // escapes.
    const char32_t points[] = {0x0,   0x1F,   0x22,   0x5C,   0x7F,   0x80,    0x7FF,
                               0x800, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF};
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 6);
        for (int i = 0; i < length; ++i) {
            // Half the picks come from the table above; the other half range over every code point
            // below 0x110000.
            char32_t point = random() % 2 ? points[random() % std::size(points)] : random() % 0x110000;
            // Surrogates have no UTF-8 encoding, so they are swapped for U+FFFD to keep the
            // generated text well-formed.
            if (point >= 0xD800 && point <= 0xDFFF)
                point = 0xFFFD;
            // Hand-written UTF-8 encoder. For U+00E9: 0xC0 | (0xE9 >> 6) gives C3 and 0x80 | (0xE9
            // & 0x3F) gives A9. For U+10FFFF the four bytes come out as F4 8F BF BF, matching the
            // HighestCodePointKept case.
            if (point < 0x80) {
                text += static_cast<char>(point);
            } else if (point < 0x800) {
                text += static_cast<char>(0xC0 | point >> 6);
                text += static_cast<char>(0x80 | (point & 0x3F));
            } else if (point < 0x10000) {
                text += static_cast<char>(0xE0 | point >> 12);
                text += static_cast<char>(0x80 | (point >> 6 & 0x3F));
                text += static_cast<char>(0x80 | (point & 0x3F));
            } else {
                text += static_cast<char>(0xF0 | point >> 18);
                text += static_cast<char>(0x80 | (point >> 12 & 0x3F));
                text += static_cast<char>(0x80 | (point >> 6 & 0x3F));
                text += static_cast<char>(0x80 | (point & 0x3F));
            }
        }
        // Well-formed text needs no replacement, so parsing the encoded string must give back the
        // exact input, with escaped control characters and NUL restored.
        const auto parsed = nlohmann::json::parse(jsonString(text), nullptr, false);
        ASSERT_TRUE(parsed.is_string()) << "text of round " << round;
        EXPECT_EQ(parsed.get<std::string>(), text) << "text of round " << round;
    }
}

// Elements are joined by commas with no spaces, and an empty list gives "[]".
TEST(PushBodies, StringArrayJoinsWithCommas)
{
    struct Case {
        const char* name;
        std::vector<String> in;
        std::string out;
    };
    const Case cases[] = {
        {"EmptyListIsEmptyArray", {}, "[]"},
        {"OneStringNoComma", {"a"}, R"(["a"])"},
        {"EmptyStringsKept", {"", ""}, R"(["",""])"},
        {"EachElementEscaped", {"x\"", "\t", "\xC3\xA9"}, "[\"x\\\"\",\"\\t\",\"\xC3\xA9\"]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        // The array is appended to out, which starts empty here, so out holds only the array.
        zq::appendJsonStringArray(out, c.in);
        EXPECT_EQ(out, c.out);
    }
}

// The encoded bytes are written as a quoted JSON string. Traced for FB FF: the bits split into
// 111110, 111111 and 1111 padded to 111100, which are 62, 63 and 60, so the output is '+', '/',
// '8' and one '='.
TEST(PushBodies, Base64PadsTheLastGroup)
{
    const TextCase cases[] = {
        // RFC 4648's own vectors: every remainder of the length by 3.
        {"NoBytes", "", R"("")"},
        {"OneByteTwoPads", "f", R"("Zg==")"},
        {"TwoBytesOnePad", "fo", R"("Zm8=")"},
        {"ThreeBytesNoPad", "foo", R"("Zm9v")"},
        {"FourBytes", "foob", R"("Zm9vYg==")"},
        {"FiveBytes", "fooba", R"("Zm9vYmE=")"},
        {"SixBytes", "foobar", R"("Zm9vYmFy")"},
        {"HighBitsUseTheLastTwoLetters", "\xFB\xFF", R"("+/8=")"},
        {"AllOnes", "\xFF\xFF\xFF", R"("////")"},
        {"ZeroBytesAreLetterA", std::string("\0", 1), R"("AA==")"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        // out starts as "x" to show that the encoder appends after what is already in the buffer
        // rather than replacing it.
        std::string out = "x";
        zq::appendBase64(out, bodyBytes(c.in));
        EXPECT_EQ(out, "x" + c.out) << "appends after what is there";
    }
}

// Rows that use every column, with values that test the number encodings.
zq::CameraRow cameraRow()
{
    // The expected camera body shows the -1 in the fourth position written as
    // 18446744073709551615, the unsigned 64-bit value with every bit set, while the -5 that
    // follows keeps its sign.
    return {"c-1", "m-1", "0123\"9", -1, -5, 7};
}

zq::PhotoRow photoRow()
{
    zq::PhotoRow row;
    row.uuid = "p-1";
    row.cameraUuid = "c-1";
    row.seqnum = 12;
    row.cameraFilename = "IMG_\xC3\xA9\xFF.CR3"; // a folder import's name, not UTF-8
    row.capturedAt = 1700000000000000;
    row.recordedAt = -1;
    // The largest 32-bit unsigned value, which the photo body writes in full as 4294967295.
    row.width = 4294967295u;
    row.height = 0;
    // The expected photo body has no member for these four fields, so changing them must not
    // change the bytes sent.
    row.source = 3;
    row.format = 4;
    row.captureMode = 5;
    row.captureGroup = 6;
    row.deletedAt = 0;
    row.filesDeletedAt = 9;
    row.origin = 2;
    return row;
}

zq::HistogramRow histogramRow()
{
    // Four channels, one of them empty and one holding the 32-bit maximum, to check both "[]" and
    // the widest value.
    return {"p-1", 3, {1, 2}, {}, {3}, {0, 4294967295u}};
}

zq::RenditionRow renditionRow()
{
    zq::RenditionRow row;
    row.photoUuid = "p-1";
    row.kind = "original-thumbnail";
    row.byteSize = 5;
    row.width = 0;
    row.height = 120;
    row.contentHash = "";
    // The expected rendition body has no member for the path, and none for referenced either.
    row.path = "/never/sent";
    row.format = 1;
    row.cameraFilename = "a/b.jpg";
    row.referenced = true;
    return row;
}

struct BodyCase {
    const char* name;
    String body;
    std::string expected;
};

// Each body is built here, once, and paired with the exact text the server is to receive.
std::vector<BodyCase> bodyCases()
{
    const std::vector<String> tags = {"sky", "a\tb"};
    const std::vector<String> noStrings;
    const std::vector<uint8_t> fiveBytes = bodyBytes("fooba");
    return {
        {"CameraModel", zq::cameraModelJson({"m-1", "Canon", "EOS R5"}),
         R"({"uuid":"m-1","make":"Canon","model":"EOS R5"})"},
        {"CameraCounterNeverSigned", zq::cameraJson(cameraRow()),
         R"({"uuid":"c-1","model_uuid":"m-1","serial":"0123\"9","shutter_count":18446744073709551615,)"
         R"("forgotten_at":-5,"forgotten_updated_at":7})"},
        {"CameraSeqnum", zq::cameraSeqnumJson({"c-1", 9223372036854775807, 0}),
         R"({"camera_uuid":"c-1","next_seqnum":9223372036854775807,"updated_at":0})"},
        {"SeqnumExtremesKeepTheirSign",
         zq::cameraSeqnumJson({"c-1", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min()}),
         R"({"camera_uuid":"c-1","next_seqnum":9223372036854775808,"updated_at":-9223372036854775808})"},
        {"NodeWithCameras", zq::nodeJson({"n-1", "Desk", "linux", "1.2.0", 1, 2}, std::vector<String>{"c-1", "c-2"}),
         R"({"uuid":"n-1","name":"Desk","platform":"linux","app_version":"1.2.0","first_seen_at":1,)"
         R"("last_seen_at":2,"cameras":["c-1","c-2"]})"},
        {"NodeWithoutCamerasEndsWithEmptyArray", zq::nodeJson({"n-1", "", "linux", "", 0, 0}, noStrings),
         R"({"uuid":"n-1","name":"","platform":"linux","app_version":"","first_seen_at":0,"last_seen_at":0,)"
         R"("cameras":[]})"},
        {"PhotoSendsNeitherSourceNorFormatNorMode", zq::photoJson(photoRow(), tags),
         "{\"uuid\":\"p-1\",\"camera_uuid\":\"c-1\",\"seqnum\":12,\"camera_filename\":\"IMG_\xC3\xA9" + FFFD +
             ".CR3\",\"captured_at\":1700000000000000,\"recorded_at\":-1,\"width\":4294967295,\"height\":0,"
             "\"tags\":[\"sky\",\"a\\tb\"],\"deleted_at\":0,\"files_deleted_at\":9,\"origin\":2}"},
        {"PhotoWithoutTags", zq::photoJson(zq::PhotoRow{}, noStrings),
         R"({"uuid":"","camera_uuid":"","seqnum":0,"camera_filename":"","captured_at":0,"recorded_at":0,)"
         R"("width":0,"height":0,"tags":[],"deleted_at":0,"files_deleted_at":0,"origin":0})"},
        {"PhotoSession", zq::photoSessionJson({"p-1", "s-1", 4}),
         R"({"photo_uuid":"p-1","session_uuid":"s-1","updated_at":4})"},
        {"RatingSigned", zq::ratingJson({"p-1", -1, 10, 11, 12}),
         R"({"photo_uuid":"p-1","rating":-1,"updated_at":10,"culled_at":11,"culled_updated_at":12})"},
        {"HistogramChannelsInOrder", zq::histogramJson(histogramRow()),
         R"({"photo_uuid":"p-1","total":3,"red":[1,2],"green":[],"blue":[3],"luma":[0,4294967295]})"},
        {"RenditionWithBytesEndsWithThem", zq::renditionJson(renditionRow(), fiveBytes),
         R"({"photo_uuid":"p-1","kind":"original-thumbnail","format":1,"byte_size":5,"width":0,"height":120,)"
         R"("content_hash":"","camera_filename":"a/b.jpg","bytes":"Zm9vYmE="})"},
        {"RenditionWithoutBytesHasNoBytesMember", zq::renditionJson(renditionRow(), {}),
         R"({"photo_uuid":"p-1","kind":"original-thumbnail","format":1,"byte_size":5,"width":0,"height":120,)"
         R"("content_hash":"","camera_filename":"a/b.jpg"})"},
        {"RenditionRelease", zq::renditionReleaseJson("p-1", std::vector<String>{"original", "original-display"}),
         R"({"photo_uuid":"p-1","kinds":["original","original-display"]})"},
        {"RenditionReleaseOfNoKinds", zq::renditionReleaseJson("p-1", noStrings), R"({"photo_uuid":"p-1","kinds":[]})"},
        {"CaptureSession", zq::captureSessionJson({"s-1", 4294967295u, "Shoot \"A\"", "Ann", -2, 3}, tags),
         R"({"uuid":"s-1","number":4294967295,"name":"Shoot \"A\"","photographer":"Ann","started_at":-2,)"
         R"("deleted_at":3,"tags":["sky","a\tb"]})"},
        {"TagOfSessionIsTargetTwo", zq::tagJson({zq::TagTarget::Session, "s-1", "x\x01", 5, 0}),
         R"({"target":2,"target_uuid":"s-1","tag":"x\u0001","created_at":5,"deleted_at":0})"},
        {"TagOfPhotoIsTargetZero", zq::tagJson({zq::TagTarget::Photo, "p-1", "y", 1, 2}),
         R"({"target":0,"target_uuid":"p-1","tag":"y","created_at":1,"deleted_at":2})"},
    };
}

// str() gives the body's text, which must equal the expected string byte for byte.
TEST(PushBodies, EachWriterGivesItsBodyByteForByte)
{
    for (const BodyCase& c : bodyCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.body.str(), c.expected);
    }
}

// A strict parser takes every body, and its members are exactly the server's names in order,
// whatever the row's text holds.
TEST(PushBodies, EveryBodyParsesWithTheServersMembersInOrder)
{
    // Holds a quote, a backslash, two control bytes, a well-formed é, a lone FF, the E2 82 start
    // of a sequence cut by a slash, and DEL. Every string member below gets all of these.
    const std::string nasty = "\"\\\x01\x1f\xC3\xA9\xFF\xE2\x82/\x7f";
    const std::vector<String> tags = {nasty, ""};
    zq::PhotoRow photo = photoRow();
    photo.cameraFilename = nasty;
    // The same bytes go through base64 for the rendition's bytes member.
    const std::vector<uint8_t> bytes = bodyBytes(nasty);
    struct Case {
        const char* name;
        String body;
        std::vector<std::string> members;
    };
    const Case cases[] = {
        {"camera-models", zq::cameraModelJson({nasty, nasty, nasty}), {"uuid", "make", "model"}},
        {"cameras",
         zq::cameraJson({nasty, nasty, nasty, 1, 2, 3}),
         {"uuid", "model_uuid", "serial", "shutter_count", "forgotten_at", "forgotten_updated_at"}},
        {"camera-seqnums", zq::cameraSeqnumJson({nasty, 1, 2}), {"camera_uuid", "next_seqnum", "updated_at"}},
        {"nodes",
         zq::nodeJson({nasty, nasty, nasty, nasty, 1, 2}, tags),
         {"uuid", "name", "platform", "app_version", "first_seen_at", "last_seen_at", "cameras"}},
        {"photos",
         zq::photoJson(photo, tags),
         {"uuid", "camera_uuid", "seqnum", "camera_filename", "captured_at", "recorded_at", "width", "height", "tags",
          "deleted_at", "files_deleted_at", "origin"}},
        {"photo-sessions", zq::photoSessionJson({nasty, nasty, 1}), {"photo_uuid", "session_uuid", "updated_at"}},
        {"ratings",
         zq::ratingJson({nasty, 5, 1, 2, 3}),
         {"photo_uuid", "rating", "updated_at", "culled_at", "culled_updated_at"}},
        {"photo-histograms",
         zq::histogramJson({nasty, 1, std::vector<uint32_t>(256, 1), {}, {}, std::vector<uint32_t>(256, 9)}),
         {"photo_uuid", "total", "red", "green", "blue", "luma"}},
        {"renditions",
         zq::renditionJson({nasty, nasty, 1, 2, 3, nasty, nasty, 4, nasty, false}, bytes),
         {"photo_uuid", "kind", "format", "byte_size", "width", "height", "content_hash", "camera_filename", "bytes"}},
        {"rendition-releases", zq::renditionReleaseJson(nasty, tags), {"photo_uuid", "kinds"}},
        {"capture-sessions",
         zq::captureSessionJson({nasty, 1, nasty, nasty, 2, 3}, tags),
         {"uuid", "number", "name", "photographer", "started_at", "deleted_at", "tags"}},
        {"tags",
         zq::tagJson({zq::TagTarget::Photo, nasty, nasty, 1, 2}),
         {"target", "target_uuid", "tag", "created_at", "deleted_at"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ordered_json keeps members in the order they were read; plain nlohmann::json stores keys
        // sorted, so it would hide a member written out of order.
        const auto parsed = nlohmann::ordered_json::parse(c.body.view(), nullptr, false);
        ASSERT_TRUE(parsed.is_object()) << c.body.view();
        std::vector<std::string> members;
        for (const auto& [name, value] : parsed.items())
            members.push_back(name);
        EXPECT_EQ(members, c.members);
        // Escaping turns every control byte into a backslash form, so no raw space, newline,
        // return or tab may appear anywhere in a body.
        EXPECT_EQ(c.body.view().find_first_of(" \n\r\t"), std::string_view::npos) << "no white space";
    }
}

// Blanks may surround the colon and leading zeros are read, but a sign, quotes, null, or a value
// above the int64 maximum gives nullopt. Only the full quoted key matches, so next_seqnum_hint is
// skipped. The first match decides: in the array case it is followed by a comma, so the valid
// member after it is never read.
TEST(PushBodies, IntegerFieldReadsOnlyAPlainNonNegativeNumber)
{
    struct Case {
        const char* name;
        std::string text;
        std::optional<int64_t> value;
    };
    const Case cases[] = {
        {"PlainMember", R"({"next_seqnum":42,"updated_at":7})", 42},
        {"BlanksAndLineBreaksAroundColon", "{\"next_seqnum\" \r\n:\t 42}", 42},
        {"LongerKeyWithSamePrefixIsNotTheKey", R"({"next_seqnum_hint":1,"next_seqnum":2})", 2},
        {"LeadingZerosRead", R"({"next_seqnum":007})", 7},
        {"LargestSignedValue", R"({"next_seqnum":9223372036854775807})", 9223372036854775807},
        {"OneAboveLargestIsRefused", R"({"next_seqnum":9223372036854775808})", std::nullopt},
        {"FarAboveLargestIsRefused", R"({"next_seqnum":99999999999999999999999})", std::nullopt},
        {"NegativeRefused", R"({"next_seqnum":-3})", std::nullopt},
        {"PlusSignRefused", R"({"next_seqnum":+3})", std::nullopt},
        {"NumberInQuotesRefused", R"({"next_seqnum":"3"})", std::nullopt},
        {"NullRefused", R"({"next_seqnum":null})", std::nullopt},
        {"MissingKey", R"({"updated_at":3})", std::nullopt},
        {"TextEndsAfterColon", R"({"next_seqnum":)", std::nullopt},
        {"TextEndsAfterKey", R"({"next_seqnum")", std::nullopt},
        {"FirstOccurrenceWithoutColonDecides", R"(["next_seqnum",{"next_seqnum":5}])", std::nullopt},
        {"EmptyText", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The key is passed without quotes, and the reader returns nullopt for empty text or for
        // text that ends after the key or the colon.
        EXPECT_EQ(zq::jsonIntegerField(c.text, "next_seqnum"), c.value);
    }
}

} // namespace
