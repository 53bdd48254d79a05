/*
 * Lists the printf formats with a kind for each and answers, for a message given by its index in
 * that list, what it says about the test patterns and the extended test. The first such question
 * makes FindRoles compare the titles and mismatch formats of TEST_PATTERNS, and the two lists of
 * extended lines, with the table. The answers go into arrays indexed by message, and later
 * questions are lookups there that compare no text.
 */
#include "kv7report/read/message_table.h"

#include "memtest/console_messages.h"
#include "memtest/memory_test/extended_test.h"
#include "memtest/memory_test/test_patterns.h"

#include <cstring>
#include <string>
#include <vector>

// The name is the constant's own, so that a test can hold the table against the header.
#define TOOL_MESSAGE(constant, kind)                                                               \
    {                                                                                              \
        constant, #constant, kind                                                                  \
    }

// A row's position is the message number that callers pass around and that the role arrays are
// indexed by, so a number is good only for the table as it was built.
const ToolMessage TOOL_MESSAGES[] = {
    TOOL_MESSAGE(MSG_BANNER, MESSAGE_BANNER),
    TOOL_MESSAGE(MSG_HELP, MESSAGE_HELP),
    TOOL_MESSAGE(MSG_MISSING_ARGUMENT, MESSAGE_ARGUMENT_ERROR),
    TOOL_MESSAGE(MSG_UNKNOWN_DEVICE_ORDER, MESSAGE_ARGUMENT_ERROR),
    TOOL_MESSAGE(MSG_DEVICE_ORDER_BELOW_1, MESSAGE_ARGUMENT_ERROR),
    TOOL_MESSAGE(MSG_PAUSE_PROMPT, MESSAGE_PAUSE_PROMPT),
    TOOL_MESSAGE(MSG_RUN_END, MESSAGE_RUN_END),
    TOOL_MESSAGE(MSG_OUTPUT_LOST, MESSAGE_OUTPUT_LOST),
    TOOL_MESSAGE(MSG_SECOND_CARD, MESSAGE_SECOND_CARD),
    TOOL_MESSAGE(MSG_CANNOT_OPEN, MESSAGE_CANNOT_OPEN),
    TOOL_MESSAGE(MSG_CLOSE_CONNECTIONS, MESSAGE_CLOSE_CONNECTIONS),
    TOOL_MESSAGE(MSG_NO_RESOURCES, MESSAGE_NO_RESOURCES),
    TOOL_MESSAGE(MSG_NO_DMA_BUFFER, MESSAGE_NO_DMA_BUFFER),
    TOOL_MESSAGE(MSG_LIBRARY_NOT_FOUND, MESSAGE_LIBRARY),
    TOOL_MESSAGE(MSG_LIBRARY_NOT_LOADED, MESSAGE_LIBRARY),
    TOOL_MESSAGE(MSG_LIBRARY_FOUND_NOT_LOADED, MESSAGE_LIBRARY),
    TOOL_MESSAGE(MSG_LIBRARY_BESIDE_PROGRAM, MESSAGE_ARGUMENT),
    TOOL_MESSAGE(MSG_LIBRARY_IN_SYSTEM_FOLDER, MESSAGE_ARGUMENT),
    TOOL_MESSAGE(MSG_LIBRARY_LACKS_FIRST, MESSAGE_LIBRARY),
    TOOL_MESSAGE(MSG_LIBRARY_LACKS_NEXT, MESSAGE_LIBRARY),
    TOOL_MESSAGE(MSG_LIBRARY_LACKS_END, MESSAGE_LIBRARY),
    TOOL_MESSAGE(MSG_TITLE_1, MESSAGE_TITLE),
    TOOL_MESSAGE(MSG_TITLE_2, MESSAGE_TITLE),
    TOOL_MESSAGE(MSG_TITLE_3, MESSAGE_TITLE),
    TOOL_MESSAGE(MSG_TITLE_4, MESSAGE_TITLE),
    TOOL_MESSAGE(MSG_TITLE_5, MESSAGE_TITLE),
    TOOL_MESSAGE(MSG_TITLE_6, MESSAGE_TITLE),
    TOOL_MESSAGE(MSG_TITLE_7, MESSAGE_TITLE),
    TOOL_MESSAGE(MSG_TITLE_8, MESSAGE_TITLE),
    // The extended test's titles and seed line: ELEMENT_TITLES and IsSeedLine tell them apart.
    TOOL_MESSAGE(MSG_TITLE_9, MESSAGE_TITLE),
    TOOL_MESSAGE(MSG_TITLE_10, MESSAGE_TITLE),
    TOOL_MESSAGE(MSG_SEED, MESSAGE_TITLE),
    TOOL_MESSAGE(MSG_WRITE_FAILURE, MESSAGE_WRITE_FAILURE),
    TOOL_MESSAGE(MSG_WRITE_FAILURE_SAME_LINE, MESSAGE_WRITE_FAILURE),
    TOOL_MESSAGE(MSG_READ_FAILURE, MESSAGE_READ_FAILURE),
    TOOL_MESSAGE(MSG_READ_FAILURE_ADDRESS_ONLY, MESSAGE_READ_FAILURE),
    TOOL_MESSAGE(MSG_MISMATCH_AA55AA55, MESSAGE_MISMATCH),
    TOOL_MESSAGE(MSG_MISMATCH_55AA55AA, MESSAGE_MISMATCH),
    TOOL_MESSAGE(MSG_MISMATCH_NUMBER, MESSAGE_MISMATCH),
    TOOL_MESSAGE(MSG_MISMATCH_ALL_55, MESSAGE_MISMATCH),
    TOOL_MESSAGE(MSG_MISMATCH_ALL_AA, MESSAGE_MISMATCH),
    TOOL_MESSAGE(MSG_MISMATCH_WALKING, MESSAGE_MISMATCH),
    TOOL_MESSAGE(MSG_MISMATCH_FIRST_READ, MESSAGE_MISMATCH),
    TOOL_MESSAGE(MSG_MISMATCH_SECOND_READ, MESSAGE_MISMATCH),
    TOOL_MESSAGE(MSG_MISMATCH_AFTER_REWRITE, MESSAGE_MISMATCH),
    TOOL_MESSAGE(MSG_LOOP_LINE, MESSAGE_LOOP_LINE),
};

