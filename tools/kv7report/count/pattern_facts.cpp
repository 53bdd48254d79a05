#include "kv7report/count/pattern_facts.h"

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

uint32_t PatternsWritingCellBit(uint32_t offset, int bit, int value, int count)
{
    uint32_t patterns = 0;
    for (int p = 0; p < count; ++p)
    {
        if (static_cast<int>((PatternUnit(TEST_PATTERNS[p], offset, 1) >> bit) & 1) == value)
            patterns |= 1u << p;
    }
    return patterns;
}

namespace
{

// The window offsets looked at: every offset of the first 64 KiB (every residue the rows'
// data repeats with), and the offsets with one or two bits set from there up to bit 30 (every
// combination of two offset bits, on which the numbered rows' bits each depend).
template <typename Visit>
void VisitOffsets(Visit visit)
{
    const uint32_t low = 1u << 16;
    for (uint32_t offset = 0; offset < low; ++offset)
        visit(offset);
    for (int a = 16; a < 31; ++a)
    {
        for (int b = 0; b <= a; ++b)
        {
            const uint32_t base = (1u << a) | (b < a ? 1u << b : 0);
            for (uint32_t within = 0; within < 8; ++within)
                visit(base | within);
        }
    }
}

} // namespace

uint32_t SeparatedAddressBits(const TestPattern& pattern)
{
    uint32_t bits = 0;
    VisitOffsets(
        [&pattern, &bits](uint32_t offset)
        {
            for (int a = 0; a < 31; ++a)
            {
                const uint32_t other = offset | (1u << a);
                if (other != offset && PatternUnit(pattern, offset, 1) != PatternUnit(pattern, other, 1))
                    bits |= 1u << a;
            }
        });
    return bits;
}

PairFacts PairFactsOf(uint32_t patterns)
{
    PairFacts facts = {};
    for (int p = 0; p < ALL_TEST_PATTERN_COUNT; ++p)
    {
        if ((patterns >> p & 1) == 0)
            continue;
        VisitOffsets(
            [p, &facts](uint32_t offset)
            {
                if (offset % 8 != 0)
                    return;
                const uint64_t word = PatternWord(TEST_PATTERNS[p], offset);
                for (int b = 0; b < DATA_BITS; ++b)
                {
                    const bool one = (word >> b & 1) != 0;
                    facts.different[b] |= one ? ~word : word;
                    facts.bothOne[b] |= one ? word & ~(uint64_t(1) << b) : 0;
                }
            });
    }
    return facts;
}
