// What each of the tool's patterns wrote where, from the tool's own pattern table: the data at
// any window offset, and how many units in a range had a data bit written one way.
#pragma once

#include "kv7report/read/message_table.h"
#include "memtest/memory_test/test_patterns.h"

#include <cstdint>
#include <string>

constexpr int DATA_BITS = 64; // bits of the card's 8-byte words

// Patterns as a set: bit p for the pattern of index p (its number p + 1); the extended test's
// elements follow the patterns, as the tool numbers them.
using PatternSet = uint16_t;
static_assert(ALL_TEST_PATTERN_COUNT + EXTENDED_ELEMENTS <= 8 * sizeof(PatternSet),
              "a PatternSet holds every pattern and element");

inline PatternSet PatternBit(int pattern)
{
    return static_cast<PatternSet>(1u << pattern);
}

// The 8 bytes the pattern wrote at this window offset (a multiple of 8), as a little-endian
// number: bit B is bit B % 8 of the byte at offset + B / 8.
inline uint64_t PatternWord(const TestPattern& pattern, uint32_t offset8)
{
    return pattern.bytesAt(pattern, offset8);
}

// The value read back when the read delivered nothing: the read fill in every byte.
inline uint64_t FillUnit(const TestPattern& pattern)
{
    return (pattern.readFill * 0x0101010101010101ull) & UnitMask(PatternUnitSize(pattern));
}

// The pattern's short name, as its title gives it after "Pattern N - " and before the full
// stop ("0xAA55AA55", "walking one"); "" for an index outside the table.
inline std::string PatternName(int pattern)
{
    if (pattern < 0 || pattern >= ALL_TEST_PATTERN_COUNT)
        return std::string();
    const std::string title = TEST_PATTERNS[pattern].title;
    const size_t dash = title.find(" - ");
    const size_t start = dash == std::string::npos ? 0 : dash + 3;
    const size_t end =
        title.size() > start && title.back() == '.' ? title.size() - 1 : title.size();
    return title.substr(start, end - start);
}

// The number of units in window offsets [from, to) that hold data bit `bit` and in which the
// pattern wrote that bit as `value`. Each 8-byte word has one unit holding each data bit.
uint64_t CountWrittenBit(const TestPattern& pattern, int bit, int value, uint64_t from,
                         uint64_t to);

// ---- the patterns' blind spots, computed from the table ----

// The patterns (bit p) among the first `count` that write bit `bit` (0 to 7) of the byte at this
// window offset as `value`: those that see the cell stuck at the other value.
uint32_t PatternsWritingCellBit(uint32_t offset, int bit, int value, int count);

// The window-offset bits (bit A, 0 to 30) whose two offsets, A clear and A set, the pattern
// writes differently somewhere: an address line it sees held.
uint32_t SeparatedAddressBits(const TestPattern& pattern);

// Which pairs of data bits a pattern writes, over the 8-byte words it writes: different[B] has
// bit C where some word holds B and C different, bothOne[B] where some word holds both 1. (A
// bridge that reads the AND shows only where the two differ; where they are never both 1, it
// reads as both lines stuck at 0.)
struct PairFacts
{
    uint64_t different[DATA_BITS];
    uint64_t bothOne[DATA_BITS];
};

// Of the patterns (bit p) in `patterns`, together.
PairFacts PairFactsOf(uint32_t patterns);
