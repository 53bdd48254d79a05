#!/usr/bin/env bash
# The Windows build under Wine.
#
# Builds Kv7Memtest.exe and Kv7Probe.exe for 32-bit Windows (bound to KV7Service.dll at run time)
# with what their tests need, checks the release zip (package_cases.sh), and runs them under Wine beside
# stand-in libraries: help, argument errors, the device-phase paths with a __cdecl and a
# __stdcall library, the library's search and its names, the trapped register window, whole
# passes with both libraries, their output and their register traffic the Linux build's for the
# same card, and the probe's reads of the engine's read-only registers. Every case checks the exact output (CR LF line ends, as Windows writes them) and
# the exit status, as the Linux shell sees it (the low 8 bits) and, through exit_code.exe, in
# full.
#
# Skipped, with one line, where Wine, the MinGW-w64 compilers or Python 3 are missing. The Wine
# prefix lives in a temporary folder that is removed at the end.
set -u
cd "$(dirname "$0")/../.."
ROOT=$PWD
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
BUILD32=$ROOT/build-win32
LINUX_BUILD=$ROOT/${BUILD:-build}
GENERATOR=()
command -v ninja >/dev/null 2>&1 && GENERATOR=(-G Ninja)

for tool in wine wineboot wineserver python3 i686-w64-mingw32-g++-posix \
    x86_64-w64-mingw32-g++-posix i686-w64-mingw32-objdump; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "Windows tests skipped: $tool is not installed."
        exit 0
    fi
done

passed=0
failed=0

pass() {
    passed=$((passed + 1))
    echo "ok   $1"
}

fail() {
    failed=$((failed + 1))
    echo "FAIL $1"
}

finish() {
    echo "Windows: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit
}

WORK=$(mktemp -d)
export WINEPREFIX
WINEPREFIX=$(mktemp -d)
export WINEDEBUG=-all
# No .NET or HTML engine installers: the tool needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

cleanup() {
    wineserver -k >/dev/null 2>&1
    rm -rf "$WORK" "$WINEPREFIX"
}
trap cleanup EXIT

# build NAME DIR CMAKE-ARGS...: configure and build; the log's end is shown on failure.
build() {
    local name=$1 dir=$2
    shift 2
    if cmake -S "$ROOT" -B "$dir" "${GENERATOR[@]}" "$@" >"$WORK/build.log" 2>&1 &&
        cmake --build "$dir" -j "$JOBS" >>"$WORK/build.log" 2>&1; then
        pass "$name"
        return 0
    fi
    fail "$name"
    tail -n 30 "$WORK/build.log"
    return 1
}

build "build: 32-bit Kv7Memtest.exe and its test libraries" "$BUILD32" \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-i686.cmake" -DKV7_WINE_TESTS=ON || finish

EXE32=$BUILD32/Kv7Memtest.exe
PROBE32=$BUILD32/Kv7Probe.exe
WINE_BIN=$BUILD32/tests/wine
EXIT_CODE=$WINE_BIN/exit_code.exe

# check_program NAME OBJDUMP EXE MAGIC: the program is of that kind (PE32 010b, PE32+ 020b) and,
# to run on a PC that has no MinGW runtime, imports system DLLs only.
check_program() {
    local name=$1 objdump=$2 exe=$3 magic=$4
    local headers imports foreign
    headers=$("$objdump" -p "$exe")
    imports=$(echo "$headers" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | tr '\n' ' ')
    foreign=$(echo "$imports" | tr ' ' '\n' |
        grep -v -x -E '|kernel32\.dll|msvcrt\.dll|user32\.dll|advapi32\.dll')
    if echo "$headers" | grep -q -E "^Magic\s+$magic" && [ -z "$foreign" ]; then
        pass "$name (imports: $imports)"
    else
        fail "$name (imports: $imports)"
    fi
}

check_program "Kv7Memtest.exe is 32-bit and imports only system DLLs" i686-w64-mingw32-objdump \
    "$EXE32" 010b
check_program "Kv7Probe.exe is 32-bit and imports only system DLLs" i686-w64-mingw32-objdump \
    "$PROBE32" 010b

