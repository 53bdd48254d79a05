#include "memtest/memory_test/memory_test.h"

#include "memtest/card/millisecond_clock.h"
#include "memtest/console_messages.h"
#include "memtest/driver/console_output.h"
#include "memtest/memory_test/extended_test.h"
#include "memtest/memory_test/memory_sweep.h"
#include "memtest/memory_test/test_patterns.h"

#include <cstdio>

void PrintLoopLine(uint32_t passNumber, uint64_t errorCount)
{
    printf(MSG_LOOP_LINE, passNumber, static_cast<unsigned long long>(errorCount));
    FlushConsole(); // a redirected log shows progress while the loop runs on
}

void RunPattern(DeviceHandle handle, const DmaBufferInfo& buffer, const TestPattern& pattern,
                uint64_t* errorCount)
{
    printf("%s", pattern.title);
    FlushConsole(); // a log cut short shows which pattern was running
    PatternRun run = {&pattern, 0, 0, errorCount};
    FillBuffer(pattern, static_cast<uint8_t*>(buffer.hostAddress), buffer.size);
    WriteSweep(handle, buffer, pattern.writeFailure, pattern.prepare, &run);
    ReadSweep(handle, buffer, pattern.readFill, pattern.readFailure, CheckChunk, &run);
}

int PatternsPerPass(const RunOptions& options)
{
    const bool busTest = (options.flags & OPT_BUS_TEST) != 0;
    return TEST_PATTERN_COUNT + (busTest ? BUS_TEST_PATTERN_COUNT : 0);
}

int ExtendedTestsPerPass(const RunOptions& options)
{
    return (options.flags & OPT_EXTENDED) != 0 ? EXTENDED_TEST_COUNT : 0;
}

void RunMemoryTest(DeviceHandle handle, const DmaBufferInfo& buffer, const RunOptions& options)
{
    const bool loop = (options.flags & OPT_LOOP) != 0;
    const int patterns = PatternsPerPass(options);
    const int extended = ExtendedTestsPerPass(options);
    uint64_t errorCount = 0; // runs on from pass to pass
    uint32_t passNumber = 0;
    do
    {
        if (passNumber != 0)
            PrintLoopLine(passNumber, errorCount);
        for (int i = 0; i < patterns; ++i)
        {
            // Passes without end whose reports nobody can read would only hide the loss: the
            // run ends, and the entry reports it.
            if (loop && ConsoleOutputLost())
                return;
            RunPattern(handle, buffer, TEST_PATTERNS[i], &errorCount);
        }
        // The clock read only where the elements run: a pass without them stays as it was.
        const uint32_t passSeed =
            extended != 0 ? ExtendedPassSeed(GetMillisecondTime(), passNumber) : 0;
        for (int i = 0; i < extended; ++i)
        {
            if (loop && ConsoleOutputLost())
                return;
            const ExtendedTest& test = EXTENDED_TESTS[i];
            RunExtendedTest(handle, buffer, test, ExtendedSeed(test, passSeed), &errorCount);
        }
        ++passNumber;
    } while (loop);
}
