// Passes of the memory test over the simulated card's 2 GiB window, in this process, with the
// console text captured. A whole pass moves 2 GiB twelve times: these tests run alone.
#include "memory_test_support.h"
#include "memtest/console_messages.h"
#include "test_support.h"

#include "memtest/driver/command_line.h"
#include "memtest/driver/console_output.h"
#include "memtest/driver/entry.h"
#include "memtest/memory_test/extended_test.h"
#include "memtest/memory_test/memory_sweep.h"
#include "memtest/memory_test/memory_test.h"
#include "memtest/memory_test/test_patterns.h"

#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// A pass whose reports run away (a count out of step makes nearly every unit of the window
// differ) would write gigabytes into the capture file: the process is ended at 64 MiB instead.
class OutputLimit : public testing::Environment
{
    void SetUp() override
    {
        const rlimit limit = {64u << 20, 64u << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
};
testing::Environment* const OUTPUT_LIMIT = testing::AddGlobalTestEnvironment(new OutputLimit);

const char TITLES[] = "\nPattern 1 - 0xAA55AA55."
                      "\nPattern 2 - DWORD number."
                      "\nPattern 3 - 0x55AA55AA."
                      "\nPattern 4 - BYTE number."
                      "\nPattern 5 - 0x55555555 0x55555555 0xAAAAAAAA 0xAAAAAAAA."
                      "\nPattern 6 - 0xAAAAAAAA 0xAAAAAAAA 0x55555555 0x55555555.";

const char BUS_TEST_TITLES[] = "\nPattern 7 - walking one."
                               "\nPattern 8 - walking zero.";

// A healthy card whose buffer is 0x100007 bytes long: chunks of 0xFFFE7 bytes, each ending in a
// partial word and a partial group, and a buffer that ends inside its last page.
TEST(FullPass, HealthyCardWithABufferOfOddSizeShowsOnlyTheBannerAndTheTitles)
{
    ASSERT_EQ(Kv7SimConfigure("clock=virtual;buffer=0x100007"), 1);
    // Where the buffer lies: the card keeps it when it is closed and opened again.
    DmaBufferInfo buffer = {0, nullptr, 0};
    const DeviceHandle handle = TavexOpenDevice("KV7", 1, 1);
    ASSERT_NE(handle, 0u);
    TavexGetDMAinfo(handle, &buffer.busAddress, &buffer.hostAddress, &buffer.size);
    TavexCloseDevice(handle);
    ASSERT_EQ(buffer.size, 0x100007u);
    // The sanitizer build reports any fill or check that reaches behind the buffer's end.
    uint8_t* const end = static_cast<uint8_t*>(buffer.hostAddress) + buffer.size;
    const uint32_t page = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
    const uint32_t slack = page - buffer.size % page;
    ASAN_POISON_MEMORY_REGION(end, slack);
    char program[] = "kv7memtest";
    char* arguments[] = {program, nullptr};
    int32_t status = -1;
    const uint64_t flushesBefore = ConsoleFlushCount();
    const std::string output = CaptureStdout([&] { status = MemtestEntry(1, arguments); });
    const uint64_t flushes = ConsoleFlushCount() - flushesBefore;
    ASAN_UNPOISON_MEMORY_REGION(end, slack);

    const std::string banner = CaptureStdout(PrintBanner);
    EXPECT_EQ(banner.rfind("<<<XJ KV7 Memtest>>> Memory tester for Kestrix from Trelvane R:0.4\n"
                           "              ",
                           0),
              0u);
    EXPECT_EQ(output, banner + TITLES + MSG_RUN_END);
    EXPECT_EQ(status, 0);
    // A clean pass flushes after each title, and the run once at its end: no more.
    EXPECT_EQ(flushes, 7u);
}

// A buffer whose data area is beyond what one descriptor moves: chunks of 0x0FFFFFF0 bytes, the
// last of them 0x80 bytes at 0xFFFFFF80. Every chunk is tested, and the word and byte numbers
// run on across the chunks' boundaries.
TEST(FullPass, BufferOf512MiBTestsTheWindowInTheLongestChunks)
{
    SimulatedCard card;
    ASSERT_TRUE(OpenSimulatedCard("clock=virtual;buffer=512M", &card));
    ASSERT_EQ(card.buffer.size, 0x20000000u);
    std::string output;
    uint64_t errorCount = 0;
    for (int i = 0; i < TEST_PATTERN_COUNT; ++i)
    {
        output += CaptureStdout(
            [&] { RunPattern(card.handle, card.buffer, TEST_PATTERNS[i], &errorCount); });
        // What the card holds around the first boundary and in the last chunk.
        uint32_t words[3] = {0, 0, 0};
        uint8_t bytes[4] = {0, 0, 0, 0};
        uint32_t lastWord = 0;
        if (i == 1)
        {
            ASSERT_TRUE(Kv7SimPeekCardMemory(1, 0x8FFFFFEC, words, sizeof words));
            ASSERT_TRUE(Kv7SimPeekCardMemory(1, 0xFFFFFFFC, &lastWord, sizeof lastWord));
            EXPECT_EQ(words[0], 0x3FFFFFBu);
            EXPECT_EQ(words[1], 0x3FFFFFCu);
            EXPECT_EQ(words[2], 0x3FFFFFDu);
            EXPECT_EQ(lastWord, 0x1FFFFFFFu);
        }
        if (i == 3)
        {
            ASSERT_TRUE(Kv7SimPeekCardMemory(1, 0x8FFFFFEE, bytes, sizeof bytes));
            EXPECT_EQ(bytes[0], 0xEE);
            EXPECT_EQ(bytes[1], 0xEF);
            EXPECT_EQ(bytes[2], 0xF0);
            EXPECT_EQ(bytes[3], 0xF1);
        }
    }
    EXPECT_EQ(output, TITLES);
    EXPECT_EQ(errorCount, 0u);
    CloseSimulatedCard(&card);
}

// Standard output sent to a temporary file for a while, with stdio's buffering as it was: what
// the file holds is what has really been written, not what waits in a buffer.
class StdoutToFile
{
  public:
    StdoutToFile()
    {
        fflush(stdout);
        char name[] = "/tmp/kv7memtest-stdout-XXXXXX";
        file = mkstemp(name);
        unlink(name);
        saved = dup(STDOUT_FILENO);
        dup2(file, STDOUT_FILENO);
    }
    ~StdoutToFile()
    {
        fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        close(file);
    }
    std::string Written() const
    {
        std::string text;
        char piece[4096];
        for (off_t at = 0;; at += sizeof piece)
        {
            const ssize_t got = pread(file, piece, sizeof piece, at);
            if (got <= 0)
                return text;
            text.append(piece, static_cast<size_t>(got));
            if (got < static_cast<ssize_t>(sizeof piece))
                return text;
        }
    }

  private:
    int file = -1;
    int saved = -1;
};

// What the log holds each time a chunk's check begins, for the sweep below.
const StdoutToFile* observedLog = nullptr;
std::vector<std::string> logAtEachCheck;

bool CheckAndObserve(PatternRun* run, uint32_t windowOffset, uint32_t length, const uint8_t* data)
{
    logAtEachCheck.push_back(observedLog->Written());
    return CheckChunk(run, windowOffset, length, data);
}

// A run ended from outside keeps every report made before: each chunk that reported anything is
// in the log before the next chunk is read, however the output is buffered.
TEST(Reports, EveryChunksReportsReachTheLogBeforeTheNextChunk)
{
    SimulatedCard card;
    ASSERT_TRUE(
        OpenSimulatedCard("clock=virtual;stuck=0x80000000:1:1;stall-read=0x80FFFFC0", &card));
    const TestPattern& pattern = TEST_PATTERNS[0];
    uint64_t errorCount = 0;
    PatternRun run = {&pattern, 0, 0, &errorCount};
    FillBuffer(pattern, static_cast<uint8_t*>(card.buffer.hostAddress), card.buffer.size);
    WriteSweep(card.handle, card.buffer, pattern.writeFailure, nullptr, &run);
    logAtEachCheck.clear();
    const uint64_t flushesBefore = ConsoleFlushCount();
    {
        StdoutToFile log;
        observedLog = &log;
        ReadSweep(card.handle, card.buffer, pattern.readFill, pattern.readFailure, CheckAndObserve,
                  &run);
        logAtEachCheck.push_back(log.Written());
        observedLog = nullptr;
    }
    const std::string report = "\nError: Error at address 80000000h, value AA55AA57h!=0xAA55AA55.";
    const std::string failure =
        "\nError: C2H0 DMA transfer failure at offset 80FFFFC0h, size 7FFFE0h.";
    ASSERT_EQ(logAtEachCheck.size(), 258u);
    EXPECT_EQ(logAtEachCheck[0], "");
    EXPECT_EQ(logAtEachCheck[1], report);
    EXPECT_EQ(logAtEachCheck[2], report);
    EXPECT_EQ(logAtEachCheck[3], report + failure);
    EXPECT_EQ(logAtEachCheck[257], report + failure);
    EXPECT_EQ(ConsoleFlushCount() - flushesBefore, 2u) << "one flush per chunk that printed";
    CloseSimulatedCard(&card);
}

// Both transfers of the window's last, shorter chunk never complete: each failure prints that
// chunk's own length. Patterns 1 and 2 stand for the two kinds of failure messages.
TEST(FullPass, StalledTransfersOfTheLastChunkPrintItsCutLength)
{
    SimulatedCard card;
    ASSERT_TRUE(OpenSimulatedCard(
        "clock=virtual;buffer=0x800000;stall-write=0xFFFFE000;stall-read=0xFFFFE000", &card));
    const char* const expected[] = {
        "\nPattern 1 - 0xAA55AA55."
        "\nError: H2C0 DMA transfer failure at offset FFFFE000h, size 2000h."
        "\nError: C2H0 DMA transfer failure at offset FFFFE000h, size 2000h.",
        "\nPattern 2 - DWORD number."
        "Error: H2C0 DMA transfer failure at offset FFFFE000h, size 2000h."
        "\nError: C2H0 DMA transfer failure at offset FFFFE000h.",
    };
    uint64_t errorCount = 0;
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(CaptureStdout(
                      [&] { RunPattern(card.handle, card.buffer, TEST_PATTERNS[i], &errorCount); }),
                  expected[i]);
    }
    EXPECT_EQ(errorCount, 0u);
    CloseSimulatedCard(&card);
}

// What one pattern prints in a pass: every line up to the reports of the window's last chunk
// (0x2000 bytes at 0xFFFFE000 with the 8 MiB buffer), then those reports by number and their
// first and last two lines.
struct PatternOutput
{
    std::vector<std::string> lines;
    uint32_t lastChunkReports;
    std::string firstReports[2];
    std::string lastReports[2];
};

struct FaultPass
{
    const char* name;
    const char* settings;
    PatternOutput patterns[TEST_PATTERN_COUNT];
};

std::string At(const char* rest)
{
    return std::string("Error: Error at address ") + rest;
}

const char WRITE_FAILURE[] = "Error: H2C0 DMA transfer failure at offset FFFFE000h, size 2000h.";
const char READ_FAILURE_WITH_SIZE[] =
    "Error: C2H0 DMA transfer failure at offset 80FFFFC0h, size 7FFFE0h.";
const char READ_FAILURE[] = "Error: C2H0 DMA transfer failure at offset 80FFFFC0h.";

// Stuck bits chosen so that each pattern sees some and misses others, among them the first bytes
// of the first, second and fourth chunks (word and byte numbers 0, 1, 0x1FFFF8 / 0xE0 and
// 0x5FFFE8 / 0xA0) and the bytes at 0x800000FF and 0x80000100 (byte numbers 0xFF and 0x00).
// The read of the third chunk, 0x80FFFFC0, never completes: the bit stuck at 0x81000000 inside
// it goes unseen, and the fourth chunk is still compared with its own numbers. The write of the
// last chunk never completes: every pattern reads back the zeros the card started with there.
const FaultPass STUCK_BITS_AND_STALLS = {
    "StuckBitsAStalledWriteAndAStalledRead",
    "clock=virtual;buffer=0x800000;stall-write=0xFFFFE000;stall-read=0x80FFFFC0;"
    "stuck=0x80000000:0:1,0x80000004:1:1,0x800000FF:7:0,0x80000100:2:1,0x807FFFE0:0:1,"
    "0x81000000:0:1,0x817FFFA0:0:1,0x9ABCDEF7:7:0,0xC000000A:5:1,0xE000000F:0:1",
    {
        {{"Pattern 1 - 0xAA55AA55.", WRITE_FAILURE, At("80000004h, value AA55AA57h!=0xAA55AA55."),
          At("800000FCh, value 2A55AA55h!=0xAA55AA55."), READ_FAILURE_WITH_SIZE,
          At("9ABCDEF4h, value 2A55AA55h!=0xAA55AA55."),
          At("C0000008h, value AA75AA55h!=0xAA55AA55."),
          At("E000000Ch, value AB55AA55h!=0xAA55AA55.")},
         2048,
         {At("FFFFE000h, value 0h!=0xAA55AA55."), At("FFFFE004h, value 0h!=0xAA55AA55.")},
         {At("FFFFFFF8h, value 0h!=0xAA55AA55."), At("FFFFFFFCh, value 0h!=0xAA55AA55.")}},
        // A failed write of a numbered pattern runs on in the line already on the console.
        {{std::string("Pattern 2 - DWORD number.") + WRITE_FAILURE, At("80000000h, value 1h!=0h."),
          At("80000004h, value 3h!=1h."), At("80000100h, value 44h!=40h."),
          At("807FFFE0h, value 1FFFF9h!=1FFFF8h."), READ_FAILURE,
          At("817FFFA0h, value 5FFFE9h!=5FFFE8h."), At("C0000008h, value 10200002h!=10000002h."),
          At("E000000Ch, value 19000003h!=18000003h.")},
         2048,
         {At("FFFFE000h, value 0h!=1FFFF800h."), At("FFFFE004h, value 0h!=1FFFF801h.")},
         {At("FFFFFFF8h, value 0h!=1FFFFFFEh."), At("FFFFFFFCh, value 0h!=1FFFFFFFh.")}},
        {{"Pattern 3 - 0x55AA55AA.", WRITE_FAILURE, At("80000000h, value 55AA55ABh!=0x55AA55AA."),
          At("80000100h, value 55AA55AEh!=0x55AA55AA."),
          At("807FFFE0h, value 55AA55ABh!=0x55AA55AA."), READ_FAILURE_WITH_SIZE,
          At("817FFFA0h, value 55AA55ABh!=0x55AA55AA.")},
         2048,
         {At("FFFFE000h, value 0h!=0x55AA55AA."), At("FFFFE004h, value 0h!=0x55AA55AA.")},
         {At("FFFFFFF8h, value 0h!=0x55AA55AA."), At("FFFFFFFCh, value 0h!=0x55AA55AA.")}},
        // Zeros match the byte numbers at multiples of 256: 8192 - 32 reports.
        {{std::string("Pattern 4 - BYTE number.") + WRITE_FAILURE, At("80000000h, value 1h!=0h."),
          At("80000004h, value 6h!=4h."), At("800000FFh, value 7Fh!=FFh."),
          At("80000100h, value 4h!=0h."), At("807FFFE0h, value E1h!=E0h."), READ_FAILURE,
          At("817FFFA0h, value A1h!=A0h."), At("9ABCDEF7h, value 77h!=F7h."),
          At("C000000Ah, value 2Ah!=Ah.")},
         8160,
         {At("FFFFE001h, value 0h!=1h."), At("FFFFE002h, value 0h!=2h.")},
         {At("FFFFFFFEh, value 0h!=FEh."), At("FFFFFFFFh, value 0h!=FFh.")}},
        {{"Pattern 5 - 0x55555555 0x55555555 0xAAAAAAAA 0xAAAAAAAA.", WRITE_FAILURE,
          At("80000000h, value 5555555755555555h!=0x5555555555555555."),
          At("800000F8h, value 2AAAAAAAAAAAAAAAh!=0xAAAAAAAAAAAAAAAA."), READ_FAILURE_WITH_SIZE,
          At("E0000008h, value ABAAAAAAAAAAAAAAh!=0xAAAAAAAAAAAAAAAA.")},
         1024,
         {At("FFFFE000h, value 0h!=0x5555555555555555."),
          At("FFFFE008h, value 0h!=0xAAAAAAAAAAAAAAAA.")},
         {At("FFFFFFF0h, value 0h!=0x5555555555555555."),
          At("FFFFFFF8h, value 0h!=0xAAAAAAAAAAAAAAAA.")}},
        {{"Pattern 6 - 0xAAAAAAAA 0xAAAAAAAA 0x55555555 0x55555555.", WRITE_FAILURE,
          At("80000000h, value AAAAAAAAAAAAAAABh!=0xAAAAAAAAAAAAAAAA."),
          At("80000100h, value AAAAAAAAAAAAAAAEh!=0xAAAAAAAAAAAAAAAA."),
          At("807FFFE0h, value AAAAAAAAAAAAAAABh!=0xAAAAAAAAAAAAAAAA."), READ_FAILURE_WITH_SIZE,
          At("817FFFA0h, value AAAAAAAAAAAAAAABh!=0xAAAAAAAAAAAAAAAA."),
          At("9ABCDEF0h, value 2AAAAAAAAAAAAAAAh!=0xAAAAAAAAAAAAAAAA."),
          At("C0000008h, value 5555555555755555h!=0x5555555555555555.")},
         1024,
         {At("FFFFE000h, value 0h!=0xAAAAAAAAAAAAAAAA."),
          At("FFFFE008h, value 0h!=0x5555555555555555.")},
         {At("FFFFFFF0h, value 0h!=0xAAAAAAAAAAAAAAAA."),
          At("FFFFFFF8h, value 0h!=0x5555555555555555.")}},
    }};

// The read of the last chunk completes but writes nothing: each pattern finds its read fill
// byte in every unit there.
const FaultPass BLANK_READ = {
    "BlankReadOfTheLastChunk",
    "clock=virtual;buffer=0x800000;blank-read=0xFFFFE000",
    {
        {{"Pattern 1 - 0xAA55AA55."},
         2048,
         {At("FFFFE000h, value F0F0F0F0h!=0xAA55AA55."),
          At("FFFFE004h, value F0F0F0F0h!=0xAA55AA55.")},
         {At("FFFFFFF8h, value F0F0F0F0h!=0xAA55AA55."),
          At("FFFFFFFCh, value F0F0F0F0h!=0xAA55AA55.")}},
        {{"Pattern 2 - DWORD number."},
         2048,
         {At("FFFFE000h, value F0F0F0F0h!=1FFFF800h."),
          At("FFFFE004h, value F0F0F0F0h!=1FFFF801h.")},
         {At("FFFFFFF8h, value F0F0F0F0h!=1FFFFFFEh."),
          At("FFFFFFFCh, value F0F0F0F0h!=1FFFFFFFh.")}},
        {{"Pattern 3 - 0x55AA55AA."},
         2048,
         {At("FFFFE000h, value F0F0F0Fh!=0x55AA55AA."),
          At("FFFFE004h, value F0F0F0Fh!=0x55AA55AA.")},
         {At("FFFFFFF8h, value F0F0F0Fh!=0x55AA55AA."),
          At("FFFFFFFCh, value F0F0F0Fh!=0x55AA55AA.")}},
        {{"Pattern 4 - BYTE number."},
         8160,
         {At("FFFFE001h, value 0h!=1h."), At("FFFFE002h, value 0h!=2h.")},
         {At("FFFFFFFEh, value 0h!=FEh."), At("FFFFFFFFh, value 0h!=FFh.")}},
        {{"Pattern 5 - 0x55555555 0x55555555 0xAAAAAAAA 0xAAAAAAAA."},
         1024,
         {At("FFFFE000h, value FFFFFFFFFFFFFFFFh!=0x5555555555555555."),
          At("FFFFE008h, value FFFFFFFFFFFFFFFFh!=0xAAAAAAAAAAAAAAAA.")},
         {At("FFFFFFF0h, value FFFFFFFFFFFFFFFFh!=0x5555555555555555."),
          At("FFFFFFF8h, value FFFFFFFFFFFFFFFFh!=0xAAAAAAAAAAAAAAAA.")}},
        {{"Pattern 6 - 0xAAAAAAAA 0xAAAAAAAA 0x55555555 0x55555555."},
         1024,
         {At("FFFFE000h, value FFFFFFFFFFFFFFFFh!=0xAAAAAAAAAAAAAAAA."),
          At("FFFFE008h, value FFFFFFFFFFFFFFFFh!=0x5555555555555555.")},
         {At("FFFFFFF0h, value FFFFFFFFFFFFFFFFh!=0xAAAAAAAAAAAAAAAA."),
          At("FFFFFFF8h, value FFFFFFFFFFFFFFFFh!=0x5555555555555555.")}},
    }};

std::string Join(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += "\n" + line;
    return text;
}

// Names the pass in the test's name instead of its address.
void PrintTo(const FaultPass* pass, std::ostream* out)
{
    *out << pass->name;
}

class FaultyCardPass : public testing::TestWithParam<const FaultPass*>
{
};

// The six patterns of one pass, in order, as the pass loop runs them, each one's text and count
// of errors looked at by itself.
TEST_P(FaultyCardPass, EveryPatternReportsExactlyWhatItSees)
{
    const FaultPass& pass = *GetParam();
    SimulatedCard card;
    ASSERT_TRUE(OpenSimulatedCard(pass.settings, &card));
    uint64_t errorCount = 0;
    for (int i = 0; i < TEST_PATTERN_COUNT; ++i)
    {
        SCOPED_TRACE(testing::Message() << "pattern " << i + 1);
        const PatternOutput& expected = pass.patterns[i];
        const uint64_t before = errorCount;
        const std::vector<std::string> lines = SplitLines(CaptureStdout(
            [&] { RunPattern(card.handle, card.buffer, TEST_PATTERNS[i], &errorCount); }));
        const uint32_t reports = expected.lastChunkReports;
        ASSERT_GE(lines.size(), reports);
        const std::vector<std::string> head(lines.begin(), lines.end() - reports);
        EXPECT_EQ(head, expected.lines);
        const std::vector<std::string> tail(lines.end() - reports, lines.end());
        EXPECT_EQ(tail[0], expected.firstReports[0]);
        EXPECT_EQ(tail[1], expected.firstReports[1]);
        EXPECT_EQ(tail[reports - 2], expected.lastReports[0]);
        EXPECT_EQ(tail[reports - 1], expected.lastReports[1]);
        EXPECT_EQ(CountMismatches(Join(tail)), reports) << "the last chunk reports mismatches only";
        // Every mismatch counts once; failed transfers count nothing.
        uint32_t mismatches = reports;
        for (const std::string& line : head)
            mismatches += line.rfind("Error: Error at address ", 0) == 0;
        EXPECT_EQ(errorCount - before, mismatches);
    }
    CloseSimulatedCard(&card);
}

INSTANTIATE_TEST_SUITE_P(FullPass, FaultyCardPass,
                         testing::Values(&STUCK_BITS_AND_STALLS, &BLANK_READ),
                         [](const testing::TestParamInfo<const FaultPass*>& param)
                         { return std::string(param.param->name); });

// The bus test's patterns, run by themselves as the pass runs them, on a healthy card.
std::string RunBusTestPatterns(const SimulatedCard& card, uint64_t* errorCount,
                               const std::vector<uint32_t>& peekAddresses,
                               std::vector<std::vector<uint8_t>>* peeked)
{
    std::string output;
    for (int i = TEST_PATTERN_COUNT; i < ALL_TEST_PATTERN_COUNT; ++i)
    {
        output += CaptureStdout(
            [&] { RunPattern(card.handle, card.buffer, TEST_PATTERNS[i], errorCount); });
        for (uint32_t address : peekAddresses)
        {
            std::vector<uint8_t> bytes(9);
            Kv7SimPeekCardMemory(1, address, bytes.data(), static_cast<uint32_t>(bytes.size()));
            peeked->push_back(bytes);
        }
    }
    return output;
}

// The 8 bytes of a walking unit, low byte first.
std::vector<uint8_t> UnitBytes(uint64_t unit)
{
    std::vector<uint8_t> bytes(8);
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(unit >> (8 * i));
    return bytes;
}

// A buffer of 0x100001 bytes: chunks of 0xFFFE1 bytes, 0x1FFFC whole 8-byte units and one byte
// more. The unit number k counts whole units, like pattern 2's word number: chunk c begins with
// unit c * 0x1FFFC, and the byte before it holds that unit's low byte. From the eighth chunk on
// k falls behind the window offset / 8 by a unit per eight chunks.
TEST(BusTest, AnOddBufferCountsTheUnitsOfEachChunkWhole)
{
    SimulatedCard card;
    ASSERT_TRUE(OpenSimulatedCard("clock=virtual;alloc=0x100001", &card));
    ASSERT_EQ(card.buffer.size, 0x100001u);
    const uint32_t chunk = 0xFFFE1;
    // The byte before the second and the ninth chunk, and their first unit.
    const std::vector<uint32_t> addresses = {0x80000000 + chunk - 1, 0x80000000 + 8 * chunk - 1};
    const uint64_t units[] = {0x1FFFC, 8 * 0x1FFFC}; // bits 60 and 32
    uint64_t errorCount = 0;
    std::vector<std::vector<uint8_t>> peeked;
    EXPECT_EQ(RunBusTestPatterns(card, &errorCount, addresses, &peeked), BUS_TEST_TITLES);
    EXPECT_EQ(errorCount, 0u);
    ASSERT_EQ(peeked.size(), 4u);
    for (int pattern = 0; pattern < 2; ++pattern)
    {
        for (int at = 0; at < 2; ++at)
        {
            SCOPED_TRACE(testing::Message()
                         << "pattern " << 7 + pattern << " at " << std::hex << addresses[at]);
            const uint64_t one = uint64_t(1) << (units[at] % 64);
            const std::vector<uint8_t> unit = UnitBytes(pattern == 0 ? one : ~one);
            std::vector<uint8_t> expected = {unit[0]};
            expected.insert(expected.end(), unit.begin(), unit.end());
            EXPECT_EQ(peeked[2 * pattern + at], expected);
        }
    }
    CloseSimulatedCard(&card);
}

// With the 8 MiB buffer the walking bit runs on across each chunk's end: the second chunk starts
// with unit 0xFFFFC, bit 60, and the last unit of the window is 0xFFFFFFF, bit 63.
TEST(BusTest, TheWalkingBitRunsOnAcrossChunks)
{
    SimulatedCard card;
    ASSERT_TRUE(OpenSimulatedCard("clock=virtual;buffer=0x800000", &card));
    const std::vector<uint32_t> addresses = {0x807FFFDF, 0xFFFFFFF7};
    uint64_t errorCount = 0;
    std::vector<std::vector<uint8_t>> peeked;
    EXPECT_EQ(RunBusTestPatterns(card, &errorCount, addresses, &peeked), BUS_TEST_TITLES);
    EXPECT_EQ(errorCount, 0u);
    ASSERT_EQ(peeked.size(), 4u);
    // The last byte of unit 0xFFFFB (bit 59) and unit 0xFFFFC; the last byte of unit 0xFFFFFFE
    // (bit 62) and unit 0xFFFFFFF.
    const std::vector<uint8_t> expected[2][2] = {
        {{0x08, 0, 0, 0, 0, 0, 0, 0, 0x10}, {0x40, 0, 0, 0, 0, 0, 0, 0, 0x80}},
        {{0xF7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF},
         {0xBF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}}};
    for (int pattern = 0; pattern < 2; ++pattern)
    {
        EXPECT_EQ(peeked[2 * pattern], expected[pattern][0]) << "pattern " << 7 + pattern;
        EXPECT_EQ(peeked[2 * pattern + 1], expected[pattern][1]) << "pattern " << 7 + pattern;
    }
    CloseSimulatedCard(&card);
}

// The text of a whole run with -bustest on a card whose data bits 3 and 35 are bridged (a read
// gives both their AND), made piece by piece: the six patterns write the two bits alike and see
// nothing; the walking one and zero write them differently in units 3 and 35 of every 64.
class BridgedRunText
{
  public:
    // The banner is taken here, before standard output is sent elsewhere.
    BridgedRunText() : opening(CaptureStdout(PrintBanner) + TITLES + "\nPattern 7 - walking one.")
    {
    }

