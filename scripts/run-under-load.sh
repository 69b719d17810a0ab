#!/usr/bin/env bash
# Runs tests of a build beside busy loops, as a loaded CI machine would run them: a correct
# program must pass however slow the machine is.
#   run-under-load.sh BUILD_DIR [ctest options...]
# e.g. run-under-load.sh build/tsan -R 'platform|device|sound|dialog' --repeat until-fail:5
# TREVALON_LOAD_LOOPS busy loops run meanwhile (default: four per core).
set -uo pipefail
dir=${1:?usage: run-under-load.sh BUILD_DIR [ctest options...]}
shift
loops=${TREVALON_LOAD_LOOPS:-$((4 * $(nproc)))}

busy=()
stop_loops() {
    [ ${#busy[@]} -gt 0 ] && kill "${busy[@]}" 2>/dev/null
    wait "${busy[@]}" 2>/dev/null
    busy=()
}
trap stop_loops EXIT
trap 'exit 130' INT TERM

for _ in $(seq "$loops"); do
    (while :; do :; done) &
    busy+=($!)
done
echo "$loops busy loops beside the tests"
ctest --test-dir "$dir" --output-on-failure "$@"
