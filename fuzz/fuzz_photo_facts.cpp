// Fuzzes the one reading of an arriving photo; every place it records (the EXIF block, the
// previews) must give back a view inside the input, and a place outside it must give none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "storage/photo_facts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const zq::ByteView file(data, size);
    const zq::PhotoFacts facts = zq::readPhotoFacts(file);
    const zq::ByteView exif = facts.exifBlock(file);
    if (!exif.empty() && (exif.data() < data || exif.data() + exif.size() > data + size))
        std::abort();
    if (facts.orientation < 1 || facts.orientation > 8)
        std::abort();
    for (const auto policy : {zq::PreviewPolicy::Thumbnail, zq::PreviewPolicy::Display}) {
        const zq::EmbeddedPreview p = facts.preview(policy, file);
        if (p.found && (p.bytes.data() < data || p.bytes.data() + p.bytes.size() > data + size))
            std::abort();
        // The same facts against fewer bytes: a place past their end is none.
        if (size > 0) {
            const zq::EmbeddedPreview shorter = facts.preview(policy, file.first(size / 2));
            if (shorter.found && shorter.bytes.data() + shorter.bytes.size() > data + size / 2)
                std::abort();
        }
    }
    return 0;
}
