#!/usr/bin/env bash
# From a capture on one computer to its thumbnail in the other's library (bench/sync_capture.cpp):
# two zq_sync_peer processes and the test server on loopback, the relay up, the real sync
# schedule. Builds Release, runs once, prints the table with the machine's load before and after.
#
#   bench/sync_capture.sh [sync_capture options]     (QUORIN_SYNC_BUILD_DIR, default build/rel)
#   e.g. bench/sync_capture.sh --captures 50 --every-ms 1000
set -euo pipefail
cd "$(dirname "$0")/.."

build=${QUORIN_SYNC_BUILD_DIR:-build/rel}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORIN_BENCH=ON -DQUORIN_APP=OFF >/dev/null
nice cmake --build "$build" -j 2 --target sync_capture zq_sync_peer >/dev/null

echo "load before: $(uptime)"
"$build/bench/sync_capture" "$@"
echo "load after:  $(uptime)"
