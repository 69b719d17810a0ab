#!/usr/bin/env bash
# Checks a built Windows program's import table: from DLL it imports exactly the ordinals of a
# module-definition file (but for the ordinals listed after OBJDUMP, which the program does not
# use), each by ordinal and none by name.
#   check-program-imports.sh PROGRAM DLL DEF OBJDUMP [UNUSED_ORDINAL...]
set -euo pipefail
program=$1
dll=$2
def=$3
objdump=$4
shift 4
unused=" $* "

expected=$(grep -E '^[[:space:]]+[A-Za-z_0-9]+ @[0-9]+' "$def" | sed -E 's/.*@([0-9]+).*/\1/' |
    while read -r ordinal; do [[ "$unused" == *" $ordinal "* ]] || echo "$ordinal"; done | sort -n)

# The DLL's block of the import table: "vma: Hint/Ord Member-Name Bound-To", then one line per
# import; an import by ordinal has the ordinal flag in its lookup entry and no member name.
entries=$("$objdump" -p "$program" | awk -v dll="$dll" '
    $1 == "DLL" && $2 == "Name:" { inside = (tolower($3) == tolower(dll)); header = 0; next }
    inside && /vma:/ { header = 1; next }
    inside && header && NF == 0 { inside = 0; next }
    inside && header { print $1, $2, $3 }')
if [ -z "$entries" ]; then
    echo "$program imports nothing from $dll"
    exit 1
fi
by_name=$(echo "$entries" | awk '$1 !~ /^8/ || $3 != "<none>"')
if [ -n "$by_name" ]; then
    echo "$program imports from $dll by name:"
    echo "$by_name"
    exit 1
fi
# The ordinal is the low word of the lookup entry (the Hint/Ord column is hexadecimal for PE32+
# and decimal for PE32).
actual=$(echo "$entries" | while read -r entry _ _; do echo $((16#${entry: -4})); done | sort -n)
if [ "$expected" != "$actual" ]; then
    echo "Imports of $program from $dll differ from $def:"
    diff <(echo "$expected") <(echo "$actual") || true
    exit 1
fi
echo "$(basename "$program") imports $(echo "$actual" | wc -l) ordinals from $dll, none by name."
