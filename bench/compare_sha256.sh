#!/usr/bin/env bash
# SHA-256 of one 256 MiB file: zq::Sha256 (streamed, 1 MiB reads) against `openssl dgst -sha256`.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bench bench_sha256 --benchmark_filter=NONE >/dev/null 2>&1 || true
file=$(mktemp /tmp/zq-sha-XXXXXX)
trap 'rm -f "$file"' EXIT
head -c $((256 << 20)) /dev/urandom >"$file"
cat "$file" >/dev/null
start=$(date +%s.%N)
for _ in 1 2 3 4 5; do openssl dgst -sha256 "$file" >/dev/null; done
end=$(date +%s.%N)
openssl_mibs=$(echo "256 * 5 / ($end - $start)" | bc -l)
zq=$(ZQ_BENCH_FILE="$file" build/bench/bench/bench_sha256 --benchmark_filter=BM_Sha256File \
  --benchmark_format=csv 2>/dev/null | awk -F, '/BM_Sha256File/{printf "%f", $6}')
zq_mibs=$(echo "$zq / 1048576" | bc -l)
printf 'openssl dgst -sha256: %.0f MiB/s\nzq::Sha256:           %.0f MiB/s\nratio:                %.2f\n' \
  "$openssl_mibs" "$zq_mibs" "$(echo "$zq_mibs / $openssl_mibs" | bc -l)"
