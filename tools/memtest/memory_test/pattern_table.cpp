// The pattern table, one row per pattern with its title, functions, messages and read fill, and
// the facts of what each layout writes where. The memory test runs the rows; the report reader
// (tools/kv7report) reads them to know what each pattern wrote.
#include "memtest/memory_test/pattern_layouts.h"

#include "memtest/console_messages.h"

#include <numeric>

namespace
{

const uint64_t ALL_55 = 0x5555555555555555;
const uint64_t ALL_AA = 0xAAAAAAAAAAAAAAAA;

// Numbers k in [first, end) whose bit i is 1.
uint64_t CountOnes(int i, uint64_t first, uint64_t end)
{
    const auto below = [i](uint64_t n)
    {
        const uint64_t period = uint64_t(2) << i;
        const uint64_t half = uint64_t(1) << i;
        const uint64_t rest = n % period;
        return (n / period) * half + (rest > half ? rest - half : 0);
    };
    return below(end) - below(first);
}

// Numbers k in [first, end) whose bit i is value.
uint64_t CountBit(int i, int value, uint64_t first, uint64_t end)
{
    const uint64_t ones = CountOnes(i, first, end);
    return value ? ones : (end - first) - ones;
}

// Numbers k in [first, end) with k mod period = r.
uint64_t CountResidue(uint64_t period, uint64_t r, uint64_t first, uint64_t end)
{
    const auto below = [period, r](uint64_t n) { return n / period + (n % period > r ? 1 : 0); };
    return below(end) - below(first);
}

// A layout's firstUnitWritten the plain way: unit by unit.
uint64_t FirstUnitByUnit(const TestPattern& pattern, uint64_t unit, uint32_t size, uint32_t first,
                         uint32_t step, uint64_t count)
{
    uint32_t offset = first;
    for (uint64_t k = 0; k < count; ++k, offset += step)
    {
        if (PatternUnit(pattern, offset, size) == unit)
            return k;
    }
    return count;
}

// The same for a layout whose data repeats every `period` bytes (a multiple of 8): the offsets
// come round to the same place in the period after period / gcd(step, period) units, so only
// those are looked at.
uint64_t FirstPeriodicUnit(const TestPattern& pattern, uint64_t unit, uint32_t size, uint32_t first,
                           uint32_t step, uint64_t count, uint32_t period)
{
    const uint32_t rest = step % period;
    const uint64_t round = rest == 0 ? 1 : period / std::gcd(rest, period);
    const uint64_t looked = count < round ? count : round;
    const uint64_t k = FirstUnitByUnit(pattern, unit, size, first, step, looked);
    return k < looked ? k : count;
}

} // namespace

// --- What each layout writes where ---

uint64_t RepeatedBytesAt(const TestPattern& pattern, uint32_t offset8)
{
    return pattern.group[(offset8 / 8) % 2];
}

uint64_t CountRepeatedBit(const TestPattern& pattern, int bit, int value, uint64_t first,
                          uint64_t end)
{
    // Even words hold the group's first half, odd ones its second.
    uint64_t count = 0;
    for (int half = 0; half < 2; ++half)
    {
        if (static_cast<int>((pattern.group[half] >> bit) & 1) == value)
            count += CountBit(0, half, first, end);
    }
    return count;
}

uint64_t FirstRepeatedUnit(const TestPattern& pattern, uint64_t unit, uint32_t size, uint32_t first,
                           uint32_t step, uint64_t count)
{
    return FirstPeriodicUnit(pattern, unit, size, first, step, count, 16);
}

uint64_t WordNumberBytesAt(const TestPattern&, uint32_t offset8)
{
    const uint64_t number = offset8 / 4;
    return (number + 1) << 32 | number;
}

uint64_t CountWordNumberBit(const TestPattern&, int bit, int value, uint64_t first, uint64_t end)
{
    // Word k holds numbers 2k and 2k + 1: bit j of 2k + lane is the lane for j = 0, and bit
    // j - 1 of k above.
    const int lane = bit / 32;
    const int j = bit % 32;
    if (j == 0)
        return lane == value ? end - first : 0;
    return CountBit(j - 1, value, first, end);
}

