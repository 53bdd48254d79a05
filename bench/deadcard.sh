#!/usr/bin/env bash
# A dead card's pass at the speed of the output (`make bench-deadcard`): builds the tool, its
# benchmark and, where Wine and MinGW-w64 are installed, the shipped 32-bit Kv7Memtest.exe with
# the simulated card as its KV7Service.dll (the stand-in of tests/wine/run.sh), then runs
# kv7memtest_deadcard_bench (bench/deadcard_bench.cpp), the shipped program under Wine among its
# runs, and each pattern's share of a pass of every fault class. The last lines are
#
#   dead-card/floor ratio: R
#   short/floor ratio: R
#   run-mode/tool ratio: R
#   run-mode/socket ratio: R
#   socket/tool ratio: R
#   pipe/tool ratio: R
#   shipped/linux dead-card ratio: R
#
# Usage: bench/deadcard.sh [ROUNDS] [--share BYTES] (default 3 rounds of whole passes; a round
# takes one to four minutes by the host, the table of patterns about as long again).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
BUILD=${BUILD:-build}
BUILD32=${BUILD32:-build-win32}
GENERATOR=()
command -v ninja >/dev/null 2>&1 && GENERATOR=(-G Ninja)

WORK=$(mktemp -d)
cleanup() {
    [ -z "${WINEPREFIX:-}" ] || wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WORK" "${WINEPREFIX:-}"
}
trap cleanup EXIT

build() {
    local dir=$1 targets=$2
    shift 2
    [ -f "$dir/CMakeCache.txt" ] || cmake -S "$ROOT" -B "$dir" "${GENERATOR[@]}" "$@" >"$WORK/log" 2>&1 ||
        { cat "$WORK/log"; exit 1; }
    # shellcheck disable=SC2086
    cmake --build "$dir" -j "$JOBS" --target $targets >"$WORK/log" 2>&1 || { cat "$WORK/log"; exit 1; }
}
build "$BUILD" "kv7memtest kv7report kv7memtest_deadcard_bench" -DCMAKE_BUILD_TYPE=Release

SHIPPED=()
if command -v wine >/dev/null 2>&1 && command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1; then
    build "$BUILD32" "kv7memtest stand_in_cdecl" \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-i686.cmake" -DKV7_WINE_TESTS=ON
    mkdir "$WORK/shipped"
    cp "$BUILD32/Kv7Memtest.exe" "$BUILD32/tests/wine/cdecl/KV7Service.dll" "$WORK/shipped/"
    export WINEPREFIX
    WINEPREFIX=$(mktemp -d)
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    wineboot -i >"$WORK/log" 2>&1 || { cat "$WORK/log"; exit 1; }
    wineserver -p || true # one server for all the runs
    SHIPPED=(--shipped wine "$WORK/shipped/Kv7Memtest.exe")
else
    echo "Wine or MinGW-w64 is not installed: the shipped build is not measured."
fi

"$BUILD/bench/kv7memtest_deadcard_bench" "$@" "${SHIPPED[@]}"
