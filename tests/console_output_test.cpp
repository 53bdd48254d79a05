// The fast form of the tool's messages against printf's, and the console buffer's order and
// flush points against the C library's standard output.
#include "memtest/console_messages.h"
#include "memtest/driver/console_output.h"
#include "memtest/driver/fast_format.h"
#include "memtest/memory_test/test_patterns.h"
#include "test_support.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

// Every message of console_messages.h that takes numbers only, by its conversions.
struct NumberMessage
{
    const char* name;
    const char* format;
    const char* conversions;
};

#define MESSAGE(format, conversions)                                                               \
    {                                                                                              \
#format, format, conversions                                                               \
    }
const NumberMessage NUMBER_MESSAGES[] = {
    MESSAGE(MSG_BANNER, "u u"),
    MESSAGE(MSG_WRITE_FAILURE, "X X"),
    MESSAGE(MSG_WRITE_FAILURE_SAME_LINE, "X X"),
    MESSAGE(MSG_READ_FAILURE, "X X"),
    MESSAGE(MSG_READ_FAILURE_ADDRESS_ONLY, "X"),
    MESSAGE(MSG_MISMATCH_AA55AA55, "X X"),
    MESSAGE(MSG_MISMATCH_55AA55AA, "X X"),
    MESSAGE(MSG_MISMATCH_NUMBER, "X X X"),
    MESSAGE(MSG_MISMATCH_ALL_55, "X llX"),
    MESSAGE(MSG_MISMATCH_ALL_AA, "X llX"),
    MESSAGE(MSG_MISMATCH_WALKING, "X llX llX"),
    MESSAGE(MSG_LOOP_LINE, "u llu"),
};
#undef MESSAGE

static_assert(FormatConversions(MSG_BANNER, "u u") && FormatConversions(MSG_LOOP_LINE, "u llu") &&
                  FormatConversions(MSG_MISMATCH_NUMBER, "X X X") &&
                  FormatConversions(MSG_MISMATCH_ALL_55, "X llX") &&
                  FormatConversions(MSG_MISMATCH_WALKING, "X llX llX") &&
                  FormatConversions(MSG_READ_FAILURE_ADDRESS_ONLY, "X"),
              "the table's conversions are the formats' own");

// printf's text of the message, each argument of the type its conversion takes.
std::string Printed(const NumberMessage& message, const uint64_t* n)
{
    const unsigned a = static_cast<unsigned>(n[0]), b = static_cast<unsigned>(n[1]);
    const unsigned c = static_cast<unsigned>(n[2]);
    const unsigned long long longB = n[1];
    const std::string conversions = message.conversions;
    char text[512];
    if (conversions == "X")
        snprintf(text, sizeof text, message.format, a);
    else if (conversions == "X X" || conversions == "u u")
        snprintf(text, sizeof text, message.format, a, b);
    else if (conversions == "X X X")
        snprintf(text, sizeof text, message.format, a, b, c);
    else if (conversions == "X llX" || conversions == "u llu")
        snprintf(text, sizeof text, message.format, a, longB);
    else if (conversions == "X llX llX")
        snprintf(text, sizeof text, message.format, a, longB,
                 static_cast<unsigned long long>(n[2]));
    else
        ADD_FAILURE() << "no printf call for " << message.conversions;
    return text;
}

std::string Fast(const SplitFormat& split, const uint64_t* n)
{
    std::vector<char> out(SPLIT_MESSAGE_ROOM, '#');
    const char* end = FormatSplitMessage(split, n, out.data());
    return std::string(out.data(), static_cast<size_t>(end - out.data()));
}

std::string WithCrLf(std::string text)
{
    for (size_t p = 0; (p = text.find('\n', p)) != std::string::npos; p += 2)
        text.replace(p, 1, "\r\n");
    return text;
}

