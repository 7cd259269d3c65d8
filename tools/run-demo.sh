#!/usr/bin/env bash
# Installs what is missing, builds the server and starts it on the demo shard
# in shard/. Extra arguments go to veyrune-server (for example --game-port).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/tools/install-deps.sh"
bash "$root/tools/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ -x "$root/build/tools/mkmap/veyrune-mkmap" ] && [ ! -f "$root/shard/map/map0.mul" ]; then
  "$root/build/tools/mkmap/veyrune-mkmap" "$root/shard/map"
fi
exec "$root/build/src/frontend/veyrune-server" --home "$root/shard" "$@"
