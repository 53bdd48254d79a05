// The tool's console messages as the reader knows them: every format of
// memtest/console_messages.h with what its appearance tells about the run.
#pragma once

#include <cstdint>

enum MessageKind : uint8_t
{
    MESSAGE_BANNER,
    MESSAGE_HELP,
    MESSAGE_ARGUMENT_ERROR,
    MESSAGE_PAUSE_PROMPT,
    MESSAGE_RUN_END, // a line end alone, the last byte of a run that ended by itself
    MESSAGE_OUTPUT_LOST,
    MESSAGE_SECOND_CARD,
    MESSAGE_CANNOT_OPEN,
    MESSAGE_CLOSE_CONNECTIONS,
    MESSAGE_NO_RESOURCES,
    MESSAGE_NO_DMA_BUFFER,
    MESSAGE_LIBRARY,  // KV7Service.dll missing, not loadable or incomplete
    MESSAGE_ARGUMENT, // text the tool prints only inside another message, through its %s
    MESSAGE_TITLE,
    MESSAGE_WRITE_FAILURE, // card address, length
    MESSAGE_READ_FAILURE,  // card address, and length where the message has one
    MESSAGE_MISMATCH,      // card address, value read, and expected value where printed
    MESSAGE_LOOP_LINE,     // passes done, mismatches so far
};

struct ToolMessage
{
    const char* format; // the tool's printf format itself
    const char* name;   // its name in console_messages.h
    MessageKind kind;
};

extern const ToolMessage TOOL_MESSAGES[];
extern const int TOOL_MESSAGE_COUNT;

// The index in TOOL_MESSAGES of the message with this text, or -1. (Texts are compared, not
// pointers: each translation unit has its own copy of the header's constants.)
int FindToolMessage(const char* format);

// The pattern (index in TEST_PATTERNS) whose title this message is, or -1.
int TitledPattern(int message);

// Per message (the index), the halves of the 16-byte group (bit 0: bytes 0-7, bit 1: bytes 8-15)
// whose mismatches the pattern reports with it, or with a message that prints the same text (the
// numbered patterns' and the walking ones' for a value below 2^32); 0 when it never prints it.
const uint8_t* PatternMismatchHalves(int pattern);

// ---- the extended test (-extended): its elements after the patterns ----

// Element e prints its title as pattern number ALL_TEST_PATTERN_COUNT + 1 + e, then its seed
// line; every word it checks was written ScrambleNumber(word number, seed) ^ data, data 0 or ~0.
constexpr int EXTENDED_ELEMENTS = 2;

// The element (0 to EXTENDED_ELEMENTS - 1) whose title this message is, or -1; and its title.
int TitledElement(int message);
const char* ElementTitle(int element);

// Whether this message is the elements' seed line.
bool IsSeedLine(int message);

// The read of a chunk an extended mismatch names: its first read, the read at once after it, or
// the read after the chunk was written again with the same data.
enum ExtendedRead : uint8_t
{
    READ_FIRST,
    READ_SECOND,
    READ_AFTER_REWRITE,
    EXTENDED_READS
};

// The read this message names, or -1 for any other message.
int ExtendedReadOf(int message);
