// A full pass of the tool on a healthy simulated card, with and without the bus test's two
// patterns, against the floor: the same chunks over the same buffer and card memory with only
// the traffic that no implementation can avoid.
//
// On the simulated card a transfer is a copy between the buffer and card memory, so the floor of
// a pattern is: a memcpy of every chunk to the card and back, a memset of the whole buffer before
// each read, one store pass over each chunk where the data is prepared per chunk, and one plain
// read of each chunk received. The tool's pass can only be slower by what it adds to that.
#include "bench.h"

#include "kv7sim/kv7sim.h"
#include "memtest/card/xdma_regs.h"
#include "memtest/driver/console_output.h"
#include "memtest/driver/device_phase.h"
#include "memtest/memory_test/extended_test.h"
#include "memtest/memory_test/memory_sweep.h"
#include "memtest/memory_test/memory_test.h"
#include "memtest/memory_test/test_patterns.h"

#include <cstdio>
#include <cstring>

namespace
{

const int32_t CARD_ORDER = 1;
const uint32_t EXPECTED_BUFFER_SIZE = 0x800000; // the tool's first choice of allocation
const uint8_t PREPARED_BYTE = 0x5A;             // what the floor's store pass writes

// Time in seconds per pattern, of the whole pass and of the pass with the bus test's two
// patterns (-bustest), for each round.
struct PassTimes
{
    std::vector<double> pattern[ALL_TEST_PATTERN_COUNT];
    std::vector<double> total;
    std::vector<double> withBusTest;
    uint64_t flushes; // console flushes of the last tool pass
};

// One plain read of every whole 64-bit unit, folded so that the result depends on all of them.
uint64_t ReadChunk(const uint8_t* data, uint32_t length)
{
    uint64_t folded = 0;
    for (uint32_t p = 0; p + 8 <= length; p += 8)
    {
        uint64_t unit;
        memcpy(&unit, data + p, sizeof unit);
        folded ^= unit;
    }
    return folded;
}

uint8_t* DataArea(const DmaBufferInfo& buffer)
{
    return static_cast<uint8_t*>(buffer.hostAddress) + DESCRIPTOR_SIZE;
}

// Card memory may be reserved on first use: touch every byte of the window before timing.
void WarmCardMemory(const DmaBufferInfo& buffer)
{
    memset(buffer.hostAddress, 0, buffer.size);
    for (uint32_t offset = 0; offset < CARD_WINDOW_SIZE;)
    {
        const uint32_t length = ChunkLength(offset, buffer.size);
        Kv7SimPokeCardMemory(CARD_ORDER, offset | CARD_WINDOW_BASE, DataArea(buffer), length);
        offset += length;
    }
}

void FloorWriteSweep(const TestPattern& pattern, const DmaBufferInfo& buffer)
{
    for (uint32_t offset = 0; offset < CARD_WINDOW_SIZE;)
    {
        const uint32_t length = ChunkLength(offset, buffer.size);
        if (PreparesEachChunk(pattern))
            memset(DataArea(buffer), PREPARED_BYTE, length);
        Kv7SimPokeCardMemory(CARD_ORDER, offset | CARD_WINDOW_BASE, DataArea(buffer), length);
        offset += length;
    }
}

uint64_t FloorReadSweep(const TestPattern& pattern, const DmaBufferInfo& buffer)
{
    uint64_t folded = 0;
    for (uint32_t offset = 0; offset < CARD_WINDOW_SIZE;)
    {
        const uint32_t length = ChunkLength(offset, buffer.size);
        memset(buffer.hostAddress, pattern.readFill, buffer.size);
        Kv7SimPeekCardMemory(CARD_ORDER, offset | CARD_WINDOW_BASE, DataArea(buffer), length);
        folded ^= ReadChunk(DataArea(buffer), length);
        offset += length;
    }
    return folded;
}

void FloorPattern(const TestPattern& pattern, const DmaBufferInfo& buffer)
{
    // The patterns with one repeated group fill the buffer once; a store pass as well.
    if (!PreparesEachChunk(pattern))
        memset(buffer.hostAddress, PREPARED_BYTE, buffer.size);
    FloorWriteSweep(pattern, buffer);
    benchSink ^= FloorReadSweep(pattern, buffer);
}

// Times the tool's pass with the bus test (the patterns in order, as RunMemoryTest runs them)
// into *times, with the console flushes it made. Returns the errors it found, which a healthy
// card leaves at 0.
uint64_t TimeToolPass(DeviceHandle handle, const DmaBufferInfo& buffer, PassTimes* times)
{
    uint64_t errorCount = 0;
    const uint64_t flushesBefore = ConsoleFlushCount();
    SilenceStdout();
    const double start = Seconds();
    double patternStart = start;
    for (int i = 0; i < ALL_TEST_PATTERN_COUNT; ++i)
    {
        RunPattern(handle, buffer, TEST_PATTERNS[i], &errorCount);
        const double now = Seconds();
        times->pattern[i].push_back(now - patternStart);
        patternStart = now;
        if (i + 1 == TEST_PATTERN_COUNT)
        {
            times->total.push_back(now - start);
            times->flushes = ConsoleFlushCount() - flushesBefore;
        }
    }
    times->withBusTest.push_back(patternStart - start);
    RestoreStdout();
    return errorCount;
}

void TimeFloorPass(const DmaBufferInfo& buffer, PassTimes* times)
{
    const double start = Seconds();
    double patternStart = start;
    for (int i = 0; i < ALL_TEST_PATTERN_COUNT; ++i)
    {
        FloorPattern(TEST_PATTERNS[i], buffer);
        const double now = Seconds();
        times->pattern[i].push_back(now - patternStart);
        patternStart = now;
        if (i + 1 == TEST_PATTERN_COUNT)
            times->total.push_back(now - start);
    }
    times->withBusTest.push_back(patternStart - start);
}

// Window bytes verified per second, in GB/s.
double WindowRate(double windowBytes, double seconds)
{
    return seconds > 0 ? windowBytes / seconds / BYTES_PER_GB : 0;
}

double Ratio(double tool, double floor)
{
    return floor > 0 ? tool / floor : 0;
}

// The medians, and the ratio of the fastest rounds: other work on the machine only ever adds
// time, so the fastest rounds show the tool and the floor with the least of it.
struct RowRatios
{
    double median;
    double fastest;
};

RowRatios PrintRow(const char* name, double windowBytes, const std::vector<double>& tool,
                   const std::vector<double>& floor)
{
    const double toolTime = Median(tool);
    const double floorTime = Median(floor);
    const RowRatios ratios = {Ratio(toolTime, floorTime), Ratio(Fastest(tool), Fastest(floor))};
    printf("%-9s %8.3f %8.3f %10.2f %10.2f %8.3f %8.3f %7.1f%% %7.1f%%\n", name, toolTime,
           floorTime, WindowRate(windowBytes, toolTime), WindowRate(windowBytes, floorTime),
           ratios.median, ratios.fastest, 100 * Spread(tool), 100 * Spread(floor));
    return ratios;
}

RowRatios PrintPassTable(const PassTimes& tool, const PassTimes& floor)
{
    printf("%-9s %8s %8s %10s %10s %8s %8s %8s %8s\n", "pattern", "tool s", "floor s", "tool GB/s",
           "floor GB/s", "ratio", "fastest", "tool +-", "floor +-");
    for (int i = 0; i < ALL_TEST_PATTERN_COUNT; ++i)
    {
        char name[16];
        snprintf(name, sizeof name, "%d", i + 1);
        PrintRow(name, CARD_WINDOW_SIZE, tool.pattern[i], floor.pattern[i]);
    }
    PrintRow("pass+bus", double(CARD_WINDOW_SIZE) * ALL_TEST_PATTERN_COUNT, tool.withBusTest,
             floor.withBusTest);
    return PrintRow("pass", double(CARD_WINDOW_SIZE) * TEST_PATTERN_COUNT, tool.total, floor.total);
}

// Opens the simulated card and its buffer as the device phase does. Returns the handle, or 0.
DeviceHandle OpenHealthyCard(DmaBufferInfo* buffer, const char* settings = "")
{
    if (!Kv7SimConfigure(settings))
        return 0;
    const RunOptions options = {DEVICE_ORDER_NOT_GIVEN, 0};
    int32_t status = EXIT_OK;
    const DeviceHandle handle = OpenTestDevice(options, &status);
    if (handle == 0)
        return 0;
    if (status != EXIT_OK || !PrepareDmaBuffer(handle, buffer))
    {
        CloseTestDevice(handle);
        return 0;
    }
    return handle;
}

// --- The extended test's elements ---

// The floor of one element step: each chunk's transfers as the sweeps' bare traffic, a store pass
// before each write (the data are prepared per chunk), a memset of the buffer and a plain read of
// the chunk for each read. A wait costs nothing here; the tool's wait passes on the virtual clock.
void FloorExtendedStep(const ExtendedTest& test, const ExtendedStep& step,
                       const DmaBufferInfo& buffer)
{
    if (step.order == SWEEP_NONE)
        return;
    const uint32_t chunkLength = ChunkLength(0, buffer.size);
    const uint32_t chunks = (CARD_WINDOW_SIZE - 1) / chunkLength + 1;
    for (uint32_t k = 0; k < chunks; ++k)
    {
        const uint32_t index = step.order == SWEEP_ASCENDING ? k : chunks - 1 - k;
        const uint32_t offset = index * chunkLength;
        const uint32_t length = ChunkLength(offset, buffer.size);
        for (const ChunkTransfer& transfer : step.transfers)
        {
            if (transfer.kind == TRANSFER_WRITE)
            {
                memset(DataArea(buffer), PREPARED_BYTE, length);
                Kv7SimPokeCardMemory(CARD_ORDER, offset | CARD_WINDOW_BASE, DataArea(buffer),
                                     length);
            }
            else if (transfer.kind == TRANSFER_READ)
            {
                memset(buffer.hostAddress, test.readFill, buffer.size);
                Kv7SimPeekCardMemory(CARD_ORDER, offset | CARD_WINDOW_BASE, DataArea(buffer),
                                     length);
                benchSink ^= ReadChunk(DataArea(buffer), length);
            }
        }
    }
}

// The sweeps of an element (its chunk transfers counted in window sizes).
double ElementSweeps(const ExtendedTest& test)
{
    double sweeps = 0;
    for (const ExtendedStep& step : test.steps)
    {
        for (const ChunkTransfer& transfer : step.transfers)
            sweeps += step.order != SWEEP_NONE && transfer.kind != TRANSFER_NONE ? 1 : 0;
    }
    return sweeps;
}

struct ExtendedTimes
{
    std::vector<double> element[EXTENDED_TEST_COUNT];
    std::vector<double> total;
};

uint64_t TimeToolExtended(DeviceHandle handle, const DmaBufferInfo& buffer, ExtendedTimes* times)
{
    uint64_t errorCount = 0;
    SilenceStdout();
    const double start = Seconds();
    double elementStart = start;
    for (int i = 0; i < EXTENDED_TEST_COUNT; ++i)
    {
        RunExtendedTest(handle, buffer, EXTENDED_TESTS[i], 0x1234567u + i, &errorCount);
        const double now = Seconds();
        times->element[i].push_back(now - elementStart);
        elementStart = now;
    }
    times->total.push_back(elementStart - start);
    RestoreStdout();
    return errorCount;
}

void TimeFloorExtended(const DmaBufferInfo& buffer, ExtendedTimes* times)
{
    const double start = Seconds();
    double elementStart = start;
    for (int i = 0; i < EXTENDED_TEST_COUNT; ++i)
    {
        for (const ExtendedStep& step : EXTENDED_TESTS[i].steps)
            FloorExtendedStep(EXTENDED_TESTS[i], step, buffer);
        const double now = Seconds();
        times->element[i].push_back(now - elementStart);
        elementStart = now;
    }
    times->total.push_back(elementStart - start);
}

// The extended test's elements against their floor, on the virtual clock: the 20 s of waits a
// real pass adds are left out of both.
void RunExtendedBenchmark(int rounds)
{
    DmaBufferInfo buffer;
    const DeviceHandle handle = OpenHealthyCard(&buffer, "clock=virtual");
    if (handle == 0)
    {
        printf("extended benchmark: the simulated card could not be set up\n");
        return;
    }
    printf("\nThe extended test (-extended) on the same card, the waits on the virtual clock "
           "(a real pass adds 20 s)\n");
    WarmCardMemory(buffer);
    ExtendedTimes tool = {}, floor = {};
    uint64_t errors = 0;
    for (int round = 0; round < rounds; ++round)
    {
        if (round % 2 != 0)
            TimeFloorExtended(buffer, &floor);
        errors += TimeToolExtended(handle, buffer, &tool);
        if (round % 2 == 0)
            TimeFloorExtended(buffer, &floor);
    }
    CloseTestDevice(handle);
    if (errors != 0)
        printf("note: the healthy card gave %llu mismatches\n",
               static_cast<unsigned long long>(errors));
    printf("%-9s %8s %8s %10s %10s %8s %8s %8s %8s\n", "element", "tool s", "floor s", "tool GB/s",
           "floor GB/s", "ratio", "fastest", "tool +-", "floor +-");
    double sweeps = 0;
    for (int i = 0; i < EXTENDED_TEST_COUNT; ++i)
    {
        char name[16];
        snprintf(name, sizeof name, "%d", TEST_PATTERN_COUNT + BUS_TEST_PATTERN_COUNT + 1 + i);
        const double elementSweeps = ElementSweeps(EXTENDED_TESTS[i]);
        sweeps += elementSweeps;
        PrintRow(name, elementSweeps * CARD_WINDOW_SIZE, tool.element[i], floor.element[i]);
    }
    PrintRow("extended", sweeps * CARD_WINDOW_SIZE, tool.total, floor.total);
    printf("GB/s: window bytes moved per second, %.0f sweeps\n", sweeps);
}

} // namespace

