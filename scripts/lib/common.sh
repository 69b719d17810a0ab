# Shared by the set-up scripts: installing what a fresh Debian machine lacks, and building.

# Installs the Debian packages among "$@" that are not installed yet.
ensure_packages() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    # Another install on this machine (a parallel build's set-up) holds dpkg's lock for a while: wait
    # for it, bounded, rather than fail at once.
    $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq &&
        DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
            --no-install-recommends "${missing[@]}" >/dev/null
}

# Configures and builds one build directory: configure_and_build DIR [cmake options...]
# TREVALON_GENERATOR chooses CMake's generator (Ninja unless set, e.g. "Unix Makefiles"). A
# directory configured with another generator before is configured afresh. TREVALON_BUILD_TARGET,
# when set, builds those targets only (a list of words, and what they need).
configure_and_build() {
    local dir=$1
    shift
    local generator=${TREVALON_GENERATOR:-Ninja}
    if [ -f "$dir/CMakeCache.txt" ] &&
        ! grep -qx "CMAKE_GENERATOR:INTERNAL=$generator" "$dir/CMakeCache.txt"; then
        rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
    fi
    mkdir -p "$dir"
    cmake -S "$TREVALON_ROOT" -B "$dir" -G "$generator" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" >"$dir.configure.log" 2>&1 ||
        { cat "$dir.configure.log"; return 1; }
    # shellcheck disable=SC2086 # the targets are words
    cmake --build "$dir" -j "${TREVALON_JOBS:-2}" ${TREVALON_BUILD_TARGET:+--target $TREVALON_BUILD_TARGET}
}

# Windows programs under wine need an X display. start_virtual_display starts Xvfb on a free display
# number when none is set (DISPLAY exported, the server's process id in VIRTUAL_DISPLAY_PID) and
# stop_virtual_display ends the one it started; with a DISPLAY already set both do nothing. The
# screen is 1280 x 1024 at 24 bits, room for the whole dialog.
start_virtual_display() {
    VIRTUAL_DISPLAY_PID=""
    [ -n "${DISPLAY:-}" ] && return 0
    local numberfile
    numberfile=$(mktemp) || return 1
    # -displayfd: the server picks a free number and writes it once it accepts connections.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$numberfile" >/dev/null 2>&1 &
    VIRTUAL_DISPLAY_PID=$!
    local tries=0
    while [ ! -s "$numberfile" ] && [ $tries -lt 200 ] && kill -0 "$VIRTUAL_DISPLAY_PID" 2>/dev/null; do
        sleep 0.05
        tries=$((tries + 1))
    done
    local number
    number=$(tr -dc '0-9' <"$numberfile")
    rm -f "$numberfile"
    if [ -z "$number" ]; then
        echo "Xvfb did not start" >&2
        stop_virtual_display
        return 1
    fi
    export DISPLAY=":$number"
}

stop_virtual_display() {
    [ -n "${VIRTUAL_DISPLAY_PID:-}" ] || return 0
    kill "$VIRTUAL_DISPLAY_PID" 2>/dev/null
    wait "$VIRTUAL_DISPLAY_PID" 2>/dev/null
    VIRTUAL_DISPLAY_PID=""
    unset DISPLAY
}

# Makes wine draw its windows' frames and captions itself in the prefix TREVALON_WINEPREFIX
# (HKCU\Software\Wine\X11 Driver, Managed = N). Otherwise wine leaves them to the window manager,
# and on a virtual display without one a dialog would show without its caption.
wine_draws_captions() {
    wine_step reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
}

