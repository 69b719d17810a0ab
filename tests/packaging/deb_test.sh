#!/usr/bin/env bash
# The Debian packages as a user installs them, into this machine (as root, with apt-get): the six
# default packages, then the simulator; the installed programs run from the installed files only
# and load the installed libtessel.so.1; the udev rule and the AppStream entries where policy puts
# them; the programs' version and revision; the simulator removed; everything purged, and no file
# of the packages left.
#   deb_test.sh [PACKAGES_DIR]     (default build/packages, as scripts/package.sh leaves them)
# Refuses to run when one of the packages is on the machine already: it is not ours to remove.
# Whatever happens, it purges what it installed, with any package apt-get brought for them.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
packages_dir=$(cd "${1:-$root/build/packages}" && pwd) || exit 1
DEFAULT_PACKAGES=(libtessel1 libtessel-common libtessel-dev trevalon-cal brindle python3-trevalon)
SIMULATOR=trevalon-simulator
PACKAGES=("${DEFAULT_PACKAGES[@]}" "$SIMULATOR")
# Bound, in seconds, for another run of this test (another work tree's) to finish with the
# machine's packages, and for dpkg's lock held by another apt-get.
TEST_LOCK_TIMEOUT=1800
DPKG_LOCK_TIMEOUT=600

as_root=""
[ "$(id -u)" -ne 0 ] && as_root=sudo
apt_get() {
    $as_root env DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o DPkg::Lock::Timeout=$DPKG_LOCK_TIMEOUT "$@"
}
status_of() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null; }
# The packages among "$@" that dpkg knows in any state but "not installed".
on_machine() {
    for package in "$@"; do
        case "$(status_of "$package")" in "" | not-installed) ;; *) echo "$package" ;; esac
    done
}
deb_of() { ls "$packages_dir/$1"_*_*.deb 2>/dev/null | head -n 1; }

