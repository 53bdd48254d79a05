// The six test patterns: what each writes, how it checks a received chunk, what it reports.
#pragma once

#include "memtest/card/kv7_service.h"

#include <cstdint>

constexpr int TEST_PATTERN_COUNT = 6;

// How a pattern's data is laid out.
enum PatternLayout
{
    LAYOUT_REPEATED_WORDS, // one 16-byte group repeated, checked as 32-bit words
    LAYOUT_WORD_NUMBERS,   // each 32-bit word holds its word number
    LAYOUT_BYTE_NUMBERS,   // each byte holds the low 8 bits of its byte number
    LAYOUT_REPEATED_UNITS, // one 16-byte group repeated, checked as 64-bit units
};

struct TestPattern
{
    const char* title;
    PatternLayout layout;
    uint64_t group[2];       // the 16-byte group of the repeated layouts, as two 64-bit units
    const char* mismatch[2]; // per half of the group; for the numbered layouts [0] alone
    uint8_t readFill;
    const char* writeFailure;
    const char* readFailure;
};

extern const TestPattern TEST_PATTERNS[TEST_PATTERN_COUNT];

// The size of the units a pattern checks and reports: 4 (32-bit words), 1 (bytes) or 8.
uint32_t PatternUnitSize(const TestPattern& pattern);

// A pattern's state across the chunks of its sweeps.
struct PatternRun
{
    const TestPattern* pattern;
    uint32_t writeCounter; // word or byte number of the next chunk's first unit, while writing
    uint32_t readCounter;  // the same while reading (pattern 4 uses its low 8 bits)
    uint64_t* errorCount;  // mismatching units, across patterns and passes
};

// Whether the pattern writes each chunk's data before it is sent (its data depends on the
// address), rather than filling the whole buffer once before its write sweep.
bool PreparesEachChunk(const TestPattern& pattern);

// Title, data, write sweep, read sweep of one pattern.
void RunPattern(DeviceHandle handle, const DmaBufferInfo& buffer, const TestPattern& pattern,
                uint64_t* errorCount);

// The parts of a pattern, for the sweeps and for tests on hand-made chunks.
void FillBuffer(const TestPattern& pattern, uint8_t* buffer, uint32_t size);
void PrepareChunk(PatternRun* run, uint8_t* data, uint32_t length);
// Returns whether the check reported a mismatch.
bool CheckChunk(PatternRun* run, uint32_t windowOffset, uint32_t length, const uint8_t* data);