double RunPassBenchmark(int rounds)
{
    DmaBufferInfo buffer;
    const DeviceHandle handle = OpenHealthyCard(&buffer);
    if (handle == 0)
    {
        printf("pass benchmark: the simulated card could not be set up\n");
        return 0;
    }
    printf("\nFull pass on a healthy simulated card, buffer %u bytes (%u-byte chunks), "
           "median of %d rounds, tool and floor alternating\n",
           buffer.size, ChunkLength(0, buffer.size), rounds);
    if (buffer.size != EXPECTED_BUFFER_SIZE)
        printf("note: the tool's buffer is not the 8 MiB it asks for first\n");
    WarmCardMemory(buffer);

    PassTimes tool = {}, floor = {};
    uint64_t errors = 0;
    for (int round = 0; round < rounds; ++round)
    {
        // Either goes first in turn, so that neither always finds the caches as the other left
        // them.
        if (round % 2 != 0)
            TimeFloorPass(buffer, &floor);
        errors += TimeToolPass(handle, buffer, &tool);
        if (round % 2 == 0)
            TimeFloorPass(buffer, &floor);
    }
    CloseTestDevice(handle);
    if (errors != 0)
        printf("note: the healthy card gave %llu mismatches\n",
               static_cast<unsigned long long>(errors));
    const RowRatios ratios = PrintPassTable(tool, floor);
    RunExtendedBenchmark(rounds);
    printf("times: medians; ratio: tool/floor of the medians; fastest: of the fastest rounds;\n"
           "+-: (slowest - fastest) / median over the rounds\n");
    // The tool flushes after each title and after each chunk that printed: on a healthy card,
    // six times a pass.
    printf("console flushes per clean pass: %llu\n", static_cast<unsigned long long>(tool.flushes));
    printf("pass/floor ratio of the fastest rounds: %.3f\n", ratios.fastest);
    printf("pass/floor ratio: %.3f\n", ratios.median);
    return ratios.median;
}
