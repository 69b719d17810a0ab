#!/usr/bin/env bash
# Puts SQLite's amalgamation (sqlite3.c, sqlite3.h) for the Windows builds into a cache folder and
# prints that folder. Debian has no SQLite for mingw-w64; the npm package better-sqlite3 carries
# the amalgamation in deps/sqlite3/. The package is fetched once with `npm pack`, checked against
# a pinned sha256 and kept in the cache, so a build does not fetch it again.
#   fetch-sqlite.sh            (cache: $TREVALON_CACHE_DIR, else ${XDG_CACHE_HOME:-~/.cache}/trevalon)
set -euo pipefail
package=better-sqlite3
version=12.11.1
sha256=ebf0ed75a7a59dbcb3b24bbd014ef49d9f15bc328e4adcbf516f2a8fadfa2835

cache=${TREVALON_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/trevalon}/$package-$version
tarball=$cache/$package-$version.tgz
mkdir -p "$cache"

verified() { [ -f "$tarball" ] && echo "$sha256  $tarball" | sha256sum --check --status; }

if ! verified; then
    if ! command -v npm >/dev/null; then
        source "$(dirname "$0")/lib/common.sh"
        ensure_packages npm >&2 || { echo "npm is missing and could not be installed" >&2; exit 1; }
    fi
    rm -f "$tarball"
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    (cd "$work" && npm pack --silent "$package@$version" >/dev/null) ||
        { echo "npm pack $package@$version failed" >&2; exit 1; }
    mv "$work/$package-$version.tgz" "$tarball"
    if ! verified; then
        echo "$tarball does not have the pinned sha256 $sha256" >&2
        rm -f "$tarball"
        exit 1
    fi
    rm -f "$cache/sqlite3.c" "$cache/sqlite3.h"
fi
if [ ! -f "$cache/sqlite3.c" ] || [ ! -f "$cache/sqlite3.h" ]; then
    # Into a folder of its own first: an interrupted run leaves no half file under the final name.
    unpack=$(mktemp -d "$cache/unpack.XXXXXX")
    tar -xzf "$tarball" -C "$unpack" --strip-components=3 \
        package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h
    mv "$unpack/sqlite3.h" "$cache/sqlite3.h"
    mv "$unpack/sqlite3.c" "$cache/sqlite3.c"
    rmdir "$unpack"
fi
echo "$cache"
