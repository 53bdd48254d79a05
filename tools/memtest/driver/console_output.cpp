#include "memtest/driver/console_output.h"

#include "memtest/console_messages.h"
#include "memtest/driver/console.h"
#include "memtest/driver/fast_format.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{

int lostError = 0; // errno of the first loss; 0 while nothing was lost
uint64_t flushCount = 0;

// The formats printed so far, each split once (with the line end of the output they go to).
struct KnownFormat
{
    const char* format;
    int split; // 0: the split form cannot hold it
    SplitFormat form;
};
constexpr int KNOWN_FORMATS = 16;
KnownFormat knownFormats[KNOWN_FORMATS];
int knownCount = 0;
int lastKnown = 0;
const char* knownLineEnd = "\n";

// The most one message may write, over-written bytes included.
constexpr size_t MESSAGE_ROOM = SPLIT_MESSAGE_ROOM;

// The console buffer; a message goes in only where MESSAGE_ROOM bytes are left. Its filled part
// ends at consoleRecent.next.
bool buffering = false;
char buffer[CONSOLE_BUFFER_SIZE];
char* const BUFFER_LIMIT = buffer + CONSOLE_BUFFER_SIZE - MESSAGE_ROOM;

void KeepLoss(int error)
{
    if (lostError == 0)
        lostError = error != 0 ? error : EIO;
}

// Writes out standard output's own buffer; the error flag also records a write that failed
// inside an earlier printf.
int FlushStandardOutput()
{
    errno = 0;
    if (fflush(stdout) == 0 && !ferror(stdout))
        return 1;
    KeepLoss(errno);
    return 0;
}

// Writes out the console buffer. What could not be written is dropped: the loss is kept.
int DrainBuffer()
{
    const size_t size = static_cast<size_t>(consoleRecent.next - buffer);
    consoleRecent.next = buffer;
    consoleRecent.format = nullptr; // the next message flushes standard output first
    int error = 0;
    if (size == 0 || WriteConsoleFile(buffer, size, &error))
        return 1;
    KeepLoss(error);
    return 0;
}

const KnownFormat* FindFormat(const char* format)
{
    if (knownCount != 0 && knownFormats[lastKnown].format == format)
        return &knownFormats[lastKnown];
    for (int i = 0; i < knownCount; ++i)
    {
        if (knownFormats[i].format == format)
        {
            lastKnown = i;
            return &knownFormats[i];
        }
    }
    // More formats than the table holds: the last entry is split again for each newcomer.
    lastKnown = knownCount < KNOWN_FORMATS ? knownCount++ : KNOWN_FORMATS - 1;
    consoleRecent.format = nullptr; // its split form may be the one replaced
    KnownFormat* known = &knownFormats[lastKnown];
    known->format = format;
    known->split = SplitMessageFormat(format, knownLineEnd, &known->form);
    return known;
}

// Writes the message at out, which has MESSAGE_ROOM bytes. Returns the end of the text. A
// format the split form cannot hold is a mistake of the caller that must show: its text as it is.
char* FormatMessage(const KnownFormat& known, const uint64_t* numbers, char* out)
{
    if (known.split)
        return FormatSplitMessage(known.form, numbers, out);
    const size_t length = strnlen(known.format, MESSAGE_ROOM);
    memcpy(out, known.format, length);
    return out + length;
}

} // namespace

ConsoleRecentMessage consoleRecent = {nullptr, nullptr, buffer, BUFFER_LIMIT, 0, 0, 0, 0, {}};

void BufferConsoleOutput(const char* lineEnd)
{
    buffering = true;
    knownLineEnd = lineEnd;
    knownCount = 0; // split again with this line end
    consoleRecent.format = nullptr;
}

void PrintConsoleMessageFully(const char* format, uint64_t first, uint64_t second, uint64_t third)
{
    const uint64_t numbers[SPLIT_MAX_CONVERSIONS] = {first, second, third};
    const KnownFormat& known = *FindFormat(format);
    if (!buffering)
    {
        // Standard output as it is: unbuffered on a terminal, a message shows at once.
        char line[MESSAGE_ROOM];
        const char* end = FormatMessage(known, numbers, line);
        fwrite(line, 1, static_cast<size_t>(end - line), stdout);
        return;
    }
    if (consoleRecent.next > BUFFER_LIMIT)
        DrainBuffer();
    // What standard output holds was printed before this message and after the buffer's last
    // one: it goes out in between.
    if (consoleRecent.next == buffer)
        FlushStandardOutput();
    consoleRecent.next = FormatMessage(known, numbers, consoleRecent.next);
    consoleRecent.format = known.split ? format : nullptr;
    consoleRecent.split = &known.form;
    consoleRecent.second = second;
    consoleRecent.third = third;
    consoleRecent.restReady = 0;
}

int MakeConsoleRest()
{
    ConsoleRecentMessage& recent = consoleRecent;
    const SplitFormat& split = *recent.split;
    if (split.conversions == 0 || split.conversion[0] != CONVERSION_HEX32)
        return 0;
    // The text after the first number: the split form from its second piece on.
    char rest[MESSAGE_ROOM];
    char* out = rest;
    const uint64_t numbers[] = {recent.second, recent.third};
    for (int i = 1; i < split.conversions; ++i)
    {
        memcpy(out, split.piece[i], split.pieceLength[i]);
        out = fast_format_detail::WriteNumber(split.conversion[i], numbers[i - 1],
                                              out + split.pieceLength[i]);
    }
    memcpy(out, split.piece[split.conversions], split.pieceLength[split.conversions]);
    const size_t length = static_cast<size_t>(out - rest) + split.pieceLength[split.conversions];
    if (length > sizeof recent.rest)
        return 0;
    memcpy(recent.rest, rest, length);
    recent.restLength = length;
    recent.restReady = 1;
    return 1;
}

int FlushConsole()
{
    ++flushCount;
    // The buffer's messages came after what standard output held when it took its first one,
    // and before anything printed since: the buffer goes out first.
    DrainBuffer();
    FlushStandardOutput();
    return lostError == 0;
}

int ConsoleOutputLost()
{
    return lostError != 0;
}

int FinishConsole()
{
    if (FlushConsole())
        return 1;
    fprintf(stderr, MSG_OUTPUT_LOST, strerror(lostError));
    return 0;
}

uint64_t ConsoleFlushCount()
{
    return flushCount;
}
