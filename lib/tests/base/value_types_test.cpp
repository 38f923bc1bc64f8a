/*
 * Tests the String and Bytes value types. Every empty String input must collapse to one empty
 * form, and a String keeps embedded NULs, shares its text between copies, orders bytes as unsigned
 * and formats through fmt's standard specs. A Bytes must report itself inline exactly when its
 * size is at most INLINE_CAPACITY, share its buffer between copies and take over a moved vector's
 * storage without copying. A last group turns a flatbuffers vector of strings into Strings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "base/bytes.h"
#include "base/string.h"

namespace {

TEST(String, EmptyInputIsTheNullString)
{
    const char* nullText = nullptr;
    // Five ways to build an empty String, including a null char pointer and a default string_view;
    // each must have size 0, give "" rather than null from c_str(), and compare equal to the
    // others.
    for (const zq::String& s : {zq::String(std::string()), zq::String(""), zq::String(nullText),
                                zq::String(std::string_view()), zq::String()}) {
        EXPECT_TRUE(s.empty());
        EXPECT_EQ(s.size(), 0u);
        EXPECT_STREQ(s.c_str(), "");
        EXPECT_EQ(s, zq::String(std::string()));
    }
}

TEST(String, KeepsEmbeddedNul)
{
    // The explicit length 3 keeps the NUL and the 'b' after it; a constructor that stopped at the
    // NUL would give size 1 and compare equal to String("a").
    const zq::String s(std::string_view("a\0b", 3));
    EXPECT_EQ(s.size(), 3u);
    EXPECT_NE(s, zq::String("a"));
}

TEST(String, CopiesShareTheText)
{
    const zq::String a("shared text");
    const zq::String b = a;
    // Equal c_str() pointers show that the copy refers to the same text buffer instead of holding
    // its own.
    EXPECT_EQ(a.c_str(), b.c_str());
}

TEST(String, OrdersBytesAsUnsigned)
{
    struct Case {
        const char* name;
        zq::String less;
        zq::String more;
    } cases[] = {
        {"prefix is less", "ab", "abc"},
        {"last byte decides", "abc", "abd"},
        {"high byte is greater than ascii", "z", "\xC3\xA4"},
        {"null string is least", zq::String(), "a"},
    };
    // Each case is checked in both directions, so a comparison that answers true both ways fails;
    // the high-byte case passes only if the leading 0xC3 sorts above 'z' (0x7A) as an unsigned
    // byte, and the final check requires that a string is not less than itself.
    for (const Case& c : cases) {
        EXPECT_TRUE(c.less < c.more) << c.name;
        EXPECT_FALSE(c.more < c.less) << c.name;
    }
    EXPECT_FALSE(zq::String("abc") < zq::String("abc"));
}

TEST(String, AsciiLowerLeavesUtf8Alone)
{
    // Only A to Z change, so the bytes 0xC3 0x84 pass through untouched while "B" becomes "b".
    EXPECT_EQ(zq::asciiLower("\xC3\x84"
                             "Bc"),
              zq::String("\xC3\x84"
                         "bc"));
    EXPECT_EQ(zq::asciiLower("QUORIN_Log-1.TXT"), zq::String("quorin_log-1.txt"));
    EXPECT_TRUE(zq::asciiLower("").empty());
    EXPECT_EQ(zq::asciiLower("ABC xyz \xC3\x89T\xC3\x89").str(), "abc xyz \xC3\x89t\xC3\x89")
        << "only ASCII letters change";
}

TEST(String, FormatsWithStandardOptions)
{
    // Width, alignment, fill and precision all apply: precision 2 cuts "abc" to "ab", and the
    // empty String becomes four fill characters.
    EXPECT_EQ(fmt::format("[{}]", zq::String("abc")), "[abc]");
    EXPECT_EQ(fmt::format("[{:>5}]", zq::String("abc")), "[  abc]");
    EXPECT_EQ(fmt::format("[{:.2}]", zq::String("abc")), "[ab]");
    EXPECT_EQ(fmt::format("[{:*<4}]", zq::String()), "[****]");
}

// Fills n bytes with 1, 2, 3 and so on, so misplaced bytes show up; the uint8_t count wraps past
// 255, which the 1000-byte case reaches.
std::vector<uint8_t> sequence(size_t n)
{
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), uint8_t(1));
    return v;
}

TEST(Bytes, InlineUpTo55SharedFrom56)
{
    // Each size is built twice, from a moved vector and from a span over the same bytes, and 55
    // and 56 sit on either side of the boundary in the test's name; an empty Bytes must return a
    // null data pointer.
    for (size_t n : {0u, 1u, 55u, 56u, 1000u}) {
        const std::vector<uint8_t> want = sequence(n);
        for (int how = 0; how < 2; ++how) {
            std::vector<uint8_t> copy = want;
            const zq::Bytes b = how == 0 ? zq::Bytes(std::move(copy)) : zq::Bytes(std::span<const uint8_t>(want));
            SCOPED_TRACE(testing::Message() << "size " << n << (how == 0 ? " moved" : " span"));
            EXPECT_EQ(b.isInline(), n <= zq::Bytes::INLINE_CAPACITY);
            ASSERT_EQ(b.size(), n);
            if (n == 0)
                EXPECT_EQ(b.data(), nullptr);
            else
                EXPECT_TRUE(std::equal(want.begin(), want.end(), b.data()));
        }
    }
}

TEST(Bytes, MovedVectorIsNotCopied)
{
    std::vector<uint8_t> v = sequence(100);
    const uint8_t* heap = v.data();
    const zq::Bytes b(std::move(v));
    // An equal pointer shows that Bytes adopted the vector's heap buffer instead of copying it.
    EXPECT_EQ(b.data(), heap);
}

TEST(Bytes, CopySharesAndMoveEmptiesSharedSource)
{
    zq::Bytes a(sequence(100));
    const zq::Bytes b = a;
    EXPECT_EQ(a.data(), b.data());
    // Moving the shared source hands its buffer to c and leaves a with size 0 and a null data
    // pointer.
    const zq::Bytes c = std::move(a);
    EXPECT_EQ(c.data(), b.data());
    EXPECT_EQ(a.size(), 0u); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(a.data(), nullptr);
}

} // namespace

#include <flatbuffers/flatbuffers.h>

namespace {

TEST(String, ToStringsKeepsOrderAndEmptyPlaces)
{
    flatbuffers::FlatBufferBuilder b;
    const auto vector = b.CreateVectorOfStrings(std::vector<std::string>{"b", "", "a\xC3\xA4"});
    b.Finish(vector);
    const auto* strings =
        flatbuffers::GetRoot<flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>>(b.GetBufferPointer());
    // The empty middle entry stays in its place as an empty String, and a null vector gives an
    // empty result instead of failing.
    const std::vector<zq::String> got = zq::toStrings(strings);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], zq::String("b"));
    EXPECT_TRUE(got[1].empty());
    EXPECT_EQ(got[2], zq::String("a\xC3\xA4"));
    EXPECT_TRUE(zq::toStrings(nullptr).empty());
}

} // namespace
