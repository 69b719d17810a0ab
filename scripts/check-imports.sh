#!/usr/bin/env bash
# Checks that an import library imports exactly the ordinals of a module-definition file and
# imports nothing by name: every import lookup entry (.idata$4) carries the ordinal flag and no
# member holds a hint/name entry (.idata$6).
#   check-imports.sh IMPORT_LIBRARY DEF OBJDUMP
set -euo pipefail
library=$1
def=$2
objdump=$3

expected=$(grep -E '^[[:space:]]+[A-Za-z_0-9]+ @[0-9]+' "$def" | sed -E 's/.*@([0-9]+).*/\1/' | sort -n)

# One line per member and section: "MEMBER SECTION hexbytes...".
dump=$("$objdump" -s -j '.idata$4' -j '.idata$6' "$library" | awk '
    /file format/ { member = $1; sub(":$", "", member); next }
    /^Contents of section/ { section = $4; sub(":$", "", section); next }
    /^ [0-9a-f]+ / {
        line = ""
        for (i = 2; i <= 5 && $i ~ /^[0-9a-f]+$/; ++i) line = line $i
        bytes[member " " section] = bytes[member " " section] line
    }
    END { for (key in bytes) print key, bytes[key] }')

named=$(echo "$dump" | awk '$2 == ".idata$6" && $3 != ""')
if [ -n "$named" ]; then
    echo "$library imports by name:"
    echo "$named"
    exit 1
fi

# Each lookup entry is 4 bytes (PE32) or 8 bytes (PE32+), little-endian; the last byte holds the
# ordinal flag, the first two the ordinal. The all-zero entry ends the table.
actual=$(echo "$dump" | awk '$2 == ".idata$4" && $3 !~ /^0*$/ {
    hex = $3; size = length(hex) / 2
    flag = substr(hex, 2 * size - 1, 2)
    if (flag != "80") { print "unflagged:" hex; next }
    print substr(hex, 3, 2) substr(hex, 1, 2)
}' | while read -r ordinal; do
    case "$ordinal" in unflagged:*) echo "$ordinal" ;; *) echo $((16#$ordinal)) ;; esac
done | sort -n)

if [ "$expected" != "$actual" ]; then
    echo "Imports of $library differ from $def:"
    diff <(echo "$expected") <(echo "$actual") || true
    exit 1
fi
echo "Imports of $(basename "$library"): $(echo "$actual" | wc -l) ordinals, no names, as listed in $(basename "$def")."
