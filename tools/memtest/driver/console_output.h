// The console output: whether it reaches its destination, and the tool's messages with numbers.
// A report that is lost (a full disk, a closed output, a pipe whose reader has gone) must not
// end as a run that succeeded.
//
// Redirected output (a file or a pipe) goes through a buffer of CONSOLE_BUFFER_SIZE bytes once
// the platform's console set-up asks for it: a dead card prints tens of GB, and small writes
// were most of its time. The buffer holds the messages printed by PrintConsoleMessage; the
// other messages go through the C library's standard output, which is flushed before the buffer
// takes a message after a flush. Both are written out at every FlushConsole, so the flush points
// stay where they were (each title, each chunk that printed, each loop line, the end).
#pragma once

#include "memtest/driver/fast_format.h"

#include <cstddef>
#include <cstdint>

constexpr size_t CONSOLE_BUFFER_SIZE = size_t(1) << 20;
// The longest line kept whole for its repeats; the copy of one may write up to 15 bytes past it.
constexpr size_t CONSOLE_LINE_ROOM = 2 * SPLIT_PIECE_SLOT;

// From now on PrintConsoleMessage keeps its messages in the buffer and WriteConsoleFile writes
// them, each '\n' written as lineEnd (the platform's text-mode line end).
void BufferConsoleOutput(const char* lineEnd);

// The layout of a line whose numbers are all %X (pattern 2's and 4's mismatch lines, whose three
// numbers all change from line to line): the line's text for numbers of some digit counts, and
// where each number's digits go. A line whose numbers have those digit counts is a copy of the
// text with each number's digits put in.
struct ConsoleLineLayout
{
    int ready;
    size_t length;
    uint32_t
        lowest[SPLIT_MAX_CONVERSIONS]; // the numbers of this digit count are lowest + [0, span]
    uint32_t span[SPLIT_MAX_CONVERSIONS];
    size_t at[SPLIT_MAX_CONVERSIONS];
    __m128i drop[SPLIT_MAX_CONVERSIONS];   // the shift that drops the 8 digits' leading zeros
    __m128i digits[SPLIT_MAX_CONVERSIONS]; // the bytes of the 8 at `at` that the digits take
    __m128i kept[SPLIT_MAX_CONVERSIONS];   // the text's other bytes of those 8
    alignas(16) char text[CONSOLE_LINE_ROOM];
};
// Layouts kept at once: pattern 4's lines take two in turn (a byte number of one hex digit, then
// of two).
constexpr int CONSOLE_LAYOUTS = 2;

// The way in for the message the buffer took last, inline at the call: a dead card prints the
// same message hundreds of millions of times. console_output.cpp keeps it; format is null when
// the next message must go the whole way (the first after a flush, one that needs a flush first,
// another format, or output that is not buffered).
struct ConsoleRecentMessage
{
    const char* format;
    const SplitFormat* split;
    char* next;  // where the buffer's next message goes
    char* limit; // the last place where a whole message fits
    // A dead card's lines repeat all but their address (the first number, a %X of 8 digits, as
    // every card address has): the whole line, for the other numbers of the message before, is
    // kept ready while they repeat, and a line is a copy of it with the address's digits put in.
    uint64_t second, third;
    int lineReady;
    size_t lineLength;
    size_t addressAt; // where the address's digits go in the line
    alignas(16) char line[CONSOLE_LINE_ROOM];
    // For a message of three %X: the layouts of its latest lines, and the one to replace next.
    ConsoleLineLayout layout[CONSOLE_LAYOUTS];
    int nextLayout;
};
extern ConsoleRecentMessage consoleRecent;

// The whole way of PrintConsoleMessage.
void PrintConsoleMessageFully(const char* format, uint64_t first, uint64_t second, uint64_t third);
// Keeps the layout of the line of these three numbers, of a message of three %X, in place of the
// older of consoleRecent.layout.
void MakeConsoleLayout(const uint32_t* numbers);

// Writes the line of these numbers by the layout at out. Returns the end of the line, or null
// (nothing written) when a number's digit count is not the layout's.
[[gnu::always_inline]] inline char* WriteByLayout(const ConsoleLineLayout& layout,
                                                  const uint32_t* numbers, char* out)
{
    using namespace fast_format_detail;
    for (int k = 0; k < SPLIT_MAX_CONVERSIONS; ++k)
        if (numbers[k] - layout.lowest[k] > layout.span[k])
            return nullptr;
    const size_t length = layout.length;
    for (size_t i = 0; i < length; i += 16)
        memcpy(out + i, layout.text + i, 16);
    const __m128i pair = HexDigitsPair(numbers[0], numbers[1]);
    const __m128i all[SPLIT_MAX_CONVERSIONS] = {pair, _mm_srli_si128(pair, 8),
                                                HexDigits8(numbers[2])};
    for (int k = 0; k < SPLIT_MAX_CONVERSIONS; ++k)
    {
        const __m128i digits = _mm_srl_epi64(all[k], layout.drop[k]);
        const __m128i bytes = _mm_or_si128(_mm_and_si128(digits, layout.digits[k]), layout.kept[k]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + layout.at[k]), bytes);
    }
    return out + length;
}

