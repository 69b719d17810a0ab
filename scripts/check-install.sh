#!/usr/bin/env bash
# Installs the build into a staging prefix and checks what arrived:
#   check-install.sh BUILD_DIR STAGE_DIR C_COMPILER LIBDIR RULES_DIR VERSION [SANITIZERS]
# (VERSION: the library's, the project version; a sanitized library needs its runtime in the test program too)
set -euo pipefail
build=$1 stage=$2 cc=$3 libdir=$4 rules=$5 version=$6 sanitize=${7:-}
rm -rf "$stage"
# The library's own component: what a program that uses it needs, and nothing of the programs.
cmake --install "$build" --component tessel --prefix "$stage/prefix" >/dev/null
prefix="$stage/prefix"
fail() { echo "install check: $*" >&2; exit 1; }
others=$(cd "$prefix" && find . -type f -o -type l | grep -vE "^\./($libdir/libtessel\.so|$libdir/pkgconfig/tessel\.pc$|include/tessel/|$rules/70-tessel\.rules$)" || true)
[ -z "$others" ] || fail "the component tessel installs files of others: $others"

# The library under its full version, its soname (the major version) and the linker's name.
lib="$prefix/$libdir"
soname="libtessel.so.${version%%.*}"
[ -f "$lib/libtessel.so.$version" ] && [ ! -L "$lib/libtessel.so.$version" ] ||
    fail "no $libdir/libtessel.so.$version"
for link in "$soname" libtessel.so; do
    [ -L "$lib/$link" ] && [ "$(readlink -f "$lib/$link")" = "$(readlink -f "$lib/libtessel.so.$version")" ] ||
        fail "$libdir/$link is not a link to libtessel.so.$version"
done
readelf -d "$lib/libtessel.so.$version" | grep "(SONAME).*\[$soname\]" >/dev/null ||
    fail "the library's soname is not $soname"
[ -f "$prefix/include/tessel/tessel.h" ] || fail "no include/tessel/tessel.h"
[ -f "$prefix/include/tessel/platform/api.h" ] || fail "no include/tessel/platform/api.h"
pc="$prefix/$libdir/pkgconfig/tessel.pc"
[ -f "$pc" ] || fail "no $libdir/pkgconfig/tessel.pc"
grep -qx "prefix=$prefix" "$pc" || fail "tessel.pc names another prefix: $(grep '^prefix=' "$pc")"
grep -qx "Version: $version" "$pc" || fail "tessel.pc names another version: $(grep '^Version:' "$pc")"
rule="$prefix/$rules/70-tessel.rules"
[ -f "$rule" ] || fail "no $rules/70-tessel.rules"
grep -q 'SUBSYSTEM=="hidraw", ATTRS{idVendor}=="20b1", ATTRS{idProduct}=="2027", TAG+="uaccess"' "$rule" ||
    fail "the udev rule does not give the user the Trevalon-200's hidraw nodes"

# A program of the library's users, in C, found and linked through pkg-config only. The header
# is held to C89 (the oldest C a user may write), pedantic.
cat >"$stage/user.c" <<'PROGRAM'
#include <tessel/tessel.h>
int main(void) {
    uint32_t found = EnumUSBHIDDevices(TESSEL_VENDOR_ID, TESSEL_PRODUCT_ID, 0, 0);
    const char* text = GetErrorText(TESSEL_ERROR_NO_CONNECTION);
    return (int)(found > 256u) + (int)(TesselGetLastError() != TESSEL_ERROR_SUCCESS) + (int)(text[0] == 0);
}
PROGRAM
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
# shellcheck disable=SC2046
extra=()
[ -n "$sanitize" ] && extra=("-fsanitize=$sanitize")
"$cc" -std=c89 -pedantic -Wall -Wextra -Werror "${extra[@]}" -o "$stage/user" "$stage/user.c" \
    $(pkg-config --cflags --libs tessel) ||
    fail "a C89 program does not build against the installed header and library"
readelf -d "$stage/user" | grep "(NEEDED).*\[$soname\]" >/dev/null || fail "the program does not record $soname"
LD_LIBRARY_PATH="$lib" "$stage/user" || fail "the installed library does not run"
echo "install check: passed"
