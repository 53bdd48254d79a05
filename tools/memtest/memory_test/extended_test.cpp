// The extended test's table, its data and checks, and the runner of its steps.
#include "memtest/memory_test/extended_test.h"

#include "memtest/card/card_window.h"
#include "memtest/card/dma_transfer.h"
#include "memtest/card/millisecond_clock.h"
#include "memtest/card/xdma_regs.h"
#include "memtest/console_messages.h"
#include "memtest/driver/console_output.h"
#include "memtest/memory_test/block_scan.h"
#include "memtest/memory_test/memory_sweep.h"
#include "memtest/memory_test/scramble.h"

#include <cstdio>
#include <cstring>

namespace
{

const uint32_t BLOCK_SIZE = SCAN_BLOCK_SIZE;
const uint32_t WORDS_PER_BLOCK = BLOCK_SIZE / 4;
// Long enough for the leakiest cells of a card whose refresh does not run to lose their charge,
// with time to spare; short beside the patterns' pass.
constexpr uint32_t RETENTION_WAIT_MS = 10000;

uint32_t LoadWord(const uint8_t* p)
{
    uint32_t value;
    memcpy(&value, p, sizeof value);
    return value;
}

// Words [from, to) of the chunk, word i expected to hold the data of word number first + i.
void ReportScrambledWords(ExtendedRun* run, uint32_t windowOffset, const uint8_t* chunk,
                          uint32_t from, uint32_t to, uint32_t first, uint32_t data,
                          const char* mismatch)
{
    uint64_t errors = 0;
    for (uint32_t i = from; i < to; ++i)
    {
        const uint32_t value = LoadWord(chunk + 4 * i);
        const uint32_t expected = ScrambleNumber(first + i, run->seed) ^ data;
        if (value != expected)
        {
            PrintConsoleMessage(mismatch, (windowOffset + 4 * i) | CARD_WINDOW_BASE, value,
                                expected);
            ++errors;
        }
    }
    *run->errorCount += errors;
}

// The scrambled word numbers' data: the word at window offset 4n + r (r the chunk's offset mod
// 4, 0 in every buffer the tool asks for) holds ScrambleNumber(n, seed) ^ data, and a chunk's
// partial word at its end the leading bytes of the next word's.
void PrepareScrambled(const ExtendedRun* run, uint8_t* chunk, uint32_t windowOffset,
                      uint32_t length, uint32_t data)
{
    const uint32_t words = length / 4;
    const uint32_t first = windowOffset / 4;
    ChosenBlockScans().storeScrambledWords(chunk, words, first, run->seed, data);
    const uint32_t next = ScrambleNumber(first + words, run->seed) ^ data;
    memcpy(chunk + 4 * words, &next, length % 4);
}

void CheckScrambled(ExtendedRun* run, uint32_t windowOffset, uint32_t length, const uint8_t* chunk,
                    uint32_t data, const char* mismatch)
{
    const uint32_t words = length / 4;
    const uint32_t first = windowOffset / 4;
    const uint32_t whole = words - words % WORDS_PER_BLOCK;
    const uint32_t wholeBytes = 4 * whole;
    const BlockScans& scans = ChosenBlockScans();
    for (uint32_t p =
             scans.firstDifferingScrambledBlock(chunk, 0, wholeBytes, first, run->seed, data);
         p < wholeBytes; p = scans.firstDifferingScrambledBlock(chunk, p + BLOCK_SIZE, wholeBytes,
                                                                first, run->seed, data))
        ReportScrambledWords(run, windowOffset, chunk, p / 4, p / 4 + WORDS_PER_BLOCK, first, data,
                             mismatch);
    ReportScrambledWords(run, windowOffset, chunk, whole, words, first, data, mismatch);
    // The partial word: its missing bytes shown as expected.
    const uint32_t partial = length % 4;
    if (partial == 0)
        return;
    const uint32_t expected = ScrambleNumber(first + words, run->seed) ^ data;
    uint32_t value = expected;
    memcpy(&value, chunk + 4 * words, partial);
    if (value != expected)
    {
        PrintConsoleMessage(mismatch, (windowOffset + 4 * words) | CARD_WINDOW_BASE, value,
                            expected);
        ++*run->errorCount;
    }
}

// The steps' transfers, as the table spells them.
constexpr ChunkTransfer Write(uint32_t data)
{
    return {TRANSFER_WRITE, data, nullptr};
}

constexpr ChunkTransfer Read(uint32_t data, const char* mismatch)
{
    return {TRANSFER_READ, data, mismatch};
}

constexpr ExtendedStep Wait(uint32_t ms)
{
    return {SWEEP_NONE, ms, {}};
}

constexpr uint32_t S = DATA_PLAIN;
constexpr uint32_t I = DATA_INVERTED;
constexpr const char* FIRST = MSG_MISMATCH_FIRST_READ;
constexpr const char* SECOND = MSG_MISMATCH_SECOND_READ;
constexpr const char* REWRITTEN = MSG_MISMATCH_AFTER_REWRITE;

} // namespace

