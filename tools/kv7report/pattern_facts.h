// What each of the tool's patterns wrote where, from the tool's own pattern table: the data at
// any window offset, and how many units in a range had a data bit written one way.
#pragma once

#include "memtest/test/test_patterns.h"

#include <cstdint>

constexpr int DATA_BITS = 64; // bits of the card's 8-byte words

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

// The number of units in window offsets [from, to) that hold data bit `bit` and in which the
// pattern wrote that bit as `value`. Each 8-byte word has one unit holding each data bit.
uint64_t CountWrittenBit(const TestPattern& pattern, int bit, int value, uint64_t from,
                         uint64_t to);
