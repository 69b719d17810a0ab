#!/usr/bin/env bash
# `cmake --install` of a build into a temporary root: the brindle program in bin/, its desktop
# entry (valid by desktop-file-validate, naming the program and the icon installed) and the icon
# in the hicolor theme at 32, 48 and 256 pixels; nothing of the simulated device (its ALSA plugin
# and configuration are a component of their own).
#   install_test.sh BUILD_DIR
set -uo pipefail
build=$1
root=$(mktemp -d) || exit 1
trap 'rm -rf "$root"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

DESTDIR="$root" cmake --install "$build" --prefix /usr >"$root.log" 2>&1 ||
    { cat "$root.log"; rm -f "$root.log"; echo "FAIL: cmake --install"; exit 1; }
rm -f "$root.log"
prefix="$root/usr"

[ -x "$prefix/bin/brindle" ] || fail "bin/brindle is missing or not executable"
entry="$prefix/share/applications/brindle.desktop"
if [ -f "$entry" ]; then
    desktop-file-validate "$entry" || fail "desktop-file-validate rejects $entry"
    grep -qx 'Exec=brindle' "$entry" || fail "the entry does not start brindle"
    grep -qx 'Icon=brindle' "$entry" || fail "the entry does not name the icon brindle"
    grep -qx 'Type=Application' "$entry" || fail "the entry is not an application"
else
    fail "share/applications/brindle.desktop is missing"
fi
for size in 32 48 256; do
    icon="$prefix/share/icons/hicolor/${size}x${size}/apps/brindle.png"
    if [ -f "$icon" ]; then
        # PNG signature, then the IHDR chunk's width and height (big-endian) at bytes 16-23.
        signature=$(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n')
        [ "$signature" = 89504e470d0a1a0a ] || fail "$icon is not a PNG"
        dimensions=$(od -An -tu1 -j16 -N8 "$icon" | awk '{print $3*256+$4 "x" $7*256+$8}')
        [ "$dimensions" = "${size}x${size}" ] || fail "$icon is $dimensions, not ${size}x${size}"
    else
        fail "hicolor ${size}x${size}/apps/brindle.png is missing"
    fi
done
# trevalon-cal, the command-line program, its manual page and its sync timer's units are no part of
# the simulated device.
simulated=$(find "$root" \( -path '*alsa*' -o -name '*trevalon*' \) ! -name trevalon-cal ! -name trevalon-cal.1 \
    ! -name 'trevalon-cal-sync.service' ! -name 'trevalon-cal-sync.timer' |
    sed "s|^$root||")
[ -z "$simulated" ] || fail "the default install carries the simulated device: $simulated"
[ "$failures" -eq 0 ] && echo "install: brindle, its desktop entry and icons in place"
exit $((failures > 0))
