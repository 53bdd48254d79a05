// The patterns on single chunks: hand-made in host memory, or written to and read back from a
// small faulty simulated card. No sweep runs here.
#include "memory_test_support.h"
#include "test_support.h"

#include "memtest/card/dma_transfer.h"
#include "memtest/card/xdma_regs.h"
#include "memtest/console_messages.h"
#include "memtest/memory_test/extended_test.h"
#include "memtest/memory_test/memory_sweep.h"
#include "memtest/memory_test/memory_test.h"
#include "memtest/memory_test/scramble.h"
#include "memtest/memory_test/test_patterns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

const TestPattern& Pattern(int number)
{
    return TEST_PATTERNS[number - 1];
}

// The bus test's 8-byte unit number k: a walking one (pattern 7) or a walking zero (pattern 8).
uint64_t WalkingUnit(int number, uint64_t k)
{
    const uint64_t one = uint64_t(1) << (k % 64);
    return number == 7 ? one : ~one;
}

// The byte that pattern `number` puts at a window offset, from the patterns' own definitions:
// valid for chunks that start at a multiple of 16.
uint8_t PatternByte(int number, uint32_t windowOffset)
{
    const uint32_t o = windowOffset;
    switch (number)
    {
    case 7:
    case 8:
        return static_cast<uint8_t>(WalkingUnit(number, o / 8) >> (8 * (o % 8)));
    case 1:
        return o % 2 ? 0xAA : 0x55;
    case 2:
        return static_cast<uint8_t>((o / 4) >> (8 * (o % 4)));
    case 3:
        return o % 2 ? 0x55 : 0xAA;
    case 4:
        return static_cast<uint8_t>(o);
    case 5:
        return o % 16 < 8 ? 0x55 : 0xAA;
    default:
        return o % 16 < 8 ? 0xAA : 0x55;
    }
}

// A received chunk as the card should have sent it, exactly length bytes long so that the
// sanitizer build catches a check that reads past the chunk.
std::vector<uint8_t> CleanChunk(int number, uint32_t windowOffset, uint32_t length)
{
    std::vector<uint8_t> chunk(length);
    for (uint32_t p = 0; p < length; ++p)
        chunk[p] = PatternByte(number, windowOffset + p);
    return chunk;
}

// A pattern's state for a sweep that has reached windowOffset: both counters hold the number of
// the unit there.
PatternRun RunAt(int number, uint32_t windowOffset, uint64_t* errorCount)
{
    const uint32_t unitSize = number == 2 ? 4 : number >= 7 ? 8 : 1;
    const uint32_t first = windowOffset / unitSize;
    return PatternRun{&Pattern(number), first, first, errorCount};
}

std::string Check(PatternRun* run, uint32_t windowOffset, const uint8_t* data, uint32_t length)
{
    return CaptureStdout([&] { CheckChunk(run, windowOffset, length, data); });
}

TEST(ChunkLength, DataAreaSizedChunksCutAtTheWindowEnd)
{
    const struct
    {
        uint32_t windowOffset;
        uint32_t bufferSize;
        uint32_t length;
    } cases[] = {
        {0, 0x800000, 0x7FFFE0},
        {0x7FFFE0, 0x800000, 0x7FFFE0},
        {0x7FFFE000, 0x800000, 0x2000},
        {0x7FFF8000, 0x200000, 0x8000},
        {0x7FFF0000, 0x100000, 0x10000},
        {0x7FFFFFF0, 0x100000, 0x10},
        {0, 0x100007, 0xFFFE7},
        {0x7FF00197, 0x100007, 0xFFE69},
        // One descriptor moves less than 2^28 bytes: longer data areas give chunks of the last
        // whole group below that.
        {0, 0x10000010, 0x0FFFFFF0},
        {0, 0x10000020, 0x0FFFFFF0},
        {0, 0x20000000, 0x0FFFFFF0},
        {0x7FFFFF80, 0x20000000, 0x80},
        {0x10, 0xFFFFFFFF, 0x0FFFFFF0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << std::hex << "offset 0x" << c.windowOffset << " size 0x" << c.bufferSize);
        EXPECT_EQ(ChunkLength(c.windowOffset, c.bufferSize), c.length);
    }
}

TEST(FillBuffer, RepeatedPatternsFillEveryByteAndNoMore)
{
    const uint32_t size = 0x3B; // not a multiple of 16: the last group is cut
    for (int number : {1, 3, 5, 6})
    {
        SCOPED_TRACE(testing::Message() << "pattern " << number);
        std::vector<uint8_t> buffer(size + 8, 0xEE);
        FillBuffer(Pattern(number), buffer.data(), size);
        for (uint32_t i = 0; i < size; ++i)
        {
            ASSERT_EQ(buffer[i], PatternByte(number, i)) << "byte " << i;
        }
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + size, buffer.end()),
                  std::vector<uint8_t>(8, 0xEE));
    }
}

TEST(PrepareChunk, NumbersRunOnFromChunkToChunkAndStayInsideEach)
{
    const struct
    {
        int number;
        uint32_t lengths[3];
    } cases[] = {
        {2, {0x40, 0x104, 0x3}}, // the last chunk ends in a partial word
        {4, {0xFF, 0x102, 0x5}},
    };
    for (const auto& c : cases)
    {
        uint64_t errors = 0;
        PatternRun run = RunAt(c.number, 0, &errors);
        uint32_t offset = 0;
        for (uint32_t length : c.lengths)
        {
            SCOPED_TRACE(testing::Message() << "pattern " << c.number << " chunk at " << offset);
            std::vector<uint8_t> data(length + 8, 0xEE);
            PrepareChunk(&run, data.data(), length);
            EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + length),
                      CleanChunk(c.number, offset, length));
            EXPECT_EQ(std::vector<uint8_t>(data.begin() + length, data.end()),
                      std::vector<uint8_t>(8, 0xEE));
            offset += length;
        }
    }
}