TREVALON_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export TREVALON_ROOT
# The builds share their compiles through ccache whatever its configuration: paths relative to the
# tree, and no build folder in the hash, so that the Debian packages' build (below build/deb-source)
# is served the native build's compiles. A base folder set outside keeps its place.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$TREVALON_ROOT}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
NATIVE_PACKAGES=(cmake ninja-build g++ googletest libbenchmark-dev ccache python3 pkgconf umockdev libumockdev-dev
                 python3-venv python3-setuptools python3-pytest python3-pip mypy  # the Python package's stage (mypy: its type hints)
                 libcli11-dev nlohmann-json3-dev libsqlite3-dev sqlite3  # sqlite3: the record tests read the file
                 python3-jsonschema  # trevalon-cal's JSON outputs checked against their schemas
                 libpq-dev postgresql  # the shared record; its tests start a throw-away server
                 libtomlplusplus-dev  # the station's configuration file (where the shared record is)
                 libasound2-dev alsa-utils  # ALSA capture; arecord records from the simulated device's plugin
                 libglib2.0-dev python3-gi  # a busy card asked for on the session bus; the tests' stand-in holders
                 # The Linux desktop program (wxWidgets over GTK 3) and its tests: a scalable face with
                 # the metrics of the template's (fonts-liberation2), a virtual display, a private D-Bus
                 # session with the accessibility bus, the desktop entry's validator, the accessibility
                 # check.
                 libwxgtk3.2-dev libgtk-3-dev libfontconfig-dev fonts-liberation2 xvfb xauth dbus dbus-x11 at-spi2-core
                 desktop-file-utils python3-pyatspi gir1.2-atspi-2.0 python3-xlib
                 # Certificates: the PDF through cairo and pango; its tests read it back with poppler's
                 # pdftotext and pdftoppm and load the HTML form in headless Chromium.
                 libcairo2-dev libpango1.0-dev poppler-utils chromium
                 libsndfile1-dev nettle-dev  # kept recordings: FLAC through libsndfile, their SHA-256 through nettle
                 locales-all  # a level typed with a German decimal comma
                 weston xwayland)  # the program on a Wayland compositor (through XWayland)
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# The Debian packages (scripts/package.sh): Debian's build tools, the Python package's build through
# pybuild, lintian, hardening-check (devscripts), the AppStream validator; and what their test runs
# (the installed desktop entry's check, a C program). diffoscope-minimal is installed by the
# reproducibility test only when two builds differ.
PACKAGING_PACKAGES=(dpkg-dev debhelper dh-python pybuild-plugin-pyproject python3-all lintian devscripts
                    appstream desktop-file-utils alsa-utils gcc pkgconf)
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-x86-64
                  binutils-mingw-w64-i686 wine64 xvfb xauth fonts-wine)  # xvfb: a display for wine; xauth: for xvfb-run
# The Windows installers: wixl builds them, msitools reads their tables back, osslsigncode signs and
# verifies them (the test with a throw-away certificate from openssl), pefile reads the programs'
# version information.
MSI_PACKAGES=(wixl msitools osslsigncode openssl python3-pefile)

# The version the packages carry: the top CMakeLists.txt's project(... VERSION x.y.z).
trevalon_version() {
    local version
    version=$(sed -nE 's/^project\([^)]*VERSION[[:space:]]+([0-9]+(\.[0-9]+)*).*/\1/p' "$TREVALON_ROOT/CMakeLists.txt" | head -n 1)
    [ -n "$version" ] || { echo "no project version in CMakeLists.txt" >&2; return 1; }
    echo "$version"
}

# ---- The calibration program under wine64: its prefix, the simulated hardware, a display ----

WINE_SERVER=/usr/lib/wine/wineserver
# Bound, in seconds, for the wine processes of a prefix to end.
WINE_SETTLE_TIMEOUT=120

# The wine prefix of a build in which Brindle.exe runs (kept apart from the unit tests' prefix,
# where the COM test registers and unregisters the simulated audio driver).
brindle_prefix() { echo "$1/brindle-wineprefix"; }

wine_run() { "$TREVALON_ROOT/scripts/wine-run.sh" "$@"; }
# A step of preparing a prefix (reg, regsvr32), bounded: a first start on a busy machine is slow,
# but a wine that never answers must not hold the caller forever.
WINE_STEP_TIMEOUT=300
wine_step() { timeout "$WINE_STEP_TIMEOUT" "$TREVALON_ROOT/scripts/wine-run.sh" "$@"; }

# The Windows name of a Unix path: wine's drive Z: is the Unix root.
windows_path() { echo "Z:${1//\//\\}"; }

# Waits (bounded) until every wine process of TREVALON_WINEPREFIX has ended, so that the next
# program starts a new wine server that sees the current DISPLAY.
wait_for_wine_to_settle() {
    WINEPREFIX="$TREVALON_WINEPREFIX" timeout "$WINE_SETTLE_TIMEOUT" "$WINE_SERVER" -w ||
        echo "note: wine in $TREVALON_WINEPREFIX still running after ${WINE_SETTLE_TIMEOUT} s" >&2
}