const int TOOL_MESSAGE_COUNT = sizeof TOOL_MESSAGES / sizeof TOOL_MESSAGES[0];

// Goes through the rows in order, so of two rows with equal text the first is found. The whole
// format must agree: "%Xh" does not find "%llXh".
int FindToolMessage(const char* format)
{
    for (int m = 0; m < TOOL_MESSAGE_COUNT; ++m)
    {
        if (strcmp(TOOL_MESSAGES[m].format, format) == 0)
            return m;
    }
    return -1;
}

namespace
{

// The extended test's lines by what they say, in the order of their roles.
const char* const ELEMENT_TITLES[EXTENDED_ELEMENTS] = {MSG_TITLE_9, MSG_TITLE_10};
// A new element in the tool stops the build here until EXTENDED_ELEMENTS follows. ELEMENT_TITLES
// then needs its title as well: an entry left out is null, and FindRoles would hand it to strcmp.
static_assert(EXTENDED_ELEMENTS == EXTENDED_TEST_COUNT, "a title for each element of the tool");
// Must stand in the order of ExtendedRead, because the position here becomes the value
// ExtendedReadOf returns.
const char* const READ_MESSAGES[EXTENDED_READS] = {
    MSG_MISMATCH_FIRST_READ,
    MSG_MISMATCH_SECOND_READ,
    MSG_MISMATCH_AFTER_REWRITE,
};

// The format without its length modifiers: two formats that differ only in them print the same
// text for any value both can print ("%Xh" and "%llXh" for a value below 2^32), so a line of
// either may be read as the other.
std::string PrintedShape(const char* format)
{
    std::string shape = format;
    // For "%llXh" the match is at 0 and two characters go from 1, leaving "%Xh"; the search
    // resumes behind that %. Only an ll directly after the % is taken out.
    for (size_t at = shape.find("%ll"); at != std::string::npos; at = shape.find("%ll", at + 1))
        shape.erase(at + 1, 2);
    return shape;
}

// What each message is to the patterns, worked out once.
struct MessageRoles
{
    std::vector<int> titled;
    // The outer index is the pattern, the inner one the message, the reverse of titled: one
    // message can serve several patterns.
    std::vector<uint8_t> halves[ALL_TEST_PATTERN_COUNT];
    std::vector<int> element;
    std::vector<int> read;
    int seed;
};

MessageRoles FindRoles()
{
    MessageRoles roles;
    roles.titled.assign(TOOL_MESSAGE_COUNT, -1);
    for (int p = 0; p < ALL_TEST_PATTERN_COUNT; ++p)
    {
        const TestPattern& pattern = TEST_PATTERNS[p];
        roles.halves[p].assign(TOOL_MESSAGE_COUNT, 0);
        const int title = FindToolMessage(pattern.title);
        // A title that is not in the table leaves no entry, and a title shared by two patterns
        // would name the later one.
        if (title >= 0)
            roles.titled[title] = p;
        for (int half = 0; half < 2; ++half)
        {
            // Runs through all rows instead of stopping at the first, since several messages can
            // have the same printed shape and each must get the bit. Half 0 sets 1 and half 1 sets
            // 2, so a message that serves both halves ends with 3.
            for (int m = 0; m < TOOL_MESSAGE_COUNT; ++m)
            {
                if (TOOL_MESSAGES[m].kind == MESSAGE_MISMATCH &&
                    PrintedShape(TOOL_MESSAGES[m].format) == PrintedShape(pattern.mismatch[half]))
                    roles.halves[p][m] |= static_cast<uint8_t>(1u << half);
            }
        }
    }
    roles.element.assign(TOOL_MESSAGE_COUNT, -1);
    roles.read.assign(TOOL_MESSAGE_COUNT, -1);
    // The indices are used without a test for -1, so each constant in the two lists must also be a
    // row of TOOL_MESSAGES.
    for (int e = 0; e < EXTENDED_ELEMENTS; ++e)
        roles.element[FindToolMessage(ELEMENT_TITLES[e])] = e;
    for (int r = 0; r < EXTENDED_READS; ++r)
        roles.read[FindToolMessage(READ_MESSAGES[r])] = r;
    roles.seed = FindToolMessage(MSG_SEED);
    return roles;
}

const MessageRoles& Roles()
{
    // Built at the first question rather than at program start, so it does not depend on the order
    // in which translation units set up their globals. The language makes other threads wait while
    // one builds it.
    static const MessageRoles roles = FindRoles();
    return roles;
}

} // namespace

// The message must be a valid index, 0 to TOOL_MESSAGE_COUNT - 1; the -1 that stands for no
// message may not be passed.
int TitledPattern(int message)
{
    return Roles().titled[message];
}

// The array has TOOL_MESSAGE_COUNT entries and stays valid and unchanged until the program ends.
const uint8_t* PatternMismatchHalves(int pattern)
{
    return Roles().halves[pattern].data();
}

int TitledElement(int message)
{
    return Roles().element[message];
}

const char* ElementTitle(int element)
{
    return ELEMENT_TITLES[element];
}

bool IsSeedLine(int message)
{
    return message == Roles().seed;
}

int ExtendedReadOf(int message)
{
    return Roles().read[message];
}
