#!/usr/bin/env bash
# tools/stage-shard.sh <source-dir> <dest-dir>: writes the demo shard of the
# source tree as git last committed it into dest-dir (made, or an empty
# folder): config.ini, types/, scripts/, the committed data/ files and the
# empty logs/. Whatever a played session or an edit left in shard/ since
# the last commit (characters in data/*.ini, console copies in logs/, map
# files in map/, an uncommitted script) stays out.
#
# When the source tree is no git checkout (an unpacked source archive, or
# git missing), shard/ is copied as it is, less logs/*.txt and map/, with a
# warning on standard error.
#
# tools/stage-shard.sh --from <source-dir> prints where the shard would be
# taken from: "git" or "folder".
set -euo pipefail
# A caller inside a git command (a hook) must not point these commands at
# its own repository.
unset GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE GIT_OBJECT_DIRECTORY

# "git" when <source-dir> is the top of a git checkout whose HEAD commit
# holds shard/.
shard_from() {
  local src top
  src="$(cd "$1" && pwd -P)"
  if command -v git >/dev/null &&
     top="$(git -C "$src" rev-parse --show-toplevel 2>/dev/null)" &&
     [ "$(cd "$top" && pwd -P)" = "$src" ] &&
     git -C "$src" cat-file -e HEAD:shard 2>/dev/null; then
    echo git
  else
    echo folder
  fi
}

if [ "${1:-}" = "--from" ]; then
  shard_from "${2:?usage: $0 --from <source-dir>}"
  exit 0
fi

src="${1:?usage: $0 <source-dir> <dest-dir>}"
dest="${2:?usage: $0 <source-dir> <dest-dir>}"
mkdir -p "$dest"
if [ -n "$(ls -A "$dest")" ]; then
  echo "$0: $dest is not empty" >&2
  exit 1
fi

if [ "$(shard_from "$src")" = git ]; then
  git -C "$src" archive --format=tar HEAD:shard | tar -x --no-same-owner -C "$dest"
else
  echo "$0: warning: $src is no git checkout: taking shard/ as it is (played data included)" >&2
  cp -R "$src/shard/." "$dest"
  rm -rf "$dest/map"
  rm -f "$dest"/logs/*.txt
fi
