// Fuzzes the PTP profile reader with TOML text: it must never crash, and a layer it accepts must
// merge into a profile the same way twice (merging is idempotent) and match a model without end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ptp/ptp_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    zq::PtpStringPool pool;
    const std::optional<zq::PtpProfileLayer> layer = zq::readPtpProfileLayer(text, pool);
    if (!layer)
        return 0;

    zq::PtpProfile once;
    zq::mergePtpProfileLayer(once, *layer);
    zq::PtpProfile twice = once;
    zq::mergePtpProfileLayer(twice, *layer);
    if (once.traits.size() != twice.traits.size() || once.property.size() != twice.property.size() ||
        once.sensorWidth != twice.sensorWidth || once.operation.size() != twice.operation.size())
        std::abort();
    if (once.traits.size() > layer->traits.size())
        std::abort();

    // The layer's own texts as models: every pattern meets models built from the same input.
    zq::PtpDeviceInfo info;
    info.vendorExtensionId = layer->vendorExtensionId;
    info.vendorExtensionVersion = layer->vendorExtensionVersion;
    for (const zq::String& pattern : layer->models) {
        info.model = pattern;
        (void)zq::scorePtpProfileLayer(*layer, info);
    }
    info.model = zq::String(text.substr(0, 64));
    const std::vector<zq::PtpProfileLayer> vendors = {*layer, *layer};
    const zq::PtpProfile built = zq::buildPtpProfile(*layer, vendors, info);
    if (built.traits.size() > layer->traits.size())
        std::abort();
    return 0;
}
