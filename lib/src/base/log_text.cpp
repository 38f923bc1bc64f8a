// Escaping of outside text for log lines. Stateless; any thread.
#include "base/log_text.h"

#include <string>

#include <fmt/format.h>

namespace zq {

// Copies text byte by byte into a new string, escaping only what could end or fake a line.
// Multi-byte sequences are matched on their exact UTF-8 bytes, and each is checked to be complete
// before its later bytes are read.
String logText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            // A newline, byte 0x0A, becomes \x0a.
            fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte);
        } else if (byte == '\\') {
            out += "\\\\";
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080..U+009F, NEL among them.
            fmt::format_to(std::back_inserter(out), "\\u{{{:04x}}}", static_cast<unsigned char>(text[i + 1]));
            // Skips the continuation byte, already written as part of the escape.
            ++i;
        } else if (byte == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            fmt::format_to(std::back_inserter(out), "\\u{{{:04x}}}",
                           0x2000u + static_cast<unsigned char>(text[i + 2]) - 0x80u);
            i += 2;
        } else {
            out.push_back(static_cast<char>(byte));
        }
    }
    return String(std::move(out));
}

} // namespace zq
