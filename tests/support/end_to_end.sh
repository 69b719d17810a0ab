# What the end-to-end scripts share (sourced): the failures, each said where it happens and again
# at the end, where a cut log still shows it, and the KEY=VALUE lines that an operator program
# prints of what the dialog shows.

failures=0
failure_lines=()

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
    failure_lines+=("$*")
}

# value KEY FILE: the value of the last KEY=... line (a Windows program's line end dropped).
value() { sed -n "s/^$1=//p" "$2" | tail -n 1 | tr -d '\r'; }

# one_of WANTED CANDIDATES...: whether WANTED is one of them.
one_of() {
    local wanted=$1
    shift
    for candidate in "$@"; do [ "$wanted" = "$candidate" ] && return 0; done
    return 1
}

# expect_line NAME FILE KEY VALUE: fails the run unless FILE says KEY=VALUE.
expect_line() {
    local got
    got=$(value "$3" "$2")
    [ "$got" = "$4" ] || fail "$1: $3 is \"$got\", expected \"$4\""
}

# finish_run TITLE DETAIL: the run's last lines and exit status (0 without failures).
finish_run() {
    echo
    if [ "$failures" -eq 0 ]; then
        echo "$1: passed${2:+ ($2)}"
        return 0
    fi
    echo "$1: $failures failures"
    printf '  %s\n' "${failure_lines[@]}"
    return 1
}
