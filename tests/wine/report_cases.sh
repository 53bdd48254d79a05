# The report reader under Wine: Kv7Report.exe, 32-bit and static like the tool, reads a CR LF log
# from a file and from standard input (in binary: a ^Z byte ends nothing), says its verdict in
# its exit status, and in run mode starts Kv7Memtest.exe through a pipe, shows its output
# unchanged and ends it after a pass (its job terminated). Sourced by run.sh, whose helpers and
# folders it uses: no-library/ and cdecl/ hold the shipped program.

REPORT32=$BUILD32/Kv7Report.exe
check_program "Kv7Report.exe is 32-bit and imports only system DLLs" i686-w64-mingw32-objdump \
    "$REPORT32" 010b

# report_case NAME STATUS TEXT INPUT [ARG...]: Kv7Report.exe with INPUT as its standard input;
# its status as the shell sees it, and TEXT (a grep pattern) somewhere in its output.
report_case() {
    local name=$1 status=$2 text=$3 input=$4
    shift 4
    (cd "$WORK" && timeout 900 wine "$REPORT32" "$@") <"$input" >"$WORK/report.out" \
        2>"$WORK/report.err"
    local got=$?
    if [ "$got" -eq "$status" ] &&
        { [ -z "$text" ] || tr -d '\r' <"$WORK/report.out" | grep -q -- "$text"; }; then
        pass "report: $name (status $status)"
        return 0
    fi
    fail "report: $name: status $got, expected $status; output lacks '$text'"
    tail -n 15 "$WORK/report.out" | sed 's/^/    /'
    sed 's/^/  stderr: /' "$WORK/report.err" | tail -n 5
    return 1
}

LOGS=$ROOT/tests/report_logs
sed 's/$/\r/' "$LOGS/stuck_cells.log" >"$WORK/stuck_cells_crlf.log"
report_case "a CR LF log named" 1 "cell: bit 3 of the byte at 80001234h reads 1" /dev/null \
    "$(windows_path "$WORK/stuck_cells_crlf.log")"
# A foreign line with ^Z in it, before the mismatches: text-mode input would end there.
sed 's/$/\r/' "$LOGS/stuck_cells.log" |
    sed 's/^Pattern 1 - 0xAA55AA55\.\r$/&\nnoise \x1a here\r/' >"$WORK/stuck_cells_ctrl_z.log"
report_case "a log on standard input, ^Z and all" 1 "Mismatches: 6;" "$WORK/stuck_cells_ctrl_z.log"
# A clean pass of the shipped tool as Windows wrote it (CR LF, the run's end shown) is a PASS; the
# same log cut before its final line end is not.
report_case "a clean pass of the shipped tool, CR LF" 0 "Verdict: PASS" /dev/null \
    "$(windows_path "$WORK/cdecl-healthy.log")"
head -c -2 "$WORK/cdecl-healthy.log" >"$WORK/healthy-cut.log"
report_case "the same pass without its run's end" 3 "end-not-shown\|does not show a pass" \
    /dev/null "$(windows_path "$WORK/healthy-cut.log")"
# Windows PowerShell 5's > writes UTF-16 with a byte-order mark.
iconv -f UTF-8 -t UTF-16LE "$WORK/stuck_cells_crlf.log" | { printf '\xff\xfe'; cat; } \
    >"$WORK/stuck_cells_utf16.log"
report_case "a UTF-16 log as PowerShell writes it" 1 \
    "cell: bit 3 of the byte at 80001234h reads 1" /dev/null \
    "$(windows_path "$WORK/stuck_cells_utf16.log")"
report_case "a usage error" 64 "" /dev/null --frobnicate
if [ "$(wc -l <"$WORK/report.err")" -eq 1 ]; then
    pass "report: the usage error is one line on standard error"
else
    fail "report: the usage error is one line on standard error"
fi

# Run mode: the help of the tool is not a test, and passes through unchanged (CR LF).
report_case "run mode, the tool's help" 2 "Verdict: NOT TESTED" /dev/null \
    --run --echo -- "$(windows_path "$WORK/no-library/Kv7Memtest.exe")" -help
if grep -q $'^ -help              Print this help\r$' "$WORK/report.out"; then
    pass "report: run mode shows the tool's output as it came"
