#!/usr/bin/env bash
# run_on_virtual_desktop under `set -e`, as the main job runs it: it gives the command's own exit
# status (0 after a quiet run, whose stderr leaves nothing to show) and stops the display it
# started, whatever the command's status.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for expected in 0 3; do
    pidfile=$(mktemp)
    status=0
    # As the main job calls it: a plain command of a script under `set -e` (a condition around
    # the call would switch `set -e` off inside it). The command leaves its display's X server
    # process id behind for the check below.
    bash -c 'set -euo pipefail; source "$1"; shift
             run_on_virtual_desktop bash -c '"'"'pgrep -n -x Xvfb >"$1"; exit "$2"'"'"' _ "$@"' \
        _ "$TREVALON_ROOT/scripts/lib/common.sh" "$pidfile" "$expected" || status=$?
    [ "$status" -eq "$expected" ] || fail "a command that exits $expected gave $status"
    server=$(cat "$pidfile")
    rm -f "$pidfile"
    if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then
        fail "the virtual display (process $server) still runs after a command that exits $expected"
    fi
done
[ "$failures" -eq 0 ] && echo "virtual desktop: the command's status, the display stopped"
exit $((failures > 0))
