#!/usr/bin/env bash
# The game port under load: veyrune-bots against a server started on a copy
# of the demo shard, each figure beside the bots' echo floor measured in the
# same run (what the machine, the loopback and the bots cost without a game
# server). The server's CPU, threads and memory are read from /proc.
#
#   bench/game/run.sh BUILD_DIR [SCENARIO...]
#
# Scenarios (the first four by default):
#   spread-2000   2 000 bots spread over the map, 4 steps/s each
#   spread-5000   5 000 bots spread over the map, 4 steps/s each
#   (spread-N: N bots within 200 tiles of the start, about 17 in each
#   bot's view at 2 000; map-N: N bots over the whole 1024 x 1024 map)
#   crowded-100   100 bots in one 10 x 10 block
#   idle-10000    10 000 connections that never send a byte, then one bot
#                 logs in and walks meanwhile
#   abuse-200     200 honest bots (spread, 4 steps/s, from 50 loopback
#                 addresses) walk twice against the default limits: first
#                 alone, then under the combined attack from 127.0.0.2-4:
#                 10 000 idle connections, 100 wrong-password logins a
#                 second and 50 garbage connections a second; the honest
#                 figures side by side, and what the attacker saw
#   flood-200     the same honest crowd, then beside 4 connections that
#                 each send 2 000 walk requests a second
#   churn-500     500 bots (from 100 loopback addresses, default limits)
#                 log in, walk 20 s, log out and log in again, over
#                 and over for 10 minutes (DURATION overrides); the server's
#                 memory, threads and open files and the logins, failures
#                 and disconnects are reported every minute
#   storm-1000    the reconnect after a restart, against the default
#                 limits: 200 walkers (from 50 loopback addresses) walk
#                 while 1 000 more players log in at once from 100 other
#                 addresses, and 127.0.0.4 sends 100 wrong-password logins
#                 a second; every storm login must be confirmed within the
#                 login time limit (30 s), none refused, and the walkers'
#                 round trips while the storm's logins are under way are
#                 set beside theirs before it. Meant for a server on two
#                 cores of its own: SERVER_CPUS=0,1 BOT_CPUS=2,3.
#                 STORM_WALKERS and STORM_RATE (the storm's logins a
#                 second; 0, all at once, by default) adjust it
# (abuse-N, flood-N, churn-N and storm-N take any count N.)
# DURATION (seconds of walking, default 60; for churn-N the soak's length,
# default 600) and PORT (default 22346) adjust a run. SERVER_CPUS and
# BOT_CPUS (taskset CPU lists, e.g. SERVER_CPUS=0,1 BOT_CPUS=2,3; empty by
# default: not pinned) pin the server and the bots in every scenario. The
# exit status is 1 when a run lost requests or logins (or, under attack,
# when the honest crowd did; in a storm, when a storm login was refused,
# failed or came in after the limit).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:?usage: bench/game/run.sh BUILD_DIR [SCENARIO...]}" && pwd)"
shift
scenarios=("$@")
[ ${#scenarios[@]} -gt 0 ] || scenarios=(spread-2000 spread-5000 crowded-100 idle-10000)
duration="${DURATION:-60}"
churn_duration="${DURATION:-600}"
port="${PORT:-22346}"
server_cpus="${SERVER_CPUS:-}"
bot_cpus="${BOT_CPUS:-}"
server_pin=()
bot_pin=()
[ -z "$server_cpus" ] || server_pin=(taskset -c "$server_cpus")
[ -z "$bot_cpus" ] || bot_pin=(taskset -c "$bot_cpus")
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
    # The shutdown's last steps erase the world and write "...done."; then
    # the terminal is told to quit.
    for _ in $(seq 1 600); do
      if grep -q '^Erasing memory' "$work/server.log" 2>/dev/null &&
        [ "$(tail -n 1 "$work/server.log")" = "...done." ]; then
        break
      fi
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.1
    done
    echo quit >&3 || true
    for _ in $(seq 1 100); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  exec 3>&- 2>/dev/null || true
  server_pid=""
}
trap 'stop_server; rm -rf "$work"' EXIT

# A fresh copy of the demo shard with `count` bot accounts. The scale
# scenarios' bots all come from 127.0.0.1, and thousands of logins queue for
# the password checks: their shard lets them all in and gives them time.
# LIMITS=default keeps the server's own limits (the attack and soak
# scenarios, whose honest bots come from many addresses).
prepare_shard() {
  local count="$1"; shift
  rm -rf "$work/shard"
  cp -r "$root/shard" "$work/shard"
  [ -f "$work/shard/map/map0.mul" ] || "$mkmap" "$work/shard/map" >/dev/null
  if [ "${LIMITS:-}" != default ]; then
    printf '\r\n[Limits]\r\nConnections Per Address=1000000\r\nConnections=1000000\r\nLogin Time Limit=600\r\nHashing Queue=1000000\r\n' \
      >>"$work/shard/config.ini"
  fi
  if [ "$count" -gt 0 ]; then
    "$bots" --prepare-accounts "$work/shard" --bots "$count" "$@" >/dev/null
  fi
}

start_server() {
  rm -f "$work/in"
  mkfifo "$work/in"
  # taskset runs the server in its own process: $! is the server's PID.
  "${server_pin[@]}" "$server" --home "$work/shard" --game-port "$port" --start <"$work/in" >"$work/server.log" 2>&1 &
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
  if ! "${bot_pin[@]}" "$bots" --port "$port" --server-pid "$server_pid" "$@"; then status=1; fi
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
    abuse-* | flood-*)
      count="${scenario#*-}"
      # After the honest crowd: 4 accounts for the flooders, then the one
      # the wrong logins aim at.
      LIMITS=default prepare_shard "$((count + 5))"
      start_server
      if [[ "$scenario" == abuse-* ]]; then
        attack=(--abuse idle,wrong-logins,garbage --abuse-idle 10000 --abuse-wrong-logins 100 --abuse-garbage 50)
      else
        attack=(--abuse flood --abuse-flood 4 --abuse-flood-rate 2000)
      fi
      run "$scenario" --home "$work/shard" --bots "$count" --rate 4 --duration "$duration" --threads 2 \
        --logins-per-second 200 --login-timeout 600 --source-addresses 50 "${attack[@]}"
      stop_server ;;
    churn-*)
      count="${scenario#churn-}"
      LIMITS=default prepare_shard "$count"
      start_server
      run "$scenario" --home "$work/shard" --bots "$count" --rate 4 --duration "$churn_duration" --threads 2 \
        --logins-per-second 200 --login-timeout 600 --source-addresses 100 --churn --churn-session 20 --report-every 60
      stop_server
      # Every player saved: the shutdown's save wrote players.ini whole, with
      # every bot in it.
      saved="$(grep -c '^Name=Loadbot ' "$work/shard/data/players.ini" || true)"
      if grep -q 'players.ini\.\.\.done\.' "$work/server.log"; then written=yes; else written=no; fi
      echo "  shutdown save   players.ini written: $written; $saved of $count bots in it"
      { [ "$written" = yes ] && [ "$saved" -eq "$count" ]; } || status=1 ;;
    storm-*)
      count="${scenario#storm-}"
      walkers="${STORM_WALKERS:-200}"
      # The walkers, then the storm, then the account the wrong logins aim at.
      LIMITS=default prepare_shard "$((walkers + count + 1))"
      start_server
      run "$scenario" --home "$work/shard" --bots "$walkers" --rate 4 --duration "$duration" --threads 2 \
        --logins-per-second 200 --login-timeout 600 --source-addresses 50 \
        --storm "$count" --storm-addresses 100 --storm-logins-per-second "${STORM_RATE:-0}" --storm-limit 30 \
        --storm-wrong-logins 100
      refused="$(grep -c 'refused: the password checks are busy' "$work/server.log" || true)"
      echo "  server log      $refused 'the password checks are busy' lines (one a minute per address)"
      stop_server ;;
    *) echo "unknown scenario: $scenario" >&2; exit 2 ;;
  esac
done
exit "$status"
