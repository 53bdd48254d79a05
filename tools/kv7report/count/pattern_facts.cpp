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


// The bytes of an 8-byte word whose bit `bit` (0 to 2) of their place is clear, as a mask.
const uint64_t LOW_BIT_CLEAR[3] = {0x00FF00FF00FF00FFull, 0x0000FFFF0000FFFFull,
                                   0x00000000FFFFFFFFull};

// VisitOffsets by 8-byte word: each word once, with a mask of the bytes of it visited.
template <typename Visit>
void VisitWords(Visit visit)
{
    uint32_t word = 0;
    uint64_t bytes = 0;
    VisitOffsets(
        [&](uint32_t offset)
        {
            if ((offset & ~7u) != word && bytes != 0)
            {
                visit(word, bytes);
                bytes = 0;
            }
            word = offset & ~7u;
            bytes |= uint64_t(0xFF) << (8 * (offset % 8));
        });
    visit(word, bytes);
}

} // namespace

uint32_t SeparatedAddressBits(const TestPattern& pattern)
{
    // The bytes at an offset and at the offset with bit A set, compared a word at a time: in the
    // same word for A below 3, in the word 2^A further for the others.
    uint32_t bits = 0;
    VisitWords(
        [&pattern, &bits](uint32_t word, uint64_t bytes)
        {
            const uint64_t data = pattern.bytesAt(pattern, word);
            for (int a = 0; a < 31; ++a)
            {
                if ((bits >> a & 1) != 0 || (word >> a & 1) != 0)
                    continue;
                const uint64_t differ = a < 3 ? (data ^ data >> (8 << a)) & LOW_BIT_CLEAR[a]
                                              : data ^ pattern.bytesAt(pattern, word | 1u << a);
                if ((differ & bytes) != 0)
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
