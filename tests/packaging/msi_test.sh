#!/usr/bin/env bash
# The Windows installers as a user meets them. Both targets' packages are read back (msitools):
# exactly Brindle.exe, Tessel.dll and trevalon-cal.exe as staged from that target's build (stripped,
# no build path, each with its version information, its debug information kept beside) and the
# third-party notices, nothing of the simulated device, the Start-menu entry with the icon, the
# target's Program Files folder, the uninstall entry's help, about and contact fields, no
# component code in two packages. Signed with a throw-away certificate (openssl, osslsigncode),
# every binary in the packages and every package verifies. Then, under wine64 in a fresh prefix of its own: the x86_64
# package installed quietly (msiexec /i /qn), the simulated driver's package after it, Brindle.exe
# run from the install folder by brindle_probe through one DC offset measurement, the driver's
# registration compared with what the DLL's own DllRegisterServer writes, both removed again
# (msiexec /x): the install folder, the Start-menu entry, the uninstall entry and the driver's
# registration gone; a rebuild of the same version and a later version over an installed one
# replace it, a folder given at the first install is kept by the later one, and an earlier version
# over a later one is refused. The i686 packages are
# installed and removed the same way (in the 32-bit view of the registry), without running the
# program: this machine runs no 32-bit code.
#   msi_test.sh [BUILD_DIR]     (the packages from scripts/package-msi.sh in BUILD_DIR/packages)
# Prints "msi_test: N passed, M failed" last; exits 0 when nothing failed.
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$TREVALON_ROOT/tests/support/end_to_end.sh"
build=${1:-${TREVALON_BUILD_DIR:-$TREVALON_ROOT/build}}
build=$(cd "$build" && pwd)
packages=$build/packages
work=$packages/msi-test
version=$(trevalon_version) || exit 1
passed=0

# check DESCRIPTION COMMAND...: one check, counted.
check() {
    local description=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        fail "$description"
    fi
}

summary() {
    finish_run "Windows installers" "$work"
    local status=$?
    echo "msi_test: $passed passed, $failures failed"
    return $status
}

# table MSI TABLE: the table's rows, tab-separated, without msiinfo's three header lines.
table() { msiinfo export "$1" "$2" | tail -n +4 | tr -d '\r'; }
property() { table "$1" Property | awk -F'\t' -v name="$2" '$1 == name { print $2 }'; }

# same_lines EXPECTED ACTUAL: equal, or both shown.
same_lines() {
    [ "$1" = "$2" ] && return 0
    echo "expected:"; echo "$1" | sed 's/^/    /'
    echo "found:"; echo "$2" | sed 's/^/    /'
    return 1
}

# files_match MSI BIN NAMES...: the File table holds exactly NAMES, each the size of BIN's file of
# that name (so taken from that build, not from another target's), and the notices.
notices=$TREVALON_ROOT/packaging/windows/THIRD-PARTY-NOTICES.txt
files_match() {
    local msi=$1 bin=$2
    shift 2
    local expected="" name
    for name in "$@"; do
        [ -f "$bin/$name" ] || { echo "no $bin/$name"; return 1; }
        expected+="$name $(stat -c %s "$bin/$name")"$'\n'
    done
    expected+="THIRD-PARTY-NOTICES.txt $(stat -c %s "$notices")"$'\n'
    same_lines "$(printf '%s' "$expected" | sort)" "$(table "$msi" File | awk -F'\t' '{ print $3, $4 }' | sort)"
}

drive_c=$work/wineprefix/drive_c
class_id='{6E0F6A51-2B1D-4C8E-9A57-3D2C1B0A7101}'
# Where a target's package puts things: its Program Files folder and its view of the registry (a
# 32-bit program's HKLM\Software is Software\Wow6432Node on 64-bit Windows).
target_places() {
    if [ "$1" = x64 ]; then
        tree=win64 title="Brindle (64-bit)" program_files="Program Files" software='HKLM\Software'
        classes='HKCR\CLSID'
    else
        tree=win32 title=Brindle program_files="Program Files (x86)" software='HKLM\Software\Wow6432Node'
        classes='HKLM\Software\Classes\Wow6432Node\CLSID'
    fi
    product=$packages/brindle-$version-$1.msi
    simulator=$packages/trevalon-asio-sim-$version-$1.msi
    staged=$packages/windows-$1/bin tools=$([ "$1" = x64 ] && echo x86_64 || echo i686)-w64-mingw32
    install_dir="$drive_c/$program_files/Trevalon/Brindle"
    uninstall_key="$software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$(property "$product" ProductCode)"
    driver_key="$software\\ASIO\\XMOS USB Audio 2.0 (simulated Trevalon-200)"
    class_key="$classes\\$class_id"
}

