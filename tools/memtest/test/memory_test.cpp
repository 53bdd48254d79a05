#include "memory_test.h"

#include "test_patterns.h"

#include <cstdio>

void RunMemoryTest(DeviceHandle handle, const DmaBufferInfo& buffer, const RunOptions& options)
{
    const bool loop = (options.flags & OPT_LOOP) != 0;
    uint32_t errorCount = 0; // runs on from pass to pass
    uint32_t passNumber = 0;
    do
    {
        if (passNumber != 0)
        {
            printf("\nLoop #%u, error count %u", passNumber, errorCount);
            fflush(stdout); // a redirected log shows progress while the loop runs on
        }
        for (const TestPattern& pattern : TEST_PATTERNS)
            RunPattern(handle, buffer, pattern, &errorCount);
        ++passNumber;
    } while (loop);
}
