#!/usr/bin/env bash
# make report-demo: kv7report's report page (--html) of three runs on the simulated card, and a
# screenshot of each, for a person to look at: a healthy card, a faulty one (two stuck bits) and
# two cards at once (the second faulty), each run through `kv7report --run` for two passes. They go
# to $BUILD/report-demo/ with each run's summary (NAME.txt) and JSON. About 30 s; the two cards
# take 4 GiB of simulated card memory at once.
set -euo pipefail

build=${BUILD:-build}
out=$build/report-demo
mkdir -p "$out"

demo() { # NAME KV7SIM [KV7REPORT OPTIONS...]
    local name=$1 settings=$2 status=0
    shift 2
    KV7SIM=$settings "./$build/kv7report" --run --passes 2 --html "$out/$name.html" \
        --json "$out/$name.json" "$@" -- "./$build/kv7memtest" >"$out/$name.txt" || status=$?
    # 0 to 3 are the verdicts; anything else is kv7report's own failure.
    if [ "$status" -gt 3 ]; then
        echo "$0: kv7report ended with $status for $name (see $out/$name.txt)" >&2
        exit 1
    fi
    echo "$out/$name.html: $(tail -n 1 "$out/$name.txt")"
}

demo healthy 'clock=virtual'
demo faulty 'clock=virtual;stuck=0x80001234:3:1,0x9ABCDEF1:6:0'
demo cards 'clock=virtual;cards=2;faulty-card=2;stuck=0x80001234:3:1' --cards 1-2

browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
    echo "$0: no chromium: the pages are written, their screenshots are not" \
        "(.ci/packages.sh install test)" >&2
    exit 0
fi
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
for name in healthy faulty cards; do
    "$browser" --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir="$profile" \
        --window-size=1200,1800 --screenshot="$out/$name.png" "file://$(realpath "$out/$name.html")" \
        >/dev/null 2>&1
    echo "$out/$name.png"
done
