#!/usr/bin/env bash
# Builds the Debian packages into build/packages/ (TREVALON_BUILD_DIR moves build/): libtessel1,
# libtessel-common, libtessel-dev, trevalon-cal, brindle, python3-trevalon and trevalon-simulator,
# with dpkg-buildpackage from debian/ and Debian's build flags, then checks them: lintian (errors
# and warnings fail the build), each package's contents and dependencies and the hardening of its
# programs (scripts/check-packages.sh), the AppStream entries (appstreamcli validate --pedantic).
# The source is copied to build/deb-source first, so the work tree gets none of the build's files;
# the programs' --version names the tree's revision, "+dirty" when it has changes. DEB_BUILD_OPTIONS
# goes to the build (nocheck: without the unit tests that run in it). The Windows installers in
# build/packages/ are left as they are.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
ensure_packages "${NATIVE_PACKAGES[@]}" "${PACKAGING_PACKAGES[@]}"

build=${TREVALON_BUILD_DIR:-$TREVALON_ROOT/build}
source_copy="$build/deb-source"
out="$build/packages"
version=$(trevalon_version)
bash "$TREVALON_ROOT/scripts/check-version.sh" "$TREVALON_ROOT" "$version"
TREVALON_REVISION=$(bash "$TREVALON_ROOT/scripts/revision.sh" "$TREVALON_ROOT")
export TREVALON_REVISION
echo "Building $version${TREVALON_REVISION}"

# A fresh copy of the tracked and new files.
rm -rf "$source_copy"
mkdir -p "$source_copy"
git -C "$TREVALON_ROOT" ls-files -z --cached --others --exclude-standard |
    (cd "$TREVALON_ROOT" && xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh) |
    tar -C "$TREVALON_ROOT" --null -T - -cf - | tar -C "$source_copy" -xf -

mkdir -p "$out"
rm -f "$out"/*.deb "$out"/trevalon_*.buildinfo "$out"/trevalon_*.changes "$out/build.log" "$out/lintian.log"
# Debian's python3 for pybuild, not one that PATH may put first; no ccache in a distribution's build.
(cd "$source_copy" &&
    PATH=/usr/sbin:/usr/bin:/sbin:/bin DEB_BUILD_OPTIONS="parallel=${TREVALON_JOBS:-2} ${DEB_BUILD_OPTIONS:-}" \
        dpkg-buildpackage -b --no-sign) >"$out/build.log" 2>&1 ||
    { tail -n 60 "$out/build.log"; echo "dpkg-buildpackage failed (whole log: $out/build.log)" >&2; exit 1; }
# dpkg-buildpackage leaves its results beside the source.
mv "$build"/*_"${version}"_*.deb "$build"/trevalon_"${version}"_*.buildinfo \
    "$build"/trevalon_"${version}"_*.changes "$out/"
grep -E '^[0-9]+% tests passed|^Total Test time' "$out/build.log" || echo "(the build ran no tests)"

# lintian: errors and warnings fail the build (debian/*.lintian-overrides say why any stays).
lintian --fail-on error,warning --tag-display-limit 0 "$out"/trevalon_"${version}"_*.changes | tee "$out/lintian.log"
bash "$TREVALON_ROOT/scripts/check-packages.sh" "$out" "$TREVALON_ROOT" "$source_copy"
for entry in "$TREVALON_ROOT"/debian/*.metainfo.xml; do
    appstreamcli validate --pedantic --no-net "$entry" >/dev/null ||
        { appstreamcli validate --pedantic --no-net "$entry"; echo "$entry is not valid" >&2; exit 1; }
done
echo "Packages in $out:"
(cd "$out" && ls -1 ./*.deb)
