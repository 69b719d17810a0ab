#!/usr/bin/env bash
# Runs a Windows x86_64 program under wine64 in a prefix of the build's own.
# The 32-bit loader (/usr/bin/wine) cannot run on this kernel, so wine64 is called directly.
set -euo pipefail
wine64=/usr/lib/wine/wine64
export WINELOADER="$wine64"
# TREVALON_WINEDEBUG picks wine's debug channels (-all,warn+debugstr shows 8-bit debug output).
export WINEDEBUG="${TREVALON_WINEDEBUG:--all}"
export WINEPREFIX="${TREVALON_WINEPREFIX:?set TREVALON_WINEPREFIX to a wine prefix of this build}"
exec "$wine64" "$@"
