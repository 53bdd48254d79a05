// The six patterns as facts: title, data, messages and read fill of each. The memory test runs
// them; the report reader (tools/kv7report) links this file alone to know what each pattern wrote.
#include "memtest/test/test_patterns.h"

#include "memtest/console_messages.h"

namespace
{

const uint64_t ALL_55 = 0x5555555555555555;
const uint64_t ALL_AA = 0xAAAAAAAAAAAAAAAA;

} // namespace

constexpr TestPattern TEST_PATTERNS[TEST_PATTERN_COUNT] = {
    {MSG_TITLE_1,
     LAYOUT_REPEATED_WORDS,
     {0xAA55AA55AA55AA55, 0xAA55AA55AA55AA55},
     {MSG_MISMATCH_AA55AA55, MSG_MISMATCH_AA55AA55},
     0xF0,
     MSG_WRITE_FAILURE,
     MSG_READ_FAILURE},
    {MSG_TITLE_2,
     LAYOUT_WORD_NUMBERS,
     {0, 0},
     {MSG_MISMATCH_NUMBER, MSG_MISMATCH_NUMBER},
     0xF0,
     MSG_WRITE_FAILURE_SAME_LINE,
     MSG_READ_FAILURE_ADDRESS_ONLY},
    {MSG_TITLE_3,
     LAYOUT_REPEATED_WORDS,
     {0x55AA55AA55AA55AA, 0x55AA55AA55AA55AA},
     {MSG_MISMATCH_55AA55AA, MSG_MISMATCH_55AA55AA},
     0x0F,
     MSG_WRITE_FAILURE,
     MSG_READ_FAILURE},
    {MSG_TITLE_4,
     LAYOUT_BYTE_NUMBERS,
     {0, 0},
     {MSG_MISMATCH_NUMBER, MSG_MISMATCH_NUMBER},
     0x00,
     MSG_WRITE_FAILURE_SAME_LINE,
     MSG_READ_FAILURE_ADDRESS_ONLY},
    {MSG_TITLE_5,
     LAYOUT_REPEATED_UNITS,
     {ALL_55, ALL_AA},
     {MSG_MISMATCH_ALL_55, MSG_MISMATCH_ALL_AA},
     0xFF,
     MSG_WRITE_FAILURE,
     MSG_READ_FAILURE},
    {MSG_TITLE_6,
     LAYOUT_REPEATED_UNITS,
     {ALL_AA, ALL_55},
     {MSG_MISMATCH_ALL_AA, MSG_MISMATCH_ALL_55},
     0xFF,
     MSG_WRITE_FAILURE,
     MSG_READ_FAILURE},
};

namespace
{

// Each message of the table against the arguments its printf passes.
constexpr bool FormatsFit(const TestPattern& pattern)
{
    const char* const mismatchArguments = pattern.layout == LAYOUT_REPEATED_UNITS   ? "X llX"
                                          : pattern.layout == LAYOUT_REPEATED_WORDS ? "X X"
                                                                                    : "X X X";
    return FormatConversions(pattern.title, "") &&
           FormatConversions(pattern.mismatch[0], mismatchArguments) &&
           FormatConversions(pattern.mismatch[1], mismatchArguments) &&
           FormatConversions(pattern.writeFailure, "X X") &&
           (FormatConversions(pattern.readFailure, "X X") ||
            FormatConversions(pattern.readFailure, "X"));
}

constexpr bool AllFormatsFit()
{
    for (const TestPattern& pattern : TEST_PATTERNS)
    {
        if (!FormatsFit(pattern))
            return false;
    }
    return true;
}
static_assert(AllFormatsFit(), "a pattern's message does not fit the arguments printed with it");

} // namespace

uint32_t PatternUnitSize(const TestPattern& pattern)
{
    switch (pattern.layout)
    {
    case LAYOUT_REPEATED_UNITS:
        return 8;
    case LAYOUT_BYTE_NUMBERS:
        return 1;
    default:
        return 4;
    }
}