# ---- The packages' tables, both targets ----

product_files=(Brindle.exe Tessel.dll trevalon-cal.exe)
shipped_files=("${product_files[@]}" TrevalonAsioSim.dll)

# version_info_is FILE: its version information names the project's version and the maker, and
# says what the file is.
version_info_is() {
    local info
    info=$(/usr/bin/python3 "$TREVALON_ROOT/tests/packaging/version_info.py" "$1") || return 1
    same_lines "fixed.FileVersion=$version.0|fixed.ProductVersion=$version.0|CompanyName=Trevalon|FileVersion=$version|OriginalFilename=$(basename "$1")|ProductVersion=$version" \
        "$(grep -E '^(fixed\.FileVersion|fixed\.ProductVersion|CompanyName|FileVersion|OriginalFilename|ProductVersion)=' <<<"$info" | paste -sd '|')" &&
        grep -qE '^FileDescription=.{10,}' <<<"$info"
}
# stripped FILE: no debug sections, no symbol table, no path of the build or the source in it.
stripped() {
    local sections
    sections=$("$tools-objdump" -h "$1" | awk '$2 ~ /^\.debug/ { print $2 }' | paste -sd ' ')
    [ -z "$sections" ] || { echo "debug sections: $sections"; return 1; }
    "$tools-objdump" -t "$1" | grep -q 'no symbols' || { echo "a symbol table"; return 1; }
    ! grep -aqF -e "$build" -e "$TREVALON_ROOT" "$1" || { echo "names the build's folder"; return 1; }
}
for row in "x64 ProgramFiles64Folder x64" "x86 ProgramFilesFolder Intel"; do
    read -r arch program_files_folder platform <<<"$row"
    target_places "$arch"
    for msi in "$product" "$simulator"; do
        [ -f "$msi" ] || { fail "no package $msi (scripts/package-msi.sh)"; continue 2; }
        check "$msi: version $version" [ "$(property "$msi" ProductVersion)" = "$version" ]
        check "$msi: for $platform" grep -q "^Template: $platform;" <(msiinfo suminfo "$msi")
        check "$msi: installs into $program_files_folder" \
            grep -q $'^TrevalonFolder\t'"$program_files_folder"$'\t' <(table "$msi" Directory)
    done
    check "$product: exactly the programs of $tree" files_match "$product" "$staged" "${product_files[@]}"
    for name in "${shipped_files[@]}"; do
        check "$arch $name: version information" version_info_is "$staged/$name"
        check "$arch $name: stripped" stripped "$staged/$name"
        check "$arch $name: its debug information kept beside" [ -s "$packages/windows-$arch/debug/$name.debug" ]
    done
    check "$product: the uninstall entry's help, about and contact" same_lines "ARPCONTACT ARPHELPLINK ARPURLINFOABOUT" \
        "$(table "$product" Property | awk -F'\t' '$1 ~ /^ARP(HELPLINK|URLINFOABOUT|CONTACT)$/ && $2 != "" { print $1 }' | sort | paste -sd ' ')"
    # Nothing of the simulated device: no driver registration, no COM class.
    check "$product: registers no driver" [ -z "$(table "$product" Registry | grep -iE 'ASIO|CLSID')" ]
    check "$product: a Start-menu entry for Brindle.exe with the icon" same_lines \
        "ProgramMenuFolder|$title|[#BrindleExe]|brindle.ico" \
        "$(table "$product" Shortcut | awk -F'\t' '{ print $2 "|" $3 "|" $5 "|" $9 }')"
    check "$product: the icon in the uninstall entry" [ "$(property "$product" ARPPRODUCTICON)" = brindle.ico ]
    check "$simulator: the driver alone" files_match "$simulator" "$staged" TrevalonAsioSim.dll
done

# A component code names one set of resources: a code that two packages share for different
# things is counted as one by Windows Installer, which then keeps one package's things when the
# other is removed.
component_codes() {
    local arch
    for arch in x64 x86; do
        table "$packages/brindle-$version-$arch.msi" Component
        table "$packages/trevalon-asio-sim-$version-$arch.msi" Component
    done | awk -F'\t' '{ print $2 }' | sort
}
check "no component code in two packages" same_lines "" "$(component_codes | uniq -d)"

# ---- Signed: every binary and every package, with a throw-away certificate ----

signing=$work/signing
rm -rf "$signing"
mkdir -p "$signing"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Trevalon test signing/O=Trevalon" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$signing/key.pem" -out "$signing/cert.pem" \
    >"$signing/openssl.log" 2>&1 || { cat "$signing/openssl.log"; fail "no throw-away certificate"; }
