// Fuzz target for case folding: arbitrary bytes in. Invalid UTF-8 must come back unchanged, and
// folding valid text must give valid text that folding leaves alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/platform.h"
#include "db/casefold.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string folded = zq::casefold(input);
    if (!zq::isValidUtf8(input)) {
        if (folded != input)
            std::abort();
        return 0;
    }
    if (!zq::isValidUtf8(folded) || zq::casefold(folded) != folded)
        std::abort();
    // Full foldings at most triple a code point's bytes (U+0390: 2 bytes to 6).
    if (folded.size() > 3 * size)
        std::abort();
    return 0;
}
