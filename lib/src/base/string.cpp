// zq::String construction and comparison; any thread.
#include "base/string.h"

#include <cstring>

#include <flatbuffers/flatbuffers.h>

namespace zq {

namespace {
// This is what str() returns for a String that holds no text, so str() can hand back a reference
// without allocating.
const std::string kEmpty;
}

// Every constructor leaves m_text null for empty input. All empty Strings are therefore alike and
// cost no allocation, and c_str, size and view answer for the null case.
String::String(const std::string& text)
{
    if (!text.empty())
        m_text = std::make_shared<const std::string>(text);
}

String::String(const char* text)
{
    // A null pointer is taken as empty text rather than passed to std::string.
    if (text && *text)
        m_text = std::make_shared<const std::string>(text);
}

String::String(std::string_view text)
{
    if (!text.empty())
        m_text = std::make_shared<const std::string>(text);
}

String::String(std::string&& text)
{
    if (!text.empty())
        m_text = std::make_shared<const std::string>(std::move(text));
}

const std::string& String::str() const
{
    return m_text ? *m_text : kEmpty;
}

bool String::operator<(const String& other) const
{
    // memcmp compares the bytes as unsigned char, so UTF-8 text sorts by code point. When the
    // common prefix is equal, the shorter string is less: "ab" < "abc".
    const size_t n = std::min(size(), other.size());
    if (n > 0) {
        const int c = std::memcmp(data(), other.data(), n);
        if (c != 0)
            return c < 0;
    }
    return size() < other.size();
}

String asciiLower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = asciiLowerByte(c);
    return String(std::move(out));
}

bool asciiStartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (asciiLowerByte(text[i]) != asciiLowerByte(prefix[i]))
            return false;
    return true;
}

std::vector<String> toStrings(const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* strings)
{
    std::vector<String> out;
    if (!strings)
        return out;
    out.reserve(strings->size());
    for (const flatbuffers::String* s : *strings)
        out.emplace_back(s ? std::string_view(s->c_str(), s->size()) : std::string_view());
    return out;
}

} // namespace zq
