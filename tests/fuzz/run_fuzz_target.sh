#!/bin/sh
# Runs one libFuzzer program for a bounded time from its seed corpus, and prints one line, or on
# a crash the end of its log and where the crashing input was saved. New inputs and the log go
# to the work folder, never into the seed corpus.
# Usage: run_fuzz_target.sh PROGRAM SECONDS SEED-CORPUS DICTIONARY WORK-FOLDER
set -u
program=$1 seconds=$2 seeds=$3 dictionary=$4 work=$5
name=$(basename "$program")
rm -rf "$work"
mkdir -p "$work/corpus"
# Standard output and error of the code under test are closed (help texts and error lines at
# every input); libFuzzer and the sanitizers still report on the original standard error.
if "$program" -max_total_time="$seconds" -dict="$dictionary" -close_fd_mask=3 \
        -artifact_prefix="$work/" "$work/corpus" "$seeds" >"$work/log" 2>&1; then
    echo "$name: $(grep -E '^Done [0-9]+ runs' "$work/log" || tail -n 1 "$work/log")"
    exit 0
fi
echo "$name: FAILED; the end of $work/log:"
tail -n 60 "$work/log"
for input in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
    [ -e "$input" ] && echo "$name: input saved as $input"
done
exit 1
