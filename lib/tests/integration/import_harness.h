// Import through the entry points, for the integration tests: scan a source, import it and wait
// for the import store to settle, with a deadline. Test thread only.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/core_harness.h"

namespace zqtest {

// Object key -> state of a source's listing.
using States = std::map<std::string, std::string>;
States objectStates(const std::string& source);

// Waits, event by event, until `done` holds; false at the deadline.
bool waitFor(Core& core, const std::function<bool()>& done);
// Scans the source and waits until the scan has ended.
bool scanned(Core& core, const std::string& source, bool card);
// Imports the keys (all when empty) and waits until no object is importing and `settled` holds.
bool imported(Core& core, const std::string& source, std::vector<std::string> keys, bool restore, bool inPlace,
              const std::function<bool(const States&)>& settled);

} // namespace zqtest