# Gives TREVALON_WINEPREFIX wine's own fonts (fonts-wine): its "MS Sans Serif" with the metrics of
# Windows' font of that name, which the calibration dialog's template names, and Marlett, with
# which wine draws the caption's close box. This wine does not look for them where fonts-wine puts
# them, and without them it takes wider fonts: labels wrap and are cut ("Left" for "Left
# Channel") and the close box shows as the letter "r". An older prefix of this project had
# "MS Sans Serif" replaced by Tahoma; that replacement goes.
wine_has_its_fonts() {
    local fonts="$TREVALON_WINEPREFIX/drive_c/windows/Fonts"
    mkdir -p "$fonts" && cp -f /usr/share/wine/fonts/* "$fonts/" || return 1
    local substitutes='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes'
    if wine_step reg query "$substitutes" /v "MS Sans Serif" >/dev/null 2>&1; then
        wine_step reg delete "$substitutes" /v "MS Sans Serif" /f >/dev/null || return 1
    fi
}

# Creates TREVALON_WINEPREFIX with wineboot, once more if the first attempt fails (a first start
# on a busy machine can outlast wine's own waits; the half-made prefix goes before the second), each
# bounded by WINEBOOT_TIMEOUT seconds. When both fail, wine's own words are shown.
WINEBOOT_TIMEOUT=300
create_wine_prefix() {
    local log attempt
    log=$(mktemp) || return 1
    for attempt in 1 2; do
        if timeout "$WINEBOOT_TIMEOUT" "$TREVALON_ROOT/scripts/wine-run.sh" wineboot --init >"$log" 2>&1 &&
            WINEPREFIX="$TREVALON_WINEPREFIX" timeout "$WINE_SETTLE_TIMEOUT" "$WINE_SERVER" -w &&
            [ -f "$TREVALON_WINEPREFIX/system.reg" ]; then
            rm -f "$log"
            return 0
        fi
        echo "note: wineboot --init in $TREVALON_WINEPREFIX failed (attempt $attempt)" >&2
        WINEPREFIX="$TREVALON_WINEPREFIX" "$WINE_SERVER" -k 2>/dev/null
        WINEPREFIX="$TREVALON_WINEPREFIX" timeout "$WINE_SETTLE_TIMEOUT" "$WINE_SERVER" -w
        rm -rf "${TREVALON_WINEPREFIX:?}"
    done
    echo "wineboot --init failed twice; what wine said:" >&2
    tail -n 40 "$log" >&2
    rm -f "$log"
    return 1
}

# Prepares TREVALON_WINEPREFIX for showing Brindle.exe's dialog: a new prefix if there is none,
# wine's own window frames and fonts. No audio driver: that is the caller's choice.
prepare_wine_for_brindle() {
    : "${TREVALON_WINEPREFIX:?set TREVALON_WINEPREFIX to the prefix to prepare}"
    if [ ! -f "$TREVALON_WINEPREFIX/system.reg" ]; then
        create_wine_prefix || return 1
    fi
    wine_draws_captions || { echo "cannot set wine's X11 driver to unmanaged windows" >&2; return 1; }
    wine_has_its_fonts || { echo "cannot give the wine prefix wine's own fonts" >&2; return 1; }
}

# Prepares TREVALON_WINEPREFIX for Brindle.exe in BIN_DIR: as prepare_wine_for_brindle, and the
# simulated audio driver TrevalonAsioSim.dll registered as an ASIO driver with wine's regsvr32.
prepare_brindle_prefix() {
    local bin=$1
    prepare_wine_for_brindle || return 1
    wine_step regsvr32 /s "$(windows_path "$bin/TrevalonAsioSim.dll")" ||
        { echo "regsvr32 TrevalonAsioSim.dll failed" >&2; return 1; }
}

# The simulated hardware for the programs started from here: the library's simulated Trevalon-200
# (TESSEL_SIMULATE) with its calibration memory and flash kept in STATE_FILE across runs.
use_simulated_hardware() {
    export TESSEL_SIMULATE=1
    TESSEL_SIMULATE_STATE=$(windows_path "$1")
    export TESSEL_SIMULATE_STATE
}

# ---- The native calibration program on Linux: the simulated device and its ALSA plugin ----

# The simulated hardware for the native programs started from here: the library's simulated
# Trevalon-200 keeping its memory in STATE, and ALSA reading the configuration CONFIG alone (the
# plugin's, which defines the PCM "trevalon"): neither the user's ~/.asoundrc nor this machine's
# cards.
use_simulated_hardware_natively() {
    export TESSEL_SIMULATE=1 TESSEL_SIMULATE_STATE=$1 ALSA_CONFIG_PATH=$2
}

# run_on_virtual_desktop COMMAND...: runs the command on a virtual display of its own (Xvfb) and
# in a private D-Bus session, where the desktop's accessibility bus starts on demand: GTK programs
# put their controls on it, and an outside program (pyatspi) finds them there. Nothing of the
# caller's desktop (display, session bus) is used. Gives the command's exit status.
run_on_virtual_desktop() {
    (
        unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
        start_virtual_display || exit 1
        export NO_AT_BRIDGE=0 GTK_A11Y=atk
        # The session's bus daemons report each service they start on stderr; only the command's
        # own words are shown, once it has ended (a daemon may outlive the session for a moment).
        errors=$(mktemp) || exit 1
        # Under `set -e` a failing command would end the subshell here, leaving the display up.
        status=0
        dbus-run-session -- "$@" 2>"$errors" || status=$?
        # grep finds nothing to show after a quiet run: that is no failure of the command's.
        grep -v -e '^dbus-daemon\[' -e '^SpiRegistry daemon is running' "$errors" >&2 || true
        rm -f "$errors"
        stop_virtual_display
        exit $status
    )
}

