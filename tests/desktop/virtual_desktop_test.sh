#!/usr/bin/env bash
# run_on_virtual_desktop under `set -e`, as the main job runs it: it gives the command's own exit
# status (0 after a quiet run, whose stderr leaves nothing to show) and stops the display it
# started, whatever the command's status.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
failures=0
server_seen=no
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# The command: it leaves its own display's X server process id behind for the check below, the
# Xvfb whose parent is one of its ancestors (other tests run servers of their own meanwhile).
probe=$(mktemp)
cat >"$probe" <<'PROBE'
pids=$$ parent=$PPID
while [ "$parent" -gt 1 ]; do
    pids="$pids,$parent"
    parent=$(ps -o ppid= -p "$parent" | tr -d ' ')
done
pgrep -x Xvfb -P "$pids" >"$1" || true
exit "$2"
PROBE
for expected in 0 3; do
    pidfile=$(mktemp)
    status=0
    # As the main job calls it: a plain command of a script under `set -e` (a condition around
    # the call would switch `set -e` off inside it).
    bash -c 'set -euo pipefail; source "$1"; shift
             run_on_virtual_desktop bash "$@"' \
        _ "$TREVALON_ROOT/scripts/lib/common.sh" "$probe" "$pidfile" "$expected" || status=$?
    [ "$status" -eq "$expected" ] || fail "a command that exits $expected gave $status"
    server=$(cat "$pidfile")
    [ -n "$server" ] && server_seen=yes
    rm -f "$pidfile"
    if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then
        fail "the virtual display (process $server) still runs after a command that exits $expected"
    fi
done
rm -f "$probe"
[ "$server_seen" = yes ] || fail "the command never found its display's server"
[ "$failures" -eq 0 ] && echo "virtual desktop: the command's status, the display stopped"
exit $((failures > 0))