TEST(CheckChunk, CleanChunksOfEveryLayoutAndLengthReportNothing)
{
    // Whole blocks, a tail after the last block, partial words and units at the end.
    const uint32_t lengths[] = {0x100, 0x1F0, 0x107, 0x10B, 0x104, 0x3};
    for (int number = 1; number <= ALL_TEST_PATTERN_COUNT; ++number)
    {
        for (uint32_t length : lengths)
        {
            SCOPED_TRACE(testing::Message() << "pattern " << number << " length " << length);
            uint64_t errors = 0;
            PatternRun run = RunAt(number, 0x1000, &errors);
            const std::vector<uint8_t> chunk = CleanChunk(number, 0x1000, length);
            EXPECT_EQ(Check(&run, 0x1000, chunk.data(), length), "");
            EXPECT_EQ(errors, 0u);
        }
    }
}

TEST(CheckChunk, OneBadByteGivesOneExactMessage)
{
    const struct
    {
        int number;
        uint32_t windowOffset;
        uint32_t length;
        uint32_t position; // of the bad byte in the chunk
        uint8_t value;
        const char* message;
    } cases[] = {
        // The first unit of a chunk, a unit in the middle of a 256-byte block, one in the tail
        // after the last whole block, and the partial unit at the end of a chunk, whose missing
        // bytes are shown as expected.
        {1, 0x7FFFE0, 0x100, 0x05, 0x00,
         "\nError: Error at address 807FFFE4h, value AA550055h!=0xAA55AA55."},
        {1, 0x1000, 0x1F0, 0x82, 0x54,
         "\nError: Error at address 80001080h, value AA54AA55h!=0xAA55AA55."},
        {1, 0x1000, 0x107, 0x106, 0x00,
         "\nError: Error at address 80001104h, value AA00AA55h!=0xAA55AA55."},
        {2, 0x7FFFE0, 0x100, 0x00, 0x00,
         "\nError: Error at address 807FFFE0h, value 1FFF00h!=1FFFF8h."},
        {2, 0x1000, 0x1F0, 0x1E7, 0x80,
         "\nError: Error at address 800011E4h, value 80000479h!=479h."},
        {2, 0x1000, 0x107, 0x105, 0xFF, "\nError: Error at address 80001104h, value FF41h!=441h."},
        {3, 0x1000, 0x1F0, 0x1EF, 0x54,
         "\nError: Error at address 800011ECh, value 54AA55AAh!=0x55AA55AA."},
        {3, 0x1000, 0x102, 0x100, 0xAB,
         "\nError: Error at address 80001100h, value 55AA55ABh!=0x55AA55AA."},
        {4, 0x7FFFE0, 0x100, 0x00, 0x00, "\nError: Error at address 807FFFE0h, value 0h!=E0h."},
        {4, 0x1000, 0x1F0, 0x80, 0x7F, "\nError: Error at address 80001080h, value 7Fh!=80h."},
        {4, 0x1000, 0x107, 0x106, 0x00, "\nError: Error at address 80001106h, value 0h!=6h."},
        {5, 0x1000, 0x100, 0x08, 0xAB,
         "\nError: Error at address 80001008h, value AAAAAAAAAAAAAAABh!=0xAAAAAAAAAAAAAAAA."},
        {5, 0x1000, 0x1F0, 0x1E0, 0x54,
         "\nError: Error at address 800011E0h, value 5555555555555554h!=0x5555555555555555."},
        {5, 0x1000, 0x10B, 0x109, 0x00,
         "\nError: Error at address 80001108h, value AAAAAAAAAAAA00AAh!=0xAAAAAAAAAAAAAAAA."},
        {6, 0x1000, 0x100, 0x0F, 0x54,
         "\nError: Error at address 80001008h, value 5455555555555555h!=0x5555555555555555."},
        {6, 0x1000, 0x1F0, 0x84, 0x00,
         "\nError: Error at address 80001080h, value AAAAAA00AAAAAAAAh!=0xAAAAAAAAAAAAAAAA."},
        {6, 0x1000, 0x104, 0x103, 0x2A,
         "\nError: Error at address 80001100h, value AAAAAAAA2AAAAAAAh!=0xAAAAAAAAAAAAAAAA."},
        // The walking patterns print the unit expected: unit k holds bit k mod 64.
        {7, 0x1000, 0x100, 0x00, 0x00, "\nError: Error at address 80001000h, value 0h!=1h."},
        {7, 0x7FFFE0, 0x100, 0x0B, 0xFF,
         "\nError: Error at address 807FFFE8h, value 20000000FF000000h!=2000000000000000h."},
        {7, 0x1000, 0x1F0, 0x1E7, 0x80,
         "\nError: Error at address 800011E0h, value 8000000000000000h!=1000000000000000h."},
        {7, 0x1000, 0x10B, 0x109, 0x01,
         "\nError: Error at address 80001108h, value 200000100h!=200000000h."},
        {8, 0x1000, 0x100, 0x08, 0xFF,
         "\nError: Error at address 80001008h, value FFFFFFFFFFFFFFFFh!=FFFFFFFFFFFFFFFDh."},
        {8, 0x1000, 0x1F0, 0x1E0, 0x00,
         "\nError: Error at address 800011E0h, value EFFFFFFFFFFFFF00h!=EFFFFFFFFFFFFFFFh."},
        {8, 0x1000, 0x104, 0x103, 0x7F,
         "\nError: Error at address 80001100h, value FFFFFFFE7FFFFFFFh!=FFFFFFFEFFFFFFFFh."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message + 1);
        uint64_t errors = 7; // counts on from what earlier patterns found
        PatternRun run = RunAt(c.number, c.windowOffset, &errors);
        std::vector<uint8_t> chunk = CleanChunk(c.number, c.windowOffset, c.length);
        chunk[c.position] = c.value;
        EXPECT_EQ(Check(&run, c.windowOffset, chunk.data(), c.length), c.message);
        EXPECT_EQ(errors, 8u);
    }
}

