#!/usr/bin/env bash
# Builds and runs every test: the native suite, the Python package's tests against the native
# library, the Debian packages built, installed into this machine, run and purged, the suite again
# under AddressSanitizer and UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer,
# the Windows x86_64 suite under wine64, the Windows i686 build (with Unix Makefiles) with its
# export table checked, and the Windows installers of both builds (wixl), installed, run and
# removed under wine64. Installs what it needs.
set -uo pipefail
source "$(dirname "$0")/lib/common.sh"
source "$(dirname "$0")/lib/test-postgres.sh"
ensure_packages "${NATIVE_PACKAGES[@]}" "${PACKAGING_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" \
    "${MSI_PACKAGES[@]}" || exit 1

build=${TREVALON_BUILD_DIR:-$TREVALON_ROOT/build}
mkdir -p "$build"
passed=0
failed=0
failed_stages=()

# run_ctest STAGE BUILD_DIR [ctest options...]: runs the tests and adds up their counts.
run_ctest() {
    local stage=$1 dir=$2
    shift 2
    local log="$dir.ctest.log"
    ctest --test-dir "$dir" --output-on-failure "$@" 2>&1 | tee "$log"
    local status=${PIPESTATUS[0]}
    local summary
    summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    if [ -n "$summary" ]; then
        local total failures
        failures=$(echo "$summary" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
        total=$(echo "$summary" | sed -E 's/.* failed out of ([0-9]+).*/\1/')
        passed=$((passed + total - failures))
        failed=$((failed + failures))
    fi
    if [ "$status" -ne 0 ] || [ -z "$summary" ]; then
        failed_stages+=("$stage")
        [ -z "$summary" ] && failed=$((failed + 1))
    fi
}

# run_counted STAGE LOG LABEL COMMAND...: runs a test script whose last line is "LABEL: N passed,
# M failed" and adds up its counts.
run_counted() {
    local stage=$1 log=$2 label=$3
    shift 3
    "$@" 2>&1 | tee "$log"
    local status=${PIPESTATUS[0]}
    local summary
    summary=$(grep -E "^$label: [0-9]+ passed, [0-9]+ failed$" "$log" | tail -n 1)
    if [ -n "$summary" ]; then
        passed=$((passed + $(sed -E 's/.* ([0-9]+) passed.*/\1/' <<<"$summary")))
        failed=$((failed + $(sed -E 's/.* ([0-9]+) failed$/\1/' <<<"$summary")))
    fi
    if [ "$status" -ne 0 ] || [ -z "$summary" ]; then
        failed_stages+=("$stage")
        [ -z "$summary" ] && failed=$((failed + 1))
    fi
}

stage() { echo; echo "======== $*"; }

# The shared record's tests run against a throw-away PostgreSQL server of the test command's own
# (TREVALON_TEST_SERVER names it), one for every native stage, stopped whatever the outcome.
trap stop_test_postgres EXIT
start_test_postgres "$build/test-servers" || { failed_stages+=("test server"); failed=$((failed + 1)); }

stage "Native build and tests"
if configure_and_build "$build/native"; then
    run_ctest native "$build/native" -j "${TREVALON_JOBS:-4}"
else failed_stages+=("native build"); failed=$((failed + 1)); fi

# The Python package over the native library, installed into a fresh virtual environment and tested
# against the library's simulated device. Debian's own python3, whose setuptools and pytest come from
# Debian packages: nothing is fetched from a package index.
stage "Python package (pytest, simulated device)"
python_venv="$build/python-venv"
python_log="$build/python.pytest.log"
tessel_library="$build/native/tessel/libtessel.so"
rm -rf "$python_venv"
if [ -f "$tessel_library" ] && /usr/bin/python3 -m venv --system-site-packages "$python_venv" &&
    "$python_venv/bin/pip" install --quiet --no-build-isolation --no-index "$TREVALON_ROOT/python"; then
    # From the build directory, so that the installed package is tested and not the source tree.
    (cd "$build" && TESSEL_LIBRARY="$tessel_library" "$python_venv/bin/python" -m pytest -p no:cacheprovider \
        "$TREVALON_ROOT/python/tests") 2>&1 | tee "$python_log"
    python_status=${PIPESTATUS[0]}
    # pytest's last line: "=== 2 failed, 27 passed, 1 error in 12.3s ===".
    python_summary=$(grep -E '^=+ .* in [0-9.]+s' "$python_log" | tail -n 1)
    pytest_count() { echo "$python_summary" | grep -oE "[0-9]+ $1" | grep -oE '[0-9]+' || echo 0; }
    passed=$((passed + $(pytest_count passed)))
    failed=$((failed + $(pytest_count failed) + $(pytest_count error)))
    if [ "$python_status" -ne 0 ] || [ -z "$python_summary" ]; then
        failed_stages+=(python)
        [ -z "$python_summary" ] && failed=$((failed + 1))
    fi
else failed_stages+=("python package"); failed=$((failed + 1)); fi

# The Debian packages, built with Debian's flags and the unit tests in the build, checked by
# lintian and scripts/check-packages.sh, then installed into this machine as root, as a user
# installs them, run from the installed files, removed and purged (tests/packaging/deb_test.sh
# leaves the machine as it found it), and built again in another folder without the tests: the
# same bytes (tests/packaging/reproducible_test.sh).
stage "Debian packages (build, lintian, install, run, remove, purge, reproducible)"
packaging_started=$SECONDS
package_log="$build/package.log"
if bash "$TREVALON_ROOT/scripts/package.sh" >"$package_log" 2>&1; then
    cat "$package_log"
    run_counted packages "$build/deb-test.log" "deb packages" \
        bash "$TREVALON_ROOT/tests/packaging/deb_test.sh" "$build/packages"
    run_counted reproducible "$build/reproducible-test.log" reproducible_test \
        bash "$TREVALON_ROOT/tests/packaging/reproducible_test.sh" "$build"
else cat "$package_log"; failed_stages+=("package build"); failed=$((failed + 1)); fi
echo "Debian packages: $((SECONDS - packaging_started)) s"

stage "AddressSanitizer + UndefinedBehaviorSanitizer"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if configure_and_build "$build/sanitize" -DTREVALON_SANITIZE=address,undefined; then
    run_ctest sanitize "$build/sanitize" -j "${TREVALON_JOBS:-4}"
else failed_stages+=("sanitizer build"); failed=$((failed + 1)); fi

# The hidraw tests on umockdev run natively and under ASan+UBSan (tests/hidraw/CMakeLists.txt puts
# the sanitizer's runtime in front of umockdev's preload library), not under TSan: umockdev's own
# GLib worker thread is not instrumented and is reported racing with itself.
stage "ThreadSanitizer (threaded tests)"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
if configure_and_build "$build/tsan" -DTREVALON_SANITIZE=thread; then
    # Not the desktop tests: GTK's and GLib's own threads are not instrumented.
    run_ctest tsan "$build/tsan" -j "${TREVALON_JOBS:-4}" \
        -R 'platform|connection|operations|device|boot|music|sound_capture|alsa_host|dialog|calibration|trevalon_cal|tessel_users_threads|tessel_station' \
        -E 'desktop|brindle_install'
else failed_stages+=("tsan build"); failed=$((failed + 1)); fi

stop_test_postgres

stage "Fuzz targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer), a few seconds each"
if bash "$TREVALON_ROOT/scripts/fuzz.sh" -j 2 > "$build/fuzz.log" 2>&1; then
    tail -n 12 "$build/fuzz.log"
    fuzzed=$(grep -cE 'Test +#[0-9]+: fuzz_.* Passed' "$build/fuzz.log")
    passed=$((passed + fuzzed))
else
    cat "$build/fuzz.log"; failed_stages+=("fuzz"); failed=$((failed + 1))
fi

stage "Windows x86_64 build, tests under wine64"
export TREVALON_WINEPREFIX="$build/win64/wineprefix"
if configure_and_build "$build/win64" -DCMAKE_TOOLCHAIN_FILE="$TREVALON_ROOT/cmake/toolchain-mingw-x86_64.cmake"; then
    # The dialog tests open real windows: on a virtual display when there is no display.
    if start_virtual_display; then
        [ -f "$TREVALON_WINEPREFIX/system.reg" ] || create_wine_prefix
        wine_draws_captions
        # One at a time by default: wine on two cores is slow to schedule the device tests' poll
        # threads, and their report waits are kept for machines that do not run them side by
        # side. TREVALON_WINE_JOBS runs more at once (the tests that share the display or the
        # prefix's driver list still take turns).
        run_ctest win64 "$build/win64" -j "${TREVALON_WINE_JOBS:-1}"
        stop_virtual_display
    else failed_stages+=("win64 display"); failed=$((failed + 1)); fi
else failed_stages+=("win64 build"); failed=$((failed + 1)); fi

# With Unix Makefiles, CMake's default generator, while every other build uses Ninja: the tree
# must build with both.
stage "Windows i686 build (the shipping target) with Unix Makefiles, export table"
if TREVALON_GENERATOR="Unix Makefiles" configure_and_build "$build/win32" \
    -DCMAKE_TOOLCHAIN_FILE="$TREVALON_ROOT/cmake/toolchain-mingw-i686.cmake"; then
    run_ctest win32 "$build/win32"
else failed_stages+=("win32 build"); failed=$((failed + 1)); fi

# The installers take the programs the two Windows stages built; the check of their tables, and
# the install, a measurement and the removal under wine64, in a prefix of their own.
stage "Windows installers (wixl): their tables; installed, run and removed under wine64"
if TREVALON_BUILD_DIR="$build" bash "$TREVALON_ROOT/scripts/package-msi.sh" >"$build/package-msi.log" 2>&1; then
    tail -n 5 "$build/package-msi.log"
    run_counted msi "$build/msi.test.log" msi_test bash "$TREVALON_ROOT/tests/packaging/msi_test.sh" "$build"
else
    cat "$build/package-msi.log"; failed_stages+=("msi packages"); failed=$((failed + 1))
fi

echo
[ ${#failed_stages[@]} -gt 0 ] && echo "Failed: ${failed_stages[*]}"
echo "$passed passed, $failed failed"
[ ${#failed_stages[@]} -eq 0 ]
