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

// From now on PrintConsoleMessage keeps its messages in the buffer and WriteConsoleFile writes
// them, each '\n' written as lineEnd (the platform's text-mode line end).
void BufferConsoleOutput(const char* lineEnd);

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
    // A dead card's lines repeat all but their address (the first number, a %X): the text after
    // it, for the other numbers of the message before, is kept ready while they repeat.
    uint64_t second, third;
    int restReady;
    size_t restLength;
    alignas(16) char rest[SPLIT_PIECE_SLOT];
};
extern ConsoleRecentMessage consoleRecent;

// The whole way of PrintConsoleMessage.
void PrintConsoleMessageFully(const char* format, uint64_t first, uint64_t second, uint64_t third);
// Makes consoleRecent.rest for its second and third numbers. Returns 0 for a message whose
// first number is no %X, or whose rest does not fit.
int MakeConsoleRest();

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
    if (second == recent.second && third == recent.third && (recent.restReady || MakeConsoleRest()))
    {
        WritePiece(recent.split->piece[0], recent.split->pieceLength[0], recent.next);
        char* const out =
            WriteHex32(static_cast<uint32_t>(first), recent.next + recent.split->pieceLength[0]);
        WritePiece(recent.rest, recent.restLength, out);
        recent.next = out + recent.restLength;
        return;
    }
    recent.second = second;
    recent.third = third;
    recent.restReady = 0;
    const uint64_t numbers[SPLIT_MAX_CONVERSIONS] = {first, second, third};
    recent.next = FormatSplitMessage(*recent.split, numbers, recent.next);
}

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