// Writes a copy of the kept line (consoleRecent.line or a copy of it, length bytes) at out with
// the address's 8 digits put in at addressAt. Returns the end of the line. The arguments are
// read before the copy, which may alias consoleRecent.
[[gnu::always_inline]] inline char* WriteKeptLine(const char* line, size_t length, size_t addressAt,
                                                  uint32_t address, char* out)
{
    using namespace fast_format_detail;
    for (size_t i = 0; i < length; i += 16)
        memcpy(out + i, line + i, 16);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + addressAt), HexDigits8(address));
    return out + length;
}

// Makes consoleRecent.line for its second and third numbers. Returns 0 for a message whose
// first number is no %X, or whose line does not fit.
int MakeConsoleLine();

// Prints a message of console_messages.h as printf(format, ...) prints it, with first, second
// and third for its conversions in order (%X and %u take the low 32 bits; %llX, %llu all 64;
// numbers past the format's conversions are ignored, as printf ignores them). The format's
// conversions are %X, %llX, %u, %llu, at most three: any other prints the format unchanged.
[[gnu::always_inline]] inline void PrintConsoleMessage(const char* format, uint64_t first,
                                                       uint64_t second = 0, uint64_t third = 0)
{
    using namespace fast_format_detail;
    ConsoleRecentMessage& recent = consoleRecent;
    if (recent.format != format || recent.next > recent.limit)
        return PrintConsoleMessageFully(format, first, second, third);
    if (second == recent.second && third == recent.third &&
        (static_cast<uint32_t>(first) >> 28) != 0 && (recent.lineReady || MakeConsoleLine()))
    {
        recent.next = WriteKeptLine(recent.line, recent.lineLength, recent.addressAt,
                                    static_cast<uint32_t>(first), recent.next);
        return;
    }
    recent.second = second;
    recent.third = third;
    recent.lineReady = 0;
    if (recent.split->allHex32 && recent.split->conversions == SPLIT_MAX_CONVERSIONS)
    {
        const uint32_t numbers[SPLIT_MAX_CONVERSIONS] = {static_cast<uint32_t>(first),
                                                         static_cast<uint32_t>(second),
                                                         static_cast<uint32_t>(third)};
        for (const ConsoleLineLayout& layout : recent.layout)
        {
            char* const end = layout.ready ? WriteByLayout(layout, numbers, recent.next) : nullptr;
            if (end != nullptr)
            {
                recent.next = end;
                return;
            }
        }
        MakeConsoleLayout(numbers);
    }
    const uint64_t numbers[SPLIT_MAX_CONVERSIONS] = {first, second, third};
    recent.next = FormatSplitMessage(*recent.split, numbers, recent.next);
}

// One message of a block's lines, for PrintConsoleBlocks: its format and numbers.
struct ConsoleLineNumbers
{
    const char* format;
    uint32_t first; // the card address
    uint64_t second;
    uint64_t third;
};
// The most lines one block holds: a block of byte units.
constexpr uint32_t CONSOLE_BLOCK_LINES = 256;

// Prints count blocks of lineCount (at most CONSOLE_BLOCK_LINES) messages, as count * lineCount
// calls of PrintConsoleMessage print them: message i of block j in the format of lines[i], with
// its numbers, its first number j * step higher and the others j * numberStep higher (a faulty
// card's blocks of a repeated pattern or of pattern 4, whose values stay, or of pattern 2, whose
// word numbers rise with the addresses). numberStep other than 0 takes formats of three %X. While
// the numbers keep their counts of digits (the addresses 8) and stay below 2^32, a block after one
// that the buffer took whole is a copy of it with the numbers' digits put in, whatever formats
// its lines have.
void PrintConsoleBlocks(const ConsoleLineNumbers* lines, uint32_t lineCount, uint32_t step,
                        uint32_t numberStep, uint32_t count);

// Writes out the buffer and standard output. Returns 1 when everything printed so far was
// written; otherwise 0, and the first reason for the loss is kept for FinishConsole.
int FlushConsole();

// Whether some output has been lost so far (by a flush that failed).
int ConsoleOutputLost();

// At the end of the run: flushes, and when any output was lost prints one line on standard
// error with the reason. Returns 1 when all output was written.
int FinishConsole();

// How often FlushConsole has been called: the benchmark shows what a clean pass costs.
uint64_t ConsoleFlushCount();

// How many messages went the whole way (PrintConsoleMessageFully): a faulty card's lines should
// be copies of kept lines and blocks, and the tests hold the checks to that.
uint64_t ConsoleFullMessageCount();