uint64_t FirstWordNumberUnit(const TestPattern& pattern, uint64_t unit, uint32_t size,
                             uint32_t first, uint32_t step, uint64_t count)
{
    if ((size != 4 && size != 8) || first % size != 0 || step % size != 0)
        return FirstUnitByUnit(pattern, unit, size, first, step, count);
    // A word holds its number, offset / 4; the 8 bytes at offset 4n hold n and n + 1.
    const uint64_t number = unit & 0xFFFFFFFF;
    if (size == 4 ? unit != number : unit >> 32 != number + 1)
        return count;
    const uint64_t offset = 4 * number;
    if (offset < first)
        return count;
    if (step == 0)
        return offset == first ? 0 : count;
    const uint64_t apart = offset - first;
    return apart % step == 0 && apart / step < count ? apart / step : count;
}

uint64_t ByteNumberBytesAt(const TestPattern&, uint32_t offset8)
{
    return 0x0706050403020100ull + (offset8 & 0xFF) * 0x0101010101010101ull;
}

uint64_t CountByteNumberBit(const TestPattern&, int bit, int value, uint64_t first, uint64_t end)
{
    // The byte at 8k + b holds (8k + b) & 0xFF: its bits 0 to 2 are b's, bits 3 to 7 k's.
    const int b = bit / 8;
    const int j = bit % 8;
    if (j < 3)
        return ((b >> j) & 1) == value ? end - first : 0;
    return CountBit(j - 3, value, first, end);
}

uint64_t FirstByteNumberUnit(const TestPattern& pattern, uint64_t unit, uint32_t size,
                             uint32_t first, uint32_t step, uint64_t count)
{
    return FirstPeriodicUnit(pattern, unit, size, first, step, count, 256);
}

uint64_t WalkingBytesAt(const TestPattern& pattern, uint32_t offset8)
{
    return pattern.group[0] ^ (uint64_t(1) << ((offset8 / 8) % WALKING_PERIOD_UNITS));
}

uint64_t CountWalkingBit(const TestPattern& pattern, int bit, int value, uint64_t first,
                         uint64_t end)
{
    // The bit differs from the background in the words k with k mod 64 = bit.
    const uint64_t flipped = CountResidue(WALKING_PERIOD_UNITS, bit, first, end);
    const int background = static_cast<int>((pattern.group[0] >> bit) & 1);
    return background == value ? (end - first) - flipped : flipped;
}

uint64_t FirstWalkingUnit(const TestPattern& pattern, uint64_t unit, uint32_t size, uint32_t first,
                          uint32_t step, uint64_t count)
{
    return FirstPeriodicUnit(pattern, unit, size, first, step, count, 8 * WALKING_PERIOD_UNITS);
}

// Word k's number is its offset / 4: number bit j is offset bit j + 2.
int WordNumberOffsetBit(int bit)
{
    return bit + 2;
}

uint32_t WordNumberOffset(uint64_t number)
{
    return number < CARD_WINDOW_SIZE / 4 ? static_cast<uint32_t>(number * 4) : NO_NUMBERED_OFFSET;
}

// A byte's number is the low 8 bits of its offset.
int ByteNumberOffsetBit(int bit)
{
    return bit;
}

// --- The table ---