// The numbers where digit counts change and the ends of each width, in every position.
const uint64_t EDGE_VALUES[] = {
    0,
    1,
    0xF,
    0x10,
    0xFF,
    0x100,
    0xFFF,
    0x1000,
    0x7FFFFFFF,
    0x80000000,
    0xFFFFFFFE,
    0xFFFFFFFF,
    0x100000000ull,
    0x123456789ABCDEF0ull,
    0x7FFFFFFFFFFFFFFFull,
    0x8000000000000000ull,
    0xFFFFFFFF00000000ull,
    0xFFFFFFFFFFFFFFFFull,
    0xFFFFFFFF00000001ull,
    0x00000001FFFFFFFFull,
    9999999999ull,
    10000000000ull,
    0x5555555555555555ull,
    0xAAAAAAAAAAAAAAAAull,
};

// Standard output sent into a file of its own, and back.
struct StdoutFile
{
    std::string path;
    int saved;
    FILE* file; // null when it could not be opened
};

StdoutFile SendStdoutToFile(const char* name)
{
    fflush(stdout);
    StdoutFile redirect = {testing::TempDir() + name, dup(STDOUT_FILENO), nullptr};
    redirect.file = fopen(redirect.path.c_str(), "w+");
    if (redirect.file != nullptr)
        dup2(fileno(redirect.file), STDOUT_FILENO);
    return redirect;
}

void RestoreStdout(const StdoutFile& redirect)
{
    fflush(stdout);
    dup2(redirect.saved, STDOUT_FILENO);
    close(redirect.saved);
    fclose(redirect.file);
}

// What print() puts out through the console buffer (LF line ends) into a file of this name,
// flushed at its end.
template <typename Print> std::string BufferedOutput(const char* name, Print print)
{
    const StdoutFile redirect = SendStdoutToFile(name);
    if (redirect.file == nullptr)
    {
        ADD_FAILURE() << "standard output could not be sent into " << redirect.path;
        return "";
    }
    BufferConsoleOutput("\n");
    print();
    FlushConsole();
    const std::string text = FileText(redirect.path);
    RestoreStdout(redirect);
    return text;
}

} // namespace

TEST(FastFormat, EveryNumberMessageIsPrintfsByteForByteOverEdgeAndRandomValues)
{
    std::mt19937_64 random(19);
    for (const NumberMessage& message : NUMBER_MESSAGES)
    {
        SCOPED_TRACE(message.name);
        SplitFormat lf, crlf;
        ASSERT_TRUE(SplitMessageFormat(message.format, "\n", &lf));
        ASSERT_TRUE(SplitMessageFormat(message.format, "\r\n", &crlf));
        std::vector<std::vector<uint64_t>> cases;
        for (uint64_t a : EDGE_VALUES)
            for (uint64_t b : EDGE_VALUES)
                cases.push_back({a, b, b ^ a});
        for (int i = 0; i < 200000; ++i)
        {
            // Random widths as well as random bits: most random 64-bit numbers have 16 digits.
            const uint64_t bits[3] = {random(), random(), random()};
            const int shift[3] = {int(random() % 64), int(random() % 64), int(random() % 64)};
            cases.push_back({bits[0] >> shift[0], bits[1] >> shift[1], bits[2] >> shift[2]});
        }
        for (const std::vector<uint64_t>& n : cases)
        {
            const std::string printed = Printed(message, n.data());
            ASSERT_EQ(Fast(lf, n.data()), printed)
                << std::hex << n[0] << " " << n[1] << " " << n[2];
            ASSERT_EQ(Fast(crlf, n.data()), WithCrLf(printed));
        }
    }
}

TEST(FastFormat, FormatsItCannotWriteAreRefused)
{
    SplitFormat split;
    const char* refused[] = {"%s", "at %d", "%08X", "%lX", "%X %X %X %X", "%x"};
    for (const char* format : refused)
        EXPECT_FALSE(SplitMessageFormat(format, "\n", &split)) << format;
    const std::string longPiece(SPLIT_PIECE_SLOT + 1, 'a');
    EXPECT_FALSE(SplitMessageFormat(longPiece.c_str(), "\n", &split));
    const std::string longestPiece(SPLIT_PIECE_SLOT, 'a');
    EXPECT_TRUE(SplitMessageFormat((longestPiece + "%X" + longestPiece).c_str(), "\n", &split));
    const uint64_t n[3] = {0xABC, 0, 0};
    EXPECT_EQ(Fast(split, n), longestPiece + "ABC" + longestPiece);
    EXPECT_TRUE(SplitMessageFormat("100%% %X%%", "\n", &split));
    EXPECT_EQ(Fast(split, n), "100% ABC%");
}

