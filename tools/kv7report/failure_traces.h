// The failure messages of the tool as they still read in a line the scanner does not take for
// one: a time stamp in front, a NUL, a doubled space, lower-case hex, a leading zero, CR line
// ends, a cut. Only letters and digits count, case aside: "error at address", "transfer failure"
// and "error count" followed by a number other than 0 are traces of a failure.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int TRACE_WINDOW = 16; // letters and digits kept: the longest phrase's

// A scan that may go on across pieces of a line.
struct TraceScan
{
    char recent[TRACE_WINDOW]; // the last letters and digits, lower case, in a ring
    uint64_t count;            // letters and digits read
    bool countDigits;          // after "error count": its digits are being read
    uint64_t traces;
};

void ScanTraces(TraceScan* scan, const char* text, size_t length);

// The traces in one piece of text, read alone.
uint64_t CountFailureTraces(const char* text, size_t length);