    // Appends the next piece to *text. Returns 0 once the whole text has been given.
    int Next(std::string* text)
    {
        if (stage == 0)
            *text += opening;
        else if (stage == 2)
            *text += "\nPattern 8 - walking zero.";
        else if (stage == 1 || stage == 3)
            return Reports(stage == 1 ? 7 : 8, text);
        else if (stage == 4)
            *text += MSG_RUN_END; // the tool ended by itself
        else
            return 0;
        ++stage;
        return 1;
    }

  private:
    static const uint32_t PERIODS = 0x80000000u / 512; // of 64 units, in the window
    static const uint32_t PERIODS_PER_PIECE = 4096;

    int Reports(int number, std::string* text)
    {
        char line[128];
        for (uint32_t end = period + PERIODS_PER_PIECE; period < end; ++period)
        {
            for (int bit : {3, 35})
            {
                const uint64_t one = uint64_t(1) << bit;
                const uint64_t written = number == 7 ? one : ~one;
                const uint64_t read = written & ~((uint64_t(1) << 3) | (uint64_t(1) << 35));
                const uint32_t address = 0x80000000u + 512 * period + 8 * bit;
                snprintf(line, sizeof line, "\nError: Error at address %Xh, value %llXh!=%llXh.",
                         address, static_cast<unsigned long long>(read),
                         static_cast<unsigned long long>(written));
                *text += line;
            }
        }
        if (period == PERIODS)
        {
            period = 0;
            ++stage;
        }
        return 1;
    }