# verified FILE: osslsigncode finds a valid signature by the throw-away certificate.
verified() {
    osslsigncode verify -CAfile "$signing/cert.pem" -in "$1" >"$signing/verify.log" 2>&1 &&
        grep -q 'Signature verification: ok' "$signing/verify.log" && return 0
    tail -n 8 "$signing/verify.log"
    return 1
}
if TREVALON_SIGN_CERT=$signing/cert.pem TREVALON_SIGN_KEY=$signing/key.pem TREVALON_MSI_DIR=$signing/packages \
        TREVALON_BUILD_DIR=$build bash "$TREVALON_ROOT/scripts/package-msi.sh" >"$signing/package-msi.log" 2>&1; then
    for msi in "$signing"/packages/*.msi; do
        check "signed $(basename "$msi")" verified "$msi"
        rm -rf "$signing/extracted"
        mkdir -p "$signing/extracted"
        msiextract -C "$signing/extracted" "$msi" >/dev/null
        while IFS= read -r -d '' binary; do
            check "signed $(basename "$msi"): ${binary#"$signing/extracted/"}" verified "$binary"
        done < <(find "$signing/extracted" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
    done
    check "the unsigned packages are not signed" [ "$(osslsigncode verify -CAfile "$signing/cert.pem" \
        -in "$packages/brindle-$version-x64.msi" 2>&1 | grep -c 'Signature verification: ok')" = 0 ]
else
    cat "$signing/package-msi.log"
    fail "scripts/package-msi.sh with a certificate"
fi

# ---- Under wine64, in a fresh prefix: install, run, remove ----

probe=$build/win64/bin/brindle_probe.exe
# A test program, in no package: built here when the x86_64 build has not built it yet.
[ -f "$probe" ] || cmake --build "$build/win64" --target brindle_probe >"$packages/brindle_probe.build.log" 2>&1 ||
    { cat "$packages/brindle_probe.build.log"; fail "no $probe"; summary; exit 1; }
TREVALON_WINEPREFIX=$work/wineprefix
export TREVALON_WINEPREFIX
finish() {
    wait_for_wine_to_settle
    stop_virtual_display
}
trap finish EXIT
[ -d "$TREVALON_WINEPREFIX" ] && wait_for_wine_to_settle
rm -rf "$work"
mkdir -p "$work"
unset DISPLAY  # a display of its own
start_virtual_display || { fail "no virtual display"; summary; exit 1; }
prepare_wine_for_brindle >"$work/prefix.log" 2>&1 ||
    { cat "$work/prefix.log"; fail "wine prefix"; summary; exit 1; }

# readable_log FILE: Windows Installer's log as text (wine writes it in UTF-16 with a byte order
# mark, or in the ANSI code page), its lines ended the Unix way.
readable_log() {
    [ -f "$1" ] || { echo "(no log $1)"; return 0; }
    if [ "$(head -c 2 "$1" | od -An -tx1 | tr -d ' ')" = fffe ]; then
        iconv -f UTF-16 -t UTF-8 "$1"
    else
        iconv -f WINDOWS-1252 -t UTF-8 "$1"
    fi | tr -d '\r'
}
# run_msiexec NAME ARGS...: quietly, with Windows Installer's log in $work/NAME.log and wine's own
# output in $work/NAME.wine.log; its exit status.
run_msiexec() {
    local name=$1
    shift
    wine_step msiexec "$@" /qn /l*v "$(windows_path "$work/$name.log")" >"$work/$name.wine.log" 2>&1
}
# msiexec NAME ARGS...: run_msiexec that should succeed; on failure the log's end is shown.
msiexec() {
    local name=$1 status
    shift
    run_msiexec "$name" "$@"
    status=$?
    [ "$status" -eq 0 ] && return 0
    echo "msiexec $* exited with $status; the end of its log ($work/$name.log):"
    readable_log "$work/$name.log" | tail -n 30 | sed 's/^/    /'
    echo "wine said:"
    grep -v '^[0-9a-f]*:fixme:' "$work/$name.wine.log" | tail -n 10 | sed 's/^/    /'
    return 1
}
# key_values KEY: the values under KEY and its subkeys, one "key|name|type|data" line each
# (nothing when the key is not there).
key_values() {
    local listing
    # reg says that a key is not there on stdout, and fails.
    listing=$(wine_step reg query "$1" /s 2>/dev/null) || return 0
    tr -d '\r' <<<"$listing" |
        awk '/^HKEY_/ { key = $0; next } NF { sub(/^    /, ""); gsub(/    /, "|"); print key "|" $0 }'
}
# key_value KEY NAME: the data of the value NAME of KEY itself.
key_value() { wine_step reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v name="$2" '$1 == name { sub(/^ *[^ ]+ +[^ ]+ +/, ""); print }'; }
start_menu_entries() { find "$drive_c" -path "*/Start Menu/Programs/$1.lnk" 2>/dev/null; }