else
    fail "report: run mode shows the tool's output as it came"
fi

# A pass on the faulty card of run.sh, ended with TerminateProcess once its loop line came.
KV7SIM=$FAULTY_CARD report_case "run mode, one pass of the shipped tool on a faulty card" 1 \
    "Tool: ended by kv7report after 1 pass" /dev/null \
    --run --passes 1 -- "$(windows_path "$WORK/cdecl/Kv7Memtest.exe")"
for finding in "cell: bit 3 of the byte at 80001234h reads 1" \
    "transfer-failure: read (C2H0) at 807FFFE0h" "blank-read: FFFFE000h, 2000h bytes"; do
    if tr -d '\r' <"$WORK/report.out" | grep -q -- "$finding"; then
        pass "report: run mode finds '$finding'"
    else
        fail "report: run mode finds '$finding'"
    fi
done

# Every card in the PC at once, from the release zip's own programs: two simulated cards behind
# the stand-in library, the second one faulty (faulty-card puts the faults on it alone; each
# Kv7Memtest.exe has its own simulation). Each card's verdict, and the worst as the status.
if [ -f "$WORK/unpacked/Kv7Report.exe" ]; then
    mkdir -p "$WORK/zip-cards"
    cp "$WORK/unpacked/Kv7Memtest.exe" "$WORK/unpacked/Kv7Report.exe" "$WORK/cdecl/KV7Service.dll" \
        "$WORK/zip-cards/"
    (cd "$WORK/zip-cards" && KV7SIM="cards=2;faulty-card=2;$FAULTY_CARD" timeout 900 \
        wine Kv7Report.exe --run --cards 1-2 --passes 1 --json cards.json --junit cards.xml \
        -- Kv7Memtest.exe) </dev/null >"$WORK/cards.out" 2>"$WORK/cards.err"
    got=$?
    verdicts=$(python3 -c 'import json, sys
s = json.load(open(sys.argv[1]))
print(s["verdict"], " ".join("%d:%s" % (c["card"], c["verdict"]) for c in s["cards"]))' \
        "$WORK/zip-cards/cards.json" 2>&1)
    if [ "$got" -eq 1 ] && [ "$verdicts" = "FAIL 1:PASS 2:FAIL" ]; then
        pass "report: the zip's Kv7Report.exe --cards 1-2, card 2 faulty (status 1; $verdicts)"
    else
        fail "report: the zip's Kv7Report.exe --cards 1-2: status $got, verdicts '$verdicts'"
        tail -n 15 "$WORK/cards.out" | sed 's/^/    /'
        sed 's/^/  stderr: /' "$WORK/cards.err" | tail -n 5
    fi
    if tr -d '\r' <"$WORK/cards.out" | grep -Eq '^1 +1 +0 +0 +PASS ' &&
        tr -d '\r' <"$WORK/cards.out" | grep -Eq '^2 +1 +[0-9]+ +[0-9]+ +FAIL ' &&
        [ -f "$WORK/zip-cards/cards-1.json" ] && [ -f "$WORK/zip-cards/cards-2.json" ] &&
        grep -q '<testsuite name="card 2"' "$WORK/zip-cards/cards.xml"; then
        pass "report: --cards gives a table, each card's JSON and a JUnit suite per card"
    else
        fail "report: --cards gives a table, each card's JSON and a JUnit suite per card"
    fi
fi

# The live view in a console, as a person sees it: Kv7Report.exe in tmux (Wine's console then
# draws into a Unix terminal), its screen read back with capture-pane once the run is over.
# tmux_report NAME COLUMNS ARGS...: in live/ (the programs beside the __cdecl library), KV7SIM as
# set; the screen in $WORK/NAME.screen.
mkdir -p "$WORK/live"
cp "$REPORT32" "$WORK/cdecl/Kv7Memtest.exe" "$WORK/cdecl/KV7Service.dll" "$WORK/live/"
tmux_report() {
    local name=$1 columns=$2
    shift 2
    local session="kv7wine_$$_$name"
    TMUX_TMPDIR=$WORK tmux new-session -d -s "$session" -x "$columns" -y 50 \
        "cd '$WORK/live' && KV7SIM='${KV7SIM:-}' wine Kv7Report.exe $*; echo RUN-OVER; sleep 600"
    for _ in $(seq 1800); do
        TMUX_TMPDIR=$WORK tmux capture-pane -p -t "$session" -S - -E - >"$WORK/$name.screen"
        grep -q '^RUN-OVER' "$WORK/$name.screen" && break
        sleep 0.5
    done
    TMUX_TMPDIR=$WORK tmux kill-session -t "$session" 2>/dev/null
}

if command -v tmux >/dev/null 2>&1; then
    # One status line at each width, never wrapped (a wrapped one leaves a copy per rewrite).
    for columns in 60 80 120; do
        tmux_report "live-$columns" "$columns" --run --six-patterns --passes 1 -- Kv7Memtest.exe
        statuses=$(grep -c '^pass 1 of 1[;( ].* mismatch' "$WORK/live-$columns.screen")
        longest=$(grep '^pass 1 of 1[;( ]' "$WORK/live-$columns.screen" | awk '{ print length }' |
            sort -n | tail -n 1)
        if [ "$statuses" -eq 1 ] && [ "${longest:-$columns}" -lt "$columns" ] &&
            grep -q '^pass 1 of 1; pattern 6 of 6[;,] ' "$WORK/live-$columns.screen"; then
            pass "report: live view at $columns columns, one status line that fits"
        else
            fail "report: live view at $columns columns: $statuses status lines,\
 longest ${longest:-none}"
            sed 's/^/    /' "$WORK/live-$columns.screen" | head -n 20
        fi
    done
    # --cards: where the console takes the virtual-terminal mode but prints the sequences as
    # text, plain lines, no escape code.
    KV7SIM="cards=2;faulty-card=2;stuck=0x80000010:3:1" tmux_report live-cards 80 \
        --run --six-patterns --cards 1-2 --passes 1 -- Kv7Memtest.exe
    if ! grep -q '\[1A\|\[1B\|\[J\|\[K\|'$'\x1b' "$WORK/live-cards.screen" &&
        grep -q '^card 2: \[..:..:..\] finding 1: cell: bit 3 of the byte at 80000010h reads 1' \
            "$WORK/live-cards.screen" &&
        grep -q '^Verdict: FAIL (the worst of 2 cards)' "$WORK/live-cards.screen"; then
        pass "report: --cards in a console: plain lines, no escape codes"
    else
        fail "report: --cards in a console: plain lines, no escape codes"
        sed 's/^/    /' "$WORK/live-cards.screen" | head -n 30
    fi
fi

# Kv7Report.exe killed outright (no handler runs, no report): the job that holds the tool ends
# when its last handle, Kv7Report.exe's, closes, so the tool goes too. The tool waits at -pause
# for an Enter that never comes (its input a FIFO held open here), printing nothing meanwhile.
gone_or_zombie() {
    local state
    state=$(ps -o stat= -p "$1" 2>/dev/null)
    [ -z "$state" ] || [ "${state#Z}" != "$state" ]
}
KILLED=$WORK/killed
mkdir -p "$KILLED"
cp "$WORK/no-library/Kv7Memtest.exe" "$KILLED/"
mkfifo "$KILLED/input"
exec 7<>"$KILLED/input"
(cd "$WORK" && exec sh -c 'echo $$ >killed/report.pid; exec wine "$0" --run --echo -- killed\\Kv7Memtest.exe -pause' \
    "$REPORT32") <"$KILLED/input" >"$KILLED/out" 2>&1 &
for _ in $(seq 600); do
    grep -q "Press enter" "$KILLED/out" && break
    sleep 0.1
done
tool_pid=$(pgrep -f 'killed.Kv7Memtest\.exe -pause' | head -n 1)
kill -KILL "$(cat "$KILLED/report.pid")"
wait $! 2>/dev/null
for _ in $(seq 200); do
    [ -n "$tool_pid" ] && gone_or_zombie "$tool_pid" && break
    sleep 0.1
done
if [ -n "$tool_pid" ] && gone_or_zombie "$tool_pid"; then
    pass "report: Kv7Report.exe killed, the tool it started is gone with it"
else
    fail "report: Kv7Report.exe killed, the tool it started is gone with it (${tool_pid:-not seen})"
    [ -n "$tool_pid" ] && kill -KILL "$tool_pid"
fi
exec 7>&-
