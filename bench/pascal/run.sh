#!/usr/bin/env bash
# Benchmarks of the Pascal engine against Lua 5.4 and fpc -O2.
#
#   bench/pascal/run.sh [RUNNER]
#
# RUNNER is the engine's benchmark runner, built separately: it is called
# as `RUNNER SCRIPT.pas`, compiles and runs the script with the host unit
# TestIO, and prints the script's output (and its own timings, which are
# shown for the compile benchmark). Without it, our engine's column is
# skipped. This script builds nothing of ours; it compiles the fpc
# versions into a temporary folder.
#
# The programs: scripts/NAME.pas for our engine and for fpc (which gets
# SysUtils, where it keeps the dialect's built-ins, loaded ahead of the
# uses clause as the corpus does; TestIO comes from the corpus shim) and
# lua/NAME.lua.
#
# Each program runs BENCH_RUNS times (default 3) per implementation and
# the best wall time counts. Every version prints one `checksum ...` line;
# they must agree: a disagreement or a failed run makes the exit status 1. The geometric mean of ours/lua is
# taken over the run benchmarks (all but compile).
#
# The compile benchmark is a generated script of about 50 000 lines
# (gen-large.sh) whose run is short: for our engine and for Lua its time
# is compile plus that short run; for fpc it is the compiler's own time.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
shim="$(cd "$here/../../tests/pascal/shim" && pwd)"
runner="${1:-}"
runs="${BENCH_RUNS:-3}"
run_benches=(fib sieve strings sort hostcalls)

work="$(mktemp -d /tmp/pascal-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/units" "$work/out"

notes=()
have_ours=0
if [ -n "$runner" ] && [ -x "$runner" ]; then
  runner="$(cd "$(dirname "$runner")" && pwd)/$(basename "$runner")"
  have_ours=1
else
  notes+=("our engine skipped: no runner given (usage: run.sh RUNNER)")
  [ -n "$runner" ] && notes+=("  ($runner is not an executable)")
fi
have_lua=0
if command -v lua5.4 >/dev/null; then have_lua=1; else notes+=("lua skipped: lua5.4 not found"); fi
have_fpc=0
if command -v fpc >/dev/null; then have_fpc=1; else notes+=("fpc skipped: fpc not found"); fi

# Runs a command $runs times; prints the best wall time in nanoseconds,
# or "fail". The output of the last run is left in $1.
measure() {
  local out="$1"
  shift
  local best="" start end d r
  for ((r = 0; r < runs; r++)); do
    start=$(date +%s%N)
    if ! "$@" >"$out" 2>"$out.err" </dev/null; then
      echo fail
      return
    fi
    end=$(date +%s%N)
    d=$((end - start))
    if [ -z "$best" ] || [ "$d" -lt "$best" ]; then best=$d; fi
  done
  echo "$best"
}

checksum_of() {
  grep -m 1 '^checksum ' "$1" 2>/dev/null || true
}

fpc_compile() {  # source exe [more fpc options]
  (cd "$work" && fpc -Mdelphi -O2 -Fu"$shim" -FU"$work/units" -o"$2" "${@:3}" "$1") >"$2.log" 2>&1
}

"$here/gen-large.sh" "$work/large" >/dev/null
large_lines=$(wc -l <"$work/large/large.pas")

declare -A time sum
mismatch=0