# install ARCH: the product's package, then the simulated driver's, as a user installs them.
install() {
    target_places "$1"
    check "$1: msiexec /i brindle" msiexec "install-$1" /i "$(windows_path "$product")"
    local name
    for name in "${product_files[@]}"; do
        check "$1: installed $name is the staged one" cmp -s "$install_dir/$name" "$staged/$name"
    done
    check "$1: nothing but the programs and the notices in the install folder" same_lines \
        "$(printf '%s\n' "${product_files[@]}" THIRD-PARTY-NOTICES.txt | sort)" "$(ls -1 "$install_dir" 2>/dev/null | sort)"
    local field
    for field in HelpLink URLInfoAbout Contact; do
        check "$1: the uninstall entry has its $field" [ -n "$(key_value "$uninstall_key" "$field")" ]
    done
    check "$1: a Start-menu entry" [ -n "$(start_menu_entries "$title")" ]
    check "$1: the uninstall entry names $title" [ "$(key_value "$uninstall_key" DisplayName)" = "$title" ]
    check "$1: the uninstall entry has the version" [ "$(key_value "$uninstall_key" DisplayVersion)" = "$version" ]
    check "$1: no driver before the simulator's package" [ -z "$(key_values "$driver_key")" ]

    check "$1: msiexec /i trevalon-asio-sim" msiexec "install-sim-$1" /i "$(windows_path "$simulator")"
    check "$1: the driver registered in the target's view of the registry" \
        grep -q "|CLSID|REG_SZ|$class_id\$" <(key_values "$driver_key")
    check "$1: its COM class names the installed DLL" \
        grep -qF "\\InprocServer32|(Default)|REG_SZ|C:\\$program_files\\Trevalon\\Simulated ASIO driver\\TrevalonAsioSim.dll" \
        <(key_values "$class_key")
}

# remove ARCH: the simulated driver's package, then the product's; nothing of either is left.
remove() {
    target_places "$1"
    check "$1: msiexec /x trevalon-asio-sim" msiexec "remove-sim-$1" /x "$(windows_path "$simulator")"
    check "$1: the driver's registration is gone" [ -z "$(key_values "$driver_key"; key_values "$class_key")" ]
    check "$1: the driver's folder is gone" [ ! -e "$drive_c/$program_files/Trevalon/Simulated ASIO driver" ]
    check "$1: msiexec /x brindle" msiexec "remove-$1" /x "$(windows_path "$product")"
    check "$1: the install folder is gone" [ ! -e "$install_dir" ]
    check "$1: the maker's folder is gone" [ ! -e "$drive_c/$program_files/Trevalon" ]
    check "$1: the Start-menu entry is gone" [ -z "$(start_menu_entries "$title")" ]
    check "$1: the uninstall entry is gone" [ -z "$(key_values "$uninstall_key")" ]
    check "$1: nothing left under $software\\Trevalon" [ -z "$(key_values "$software\\Trevalon")" ]
}

install x64
by_package=$(key_values "$driver_key"; key_values "$class_key")

# The installed Brindle.exe, started by the probe from the install folder, finds the simulated
# driver as a real one (under SOFTWARE\ASIO, created through COM) and measures its offsets.
use_simulated_hardware "$work/brindle-state.bin"
wait_for_wine_to_settle  # the next wine server sees this display
"$TREVALON_ROOT/scripts/wine-run.sh" "$probe" --program 'C:\Program Files\Trevalon\Brindle\Brindle.exe' measure \
    >"$work/measure.out" 2>"$work/measure.err"
probe_status=$?
cat "$work/measure.out"
said=$(grep -m 3 -E 'brindle_probe:|Tessel:' "$work/measure.err" | tr -d '\r')
check "x64: the probe measured (exit $probe_status${said:+: $said})" [ "$probe_status" -eq 0 ]
left=$(value offset.left "$work/measure.out")
right=$(value offset.right "$work/measure.out")
check "x64: left offset \"$left\" is the simulated driver's" one_of "$left" -1200 -1199
check "x64: right offset \"$right\" is the simulated driver's" one_of "$right" 3399 3400

# What the DLL's own registration writes, over the package's: the same keys and values.
check "x64: regsvr32 of the installed driver" \
    wine_step regsvr32 /s 'C:\Program Files\Trevalon\Simulated ASIO driver\TrevalonAsioSim.dll'
