#!/usr/bin/env bash
# The sync engine's pull against the in-process test server on loopback (bench/sync_pull.cpp):
# records applied per second, the first sync of a large account at levels 1 and 2, a 200 MB
# original beside curl, and the requests of an idle computer. Builds Release, runs once, prints
# the table with the machine's load before and after.
#
#   bench/sync_pull.sh [sync_pull options]     (QUORIN_SYNC_BUILD_DIR, default build/rel)
#   e.g. bench/sync_pull.sh --only first --levels 2
set -euo pipefail
cd "$(dirname "$0")/.."

build=${QUORIN_SYNC_BUILD_DIR:-build/rel}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORIN_BENCH=ON -DQUORIN_APP=OFF >/dev/null
nice cmake --build "$build" -j 2 --target sync_pull >/dev/null

echo "load before: $(uptime)"
"$build/bench/sync_pull" "$@"
echo "load after:  $(uptime)"
