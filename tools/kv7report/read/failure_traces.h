// The failure messages of the tool as they still read in a line the scanner does not take for
// one: a time stamp in front, a NUL, a doubled space, lower-case hex, a leading zero, CR line
// ends, a cut, colour codes or a web page's markup. Only letters and digits count, case aside,
// read through terminal escape sequences and HTML tags (left out) and HTML entities (decoded).
// A mismatch reads
// "Error: Error at address", a failed transfer "Error: H2C0 DMA transfer failure" (or C2H0), a
// loop line that counted errors "error count" and a number other than 0; each of them is still
// told by one of its phrases, and a phrase broken across the line end between two such lines
// still tells its failure (LineTraces).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int TRACE_WINDOW = 16; // letters and digits kept: the longest phrase's
constexpr int TRACE_PHRASES = 5;
constexpr int ENTITY_LIMIT = 12; // bytes of an entity's name, '#' and digits included
constexpr int TAG_LIMIT = 128;   // bytes of a tag, its '<' included; a longer one is text

// Where the scan stands in markup that is no text of the tool.
enum TraceMarkup : uint8_t
{
    MARKUP_NONE,
    MARKUP_ESCAPE, // after ESC
    MARKUP_CSI,    // in a control sequence (ESC [): its parameters, up to its final byte
    MARKUP_ENTITY, // after '&': an entity's name, held until its ';'
    MARKUP_TAG,    // after '<' and a letter, '/' or '!': held until its '>'
};

// A scan that may go on across pieces of a line.
struct TraceScan
{
    char recent[TRACE_WINDOW];     // the last letters and digits, lower case, in a ring
    uint64_t count;                // letters and digits read
    bool countDigits;              // after "error count": its digits are being read
    uint64_t found[TRACE_PHRASES]; // each phrase (failure_traces.cpp)
    uint64_t loopCounts;           // "error count" with a number other than 0
    TraceMarkup markup;
    uint8_t heldLength;
    char held[TAG_LIMIT]; // the entity's name or the tag so far: text, if it turns out none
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

// The lines read for failures one after the other, as far as the last of them goes: a line
// broken in two shows its failure in neither half alone, or in both.
struct LineTraces
{
    TraceScan tail; // the scan at the last line's end, with what it found in that line
    uint64_t line;  // the line's number in the output (0: none)
};

// The failures of line number `line` of the output, read on from the line just before it where
// that one was read with the same LineTraces: the phrases the two show together, less those of
// the line before (a failure whose phrases the break shared out counts once, in the first half).
uint64_t CountLineTraces(LineTraces* traces, uint64_t line, const char* text, size_t length);
