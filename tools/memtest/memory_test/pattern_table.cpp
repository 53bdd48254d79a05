// The pattern table, one row per pattern with its title, functions, messages and read fill, and
// the facts of what each layout writes where. The memory test runs the rows; the report reader
// (tools/kv7report) reads them to know what each pattern wrote.
#include "memtest/memory_test/pattern_layouts.h"

#include "memtest/console_messages.h"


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
