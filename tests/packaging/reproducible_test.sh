#!/usr/bin/env bash
# The Debian packages do not depend on where they are built: the packages of scripts/package.sh in
# BUILD_DIR/packages are built again from a copy in another folder (BUILD_DIR/reproducible/
# elsewhere, a different path and depth), without the unit tests (nocheck, which must not change
# what the packages hold), and every .deb of the two builds is byte for byte the same. When one
# differs, diffoscope (Debian's diffoscope-minimal, installed then) shows how, in the log.
# The tree must stay as it is between the two builds (a change, or "+dirty", changes the packages).
#   reproducible_test.sh [BUILD_DIR]
# Prints "reproducible_test: N passed, M failed" last; exits 0 when nothing failed.
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
build=${1:-${TREVALON_BUILD_DIR:-$TREVALON_ROOT/build}}
build=$(cd "$build" && pwd)
first=$build/packages
again=$build/reproducible/elsewhere
passed=0 failed=0
pass() { passed=$((passed + 1)); }
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

debs() { (cd "$1" && ls -1 ./*.deb 2>/dev/null | sed 's|^\./||' | sort); }

[ -n "$(debs "$first")" ] || { fail "no packages in $first (scripts/package.sh)"; echo "reproducible_test: 0 passed, 1 failed"; exit 1; }
rm -rf "$build/reproducible"
mkdir -p "$again"
started=$SECONDS
if TREVALON_BUILD_DIR="$again" DEB_BUILD_OPTIONS=nocheck bash "$TREVALON_ROOT/scripts/package.sh" \
        >"$build/reproducible/package.log" 2>&1; then
    pass
else
    tail -n 40 "$build/reproducible/package.log"
    fail "the second build failed (log: $build/reproducible/package.log)"
    echo "reproducible_test: $passed passed, $failed failed"
    exit 1
fi
echo "second build: $((SECONDS - started)) s"

if [ "$(debs "$first")" = "$(debs "$again/packages")" ]; then pass; else
    fail "the two builds made different packages: $(diff <(debs "$first") <(debs "$again/packages") | tr '\n' ' ')"
fi
differing=()
for deb in $(debs "$first"); do
    [ -f "$again/packages/$deb" ] || continue
    if cmp -s "$first/$deb" "$again/packages/$deb"; then pass; else
        fail "$deb differs between $first and $again/packages"
        differing+=("$deb")
    fi
done
if [ "${#differing[@]}" -gt 0 ]; then
    ensure_packages diffoscope-minimal >/dev/null
    for deb in "${differing[@]}"; do
        echo "---- diffoscope $deb"
        timeout 300 diffoscope --text - --max-report-size 200000 "$first/$deb" "$again/packages/$deb" | head -n 300
    done
fi
echo "reproducible_test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
