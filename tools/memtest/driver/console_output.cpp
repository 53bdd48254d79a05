#include "memtest/driver/console_output.h"

#include "memtest/console_messages.h"
#include "memtest/driver/console.h"
#include "memtest/driver/fast_format.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{

int lostError = 0; // errno of the first loss; 0 while nothing was lost
uint64_t flushCount = 0;
uint64_t fullMessageCount = 0;
uint64_t drainCount = 0; // the buffer written out: text kept in it earlier has moved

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
static_assert(CONSOLE_LINE_ROOM <= MESSAGE_ROOM, "a kept line's copy fits where a message does");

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
    ++drainCount;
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

ConsoleRecentMessage consoleRecent = {nullptr, nullptr, buffer, BUFFER_LIMIT, 0,  0,
                                      0,       0,       0,      {},           {}, 0};

void BufferConsoleOutput(const char* lineEnd)
{
    buffering = true;
    knownLineEnd = lineEnd;
    knownCount = 0; // split again with this line end
    consoleRecent.format = nullptr;
}

void PrintConsoleMessageFully(const char* format, uint64_t first, uint64_t second, uint64_t third)
{
    ++fullMessageCount;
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
    for (ConsoleLineLayout& layout : consoleRecent.layout)
        layout.ready = 0; // they may be another message's
    consoleRecent.split = &known.form;
    consoleRecent.second = second;
    consoleRecent.third = third;
    consoleRecent.lineReady = 0;
}

int MakeConsoleLine()
{
    ConsoleRecentMessage& recent = consoleRecent;
    const SplitFormat& split = *recent.split;
    if (split.conversions == 0 || split.conversion[0] != CONVERSION_HEX32)
        return 0;
    // The whole message for an address of 8 digits (any will do: they are put in each time).
    char line[MESSAGE_ROOM];
    const uint64_t numbers[SPLIT_MAX_CONVERSIONS] = {0xFFFFFFFF, recent.second, recent.third};
    const size_t length = static_cast<size_t>(FormatSplitMessage(split, numbers, line) - line);
    if (length > sizeof recent.line - 16) // its copies of 16 bytes read no further than the line
        return 0;
    memcpy(recent.line, line, length);
    recent.lineLength = length;
    recent.addressAt = split.pieceLength[0];
    recent.lineReady = 1;
    return 1;
}

namespace
{

// How many of the values value, value + step, ... (this one included) have value's count of hex
// digits and stay below 2^32.
uint64_t ValuesOfSameDigits(uint64_t value, uint32_t step)
{
    if (value > 0xFFFFFFFF)
        return 0;
    const int digits = fast_format_detail::HexDigitCount(static_cast<uint32_t>(value));
    const uint64_t top = (uint64_t(1) << (4 * digits)) - 1;
    return step == 0 ? UINT64_MAX : (top - value) / step + 1;
}

// The mask of the bytes of the 8 that end a number of this many hex digits (1 to 8) that are not
// its own.
uint64_t BytesBeforeDigits(int digits)
{
    return digits == 8 ? 0 : ~uint64_t(0) >> (8 * digits);
}

// Puts a number's digits (its 8 hex digits as HexDigits8 gives them, leading zeros included) in
// the 8 bytes that end at end, keeping the bytes of `kept`.
void PutHexDigits(__m128i digits, uint64_t kept, char* end)
{
    uint64_t text, number;
    memcpy(&text, end - 8, 8);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&number), digits); // a 32-bit build has no movq
    text = (text & kept) | (number & ~kept);
    memcpy(end - 8, &text, 8);
}

} // namespace

