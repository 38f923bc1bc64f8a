// The raw extension table. Constant data, any thread.
#include "base/raw_extensions.h"

#include <array>

namespace zq {

namespace {

constexpr std::array<std::string_view, 27> RAW_EXTENSIONS = {
    "3FR", "ARW", "CR2", "CR3", "CRW", "DCR", "DNG", "ERF", "FFF", "GPR", "IIQ", "KDC", "MEF", "MOS",
    "MRW", "NEF", "NRW", "ORF", "PEF", "RAF", "RW2", "RWL", "SR2", "SRF", "SRW", "X3F", "RWZ"};

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

bool isRawExtension(std::string_view extension)
{
    // This is a linear scan of 27 entries, and a length mismatch skips an entry before any byte is
    // compared. Only the argument is upper-cased, since the table is already upper-case, so "nef"
    // and "Nef" both match "NEF". An empty extension matches no entry.
    for (std::string_view raw : RAW_EXTENSIONS) {
        if (raw.size() != extension.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < raw.size() && same; ++i)
            same = upper(extension[i]) == raw[i];
        if (same)
            return true;
    }
    return false;
}

} // namespace zq
