#!/usr/bin/env bash
# Builds every libFuzzer target (targets named fuzz_*) with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer and runs each for a bounded
# time (FUZZ_SECONDS, default 60). A crash, a leak or a hang fails the run.
#
# FUZZ_JOBS (default 1) runs that many targets at once, each pinned to a
# core of its own among those this script may use (so `taskset -c 4-14`
# before it keeps the others free); FUZZ_TARGETS, a list of names, runs only
# those targets.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${FUZZ_SECONDS:-60}"
jobs="${FUZZ_JOBS:-1}"
dir="$root/build-fuzz"
if [ ! -f "$dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
    -DVEYRUNE_FUZZ=ON -DVEYRUNE_SANITIZE=address,undefined -DVEYRUNE_BENCH=OFF -DVEYRUNE_TOOLS=OFF -DVEYRUNE_DESKTOP=OFF >/dev/null
fi
mapfile -t names < <(cmake --build "$dir" --target help | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\):.*/\1/p' | sort -u)
if [ -n "${FUZZ_TARGETS:-}" ]; then
  wanted=()
  for n in "${names[@]}"; do
    for w in $FUZZ_TARGETS; do [ "$n" = "$w" ] && wanted+=("$n"); done
  done
  names=("${wanted[@]}")
fi
if ((${#names[@]} == 0)); then
  echo "no fuzz targets"
  exit 0
fi
targets=()
for n in "${names[@]}"; do targets+=(--target "$n"); done
cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"

# The cores this script may use, one per line, for pinning parallel runs.
cores=()
if ((jobs > 1)) && command -v taskset >/dev/null; then
  IFS=',' read -ra ranges < <(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
  for r in "${ranges[@]}"; do
    if [[ "$r" == *-* ]]; then
      for ((c = ${r%-*}; c <= ${r#*-}; c++)); do cores+=("$c"); done
    else
      cores+=("$r")
    fi
  done
fi

# Runs one target into its log; its exit status is the fuzzer's.
run_target() {
  local name="$1" core="$2"
  local t seeds work
  t="$(find "$dir" -type f -name "$name" -perm -u+x | head -n 1)"
  seeds="$(find "$root/tests" -type d -path "*/fuzz_corpus/$name" | head -n 1)"
  # A seed folder may name further folders of the tree (one per line in
  # seed-folders.txt) whose files serve as seeds too, so test scripts that
  # already live elsewhere are not copied here.
  local extra=()
  if [ -n "$seeds" ] && [ -f "$seeds/seed-folders.txt" ]; then
    while read -r folder; do
      [ -n "$folder" ] && extra+=("$root/$folder")
    done < "$seeds/seed-folders.txt"
  fi
  work="$dir/corpus/$name"
  mkdir -p "$work"
  local pin=()
  [ -n "$core" ] && pin=(taskset -c "$core")
  "${pin[@]}" "$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$work" ${seeds:+"$seeds"} "${extra[@]}" > "$dir/$name.log" 2>&1
}

if ((jobs <= 1)); then
  for name in "${names[@]}"; do
    echo "-- $name (${seconds}s)"
    run_target "$name" "" || { tail -n 60 "$dir/$name.log"; exit 1; }
    tail -n 3 "$dir/$name.log"
  done
  exit 0
fi

# In parallel: at most `jobs` at once, each on the next core in turn; the
# results are reported in the targets' order once all have ended.
declare -A status
pids=()
running=()
next=0
for name in "${names[@]}"; do
  while ((${#pids[@]} >= jobs)); do
    wait -n || true
    alive=()
    alive_names=()
    for i in "${!pids[@]}"; do
      if kill -0 "${pids[$i]}" 2>/dev/null; then
        alive+=("${pids[$i]}")
        alive_names+=("${running[$i]}")
      else
        wait "${pids[$i]}" && status[${running[$i]}]=0 || status[${running[$i]}]=$?
      fi
    done
    pids=("${alive[@]}")
    running=("${alive_names[@]}")
  done
  core=""
  ((${#cores[@]} > 0)) && core="${cores[$((next % ${#cores[@]}))]}"
  next=$((next + 1))
  echo "-- $name (${seconds}s${core:+, core $core})"
  run_target "$name" "$core" &
  pids+=("$!")
  running+=("$name")
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" && status[${running[$i]}]=0 || status[${running[$i]}]=$?
done
failed=0
for name in "${names[@]}"; do
  echo "-- $name"
  if [ "${status[$name]}" != 0 ]; then
    tail -n 60 "$dir/$name.log"
    failed=1
  else
    tail -n 3 "$dir/$name.log"
  fi
done
exit "$failed"
