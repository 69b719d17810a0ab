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
    $sudo apt-get update -qq &&
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Configures and builds one build directory: configure_and_build DIR [cmake options...]
configure_and_build() {
    local dir=$1
    shift
    cmake -S "$TREVALON_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" >"$dir.configure.log" 2>&1 ||
        { cat "$dir.configure.log"; return 1; }
    cmake --build "$dir" -j "${TREVALON_JOBS:-2}"
}

TREVALON_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export TREVALON_ROOT
NATIVE_PACKAGES=(cmake ninja-build g++ googletest libbenchmark-dev ccache python3 pkgconf umockdev libumockdev-dev)
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-x86-64
                  binutils-mingw-w64-i686 wine64 xvfb xauth)

# ---- The calibration program under wine64: its prefix, the simulated hardware, a display ----

WINE_SERVER=/usr/lib/wine/wineserver
# Bounds, in seconds: a new X server coming up, the wine processes of a prefix ending.
VIRTUAL_DISPLAY_TIMEOUT=30
WINE_SETTLE_TIMEOUT=120
VIRTUAL_DISPLAY_PID=""

# The wine prefix of a build in which Brindle.exe runs (kept apart from the unit tests' prefix,
# where the COM test registers and unregisters the simulated audio driver).
brindle_prefix() { echo "$1/brindle-wineprefix"; }

wine_run() { "$TREVALON_ROOT/scripts/wine-run.sh" "$@"; }

# The Windows name of a Unix path: wine's drive Z: is the Unix root.
windows_path() { echo "Z:${1//\//\\}"; }

# Waits (bounded) until every wine process of TREVALON_WINEPREFIX has ended, so that the next
# program starts a new wine server that sees the current DISPLAY.
wait_for_wine_to_settle() {
    WINEPREFIX="$TREVALON_WINEPREFIX" timeout "$WINE_SETTLE_TIMEOUT" "$WINE_SERVER" -w ||
        echo "note: wine in $TREVALON_WINEPREFIX still running after ${WINE_SETTLE_TIMEOUT} s" >&2
}

# Lets wine draw the windows' frames and captions itself instead of a window manager: a window
# then has the size the program gives it, with or without a window manager.
set_wine_x11_unmanaged() {
    wine_run reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null
}

# Prepares TREVALON_WINEPREFIX for Brindle.exe in BIN_DIR: a new prefix if there is none, wine's
# own window frames, and the simulated audio driver TrevalonAsioSim.dll registered as an ASIO
# driver with wine's regsvr32.
prepare_brindle_prefix() {
    local bin=$1
    : "${TREVALON_WINEPREFIX:?set TREVALON_WINEPREFIX to the prefix to prepare}"
    if [ ! -f "$TREVALON_WINEPREFIX/system.reg" ]; then
        wine_run wineboot --init >/dev/null 2>&1 || { echo "wineboot --init failed" >&2; return 1; }
    fi
    set_wine_x11_unmanaged || { echo "cannot set wine's X11 driver to unmanaged windows" >&2; return 1; }
    wine_run regsvr32 /s "$(windows_path "$bin/TrevalonAsioSim.dll")" ||
        { echo "regsvr32 TrevalonAsioSim.dll failed" >&2; return 1; }
}

# The simulated hardware for the programs started from here: the library's simulated Trevalon-200
# (TESSEL_SIMULATE) with its calibration memory and flash kept in STATE_FILE across runs.
use_simulated_hardware() {
    export TESSEL_SIMULATE=1
    TESSEL_SIMULATE_STATE=$(windows_path "$1")
    export TESSEL_SIMULATE_STATE
}

# Starts a virtual X server (Xvfb picks a free display number itself) and exports DISPLAY.
start_virtual_display() {
    local number_file
    number_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
    VIRTUAL_DISPLAY_PID=$!
    local deadline=$((SECONDS + VIRTUAL_DISPLAY_TIMEOUT))
    while [ ! -s "$number_file" ]; do
        if ! kill -0 "$VIRTUAL_DISPLAY_PID" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
            echo "Xvfb did not start" >&2
            rm -f "$number_file"
            stop_virtual_display
            return 1
        fi
        sleep 0.1
    done
    DISPLAY=:$(head -n 1 "$number_file")
    export DISPLAY
    rm -f "$number_file"
}

stop_virtual_display() {
    [ -n "$VIRTUAL_DISPLAY_PID" ] || return 0
    kill "$VIRTUAL_DISPLAY_PID" 2>/dev/null
    wait "$VIRTUAL_DISPLAY_PID" 2>/dev/null
    VIRTUAL_DISPLAY_PID=""
}