// The message a pattern's check prints for the unit at chunk position p, from the patterns'
// definitions: its size, its expected bytes, its message and what the message shows.
std::string ModelMessage(int number, uint32_t windowOffset, uint32_t p, const uint8_t* data)
{
    const uint32_t size = number == 4 ? 1 : number == 5 || number == 6 || number >= 7 ? 8 : 4;
    uint64_t value = 0, expected = 0;
    for (uint32_t b = 0; b < size; ++b)
    {
        value |= uint64_t(data[p + b]) << (8 * b);
        expected |= uint64_t(PatternByte(number, windowOffset + p + b)) << (8 * b);
    }
    const uint32_t address = (windowOffset + p) | 0x80000000u;
    const char* format = Pattern(number).mismatch[(p % 16) / 8];
    char line[160];
    if (number == 2 || number == 4)
        snprintf(line, sizeof line, format, address, unsigned(value), unsigned(expected));
    else if (number >= 7)
        snprintf(line, sizeof line, format, address, (unsigned long long)value,
                 (unsigned long long)expected);
    else if (size == 8)
        snprintf(line, sizeof line, format, address, (unsigned long long)value);
    else
        snprintf(line, sizeof line, format, address, unsigned(value));
    return line;
}

// The check of chunk, a clean chunk's copy with faults: every unit with a bad byte gives its one
// message of the model, in order, and the count goes up by as many.
void ExpectModelMessages(int number, uint32_t windowOffset, const std::vector<uint8_t>& clean,
                         const std::vector<uint8_t>& chunk)
{
    const uint32_t length = static_cast<uint32_t>(chunk.size());
    const uint32_t size = PatternUnitSize(Pattern(number));
    std::string expected;
    uint64_t units = 0;
    for (uint32_t p = 0; p < length; p += size)
    {
        if (memcmp(&chunk[p], &clean[p], size) != 0)
        {
            expected += ModelMessage(number, windowOffset, p, chunk.data());
            ++units;
        }
    }
    uint64_t errors = 0;
    PatternRun run = RunAt(number, windowOffset, &errors);
    EXPECT_EQ(Check(&run, windowOffset, chunk.data(), length), expected);
    EXPECT_EQ(errors, units);
}

// Faults dense enough that most groups of 16 bytes hold several bad units: a whole bad group,
// the first and last byte of groups, bytes at random. Every unit with a bad byte gives its one
// message, in order, in the blocks and in the tail after them.
TEST(CheckChunk, DenseFaultsGiveOneMessagePerBadUnitInOrder)
{
    const uint32_t windowOffset = 0x2000, length = 0x340; // three blocks and four groups
    uint32_t seed = 12345;
    for (int number = 1; number <= ALL_TEST_PATTERN_COUNT; ++number)
    {
        SCOPED_TRACE(testing::Message() << "pattern " << number);
        std::vector<uint8_t> chunk = CleanChunk(number, windowOffset, length);
        const std::vector<uint8_t> clean = chunk;
        for (uint32_t p = 0x110; p < 0x120; ++p)
            chunk[p] ^= 0x08;
        chunk[0x40] ^= 0x01;
        chunk[0x4F] ^= 0x80;
        chunk[0x33F] ^= 0x10;
        for (int i = 0; i < 200; ++i)
        {
            seed = seed * 1103515245u + 12345u;
            chunk[(seed >> 8) % length] ^= static_cast<uint8_t>(1u << ((seed >> 4) % 8));
        }
        ExpectModelMessages(number, windowOffset, clean, chunk);
    }
}

