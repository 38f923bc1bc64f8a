// Fuzzes the embedded preview finder under every policy; a found view must lie inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/preview.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const auto policy : {zq::PreviewPolicy::Thumbnail, zq::PreviewPolicy::Full, zq::PreviewPolicy::Display}) {
        const zq::EmbeddedPreview p = zq::findEmbeddedPreview({data, size}, policy);
        if (p.found && (p.bytes.data() < data || p.bytes.data() + p.bytes.size() > data + size))
            std::abort();
    }
    return 0;
}
