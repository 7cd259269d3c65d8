#!/usr/bin/env bash
# What `veyrune-server --check-scripts` costs on a shard of many scripts:
# wall time beside the CPU time of the same run. Compiling is all the
# check does, so the wall time should be its CPU time and little more;
# time spent waiting (on the console, say) shows as a ratio well above 1.
#
#   bench/script/check_scripts.sh BUILD_DIR
#
# The shard is generated in a temporary folder from the demo shard's
# scripts: each is copied under new names in its own folder until there
# are COUNT scripts (default 536) beside the demo's global.pas. Each run is
# made RUNS times (default 3); the line of the run with the least wall time
# counts. BASELINE_SERVER=/path/to/veyrune-server (another build, say of an
# earlier commit) runs the same shard in the same invocation, and its wall
# time is given as a multiple of ours. The exit status is 1 when a check
# fails (a script that does not compile) or the ratio of wall to CPU time
# is above LIMIT (default 1.5).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:?usage: bench/script/check_scripts.sh BUILD_DIR}" && pwd)"
server="$build/src/frontend/veyrune-server"
count="${COUNT:-536}"
runs="${RUNS:-3}"
limit="${LIMIT:-1.5}"
[ -x "$server" ] || { echo "no $server: build the veyrune-server target first" >&2; exit 2; }

shard="$(mktemp -d)"
trap 'rm -rf "$shard"' EXIT
mkdir -p "$shard/scripts"
cp "$root/shard/scripts/global.pas" "$shard/scripts/"
mapfile -t demo < <(cd "$root/shard/scripts" && find . -mindepth 2 -name '*.pas' | sort)
made=0
for ((copy = 0; made < count; ++copy)); do
  for script in "${demo[@]}"; do
    ((made < count)) || break
    folder="$shard/scripts/$(dirname "$script")"
    mkdir -p "$folder"
    cp "$root/shard/scripts/$script" "$folder/$(basename "$script" .pas)_$copy.pas"
    made=$((made + 1))
  done
done

# One check: "<wall> <cpu>" in seconds, the child's user and system time.
measure() {
  local program="$1" times status
  exec 3>&1
  times="$( { TIMEFORMAT='%3R %3U %3S'; time "$program" --check-scripts --home "$shard" > /dev/null 2>&1 3>&-; } 2>&1 )" \
    && status=0 || status=$?
  exec 3>&-
  if [ "$status" -ne 0 ]; then
    echo "the check of $program failed (status $status)" >&2
    return 1
  fi
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<< "$times"
}

# The run with the least wall time of RUNS: "<wall> <cpu>".
best() {
  local program="$1" line best_line=""
  for ((run = 0; run < runs; ++run)); do
    line="$(measure "$program")" || return 1
    if [ -z "$best_line" ] || awk -v a="$line" -v b="$best_line" 'BEGIN { split(a, x, " "); split(b, y, " "); exit !(x[1] < y[1]) }'; then
      best_line="$line"
    fi
  done
  echo "$best_line"
}

report() {
  local name="$1" wall="$2" cpu="$3"
  awk -v n="$name" -v w="$wall" -v c="$cpu" -v s="$count" \
    'BEGIN { printf "%-9s %d scripts: wall %.3f s, cpu %.3f s, wall/cpu %.2f\n", n, s, w, c, (c > 0 ? w / c : 0) }'
}

read -r wall cpu <<< "$(best "$server")"
report "this" "$wall" "$cpu"
status=0
if [ -n "${BASELINE_SERVER:-}" ]; then
  read -r base_wall base_cpu <<< "$(best "$BASELINE_SERVER")"
  report "baseline" "$base_wall" "$base_cpu"
  awk -v w="$wall" -v b="$base_wall" 'BEGIN { printf "baseline wall / this wall: %.1f\n", (w > 0 ? b / w : 0) }'
fi
if ! awk -v w="$wall" -v c="$cpu" -v l="$limit" 'BEGIN { exit !(c > 0 && w / c <= l) }'; then
  echo "wall/cpu above $limit" >&2
  status=1
fi
exit "$status"
