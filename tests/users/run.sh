#!/usr/bin/env bash
# The library as its users get it: installed (the component "tessel") into a staging prefix, and
# programs of theirs built against it through pkg-config only, run against the simulated device.
#   run.sh install BUILD_DIR STAGE C_COMPILER CXX_COMPILER LIBDIR [SANITIZERS]
#   run.sh CASE STAGE
# "install" prepares STAGE once (the other cases share it); each CASE is one way of using the
# library that must never crash, hang or give wrong data.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
fail() { echo "library users: $*" >&2; exit 1; }

if [ "$1" = install ]; then
    build=$2 stage=$3 cc=$4 cxx=$5 libdir=$6 sanitize=${7:-}
    rm -rf "$stage"
    mkdir -p "$stage"
    cmake --install "$build" --component tessel --prefix "$stage/prefix" >/dev/null
    export PKG_CONFIG_PATH="$stage/prefix/$libdir/pkgconfig"
    extra=()
    [ -n "$sanitize" ] && extra=("-fsanitize=$sanitize")
    # shellcheck disable=SC2046 # pkg-config's words
    "$cc" -std=c11 -Wall -Wextra -Werror "${extra[@]}" -o "$stage/tessel_user" "$here/tessel_user.c" \
        $(pkg-config --cflags --libs tessel) -lpthread
    # shellcheck disable=SC2046
    "$cc" -std=c11 -Wall -Wextra -Werror "${extra[@]}" -o "$stage/tessel_unload" "$here/tessel_unload.c" \
        "$here/library_loader_dlopen.c" $(pkg-config --cflags tessel) -ldl
    # The library's example: its header and the C++ standard library, nothing else of the tree.
    # shellcheck disable=SC2046
    "$cxx" -std=c++17 -Wall -Wextra -Werror "${extra[@]}" -o "$stage/tessel-example" \
        "$root/tessel/example/tessel_example.cpp" $(pkg-config --cflags --libs tessel)
    echo "$stage/prefix/$libdir" >"$stage/libdir"
    echo "library users: installed and built in $stage"
    exit 0
fi

case=$1 stage=$2
[ -f "$stage/libdir" ] || fail "not installed: run '$0 install' first"
lib=$(cat "$stage/libdir")
export LD_LIBRARY_PATH="$lib" TESSEL_SIMULATE=1
unset TESSEL_SIMULATE_STATE
# A program that hangs is a failure, not a stuck test run (BOUND seconds, 300 unless set).
bounded() { timeout "${BOUND:-300}" "$@"; }

# Runs one mode ROUNDS times; every run must end by itself with status 0.
repeat() {
    local rounds=$1 crashes=0 status
    shift
    for ((run = 1; run <= rounds; run++)); do
        status=0
        bounded "$stage/tessel_user" "$@" 2>"$stage/last.err" || status=$?
        if [ "$status" -ne 0 ]; then
            crashes=$((crashes + 1))
            echo "run $run of '$*': status $status" >&2
            cat "$stage/last.err" >&2
        fi
    done
    echo "'$*' $rounds times: $crashes failed"
    [ "$crashes" -eq 0 ]
}

case $case in
exit)
    repeat 300 exit
    repeat 300 exit-atexit
    repeat 100 exit-call
    # A hang here is for good: bounded shorter than the other runs, so that a fault shows soon.
    BOUND=30 repeat 200 exit-close-looping
    ;;
unload)
    for mode in close open enum; do bounded "$stage/tessel_unload" "$lib/libtessel.so.1" "$mode" 50; done
    ;;
threads)
    bounded "$stage/tessel_user" words 2 1000
    bounded "$stage/tessel_user" words 4 500
    bounded "$stage/tessel_user" open-close 200
    ;;
fork)
    bounded "$stage/tessel_user" fork
    bounded "$stage/tessel_user" fork-reader 200
    bounded "$stage/tessel_user" fork-held-lock
    ;;
example)
    bounded "$stage/tessel-example" "$root/tessel/example/tessel_example.cpp"
    ;;
*)
    fail "no case $case"
    ;;
esac
