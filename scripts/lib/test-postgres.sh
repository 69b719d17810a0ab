#!/usr/bin/env bash
# A throw-away PostgreSQL server for the tests of the shared record: a cluster made with initdb in a
# folder of its own under build/, listening on a Unix socket in that folder and on a loopback port,
# with trust authentication (nothing but this machine's loopback can reach it), stopped and removed
# whatever the outcome.
#
# Sourced, it gives start_test_postgres PARENT (the server's folder below PARENT; exports
# TREVALON_TEST_SERVER, a libpq connection string of the cluster's superuser, and
# TREVALON_TEST_SERVER_DIR) and stop_test_postgres. Run, it takes a command:
#   test-postgres.sh run PARENT COMMAND...  runs the command with a server (the one the caller's
#                                           TREVALON_TEST_SERVER names, or one of its own)
#   test-postgres.sh start DIR              starts the server of DIR again (after a kill)
#   test-postgres.sh kill DIR               SIGKILL to the server's postmaster
#   test-postgres.sh stop DIR               stops the server of DIR (start starts it again)
# A server runs as root's "postgres" user when started by root: initdb refuses to run as root.

# Bounds, in seconds: for the server to start (a busy machine) and to stop.
TEST_POSTGRES_START_TIMEOUT=60
TEST_POSTGRES_STOP_TIMEOUT=30

test_postgres_bin() {
    local bin
    bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
    [ -x "$bin/pg_ctl" ] || { echo "no PostgreSQL server installed (Debian's postgresql)" >&2; return 1; }
    echo "$bin"
}

# Runs a server program as the cluster's owner.
as_test_postgres_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

test_postgres_free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Starts the server of DIR (made by start_test_postgres) on the port kept in DIR/port. After a
# SIGKILL of the postmaster its backends may still hold the shared memory for a moment: tried
# again until the bound (TEST_POSTGRES_START_TIMEOUT=0: once).
test_postgres_start_cluster() {
    local dir=$1 bin port deadline
    bin=$(test_postgres_bin) || return 1
    port=$(cat "$dir/port") || return 1
    deadline=$((SECONDS + TEST_POSTGRES_START_TIMEOUT))
    while :; do
        if as_test_postgres_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
            -t "$((TEST_POSTGRES_START_TIMEOUT > 0 ? TEST_POSTGRES_START_TIMEOUT : 60))" \
            -o "-k $dir -p $port -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null 2>"$dir/pg_ctl.log"; then
            return 0
        fi
        if [ $SECONDS -ge $deadline ]; then
            echo "the test server in $dir did not start; its log:" >&2
            cat "$dir/pg_ctl.log" >&2
            tail -n 20 "$dir/server.log" >&2
            return 1
        fi
        sleep 0.2
    done
}

start_test_postgres() {
    local parent=$1 bin dir attempt
    bin=$(test_postgres_bin) || return 1
    mkdir -p "$parent" && parent=$(cd "$parent" && pwd) || return 1
    dir=$(mktemp -d "$parent/postgres.XXXXXX") || return 1
    TREVALON_TEST_SERVER_DIR=$dir
    # The owner must reach the folder: the worktree's folders above are root's, readable by all.
    [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
    as_test_postgres_owner "$bin/initdb" -D "$dir/data" -A trust -U postgres -E UTF8 --no-locale \
        >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; stop_test_postgres; return 1; }
    # A port free now may be taken before the server binds it: another one then.
    for attempt in 1 2 3 4 5; do
        test_postgres_free_port >"$dir/port" || { stop_test_postgres; return 1; }
        TEST_POSTGRES_START_TIMEOUT=0 test_postgres_start_cluster "$dir" 2>/dev/null && break
        [ $attempt -eq 5 ] && { tail -n 20 "$dir/server.log" >&2; stop_test_postgres; return 1; }
    done
    export TREVALON_TEST_SERVER_DIR
    export TREVALON_TEST_SERVER="host=$dir port=$(cat "$dir/port") user=postgres dbname=postgres"
}

stop_test_postgres() {
    local dir=${TREVALON_TEST_SERVER_DIR:-} bin
    [ -n "$dir" ] && [ -d "$dir" ] || return 0
    bin=$(test_postgres_bin) || return 1
    if [ -f "$dir/data/postmaster.pid" ]; then
        as_test_postgres_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w -t "$TEST_POSTGRES_STOP_TIMEOUT" \
            stop >/dev/null 2>&1 || test_postgres_kill "$dir"
    fi
    rm -rf "$dir"
    unset TREVALON_TEST_SERVER TREVALON_TEST_SERVER_DIR
}

test_postgres_kill() {
    local dir=$1 pid
    pid=$(head -n 1 "$dir/data/postmaster.pid" 2>/dev/null) || return 1
    [ -n "$pid" ] && kill -KILL "$pid"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -u
    command=${1:-}
    case "$command" in
    run)
        parent=$2
        shift 2
        if [ -n "${TREVALON_TEST_SERVER:-}" ]; then
            exec "$@"
        fi
        trap stop_test_postgres EXIT
        trap 'exit 130' INT
        trap 'exit 143' TERM
        start_test_postgres "$parent" || exit 1
        "$@"
        ;;
    start) test_postgres_start_cluster "$2" ;;
    kill) test_postgres_kill "$2" ;;
    stop)
        as_test_postgres_owner "$(test_postgres_bin)/pg_ctl" -D "$2/data" -m fast -w -t "$TEST_POSTGRES_STOP_TIMEOUT" \
            stop >/dev/null
        ;;
    *)
        echo "usage: test-postgres.sh run PARENT COMMAND... | start DIR | stop DIR | kill DIR" >&2
        exit 2
        ;;
    esac
fi
