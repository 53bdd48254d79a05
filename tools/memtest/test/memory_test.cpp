#include "memtest/test/memory_test.h"

#include "memtest/console_messages.h"
#include "memtest/test/test_patterns.h"

#include <cstdio>

void RunMemoryTest(DeviceHandle handle, const DmaBufferInfo& buffer, const RunOptions& options)
{
    const bool loop = (options.flags & OPT_LOOP) != 0;
    uint64_t errorCount = 0; // runs on from pass to pass
    uint32_t passNumber = 0;
    do
    {
        if (passNumber != 0)
        {
            printf(MSG_LOOP_LINE, passNumber, static_cast<unsigned long long>(errorCount));
            fflush(stdout); // a redirected log shows progress while the loop runs on
        }
        for (const TestPattern& pattern : TEST_PATTERNS)
            RunPattern(handle, buffer, pattern, &errorCount);
        ++passNumber;
    } while (loop);
}
