/*
 * Turns the program's arguments into RunOptions and handles the console text around a run.
 * ParseCommandLine walks the arguments once, lets FindOption classify each, and either sets a flag
 * bit or hands over to TakeDeviceOrder, which moves the shared index past the value it consumes. A
 * return of 0 ends the walk with the exit status already set. PauseBeforeExit later acts on the
 * flag that the walk stored.
 */
#include "memtest/driver/command_line.h"

#include "memtest/console_messages.h"
#include "memtest/driver/console_output.h"
#include "memtest/version.h"

#include <cstdio>

namespace
{

enum OptionName
{
    OPTION_HELP,
    OPTION_DEVICE_ORDER,
    OPTION_PAUSE,
    OPTION_LOOP,
    OPTION_BUS_TEST,
    OPTION_EXTENDED,
};

// Compared in this order; the first name that matches the whole text decides.
const struct
{
    const char* name;
    OptionName option;
} OPTION_NAMES[] = {
    {"help", OPTION_HELP},
    {"deviceorder", OPTION_DEVICE_ORDER},
    {"pause", OPTION_PAUSE},
    {"loop", OPTION_LOOP},
    {"bustest", OPTION_BUS_TEST},
    {"extended", OPTION_EXTENDED},
};

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

int EqualsIgnoringAsciiCase(const char* text, const char* name)
{
    for (; *text != '\0' && *name != '\0'; ++text, ++name)
    {
        if (LowerAscii(*text) != LowerAscii(*name))
            return 0;
    }
    // At least one text has ended here, so they are equal only if both have: "loo" and "loops"
    // both fail against "loop".
    return *text == *name;
}

int IsSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The option an argument names, or -1 for an argument that is to be skipped.
int FindOption(const char* argument)
{
    if (argument == nullptr || (argument[0] != '-' && argument[0] != '/'))
        return -1;
    for (const auto& entry : OPTION_NAMES)
    {
        // Only one leading character is dropped, so "--help" is compared as "-help" and matches
        // nothing.
        if (EqualsIgnoringAsciiCase(argument + 1, entry.name))
            return entry.option;
    }
    return -1;
}

// Reads the value of -deviceorder. Returns 1 to go on, 0 with *exitStatus set.
int TakeDeviceOrder(int* index, int argumentCount, char** arguments, RunOptions* options,
                    int32_t* exitStatus)
{
    if (!RequireNextArgument(index, argumentCount))
    {
        printf(MSG_UNKNOWN_DEVICE_ORDER);
        *exitStatus = EXIT_ARGUMENT_ERROR;
        return 0;
    }
    const char* value = arguments[*index];
    // The next argument is taken as the value whatever it looks like: "-deviceorder -loop" reads
    // "-loop" as 0 and ends in the error below, as a null value does.
    options->deviceOrder = value != nullptr ? ReadDecimal(value) : 0;
    if (options->deviceOrder < 1)
    {
        printf(MSG_DEVICE_ORDER_BELOW_1);
        *exitStatus = EXIT_ARGUMENT_ERROR;
        return 0;
    }
    return 1;
}

} // namespace

void PrintBanner()
{
    printf(MSG_BANNER, RELEASE_MAJOR, RELEASE_MINOR);
}

int RequireNextArgument(int* index, int argumentCount)
{
    ++*index;
    if (*index < argumentCount)
        return 1;
    printf(MSG_MISSING_ARGUMENT);
    return 0;
}

int32_t ReadDecimal(const char* text)
{
    while (IsSpace(*text))
        ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    // Accumulate the magnitude, held at the nearer limit once it is passed.
    const int64_t limit = negative ? int64_t(INT32_MAX) + 1 : INT32_MAX;
    int64_t magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
    {
        // The magnitude before this step is at most 2^31, so ten times it plus 9 fits easily in 64
        // bits. "2147483648" is held at 2147483647, while "-2147483648" keeps its full value.
        magnitude = magnitude * 10 + (*text - '0');
        if (magnitude > limit)
            magnitude = limit;
    }
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

int ParseCommandLine(int argumentCount, char** arguments, RunOptions* options, int32_t* exitStatus)
{
    for (int index = 1; index < argumentCount; ++index)
    {
        switch (FindOption(arguments[index]))
        {
        case OPTION_HELP:
            // Printed through "%s", so a percent sign in the help text is not taken as a
            // conversion.
            printf("%s", MSG_HELP);
            *exitStatus = EXIT_OK;
            return 0;
        case OPTION_DEVICE_ORDER:
            if (!TakeDeviceOrder(&index, argumentCount, arguments, options, exitStatus))
                return 0;
            break;
        case OPTION_PAUSE:
            // Flags are only added to what the caller put in options, so repeating an option
            // changes nothing.
            options->flags |= OPT_PAUSE;
            break;
        case OPTION_LOOP:
            options->flags |= OPT_LOOP;
            break;
        case OPTION_BUS_TEST:
            options->flags |= OPT_BUS_TEST;
            break;
        case OPTION_EXTENDED:
            options->flags |= OPT_EXTENDED;
            break;
        default:
            break;
        }
    }
    return 1;
}

void PauseBeforeExit(const RunOptions& options)
{
    if ((options.flags & OPT_PAUSE) == 0)
        return;
    printf(MSG_PAUSE_PROMPT);
    FlushConsole(); // the prompt must show before the wait
    getchar();      // one character, or the end of input
}
