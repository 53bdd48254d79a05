#include "kv7report/pattern_facts.h"

namespace
{

// Numbers k in [from, to) whose bit i is 1.
uint64_t CountOnes(int i, uint64_t from, uint64_t to)
{
    const auto below = [i](uint64_t n)
    {
        const uint64_t period = uint64_t(2) << i;
        const uint64_t half = uint64_t(1) << i;
        const uint64_t rest = n % period;
        return (n / period) * half + (rest > half ? rest - half : 0);
    };
    return below(to) - below(from);
}

// Numbers k in [from, to) whose bit i is value.
uint64_t CountBit(int i, int value, uint64_t from, uint64_t to)
{
    const uint64_t ones = CountOnes(i, from, to);
    return value ? ones : (to - from) - ones;
}

// Even numbers (parity 0) or odd ones in [from, to).
uint64_t CountParity(int parity, uint64_t from, uint64_t to)
{
    return CountBit(0, parity, from, to);
}

} // namespace

uint64_t CountWrittenBit(const TestPattern& pattern, int bit, int value, uint64_t from, uint64_t to)
{
    // The unit that holds the bit starts this far into each 8-byte word.
    const uint32_t size = PatternUnitSize(pattern);
    const uint64_t start = (bit / 8) / size * size;
    // Words k whose unit lies in [from, to): from <= 8k + start < to.
    const auto firstWord = [start](uint64_t offset)
    { return offset <= start ? 0 : (offset - start + 7) / 8; };
    const uint64_t k0 = firstWord(from);
    const uint64_t k1 = firstWord(to);
    if (k1 <= k0)
        return 0;
    switch (pattern.layout)
    {
    case LAYOUT_WORD_NUMBERS:
    {
        // Word k holds numbers 2k and 2k + 1: bit j of 2k + lane is the lane for j = 0, and bit
        // j - 1 of k above.
        const int lane = bit / 32;
        const int j = bit % 32;
        if (j == 0)
            return lane == value ? k1 - k0 : 0;
        return CountBit(j - 1, value, k0, k1);
    }
    case LAYOUT_BYTE_NUMBERS:
    {
        // The byte at 8k + b holds (8k + b) & 0xFF: its bits 0 to 2 are b's, bits 3 to 7 k's.
        const int b = bit / 8;
        const int j = bit % 8;
        if (j < 3)
            return ((b >> j) & 1) == value ? k1 - k0 : 0;
        return CountBit(j - 3, value, k0, k1);
    }
    default:
    {
        uint64_t count = 0;
        for (int half = 0; half < 2; ++half)
        {
            if (static_cast<int>((pattern.group[half] >> bit) & 1) == value)
                count += CountParity(half, k0, k1);
        }
        return count;
    }
    }
}
