#!/usr/bin/env bash
# The include-direction check: it passes on this tree, and on a small tree it passes includes that
# point down and stops at one that points up or sideways, naming the file and line.
#   include_direction_test.sh SOURCE_ROOT
set -uo pipefail
root=$1
check="$root/scripts/check-includes.sh"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

bash "$check" "$root" || fail "the tree itself has an include that does not point down"

fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/low" "$fixture/left" "$fixture/right" "$fixture/top/deep"
cat > "$fixture/README.md" <<'README'
## Layout
1. `low/`
2. `left/`, `right/`
3. `top/`
## Next
4. `low/`
README
printf '#include <vector>\n#include "low/a.h"\n' > "$fixture/low/a.h"
printf '#include "low/a.h"\n#include "unlisted/b.h"\n' > "$fixture/left/b.h"
printf '#include "low/a.h"\n' > "$fixture/right/c.h"
printf '#include "left/b.h"\n  #  include "right/c.h"\n' > "$fixture/top/deep/d.cpp"

# expect STATUS MESSAGE_PATTERN: runs the check on the fixture as it is now.
expect() {
    local want=$1 pattern=$2 output status
    output=$(bash "$check" "$fixture" 2>&1)
    status=$?
    [ "$status" -eq "$want" ] || fail "status $status, expected $want: $output"
    grep -qE -- "$pattern" <<<"$output" || fail "'$output' does not match '$pattern'"
}

expect 0 "4 files, every include points down"
printf '#include "top/deep/d.h"\n' >> "$fixture/low/a.h"
expect 1 "low/a.h:3: low/ includes top/"
sed -i '$d' "$fixture/low/a.h"
printf '\n#include "right/c.h"\n' >> "$fixture/left/b.h"
expect 1 "left/b.h:4: left/ includes right/"
sed -i '$d' "$fixture/left/b.h"
printf '# just a heading\n' > "$fixture/README.md"
expect 2 "no list of rooms"

[ "$failures" -eq 0 ] && echo "include direction: all cases passed"
exit $((failures > 0))
