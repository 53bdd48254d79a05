// The test patterns: one table whose rows carry each pattern's whole behaviour (what it writes,
// how it prepares and checks a chunk, what it reports), which the memory test runs and the report
// reader (tools/kv7report) reads to know what each pattern wrote.
#pragma once

#include "memtest/card/kv7_service.h"
#include "memtest/memory_test/memory_sweep.h"

#include <cstdint>

// The patterns of every pass, rows 0 to 5 of the table.
constexpr int TEST_PATTERN_COUNT = 6;
// The bus test's walking one and walking zero, rows 6 and 7: with OPT_BUS_TEST they run after
// the six, so that every pair of data bits is written both ways.
constexpr int BUS_TEST_PATTERN_COUNT = 2;
constexpr int ALL_TEST_PATTERN_COUNT = TEST_PATTERN_COUNT + BUS_TEST_PATTERN_COUNT;

// How a pattern's data is laid out. The tool and the reader go by the rows' functions; the
// layout names the row's kind.
enum PatternLayout
{
    LAYOUT_REPEATED_WORDS, // one 16-byte group repeated, checked as 32-bit words
    LAYOUT_WORD_NUMBERS,   // each 32-bit word holds its word number
    LAYOUT_BYTE_NUMBERS,   // each byte holds the low 8 bits of its byte number
    LAYOUT_REPEATED_UNITS, // one 16-byte group repeated, checked as 64-bit units
    LAYOUT_WALKING_BIT,    // 8-byte unit k is the background with bit k mod 64 flipped
};

struct TestPattern;

// A pattern's check of a received chunk, or only its accounting when the read failed (data null).
typedef void (*PatternCheck)(PatternRun* run, uint32_t windowOffset, uint32_t length,
                             const uint8_t* data);

struct TestPattern
{
    const char* title;
    PatternLayout layout;
    uint32_t unitSize; // bytes of the unit checked and reported: 4 (32-bit words), 1 or 8
    // The repeated layouts: the 16-byte group as two 64-bit units. The walking layout: the
    // background in both, 0 for the walking one, all ones for the walking zero.
    uint64_t group[2];
    // Fills the whole buffer before the write sweep; null when the pattern prepares each chunk.
    void (*fill)(const TestPattern& pattern, uint8_t* buffer, uint32_t size);
    // Writes each chunk's data before it is sent; null when the fill serves every chunk.
    ChunkPreparation prepare;
    // Specialised for the layout: compares whole blocks at a time, single units only inside a
    // block that differs.
    PatternCheck check;
    // The 8 bytes the pattern writes at a window offset that is a multiple of 8, as a
    // little-endian number, in a sweep of chunks of whole units (every buffer the tool asks for).
    uint64_t (*bytesAt)(const TestPattern& pattern, uint32_t offset8);
    // The 8-byte words k in [first, end) in which the pattern writes data bit `bit` (0 to 63)
    // as `value`.
    uint64_t (*countBitInWords)(const TestPattern& pattern, int bit, int value, uint64_t first,
                                uint64_t end);
    // The mismatch message per half of the 16-byte group (one message twice where it serves
    // every unit), and the conversions of the arguments its check prints with it.
    const char* mismatch[2];
    const char* mismatchConversions;
    uint8_t readFill;
    const char* writeFailure;
    const char* readFailure;
    // The numbered layouts: the window-offset bit that bit `bit` of a unit's number stands for,
    // so that a unit read back with the bit set where it was written clear was read from the
    // offset with that bit set; null where the units hold no number of their offset.
    int (*offsetBitOfNumberBit)(int bit);
    // A layout whose whole unit numbers its offset: the window offset of the unit that holds
    // this number, NO_NUMBERED_OFFSET where none does; null for the others (a byte's number
    // names only the low 8 bits of its offset).
    uint32_t (*offsetOfNumber)(uint64_t number);
};

constexpr uint32_t NO_NUMBERED_OFFSET = ~0u;

extern const TestPattern TEST_PATTERNS[ALL_TEST_PATTERN_COUNT];

// The size of the units a pattern checks and reports: 4 (32-bit words), 1 (bytes) or 8.
inline uint32_t PatternUnitSize(const TestPattern& pattern)
{
    return pattern.unitSize;
}

// A pattern's state across the chunks of its sweeps.
struct PatternRun
{
    const TestPattern* pattern;
    uint32_t writeCounter; // number of the next chunk's first unit (word, byte or 8-byte unit)
    uint32_t readCounter;  // the same while reading (pattern 4 uses its low 8 bits)
    uint64_t* errorCount;  // mismatching units, across patterns and passes
};

// Whether the pattern writes each chunk's data before it is sent (its data depends on the
// address), rather than filling the whole buffer once before its write sweep.
inline bool PreparesEachChunk(const TestPattern& pattern)
{
    return pattern.prepare != nullptr;
}

// The parts of a pattern, as its row gives them, for the sweeps and for tests on hand-made
// chunks.
void FillBuffer(const TestPattern& pattern, uint8_t* buffer, uint32_t size);
void PrepareChunk(PatternRun* run, uint8_t* data, uint32_t length);
// Returns whether the check reported a mismatch.
bool CheckChunk(PatternRun* run, uint32_t windowOffset, uint32_t length, const uint8_t* data);

// All bits of a unit of this size.
inline uint64_t UnitMask(uint32_t size)
{
    return size >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * size)) - 1;
}

// The unit of size bytes the pattern writes at this window offset (within one 8-byte word).
inline uint64_t PatternUnit(const TestPattern& pattern, uint32_t offset, uint32_t size)
{
    return (pattern.bytesAt(pattern, offset & ~7u) >> (8 * (offset % 8))) & UnitMask(size);
}

// The value the pattern's check expects of its own unit at this window offset.
inline uint64_t ExpectedUnit(const TestPattern& pattern, uint32_t offset)
{
    return PatternUnit(pattern, offset, pattern.unitSize);
}