check "x64: the package registers the driver as the DLL itself does" same_lines \
    "$(key_values "$driver_key"; key_values "$class_key")" "$by_package"
remove x64

# packages_of VERSION DIR: all four packages of VERSION in DIR, built from the same staged programs.
packages_of() {
    TREVALON_MSI_VERSION=$1 TREVALON_MSI_DIR=$2 TREVALON_BUILD_DIR=$build \
        bash "$TREVALON_ROOT/scripts/package-msi.sh" >"$2.log" 2>&1 || { cat "$2.log"; return 1; }
}
# uninstall_key_of MSI: where its uninstall entry is (x64).
uninstall_key_of() { echo "$software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$(property "$1" ProductCode)"; }
uninstall_entries() { key_values "$software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" | grep -c "|DisplayName|REG_SZ|$title\$"; }

target_places x64
later=$(awk -F. -v OFS=. '{ $NF = $NF + 1; print }' <<<"$version")
check "x64: packages of $version rebuilt" packages_of "$version" "$work/rebuilt"
check "x64: packages of $later" packages_of "$later" "$work/later"
rebuilt_product=$work/rebuilt/brindle-$version-x64.msi
later_product=$work/later/brindle-$later-x64.msi
check "x64: the rebuild has a product code of its own" \
    [ "$(property "$rebuilt_product" ProductCode)" != "$(property "$product" ProductCode)" ]

# A rebuild of the same version replaces the installed one: one entry in the list of programs.
check "x64: msiexec /i brindle $version" msiexec install-again /i "$(windows_path "$product")"
check "x64: msiexec /i the rebuilt brindle $version over it" msiexec reinstall /i "$(windows_path "$rebuilt_product")"
check "x64: the first build's uninstall entry is gone" [ -z "$(key_values "$uninstall_key")" ]
check "x64: the rebuild's uninstall entry is there" \
    [ "$(key_value "$(uninstall_key_of "$rebuilt_product")" DisplayVersion)" = "$version" ]
check "x64: one $title in the list of programs" [ "$(uninstall_entries)" = 1 ]
check "x64: msiexec /x the rebuilt brindle" msiexec remove-rebuilt /x "$(windows_path "$rebuilt_product")"

# A folder given at the first install is kept by an upgrade that names none; a later version
# replaces the earlier one; an earlier version over a later one is refused and changes nothing.
custom_dir="$drive_c/Calibration/Brindle"
check "x64: msiexec /i brindle $version INSTALLDIR=C:\\Calibration\\Brindle" \
    msiexec install-custom /i "$(windows_path "$product")" 'INSTALLDIR=C:\Calibration\Brindle'
check "x64: installed into the folder given" [ -f "$custom_dir/Brindle.exe" ]
check "x64: msiexec /i brindle $later over it" msiexec upgrade /i "$(windows_path "$later_product")"
check "x64: $version's uninstall entry is gone" [ -z "$(key_values "$uninstall_key")" ]
check "x64: the uninstall entry is $later's" [ "$(key_value "$(uninstall_key_of "$later_product")" DisplayVersion)" = "$later" ]
check "x64: $later installed into the folder given before" [ -f "$custom_dir/Brindle.exe" ]
check "x64: nothing in Program Files" [ ! -e "$install_dir" ]
run_msiexec downgrade /i "$(windows_path "$product")"
downgrade_status=$?
check "x64: msiexec /i brindle $version over $later is refused (exit $downgrade_status)" [ "$downgrade_status" -ne 0 ]
# wine's installer does not write the condition's message to the log: the detection is checked there
# and the message in the package.
check "x64: the refusal is the downgrade's" grep -q '^Property(S): WIX_DOWNGRADE_DETECTED = {' <(readable_log "$work/downgrade.log")
check "x64: the refusal says why" same_lines $'NOT WIX_DOWNGRADE_DETECTED\tA newer version of Brindle is already installed.' \
    "$(table "$product" LaunchCondition)"
check "x64: $later still installed" [ "$(key_value "$(uninstall_key_of "$later_product")" DisplayVersion)" = "$later" ]
check "x64: msiexec /x brindle $later" msiexec remove-later /x "$(windows_path "$later_product")"
check "x64: the folder given is gone" [ ! -e "$custom_dir" ]
check "x64: nothing of $later left in the registry" [ -z "$(key_values "$software\\Trevalon")" ]
check "x64: nothing of $later left in Program Files" [ ! -e "$drive_c/$program_files/Trevalon" ]

# The i686 packages: wine64's msiexec installs them without running 32-bit code.
install x86
remove x86

summary