// In this process the console is not set up: messages go through standard output at once, so
// the order with printf is kept.
TEST(ConsoleOutput, UnbufferedMessagesKeepTheirPlaceAmongPrintfs)
{
    const std::string text = CaptureStdout(
        []
        {
            printf("%s", MSG_TITLE_1);
            PrintConsoleMessage(MSG_MISMATCH_AA55AA55, 0x80001234, 0xAA55AA5D);
            printf("%s", MSG_TITLE_2);
            PrintConsoleMessage(MSG_MISMATCH_NUMBER, 0x80000000, 1, 0);
            FlushConsole();
        });
    EXPECT_EQ(text, "\nPattern 1 - 0xAA55AA55.\nError: Error at address 80001234h, value "
                    "AA55AA5Dh!=0xAA55AA55.\nPattern 2 - DWORD number.\nError: Error at address "
                    "80000000h, value 1h!=0h.");
}

// Buffering stays on for the process: this test and the ones after it come last in the file.
TEST(ConsoleOutput, BufferedMessagesComeOutInOrderAtEachFlushAndWhenTheBufferIsFull)
{
    const StdoutFile redirect = SendStdoutToFile("console_output_test.out");
    ASSERT_NE(redirect.file, nullptr);
    const std::string& path = redirect.path;
    BufferConsoleOutput("\r\n");            // the buffer's own line end shows which way a text went
    setvbuf(stdout, nullptr, _IOFBF, 4096); // standard output redirected: fully buffered

    printf("%s", MSG_TITLE_1);
    PrintConsoleMessage(MSG_MISMATCH_AA55AA55, 0x80000000, 0);
    const size_t afterFirst = FileText(path).size();
    printf("%s", MSG_TITLE_2); // after the buffer's message, before the next flush
    FlushConsole();
    const std::string flushed = FileText(path);
    // Enough messages to fill the buffer several times: each drain writes a whole buffer.
    const uint64_t many = 3 * CONSOLE_BUFFER_SIZE / 40;
    for (uint64_t i = 0; i < many; ++i)
        PrintConsoleMessage(MSG_MISMATCH_NUMBER, 0x80000000 + 4 * uint32_t(i), 0, uint32_t(i));
    // Runs of lines that repeat all but the address, across digit counts and formats.
    std::string repeats;
    const uint64_t addresses[] = {0, 0xF, 0x10, 0x80000000, 0xFFFFFFFF, 0x123};
    for (int round = 0; round < 2; ++round)
    {
        for (uint64_t address : addresses)
        {
            PrintConsoleMessage(MSG_MISMATCH_ALL_55, address, 0x5555555D55555555);
            PrintConsoleMessage(MSG_MISMATCH_ALL_55, address + 8, 0x5555555D55555555);
        }
        for (uint64_t address : addresses)
            PrintConsoleMessage(MSG_MISMATCH_NUMBER, address, 0xF7, 0xFF);
        char line[128];
        for (uint64_t address : addresses)
        {
            for (uint64_t next : {address, address + 8})
            {
                snprintf(line, sizeof line,
                         "\r\nError: Error at address %Xh, value %llXh!=0x5555555555555555.",
                         unsigned(next), 0x5555555D55555555ull);
                repeats += line;
            }
        }
        for (uint64_t address : addresses)
        {
            snprintf(line, sizeof line, "\r\nError: Error at address %Xh, value F7h!=FFh.",
                     unsigned(address));
            repeats += line;
        }
    }
    const size_t beforeFlush = FileText(path).size();
    printf("%s", MSG_TITLE_3);
    FlushConsole();
    const std::string all = FileText(path);
    RestoreStdout(redirect);

    // The title before the first message went out first; the message waited for the flush.
    EXPECT_EQ(afterFirst, strlen(MSG_TITLE_1));
    // The buffer's messages with its line end, printf's with the C library's.
    EXPECT_EQ(flushed, "\nPattern 1 - 0xAA55AA55.\r\nError: Error at address 80000000h, value "
                       "0h!=0xAA55AA55.\nPattern 2 - DWORD number.");
    std::string expected = flushed;
    for (uint64_t i = 0; i < many; ++i)
    {
        char line[128];
        snprintf(line, sizeof line, "\r\nError: Error at address %Xh, value 0h!=%Xh.",
                 unsigned(0x80000000 + 4 * i), unsigned(i));
        expected += line;
    }
    const size_t linesSize = expected.size() - flushed.size() + repeats.size();
    expected += repeats;
    expected += MSG_TITLE_3;
    ASSERT_EQ(all.size(), expected.size());
    EXPECT_TRUE(all == expected);
    // Full buffers went out on their own, the rest waited for the flush.
    EXPECT_GT(beforeFlush, flushed.size() + linesSize - CONSOLE_BUFFER_SIZE);
    EXPECT_LT(beforeFlush, flushed.size() + linesSize);
    EXPECT_EQ(ConsoleOutputLost(), 0);
}

