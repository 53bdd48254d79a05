#!/usr/bin/env bash
# The chunk-check benchmark of the shipped build beside the Linux one (`make bench-windows`).
#
# Builds kv7memtest_check_bench twice: for Linux (build/) and with the shipped Kv7Memtest.exe's
# toolchain and flags (build-win32/, 32-bit Windows), and runs them in turns, the Windows one
# under Wine, so that both meet the same load on the machine. Each program's figures are of its
# fastest samples; the tables here hold the best figure of all its runs. The last line is
#
#   shipped/linux check ratio: R
#
# R being the lowest over the patterns of shipped/Linux, for the check and, for the patterns that
# prepare each chunk, for the preparation too.
#
# Usage: bench/windows.sh [ROUNDS [RUNS]] (defaults 3 and 8; a run takes a few seconds).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
ROUNDS=${1:-3}
RUNS=${2:-8}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
BUILD=${BUILD:-build}
BUILD32=${BUILD32:-build-win32}
GENERATOR=()
command -v ninja >/dev/null 2>&1 && GENERATOR=(-G Ninja)

for tool in wine wineboot wineserver i686-w64-mingw32-g++-posix; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "bench-windows needs $tool, which is not installed." >&2
        exit 1
    fi
done

WORK=$(mktemp -d)
export WINEPREFIX
WINEPREFIX=$(mktemp -d)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WORK" "$WINEPREFIX"
}
trap cleanup EXIT

build() {
    local dir=$1
    shift
    [ -f "$dir/CMakeCache.txt" ] || cmake -S "$ROOT" -B "$dir" "${GENERATOR[@]}" "$@" >"$WORK/log" 2>&1 ||
        { cat "$WORK/log"; exit 1; }
    cmake --build "$dir" -j "$JOBS" --target kv7memtest_check_bench >"$WORK/log" 2>&1 ||
        { cat "$WORK/log"; exit 1; }
}
build "$BUILD" -DCMAKE_BUILD_TYPE=Release
build "$BUILD32" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-i686.cmake"
LINUX=$BUILD/bench/kv7memtest_check_bench
SHIPPED=$BUILD32/bench/kv7memtest_check_bench.exe

wineboot -i >"$WORK/log" 2>&1 || { cat "$WORK/log"; exit 1; }
wineserver -p || true # one server for all the runs (it may be up already)

# Both on one processor, so that neither meets a faster or a busier one than the other (on a
# virtual machine the processors differ).
PIN=()
command -v taskset >/dev/null 2>&1 && PIN=(taskset -c "$(($(nproc) - 1))")
for run in $(seq "$RUNS"); do
    "${PIN[@]}" "$LINUX" "$ROUNDS" >"$WORK/linux-$run.txt"
    "${PIN[@]}" wine "$SHIPPED" "$ROUNDS" 2>/dev/null | tr -d '\r' >"$WORK/shipped-$run.txt"
done

# best KIND: each pattern's best check, memcmp, prepare and memset GB/s over the runs of KIND
# ("-" where a pattern prepares nothing), then each block scan's best SSE2 and AVX2 GB/s.
best() {
    cat "$WORK/$1"-*.txt | awk '
        function keep(key, value) { if (value != "-" && value + 0 > best[key] + 0) best[key] = value }
        $1 ~ /^[1-6]$/ && NF == 7 { keep($1 " check", $2); keep($1 " memcmp", $3)
                                    keep($1 " prepare", $5); keep($1 " memset", $6) }
        /^(block|store) / && NF >= 5 { name = $1; for (i = 2; i <= NF - 3; ++i) name = name " " $i
                                       keep(name " sse2", $(NF - 2)); keep(name " avx2", $(NF - 1)) }
        function shown(key) { return key in best ? best[key] : "-" }
        END {
            for (n = 1; n <= 6; ++n)
                print n, shown(n " check"), shown(n " memcmp"), shown(n " prepare"), shown(n " memset")
            split("block against a copy,block of word numbers,store word numbers,store a period", scans, ",")
            for (i = 1; i <= 4; ++i)
                print scans[i] ":", shown(scans[i] " sse2"), shown(scans[i] " avx2")
        }'
}
best linux >"$WORK/linux.best"
best shipped >"$WORK/shipped.best"

# pattern_table FILE: the benchmark's table from the best figures.
pattern_table() {
    printf '%-9s %10s %11s %8s %11s %11s %8s\n' pattern "check GB/s" "memcmp GB/s" ratio \
        prepare "memset GB/s" ratio
    awk '$1 ~ /^[1-6]$/ {
        printf "%-9s %10.2f %11.2f %8.3f ", $1, $2, $3, $2 / $3
        if ($4 == "-") printf "%11s %11s %8s\n", "-", "-", "-"
        else printf "%11.2f %11.2f %8.3f\n", $4, $5, $4 / $5
    }' "$1"
}

# scan_table FILE: the block scans by width, where the build ran both.
scan_table() {
    printf '%-22s %9s %9s %7s\n' scan "SSE2 GB/s" "AVX2 GB/s" gain
    awk -F': ' '/:/ { split($2, rate, " ")
        if (rate[2] == "-") printf "%-22s %9.2f %9s %7s\n", $1, rate[1], "-", "-"
        else printf "%-22s %9.2f %9.2f %7.2f\n", $1, rate[1], rate[2], rate[2] / rate[1] }' "$1"
}

echo "Chunk checks of the Linux build and of the shipped build (32-bit Windows, under Wine):"
echo "$RUNS runs of each, in turns, of $ROUNDS rounds; GB/s of the fastest sample of all runs."
for kind in linux shipped; do
    echo
    echo "$kind build: $(sed -n 's/^Build: //p' "$WORK/$kind-1.txt")"
    pattern_table "$WORK/$kind.best"
    echo
    scan_table "$WORK/$kind.best"
done
echo
echo "shipped/linux, GB/s of the shipped build over the Linux build's"
printf '%-9s %14s %16s\n' pattern "check" "prepare"
paste -d ' ' "$WORK/linux.best" "$WORK/shipped.best" | awk '
    $1 ~ /^[1-6]$/ {
        check = $7 / $2
        low = (low == "" || check < low) ? check : low
        prepare = "-"
        if ($4 != "-") {
            prepare = sprintf("%.3f", $9 / $4)
            if ($9 / $4 < low) low = $9 / $4
        }
        printf "%-9s %14.3f %16s\n", $1, check, prepare
    }
    END { printf "shipped/linux check ratio: %.3f\n", low }'