    const std::string opening;
    int stage = 0;
    uint32_t period = 0;
};

// Standard output into a pipe for a while, the text compared with what is expected as it comes:
// a whole run's reports are far too many to keep.
class StdoutCompared
{
  public:
    explicit StdoutCompared(BridgedRunText* text) : expected(text)
    {
        fflush(stdout);
        int ends[2];
        if (pipe(ends) != 0)
            return;
        saved = dup(STDOUT_FILENO);
        dup2(ends[1], STDOUT_FILENO);
        close(ends[1]);
        reader = std::thread([this, ends] { Compare(ends[0]); });
    }
    // Ends the redirection and waits for the comparison. Returns "" when the text was exactly
    // the one expected, otherwise where it first differed.
    std::string Finish()
    {
        fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        reader.join();
        return difference;
    }

  private:
    void Compare(int from)
    {
        std::string got, want;
        char piece[1 << 16];
        uint64_t compared = 0;
        bool more = true;
        for (ssize_t n; (n = read(from, piece, sizeof piece)) > 0;)
        {
            if (!difference.empty())
                continue; // drained, so that the run goes on to its end
            got.append(piece, static_cast<size_t>(n));
            while (more && want.size() < got.size())
                more = expected->Next(&want) != 0;
            const size_t common = std::min(got.size(), want.size());
            const size_t at =
                got.compare(0, common, want, 0, common) == 0 ? common : FirstDiffer(got, want);
            if (at < common)
            {
                difference = "at byte " + std::to_string(compared + at) + ": got \"" +
                             got.substr(at, 80) + "\", expected \"" + want.substr(at, 80) + "\"";
                continue;
            }
            got.erase(0, common);
            want.erase(0, common);
            compared += common;
        }
        close(from);
        while (difference.empty() && more && want.empty())
            more = expected->Next(&want) != 0;
        if (difference.empty() && (!got.empty() || !want.empty()))
            difference = "the text ends after " + std::to_string(compared) + " bytes: got \"" +
                         got.substr(0, 80) + "\", expected \"" + want.substr(0, 80) + "\"";
    }