// A dead data line or a short between lines makes every block read as the one before (every
// period of the walking bit as the one before), and the blocks after the first go out as copies
// of its messages. Every bad unit's message is still there, in order: for faults whose units are
// spaced evenly or unevenly, read the same or different values or take different messages
// (a short between neighbouring lines: both units of each group of patterns 5 and 6), where one
// group of a block reads otherwise, where one group has a unit more, and in the tail after the
// blocks.
TEST(CheckChunk, GroupsThatReadAlikeGiveEveryBadUnitsMessageInOrder)
{
    const uint32_t windowOffset = 0x3000, length = 0x4A8; // four blocks and a tail of 0xA8
    const struct
    {
        const char* fault;
        void (*apply)(uint8_t* group); // the 16 bytes of each group
    } faults[] = {
        {"bit 3 reads 0", [](uint8_t* g) { g[0] &= ~8, g[8] &= ~8; }},
        {"bit 3 reads 1", [](uint8_t* g) { g[0] |= 8, g[8] |= 8; }},
        {"bit 35 reads 1", [](uint8_t* g) { g[4] |= 8, g[12] |= 8; }},
        {"bit 60 reads 0", [](uint8_t* g) { g[7] &= ~0x10, g[15] &= ~0x10; }},
        {"the first byte reads 0", [](uint8_t* g) { g[0] = 0; }},
        {"two neighbouring words", [](uint8_t* g) { g[0] ^= 1, g[4] ^= 1; }},
        {"two words that read differently", [](uint8_t* g) { g[0] ^= 1, g[8] ^= 2; }},
        {"every byte reads 0", [](uint8_t* g) { memset(g, 0, 16); }},
        {"bits 58 and 59 read their AND",
         [](uint8_t* g)
         {
             for (int h = 7; h < 16; h += 8)
                 g[h] = (g[h] & 0x0C) == 0x0C ? g[h] : g[h] & ~0x0C;
         }},
    };
    for (int number = 1; number <= ALL_TEST_PATTERN_COUNT; ++number)
    {
        for (const auto& fault : faults)
        {
            for (int variant = 0; variant < 3; ++variant)
            {
                SCOPED_TRACE(testing::Message() << "pattern " << number << ", " << fault.fault
                                                << ", variant " << variant);
                std::vector<uint8_t> chunk = CleanChunk(number, windowOffset, length);
                const std::vector<uint8_t> clean = chunk;
                for (uint32_t g = 0; g + 16 <= length; g += 16)
                    fault.apply(&chunk[g]);
                if (variant == 1)
                    chunk[0x150] ^= 0x40; // one group of the second block
                if (variant == 2)
                    chunk[0x20D] ^= 0x01; // a unit more in one group of the third block
                ExpectModelMessages(number, windowOffset, clean, chunk);
            }
        }
    }
}

// A card with a dead data line makes over four billion errors in a few passes: the count must
// not wrap, and the loop line shows all of it.
TEST(ErrorCount, RunsOnPastFourBillion)
{
    uint64_t errors = 0xFFFFFFFF;
    PatternRun run = RunAt(1, 0x1000, &errors);
    std::vector<uint8_t> chunk = CleanChunk(1, 0x1000, 0x100);
    chunk[0x10] = 0;
    Check(&run, 0x1000, chunk.data(), 0x100);
    EXPECT_EQ(errors, 0x100000000u);
    EXPECT_EQ(CaptureStdout([] { PrintLoopLine(6, 5368709120u); }),
              "\nLoop #6, error count 5368709120");
    EXPECT_EQ(CaptureStdout([] { PrintLoopLine(1, 16352); }), "\nLoop #1, error count 16352");
}

TEST(CheckChunk, BothUnitsOfAPairBadGiveTwoMessagesInUnitOrder)
{
    const struct
    {
        int number;
        const char* messages;
    } cases[] = {
        {5, "\nError: Error at address 80001010h, value 5555555555555500h!=0x5555555555555555."
            "\nError: Error at address 80001018h, value AAAAAAAAAAAAAAh!=0xAAAAAAAAAAAAAAAA."},
        {6, "\nError: Error at address 80001010h, value AAAAAAAAAAAAAA00h!=0xAAAAAAAAAAAAAAAA."
            "\nError: Error at address 80001018h, value 55555555555555h!=0x5555555555555555."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "pattern " << c.number);
        uint64_t errors = 0;
        PatternRun run = RunAt(c.number, 0x1000, &errors);
        std::vector<uint8_t> chunk = CleanChunk(c.number, 0x1000, 0x100);
        chunk[0x10] = 0x00; // lowest byte of the pair's first unit
        chunk[0x1F] = 0x00; // highest byte of its second unit
        EXPECT_EQ(Check(&run, 0x1000, chunk.data(), 0x100), c.messages);
        EXPECT_EQ(errors, 2u);
    }
}

TEST(CheckChunk, NumbersRunOnOverChunksAndOverAFailedRead)
{
    struct Step
    {
        uint32_t windowOffset;
        uint32_t length;
        int received;    // 0: the read failed, the check is given no data
        int32_t badByte; // position of a byte set to 0, or -1
        const char* report;
    };
    const struct
    {
        int number;
        Step steps[3];
        uint64_t errors;
    } cases[] = {
        {2,
         {{0, 0x100, 1, -1, ""},
          {0x100, 0x100, 0, -1, ""},
          {0x200, 0x40, 1, 0, "\nError: Error at address 80000200h, value 0h!=80h."}},
         1},
        // Lengths that are not multiples of 256: each chunk starts at another byte number.
        {4,
         {{0, 0x1F0, 1, -1, ""},
          {0x1F0, 0x35, 0, -1, ""},
          {0x225, 0x10, 1, 0, "\nError: Error at address 80000225h, value 0h!=25h."}},
         1},
        // The walking one's unit counter runs on over the failed read: unit 0x41 holds bit 1.
        {7,
         {{0, 0x100, 1, -1, ""},
          {0x100, 0x108, 0, -1, ""},
          {0x208, 0x40, 1, 0, "\nError: Error at address 80000208h, value 0h!=2h."}},
         1},
        {8,
         {{0, 0x1F0, 1, -1, ""},
          {0x1F0, 0x1F8, 0, -1, ""},
          {0x3E8, 0x18, 1, 0,
           "\nError: Error at address 800003E8h, value DFFFFFFFFFFFFF00h!="
           "DFFFFFFFFFFFFFFFh."}},
         1},
    };
    for (const auto& c : cases)
    {
        uint64_t errors = 0;
        PatternRun run = RunAt(c.number, 0, &errors);
        for (const Step& step : c.steps)
        {
            SCOPED_TRACE(testing::Message()
                         << "pattern " << c.number << " chunk at " << step.windowOffset);
            std::vector<uint8_t> chunk = CleanChunk(c.number, step.windowOffset, step.length);
            if (step.badByte >= 0)
                chunk[step.badByte] = 0;
            const uint8_t* data = step.received ? chunk.data() : nullptr;
            EXPECT_EQ(Check(&run, step.windowOffset, data, step.length), step.report);
        }
        EXPECT_EQ(errors, c.errors) << "pattern " << c.number;
    }
}

