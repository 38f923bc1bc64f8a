#!/usr/bin/env bash
# The sync engine's push against the in-process test server on loopback (bench/sync_push.cpp): a
# library pushed at open, a burst while open, and the event thread's latency during a resync of a
# large library, each with 0 ms and 20 ms added before every reply. Builds Release, runs once,
# prints the table with the machine's load before and after.
#
#   bench/sync_push.sh [sync_push options]     (QUORIN_SYNC_BUILD_DIR, default build/rel)
#   e.g. bench/sync_push.sh --only resync --delays 0
set -euo pipefail
cd "$(dirname "$0")/.."

build=${QUORIN_SYNC_BUILD_DIR:-build/rel}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORIN_BENCH=ON -DQUORIN_APP=OFF >/dev/null
cmake --build "$build" -j 4 --target sync_push >/dev/null

echo "load before: $(uptime)"
"$build/bench/sync_push" "$@"
echo "load after:  $(uptime)"