// Lines whose numbers change from line to line go by the layouts of the lines before when their
// digit counts match: runs of one layout, two layouts in turn (pattern 4's lines), a third that
// replaces one, numbers past 32 bits (%X shows their low half), lines that repeat but for the
// address, and another message in between; every line as snprintf writes it.
TEST(ConsoleOutput, BufferedLinesOfChangingNumbersArePrintfsByteForByte)
{
    struct Line
    {
        const char* format;
        uint64_t numbers[3];
    };
    std::vector<Line> lines;
    for (uint32_t i = 0; i < 40; ++i) // one layout, then across 0xF/0x10 in the last number
        lines.push_back({MSG_MISMATCH_NUMBER, {0x80000000u + 4 * i, 0x10 + i, 0x8 + i}});
    for (uint32_t i = 0; i < 64; ++i) // two layouts in turn, as pattern 4's bytes give
    {
        const uint32_t expected = (16 * i + 8) & 0xFF;
        lines.push_back({MSG_MISMATCH_NUMBER, {0x80000008u + 16 * i, expected & ~8u, expected}});
    }
    for (uint32_t i = 0; i < 30; ++i) // three layouts in turn
        lines.push_back(
            {MSG_MISMATCH_NUMBER, {0x90000000u + i, uint64_t(1) << (4 * (i % 3)), i % 3}});
    const uint64_t edges[] = {0,          0xF,         0x10,        0xFFFFFFF,         0x10000000,
                              0xFFFFFFFF, 0x100000000, 0x1FFFFFFFF, 0xFFFFFFFFFFFFFFFF};
    for (uint64_t a : edges)
        for (uint64_t b : edges)
            for (uint64_t c : {uint64_t(0x7), uint64_t(0x123456789)})
                lines.push_back({MSG_MISMATCH_NUMBER, {a, b, c}});
    for (uint32_t i = 0; i < 8; ++i) // a repeat but for the address, then changing numbers again
        lines.push_back({MSG_MISMATCH_NUMBER, {0x80001000u + 4 * i, 0xF7, 0xFF}});
    lines.push_back({MSG_MISMATCH_ALL_55, {0x80002000u, 0x5555555D55555555, 0}});
    for (uint32_t i = 0; i < 8; ++i)
        lines.push_back({MSG_READ_FAILURE, {0x10000 * i, 0x800000, 0}});
    for (uint32_t i = 0; i < 20; ++i)
        lines.push_back({MSG_MISMATCH_NUMBER, {0x80003000u + 4 * i, 0x100 + i, 0x108 + i}});

    const std::string all = BufferedOutput(
        "console_output_layouts.out",
        [&]
        {
            for (const Line& line : lines)
                PrintConsoleMessage(line.format, line.numbers[0], line.numbers[1], line.numbers[2]);
        });

    std::string expected;
    for (const Line& line : lines)
    {
        char text[256];
        if (line.format == MSG_MISMATCH_ALL_55)
            snprintf(text, sizeof text, line.format, unsigned(line.numbers[0]),
                     (unsigned long long)line.numbers[1]);
        else
            snprintf(text, sizeof text, line.format, unsigned(line.numbers[0]),
                     unsigned(line.numbers[1]), unsigned(line.numbers[2]));
        expected += text;
    }
    ASSERT_EQ(all.size(), expected.size());
    EXPECT_TRUE(all == expected);
}