// Card address and window offset of a chunk.
uint32_t WindowOffset(uint32_t cardAddress)
{
    return cardAddress - CARD_WINDOW_BASE;
}

// Puts the pattern's data for the chunk at cardAddress into the data area and sends it.
int WriteChunk(const SimulatedCard& card, int number, uint32_t cardAddress, uint32_t length)
{
    uint8_t* const host = static_cast<uint8_t*>(card.buffer.hostAddress);
    uint64_t errors = 0;
    PatternRun run = RunAt(number, WindowOffset(cardAddress), &errors);
    if (PreparesEachChunk(Pattern(number)))
        PrepareChunk(&run, host + DESCRIPTOR_SIZE, length);
    else
        FillBuffer(Pattern(number), host, card.buffer.size);
    return DmaHostToCard(card.handle, 0, cardAddress, length, 0) != 0;
}

TEST(CheckChunk, WhatEachPatternSeesOfDataAndAddressLineFaults)
{
    const struct
    {
        const char* fault;
        int number;
        uint32_t cardAddress;
        uint32_t length;
        uint32_t aliasAddress; // also written, after the chunk itself; 0 for none
        const char* report;
    } cases[] = {
        // Bit 63 of every 8-byte unit stuck at 0: the high word of 0xAA55AA55 units loses its
        // top bit; 0x55AA55AA has it clear already.
        {"dataline=63:0", 1, 0x80000000, 0x20, 0,
         "\nError: Error at address 80000004h, value 2A55AA55h!=0xAA55AA55."
         "\nError: Error at address 8000000Ch, value 2A55AA55h!=0xAA55AA55."
         "\nError: Error at address 80000014h, value 2A55AA55h!=0xAA55AA55."
         "\nError: Error at address 8000001Ch, value 2A55AA55h!=0xAA55AA55."},
        {"dataline=63:0", 3, 0x80000000, 0x20, 0, ""},
        {"dataline=63:0", 6, 0x80000000, 0x20, 0,
         "\nError: Error at address 80000000h, value 2AAAAAAAAAAAAAAAh!=0xAAAAAAAAAAAAAAAA."
         "\nError: Error at address 80000010h, value 2AAAAAAAAAAAAAAAh!=0xAAAAAAAAAAAAAAAA."},
        // Bit 2 stuck at 1: only the numbers that have it clear.
        {"dataline=2:1", 2, 0x90000000, 0x20, 0,
         "\nError: Error at address 90000000h, value 4000004h!=4000000h."
         "\nError: Error at address 90000008h, value 4000006h!=4000002h."},
        {"dataline=2:1", 4, 0x90000000, 0x20, 0,
         "\nError: Error at address 90000000h, value 4h!=0h."
         "\nError: Error at address 90000008h, value Ch!=8h."
         "\nError: Error at address 90000010h, value 14h!=10h."
         "\nError: Error at address 90000018h, value 1Ch!=18h."},
        // 1 GiB fitted: the upper half of the window overwrites the lower. Word numbers tell the
        // halves apart; byte numbers repeat every 256 bytes and cannot.
        {"memsize=1G", 2, 0x80000000, 0x10, 0xC0000000,
         "\nError: Error at address 80000000h, value 10000000h!=0h."
         "\nError: Error at address 80000004h, value 10000001h!=1h."
         "\nError: Error at address 80000008h, value 10000002h!=2h."
         "\nError: Error at address 8000000Ch, value 10000003h!=3h."},
        {"memsize=1G", 4, 0x80000000, 0x10, 0xC0000000, ""},
        // Address bit 4 held at 1: each 16-byte piece with bit 4 clear reads its neighbour.
        {"addrline=4:1", 2, 0x80000000, 0x40, 0,
         "\nError: Error at address 80000000h, value 4h!=0h."
         "\nError: Error at address 80000004h, value 5h!=1h."
         "\nError: Error at address 80000008h, value 6h!=2h."
         "\nError: Error at address 8000000Ch, value 7h!=3h."
         "\nError: Error at address 80000020h, value Ch!=8h."
         "\nError: Error at address 80000024h, value Dh!=9h."
         "\nError: Error at address 80000028h, value Eh!=Ah."
         "\nError: Error at address 8000002Ch, value Fh!=Bh."},
        // Address bit 3 held at 1: the first half of each group reads the second.
        {"addrline=3:1", 5, 0x80000000, 0x20, 0,
         "\nError: Error at address 80000000h, value AAAAAAAAAAAAAAAAh!=0x5555555555555555."
         "\nError: Error at address 80000010h, value AAAAAAAAAAAAAAAAh!=0x5555555555555555."},
        {"addrline=3:1", 1, 0x80000000, 0x20, 0, ""},
        // Data bits 3 and 35 bridged (a read gives both their AND): the six patterns write the
        // two alike everywhere; the walking one and zero write them differently in units 3 and
        // 35 of every 64.
        {"short=3:35", 5, 0x80000000, 0x200, 0, ""},
        {"short=3:35", 2, 0x80000000, 0x200, 0, ""},
        {"short=3:35", 7, 0x80000000, 0x200, 0,
         "\nError: Error at address 80000018h, value 0h!=8h."
         "\nError: Error at address 80000118h, value 0h!=800000000h."},
        {"short=3:35", 8, 0x80000000, 0x200, 0,
         "\nError: Error at address 80000018h, value FFFFFFF7FFFFFFF7h!=FFFFFFFFFFFFFFF7h."
         "\nError: Error at address 80000118h, value FFFFFFF7FFFFFFF7h!=FFFFFFF7FFFFFFFFh."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fault << ", pattern " << c.number);
        SimulatedCard card;
        ASSERT_TRUE(
            OpenSimulatedCard(std::string("clock=virtual;buffer=0x100000;") + c.fault, &card));
        ASSERT_TRUE(WriteChunk(card, c.number, c.cardAddress, c.length));
        if (c.aliasAddress != 0)
        {
            ASSERT_TRUE(WriteChunk(card, c.number, c.aliasAddress, c.length));
        }
        memset(card.buffer.hostAddress, Pattern(c.number).readFill, card.buffer.size);
        const uint8_t* received = DmaCardToHost(card.handle, 0, c.cardAddress, c.length, 0);
        ASSERT_NE(received, nullptr);
        uint64_t errors = 0;
        PatternRun run = RunAt(c.number, WindowOffset(c.cardAddress), &errors);
        const std::string report = Check(&run, WindowOffset(c.cardAddress), received, c.length);
        EXPECT_EQ(report, c.report);
        EXPECT_EQ(errors, CountMismatches(report));
        CloseSimulatedCard(&card);
    }
}

