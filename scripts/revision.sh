#!/usr/bin/env bash
# The revision a build is made from, as the programs' --version shows it after the version:
# "+g" and the commit's first 12 hex digits, then "+dirty" when the tree differs from the commit
# (a changed tracked file, or a new file that is not ignored: both go into a build). Nothing when
# DIR is not the top of a git checkout of its own (a copy of the source, an unpacked tarball).
#   revision.sh DIR
set -euo pipefail
dir=$1
[ -e "$dir/.git" ] || exit 0
commit=$(git -C "$dir" rev-parse --short=12 HEAD 2>/dev/null) || exit 0
changes=$(git -C "$dir" status --porcelain --untracked-files=normal 2>/dev/null) ||
    { echo "revision.sh: git status failed in $dir" >&2; exit 1; }
printf '+g%s%s\n' "$commit" "${changes:++dirty}"