// Blocks of messages that repeat but for rising numbers, as a dead data line's blocks of patterns
// 2 and 4 give them: one line once, a block of 16 lines many more times than a buffer holds (its
// copies go on after a full one), a block of a line for every byte, the first block after a
// flush, addresses of fewer than 8 digits and blocks that pass 2^32 (which go line by line),
// numbers that rise with the addresses into more digits, past 2^32 and from past it, a message
// of two numbers, and blocks whose lines take turns between two formats (a short between data
// lines in patterns 5 and 6, both halves of each group wrong), of 64-bit values and of 32-bit;
// every line as snprintf writes it.
TEST(ConsoleOutput, BufferedBlocksArePrintfsByteForByte)
{
    struct Blocks
    {
        std::vector<ConsoleLineNumbers> lines;
        uint32_t step, numberStep, count;
        bool flushBefore;
    };
    // n lines spacing bytes apart, their numbers from `number` on, read with the bits of wrong
    // flipped.
    const auto units = [](uint32_t first, uint32_t spacing, uint32_t n, uint64_t number,
                          uint32_t wrong, const char* format = MSG_MISMATCH_NUMBER)
    {
        std::vector<ConsoleLineNumbers> lines;
        for (uint32_t i = 0; i < n; ++i)
        {
            const uint64_t expected = number + i * spacing;
            lines.push_back({format, first + i * spacing, expected ^ wrong, expected});
        }
        return lines;
    };
    // n lines spacing bytes apart, the formats and values of each taking turns.
    const auto turns = [](std::vector<const char*> formats, uint32_t first, uint32_t spacing,
                          uint32_t n, std::vector<uint64_t> values)
    {
        std::vector<ConsoleLineNumbers> lines;
        for (uint32_t i = 0; i < n; ++i)
            lines.push_back(
                {formats[i % formats.size()], first + i * spacing, values[i % values.size()], 0});
        return lines;
    };
    const uint32_t many = 3 * CONSOLE_BUFFER_SIZE / (16 * 48);
    const Blocks blocks[] = {
        {units(0x80000000, 1, 1, 0, 0x08), 256, 0, 1, true},
        {units(0x80000108, 16, 16, 8, 0x08), 256, 0, many, false},
        {units(0x80000108 + 256 * many, 16, 16, 8, 0x08), 256, 0, 3, true},
        {units(0x90000000, 1, 256, 0, 0xFF), 256, 0, 9, false},
        {units(0x0FFFFD00, 8, 32, 0, 0x80), 256, 0, 6, false},
        {units(0xFFFFFC00, 8, 32, 0, 0x01), 256, 0, 6, false},
        {units(0xA0000000, 8, 32, 0, 0x01), 256, 0, many, false},
        {units(0x80000020, 8, 16, 8, 0x08), 256, 64, many, false},
        {units(0x80100000, 8, 16, 0xFF00, 0x08), 256, 64, 12, false},
        {units(0x80200000, 8, 16, 0xFFFFFF00, 0x40000000), 256, 64, 6, false},
        {units(0x80300000, 8, 16, 0x100000000, 0x08), 256, 64, 3, false},
        {units(0x80400000, 8, 16, 0x55AA55A2, 0, MSG_MISMATCH_55AA55AA), 256, 64, 6, false},
        {turns({MSG_MISMATCH_ALL_55, MSG_MISMATCH_ALL_AA}, 0x80500000, 8, 32,
               {0x515555555555555D, 0xA2AAAAAAAAAAAAAA}),
         256, 0, many, false},
        {turns({MSG_MISMATCH_AA55AA55, MSG_MISMATCH_55AA55AA, MSG_MISMATCH_NUMBER}, 0xFFFFF000, 4,
               48, {0xAA55AA5D, 0x55AA55A2, 0x7}),
         192, 0, 40, false},
    };

    const std::string all = BufferedOutput(
        "console_output_blocks.out",
        [&]
        {
            for (const Blocks& b : blocks)
            {
                if (b.flushBefore)
                    FlushConsole();
                PrintConsoleBlocks(b.lines.data(), static_cast<uint32_t>(b.lines.size()), b.step,
                                   b.numberStep, b.count);
            }
        });

    std::string expected;
    for (const Blocks& b : blocks)
    {
        for (uint32_t j = 0; j < b.count; ++j)
        {
            for (const ConsoleLineNumbers& line : b.lines)
            {
                char text[256];
                const unsigned address = line.first + j * b.step;
                if (line.format == MSG_MISMATCH_ALL_55 || line.format == MSG_MISMATCH_ALL_AA)
                    snprintf(text, sizeof text, line.format, address,
                             static_cast<unsigned long long>(line.second));
                else
                    snprintf(text, sizeof text, line.format, address,
                             unsigned(line.second + j * b.numberStep),
                             unsigned(line.third + j * b.numberStep));
                expected += text;
            }
        }
    }
    ASSERT_EQ(all.size(), expected.size());
    EXPECT_TRUE(all == expected);
}

