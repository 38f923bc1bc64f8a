# Shared by the side-by-side scripts (sourced). `timed cmd...` prints the mean wall time and CPU
# time (user + system of the process and its children) in microseconds over $runs runs, output
# to /dev/null: on a loaded machine any process start grows in wall time, the CPU time much less.
timed() {
  "$@" > /dev/null || true
  local t
  t=$( { TIMEFORMAT='%R %U %S'; time (for _ in $(seq "$runs"); do "$@" > /dev/null || true; done); } 2>&1 )
  echo "$t" | awk -v n="$runs" '{ printf "%d %d\n", $1 * 1e6 / n, ($2 + $3) * 1e6 / n }'
}
# row label "peer wall cpu" "ours wall cpu" ["other wall cpu"]
row() {
  local pw pc ow oc rw rc
  read -r pw pc <<< "$2"; read -r ow oc <<< "$3"; read -r rw rc <<< "${4:-0 0}"
  printf '%-34s %9d %9d %9d %7.1fx | %9d %9d %9d %7.1fx\n' "$1" "$pw" "$ow" "$rw" "$(echo "$pw / $ow" | bc -l)" \
    "$pc" "$oc" "$rc" "$(echo "$pc / $oc" | bc -l)"
}