passed=0
failed=0
pass() { echo "PASS: $*"; passed=$((passed + 1)); }
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
finish() {
    echo "deb packages: $passed passed, $failed failed"
    [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
    exit $?
}

for package in "${PACKAGES[@]}"; do
    [ -n "$(deb_of "$package")" ] || { fail "no $package package in $packages_dir"; finish; }
done

exec 9>"${TMPDIR:-/tmp}/trevalon-deb-test.lock"
flock -w "$TEST_LOCK_TIMEOUT" 9 || { fail "another run of this test held the machine's packages for $TEST_LOCK_TIMEOUT s"; finish; }
for package in $(on_machine "${PACKAGES[@]}"); do
    fail "$package is on this machine already ($(status_of "$package")); not touching it"
done
[ "$failed" -eq 0 ] || finish

work=$(mktemp -d) || exit 1
chmod 755 "$work"
brought=()
cleanup() {
    local left
    mapfile -t left < <(on_machine "${PACKAGES[@]}" "${brought[@]}")
    if [ ${#left[@]} -gt 0 ]; then
        echo "purging what this test installed: ${left[*]}"
        apt_get purge "${left[@]}" >/dev/null || $as_root dpkg --purge "${left[@]}"
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Nothing of the build: a clean environment, a home of its own (no ~/.asoundrc), a neutral folder.
mkdir -p "$work/home"
installed() {
    (cd "$work" && env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work/home" LANG=C.UTF-8 "$@")
}

# no_simulated_pcm WHEN: arecord -L lists PCMs ("null" is always among them), but not "trevalon".
no_simulated_pcm() {
    local list
    list=$(installed arecord -L 2>&1)
    if ! grep -qx null <<<"$list"; then
        fail "arecord -L lists no PCMs at all $1: $list"
    elif grep -qx trevalon <<<"$list"; then
        fail "arecord -L lists the PCM trevalon $1"
    else
        pass "arecord -L lists no simulated device $1"
    fi
}

# Which of the packages' paths were there before: only those that were not must go with a purge.
for package in "${PACKAGES[@]}"; do
    dpkg-deb -c "$(deb_of "$package")" | awk '{ sub(/^\./, "", $6); if ($6 != "/") print $6 }' | sed 's|/$||'
done | sort -u >"$work/paths"
while read -r path; do
    [ -e "$path" ] || [ -L "$path" ] || echo "$path"
done <"$work/paths" >"$work/new-paths"

# ---- The default packages: no simulated device among them ----
debs=()
for package in "${DEFAULT_PACKAGES[@]}"; do debs+=("$(deb_of "$package")"); done
# What apt-get brings besides them (none on a machine the test command has set up) goes again too.
apt_get -s install --no-install-recommends "${debs[@]}" "$(deb_of "$SIMULATOR")" 2>/dev/null |
    sed -nE 's/^Inst ([^ ]+) .*/\1/p' | grep -vxF -f <(printf '%s\n' "${PACKAGES[@]}") >"$work/brought"
mapfile -t brought <"$work/brought"
[ ${#brought[@]} -gt 0 ] && echo "apt-get brings: ${brought[*]}"
if apt_get install --no-install-recommends "${debs[@]}" >"$work/install.log" 2>&1; then
    pass "apt-get installs ${DEFAULT_PACKAGES[*]}"
else
    cat "$work/install.log"; fail "apt-get install of ${DEFAULT_PACKAGES[*]}"; finish
fi
for package in "${DEFAULT_PACKAGES[@]}"; do dpkg -L "$package"; done >"$work/default-files"
simulated=$(grep -E 'alsa|pcm_trevalon|trevalon\.conf' "$work/default-files")
[ -z "$simulated" ] && pass "the default packages carry nothing of the simulated device" ||
    fail "the default packages carry the simulated device: $simulated"
no_simulated_pcm "without the simulator"

# ---- The simulator ----
if apt_get install --no-install-recommends "$(deb_of "$SIMULATOR")" >"$work/install.log" 2>&1; then
    pass "apt-get installs $SIMULATOR"
else
    cat "$work/install.log"; fail "apt-get install of $SIMULATOR"; finish
fi
dpkg -L "$SIMULATOR" >"$work/simulator-files"
installed arecord -L >"$work/pcms" 2>&1
if grep -qx trevalon "$work/pcms" && grep -qx '    XMOS USB Audio (simulated Trevalon-200)' "$work/pcms"; then
    pass "arecord -L lists the simulated device through ALSA's own configuration"
else
    cat "$work/pcms"; fail "arecord -L does not list the PCM trevalon"
fi
# The simulated device serves in real time, as a card does: a reader held off for longer than its
# buffer overruns. Its recordings run ahead of other work on the machine (CI runs as root), as on a
# bench given to the calibration.
ahead=(nice -n -10)
# One second at the device's format: the installed configuration names the installed plugin.
if installed "${ahead[@]}" arecord -q -D trevalon -r 48000 -c 2 -f S24_3LE -d 1 -t raw "$work/capture.raw" &&
    [ "$(stat -c %s "$work/capture.raw")" -eq $((48000 * 2 * 3)) ]; then
    pass "arecord records a second from the PCM trevalon"
else
    fail "arecord -D trevalon did not record one second ($(stat -c %s "$work/capture.raw" 2>/dev/null) bytes)"
fi

# ---- trevalon-cal against the library's simulated device ----
simulated_device=(TESSEL_SIMULATE=1 TESSEL_SIMULATE_STATE="$work/state.bin" XDG_DATA_HOME="$work/data")
[ "$(installed sh -c 'command -v trevalon-cal')" = /usr/bin/trevalon-cal ] &&
    pass "trevalon-cal is /usr/bin/trevalon-cal" || fail "trevalon-cal is not the installed /usr/bin/trevalon-cal"
installed "${simulated_device[@]}" trevalon-cal list --json >"$work/list.json" 2>"$work/list.err"
list_status=$?
if [ "$list_status" -eq 0 ] && installed python3 -c '
import json, sys
out = json.load(open(sys.argv[1]))
assert out["device"]["product_name"] == "Trevalon-200", out
assert out["device"]["firmware"] == "running", out
assert "simulated Trevalon-200" in out["sound_device"]["driver"], out' "$work/list.json"; then
    pass "trevalon-cal list finds the simulated Trevalon-200 and its sound device"
else
    cat "$work/list.json" "$work/list.err"; fail "trevalon-cal list (exit $list_status)"
fi
installed "${simulated_device[@]}" "${ahead[@]}" trevalon-cal measure --json >"$work/measure.json" 2>"$work/measure.err"
measure_status=$?
if [ "$measure_status" -eq 0 ] && installed python3 -c '
import json, sys
out = json.load(open(sys.argv[1]))
assert out["measured"]["left"]["offset"] in (-1200, -1199), out["measured"]
assert out["measured"]["right"]["offset"] in (3399, 3400), out["measured"]
assert out["verdict"] == "PASS" and out["record"]["written"], out' "$work/measure.json"; then
    pass "trevalon-cal measure --json: -1200 and 3400 measured, PASS, recorded"
else
    cat "$work/measure.json" "$work/measure.err"; fail "trevalon-cal measure --json (exit $measure_status)"
fi

# The version of the packages, and the revision of the tree they were built from ("+dirty" for a
# tree with changes), as scripts/package.sh built them from this tree.
wanted_version="$(dpkg-deb -f "$(deb_of trevalon-cal)" Version)$(bash "$root/scripts/revision.sh" "$root")"
said=$(installed trevalon-cal --version 2>&1)
grep -qF "$wanted_version" <<<"$said" && pass "trevalon-cal --version says $wanted_version" ||
    fail "trevalon-cal --version says \"$said\", not $wanted_version"

# ---- The programs on the installed library ----
for program in /usr/bin/trevalon-cal /usr/bin/brindle; do
    # (readelf's and ldd's whole output first: grep -q would end the pipe early)
    dynamic=$(readelf -d "$program" 2>&1)
    loaded=$(installed ldd "$program" 2>&1)
    if grep -qF '(NEEDED)' <<<"$dynamic" && grep -qF 'Shared library: [libtessel.so.1]' <<<"$dynamic" &&
        grep -qE '^[[:space:]]*libtessel\.so\.1 => (/usr)?/lib/[^ ]*/libtessel\.so\.1 ' <<<"$loaded"; then
        pass "$program loads the installed libtessel.so.1"
    else
        fail "$program does not load the installed libtessel.so.1: $(grep -i tessel <<<"$dynamic$loaded" | tr '\n' ' ')"
    fi
done

# ---- The udev rule and the AppStream entries ----
rule=/lib/udev/rules.d/70-tessel.rules
owner=$(dpkg -S "$rule" 2>/dev/null | cut -d: -f1)
[ "$owner" = libtessel-common ] && pass "$rule is libtessel-common's" || fail "$rule is \"$owner\"'s, not libtessel-common's"
[ "$(dpkg-deb -f "$(deb_of libtessel-common)" Architecture)" = all ] &&
    pass "libtessel-common is architecture-independent" || fail "libtessel-common is architecture-dependent"
grep -qF 'Depends: libtessel-common (= ' <(dpkg-deb -f "$(deb_of libtessel1)") &&
    pass "libtessel1 depends on libtessel-common" || fail "libtessel1 does not depend on libtessel-common"
if grep -qE '^SUBSYSTEM=="hidraw", ATTRS\{idVendor\}=="20b1", ATTRS\{idProduct\}=="2027", .*TAG\+="uaccess".*GROUP="plugdev", MODE="0660"' "$rule"; then
    pass "the rule gives the device to the seat's user (uaccess) and to the group plugdev"
else
    fail "the rule does not give the device to the seat's user and the group plugdev: $(grep -v '^#' "$rule")"
fi
for entry in /usr/share/metainfo/org.trevalon.tessel.metainfo.xml /usr/share/metainfo/org.trevalon.brindle.metainfo.xml; do
    installed appstreamcli validate --pedantic --no-net "$entry" >"$work/appstream.log" 2>&1 &&
        pass "$entry validates" || { cat "$work/appstream.log"; fail "$entry does not validate"; }
done
[ "$(dpkg -S /usr/share/metainfo/org.trevalon.tessel.metainfo.xml 2>/dev/null | cut -d: -f1)" = libtessel-common ] &&
    pass "the device's AppStream entry is libtessel-common's" || fail "the device's AppStream entry is not libtessel-common's"
for section in FILES ENVIRONMENT 'LIMITS FILE'; do
    zgrep -qx "\.SH $section" /usr/share/man/man1/trevalon-cal.1.gz && pass "trevalon-cal(1) has $section" ||
        fail "trevalon-cal(1) has no $section section"
done

# ---- brindle: its entry and icon where the desktop looks ----
entry=/usr/share/applications/brindle.desktop
if installed desktop-file-validate "$entry" && grep -qx 'Exec=brindle' "$entry" &&
    [ "$(installed sh -c 'command -v brindle')" = /usr/bin/brindle ] &&
    [ -f /usr/share/icons/hicolor/48x48/apps/brindle.png ]; then
    pass "brindle's desktop entry validates and names the installed program and icon"
else
    fail "brindle's desktop entry, program or icon"
fi

# Every installed program and library finds the libraries it needs (the computed dependencies).
unresolved=""
while read -r path; do
    [ -f "$path" ] && [ ! -L "$path" ] && [ "$(head -c 4 "$path" | tr -d '\0' | tail -c 3)" = ELF ] || continue
    missing=$(installed ldd "$path" 2>&1 | grep 'not found')
    [ -n "$missing" ] && unresolved+="$path: $missing"$'\n'
done < <(cat "$work/default-files" "$work/simulator-files")
[ -z "$unresolved" ] && pass "every installed program and library finds its libraries" ||
    fail "unresolved libraries: $unresolved"

# ---- A C program through pkg-config, run from the system's library path ----
cat >"$work/user.c" <<'PROGRAM'
#include <stdio.h>
#include <tessel/tessel.h>
int main(void) {
    printf("%u\n", (unsigned)EnumUSBHIDDevices(TESSEL_VENDOR_ID, TESSEL_PRODUCT_ID, 0, 0));
    return TesselGetLastError() == TESSEL_ERROR_SUCCESS ? 0 : 1;
}
PROGRAM
if ! installed sh -c 'gcc -Wall -Werror -o user user.c $(pkg-config --cflags --libs tessel)'; then
    fail "a C program does not build with pkg-config --cflags --libs tessel"
elif ! found=$(installed TESSEL_SIMULATE=1 ./user) || [ "$found" != 1 ]; then
    fail "the C program found '$found' simulated devices, not 1"
# (ldd's whole output first: grep -q would end the pipe early, and pipefail count the broken pipe)
elif ! loaded=$(installed ldd "$work/user") ||
    ! grep -qE '^[[:space:]]*libtessel\.so\.1 => (/usr)?/lib/[^ ]*/libtessel\.so\.1 ' <<<"$loaded"; then
    fail "the C program does not load the installed libtessel.so.1: $(installed ldd "$work/user" | grep tessel)"
else
    pass "a C program built with pkg-config tessel runs on the installed library"
fi

# ---- The Python package from the system's Python ----
if out=$(installed TESSEL_SIMULATE=1 /usr/bin/python3 -c '
import trevalon
devices = trevalon.list_devices()
loaded = [line.split()[-1] for line in open("/proc/self/maps") if "libtessel" in line]
print(trevalon.__file__, len(devices), loaded[0])') &&
    [[ "$out" =~ ^/usr/lib/python3/dist-packages/trevalon/__init__\.py\ 1\ (/usr)?/lib/[^/]+/libtessel\.so\.1 ]]; then
    pass "import trevalon from /usr/bin/python3 finds the installed libtessel.so.1"
else
    fail "the Python package from the system's Python: $out"
fi

# ---- Removing the simulator takes its PCM away ----
if apt_get remove "$SIMULATOR" >"$work/remove.log" 2>&1; then
    pass "apt-get removes $SIMULATOR"
else
    cat "$work/remove.log"; fail "apt-get remove $SIMULATOR"
fi
no_simulated_pcm "after the removal"

# ---- Purging everything leaves none of the packages' files ----
# apt knows a package installed from a file only while it is on the machine.
mapfile -t to_purge < <(on_machine "${PACKAGES[@]}" "${brought[@]}")
if apt_get purge "${to_purge[@]}" >"$work/purge.log" 2>&1; then
    pass "apt-get purges ${to_purge[*]}"
else
    cat "$work/purge.log"; fail "apt-get purge ${to_purge[*]}"
fi
for package in $(on_machine "${PACKAGES[@]}"); do
    fail "dpkg still knows $package ($(status_of "$package"))"
done
remaining=$(cat "$work/default-files" "$work/simulator-files" | sort -u | grep -Fxf "$work/new-paths" |
    while read -r path; do [ -e "$path" ] || [ -L "$path" ] && echo "$path"; done)
[ -z "$remaining" ] && pass "no file or folder of the packages is left after the purge" ||
    fail "left after the purge: $(echo "$remaining" | tr '\n' ' ')"
finish
