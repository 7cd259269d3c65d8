#!/usr/bin/env bash
# tools/desktop-screenshots.sh <out-dir>: pictures of veyrune-desktop on a
# virtual display: desktop-main-window.png (the demo shard, started) and
# desktop-script-editor.png (a copy of the shard whose onstart script does
# not compile, with the editor open at the error).
#
# Installs what it needs when missing (Xvfb, the X utilities, ImageMagick),
# builds veyrune-desktop and the map maker in BUILD_DIR (default build/),
# and works on copies of shard/: the demo shard itself is not touched.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:?usage: $0 <out-dir>}"
build="${BUILD_DIR:-$root/build}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

needed=(xvfb x11-utils imagemagick fonts-dejavu-core)
missing=()
for p in "${needed[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then missing+=("$p"); fi
done
if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

BUILD_TARGETS="veyrune-desktop veyrune-mkmap" bash "$root/tools/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
desktop="$build/src/frontend/desktop/veyrune-desktop"
mkmap="$(find "$build/tools" -name veyrune-mkmap -type f -perm -u+x | head -n1)"

work="$(mktemp -d)"
xvfb_pid=""
app_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A shard copy with its generated map files.
make_shard() {
  cp -r "$root/shard" "$1"
  rm -rf "$1/logs"/* "$1/map"
  "$mkmap" "$1/map" >/dev/null
}

# A free TCP port for the game service, so that a running shard is not disturbed.
free_port() {
  local port
  for port in $(seq 23000 23999); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return; fi
  done
  return 1
}

# Waits (at most 60 s) until the named window exists; prints its id. Qt
# also gives its helper windows the title; the program's own carry a class.
window_id() {
  local name="$1" id=""
  for _ in $(seq 1 600); do
    id="$(xwininfo -root -tree 2>/dev/null | awk -v n="\"$name\": (\"" 'index($0, n) { print $1; exit }')"
    if [ -n "$id" ]; then echo "$id"; return; fi
    sleep 0.1
  done
  echo "no window named '$name' appeared" >&2
  return 1
}

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
export QT_QPA_PLATFORM=xcb

# 1. The main window with the demo shard started: taken once the game port
#    answers and the console has shown the start's last lines.
make_shard "$work/demo"
port="$(free_port)"
"$desktop" --home "$work/demo" --start --game-port "$port" >"$work/demo.log" 2>&1 &
app_pid=$!
main="$(window_id "Veyrune: Kestrimar Server (Emulator)")"
for _ in $(seq 1 600); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  sleep 0.1
done
sleep 2
import -window "$main" "$out/desktop-main-window.png"
kill "$app_pid"; wait "$app_pid" 2>/dev/null || true; app_pid=""

# 2. The editor on a script that does not compile: onstart calls a
#    procedure that does not exist, so the start stops there and the
#    editor opens the file at the error.
make_shard "$work/broken"
sed -i '0,/Announce(/s//Anounce(/' "$work/broken/scripts/misc/onstart.pas"
port="$(free_port)"
"$desktop" --home "$work/broken" --start --game-port "$port" >"$work/broken.log" 2>&1 &
app_pid=$!
editor="$(window_id "Script Editor")"
sleep 2
import -window "$editor" "$out/desktop-script-editor.png"
kill "$app_pid"; wait "$app_pid" 2>/dev/null || true; app_pid=""

echo "Wrote $out/desktop-main-window.png and $out/desktop-script-editor.png"
