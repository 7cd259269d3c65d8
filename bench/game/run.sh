#!/usr/bin/env bash
# The game port under load: veyrune-bots against a server started on a copy
# of the demo shard, each figure beside the bots' echo floor measured in the
# same run (what the machine, the loopback and the bots cost without a game
# server). The server's CPU, threads and memory are read from /proc.
#
#   bench/game/run.sh BUILD_DIR [SCENARIO...]
#
# Scenarios (all by default):
#   spread-2000   2 000 bots spread over the map, 4 steps/s each
#   spread-5000   5 000 bots spread over the map, 4 steps/s each
#   (spread-N: N bots within 200 tiles of the start, about 17 in each
#   bot's view at 2 000; map-N: N bots over the whole 1024 x 1024 map)
#   crowded-100   100 bots in one 10 x 10 block
#   idle-10000    10 000 connections that never send a byte, then one bot
#                 logs in and walks meanwhile
# DURATION (seconds of walking, default 60) and PORT (default 22346) adjust
# a run. The exit status is 1 when a run lost requests or logins.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:?usage: bench/game/run.sh BUILD_DIR [SCENARIO...]}" && pwd)"
shift
scenarios=("$@")
[ ${#scenarios[@]} -gt 0 ] || scenarios=(spread-2000 spread-5000 crowded-100 idle-10000)
duration="${DURATION:-60}"
port="${PORT:-22346}"
server="${SERVER:-$build/src/frontend/veyrune-server}"
bots="$build/tools/bots/veyrune-bots"
mkmap="$build/tools/mkmap/veyrune-mkmap"
for tool in "$server" "$bots" "$mkmap"; do
  [ -x "$tool" ] || { echo "missing $tool: build the server and the tools first" >&2; exit 2; }
done
ulimit -n "$(ulimit -Hn)"

work="$(mktemp -d /tmp/veyrune-game-bench.XXXXXX)"
server_pid=""
stop_server() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    echo shutdown >&3 || true
    for _ in $(seq 1 600); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  exec 3>&- 2>/dev/null || true
  server_pid=""
}
trap 'stop_server; rm -rf "$work"' EXIT

# A fresh copy of the demo shard with `count` bot accounts.
prepare_shard() {
  local count="$1"; shift
  rm -rf "$work/shard"
  cp -r "$root/shard" "$work/shard"
  [ -f "$work/shard/map/map0.mul" ] || "$mkmap" "$work/shard/map" >/dev/null
  # Every bot comes from 127.0.0.1, and thousands of logins queue for the
  # password checks: the shard lets them all in and gives them time.
  printf '\r\n[Limits]\r\nConnections Per Address=1000000\r\nConnections=1000000\r\nLogin Time Limit=600\r\n' \
    >>"$work/shard/config.ini"
  if [ "$count" -gt 0 ]; then
    "$bots" --prepare-accounts "$work/shard" --bots "$count" "$@" >/dev/null
  fi
}

start_server() {
  rm -f "$work/in"
  mkfifo "$work/in"
  "$server" --home "$work/shard" --game-port "$port" --start <"$work/in" >"$work/server.log" 2>&1 &
  server_pid=$!
  exec 3>"$work/in"
  for _ in $(seq 1 3000); do
    if grep -q "^\.\.\.done\.$" "$work/server.log" 2>/dev/null && (exec 9<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      return 0
    fi
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the server did not start:" >&2
  cat "$work/server.log" >&2
  exit 2
}

status=0
run() {
  local name="$1"; shift
  echo "== $name"
  if ! "$bots" --port "$port" --server-pid "$server_pid" "$@"; then status=1; fi
}

for scenario in "${scenarios[@]}"; do
  case "$scenario" in
    spread-* | map-*)
      count="${scenario#*-}"
      if [[ "$scenario" == map-* ]]; then prepare_shard "$count" --area-radius 1024; else prepare_shard "$count"; fi
      start_server
      run "$scenario" --home "$work/shard" --bots "$count" --rate 4 --duration "$duration" --threads 2 \
        --logins-per-second 200 --login-timeout 600
      stop_server ;;
    crowded-*)
      count="${scenario#crowded-}"
      prepare_shard "$count" --crowded
      start_server
      run "$scenario" --home "$work/shard" --bots "$count" --rate 4 --duration "$duration"
      stop_server ;;
    idle-*)
      count="${scenario#idle-}"
      prepare_shard 1
      start_server
      run "$scenario" --home "$work/shard" --bots 1 --idle "$count" --duration 5 --no-echo
      stop_server ;;
    *) echo "unknown scenario: $scenario" >&2; exit 2 ;;
  esac
done
exit "$status"
