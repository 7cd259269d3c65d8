#!/usr/bin/env bash
# tests/packaging/sample_shard_test.sh <source-dir>: the sample shard that a
# package carries is the shard git committed, whatever a played session left
# in the working tree; staging happens at build time, so a commit made after
# configuring is packaged; a tree that is no git checkout gives its folder
# as it is, with a warning when configuring.
#
# Each case lays a small demo shard in a scratch repository, changes it as
# the case says, configures, builds and packages tests/packaging/fixture
# (the packaging's staging rules and nothing else), and compares the
# package's shard with the one expected, byte for byte.
set -euo pipefail
source_dir="$(cd "$1" && pwd)"
fixture="$source_dir/tests/packaging/fixture"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
unset GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE
git() { command git -c user.name=Tester -c user.email=tester@localhost -c init.defaultBranch=main "$@"; }

# The committed demo shard, written into $1.
committed_shard() {
  mkdir -p "$1/data" "$1/logs" "$1/scripts/misc" "$1/types"
  printf '[Paths]\r\nPath to map0.mul=map/map0.mul\r\n' >"$1/config.ini"
  : >"$1/data/players.ini"
  printf '[GProps]\r\nMotd=Welcome\r\n' >"$1/data/gprops.ini"
  : >"$1/logs/.gitkeep"
  printf 'program OnStart;\nbegin\nend.\n' >"$1/scripts/misc/onstart.pas"
  printf '[Item 1]\r\nName=Torch\r\n' >"$1/types/items.ini"
}

# What a played session and an operator leave behind: a character whose
# password the player knows, a console copy, the map files, a new data file.
play() {
  printf '[Player 1]\r\nName=Ashwin\r\nPassword=known\r\nPrivilege=Administrator\r\n' >"$1/data/players.ini"
  printf 'Starting...done.\n' >"$1/logs/console-1.txt"
  mkdir -p "$1/map"
  printf 'map' >"$1/map/map0.mul"
  printf '[Post 1]\r\nText=hello\r\n' >"$1/data/bbposts.ini"
}

# Packages the shard of $work/repo into $work/out; the configure output is
# in $work/configure.log. $1 runs between configuring and building.
package() {
  local between="$1"
  rm -rf "$work/build" "$work/out"
  cmake -G Ninja -S "$fixture" -B "$work/build" -DVEYRUNE_SOURCE_DIR="$source_dir" -DSHARD_SOURCE="$work/repo" \
    >"$work/configure.log" 2>&1
  "$between"
  cmake --build "$work/build" >/dev/null
  (cd "$work/build" && cpack -G DEB >/dev/null)
  dpkg-deb -x "$(ls "$work"/build/*.deb)" "$work/out"
}

nothing() { :; }

# Case "played": played and edited after the last commit, an edit added to
# the index included; the package holds the committed shard.
played_before() {
  play "$work/repo/shard"
  printf 'program OnStart;\nbegin\n  Halt;\nend.\n' >"$work/repo/shard/scripts/misc/onstart.pas"
  git -C "$work/repo" add shard/scripts/misc/onstart.pas
}
played_after() { nothing; }
played_expected() { committed_shard "$1"; }

# Case "committed after configuring": the commit reaches the package.
later_commit_before() { nothing; }
later_commit_after() {
  printf '[Player 1]\r\nName=Guide\r\n' >"$work/repo/shard/data/players.ini"
  git -C "$work/repo" commit -q -am "A guide in the demo world"
}
later_commit_expected() {
  committed_shard "$1"
  printf '[Player 1]\r\nName=Guide\r\n' >"$1/data/players.ini"
}

# Case "no git checkout": the folder as it is, less console copies and map.
no_git_before() {
  rm -rf "$work/repo/.git"
  play "$work/repo/shard"
}
no_git_after() { nothing; }
no_git_expected() {
  committed_shard "$1"
  play "$1"
  rm -rf "$1/map" "$1"/logs/*.txt
}

failures=0
for case in played later_commit no_git; do
  rm -rf "$work/repo" "$work/expected"
  committed_shard "$work/repo/shard"
  git init -q "$work/repo"
  git -C "$work/repo" add -A
  git -C "$work/repo" commit -q -m "The demo shard"
  "${case}_before"
  package "${case}_after"
  "${case}_expected" "$work/expected"
  if ! diff -r "$work/expected" "$work/out/usr/share/veyrune/shard"; then
    echo "FAILED $case: the package's shard is not the one expected"
    failures=$((failures + 1))
    continue
  fi
  warned=no
  if grep -q 'is no git checkout' "$work/configure.log"; then warned=yes; fi
  if [ "$warned" != "$([ "$case" = no_git ] && echo yes || echo no)" ]; then
    echo "FAILED $case: configuring warned about a missing git checkout: $warned"
    cat "$work/configure.log"
    failures=$((failures + 1))
    continue
  fi
  echo "ok $case"
done
exit $((failures > 0))
