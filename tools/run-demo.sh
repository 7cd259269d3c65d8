#!/usr/bin/env bash
# Installs what is missing, builds the server and starts it on a copy of the
# demo shard kept outside the source tree, so playing never changes the
# tracked shard/. Extra arguments go to veyrune-server (for example
# --game-port).
#
# The copy lives in $VEYRUNE_DEMO_HOME, by default
# ${XDG_DATA_HOME:-$HOME/.local/share}/veyrune/demo-shard. The first run
# makes it from the committed shard/ (tools/stage-shard.sh) and the map
# maker's files in its map/; later runs play on in it as it is. Remove the
# folder to start the demo world afresh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/tools/install-deps.sh"
bash "$root/tools/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo

demo="${VEYRUNE_DEMO_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/veyrune/demo-shard}"
if [ ! -d "$demo" ] || [ -z "$(ls -A "$demo")" ]; then
  mkmap="$root/build/tools/mkmap/veyrune-mkmap"
  if [ ! -x "$mkmap" ]; then
    echo "run-demo: $mkmap is missing (a build with -DVEYRUNE_TOOLS=OFF?): the demo shard needs its map files" >&2
    exit 1
  fi
  # Made next to its place and moved there whole, so an interrupted first
  # run leaves no half-made shard behind.
  mkdir -p "$(dirname "$demo")"
  new="$(mktemp -d "$demo.new.XXXXXX")"
  trap 'rm -rf "$new"' EXIT
  bash "$root/tools/stage-shard.sh" "$root" "$new"
  find "$new" -name .gitkeep -delete
  mkdir -p "$new/logs"
  "$mkmap" "$new/map" >/dev/null
  # Relative map paths are taken from the shard's folder: point each at the
  # copy's own map file, whatever the tracked configuration names.
  sed -i -E 's#^(Path to (map0|statics0|tiledata|staidx0)\.mul)=[^\r]*#\1=map/\2.mul#' "$new/config.ini"
  if [ -d "$demo" ]; then rmdir "$demo"; fi
  mv -T "$new" "$demo"
  trap - EXIT
  echo "Made the demo shard in $demo"
fi
echo "Demo shard: $demo"
exec "$root/build/src/frontend/veyrune-server" --home "$demo" "$@"