    static size_t FirstDiffer(const std::string& a, const std::string& b)
    {
        size_t i = 0;
        while (i < a.size() && i < b.size() && a[i] == b[i])
            ++i;
        return i;
    }

    BridgedRunText* expected;
    int saved = -1;
    std::thread reader;
    std::string difference;
};

// A bridge between data bits 3 and 35 passes the six patterns: with -bustest the walking one and
// zero report it at every unit where they write the two bits differently, and nothing else.
TEST(BusTest, ARunWithTheOptionSeesABridgeTheSixPatternsMiss)
{
    ASSERT_EQ(Kv7SimConfigure("clock=virtual;short=3:35"), 1);
    char program[] = "kv7memtest";
    char option[] = "-BusTest";
    char* arguments[] = {program, option, nullptr};
    BridgedRunText expected;
    int32_t status = -1;
    StdoutCompared output(&expected);
    status = MemtestEntry(2, arguments);
    EXPECT_EQ(output.Finish(), "");
    EXPECT_EQ(status, 0);
}

// A run of the program with these arguments on a card configured anew: its output, and its
// library calls and register accesses.
struct RecordedRun
{
    std::string output;
    std::vector<std::string> calls;
    uint64_t virtualMs;
};

RecordedRun RunRecorded(const char* settings, std::vector<std::string> options)
{
    RecordedRun run;
    EXPECT_EQ(Kv7SimConfigure(settings), 1);
    std::string program = "kv7memtest";
    std::vector<char*> arguments = {&program[0]};
    for (std::string& option : options)
        arguments.push_back(&option[0]);
    arguments.push_back(nullptr);
    Kv7SimRecordCalls(1);
    Kv7SimTakeCalls();
    int32_t status = -1;
    run.output = CaptureStdout(
        [&] { status = MemtestEntry(static_cast<int>(arguments.size() - 1), arguments.data()); });
    run.calls = Kv7SimTakeCalls();
    Kv7SimRecordCalls(0);
    run.virtualMs = Kv7SimVirtualElapsedMs();
    EXPECT_EQ(status, 0);
    return run;
}

// What the elements print on a card with one stuck bit and one chunk whose reads stall, from the
// table's steps: per read, the stalled chunk's failure, or the stuck cell's mismatch where the
// data hold its bit the other way. The seeds are those the run printed.
std::string ExtendedModel(const std::string& output, uint32_t cell, int bit, int stuckValue,
                          uint32_t stalledChunk)
{
    const uint32_t chunkLength = 0x7FFFE0;
    const uint32_t chunks = (CARD_WINDOW_SIZE - 1) / chunkLength + 1;
    std::string text;
    size_t seedAt = 0;
    for (const ExtendedTest& test : EXTENDED_TESTS)
    {
        seedAt = output.find("\nSeed ", seedAt + 1);
        const uint32_t seed =
            static_cast<uint32_t>(strtoul(output.c_str() + seedAt + 6, nullptr, 16));
        char line[100];
        snprintf(line, sizeof line, MSG_SEED, seed);
        text += std::string(test.title) + line;
        for (const ExtendedStep& step : test.steps)
        {
            for (uint32_t k = 0; step.order != SWEEP_NONE && k < chunks; ++k)
            {
                const uint32_t index = step.order == SWEEP_ASCENDING ? k : chunks - 1 - k;
                const uint32_t offset = index * chunkLength;
                const uint32_t length = ChunkLength(offset, 0x800000);
                const uint32_t address = offset | CARD_WINDOW_BASE;
                for (const ChunkTransfer& transfer : step.transfers)
                {
                    if (transfer.kind != TRANSFER_READ)
                        continue;
                    const uint32_t word = (cell & ~3u) - CARD_WINDOW_BASE;
                    const uint32_t expected = ExtendedWord(word, seed, transfer.data);
                    const uint32_t mask = 1u << (8 * (cell % 4) + bit);
                    if (address == stalledChunk)
                        snprintf(line, sizeof line, MSG_READ_FAILURE, address, length);
                    else if (word >= offset && word < offset + length &&
                             ((expected & mask) != 0) != (stuckValue != 0))
                        snprintf(line, sizeof line, transfer.mismatch, word | CARD_WINDOW_BASE,
                                 expected ^ mask, expected);
                    else
                        continue;
                    text += line;
                }
            }
        }
    }
    return text;
}

// With -extended the pass runs the six patterns as without it, then the two elements, each with
// its title and seed line, and reports every read that sees the stuck bit, with that read's
// message, and every read of the stalled chunk. The waits pass on the virtual clock at once.
// Without the option nothing changes; with it the register traffic only adds transfers of the
// patterns' kind after theirs.
TEST(Extended, APassWithTheOptionAddsTheElementsAfterThePatterns)
{
    const uint32_t cell = 0x80001235;
    const char settings[] = "clock=virtual;stuck=0x80001235:3:0;stall-read=0x807FFFE0";
    const RecordedRun plain = RunRecorded(settings, {});
    const RecordedRun extended = RunRecorded(settings, {"-Extended"});
    const std::string patterns = plain.output.substr(0, plain.output.size() - strlen(MSG_RUN_END));
    ASSERT_EQ(extended.output.rfind(patterns, 0), 0u) << "the patterns' output comes first, as is";
    const std::string elements = extended.output.substr(patterns.size());
    EXPECT_EQ(elements, ExtendedModel(elements, cell, 3, 0, 0x807FFFE0) + MSG_RUN_END);
    EXPECT_GT(CountMismatches(elements), 0u);
    EXPECT_NE(elements.find(", second read."), std::string::npos);
    EXPECT_NE(elements.find(", read after a rewrite."), std::string::npos);
    // The waits and nothing more (every other wait is a millisecond per transfer).
    const uint64_t transfers = 26 * 257;
    EXPECT_GE(extended.virtualMs - plain.virtualMs, 20000u);
    EXPECT_LE(extended.virtualMs - plain.virtualMs, 20000u + 2 * transfers + 26 * 1000);

    // The calls: the plain pass's up to its release of the buffer, then transfers whose lines are
    // all lines of the patterns' transfers, then the same release and close.
    const size_t ending = 2;
    ASSERT_GT(plain.calls.size(), ending);
    ASSERT_GT(extended.calls.size(), plain.calls.size());
    const std::vector<std::string> head(plain.calls.begin(), plain.calls.end() - ending);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), extended.calls.begin()));
    EXPECT_TRUE(
        std::equal(plain.calls.end() - ending, plain.calls.end(), extended.calls.end() - ending));
    const std::set<std::string> known(head.begin(), head.end());
    size_t added = 0;
    for (size_t i = head.size(); i + ending < extended.calls.size(); ++i, ++added)
        ASSERT_EQ(known.count(extended.calls[i]), 1u) << "a new access: " << extended.calls[i];
    EXPECT_GT(added, (head.size() - 20) * 2) << "26 sweeps beside the patterns' 12";
}

} // namespace
