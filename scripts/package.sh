#!/usr/bin/env bash
# Builds the Debian packages into build/packages/ (TREVALON_BUILD_DIR moves build/): libtessel1,
# libtessel-dev, trevalon-cal, brindle, python3-trevalon and trevalon-simulator, with
# dpkg-buildpackage from debian/, then checks them with lintian (errors fail the build).
# The source is copied to build/deb-source first, so the work tree gets none of the build's files;
# the CMake build inside it (build/deb-source/build/deb) is kept from run to run, and lies as deep
# below its source as build/native does, so ccache serves it the native build's compiles.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
ensure_packages "${NATIVE_PACKAGES[@]}" "${PACKAGING_PACKAGES[@]}"

build=${TREVALON_BUILD_DIR:-$TREVALON_ROOT/build}
source_copy="$build/deb-source"
out="$build/packages"
version=$(trevalon_version)
bash "$TREVALON_ROOT/scripts/check-version.sh" "$TREVALON_ROOT" "$version"

# A fresh copy of the tracked and new files, with their times, so that the kept build sees only
# what changed. Its build/ folder is the CMake build's.
mkdir -p "$source_copy"
find "$source_copy" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
git -C "$TREVALON_ROOT" ls-files -z --cached --others --exclude-standard |
    (cd "$TREVALON_ROOT" && xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh) |
    tar -C "$TREVALON_ROOT" --null -T - -cf - | tar -C "$source_copy" -xf -

rm -rf "$out"
mkdir -p "$out"
# Debian's python3 for pybuild, not one that PATH may put first.
(cd "$source_copy" &&
    PATH=/usr/sbin:/usr/bin:/sbin:/bin DEB_BUILD_OPTIONS="parallel=${TREVALON_JOBS:-2} ${DEB_BUILD_OPTIONS:-}" \
        dpkg-buildpackage -b --no-sign) >"$out/build.log" 2>&1 ||
    { tail -n 60 "$out/build.log"; echo "dpkg-buildpackage failed (whole log: $out/build.log)" >&2; exit 1; }
# dpkg-buildpackage leaves its results beside the source.
mv "$build"/*_"${version}"_*.deb "$build"/trevalon_"${version}"_*.buildinfo \
    "$build"/trevalon_"${version}"_*.changes "$out/"

# lintian: errors fail the build; warnings are shown (debian/*.lintian-overrides say why any stays).
lintian --fail-on error --tag-display-limit 0 "$out"/trevalon_"${version}"_*.changes | tee "$out/lintian.log"
echo "Packages in $out:"
(cd "$out" && ls -1 ./*.deb)
