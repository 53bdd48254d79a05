/*
 * Counts failure messages in raw output by matching fixed phrases against its letters and digits
 * alone, so case, spacing, punctuation and line breaks don't matter. The scan state carries over
 * between ScanTraces calls, so a phrase cut by a buffer boundary is still found.
 */
#include "kv7report/failure_traces.h"

#include <algorithm>
#include <cstring>

namespace
{

// The phrases, by the message they come from: a mismatch (two), a failed transfer (three).
const char* const PHRASES[TRACE_PHRASES] = {
    "errorerror", "errorataddress", "transferfailure", "h2c0dma", "c2h0dma",
};
constexpr int MISMATCH_PHRASES = 2;
const char COUNT_PHRASE[] = "errorcount";

bool EndsWith(const TraceScan& s, const char* phrase)
{
    const size_t n = strlen(phrase);
    if (s.count < n)
        return false;
    // TRACE_WINDOW must be at least the longest phrase, 15 for "transferfailure", or its start is
    // already overwritten.
    for (size_t i = 0; i < n; ++i)
    {
        if (s.recent[(s.count - n + i) % TRACE_WINDOW] != phrase[i])
            return false;
    }
    return true;
}

} // namespace

void ScanTraces(TraceScan* s, const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
    {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        const bool digit = c >= '0' && c <= '9';
        if (!digit && (c < 'a' || c > 'z'))
            continue;
        // Zeros keep the wait open, so "Error count: 0" followed by a letter adds nothing, while
        // "010" adds one at its 1.
        if (s->countDigits && (!digit || c != '0'))
        {
            s->countDigits = false;
            s->loopCounts += digit;
        }
        s->recent[s->count++ % TRACE_WINDOW] = c;
        for (int p = 0; p < TRACE_PHRASES; ++p)
        {
            const char* phrase = PHRASES[p];
            if (c == phrase[strlen(phrase) - 1] && EndsWith(*s, phrase))
                ++s->found[p];
        }
        if (c == 't' && EndsWith(*s, COUNT_PHRASE))
            s->countDigits = true;
    }
}

uint64_t TraceCount(const TraceScan& s)
{
    const uint64_t* const first = s.found;
    // One message can hold several phrases of its group, so the largest count is taken, not the
    // sum.
    const uint64_t mismatches = *std::max_element(first, first + MISMATCH_PHRASES);
    const uint64_t transfers = *std::max_element(first + MISMATCH_PHRASES, first + TRACE_PHRASES);
    return mismatches + transfers + s.loopCounts;
}

void AddTraces(TraceScan* s, const TraceScan& more)
{
    // Only totals merge; a phrase split between the two scans is not found.
    for (int p = 0; p < TRACE_PHRASES; ++p)
        s->found[p] += more.found[p];
    s->loopCounts += more.loopCounts;
}

void ForgetTraces(TraceScan* s)
{
    // The recent characters and a pending count stay, so a phrase already begun can still
    // complete.
    for (uint64_t& found : s->found)
        found = 0;
    s->loopCounts = 0;
}

uint64_t CountFailureTraces(const char* text, size_t length)
{
    TraceScan scan = {};
    ScanTraces(&scan, text, length);
    return TraceCount(scan);
}