// Chunks whose lengths are no multiples of 8, as a buffer of odd size gives them: the unit number
// k counts the whole units of the chunks before, and the bytes after a chunk's last whole unit
// hold the leading bytes of unit k's value, k being the next chunk's first unit.
TEST(WalkingPatterns, UnitsAreCountedWholeAcrossChunksOfOddLength)
{
    const uint32_t lengths[] = {0x29, 0x13, 0x10, 0xFFFE1};
    for (int number : {7, 8})
    {
        uint64_t errors = 0;
        PatternRun writing = RunAt(number, 0, &errors);
        PatternRun reading = RunAt(number, 0, &errors);
        uint32_t offset = 0;
        uint64_t k = 0;
        for (uint32_t length : lengths)
        {
            SCOPED_TRACE(testing::Message() << "pattern " << number << " chunk at " << offset);
            std::vector<uint8_t> expected(length);
            for (uint32_t p = 0; p < length; ++p)
                expected[p] = static_cast<uint8_t>(WalkingUnit(number, k + p / 8) >> (8 * (p % 8)));
            std::vector<uint8_t> data(length + 8, 0xEE);
            PrepareChunk(&writing, data.data(), length);
            EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + length), expected);
            EXPECT_EQ(std::vector<uint8_t>(data.begin() + length, data.end()),
                      std::vector<uint8_t>(8, 0xEE));
            // The check finds its own data clean, and a bad partial unit names its unit's value.
            EXPECT_EQ(Check(&reading, offset, data.data(), length), "");
            k += length / 8;
            offset += length;
        }
        EXPECT_EQ(writing.writeCounter, k);
        EXPECT_EQ(errors, 0u);
    }
    // Second chunk of pattern 7, at window offset 0x29: units 5 and 6, then 3 bytes of unit 7.
    uint64_t errors = 0;
    PatternRun run = {&Pattern(7), 0, 5, &errors};
    std::vector<uint8_t> chunk = {0x20, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 1};
    EXPECT_EQ(Check(&run, 0x29, chunk.data(), 0x13),
              "\nError: Error at address 80000039h, value 10080h!=80h.");
    EXPECT_EQ(run.readCounter, 7u);
}

// What the reader takes from the table, each row's bytesAt and countBitInWords, is what the tool
// writes: the chunk's data as the fill or the preparation leaves it, word by word and bit by bit.
TEST(PatternTable, EachRowsFactsAreWhatItsFunctionsWrite)
{
    const uint32_t chunkOffset = 0x7FFFE0; // the second chunk of an 8 MiB buffer
    const uint32_t length = 0x1000;
    for (int number = 1; number <= ALL_TEST_PATTERN_COUNT; ++number)
    {
        SCOPED_TRACE(testing::Message() << "pattern " << number);
        const TestPattern& pattern = Pattern(number);
        // Either a fill of the whole buffer or a preparation of each chunk, and every function.
        ASSERT_NE(pattern.fill == nullptr, pattern.prepare == nullptr);
        ASSERT_NE(pattern.check, nullptr);
        ASSERT_NE(pattern.bytesAt, nullptr);
        ASSERT_NE(pattern.countBitInWords, nullptr);
        std::vector<uint8_t> buffer(DESCRIPTOR_SIZE + length);
        uint8_t* const data = buffer.data() + DESCRIPTOR_SIZE;
        uint64_t errors = 0;
        PatternRun run = RunAt(number, chunkOffset, &errors);
        FillBuffer(pattern, buffer.data(), static_cast<uint32_t>(buffer.size()));
        PrepareChunk(&run, data, length);
        EXPECT_EQ(data[0], PatternByte(number, chunkOffset));
        uint64_t ones[64] = {};
        for (uint32_t p = 0; p < length; p += 8)
        {
            uint64_t word;
            memcpy(&word, data + p, sizeof word);
            ASSERT_EQ(word, pattern.bytesAt(pattern, chunkOffset + p)) << "offset " << p;
            for (int bit = 0; bit < 64; ++bit)
                ones[bit] += (word >> bit) & 1;
        }
        const uint64_t first = chunkOffset / 8;
        const uint64_t end = first + length / 8;
        for (int bit = 0; bit < 64; ++bit)
        {
            EXPECT_EQ(pattern.countBitInWords(pattern, bit, 1, first, end), ones[bit]) << bit;
            EXPECT_EQ(pattern.countBitInWords(pattern, bit, 0, first, end), length / 8 - ones[bit])
                << bit;
        }
    }
}