void PrintConsoleBlocks(const ConsoleLineNumbers* lines, uint32_t lineCount, uint32_t step,
                        uint32_t numberStep, uint32_t count)
{
    ConsoleRecentMessage& recent = consoleRecent;
    // Where each line's address digits go in a block's text, and where its second and third
    // numbers end, with the bytes before their digits that stay.
    uint32_t addressAt[CONSOLE_BLOCK_LINES];
    uint32_t ends[CONSOLE_BLOCK_LINES][2];
    uint64_t kept[CONSOLE_BLOCK_LINES][2];
    for (uint32_t j = 0; j < count;)
    {
        // One block the usual way: it makes room, and its text is what the copies repeat.
        const uint64_t delta = uint64_t(j) * step;
        const uint64_t numberDelta = uint64_t(j) * numberStep;
        char* const begin = recent.next;
        const uint64_t drains = drainCount;
        const uint64_t copied = j++;
        uint64_t end = count;
        for (uint32_t i = 0; i < lineCount; ++i)
        {
            const ConsoleLineNumbers& line = lines[i];
            const uint32_t start = static_cast<uint32_t>(recent.next - begin);
            const uint64_t address = line.first + delta;
            const uint64_t numbers[2] = {line.second + numberDelta, line.third + numberDelta};
            PrintConsoleMessage(line.format, address, numbers[0], numbers[1]);
            // Copies only where the buffer took the line in its split form (its facts are
            // read here, while they are the line's), its address a %X of 8 digits.
            if (recent.format != line.format)
            {
                end = 0;
                continue;
            }
            const SplitFormat& split = *recent.split;
            if (split.conversion[0] != CONVERSION_HEX32 ||
                (numberStep != 0 &&
                 !(split.allHex32 && split.conversions == SPLIT_MAX_CONVERSIONS)))
            {
                end = 0;
                continue;
            }
            end =
                std::min(end, address >> 28 == 0 ? 0 : copied + ValuesOfSameDigits(address, step));
            uint32_t at = start + split.pieceLength[0];
            addressAt[i] = at;
            at += 8;
            for (int k = 0; k < 2 && numberStep != 0; ++k)
            {
                const uint64_t same = ValuesOfSameDigits(numbers[k], numberStep);
                end = std::min(end, copied + same);
                if (same == 0)
                    break; // past 32 bits: no copies
                const int digits =
                    fast_format_detail::HexDigitCount(static_cast<uint32_t>(numbers[k]));
                at += split.pieceLength[k + 1] + static_cast<uint32_t>(digits);
                ends[i][k] = at;
                kept[i][k] = BytesBeforeDigits(digits);
            }
        }
        // Its copies, where the buffer took the whole block, while every number keeps its count
        // of digits (the address its 8).
        if (j >= end || drainCount != drains)
            continue;
        const size_t size = static_cast<size_t>(recent.next - begin);
        char* out = recent.next;
        for (; j < end && size <= static_cast<size_t>(buffer + CONSOLE_BUFFER_SIZE - out); ++j)
        {
            memcpy(out, begin, size);
            for (uint32_t i = 0; i < lineCount; ++i)
            {
                using namespace fast_format_detail;
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + addressAt[i]),
                                 HexDigits8(lines[i].first + j * step));
                if (numberStep == 0)
                    continue;
                const uint32_t rise = j * numberStep;
                const __m128i pair = HexDigitsPair(static_cast<uint32_t>(lines[i].second + rise),
                                                   static_cast<uint32_t>(lines[i].third + rise));
                PutHexDigits(pair, kept[i][0], out + ends[i][0]);
                PutHexDigits(_mm_unpackhi_epi64(pair, pair), kept[i][1], out + ends[i][1]);
            }
            out += size;
        }
        recent.next = out;
    }
}

void MakeConsoleLayout(const uint32_t* numbers)
{
    ConsoleRecentMessage& recent = consoleRecent;
    const SplitFormat& split = *recent.split;
    ConsoleLineLayout& layout = recent.layout[recent.nextLayout];
    recent.nextLayout = (recent.nextLayout + 1) % CONSOLE_LAYOUTS;
    char line[MESSAGE_ROOM] = {};
    const uint64_t wide[SPLIT_MAX_CONVERSIONS] = {numbers[0], numbers[1], numbers[2]};
    layout.length = static_cast<size_t>(FormatSplitMessage(split, wide, line) - line);
    layout.ready = layout.length <= sizeof layout.text - 16; // its copies read no further
    if (!layout.ready)
        return;
    memcpy(layout.text, line, sizeof layout.text);
    size_t at = 0;
    for (int k = 0; k < SPLIT_MAX_CONVERSIONS; ++k)
    {
        const int digits = fast_format_detail::HexDigitCount(numbers[k]);
        at += split.pieceLength[k];
        layout.at[k] = at;
        layout.lowest[k] = digits == 1 ? 0 : uint32_t(1) << (4 * (digits - 1));
        layout.span[k] =
            static_cast<uint32_t>((uint64_t(1) << (4 * digits)) - 1) - layout.lowest[k];
        layout.drop[k] = _mm_cvtsi32_si128(8 * (8 - digits));
        const uint64_t taken = digits == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * digits)) - 1;
        const __m128i digitBytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&taken));
        layout.digits[k] = digitBytes;
        layout.kept[k] = _mm_andnot_si128(
            digitBytes, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + at)));
        at += static_cast<size_t>(digits);
    }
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

uint64_t ConsoleFullMessageCount()
{
    return fullMessageCount;
}
