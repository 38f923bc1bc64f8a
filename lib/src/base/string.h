// zq::String: immutable UTF-8 text shared by reference count; safe to hand between threads
// because nothing changes the text after construction.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace flatbuffers {
struct String;
template <typename T> class Vector;
template <typename T> struct Offset;
} // namespace flatbuffers

namespace zq {

class String {
public:
    String() = default;
    String(const std::string& text);
    String(const char* text);
    String(std::string_view text);
    String(std::string&& text);

    const char* c_str() const { return m_text ? m_text->c_str() : ""; }
    const char* data() const { return c_str(); }
    size_t size() const { return m_text ? m_text->size() : 0; }
    bool empty() const { return size() == 0; }
    std::string_view view() const { return m_text ? std::string_view(*m_text) : std::string_view(); }
    const std::string& str() const;
    operator std::string_view() const { return view(); }

    bool operator==(const String& other) const { return view() == other.view(); }
    bool operator<(const String& other) const;

private:
    std::shared_ptr<const std::string> m_text;
};

// Lowers A-Z only; every other byte, UTF-8 sequences included, is kept, whatever the process
// locale (a locale's tolower could touch UTF-8 bytes).
constexpr char asciiLowerByte(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
String asciiLower(std::string_view text);
// Whether `text` begins with `prefix`, ASCII letters compared without case.
bool asciiStartsWithNoCase(std::string_view text, std::string_view prefix);

// Strings of a received message's vector, in order; an absent vector gives an empty list.
std::vector<String> toStrings(const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* strings);

} // namespace zq

template <> struct fmt::formatter<zq::String> : fmt::formatter<std::string_view> {
    template <typename FormatContext> auto format(const zq::String& s, FormatContext& ctx) const
    {
        return fmt::formatter<std::string_view>::format(s.view(), ctx);
    }
};
