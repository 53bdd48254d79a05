#include "kv7report/pattern_facts.h"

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
    return pattern.countBitInWords(pattern, bit, value, k0, k1);
}
