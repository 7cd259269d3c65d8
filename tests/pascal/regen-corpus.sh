#!/usr/bin/env bash
# Regenerates the expected output (NAME.out) of every corpus script by
# compiling the same text with fpc in Delphi mode and running it.
#
#   tests/pascal/regen-corpus.sh              regenerate every .out
#   tests/pascal/regen-corpus.sh --check      compare only, write nothing
#   tests/pascal/regen-corpus.sh [--check] NAME.pas ...   only those scripts
#
# The scripts name only the host unit TestIO (the shim stands in for it);
# the dialect's built-ins (IntToStr, Format, Trim, ...) live in fpc's
# SysUtils, which -FaSysUtils loads ahead of the uses clause so the script
# text stays exactly what our engine compiles.
#
# A script whose first line is `// expect runtime error: WORDS` must end
# with an unhandled run-time error; its .out holds what it printed before.
# fpc's own error text goes to stderr and is not kept: the engine's wording
# differs, and the runner checks WORDS against the engine's text instead.
#
# fpc output goes to a temporary folder; the only files written into the
# tree are the .out files.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
corpus="$here/corpus"
shim="$here/shim"

check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi

command -v fpc >/dev/null || { echo "fpc not found (Debian package fp-compiler)" >&2; exit 2; }

if [ $# -gt 0 ]; then
  scripts=()
  for arg in "$@"; do
    case "$arg" in
      /*) scripts+=("$arg") ;;
      *) if [ -f "$arg" ]; then scripts+=("$(cd "$(dirname "$arg")" && pwd)/$(basename "$arg")");
         else scripts+=("$corpus/$(basename "$arg")"); fi ;;
    esac
  done
else
  scripts=("$corpus"/*.pas)
fi

work="$(mktemp -d /tmp/corpus-regen.XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/units"

failed=0
changed=0
for src in "${scripts[@]}"; do
  [ -f "$src" ] || { echo "missing: $src" >&2; failed=1; continue; }
  name="$(basename "$src" .pas)"
  out="${src%.pas}.out"
  exe="$work/$name"

  # fpc leaves link scripts in the current folder: compile from the temp one.
  if ! (cd "$work" && fpc -Mdelphi -O1 -FaSysUtils -Fu"$shim" -FU"$work/units" \
        -o"$exe" "$src") >"$work/$name.log" 2>&1; then
    echo "FAIL $name: fpc did not compile it" >&2
    grep -E '(Error|Fatal):' "$work/$name.log" >&2 || cat "$work/$name.log" >&2
    failed=1
    continue
  fi

  expect_error=""
  first="$(head -n 1 "$src" | tr -d '\r')"
  case "$first" in
    "// expect runtime error:"*) expect_error="${first#// expect runtime error:}" ;;
  esac

  set +e
  (cd "$work" && timeout 60 "$exe" </dev/null >"$work/$name.stdout" 2>"$work/$name.stderr")
  rc=$?
  set -e

  if [ -n "$expect_error" ]; then
    if [ "$rc" -eq 0 ]; then
      echo "FAIL $name: expected a run-time error (${expect_error# }), but it ran to the end" >&2
      failed=1
      continue
    fi
  elif [ "$rc" -ne 0 ] || [ -s "$work/$name.stderr" ]; then
    echo "FAIL $name: exit code $rc" >&2
    cat "$work/$name.stderr" >&2
    failed=1
    continue
  fi

  if [ "$check" -eq 1 ]; then
    if ! cmp -s "$work/$name.stdout" "$out"; then
      echo "DIFF $name" >&2
      diff -u "$out" "$work/$name.stdout" | head -n 20 >&2 || true
      changed=1
    fi
  else
    if ! cmp -s "$work/$name.stdout" "$out" 2>/dev/null; then
      cp "$work/$name.stdout" "$out"
      echo "wrote $(basename "$out")"
    fi
  fi
done

if [ "$failed" -ne 0 ]; then
  exit 1
fi
if [ "$check" -eq 1 ] && [ "$changed" -ne 0 ]; then
  exit 1
fi
echo "${#scripts[@]} scripts ok"
