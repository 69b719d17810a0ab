#!/usr/bin/env bash
# Builds the tree with clang and runs each libFuzzer target from its seed corpus under
# AddressSanitizer and UndefinedBehaviorSanitizer, for TREVALON_FUZZ_SECONDS seconds each (5 by
# default; the test command uses that). A longer run, say ten minutes per target:
#   TREVALON_FUZZ_SECONDS=600 bash scripts/fuzz.sh
# Inputs that find something new land in build/fuzz/fuzz/found/<target>.
set -uo pipefail
source "$(dirname "$0")/lib/common.sh"
ensure_packages "${NATIVE_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}" || exit 1
build=${TREVALON_BUILD_DIR:-$TREVALON_ROOT/build}/fuzz
mkdir -p "$build"
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
CC=clang CXX=clang++ TREVALON_BUILD_TARGET=fuzz_targets configure_and_build "$build" -DTREVALON_FUZZ=ON -DTREVALON_SANITIZE=address,undefined \
    -DTREVALON_FUZZ_SECONDS="${TREVALON_FUZZ_SECONDS:-5}" || exit 1
ctest --test-dir "$build" --output-on-failure -R '^fuzz_' "$@"
