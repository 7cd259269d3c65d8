#!/usr/bin/env bash
# Builds every libFuzzer target (targets named fuzz_*) with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer and runs each for a bounded
# time (FUZZ_SECONDS, default 60). A crash, a leak or a hang fails the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${FUZZ_SECONDS:-60}"
dir="$root/build-fuzz"
if [ ! -f "$dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
    -DVEYRUNE_FUZZ=ON -DVEYRUNE_SANITIZE=address,undefined -DVEYRUNE_BENCH=OFF -DVEYRUNE_TOOLS=OFF -DVEYRUNE_DESKTOP=OFF >/dev/null
fi
mapfile -t names < <(cmake --build "$dir" --target help | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\):.*/\1/p' | sort -u)
if ((${#names[@]} == 0)); then
  echo "no fuzz targets"
  exit 0
fi
targets=()
for n in "${names[@]}"; do targets+=(--target "$n"); done
cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
for name in "${names[@]}"; do
  t="$(find "$dir" -type f -name "$name" -perm -u+x | head -n 1)"
  seeds="$(find "$root/tests" -type d -path "*/fuzz_corpus/$name" | head -n 1)"
  # A seed folder may name further folders of the tree (one per line in
  # seed-folders.txt) whose files serve as seeds too, so test scripts that
  # already live elsewhere are not copied here.
  extra=()
  if [ -n "$seeds" ] && [ -f "$seeds/seed-folders.txt" ]; then
    while read -r folder; do
      [ -n "$folder" ] && extra+=("$root/$folder")
    done < "$seeds/seed-folders.txt"
  fi
  work="$dir/corpus/$name"
  mkdir -p "$work"
  echo "-- $name (${seconds}s)"
  "$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$work" ${seeds:+"$seeds"} "${extra[@]}" > "$dir/$name.log" 2>&1 || { tail -n 60 "$dir/$name.log"; exit 1; }
  tail -n 3 "$dir/$name.log"
done
