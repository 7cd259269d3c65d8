#!/usr/bin/env bash
# tools/package.sh <build-dir>: makes the Debian packages from a built tree
# (veyrune-server, veyrune-desktop and a -dbgsym package for each), installs
# veyrune-server and veyrune-desktop on this machine (as root, or through
# sudo) and checks what they brought, one line per check. The first check
# that fails ends the script with a line starting "FAILED" and a non-zero
# exit.
#
# The build tree is used as it is: only the packaged programs are brought up
# to date, which after a full build restages the sample shard and nothing
# more.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$(cd "${1:?usage: $0 <build-dir>}" && pwd)"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
unset GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

cmake --build "$dir" --target veyrune-server veyrune-desktop veyrune-mkmap veyrune_sample_shard veyrune_sample_map \
  >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "building the packaged programs"; }
rm -f "$dir"/veyrune-*.deb "$dir"/veyrune-*.ddeb
(cd "$dir" && cpack -G DEB) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
# The one file cpack wrote that matches $1.
written() {
  local files=("$dir"/$1)
  [ -f "${files[0]}" ] || fail "cpack wrote no $1"
  echo "${files[0]}"
}
server_deb="$(written 'veyrune-server_*.deb')"
desktop_deb="$(written 'veyrune-desktop_*.deb')"
server_dbgsym="$(written 'veyrune-server-dbgsym_*.ddeb')"
desktop_dbgsym="$(written 'veyrune-desktop-dbgsym_*.ddeb')"
echo "built $(basename "$server_deb") $(basename "$desktop_deb") $(basename "$server_dbgsym") $(basename "$desktop_dbgsym")"

export DEBIAN_FRONTEND=noninteractive
# --reinstall: a package of the same version already installed is replaced
# by the one just built.
$SUDO apt-get install -y -qq --reinstall --no-install-recommends "$server_deb" "$desktop_deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get install of the two packages"; }
version="$(dpkg-query -W -f='${Version}' veyrune-server)"
echo "installed: veyrune-server $version, veyrune-desktop $(dpkg-query -W -f='${Version}' veyrune-desktop)"

qt='libqt|qscintilla|qt[56]'

# The server's package keeps Qt off a headless machine.
depends="$(dpkg-query -W -f='${Depends}' veyrune-server)"
if grep -qiE "$qt" <<<"$depends"; then fail "veyrune-server depends on Qt: $depends"; fi
echo "ok: veyrune-server depends on no Qt library: $depends"

for program in veyrune-server veyrune-mkmap; do
  ldd "/usr/bin/$program" >"$work/ldd" || fail "ldd /usr/bin/$program"
  if grep -iE "$qt|not found" "$work/ldd"; then fail "/usr/bin/$program loads Qt or misses a library"; fi
done
echo "ok: ldd: /usr/bin/veyrune-server and /usr/bin/veyrune-mkmap load no Qt library, and find every library they need"

# Stripped programs, their debug information in the -dbgsym packages, found
# by build ID as a debugger looks for it.
dpkg-deb -x "$server_dbgsym" "$work/dbgsym"
dpkg-deb -x "$desktop_dbgsym" "$work/dbgsym"
sizes=()
for program in veyrune-server veyrune-mkmap veyrune-desktop; do
  binary="/usr/bin/$program"
  if readelf -S -W "$binary" | grep -E '\.debug_info|\.symtab'; then fail "$binary is not stripped"; fi
  sizes+=("$program $(stat -c %s "$binary") bytes")
done
echo "ok: the installed programs are stripped (no .debug_info, no .symtab): ${sizes[*]}"

