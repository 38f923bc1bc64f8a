// Import through the entry points for the integration tests.
#include "import_harness.h"

#include <chrono>

#include "api/request_builders.h"
#include "import/import_store.h"

namespace zqtest {

States objectStates(const std::string& source)
{
    States out;
    for (const zq::ImportObjectRow& row : zq::dbImportObjects(source))
        out[row.key.str()] = row.state.str();
    return out;
}

bool waitFor(Core& core, const std::function<bool()>& done)
{
    // Long enough for a whole import under ThreadSanitizer at load 30; only a failure waits it out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    for (;;) {
        const size_t seen = core.events.size();
        if (done())
            return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        core.events.waitFor(seen + 1, left);
    }
}

bool scanned(Core& core, const std::string& source, bool card)
{
    const std::optional<int64_t> before = zq::dbImportSourceListing(source);
    if (!core.done(zq::sendScanFiles(source, card)))
        return false;
    return waitFor(core, [&] {
        // Listing first: a state read before it could predate the scan the listing shows begun.
        const auto listing = zq::dbImportSourceListing(source);
        const auto state = zq::dbImportSourceState(source);
        return state && listing != before && state->view() != "scanning";
    });
}

bool imported(Core& core, const std::string& source, std::vector<std::string> keys, bool restore, bool inPlace,
              const std::function<bool(const States&)>& settled)
{
    if (!core.done(zq::sendImportFiles(source, keys, restore, "", inPlace)))
        return false;
    return waitFor(core, [&] {
        const States s = objectStates(source);
        for (const auto& [key, state] : s) {
            if (state == "importing")
                return false;
        }
        return settled(s);
    });
}

} // namespace zqtest
