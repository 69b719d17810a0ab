#!/usr/bin/env bash
# Checks that includes point down: a file of a room includes only its own room and the rooms on
# lower lines of the README's list of rooms (under "Layout"). Ends at the first upward include,
# naming the file, the line and the two rooms.
#   check-includes.sh [SOURCE_ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
readme="$root/README.md"

# "3. `ui/`, `signal/`": every folder of a numbered line of the Layout section, with its number.
declare -A level=()
while IFS= read -r line; do
    number=${line%%.*}
    for room in $(grep -oE '`[a-z_]+/`' <<<"$line" | tr -d '`/'); do level[$room]=$number; done
done < <(awk '/^## Layout/ { inside = 1; next } /^## / { inside = 0 } inside && /^[0-9]+\. /' "$readme")
if [ "${#level[@]}" -eq 0 ]; then
    echo "check-includes: no list of rooms under \"## Layout\" in $readme" >&2
    exit 2
fi

checked=0
for room in "${!level[@]}"; do
    [ -d "$root/$room" ] || continue
    while IFS= read -r -d '' file; do
        while IFS=: read -r number target; do
            [ -n "${level[$target]:-}" ] || continue  # a system header or a file beside it
            if [ "$target" != "$room" ] && [ "${level[$target]}" -ge "${level[$room]}" ]; then
                echo "check-includes: ${file#"$root"/}:$number: $room/ includes $target/, which is not below it" >&2
                exit 1
            fi
        done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z_]+/' "$file" |
                 sed -E 's/^([0-9]+):.*"([a-z_]+)\/.*/\1:\2/')
        checked=$((checked + 1))
    done < <(find "$root/$room" \( -name '*.h' -o -name '*.cpp' -o -name '*.c' -o -name '*.inc' \) -print0)
done
echo "check-includes: $checked files, every include points down"
