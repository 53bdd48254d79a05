// What each of the tool's patterns wrote where, from the tool's own pattern table: the data at
// any window offset, and how many units in a range had a data bit written one way.
#pragma once

#include "memtest/test/test_patterns.h"

#include <cstdint>

constexpr int DATA_BITS = 64; // bits of the card's 8-byte words

// All bits of a unit of this size.
inline uint64_t UnitMask(uint32_t size)
{
    return size >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * size)) - 1;
}

// The 8 bytes the pattern wrote at this window offset (a multiple of 8), as a little-endian
// number: bit B is bit B % 8 of the byte at offset + B / 8.
inline uint64_t PatternWord(const TestPattern& pattern, uint32_t offset8)
{
    switch (pattern.layout)
    {
    case LAYOUT_WORD_NUMBERS:
    {
        const uint64_t number = offset8 / 4;
        return (number + 1) << 32 | number;
    }
    case LAYOUT_BYTE_NUMBERS:
        return 0x0706050403020100ull + (offset8 & 0xFF) * 0x0101010101010101ull;
    default:
        return pattern.group[(offset8 / 8) % 2];
    }
}

// The unit of size bytes the pattern wrote at this window offset (within one 8-byte word).
inline uint64_t PatternUnit(const TestPattern& pattern, uint32_t offset, uint32_t size)
{
    return (PatternWord(pattern, offset & ~7u) >> (8 * (offset % 8))) & UnitMask(size);
}

// The value read back when the read delivered nothing: the read fill in every byte.
inline uint64_t FillUnit(const TestPattern& pattern)
{
    return (pattern.readFill * 0x0101010101010101ull) & UnitMask(PatternUnitSize(pattern));
}

// The number of units in window offsets [from, to) that hold data bit `bit` and in which the
// pattern wrote that bit as `value`. Each 8-byte word has one unit holding each data bit.
uint64_t CountWrittenBit(const TestPattern& pattern, int bit, int value, uint64_t from,
                         uint64_t to);
