#!/usr/bin/env bash
# Side by side: our preview finder (bench_previews) and `exiftool -b -PreviewImage` on the same
# 25 MB raw-like TIFF and CR3 fixtures. Usage: bench/compare_previews.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
build=build/bench
scripts/setup
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORIN_BENCH=ON >/dev/null
cmake --build "$build" -j4 --target bench_previews >/dev/null
fixtures=$(mktemp -d)
trap 'rm -rf "$fixtures"' EXIT
QUORIN_BENCH_FIXTURES="$fixtures" "$build/bench/bench_previews" --benchmark_min_time=0.5
command -v exiftool >/dev/null || { echo "exiftool not installed: no peer figures"; exit 0; }
echo
echo "exiftool $(exiftool -ver), $runs runs each, file cache warm:"
# The same images as the bench: the raw's full-size JPEG and the CR3's PRVW preview.
for pair in "bench_raw.nef:JpgFromRaw" "bench.cr3:PreviewImage"; do
  f="$fixtures/${pair%%:*}"
  tag="${pair##*:}"
  exiftool -b "-$tag" "$f" > "$fixtures/peer.jpg"
  start=$(date +%s%N)
  for _ in $(seq "$runs"); do exiftool -b "-$tag" "$f" > "$fixtures/peer.jpg"; done
  end=$(date +%s%N)
  echo "$(basename "$f") -$tag: $(( (end - start) / runs / 1000 )) us per run, $(stat -c %s "$fixtures/peer.jpg") bytes"
done
