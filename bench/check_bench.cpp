// Each pattern's check of one clean chunk, the size of the tool's 8 MiB buffer's data area,
// against memcmp of the same chunk with a copy of it: how close a check comes to a plain compare.
#include "bench.h"

#include "memtest/card/xdma_regs.h"
#include "memtest/test/memory_sweep.h"
#include "memtest/test/test_patterns.h"

#include <cstdio>
#include <cstring>

namespace
{

const uint32_t BUFFER_SIZE = 0x800000;
const int SAMPLES_PER_ROUND = 10; // one chunk takes well under a millisecond

// The buffer as the tool leaves it for the write sweep's first chunk: what the card would send
// back for window offset 0 when it works.
void PrepareCleanChunk(const TestPattern& pattern, uint8_t* buffer, uint32_t length)
{
    uint64_t errorCount = 0;
    PatternRun run = {&pattern, 0, 0, &errorCount};
    FillBuffer(pattern, buffer, BUFFER_SIZE);
    PrepareChunk(&run, buffer + DESCRIPTOR_SIZE, length);
}

double TimeCheck(const TestPattern& pattern, const uint8_t* chunk, uint32_t length,
                 uint64_t* errorCount)
{
    PatternRun run = {&pattern, 0, 0, errorCount}; // the chunk at window offset 0
    const double start = Seconds();
    CheckChunk(&run, 0, length, chunk);
    return Seconds() - start;
}

double TimeMemcmp(const uint8_t* chunk, const uint8_t* reference, uint32_t length)
{
    const double start = Seconds();
    benchSink += memcmp(chunk, reference, length) != 0;
    return Seconds() - start;
}

double Rate(uint32_t length, double seconds)
{
    return seconds > 0 ? length / seconds / BYTES_PER_GB : 0;
}

} // namespace

void RunCheckBenchmark(int rounds)
{
    const uint32_t length = ChunkLength(0, BUFFER_SIZE);
    std::vector<uint8_t> buffer(BUFFER_SIZE);
    std::vector<uint8_t> reference(length);
    uint8_t* const chunk = buffer.data() + DESCRIPTOR_SIZE;
    printf("Check of one clean %u-byte chunk against memcmp with a copy, median of %d\n", length,
           rounds * SAMPLES_PER_ROUND);
    printf("%-9s %10s %11s %8s\n", "pattern", "check GB/s", "memcmp GB/s", "ratio");
    for (int i = 0; i < TEST_PATTERN_COUNT; ++i)
    {
        const TestPattern& pattern = TEST_PATTERNS[i];
        PrepareCleanChunk(pattern, buffer.data(), length);
        memcpy(reference.data(), chunk, length);
        std::vector<double> check, compare;
        uint64_t errorCount = 0;
        for (int sample = 0; sample < rounds * SAMPLES_PER_ROUND; ++sample)
        {
            check.push_back(TimeCheck(pattern, chunk, length, &errorCount));
            compare.push_back(TimeMemcmp(chunk, reference.data(), length));
        }
        const double checkRate = Rate(length, Median(check));
        const double compareRate = Rate(length, Median(compare));
        printf("%-9d %10.2f %11.2f %8.3f%s\n", i + 1, checkRate, compareRate,
               compareRate > 0 ? checkRate / compareRate : 0,
               errorCount != 0 ? "  (the clean chunk gave mismatches)" : "");
    }
}