# The release zip: reproducible, and what it holds.
. "$ROOT/tests/wine/package_cases.sh"

if ! wineboot -i >"$WORK/wineboot.log" 2>&1; then
    fail "Wine prefix created"
    tail -n 20 "$WORK/wineboot.log"
    finish
fi
# One server for the whole run, so that each program starts quickly.
wineserver -p

# Folders with a copy of the programs, each beside its own KV7Service.dll (or none).
# app FOLDER [DLL]: makes $WORK/FOLDER.
app() {
    mkdir -p "$WORK/$1"
    cp "$EXE32" "$PROBE32" "$WORK/$1/"
    [ $# -lt 2 ] || cp "$2" "$WORK/$1/KV7Service.dll"
}

windows_path() {
    local path=${1//\//\\}
    printf 'Z:%s' "$path"
}

# The run's settings: the folder the program is started in, and the simulated card's KV7SIM.
START=$WORK
CARD=

BANNER='<<<XJ KV7 Memtest>>> Memory tester for Kestrix from Trelvane R:0.4
              Copyright (c) Trelvane. All rights reserved.
'
HELP='This program tests internal RAM on KV7.

 Kv7Memtest [parameters]
 -help              Print this help
 -deviceorder nnn   Choose device number for manipulation
 -pause             Wait for key stroke before application exit.
 -loop              Run continuous loop.
 -bustest           Add the bus test: walking one, walking zero.
 -extended          Add the extended test: 10 s waits, reads twice, March C-.'
NOT_FOUND='KV7Service.dll not found beside the program or in the system folder.
'
NO_CARD='KV7 device No:-1 cannot be opened
Please note that you MUST CLOSE ALL KV7 CAMERA connections before running this tool.
'

# run_in START-FOLDER COMMAND...: with KV7SIM set when $CARD is, standard input empty, ended
# after $LIMIT seconds.
LIMIT=120
run_in() {
    local start=$1
    shift
    if [ -n "$CARD" ]; then
        (cd "$start" && KV7SIM=$CARD timeout "$LIMIT" "$@" </dev/null)
    else
        (cd "$start" && env -u KV7SIM timeout "$LIMIT" "$@" </dev/null)
    fi
}

# expect NAME STATUS OUTPUT FOLDER [ARG...]: runs FOLDER's $PROGRAM under Wine and checks
# its standard output byte for byte and its exit status (signed): as the shell sees it, and with
# FULL_CODE=yes in a second run through exit_code.exe in full. Every run here ends by itself, so
# its output ends with the run's final line end, which OUTPUT leaves out.
FULL_CODE=yes
RUN_END=$'\n'
PROGRAM=Kv7Memtest.exe
expect() {
    local name=$1 status=$2 output=$3$RUN_END folder=$WORK/$4
    shift 4
    local want=${output//$'\n'/$'\r\n'}
    printf '%s' "$want" >"$WORK/want"
    run_in "$START" wine "$folder/$PROGRAM" "$@" >"$WORK/got" 2>"$WORK/stderr"
    local shell_status=$?
    local full_status="exit code $status"
    if [ "$FULL_CODE" = yes ]; then
        run_in "$START" wine "$EXIT_CODE" "$(windows_path "$folder/$PROGRAM")" "$@" \
            >"$WORK/got-full" 2>/dev/null
        full_status=$(tail -n 1 "$WORK/got-full" | tr -d '\r')
    fi
    local problems=()
    cmp -s "$WORK/want" "$WORK/got" || problems+=("output differs")
    [ "$shell_status" -eq $((status & 255)) ] ||
        problems+=("shell status $shell_status, expected $((status & 255))")
    [ "$full_status" = "exit code $status" ] ||
        problems+=("'$full_status', expected 'exit code $status'")
    if [ ${#problems[@]} -eq 0 ]; then
        pass "$name (status $status)"
        return 0
    fi
    fail "$name: $(
        IFS=';'
        echo "${problems[*]}"
    )"
    echo "  expected output (its first 40 lines):"
    cat -A "$WORK/want" | head -n 40 | sed 's/^/    /'
    echo
    echo "  output (its first 40 lines):"
    cat -A "$WORK/got" | head -n 40 | sed 's/^/    /'
    echo
    sed 's/^/  stderr: /' "$WORK/stderr"
    return 1
}

# expect_no_file NAME FILE
expect_no_file() {
    if [ -e "$2" ]; then
        fail "$1"
    else
        pass "$1"
    fi
}

# --- No library beside the program ----------------------------------------------------------
app no-library
expect "help, no library needed" 0 "$BANNER$HELP" no-library -help
expect "missing argument" -2 "${BANNER}Missing argument!
Unknown argument \"-deviceorder\"!" no-library -deviceorder
expect "device order below 1" -2 "${BANNER}
Device order must be higher or equal 1!" no-library -deviceorder 0
# Output that cannot be written ends the run with -15 and one line on standard error.
run_in "$START" wine "$WORK/no-library/Kv7Memtest.exe" -help >/dev/full 2>"$WORK/stderr"
full_status=$?
full_error=$(tr -d '\r' <"$WORK/stderr")
if [ "$full_status" -eq $((-15 & 255)) ] && [[ "$full_error" == "Output could not be written: "* ]] &&
    [ "$(wc -l <"$WORK/stderr")" -eq 1 ]; then
    pass "help into a full device (status -15)"
else
    fail "help into a full device: status $full_status, standard error '$full_error'"
fi
expect "missing library" -12 "$BANNER$NOT_FOUND$NO_CARD" no-library
expect "missing library, order given" -12 "$BANNER${NOT_FOUND}KV7 device No:3 cannot be opened
" no-library -deviceorder 3
expect "missing library, pause reads the end of input" -12 "$BANNER$NOT_FOUND$NO_CARD
Press enter to exit." no-library -pause

# --- A library planted in the start folder and on PATH is never loaded -------------------------
PLANTED=$WINE_BIN/planted/KV7Service.dll
mkdir -p "$WORK/start-planted"
cp "$PLANTED" "$WORK/start-planted/"
START=$WORK/start-planted
export WINEPATH
WINEPATH=$(windows_path "$WORK/start-planted")
expect "library planted in the start folder and on PATH" -12 "$BANNER$NOT_FOUND$NO_CARD" \
    no-library
expect_no_file "planted library not loaded" "$WORK/start-planted/planted-dll-loaded.txt"
unset WINEPATH

# The same library beside the program is loaded (it leaves its marker), and the binding names
# every function it lacks.
app planted-beside "$PLANTED"
START=$WORK/planted-beside
expect "library without the functions" -12 "${BANNER}KV7Service.dll does not provide \
TavexOpenDevice, TavexGetDeviceResources, TavexGetDMAinfo, TavexAllocateDMAmem, \
TavexReleaseDMAmem, TavexCloseDevice, TavexWaitForIrq.
$NO_CARD" planted-beside
if [ -e "$WORK/planted-beside/planted-dll-loaded.txt" ]; then
    pass "library beside the program loaded"
else
    fail "library beside the program loaded"
fi
START=$WORK

# A library file that is there but does not load is told apart from a missing one: one that
# needs a library that is not there (Windows error 126), and a 64-bit one (193).
found_not_loaded() {
    printf 'KV7Service.dll was found %s but cannot be loaded (Windows error %s).\n' "$1" "$2"
}
app needs-helper "$WINE_BIN/needs-helper/KV7Service.dll"
expect "library beside the program that needs a missing library" -12 \
    "$BANNER$(found_not_loaded "beside the program" 126)
$NO_CARD" needs-helper
mkdir -p "$WORK/64-bit-dll"
if x86_64-w64-mingw32-g++-posix -shared -o "$WORK/64-bit-dll/KV7Service.dll" \
    tests/wine/planted_service.cpp -static-libgcc -static-libstdc++ 2>"$WORK/build.log"; then
    app 64-bit
    cp "$WORK/64-bit-dll/KV7Service.dll" "$WORK/64-bit/"
    expect "64-bit library beside the program" -12 \
        "$BANNER$(found_not_loaded "beside the program" 193)
$NO_CARD" 64-bit
else
    fail "64-bit library built"
    cat "$WORK/build.log"
fi

# The system folder, for a 32-bit program (SysWOW64 on 64-bit Windows): a library there is used;
# one there that does not load is reported as found there.
SYSTEM_FOLDER=$WINEPREFIX/drive_c/windows/syswow64
[ -d "$SYSTEM_FOLDER" ] || SYSTEM_FOLDER=$WINEPREFIX/drive_c/windows/system32
cp "$WINE_BIN/needs-helper/KV7Service.dll" "$SYSTEM_FOLDER/"
expect "library in the system folder that needs a missing library" -12 \
    "$BANNER$(found_not_loaded "in the system folder" 126)
$NO_CARD" no-library
cp "$WINE_BIN/cdecl/KV7Service.dll" "$SYSTEM_FOLDER/"
CARD="cards=0;trace=system-folder-trace.txt"
expect "library in the system folder" -12 "$BANNER$NO_CARD" no-library
CARD=
if grep -q '^TavexOpenDevice "KV7" 1 1 = 0' "$WORK/system-folder-trace.txt" 2>/dev/null; then
    pass "library in the system folder called"
else
    fail "library in the system folder called"
fi
rm -f "$SYSTEM_FOLDER/KV7Service.dll"

# --- The simulated card as KV7Service.dll, with __cdecl and with __stdcall functions ----------
# The __stdcall library really pops its arguments (ret $0xc after the open's 12 bytes).
if i686-w64-mingw32-objdump -d "$WINE_BIN/stdcall/KV7Service.dll" |
    awk '/<_ExportOpenDevice@12>:/ { inside = 1 } inside && /ret/ { print; exit }' |
    grep -q 'ret *\$0xc'; then
    pass "stand-in __stdcall library pops its arguments"
else
    fail "stand-in __stdcall library pops its arguments"
fi

TWO_CARDS='More KV7 devices detected, you have to exactly specify device!
'
# Every argument and out-argument crosses the binding: the type names, the orders, the 64-bit
# bus address and the size that the library stores.
TRACE_SMALL_BUFFER='TavexOpenDevice "KV7" 2 1 = 0
TavexOpenDevice "XJ KV7" 2 1 = 0
TavexOpenDevice "KV7" 1 1 = 1
TavexGetDeviceResources 1 = 1
TavexGetDMAinfo 1 = 0 size=0x0 bus=0x0
TavexAllocateDMAmem 1 0x800000
TavexGetDMAinfo 1 = 0 size=0x80000 bus=0x2f0000020
TavexReleaseDMAmem 1
TavexCloseDevice 1'

# expect_small_buffer_calls FOLDER: a buffer too small, and the library calls of that run with
# their arguments as the simulated card traces them.
expect_small_buffer_calls() {
    local folder=$1
    CARD="alloc=0x80000;bus=0x2f0000020;trace=$folder-trace.txt"
    expect "$folder: buffer too small" -14 "${BANNER}FATAL: Cannot allocate sufficient \
memory for DMA operation." "$folder"
    if [ "$(tr -d '\r' <"$WORK/$folder-trace.txt")" = "$TRACE_SMALL_BUFFER" ]; then
        pass "$folder: library calls and their arguments"
    else
        fail "$folder: library calls and their arguments"
        sed 's/^/    /' "$WORK/$folder-trace.txt"
    fi
}

for convention in cdecl stdcall; do
    app "$convention" "$WINE_BIN/$convention/KV7Service.dll"
    CARD="cards=0"
    expect "$convention: no card" -12 "$BANNER$NO_CARD" "$convention"
    CARD="cards=2"
    expect "$convention: two cards" -12 "$BANNER$TWO_CARDS" "$convention"
    CARD="cards=2;type=XJ KV7"
    expect "$convention: two cards under the second name" -12 "$BANNER$TWO_CARDS" "$convention"
    CARD="cards=1"
    expect "$convention: order 3 of one card" -12 "${BANNER}KV7 device No:3 cannot be opened
" "$convention" -deviceorder 3
    CARD="resources=0"
    expect "$convention: resources missing" -13 "${BANNER}FATAL: Cannot obtain KV7 resources!
" "$convention"
    expect_small_buffer_calls "$convention"
done

# __stdcall functions exported under either decorated form of their names are found.
for names in stdcall-underscored stdcall-suffixed; do
    app "$names" "$WINE_BIN/$names/KV7Service.dll"
    expect_small_buffer_calls "$names"
done
CARD=

# The stand-in library traps the program's accesses to the register window. One it cannot
# account for ends the process with status 3 and a trace line that says what it was.
WINDOW_FAULT_STATUS=3
mkdir -p "$WORK/window-faults"
cp "$WINE_BIN/window_faults.exe" "$WINE_BIN/cdecl/KV7Service.dll" "$WORK/window-faults/"
window_case() {
    local mode=$1 status=$2 reason=$3
    (cd "$WORK/window-faults" && KV7SIM="trace=$mode.txt" timeout 60 wine window_faults.exe \
        "$mode" >/dev/null 2>&1)
    local got=$?
    local last
    last=$(tail -n 1 "$WORK/window-faults/$mode.txt" 2>/dev/null | tr -d '\r')
    if [ "$got" -eq "$status" ] && [[ "$last" == $reason ]]; then
        pass "register window: $mode (status $status)"
    else
        fail "register window: $mode: status $got, last trace line '$last'"
    fi
}
window_case read 0 'R 0x0004 0x00000000'
window_case wide-read $WINDOW_FAULT_STATUS '! register window: a read of more than the 32-bit word,*'
window_case wide-write $WINDOW_FAULT_STATUS '! register window: an access that wrote beside the 32-bit word,*'
window_case misaligned $WINDOW_FAULT_STATUS '! register window: an access that is not one aligned 32-bit word,*'
window_case second-thread $WINDOW_FAULT_STATUS '! register window: an access from a second thread,*'

# A library that lacks a function is not used at all: not even the open is called.
app no-wait "$WINE_BIN/no-wait/KV7Service.dll"
CARD="trace=no-wait-trace.txt"
expect "library without TavexWaitForIrq" -12 "${BANNER}KV7Service.dll does not provide \
TavexWaitForIrq.
$NO_CARD" no-wait
expect_no_file "library without TavexWaitForIrq not called" "$WORK/no-wait-trace.txt"
CARD=

# --- Whole passes of the shipped Kv7Memtest.exe ----------------------------------------------
# The very program that ships, with its binding, its register accesses through the window and
# the Windows clock, against the simulated card behind the stand-in library's trapped window and
# its card memory in a temporary file. What it prints and its register traffic must be the Linux
# build's for the same card; the Linux build runs on the virtual clock, which changes no line.
LINUX_EXE=$LINUX_BUILD/kv7memtest
if [ ! -x "$LINUX_EXE" ]; then
    build "build: the Linux kv7memtest, for its output and trace" "$LINUX_BUILD" \
        -DCMAKE_BUILD_TYPE=Release || finish
fi

PATTERN_1='
Pattern 1 - 0xAA55AA55.'
PATTERN_2='
Pattern 2 - DWORD number.'
PATTERN_3='
Pattern 3 - 0x55AA55AA.'
PATTERN_4='
Pattern 4 - BYTE number.'
PATTERN_5='
Pattern 5 - 0x55555555 0x55555555 0xAAAAAAAA 0xAAAAAAAA.'
PATTERN_6='
Pattern 6 - 0xAAAAAAAA 0xAAAAAAAA 0x55555555 0x55555555.'
HEALTHY_PASS="$BANNER$PATTERN_1$PATTERN_2$PATTERN_3$PATTERN_4$PATTERN_5$PATTERN_6"
# Two stuck bits, the second chunk's read stalled, the last chunk's (8 KiB) read delivering
# nothing.
FAULTY_CARD='stuck=0x80001234:3:1,0x9ABCDEF1:6:0;stall-read=0x807FFFE0;blank-read=0xFFFFE000'
# The cell faults but fade (timed on the system's clock here): the same reads of the flaky bit
# fail, and the same cells change, on both builds.
CELL_FAULTS='seed=0x5eed;flaky=0x80000104:3:1:0.5;read-flip=0x80400001:2;write-flip=0x80800002:0'
CELL_FAULTS+=';couple=0x80C00003:0:0x80C00001:5:inv;alias=0x81000108:0x81000001'

# linux_run NAME KV7SIM [ARG...]: the Linux build's output and trace for this card, as files
# NAME.out and NAME.trace in $WORK.
linux_run() {
    KV7SIM="$2;clock=virtual;trace=$WORK/$1.trace" "$LINUX_EXE" "${@:3}" </dev/null >"$WORK/$1.out"
}
linux_run linux-healthy ""
linux_run linux-faulty "$FAULTY_CARD"
linux_run linux-cells "$CELL_FAULTS"
if printf '%s%s' "$HEALTHY_PASS" "$RUN_END" | cmp -s - "$WORK/linux-healthy.out"; then
    pass "Linux build: a healthy pass"
else
    fail "Linux build: a healthy pass"
fi

# The time-out that a transfer's TavexWaitForIrq is given is 1000 ms less the time between two
# clock readings: on the virtual clock always 1000, on the Windows clock now and then 999 (less
# on a busy machine). That argument alone may differ.
normalised_trace() {
    tr -d '\r' <"$1" | sed -E 's/^(TavexWaitForIrq [0-9]+) [0-9]+ /\1 TIMEOUT /'
}

# Each pass reads its own copy of 2 GiB; exit code 0 in full is shown above.
FULL_CODE=no
for convention in cdecl stdcall; do
    CARD="trace=$convention-pass.trace"
    expect "$convention: a full pass on a healthy card" 0 "$HEALTHY_PASS" "$convention"
    cp "$WORK/got" "$WORK/$convention-healthy.log" # for the report reader
    if [ "$(normalised_trace "$WORK/$convention-pass.trace")" = \
        "$(normalised_trace "$WORK/linux-healthy.trace")" ]; then
        pass "$convention: the whole trace of the pass is the Linux build's"
    else
        fail "$convention: the whole trace of the pass is the Linux build's"
        diff <(normalised_trace "$WORK/linux-healthy.trace") \
            <(normalised_trace "$WORK/$convention-pass.trace") | head -n 10 | sed 's/^/    /'
    fi
    CARD=$FAULTY_CARD
    expect "$convention: a full pass with stuck bits, a stalled and a blank read" 0 \
        "$(cat "$WORK/linux-faulty.out")" "$convention"
done
CARD=$CELL_FAULTS
expect "cdecl: a full pass with flaky, flipping, coupled and aliased cells" 0 \
    "$(cat "$WORK/linux-cells.out")" cdecl
CARD=
FULL_CODE=yes

# --- Kv7Probe.exe: the engine's read-only registers through the trapped window ----------------
# The probe from the release zip on the published engine and on each engine of probe_test's
# table (a streaming C2H0 channel, a card that no longer answers, another subsystem, channel 1,
# an unknown version, 64-byte alignment with a buffer at a 32-byte bus address, a granularity
# that an odd buffer breaks, 32 address bits with the buffer above 4 GiB): the Linux build's
# output and register reads for the same card, READY with status 0 and NOT READY with 1.
app probe-zip "$WINE_BIN/cdecl/KV7Service.dll"
cp "$WORK/unpacked/Kv7Probe.exe" "$WORK/probe-zip/"
LINUX_PROBE=$LINUX_BUILD/kv7probe
if [ ! -x "$LINUX_PROBE" ]; then
    build "build: the Linux kv7probe, for its output and trace" "$LINUX_BUILD" \
        -DCMAKE_BUILD_TYPE=Release || finish
fi
PROGRAM=Kv7Probe.exe
for probe_case in "ready 0 " "streaming-c2h 1 c2h-id=0x1fc18006" "gone 1 gone=1" \
    "subsystem 1 h2c-id=0x12300006" "channel-1 1 c2h-id=0x1fc10106" \
    "unknown-version 0 h2c-id=0x1fc00009" "align-64 1 alignment=0x400140;bus=0x2f0000020" \
    "odd-buffer 1 buffer=0x100001;alignment=0x10440" "32-bits 1 alignment=0x10120"; do
    read -r name status card <<<"$probe_case"
    KV7SIM="$card;clock=virtual;trace=$WORK/linux-probe-$name.trace" "$LINUX_PROBE" </dev/null \
        >"$WORK/linux-probe-$name.out"
    CARD="$card;trace=probe-$name.trace"
    expect "probe: $name" "$status" "$(cat "$WORK/linux-probe-$name.out")" probe-zip
    if [ "$(normalised_trace "$WORK/probe-$name.trace")" = \
        "$(normalised_trace "$WORK/linux-probe-$name.trace")" ] &&
        grep -q '^R 0x104c ' "$WORK/probe-$name.trace" && ! grep -q '^W ' "$WORK/probe-$name.trace"; then
        pass "probe: $name: its library calls and register reads are the Linux build's, no write"
    else
        fail "probe: $name: its library calls and register reads are the Linux build's, no write"
        diff <(normalised_trace "$WORK/linux-probe-$name.trace") \
            <(normalised_trace "$WORK/probe-$name.trace") | head -n 10 | sed 's/^/    /'
    fi
done
if grep -q '^Verdict: READY' "$WORK/linux-probe-ready.out" &&
    grep -q '^Verdict: NOT READY: C2H0 identifier (0x1000) names a streaming channel' \
        "$WORK/linux-probe-streaming-c2h.out"; then
    pass "probe: the verdicts say READY and name the streaming channel"
else
    fail "probe: the verdicts say READY and name the streaming channel"
fi
CARD=
# Without a library the probe says what the tool says, with the tool's status.
PROBE_BANNER="kv7probe R:0.4: the KV7 card's DMA engine against what Kv7Memtest needs of it

"
expect "probe: missing library" -12 "$PROBE_BANNER$NOT_FOUND${NO_CARD%?}" no-library
PROGRAM=Kv7Memtest.exe
# -extended with the __cdecl library, on a card whose second chunk's reads stall: the two
# elements after the six patterns, their waits on the Windows clock (20 s asleep), every read of
# that chunk reported. The output is the Linux build's but for the seed lines, which come from
# the clock (a mismatch's values would come from the seeds too: the card has none); the register
# traffic is the Linux build's.
EXTENDED_CARD='stall-read=0x807FFFE0'
linux_run linux-extended "$EXTENDED_CARD" -extended
without_seeds() {
    tr -d '\r' <"$1" | sed -E 's/^Seed [0-9A-F]+h\.$/Seed h./'
}
# 38 sweeps and the waits: more than a pass of the six.
CARD="$EXTENDED_CARD;trace=extended-pass.trace"
LIMIT=600
started=$SECONDS
run_in "$START" wine "$WORK/cdecl/Kv7Memtest.exe" -extended >"$WORK/got" 2>"$WORK/stderr"
status=$?
seconds=$((SECONDS - started))
LIMIT=120
CARD=
if [ "$status" -eq 0 ] && [ "$(grep -c '^Seed ' "$WORK/got")" -eq 2 ] &&
    [ "$(without_seeds "$WORK/got")" = "$(without_seeds "$WORK/linux-extended.out")" ] &&
    [ "$(normalised_trace "$WORK/extended-pass.trace")" = \
        "$(normalised_trace "$WORK/linux-extended.trace")" ]; then
    pass "cdecl: -extended, its output and trace the Linux build's but for the seeds (${seconds} s)"
else
    fail "cdecl: -extended, its output and trace the Linux build's but for the seeds (status $status)"
    diff <(without_seeds "$WORK/linux-extended.out") <(without_seeds "$WORK/got") | head -n 10 |
        sed 's/^/    /'
fi

# The report reader, Kv7Report.exe.
. "$ROOT/tests/wine/report_cases.sh"

finish
