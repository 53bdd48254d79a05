#!/usr/bin/env bash
# The Debian packages the project needs, in groups, and their installation through apt alone.
# The Makefile and .ci/run use it; nothing else names a package.
#
#   .ci/packages.sh list GROUP...      the groups' packages, on one line
#   .ci/packages.sh missing GROUP...   those of them not installed
#   .ci/packages.sh install GROUP...   install the missing ones (as root); otherwise print the one
#                                      command that does and end with status 1
#
# Groups: run (build the tool and run it on the simulated card; the build configures the tests
# too), windows (the 32-bit Windows build and its release zip), test (the tests beyond the
# build: under Wine, the report tests' helpers), fuzz (clang with libFuzzer).
set -euo pipefail

group_packages() {
    case $1 in
    run) echo cmake ninja-build g++ googletest libgtest-dev nlohmann-json3-dev libcli11-dev \
        libfmt-dev ;;
    windows) echo g++-mingw-w64-i686-posix python3 ;;
    test) echo g++-mingw-w64-x86-64-posix wine wine32 wine64 python3-junitparser tmux chromium ;;
    fuzz) echo clang libclang-rt-dev ;;
    *)
        echo "$0: no package group \"$1\" (run, windows, test, fuzz)" >&2
        exit 64
        ;;
    esac
}

list() {
    local group packages=()
    for group in "$@"; do
        # shellcheck disable=SC2207 # the names hold no spaces
        packages+=($(group_packages "$group"))
    done
    echo "${packages[@]}"
}

missing() {
    local package missing=()
    for package in $(list "$@"); do
        dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
    done
    echo "${missing[@]}"
}

# wine32 is an i386 package: the architecture must be known to dpkg before apt can find it.
needs_i386() {
    case " $1 " in
    *" wine32 "*) [ "$(dpkg --print-architecture)" = amd64 ] &&
        ! dpkg --print-foreign-architectures | grep -qx i386 ;;
    *) return 1 ;;
    esac
}

install() {
    if ! command -v dpkg >/dev/null 2>&1; then
        echo "Not a Debian system: install these packages' equivalents yourself: $(list "$@")"
        return 0
    fi
    local need
    need=$(missing "$@")
    [ -n "$need" ] || return 0
    local command="apt-get update && apt-get install -y $need"
    if needs_i386 "$need"; then
        command="dpkg --add-architecture i386 && $command"
    fi
    if [ "$(id -u)" != 0 ]; then
        echo "Missing Debian packages: $need"
        echo "Install them as root, then run make again:"
        echo "  $command"
        return 1
    fi
    echo "Installing the missing Debian packages: $need"
    export DEBIAN_FRONTEND=noninteractive
    if needs_i386 "$need"; then
        dpkg --add-architecture i386
    fi
    apt-get update -qq
    # shellcheck disable=SC2086 # one word per package
    apt-get install -y -qq $need
}

case ${1:-} in
list | missing | install)
    action=$1
    shift
    [ $# -gt 0 ] || set -- run
    "$action" "$@"
    ;;
*)
    echo "usage: $0 list|missing|install GROUP... (groups: run, windows, test, fuzz)" >&2
    exit 64
    ;;
esac
