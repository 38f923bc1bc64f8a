#!/usr/bin/env bash
# Side by side in one run: the renditions of 200 different camera-like JPEGs (24 megapixels, noise
# and detail, quality 92, about 11 MB, no embedded preview) read from disk, all three renditions
# (thumbnail, display copy, histogram) on every core, against `vipsthumbnail` making only the 1620
# display copy of the same files with 8 processes (`xargs -P 8`, VIPS_CONCURRENCY=1 so that it does
# not oversubscribe the machine). Ours also takes a capture every half second during its backlog
# and says how long each took to its thumbnail. Then the floor: TurboJPEG alone decoding every file at
# full size with one thread per core. The load average is printed beside each figure.
# Usage: bench/compare_renditions.sh [files-folder]   (the files are made there once and kept)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench
files=${1:-${TMPDIR:-/tmp}/zq_bench_renditions}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORIN_BENCH=ON -DQUORIN_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target renditions_run fresh_pages >/dev/null
"$build/bench/renditions_run" make "$files" 200
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The load and the fresh-page touch rate beside every figure.
load() { "$build/bench/fresh_pages"; }

echo "files: $(ls "$files" | wc -l) in $files, $(du -sh "$files" | cut -f1); $(nproc) cores"
cat "$files"/* >/dev/null # both read from the page cache
echo "load before ours: $(load)"
"$build/bench/renditions_run" run "$files" "$scratch/ours"
echo "load after ours: $(load)"

if command -v vipsthumbnail >/dev/null; then
  mkdir -p "$scratch/vips"
  echo "load before vipsthumbnail: $(load)"
  start=$(date +%s.%N)
  ls "$files"/*.JPG | VIPS_CONCURRENCY=1 xargs -P 8 -n 1 vipsthumbnail -s 1620 -o "$scratch/vips/%s.jpg[Q=85]"
  end=$(date +%s.%N)
  echo "load after vipsthumbnail: $(load)"
  awk -v s="$start" -v e="$end" -v n="$(ls "$files" | wc -l)" \
    'BEGIN { printf "vipsthumbnail %s: %d display copies in %.2f s, %.2f photos/s\n", "'"$(vipsthumbnail --vips-version | head -1)"'", n, e - s, n / (e - s) }'
else
  echo "vipsthumbnail: not installed (apt-get install libvips-tools) - the peer is skipped"
fi

echo "load before the decode floor: $(load)"
"$build/bench/renditions_run" decode "$files"
echo "load after the decode floor: $(load)"
