#!/usr/bin/env bash
# Builds every libFuzzer target (targets named fuzz_*) with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer and runs each for a bounded
# time (FUZZ_SECONDS, default 60). A crash, a leak or a hang fails the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${FUZZ_SECONDS:-60}"
dir="$root/build-fuzz"
CC=clang CXX=clang++ bash "$root/tools/build.sh" "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEYRUNE_FUZZ=ON -DVEYRUNE_SANITIZE=address,undefined -DVEYRUNE_BENCH=OFF -DVEYRUNE_TOOLS=OFF \
  >/dev/null
mapfile -t targets < <(find "$dir/tests" -type f -name 'fuzz_*' -perm -u+x | sort)
for t in "${targets[@]}"; do
  name="$(basename "$t")"
  seeds="$(find "$root/tests" -type d -path "*/fuzz_corpus/$name" | head -n 1)"
  work="$dir/corpus/$name"
  mkdir -p "$work"
  echo "-- $name (${seconds}s)"
  "$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$work" ${seeds:+"$seeds"} 2>&1 | tail -n 5
  test "${PIPESTATUS[0]}" -eq 0
done
