#!/usr/bin/env bash
# Side by side, whole processes: `thumbnail_make` against `vipsthumbnail` making a thumbnail (long
# edge 256) and a display copy (long edge 1620) of the same 6000 x 4000 JPEG without a preview,
# of a HEIC (6000 x 4000 with a 320-pixel thumbnail item), and a thumbnail of a camera JPEG whose
# Exif thumbnail can be used (160). Quality 85 for both. Usage: bench/compare_thumbnails.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORIN_BENCH=ON >/dev/null
cmake --build "$build" -j3 --target thumbnail_make make_bench_files fresh_pages >/dev/null
# vipsthumbnail is a bench tool only (libvips-tools), not a build dependency.
command -v vipsthumbnail >/dev/null || apt-get install -y -qq --no-install-recommends libvips-tools >/dev/null
files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
"$build/bench/make_bench_files" "$files" 0
heif-enc -q 85 -t 320 "$files/photo_6000x4000.jpg" -o "$files/photo.heic" >/dev/null
ours="$build/bench/thumbnail_make"
source bench/timing.sh

"$build/bench/fresh_pages"
echo "vipsthumbnail $(vipsthumbnail --vips-version 2>/dev/null | head -1), $runs runs each; microseconds per process, wall | CPU"
printf '%-34s %9s %9s %9s %8s | %9s %9s %9s %8s\n' "file, long edge" vips ours "" ratio vips ours "" ratio
for c in "photo_6000x4000.jpg:256" "photo_6000x4000.jpg:1620" "photo.heic:256" "photo.heic:1620" \
         "camera_6000x4000.jpg:160"; do
  f="$files/${c%%:*}"
  edge="${c##*:}"
  "$ours" "$edge" "$f" "$files/ours.jpg"
  vipsthumbnail "$f" -s "$edge" -o "$files/vips.jpg[Q=85]"
  sizes="ours $(vipsheader "$files/ours.jpg" | sed 's/.*: \([0-9]*x[0-9]*\).*/\1/'), vips $(vipsheader "$files/vips.jpg" | sed 's/.*: \([0-9]*x[0-9]*\).*/\1/')"
  row "${c%%:*} $edge" "$(timed vipsthumbnail "$f" -s "$edge" -o "$files/vips.jpg[Q=85]")" \
    "$(timed "$ours" "$edge" "$f" "$files/ours.jpg")"
  echo "    ($sizes)"
done
"$build/bench/fresh_pages"
