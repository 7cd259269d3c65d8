#!/usr/bin/env bash
# tools/package.sh <build-dir>: makes the Debian package from a built tree,
# installs it on this machine (as root, or through sudo), checks the systemd
# unit it brings and compiles the installed sample shard's scripts with the
# installed server.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$(cd "$1" && pwd)"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

rm -f "$dir"/veyrune-server_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb="$(ls "$dir"/veyrune-server_*.deb | head -n 1)"
echo "built $(basename "$deb")"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
echo "installed: $(dpkg-query -W -f='${Package} ${Version}' veyrune-server)"

if ! command -v systemd-analyze >/dev/null; then
  $SUDO apt-get install -y -qq --no-install-recommends systemd >/dev/null
fi
systemd-analyze verify /lib/systemd/system/veyrune@.service
echo "unit veyrune@.service verified"

shard="$(mktemp -d)"
trap 'rm -rf "$shard"' EXIT
cp -r /usr/share/veyrune/shard/. "$shard"
/usr/bin/veyrune-server --home "$shard" --check-scripts >/dev/null
echo "the sample shard's scripts compile with the installed server"
