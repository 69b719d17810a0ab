#!/usr/bin/env bash
# Builds the Windows installers with wixl into build/packages/, for x86_64 (from build/win64) and
# i686 (from build/win32):
#   brindle-VERSION-x64.msi, brindle-VERSION-x86.msi                      Brindle, Tessel, trevalon-cal
#   trevalon-asio-sim-VERSION-x64.msi, trevalon-asio-sim-VERSION-x86.msi  the simulated audio driver
# The programs are brought up to date first (only the targets packaged; a build folder that is
# not there yet is configured as the test command configures it). Installs what it needs.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
ensure_packages "${WINDOWS_PACKAGES[@]}" "${MSI_PACKAGES[@]}"

build=${TREVALON_BUILD_DIR:-$TREVALON_ROOT/build}
packages=$build/packages
sources=$TREVALON_ROOT/packaging/windows
version=$(trevalon_version)
packaged_targets="Brindle tessel trevalon-cal trevalon_asio_sim"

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
# The build logs only when something goes wrong.
for target in "win64 Ninja toolchain-mingw-x86_64.cmake" "win32 Unix-Makefiles toolchain-mingw-i686.cmake"; do
    read -r name generator toolchain <<<"$target"
    log=$packages/$name.build.log
    bring_up_to_date "$build/$name" "${generator/-/ }" "$toolchain" >"$log" 2>&1 ||
        { cat "$log"; echo "building the packaged programs in $build/$name failed" >&2; exit 1; }
done

# wixl takes source paths relative to the folder it runs in: the build folder.
cd "$build"
for arch in x64 x86; do
    if [ "$arch" = x64 ]; then tree=win64; else tree=win32; fi
    defines=(-a "$arch" -D Platform="$arch" -D Version="$version" -D BinDir="$tree/bin")
    rm -f "$packages/brindle-$version-$arch.msi" "$packages/trevalon-asio-sim-$version-$arch.msi"
    wixl "${defines[@]}" -D IconFile="$tree/resources/brindle.ico" \
        -o "$packages/brindle-$version-$arch.msi" "$sources/brindle.wxs"
    wixl "${defines[@]}" -o "$packages/trevalon-asio-sim-$version-$arch.msi" "$sources/trevalon-asio-sim.wxs"
done
echo "Windows installers in $packages:"
ls -1 "$packages"/*-"$version"-*.msi