for pair in veyrune-server:"$server_dbgsym" veyrune-mkmap:"$server_dbgsym" veyrune-desktop:"$desktop_dbgsym"; do
  program="${pair%%:*}"
  package="$(dpkg-deb -f "${pair#*:}" Package)"
  id="$(readelf -n "/usr/bin/$program" | sed -n 's/.*Build ID: *//p')"
  [ -n "$id" ] || fail "/usr/bin/$program has no build ID"
  debug="$work/dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
  [ -f "$debug" ] || fail "$package has no debug file for /usr/bin/$program (build ID $id)"
  [ "$(readelf -n "$debug" 2>/dev/null | sed -n 's/.*Build ID: *//p')" = "$id" ] || fail "$debug carries another build ID"
  readelf -S -W "$debug" 2>/dev/null | grep -E ' \.debug_info +PROGBITS' >/dev/null || fail "$debug holds no .debug_info"
  # The debug information places the program's main in its source.
  main="$(nm "$debug" | awk '$3 == "main" { print $1 }')"
  [ -n "$main" ] || fail "$debug has no symbol main"
  line="$(addr2line -e "$debug" "0x$main")"
  [[ "$line" =~ \.cpp:[0-9]+$ ]] || fail "$debug does not place main in a source line: $line"
  depends="$(dpkg-deb -f "${pair#*:}" Depends)"
  [ "$depends" = "${package%-dbgsym} (= $version)" ] || fail "$package depends on $depends"
  echo "ok: $package holds the debug information of /usr/bin/$program (build ID $id, main at $(basename "$line"))"
done

# The sample shard is the demo shard as git committed it, nothing played in
# the source tree: the same files with the same bytes (git's object IDs),
# and in map/ what the installed map maker writes.
shard=/usr/share/veyrune/shard
top="$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" && [ "$(cd "$top" && pwd -P)" = "$(cd "$root" && pwd -P)" ] ||
  fail "$root is no git checkout: the installed sample shard cannot be compared with a committed one"
git -C "$root" ls-tree -r HEAD:shard | awk -F'\t' '{ split($1, f, " "); print $2 "\t" f[3] }' | LC_ALL=C sort >"$work/committed"
(cd "$shard" && find . -path ./map -prune -o -type f -print | sed 's|^\./||' | LC_ALL=C sort) >"$work/names"
sed "s|^|$shard/|" "$work/names" | git -C "$root" hash-object --no-filters --stdin-paths | paste "$work/names" - >"$work/installed"
if ! diff "$work/committed" "$work/installed" >"$work/shard.diff"; then
  cat "$work/shard.diff" >&2
  fail "$shard is not the committed shard/ (< committed, > installed: file and object ID)"
fi
/usr/bin/veyrune-mkmap "$work/map" >/dev/null
diff -r "$work/map" "$shard/map" >&2 || fail "$shard/map is not what veyrune-mkmap writes"
echo "ok: $shard is the committed shard/ of $(git -C "$root" rev-parse --short HEAD) ($(wc -l <"$work/installed") files, same bytes), with map/ as veyrune-mkmap writes it ($(ls "$shard/map" | wc -l) files)"

if ! command -v systemd-analyze >/dev/null; then
  $SUDO apt-get install -y -qq --no-install-recommends systemd >/dev/null
fi
unit=/lib/systemd/system/veyrune@.service
systemd-analyze verify "$unit" || fail "systemd-analyze verify $unit"
documentation="$(sed -n 's|^Documentation=file://||p' "$unit")"
[ -f "$documentation" ] || fail "the unit's Documentation= names $documentation, which is not installed"
echo "ok: unit veyrune@.service verified, its documentation $documentation installed"

cp -r "$shard/." "$work/shard"
/usr/bin/veyrune-server --home "$work/shard" --check-scripts >"$work/check.log" 2>&1 ||
  { cat "$work/check.log" >&2; fail "the sample shard's scripts do not compile with the installed server"; }
echo "ok: the sample shard's scripts compile with the installed server"

owner="$(dpkg -S /usr/bin/veyrune-desktop)"
[ "$owner" = "veyrune-desktop: /usr/bin/veyrune-desktop" ] || fail "/usr/bin/veyrune-desktop comes from: $owner"
depends="$(dpkg-query -W -f='${Depends}' veyrune-desktop)"
grep -qF "veyrune-server (= $version)" <<<"$depends" || fail "veyrune-desktop does not depend on veyrune-server $version: $depends"
ldd /usr/bin/veyrune-desktop >"$work/ldd" || fail "ldd /usr/bin/veyrune-desktop"
if grep 'not found' "$work/ldd"; then fail "/usr/bin/veyrune-desktop misses a library"; fi
echo "ok: /usr/bin/veyrune-desktop comes from veyrune-desktop, which depends on veyrune-server (= $version) and brought every library it loads"
