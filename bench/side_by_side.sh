#!/usr/bin/env bash
# The whole-process comparisons of the speed goals in one run, each figure with the machine's load
# and fresh-page touch rate (`fresh_pages`) printed before and after it:
#   import   80 files of 25 MB imported against `cp -r` and a sync of every copied file (bench_import)
#   renditions  200 camera-like JPEGs, all three renditions on every core, against the floor:
#            TurboJPEG alone decoding the same files at full size on as many threads (renditions_run)
#   display  `thumbnail_make 1620` against `djpeg` of the same 24-megapixel JPEG, whole processes
#            held to one core
#   usb      a 200 MB GetObject through the USB executor, software path only (bench_usb_download)
#   capture  a 50 MB PTP capture to the stored file on disk (bench_ptp_capture)
#   live     capture to frame on the Live page (bench_live; needs the window app built)
# `display` needs djpeg (Debian: libjpeg-turbo-progs), which the test command does not install.
# Usage: bench/side_by_side.sh [--busy] [--build DIR] [part...]   (default: every part)
# --busy runs eight busy loops beside every part (one per core of an 8-core machine), ended when
# the script ends. Files are made once under $TMPDIR (renditions: about 2 GB; import: 2 GB more on
# the disk of $ZQ_BENCH_DIR, default /tmp/zq_side_by_side).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/rel
busy=0
parts=()
while [ $# -gt 0 ]; do
  case "$1" in
  --busy) busy=1 ;;
  --build) build=$2; shift ;;
  *) parts+=("$1") ;;
  esac
  shift
done
[ ${#parts[@]} -gt 0 ] || parts=(import renditions display usb capture live)
bin="$build/bench"
tmp=${TMPDIR:-/tmp}

probe() { "$bin/fresh_pages"; }

loops=()
stop_loops() {
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${loops[@]}"; do wait "$pid" 2>/dev/null || true; done
  loops=()
}
trap stop_loops EXIT
if [ $busy = 1 ]; then
  for _ in 1 2 3 4 5 6 7 8; do
    sh -c 'while :; do :; done' &
    loops+=($!)
  done
  echo "eight busy loops running beside every part"
fi

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, build $build"
for part in "${parts[@]}"; do
  echo "== $part"
  echo "before: $(probe)"
  case "$part" in
  import)
    dir=${ZQ_BENCH_DIR:-/tmp/zq_side_by_side}
    mkdir -p "$dir"
    ZQ_BENCH_DIR=$dir "$bin/bench_import" --benchmark_filter='ImportFolder|CpFolderThenSyncFiles' ;;
  renditions)
    files=$tmp/zq_bench_renditions
    "$bin/renditions_run" make "$files" 200
    cat "$files"/* >/dev/null # both sides read from the page cache
    scratch=$(mktemp -d)
    "$bin/renditions_run" run "$files" "$scratch/ours"
    echo "between: $(probe)"
    "$bin/renditions_run" decode "$files"
    rm -rf "$scratch" ;;
  display)
    files=$tmp/zq_bench_renditions
    "$bin/renditions_run" make "$files" 1
    photo=$files/IMG_1000.JPG
    out=$(mktemp -d)
    runs=10
    source bench/timing.sh
    # Pinned to the last core, both: a whole process each, start-up included.
    core=$(($(nproc) - 1))
    ours=$(timed taskset -c $core "$bin/thumbnail_make" 1620 "$photo" "$out/ours.jpg")
    decode=$(timed taskset -c $core djpeg -outfile /dev/null "$photo")
    read -r ow oc <<< "$ours"
    read -r dw dc <<< "$decode"
    echo "$runs runs each, microseconds per process (wall, CPU): thumbnail_make 1620 $ow $oc; djpeg $dw $dc"
    awk -v ow="$ow" -v dw="$dw" -v oc="$oc" -v dc="$dc" \
      'BEGIN { printf "thumbnail_make / djpeg: wall %.2f, CPU %.2f\n", ow / dw, oc / dc }'
    rm -rf "$out" ;;
  usb)
    "$bin/bench_usb_download" --benchmark_filter='BM_UsbGetObject' ;;
  capture)
    "$bin/bench_ptp_capture" --benchmark_filter='BM_CaptureToStoredFile' ;;
  live)
    if [ -x "$bin/bench_live" ]; then
      QT_QPA_PLATFORM=offscreen "$bin/bench_live" --benchmark_filter=CaptureToScreen
    else
      echo "$bin/bench_live not built (configure with the window app and build bench_live)"
    fi ;;
  *)
    echo "unknown part $part" >&2
    exit 2 ;;
  esac
  echo "after: $(probe)"
done
