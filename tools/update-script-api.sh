#!/usr/bin/env bash
# tools/update-script-api.sh [build-dir [cmake options...]]: writes
# docs/script-api.md anew from the declaration table and
# docs/script-api/notes.ini. Run it after adding, changing or removing a host
# function (with its note) or editing the notes; the tests fail until the
# committed page is the generated one. The build directory defaults to build/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-$root/build}"
[ $# -gt 0 ] && shift
BUILD_TARGETS="veyrune-script-api" bash "$root/tools/build.sh" "$dir" "$@"
"$dir/tools/script-api/veyrune-script-api" "$root/docs/script-api/notes.ini" "$root/docs/script-api.md"
echo "Wrote docs/script-api.md"
