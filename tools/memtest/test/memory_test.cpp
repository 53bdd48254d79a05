#include "memtest/test/memory_test.h"

#include "memtest/console_messages.h"
#include "memtest/driver/console_output.h"
#include "memtest/test/test_patterns.h"

#include <cstdio>

void PrintLoopLine(uint32_t passNumber, uint64_t errorCount)
{
    printf(MSG_LOOP_LINE, passNumber, static_cast<unsigned long long>(errorCount));
    FlushConsole(); // a redirected log shows progress while the loop runs on
}

void RunMemoryTest(DeviceHandle handle, const DmaBufferInfo& buffer, const RunOptions& options)
{
    const bool loop = (options.flags & OPT_LOOP) != 0;
    uint64_t errorCount = 0; // runs on from pass to pass
    uint32_t passNumber = 0;
    do
    {
        if (passNumber != 0)
            PrintLoopLine(passNumber, errorCount);
        for (const TestPattern& pattern : TEST_PATTERNS)
        {
            // Passes without end whose reports nobody can read would only hide the loss: the
            // run ends, and the entry reports it.
            if (loop && ConsoleOutputLost())
                return;
            RunPattern(handle, buffer, pattern, &errorCount);
        }
        ++passNumber;
    } while (loop);
}
