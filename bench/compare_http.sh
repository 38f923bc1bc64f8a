#!/usr/bin/env bash
# HTTP over loopback with one 200 MB file: zq::HttpClient (bench/http_fetch, one exchange per
# process) beside curl, each round running the two in alternating order against the same
# zq_test_server --files. GET into memory and into a file, upload, the peak memory of a GET to a
# file against the driver doing nothing, and how fast a close (the abort flag) ends a transfer.
# Whole processes on both sides: wall time from /usr/bin/time, throughput = bytes / wall time.
#
#   bench/compare_http.sh [rounds]     (default 5; QUORIN_HTTP_BUILD_DIR, default build/rel)
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-5}
build=${QUORIN_HTTP_BUILD_DIR:-build/rel}
size=200000000

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORIN_APP=OFF >/dev/null
cmake --build "$build" -j 4 --target http_fetch zq_test_server >/dev/null
fetch=$build/bench/http_fetch
server=$(find "$build" -name zq_test_server -type f -perm -u+x | head -1)
[ -n "$server" ] || { echo "compare_http: no zq_test_server in $build" >&2; exit 1; }

work=$(mktemp -d /tmp/zq-http-XXXXXX)
server_pid=
cleanup() {
  exec 3>&- 2>/dev/null || true
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/files"
head -c "$size" /dev/urandom >"$work/files/big.bin"
cat "$work/files/big.bin" >/dev/null

# The server runs until its stdin closes: give it a pipe that this script holds open.
mkfifo "$work/server.in"
"$server" --files "$work/files" <"$work/server.in" >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
exec 3>"$work/server.in"
for _ in $(seq 100); do
  [ -s "$work/server.out" ] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.err" >&2; exit 1; }
  sleep 0.1
done
base=$(head -1 "$work/server.out")
[ -n "$base" ] || { echo "compare_http: the server printed no address" >&2; exit 1; }
url=$base/files/big.bin
sink=$base/sink

# measure name cmd...: appends "wall_seconds max_rss_kib" to $work/name.
measure() {
  local name=$1
  shift
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || {
    echo "compare_http: $name failed:" >&2
    cat "$work/stderr" >&2
    exit 1
  }
  tail -1 "$work/time" >>"$work/$name"
}

declare -A cmds
cmds[curl_get]="curl -s -o $work/out.curl $url"
cmds[zq_get_memory]="$fetch get $url"
cmds[zq_get_file]="$fetch get $url --to $work/out.zq"
# -H 'Expect:': curl would otherwise wait for a 100 Continue before a body over 1 MiB; ours sends none.
cmds[curl_post]="curl -s -o /dev/null -H Expect: --data-binary @$work/files/big.bin $sink"
cmds[zq_post]="$fetch post $sink $work/files/big.bin"
cmds[zq_idle]="$fetch idle"

order=(curl_get zq_get_memory zq_get_file curl_post zq_post zq_idle)
for round in $(seq "$rounds"); do
  if ((round % 2)); then
    list=("${order[@]}")
  else
    list=(zq_idle zq_post curl_post zq_get_file zq_get_memory curl_get)
  fi
  for name in "${list[@]}"; do
    # shellcheck disable=SC2086
    measure "$name" ${cmds[$name]}
  done
  cmp -s "$work/out.curl" "$work/files/big.bin" || { echo "compare_http: curl's copy differs" >&2; exit 1; }
  cmp -s "$work/out.zq" "$work/files/big.bin" || { echo "compare_http: our copy differs" >&2; exit 1; }
done

# median of column $2 of file $1
median() { awk -v c="$2" '{ print $c }' "$work/$1" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mbs() { echo "$size / 1000000 / $(median "$1" 1)" | bc -l; }

echo "load: $(uptime)"
echo "rounds: $rounds, file: $size bytes, medians"
printf '%-28s %10s %10s %8s\n' "transfer" "curl MB/s" "zq MB/s" "ratio"
for pair in "GET into memory:curl_get:zq_get_memory" "GET into a file:curl_get:zq_get_file" "upload:curl_post:zq_post"; do
  IFS=: read -r label peer ours <<<"$pair"
  p=$(mbs "$peer")
  o=$(mbs "$ours")
  printf '%-28s %10.0f %10.0f %8.2f\n' "$label" "$p" "$o" "$(echo "$o / $p" | bc -l)"
done
rss_file=$(median zq_get_file 2)
rss_idle=$(median zq_idle 2)
rss_memory=$(median zq_get_memory 2)
rss_curl=$(median curl_get 2)
printf 'peak RSS: GET to a file %d KiB, idle driver %d KiB (+%d KiB), GET into memory %d KiB, curl -o %d KiB\n' \
  "$rss_file" "$rss_idle" $((rss_file - rss_idle)) "$rss_memory" "$rss_curl"

for round in $(seq "$rounds"); do
  for delay in 10 50; do
    "$fetch" get "$url" --to "$work/out.zq" --abort-after-ms "$delay" 2>/dev/null | sed 's/^/abort GET:  /'
    "$fetch" post "$sink" "$work/files/big.bin" --abort-after-ms "$delay" 2>/dev/null | sed 's/^/abort POST: /'
  done
done
