#!/usr/bin/env bash
# Benchmarks against the simulated Trevalon-200 at the real clock rate, each figure printed beside
# its floor measured in the same run: the library's transactions, the upload's packet interval, the
# simulated device's report gap, the poll thread's idle CPU, the capture's conversion against a
# memcpy, "Measure Offset" from the press to the offsets shown, and from the press to "Abort..."
# through ALSA with many PCMs present, trevalon-cal's history of 10,000 and 100,000 rows against
# sqlite3 reading the same rows, and a certificate's generation. Not part of the test command.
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
echo
echo "== trevalon-cal history against sqlite3 on the same rows"
for rows in 10000 100000; do
    python3 "$TREVALON_ROOT/bench/history_scale.py" "$bin/trevalon-cal" "$build/history_bench" "$rows"
done
if [ -x "$bin/alsa_press_bench" ]; then
    echo
    echo "== Measure Offset, press to Abort..., through ALSA with 21 capture PCMs"
    "$bin/alsa_press_bench" --gtest_brief=1
fi
echo
echo "== trevalon-cal measure --save --all of four simulated units against one unit"
python3 "$TREVALON_ROOT/bench/station_bench.py" "$bin/trevalon-cal" "$build/station_bench"
if [ -x "$bin/certificate_bench" ]; then
    echo
    echo "== A certificate of a simulated calibration: content, PDF, HTML"
    "$bin/certificate_bench"
fi
