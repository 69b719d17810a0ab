#!/usr/bin/env bash
# Builds the Windows installers with wixl into build/packages/, for x86_64 (from build/win64) and
# i686 (from build/win32):
#   brindle-VERSION-x64.msi, brindle-VERSION-x86.msi                      Brindle, Tessel, trevalon-cal
#   trevalon-asio-sim-VERSION-x64.msi, trevalon-asio-sim-VERSION-x86.msi  the simulated audio driver
# The programs are brought up to date first (only the targets packaged; a build folder that is
# not there yet is configured as the test command configures it). What the packages ship is
# staged in packages/windows-ARCH/bin: stripped, their debug information kept beside in
# packages/windows-ARCH/debug (NAME.debug, linked from the binary, not shipped). With
# TREVALON_SIGN_CERT and TREVALON_SIGN_KEY (scripts/sign-windows.sh) every binary and installer is
# signed. TREVALON_MSI_DIR puts the installers and the staging elsewhere. Installs what it needs.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
ensure_packages "${WINDOWS_PACKAGES[@]}" "${MSI_PACKAGES[@]}"

build=${TREVALON_BUILD_DIR:-$TREVALON_ROOT/build}
packages=${TREVALON_MSI_DIR:-$build/packages}
sources=$TREVALON_ROOT/packaging/windows
# TREVALON_MSI_VERSION: another version for the installers (the test's later and earlier packages).
version=${TREVALON_MSI_VERSION:-$(trevalon_version)}
upgrade_below=$(awk -F. -v OFS=. '{ $3 = $3 + 1; print $1, $2, $3 }' <<<"$version")
packaged_targets="Brindle tessel trevalon-cal trevalon_asio_sim"
shipped=(Brindle.exe Tessel.dll trevalon-cal.exe TrevalonAsioSim.dll)
signing=${TREVALON_SIGN_CERT:+yes}

# bring_up_to_date DIR GENERATOR TOOLCHAIN: the packaged targets of one Windows build.
bring_up_to_date() {
    local dir=$1 generator=$2 toolchain=$3
    if [ -f "$dir/CMakeCache.txt" ]; then
        # shellcheck disable=SC2086 # the targets are words
        cmake --build "$dir" -j "${TREVALON_JOBS:-2}" --target $packaged_targets
    else
        TREVALON_GENERATOR=$generator TREVALON_BUILD_TARGET=$packaged_targets \
            configure_and_build "$dir" -DCMAKE_TOOLCHAIN_FILE="$TREVALON_ROOT/cmake/$toolchain"
    fi
}

mkdir -p "$packages"
packages=$(cd "$packages" && pwd)
# The build logs only when something goes wrong.
for target in "win64 Ninja toolchain-mingw-x86_64.cmake" "win32 Unix-Makefiles toolchain-mingw-i686.cmake"; do
    read -r name generator toolchain <<<"$target"
    log=$packages/$name.build.log
    bring_up_to_date "$build/$name" "${generator/-/ }" "$toolchain" >"$log" 2>&1 ||
        { cat "$log"; echo "building the packaged programs in $build/$name failed" >&2; exit 1; }
done

# stage ARCH TREE TOOL_PREFIX: the shipped binaries of build TREE, stripped (the debug information
# and the symbol tables of the statically linked runtime, with the build's paths), in
# windows-ARCH/bin; signed when a certificate is given.
stage() {
    local arch=$1 tree=$2 tools=$3 name
    local bin=$packages/windows-$arch/bin debug=$packages/windows-$arch/debug
    rm -rf "$bin" "$debug"
    mkdir -p "$bin" "$debug"
    for name in "${shipped[@]}"; do
        cp "$build/$tree/bin/$name" "$bin/$name"
        "$tools-objcopy" --only-keep-debug "$bin/$name" "$debug/$name.debug"
        "$tools-strip" --strip-all "$bin/$name"
        (cd "$debug" && "$tools-objcopy" --add-gnu-debuglink="$name.debug" "$bin/$name")
    done
    [ -n "$signing" ] && bash "$TREVALON_ROOT/scripts/sign-windows.sh" "${shipped[@]/#/$bin/}"
    return 0
}

# wixl takes source paths relative to the folder it runs in (the build folder), never absolute ones.
cd "$build"
relative() { realpath -m --relative-to="$build" "$1"; }
for arch in x64 x86; do
    if [ "$arch" = x64 ]; then tree=win64 tools=x86_64-w64-mingw32; else tree=win32 tools=i686-w64-mingw32; fi
    stage "$arch" "$tree" "$tools"
    defines=(-a "$arch" -D Platform="$arch" -D Version="$version" -D UpgradeBelow="$upgrade_below" -D BinDir="$(relative "$packages/windows-$arch/bin")"
             -D NoticeFile="$(relative "$sources/THIRD-PARTY-NOTICES.txt")")
    product=$packages/brindle-$version-$arch.msi simulator=$packages/trevalon-asio-sim-$version-$arch.msi
    rm -f "$product" "$simulator"
    wixl "${defines[@]}" -D IconFile="$tree/resources/brindle.ico" -o "$product" "$sources/brindle.wxs"
    wixl "${defines[@]}" -o "$simulator" "$sources/trevalon-asio-sim.wxs"
    [ -n "$signing" ] && bash "$TREVALON_ROOT/scripts/sign-windows.sh" "$product" "$simulator"
done
echo "Windows installers in $packages${signing:+ (signed)}:"
ls -1 "$packages"/*-"$version"-*.msi
