#!/usr/bin/env bash
# Whole processes, like with like: `preview_extract` (maps the file, finds the preview, writes
# it) against `exiftool -b -<Tag>` on the same 25 MB NEF-like and CR3 files, one file per process;
# then one warm process each over 50 files (25 of each kind, exiftool in its -@ argfile batch
# mode). `preview_extract --read` shows the earlier whole-file read.
# Usage: bench/compare_preview_processes.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORIN_BENCH=ON >/dev/null
cmake --build "$build" -j3 --target preview_extract make_bench_files >/dev/null
command -v exiftool >/dev/null || { echo "exiftool not installed: no peer figures"; exit 0; }
files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
"$build/bench/make_bench_files" "$files" 25
ours="$build/bench/preview_extract"

source bench/timing.sh

echo "exiftool $(exiftool -ver), $runs runs each, file cache warm; microseconds per process, wall | CPU"
echo "process start floor (/bin/true): $(timed /bin/true) (wall, CPU)"
printf '%-34s %9s %9s %9s %8s | %9s %9s %9s %8s\n' "file, tag" exiftool mapped read ratio exiftool mapped read ratio
for pair in "raw_00.nef:JpgFromRaw" "camera_00.cr3:PreviewImage" "camera_00.cr3:ThumbnailImage"; do
  f="$files/${pair%%:*}"
  tag="${pair##*:}"
  cmp -s <(exiftool -b "-$tag" "$f") <("$ours" "-$tag" "$f") || echo "warning: outputs differ for $pair"
  row "${pair%%:*} -$tag" "$(timed exiftool -b "-$tag" "$f")" "$(timed "$ours" "-$tag" "$f")" \
    "$(timed "$ours" --read "-$tag" "$f")"
done

echo
echo "one process over 50 files (25 NEF-like -JpgFromRaw, then 25 CR3 -PreviewImage); microseconds"
ls "$files"/raw_*.nef > "$files/raws.txt"
ls "$files"/camera_*.cr3 > "$files/cr3s.txt"
batch() { "$1" "${@:2}" -b -JpgFromRaw -@ "$files/raws.txt"; "$1" "${@:2}" -b -PreviewImage -@ "$files/cr3s.txt"; }
oursBatch() { "$ours" "$@" -JpgFromRaw -@ "$files/raws.txt"; "$ours" "$@" -PreviewImage -@ "$files/cr3s.txt"; }
row "50 files, two processes each" "$(runs=$(( runs < 3 ? runs : 3 )) timed batch exiftool)" "$(timed oursBatch)" \
  "$(timed oursBatch --read)"
