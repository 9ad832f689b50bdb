# Shared by scripts/test, scripts/run and scripts/package: package installation. Source it, don't
# run it.

cw_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

cw_as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

# The package names of a list, one a line: those of the named groups ("[build]", "[run]", ...),
# or all of them when no group is named. Names before the first group line belong to every group.
cw_list_packages() {
    local list=$1
    shift
    awk -v wanted=" $* " '
        /^[[:space:]]*(#|$)/ { next }
        /^\[[a-z]+\]$/ { group = substr($0, 2, length($0) - 2); next }
        wanted == "  " || group == "" || index(wanted, " " group " ") { print $1 }
    ' "$list"
}

# Installs whatever the list (scripts/debian-packages when none is given) names in the given
# groups, all groups when none is given, that is not installed yet:
#   cw_install_packages [LIST] [GROUP...]
cw_install_packages() {
    local list=$cw_root/scripts/debian-packages wanted missing=()
    if [ $# -gt 0 ] && [ -f "$1" ]; then
        list=$1
        shift
    fi
    wanted=$(cw_list_packages "$list" "$@")
    for package in $wanted; do
        if [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" != installed ]; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    cw_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    cw_as_root env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
