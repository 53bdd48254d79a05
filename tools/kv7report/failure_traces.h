// The failure messages of the tool as they still read in a line the scanner does not take for
// one: a time stamp in front, a NUL, a doubled space, lower-case hex, a leading zero, CR line
// ends, a line broken in two, a cut. Only letters and digits count, case aside. A mismatch reads
// "Error: Error at address", a failed transfer "Error: H2C0 DMA transfer failure" (or C2H0), a
// loop line that counted errors "error count" and a number other than 0; each of them is still
// told by one of its phrases.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int TRACE_WINDOW = 16; // letters and digits kept: the longest phrase's
constexpr int TRACE_PHRASES = 5;

// A scan that may go on across pieces of a line.
struct TraceScan
{
    char recent[TRACE_WINDOW];     // the last letters and digits, lower case, in a ring
    uint64_t count;                // letters and digits read
    bool countDigits;              // after "error count": its digits are being read
    uint64_t found[TRACE_PHRASES]; // each phrase (failure_traces.cpp)
    uint64_t loopCounts;           // "error count" with a number other than 0
};

void ScanTraces(TraceScan* scan, const char* text, size_t length);

// The failures the scan read: per message, the phrase of it seen most often.
uint64_t TraceCount(const TraceScan& scan);

// Adds what `more` found to `scan`.
void AddTraces(TraceScan* scan, const TraceScan& more);

// Forgets what was found, not what was read: a phrase that began before may still end.
void ForgetTraces(TraceScan* scan);

// The failures in one piece of text, read alone.
uint64_t CountFailureTraces(const char* text, size_t length);
