#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, skipping the
# ones already present. Run as root (or through sudo).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libboost-dev libfmt-dev libcli11-dev libssl-dev libedit-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang lld libclang-rt-14-dev
  qt6-base-dev libqscintilla2-qt6-dev
  # the benchmarks' yardstick (bench/pascal/run.sh, veyrune-bench-hostcalls)
  lua5.4
  # the packages (tools/package.sh): the sample shard is staged from git's
  # committed files; CPack finds the programs to strip and to take the
  # dependencies of with file
  git file
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