void RunExtendedChunk(DeviceHandle handle, const DmaBufferInfo& buffer, const ExtendedStep& step,
                      ExtendedRun* run, uint32_t offset, uint32_t length)
{
    const ExtendedTest& test = *run->test;
    uint8_t* const data = static_cast<uint8_t*>(buffer.hostAddress) + DESCRIPTOR_SIZE;
    const uint32_t cardAddress = offset | CARD_WINDOW_BASE;
    bool reported = false;
    for (const ChunkTransfer& transfer : step.transfers)
    {
        if (transfer.kind == TRANSFER_WRITE)
        {
            test.prepare(run, data, offset, length, transfer.data);
            if (DmaHostToCard(handle, 0, cardAddress, length, 0) == 0)
            {
                PrintConsoleMessage(test.writeFailure, cardAddress, length);
                reported = true;
            }
        }
        else if (transfer.kind == TRANSFER_READ)
        {
            // Whatever the card does not write then holds the fill byte, never the data written.
            memset(buffer.hostAddress, test.readFill, buffer.size);
            const uint8_t* received = DmaCardToHost(handle, 0, cardAddress, length, 0);
            const uint64_t before = *run->errorCount;
            if (received == nullptr)
                PrintConsoleMessage(test.readFailure, cardAddress, length);
            else
                test.check(run, offset, length, received, transfer.data, transfer.mismatch);
            reported = reported || received == nullptr || *run->errorCount != before;
        }
    }
    if (reported)
        FlushConsole(); // a log cut short keeps every report made before
}

// X1 finds cells that lose their data within seconds (each read 10 s after its write, on both
// data) and reads that upset the cell (read twice, and again after a rewrite), then the chunks
// in descending order. X2 is March C- with the chunk as its cell: writes to a chunk that reach
// another chunk, above or below it, and cells coupled across chunks.
constexpr ExtendedTest EXTENDED_TESTS[EXTENDED_TEST_COUNT] = {
    {MSG_TITLE_9,
     0x00000000,
     PrepareScrambled,
     CheckScrambled,
     0xF0,
     MSG_WRITE_FAILURE,
     MSG_READ_FAILURE,
     {{SWEEP_ASCENDING, 0, {Write(S)}},
      Wait(RETENTION_WAIT_MS),
      {SWEEP_ASCENDING,
       0,
       {Read(S, FIRST), Read(S, SECOND), Write(S), Read(S, REWRITTEN), Write(I)}},
      Wait(RETENTION_WAIT_MS),
      {SWEEP_ASCENDING,
       0,
       {Read(I, FIRST), Read(I, SECOND), Write(I), Read(I, REWRITTEN), Write(S)}},
      {SWEEP_DESCENDING, 0, {Read(S, FIRST), Write(I)}},
      {SWEEP_DESCENDING, 0, {Read(I, FIRST), Write(S)}},
      {SWEEP_DESCENDING, 0, {Read(S, FIRST)}}}},
    {MSG_TITLE_10,
     0x5BD1E995,
     PrepareScrambled,
     CheckScrambled,
     0x0F,
     MSG_WRITE_FAILURE,
     MSG_READ_FAILURE,
     {{SWEEP_ASCENDING, 0, {Write(S)}},
      {SWEEP_ASCENDING, 0, {Read(S, FIRST), Write(I)}},
      {SWEEP_ASCENDING, 0, {Read(I, FIRST), Write(S)}},
      {SWEEP_DESCENDING, 0, {Read(S, FIRST), Write(I)}},
      {SWEEP_DESCENDING, 0, {Read(I, FIRST), Write(S)}},
      {SWEEP_ASCENDING, 0, {Read(S, FIRST)}}}},
};

namespace
{

constexpr bool StepsFit(const ExtendedTest& test)
{
    for (const ExtendedStep& step : test.steps)
    {
        for (const ChunkTransfer& transfer : step.transfers)
        {
            if (transfer.kind == TRANSFER_READ && !FormatConversions(transfer.mismatch, "X X X"))
                return false;
        }
    }
    return FormatConversions(test.title, "") && FormatConversions(test.writeFailure, "X X") &&
           FormatConversions(test.readFailure, "X X");
}

static_assert(StepsFit(EXTENDED_TESTS[0]) && StepsFit(EXTENDED_TESTS[1]),
              "a message does not fit the arguments printed with it");
static_assert(FormatConversions(MSG_SEED, "X"), "the seed line prints the seed");

} // namespace

uint32_t ExtendedPassSeed(uint32_t milliseconds, uint32_t passNumber)
{
    return ScrambleNumber(milliseconds, passNumber);
}

uint32_t ExtendedSeed(const ExtendedTest& test, uint32_t passSeed)
{
    return ScrambleNumber(passSeed, test.seedSalt);
}

uint32_t ExtendedWord(uint32_t windowOffset, uint32_t seed, uint32_t data)
{
    return ScrambleNumber(windowOffset / 4, seed) ^ data;
}

void RunExtendedStep(DeviceHandle handle, const DmaBufferInfo& buffer, const ExtendedStep& step,
                     ExtendedRun* run)
{
    if (step.order == SWEEP_NONE)
    {
        if (step.waitMs != 0)
            WaitMilliseconds(step.waitMs);
        return;
    }
    if (buffer.size <= DESCRIPTOR_SIZE)
        return; // no data area: no chunk could ever advance the sweep
    // The sweeps' chunks: all of one length but the last, cut at the window's end.
    const uint32_t chunkLength = ChunkLength(0, buffer.size);
    const uint32_t chunks = (CARD_WINDOW_SIZE - 1) / chunkLength + 1;
    for (uint32_t k = 0; k < chunks; ++k)
    {
        const uint32_t index = step.order == SWEEP_ASCENDING ? k : chunks - 1 - k;
        const uint32_t offset = index * chunkLength;
        RunExtendedChunk(handle, buffer, step, run, offset, ChunkLength(offset, buffer.size));
    }
}

void RunExtendedTest(DeviceHandle handle, const DmaBufferInfo& buffer, const ExtendedTest& test,
                     uint32_t seed, uint64_t* errorCount)
{
    printf("%s", test.title);
    printf(MSG_SEED, seed);
    FlushConsole(); // a log cut short shows which element was running, and its data
    ExtendedRun run = {&test, seed, errorCount};
    for (const ExtendedStep& step : test.steps)
        RunExtendedStep(handle, buffer, step, &run);
}
