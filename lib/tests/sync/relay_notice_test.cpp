// Which relay messages are change notices: the server's text is outside input, so malformed,
// nested and oversized texts are cases of their own. Test thread only.
#include <gtest/gtest.h>

#include <string>

#include "sync/relay_notice.h"

namespace {

// A text is a notice only if it is, as a whole, a top-level JSON object whose "type" member is
// exactly the string "changed", in that case. Other members are ignored. Arrays, nested types,
// cut-off text, trailing bytes and invalid UTF-8 are all refused.
TEST(RelayNotice, OnlyATopLevelChangedTypeIsANotice)
{
    // 100,000 nested arrays inside another member. The expected true shows that depth alone does
    // not make the read fail or give up.
    const std::string deep = R"({"type":"changed","x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    // A one-megabyte string member, still read as a notice.
    const std::string big = R"({"type":"changed","pad":")" + std::string(1'000'000, 'a') + R"("})";
    struct Case {
        const char* name;
        std::string text;
        bool notice;
    };
    const Case cases[] = {
        {"the notice itself", R"({"type":"changed"})", true},
        {"with members of its own", R"({"seq":4,"type":"changed","at":[1,2]})", true},
        {"blanks around the members", " {\n \"type\" : \"changed\" } ", true},
        {"another type", R"({"type":"fetch","id":"f1"})", false},
        {"the type in another case", R"({"type":"Changed"})", false},
        {"a type that is not a string", R"({"type":1})", false},
        {"no type", R"({"changed":true})", false},
        {"a nested type", R"({"data":{"type":"changed"}})", false},
        {"an array holding the notice", R"([{"type":"changed"}])", false},
        {"the bare word", R"("changed")", false},
        {"cut short", R"({"type":"chan)", false},
        {"trailing bytes after the object", R"({"type":"changed"}x)", false},
        {"empty", "", false},
        {"bytes that are not UTF-8", "{\"type\":\"chang\xff\"}", false},
        {"deeply nested members do not stop the read", deep, true},
        {"a megabyte member", big, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zq::isChangeNotice(c.text), c.notice) << c.name;
}

} // namespace