for b in "${run_benches[@]}" compile; do
  if [ "$b" = compile ]; then
    ours_script="$work/large/large.pas"
    lua_script="$work/large/large.lua"
  else
    ours_script="$here/scripts/$b.pas"
    lua_script="$here/lua/$b.lua"
  fi

  if [ "$have_ours" -eq 1 ]; then
    time[$b,ours]=$(measure "$work/out/$b.ours" "$runner" "$ours_script")
    sum[$b,ours]=$(checksum_of "$work/out/$b.ours")
  fi
  if [ "$have_lua" -eq 1 ]; then
    time[$b,lua]=$(measure "$work/out/$b.lua" lua5.4 "$lua_script")
    sum[$b,lua]=$(checksum_of "$work/out/$b.lua")
  fi
  if [ "$have_fpc" -eq 1 ]; then
    if [ "$b" = compile ]; then
      time[$b,fpc]=$(measure "$work/out/$b.fpc-build" fpc_compile "$work/large/large_fpc.pas" "$work/large_fpc")
      if [ "${time[$b,fpc]}" != fail ]; then
        "$work/large_fpc" >"$work/out/$b.fpc" </dev/null || time[$b,fpc]=fail
      fi
    elif fpc_compile "$here/scripts/$b.pas" "$work/fpc_$b" -FaSysUtils; then
      time[$b,fpc]=$(measure "$work/out/$b.fpc" "$work/fpc_$b")
    else
      time[$b,fpc]=fail
      : >"$work/out/$b.fpc.err"
      notes+=("fpc could not compile scripts/$b.pas: $(grep -m 1 -E 'Error|Fatal' "$work/fpc_$b.log" || true)")
    fi
    sum[$b,fpc]=$(checksum_of "$work/out/$b.fpc")
  fi

  # Every version that ran must print the same checksum.
  ref=""
  for impl in lua fpc ours; do
    t="${time[$b,$impl]:-}"
    [ -n "$t" ] && [ "$t" != fail ] || continue
    s="${sum[$b,$impl]:-}"
    if [ -z "$s" ]; then
      notes+=("$b: $impl printed no checksum line")
      mismatch=1
    elif [ -z "$ref" ]; then
      ref="$s"
    elif [ "$s" != "$ref" ]; then
      notes+=("$b: $impl printed '$s', expected '$ref'")
      mismatch=1
    fi
  done
  for impl in lua fpc ours; do
    if [ "${time[$b,$impl]:-}" = fail ]; then
      notes+=("$b: $impl failed: $(head -c 300 "$work/out/$b.$impl.err" 2>/dev/null | tr '\n' ' ')")
      mismatch=1
    fi
  done
done

secs() {  # nanoseconds or fail/empty -> seconds text
  case "${1:-}" in
    "") echo "-" ;;
    fail) echo "fail" ;;
    *) awk -v n="$1" 'BEGIN { printf "%.3f", n / 1e9 }' ;;
  esac
}
ratio() {
  case "${1:-}${2:-}" in
    *fail*) echo "-"; return ;;
  esac
  if [ -z "${1:-}" ] || [ -z "${2:-}" ]; then echo "-"; return; fi
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}

printf '%-10s %9s %9s %9s %9s %9s\n' benchmark "ours (s)" "lua (s)" "fpc (s)" ours/lua ours/fpc
logs=""
for b in "${run_benches[@]}" compile; do
  o="${time[$b,ours]:-}"
  l="${time[$b,lua]:-}"
  f="${time[$b,fpc]:-}"
  r=$(ratio "$o" "$l")
  printf '%-10s %9s %9s %9s %9s %9s\n' "$b" "$(secs "$o")" "$(secs "$l")" "$(secs "$f")" "$r" "$(ratio "$o" "$f")"
  if [ "$b" != compile ] && [ "$r" != "-" ]; then
    logs="$logs $r"
  fi
done
if [ -n "$logs" ]; then
  echo "$logs" | awk '{ s = 0; for (i = 1; i <= NF; i++) s += log($i); printf "geometric mean of ours/lua over %d run benchmarks: %.2f\n", NF, exp(s / NF) }'
fi

echo
echo "compile: $large_lines lines; fpc's time is its own -O2 compile, the others' include start-up and the short run"
o="${time[compile,ours]:-}"
if [ -n "$o" ] && [ "$o" != fail ]; then
  awk -v n="$large_lines" -v t="$o" 'BEGIN { printf "ours: %.0f lines per second (wall time)\n", n / (t / 1e9) }'
  if grep -v '^checksum ' "$work/out/compile.ours" | grep -q .; then
    echo "the runner's own report for the compile script:"
    grep -v '^checksum ' "$work/out/compile.ours" | sed 's/^/  /'
  fi
fi

for n in "${notes[@]}"; do
  echo "note: $n"
done
if [ "$mismatch" -ne 0 ]; then
  echo "a benchmark failed or the checksums disagree" >&2
  exit 1
fi
