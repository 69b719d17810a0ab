#!/usr/bin/env bash
# On 32-bit Windows the library's __stdcall functions carry their argument size in their symbol
# names (_EnumUSBHIDDevices@16). Writes a module-definition file whose names are decorated as the
# compiled objects have them, so that the linker (with --kill-at) exports the plain names and the
# import library resolves the decorated ones.
#   decorate-def.sh NM SOURCE_DEF OUTPUT_DEF OBJECT...
set -euo pipefail
nm=$1
source_def=$2
output_def=$3
shift 3
symbols=$("$nm" --defined-only "$@" | awk '$2 == "T" { print $3 }' | sort -u)
{
    echo "; Generated from $(basename "$source_def") with the stdcall decorations of the objects."
    while IFS= read -r line; do
        if [[ $line =~ ^([[:space:]]+)([A-Za-z_0-9]+)\ (@[0-9]+)(\ NONAME)?$ ]]; then
            name=${BASH_REMATCH[2]}
            decorated=$(echo "$symbols" | grep -E "^_${name}@[0-9]+$" | head -n 1 || true)
            if [ -n "$decorated" ]; then name=${decorated#_}; fi
            echo "${BASH_REMATCH[1]}${name} ${BASH_REMATCH[3]}${BASH_REMATCH[4]}"
        else
            echo "$line"
        fi
    done <"$source_def"
} >"$output_def"
