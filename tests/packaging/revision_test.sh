#!/usr/bin/env bash
# scripts/revision.sh on a small repository of its own: a clean checkout is its commit, a changed
# tracked file, a staged change or a new file make it "+dirty", an ignored file does not, and a
# folder without its own .git (a copy of the source inside another checkout) has no revision.
#   revision_test.sh REVISION_SCRIPT WORK_DIR
set -uo pipefail
script=$(realpath "$1")
work=$2
failures=0
rm -rf "$work"
mkdir -p "$work/repo"
cd "$work/repo" || exit 1
git init -q . && git config user.email test@example.com && git config user.name test
printf 'build/\n' >.gitignore
echo one >tracked
git add .gitignore tracked && git commit -qm first || exit 1
commit=$(git rev-parse --short=12 HEAD)

# expect WHAT WANTED: the script's answer for the tree as it is now.
expect() {
    local got
    got=$(bash "$script" "$work/repo/${3:-}")
    if [ "$got" = "$2" ]; then echo "ok: $1"; else echo "FAIL: $1: \"$got\", wanted \"$2\""; failures=$((failures + 1)); fi
}

expect "a clean tree" "+g$commit"
mkdir -p build && echo output >build/file
expect "an ignored file" "+g$commit"
echo two >tracked
expect "a changed file" "+g$commit+dirty"
git add tracked
expect "a staged change" "+g$commit+dirty"
git checkout -q HEAD -- tracked
expect "the change undone" "+g$commit"
echo new >new-file
expect "a new file" "+g$commit+dirty"
rm new-file
mkdir -p copy && : >copy/file
git add copy && git commit -qm copy
expect "a folder inside the checkout that is no checkout" "" copy

[ "$failures" -eq 0 ]
