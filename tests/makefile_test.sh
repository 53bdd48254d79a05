#!/bin/sh
# The Makefile configures a build folder only when the generator's own file is missing there:
# `make -n all` on a folder that holds it prints no configure step, with Ninja or without.
# Usage: makefile_test.sh SOURCE-FOLDER
set -eu
source_folder=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# check NAME GENERATOR FILE-IN-FOLDER EXPECTED: EXPECTED is "configures" or "builds only".
check() {
    folder=$work/$1
    mkdir -p "$folder"
    [ -z "$3" ] || touch "$folder/$3"
    plan=$(make -n -s -C "$source_folder" all CMAKE_GEN="$2" BUILD="$folder")
    case $plan in
        *"cmake -S"*) got=configures ;;
        *) got="builds only" ;;
    esac
    if [ "$got" = "$4" ]; then
        echo "ok: $1: $got"
    else
        echo "FAILED: $1: expected the plan to be \"$4\", it $got:"
        echo "$plan"
        failed=1
    fi
}

check make-configured "" Makefile "builds only"
check ninja-configured "-G Ninja" build.ninja "builds only"
check make-new "" "" configures
check ninja-new "-G Ninja" "" configures
exit $failed