// A faulty card's lines go out as copies of kept lines and blocks, each pattern's chunk taking
// the whole way for about a block's lines only: with a dead data line, and with shorts between
// neighbouring lines (which make both units of every group of patterns 5 and 6 wrong, under two
// messages) and between lines of one byte.
TEST(ConsoleOutput, FaultyChunksGoTheWholeWayForAFewLinesOnly)
{
    // Each fault changes the 8-byte unit as the card reads it back.
    const struct
    {
        const char* name;
        int kind; // 0: bit a reads b; 1: bits a and b read their AND
        int a, b;
    } faults[] = {
        {"bit 3 reads 0", 0, 3, 0}, {"bit 62 reads 1", 0, 62, 1}, {"short 58:59", 1, 58, 59},
        {"short 41:42", 1, 41, 42}, {"short 0:1", 1, 0, 1},       {"short 3:5", 1, 3, 5},
    };
    const uint32_t length = 0x40000; // lines of several buffers for the longest lines
    std::vector<uint8_t> chunk(length);
    for (const auto& fault : faults)
    {
        for (int i = 0; i < ALL_TEST_PATTERN_COUNT; ++i)
        {
            SCOPED_TRACE(testing::Message() << fault.name << ", pattern " << i + 1);
            uint64_t errors = 0;
            PatternRun run = {&TEST_PATTERNS[i], 0, 0, &errors};
            FillBuffer(TEST_PATTERNS[i], chunk.data(), length);
            PrepareChunk(&run, chunk.data(), length);
            for (uint32_t p = 0; p < length; p += 8)
            {
                uint64_t unit;
                memcpy(&unit, &chunk[p], 8);
                const uint64_t a = uint64_t(1) << fault.a, b = uint64_t(1) << fault.b;
                if (fault.kind == 0)
                    unit = fault.b ? unit | a : unit & ~a;
                else
                    unit = (unit & a) && (unit & b) ? unit | a | b : unit & ~(a | b);
                memcpy(&chunk[p], &unit, 8);
            }
            uint64_t full = 0;
            const std::string text = BufferedOutput("console_output_faulty.out",
                                                    [&]
                                                    {
                                                        const uint64_t before =
                                                            ConsoleFullMessageCount();
                                                        CheckChunk(&run, 0, length, chunk.data());
                                                        full = ConsoleFullMessageCount() - before;
                                                    });
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(errors));
            EXPECT_LE(full, CONSOLE_BLOCK_LINES);
        }
    }
}
