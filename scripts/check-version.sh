#!/usr/bin/env bash
# The project's version (project() in CMakeLists.txt) is repeated where it cannot be read from
# there: the Python package's metadata and module, the Debian packages' changelog and Brindle's
# AppStream entry (its newest release).
#   check-version.sh SOURCE_DIR VERSION
set -uo pipefail
root=$1 version=$2
failures=0
check() {
    local where=$1 found=$2
    if [ "$found" != "$version" ]; then
        echo "FAIL: $where says '${found}', the project is $version"
        failures=$((failures + 1))
    fi
}
check python/pyproject.toml "$(sed -nE 's/^version = "([^"]*)"$/\1/p' "$root/python/pyproject.toml")"
check python/trevalon/__init__.py "$(sed -nE 's/^__version__ = "([^"]*)"$/\1/p' "$root/python/trevalon/__init__.py")"
# The first entry is the newest; a native package's version has no Debian revision.
check debian/changelog "$(sed -nE '1s/^[a-z0-9.+-]+ \(([^)]*)\).*/\1/p' "$root/debian/changelog")"
check debian/org.trevalon.brindle.metainfo.xml \
    "$(sed -nE 's/.*<release version="([^"]*)".*/\1/p' "$root/debian/org.trevalon.brindle.metainfo.xml" | head -n 1)"
[ "$failures" -eq 0 ] && echo "version $version everywhere"
exit $((failures > 0))