// --- The extended test ---

// The scramble is a bijection: no two numbers of a sample share a value under any of a few
// seeds, and each value unscrambles to its number. The sample: runs of numbers at both ends, in
// the middle of the range and the window's word numbers at its chunks' edges.
TEST(Scramble, IsABijectionAndEveryValueNamesItsNumber)
{
    std::vector<uint32_t> sample;
    for (uint32_t n = 0; n < (1u << 18); ++n)
    {
        sample.push_back(n);
        sample.push_back(~n);
        sample.push_back(0x80000000u + n);
        sample.push_back(0x1FFFF800u * (n % 5) + n / 5); // around the window's words at 8 MiB
    }
    std::sort(sample.begin(), sample.end());
    sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
    for (uint32_t seed : {0u, 1u, 0x5BD1E995u, 0xFFFFFFFFu})
    {
        std::vector<uint32_t> values;
        for (uint32_t n : sample)
        {
            values.push_back(ScrambleNumber(n, seed));
            ASSERT_EQ(UnscrambleNumber(values.back(), seed), n) << "seed " << seed;
        }
        std::sort(values.begin(), values.end());
        EXPECT_EQ(std::adjacent_find(values.begin(), values.end()), values.end())
            << "two numbers share a value, seed " << seed;
    }
    // Neighbours differ in about half their bits, and two seeds give other data.
    int bits = 0;
    for (uint32_t n = 0; n < 1000; ++n)
        bits += __builtin_popcount(ScrambleNumber(n, 7) ^ ScrambleNumber(n + 1, 7));
    EXPECT_GT(bits, 1000 * 12);
    EXPECT_LT(bits, 1000 * 20);
    EXPECT_NE(ScrambleNumber(0, 1), ScrambleNumber(0, 2));
}

const ExtendedTest& Element(int number)
{
    return EXTENDED_TESTS[number - 9];
}

// A chunk of the element's data as the row's preparation writes it, exactly length bytes.
std::vector<uint8_t> ExtendedChunk(const ExtendedRun& run, uint32_t windowOffset, uint32_t length,
                                   uint32_t data)
{
    std::vector<uint8_t> chunk(length);
    run.test->prepare(&run, chunk.data(), windowOffset, length, data);
    return chunk;
}

std::string CheckExtended(ExtendedRun* run, uint32_t windowOffset,
                          const std::vector<uint8_t>& chunk, uint32_t data, const char* mismatch)
{
    return CaptureStdout(
        [&]
        {
            run->test->check(run, windowOffset, static_cast<uint32_t>(chunk.size()), chunk.data(),
                             data, mismatch);
        });
}

// Every word of a prepared chunk, unscrambled, names its own word number; its partial word at the
// end holds the next word's leading bytes. A clean chunk reports nothing; one bad byte gives one
// message, the read's own, with the word's card address, the value read and the data expected.
TEST(ExtendedTest, EveryWordNamesItsNumberAndOneBadByteGivesTheReadsOwnMessage)
{
    const uint32_t lengths[] = {4, 255, 256, 0x1000, 0x1003, 0x7FFFE0};
    const char* const messages[] = {MSG_MISMATCH_FIRST_READ, MSG_MISMATCH_SECOND_READ,
                                    MSG_MISMATCH_AFTER_REWRITE};
    uint64_t errors = 0;
    for (uint32_t data : {DATA_PLAIN, DATA_INVERTED})
    {
        for (uint32_t length : lengths)
        {
            const uint32_t offset = 0x7FFFE0 * 3;
            ExtendedRun run = {&Element(9), 0xC0FFEE00u + length, &errors};
            std::vector<uint8_t> chunk = ExtendedChunk(run, offset, length, data);
            SCOPED_TRACE(testing::Message() << "length " << length << ", data " << data);
            for (uint32_t i = 0; i + 4 <= length; i += 4)
            {
                uint32_t word;
                memcpy(&word, &chunk[i], 4);
                ASSERT_EQ(UnscrambleNumber(word ^ data, run.seed), (offset + i) / 4);
                ASSERT_EQ(word, ExtendedWord(offset + i, run.seed, data));
            }
            const uint32_t tail = length - length % 4;
            const uint32_t next = ExtendedWord(offset + tail, run.seed, data);
            EXPECT_EQ(memcmp(&chunk[tail], &next, length % 4), 0);
            EXPECT_EQ(CheckExtended(&run, offset, chunk, data, messages[0]), "");
            EXPECT_EQ(errors, 0u);
            for (uint32_t at : {0u, length / 2, length - 1})
            {
                const char* message = messages[at % 3];
                std::vector<uint8_t> bad = chunk;
                bad[at] ^= 0x10;
                const uint32_t word = at / 4 * 4;
                uint32_t expected = ExtendedWord(offset + word, run.seed, data);
                uint32_t value = expected;
                memcpy(&value, &bad[word], std::min(4u, length - word));
                char line[100];
                snprintf(line, sizeof line, message, (offset + word) | CARD_WINDOW_BASE, value,
                         expected);
                EXPECT_EQ(CheckExtended(&run, offset, bad, data, message), line) << "at " << at;
            }
            EXPECT_EQ(errors, 3u);
            errors = 0;
        }
    }
}

