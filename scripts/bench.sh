#!/usr/bin/env bash
# Benchmarks against the simulated Trevalon-200 at the real clock rate, each figure printed beside
# its floor measured in the same run: the library's transactions, the upload's packet interval, the
# simulated device's report gap, the poll thread's idle CPU, the capture's conversion against a
# memcpy, and "Measure Offset" from the press to the offsets shown. Not part of the test command.
#   bash scripts/bench.sh                 (builds build/native first)
# Options are passed to the device benchmark: --rounds N, --gap-seconds S, --upload-kib K.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
build=${TREVALON_BUILD_DIR:-$TREVALON_ROOT/build/native}
configure_and_build "$build" >/dev/null
bin=$build/bin

echo "== Transactions, upload, report gap, idle poll thread"
"$bin/device_bench" "$@"
echo
echo "== Conversion of one driver block"
"$bin/sound_conversion_bench" --benchmark_min_time=1 --benchmark_repetitions=5 \
    --benchmark_color=false
echo
echo "== Measure Offset on the headless window system"
"$bin/measure_bench" --gtest_brief=1