constexpr TestPattern TEST_PATTERNS[ALL_TEST_PATTERN_COUNT] = {
    {MSG_TITLE_1,
     LAYOUT_REPEATED_WORDS,
     4,
     {0xAA55AA55AA55AA55, 0xAA55AA55AA55AA55},
     FillRepeated,
     nullptr,
     CheckRepeated,
     RepeatedBytesAt,
     CountRepeatedBit,
     FirstRepeatedUnit,
     {MSG_MISMATCH_AA55AA55, MSG_MISMATCH_AA55AA55},
     "X X",
     0xF0,
     MSG_WRITE_FAILURE,
     MSG_READ_FAILURE,
     nullptr,
     nullptr},
    {MSG_TITLE_2,
     LAYOUT_WORD_NUMBERS,
     4,
     {0, 0},
     nullptr,
     PrepareWordNumbers,
     CheckWordNumbers,
     WordNumberBytesAt,
     CountWordNumberBit,
     FirstWordNumberUnit,
     {MSG_MISMATCH_NUMBER, MSG_MISMATCH_NUMBER},
     "X X X",
     0xF0,
     MSG_WRITE_FAILURE_SAME_LINE,
     MSG_READ_FAILURE_ADDRESS_ONLY,
     WordNumberOffsetBit,
     WordNumberOffset},
    {MSG_TITLE_3,
     LAYOUT_REPEATED_WORDS,
     4,
     {0x55AA55AA55AA55AA, 0x55AA55AA55AA55AA},
     FillRepeated,
     nullptr,
     CheckRepeated,
     RepeatedBytesAt,
     CountRepeatedBit,
     FirstRepeatedUnit,
     {MSG_MISMATCH_55AA55AA, MSG_MISMATCH_55AA55AA},
     "X X",
     0x0F,
     MSG_WRITE_FAILURE,
     MSG_READ_FAILURE,
     nullptr,
     nullptr},
    {MSG_TITLE_4,
     LAYOUT_BYTE_NUMBERS,
     1,
     {0, 0},
     nullptr,
     PrepareByteNumbers,
     CheckByteNumbers,
     ByteNumberBytesAt,
     CountByteNumberBit,
     FirstByteNumberUnit,
     {MSG_MISMATCH_NUMBER, MSG_MISMATCH_NUMBER},
     "X X X",
     0x00,
     MSG_WRITE_FAILURE_SAME_LINE,
     MSG_READ_FAILURE_ADDRESS_ONLY,
     ByteNumberOffsetBit,
     nullptr},
    {MSG_TITLE_5,
     LAYOUT_REPEATED_UNITS,
     8,
     {ALL_55, ALL_AA},
     FillRepeated,
     nullptr,
     CheckRepeated,
     RepeatedBytesAt,
     CountRepeatedBit,
     FirstRepeatedUnit,
     {MSG_MISMATCH_ALL_55, MSG_MISMATCH_ALL_AA},
     "X llX",
     0xFF,
     MSG_WRITE_FAILURE,
     MSG_READ_FAILURE,
     nullptr,
     nullptr},
    {MSG_TITLE_6,
     LAYOUT_REPEATED_UNITS,
     8,
     {ALL_AA, ALL_55},
     FillRepeated,
     nullptr,
     CheckRepeated,
     RepeatedBytesAt,
     CountRepeatedBit,
     FirstRepeatedUnit,
     {MSG_MISMATCH_ALL_AA, MSG_MISMATCH_ALL_55},
     "X llX",
     0xFF,
     MSG_WRITE_FAILURE,
     MSG_READ_FAILURE,
     nullptr,
     nullptr},
    // The bus test. Each read fill differs from every unit the pattern writes in 63 bits, so a
    // read that delivers nothing shows in every unit.
    {MSG_TITLE_7,
     LAYOUT_WALKING_BIT,
     8,
     {WALKING_ONE_BACKGROUND, WALKING_ONE_BACKGROUND},
     nullptr,
     PrepareWalkingOne,
     CheckWalkingOne,
     WalkingBytesAt,
     CountWalkingBit,
     FirstWalkingUnit,
     {MSG_MISMATCH_WALKING, MSG_MISMATCH_WALKING},
     "X llX llX",
     0xFF,
     MSG_WRITE_FAILURE,
     MSG_READ_FAILURE,
     nullptr,
     nullptr},
    {MSG_TITLE_8,
     LAYOUT_WALKING_BIT,
     8,
     {WALKING_ZERO_BACKGROUND, WALKING_ZERO_BACKGROUND},
     nullptr,
     PrepareWalkingZero,
     CheckWalkingZero,
     WalkingBytesAt,
     CountWalkingBit,
     FirstWalkingUnit,
     {MSG_MISMATCH_WALKING, MSG_MISMATCH_WALKING},
     "X llX llX",
     0x00,
     MSG_WRITE_FAILURE,
     MSG_READ_FAILURE,
     nullptr,
     nullptr},
};

namespace
{

// Each message of the table against the arguments its printf passes.
constexpr bool FormatsFit(const TestPattern& pattern)
{
    return FormatConversions(pattern.title, "") &&
           FormatConversions(pattern.mismatch[0], pattern.mismatchConversions) &&
           FormatConversions(pattern.mismatch[1], pattern.mismatchConversions) &&
           FormatConversions(pattern.writeFailure, "X X") &&
           (FormatConversions(pattern.readFailure, "X X") ||
            FormatConversions(pattern.readFailure, "X"));
}

// (Whether each row has its functions is memory_test_test's: the sanitizer build's compiler
// cannot compare a function's address at compile time.)
constexpr bool AllRowsFit()
{
    for (const TestPattern& pattern : TEST_PATTERNS)
    {
        const uint32_t size = pattern.unitSize;
        if (!FormatsFit(pattern) || (size != 1 && size != 4 && size != 8))
            return false;
    }
    return true;
}
static_assert(AllRowsFit(), "a pattern's unit size is none of 1, 4 and 8, or a message does not "
                            "fit the arguments printed with it");

} // namespace