// One chunk of a small faulty card through each kind of step: a stuck bit is reported by every
// read whose data hold the bit the other way, with that read's message; a read that stalls and a
// write that stalls are reported as the patterns report them, once for each such transfer.
TEST(ExtendedTest, AChunksStepOnAFaultyCardReportsEachReadAndTransferFailure)
{
    const uint32_t chunk = 0x807FFFE0; // the second chunk of an 8 MiB buffer's sweep
    const uint32_t offset = 0x7FFFE0;
    const uint32_t length = 0x7FFFE0;
    const uint32_t cell = chunk + 0x1234;
    const ExtendedTest& x1 = Element(9);
    const ExtendedStep& write = x1.steps[0];
    const ExtendedStep& twice = x1.steps[2];      // read, read again, rewrite, read, write inverted
    const ExtendedStep& descending = x1.steps[5]; // read, write inverted
    ASSERT_EQ(twice.transfers[4].kind, TRANSFER_WRITE);
    for (int stuckValue : {0, 1})
    {
        SimulatedCard card;
        char settings[100];
        snprintf(settings, sizeof settings, "clock=virtual;stuck=0x%X:3:%d", cell, stuckValue);
        ASSERT_TRUE(OpenSimulatedCard(settings, &card));
        uint64_t errors = 0;
        // A seed whose data hold bit 3 of the cell's byte unlike the stuck value.
        uint32_t seed = 1;
        while (((ExtendedWord(cell - CARD_WINDOW_BASE, seed, DATA_PLAIN) >> 3) & 1) ==
               uint32_t(stuckValue))
            ++seed;
        ExtendedRun run = {&x1, seed, &errors};
        const uint32_t expected = ExtendedWord(cell - CARD_WINDOW_BASE, seed, DATA_PLAIN);
        const uint32_t value = expected ^ 8;
        std::string want;
        for (const char* message :
             {MSG_MISMATCH_FIRST_READ, MSG_MISMATCH_SECOND_READ, MSG_MISMATCH_AFTER_REWRITE})
        {
            char line[100];
            snprintf(line, sizeof line, message, cell, value, expected);
            want += line;
        }
        const std::string output = CaptureStdout(
            [&]
            {
                RunExtendedChunk(card.handle, card.buffer, write, &run, offset, length);
                RunExtendedChunk(card.handle, card.buffer, twice, &run, offset, length);
            });
        EXPECT_EQ(output, want) << settings;
        EXPECT_EQ(errors, 3u);
        // The inverted data hold the bit as the stuck value: the descending read of the plain
        // data meets the inverse, each word of the chunk a mismatch of the first read.
        errors = 0;
        const std::string inverse = CaptureStdout(
            [&] { RunExtendedChunk(card.handle, card.buffer, descending, &run, offset, length); });
        EXPECT_EQ(CountMismatches(inverse), length / 4);
        EXPECT_EQ(inverse.find(", second read."), std::string::npos);
        CloseSimulatedCard(&card);
    }

    SimulatedCard card;
    ASSERT_TRUE(
        OpenSimulatedCard("clock=virtual;stall-read=0x80800000;stall-write=0x81000000", &card));
    uint64_t errors = 0;
    ExtendedRun run = {&x1, 5, &errors};
    char readFailure[100];
    snprintf(readFailure, sizeof readFailure, MSG_READ_FAILURE, chunk, length);
    char writeFailure[100];
    snprintf(writeFailure, sizeof writeFailure, MSG_WRITE_FAILURE, chunk, length);
    EXPECT_EQ(CaptureStdout(
                  [&] { RunExtendedChunk(card.handle, card.buffer, twice, &run, offset, length); }),
              std::string(readFailure) + readFailure + readFailure);
    EXPECT_EQ(errors, 0u) << "a failed read is no mismatch";
    CloseSimulatedCard(&card);
    ASSERT_TRUE(OpenSimulatedCard("clock=virtual;stall-write=0x80800000", &card));
    EXPECT_EQ(CaptureStdout(
                  [&] { RunExtendedChunk(card.handle, card.buffer, write, &run, offset, length); }),
              writeFailure);
    CloseSimulatedCard(&card);
}

// The elements' waits pass on the program's clock: on the virtual clock at once, the clock moved
// on by the wait's time and no more.
TEST(ExtendedTest, AWaitMovesTheVirtualClockOnAtOnce)
{
    SimulatedCard card;
    ASSERT_TRUE(OpenSimulatedCard("clock=virtual", &card));
    uint64_t errors = 0;
    ExtendedRun run = {&Element(9), 1, &errors};
    const ExtendedStep& wait = Element(9).steps[1];
    ASSERT_EQ(wait.order, SWEEP_NONE);
    const uint64_t before = Kv7SimVirtualElapsedMs();
    RunExtendedStep(card.handle, card.buffer, wait, &run);
    EXPECT_EQ(Kv7SimVirtualElapsedMs() - before, 10000u);
    EXPECT_EQ(wait.waitMs, 10000u);
    CloseSimulatedCard(&card);
}

} // namespace
