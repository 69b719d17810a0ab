#!/usr/bin/env bash
# Checks built Debian packages where they are built, without installing them:
#  - contents: every file and link matches a line of the package's in debian/package-contents;
#  - dependencies: every library an ELF file of a package records as NEEDED, and every library
#    debian/package-loads says it links or loads, belongs to a package its Depends names (or to
#    itself); a library it "links" is recorded as NEEDED, not carried as a copy;
#  - hardening: hardening-check passes on every ELF file (stack protector, fortify, relro,
#    bind now, PIE);
#  - no file names the folder the packages were built in (BUILT_IN), which would make them
#    differ from a build elsewhere.
#   check-packages.sh PACKAGES_DIR [SOURCE_DIR [BUILT_IN]]
# Prints each fault and "check-packages: N faults" last; exits 0 when there is none.
set -uo pipefail
dir=$1
source_dir=${2:-$(cd "$(dirname "$0")/.." && pwd)}
contents_file=$source_dir/debian/package-contents
loads_file=$source_dir/debian/package-loads
hardening_file=$source_dir/debian/hardening-check-options
built_in=${3:-}
faults=0
fault() { echo "FAIL: $*"; faults=$((faults + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# rows FILE: its lines without comments and blank lines.
rows() { sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$1"; }

# allowed PACKAGE PATH: PATH matches one of PACKAGE's patterns (a pattern's package may be one too).
allowed() {
    local package=$1 path=$2 owner pattern
    [[ $path == /usr/share/doc/"$package" || $path == /usr/share/doc/"$package"/* ]] && return 0
    while read -r owner pattern; do
        # shellcheck disable=SC2053 # the columns are patterns
        [[ $package == $owner && $path == $pattern ]] && return 0
    done < <(rows "$contents_file")
    return 1
}

# depends_on PACKAGE: the package names its Depends and Pre-Depends list (without versions).
depends_on() {
    { dpkg-deb -f "$1" Depends; dpkg-deb -f "$1" Pre-Depends; } | tr ',|' '\n\n' |
        sed -E 's/\(.*\)//; s/:[a-z0-9]+//; s/[[:space:]]//g' | sed '/^$/d' | sort -u
}

# elf_files ROOT: the regular files under ROOT that are ELF objects.
elf_files() {
    find "$1" -type f -print0 | while IFS= read -r -d '' file; do
        [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] && echo "$file"
    done
}

# hardening_options PATH: the options debian/hardening-check-options gives the installed PATH.
hardening_options() {
    local pattern option
    while read -r pattern option; do
        # shellcheck disable=SC2053 # the column is a pattern
        [[ $1 == $pattern ]] && echo "$option"
    done < <(rows "$hardening_file")
}

needed() { readelf -d "$1" 2>/dev/null | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p'; }

# system_provider SONAME: the installed package that holds the library SONAME.
system_provider() {
    local path candidate
    path=$(ldconfig -p | awk -v name="$1" '$1 == name { print $NF; exit }')
    [ -n "$path" ] || return 1
    for candidate in "$path" "${path#/usr}" "/usr$path" "$(readlink -f "$path")"; do
        dpkg -S "$candidate" 2>/dev/null | head -n 1 | sed -E 's/[:,].*//' && return 0
    done
    return 1
}

declare -A package_of_deb own_soname provider
for deb in "$dir"/*.deb; do
    package=$(dpkg-deb -f "$deb" Package)
    package_of_deb[$deb]=$package
    mkdir -p "$work/$package"
    dpkg-deb -x "$deb" "$work/$package"
    [[ $package == *-dbgsym ]] && continue  # its debug files name the libraries' sonames too
    while read -r file; do
        soname=$(readelf -d "$file" 2>/dev/null | sed -nE 's/.*\(SONAME\).*\[(.*)\]/\1/p')
        [ -n "$soname" ] && own_soname[$soname]=$package
    done < <(elf_files "$work/$package")
done
[ "${#package_of_deb[@]}" -gt 0 ] || { echo "check-packages: no packages in $dir" >&2; exit 1; }

# provider_of SONAME: one of the built packages, or the system's.
provider_of() {
    if [ -n "${own_soname[$1]:-}" ]; then echo "${own_soname[$1]}"; return 0; fi
    if [ -z "${provider[$1]+set}" ]; then provider[$1]=$(system_provider "$1" || true); fi
    [ -n "${provider[$1]}" ] && echo "${provider[$1]}"
}

for deb in "${!package_of_deb[@]}"; do
    package=${package_of_deb[$deb]}
    # Contents.
    while read -r path; do
        allowed "$package" "$path" || fault "$package holds $path, which debian/package-contents does not give it"
    done < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^[^.]*\./, ""); sub(/ -> .*/, ""); print }')
    if [ -n "$built_in" ]; then
        while IFS= read -r file; do
            fault "$package: ${file#"$work/$package"} names the build folder $built_in"
        done < <(grep -rlaF "$built_in" "$work/$package" 2>/dev/null)
    fi
    [[ $package == *-dbgsym ]] && continue

    # Dependencies.
    depends=$(depends_on "$deb")
    declare -A reached=()
    while read -r file; do
        while read -r soname; do reached[$soname]=needed; done < <(needed "$file")
        installed=${file#"$work/$package"}
        mapfile -t options < <(hardening_options "$installed")
        if ! hardening=$(hardening-check --quiet "${options[@]}" "$file" 2>&1); then
            fault "$package: hardening-check $installed: $(echo "$hardening" | tr '\n' ' ')"
        fi
    done < <(elf_files "$work/$package")
    while read -r owner how soname; do
        [ "$owner" = "$package" ] || continue
        if [ "$how" = links ] && [ "${reached[$soname]:-}" != needed ]; then
            fault "$package records no NEEDED $soname: it carries its own copy of the library"
        fi
        reached[$soname]=${reached[$soname]:-$how}
    done < <(rows "$loads_file")
    for soname in "${!reached[@]}"; do
        owner=$(provider_of "$soname") || { fault "$package: no package holds $soname"; continue; }
        [ "$owner" = "$package" ] && continue
        grep -qx "$owner" <<<"$depends" ||
            fault "$package reaches $soname (${reached[$soname]}) of $owner, but does not depend on $owner"
    done
    unset reached
done
echo "check-packages: $faults faults"
[ "$faults" -eq 0 ]
