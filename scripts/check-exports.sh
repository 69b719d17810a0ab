#!/usr/bin/env bash
# Checks that a built Tessel exports exactly the functions of tessel.def: on Windows each by its
# name and at its ordinal (read from the PE export table), on Linux by name.
#   check-exports.sh BINARY tessel.def [objdump]
set -euo pipefail
binary=$1
def=$2
objdump=${3:-objdump}

expected=$(grep -E '^[[:space:]]+[A-Za-z_0-9]+ @[0-9]+' "$def" | awk '{sub("@", "", $2); print $2, $1}' | sort -n)
case "$binary" in
*.dll)
    actual=$("$objdump" -p "$binary" | awk '
        /Export Address Table -- Ordinal Base/ { base = $NF }
        /\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
        names && /^[[:space:]]*\[/ { gsub(/[][]/, " "); print $1 + base, $2; next }
        names && NF == 0 { names = 0 }' | sort -n)
    ;;
*)
    expected=$(echo "$expected" | awk '{print $2}' | sort)
    actual=$(nm -D --defined-only "$binary" | awk '{print $3}' | sort)
    ;;
esac

if [ "$expected" != "$actual" ]; then
    echo "Exports of $binary differ from $def:"
    diff <(echo "$expected") <(echo "$actual") || true
    exit 1
fi
echo "Exports of $(basename "$binary"): $(echo "$actual" | wc -l) functions, as listed in $(basename "$def")."
