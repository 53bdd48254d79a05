// Each pattern's check of one clean chunk, the size of the tool's 8 MiB buffer's data area,
// against memcmp of the same chunk with a copy of it: how close a check comes to a plain compare.
// The patterns that prepare each chunk's data before it is sent are timed at that too, against
// memset of the chunk. Then the block scans under the checks in each vector width, for the
// choice between them.
//
// Every figure is of the fastest sample: one sample takes well under a millisecond, so the
// fastest is what the code can do, and slower ones measure what else ran on the machine.
#include "bench.h"

#include "memtest/card/xdma_regs.h"
#include "memtest/memory_test/block_scan.h"
#include "memtest/memory_test/memory_sweep.h"
#include "memtest/memory_test/test_patterns.h"

#include <cstdio>
#include <cstring>

namespace
{

const uint32_t BUFFER_SIZE = 0x800000;
const int SAMPLES_PER_ROUND = 10;
const uint8_t MEMSET_BYTE = 0x5A;

// The buffer as the tool leaves it for the write sweep's first chunk: what the card would send
// back for window offset 0 when it works.
void PrepareCleanChunk(const TestPattern& pattern, uint8_t* buffer, uint32_t length)
{
    uint64_t errorCount = 0;
    PatternRun run = {&pattern, 0, 0, &errorCount};
    FillBuffer(pattern, buffer, BUFFER_SIZE);
    PrepareChunk(&run, buffer + DESCRIPTOR_SIZE, length);
}

template <typename Work> double SecondsOf(Work&& work)
{
    const double start = Seconds();
    work();
    return Seconds() - start;
}

// GB/s of the fastest sample, each of which moved length bytes.
double FastestRate(uint32_t length, const std::vector<double>& seconds)
{
    const double fastest = Fastest(seconds);
    return fastest > 0 ? length / fastest / BYTES_PER_GB : 0;
}

template <typename Work> double FastestRate(uint32_t length, int samples, Work&& work)
{
    std::vector<double> seconds;
    for (int sample = 0; sample < samples; ++sample)
        seconds.push_back(SecondsOf(work));
    return FastestRate(length, seconds);
}

double RatioOf(double value, double base)
{
    return base > 0 ? value / base : 0;
}

// The preparation's columns, a dash for a pattern that fills the buffer once.
void PrintPreparation(const TestPattern& pattern, uint8_t* chunk, uint32_t length, int samples)
{
    if (!PreparesEachChunk(pattern))
    {
        printf("%11s %11s %8s\n", "-", "-", "-");
        return;
    }
    uint64_t errorCount = 0;
    // Not taken in turns: a C library's memset of this size may bypass the cache, and the next
    // preparation would then pay for that.
    const double prepare = FastestRate(length, samples,
                                       [&]
                                       {
                                           PatternRun run = {&pattern, 0, 0, &errorCount};
                                           PrepareChunk(&run, chunk, length);
                                       });
    const double fill = FastestRate(length, samples,
                                    [&]
                                    {
                                        memset(chunk, MEMSET_BYTE, length);
                                        benchSink += chunk[length / 2];
                                    });
    printf("%11.2f %11.2f %8.3f\n", prepare, fill, RatioOf(prepare, fill));
}

void PrintPatternRow(int number, uint8_t* buffer, uint8_t* copy, uint32_t length, int samples)
{
    const TestPattern& pattern = TEST_PATTERNS[number - 1];
    uint8_t* const chunk = buffer + DESCRIPTOR_SIZE;
    PrepareCleanChunk(pattern, buffer, length);
    memcpy(copy, chunk, length);
    uint64_t errorCount = 0;
    std::vector<double> check, compare;
    // The check and memcmp take turns, so that both meet the same load on the machine.
    for (int sample = 0; sample < samples; ++sample)
    {
        check.push_back(SecondsOf(
            [&]
            {
                PatternRun run = {&pattern, 0, 0, &errorCount}; // the chunk at window offset 0
                CheckChunk(&run, 0, length, chunk);
            }));
        compare.push_back(SecondsOf([&] { benchSink += memcmp(chunk, copy, length) != 0; }));
    }
    const double checkRate = FastestRate(length, check);
    const double compareRate = FastestRate(length, compare);
    printf("%-9d %10.2f %11.2f %8.3f ", number, checkRate, compareRate,
           RatioOf(checkRate, compareRate));
    PrintPreparation(pattern, chunk, length, samples);
    if (errorCount != 0)
        printf("          (the clean chunk of pattern %d gave mismatches)\n", number);
}

// The three scans of one clean chunk in one width, GB/s.
struct ScanRates
{
    double block;
    double numberBlock;
    double storeNumbers;
    double storePeriod;
    double scrambledBlock; // the extended test's scrambled word numbers
    double storeScrambled;
};

ScanRates TimeScans(const BlockScans& scans, uint8_t* chunk, uint32_t length, int samples)
{
    const uint32_t whole = length - length % SCAN_BLOCK_SIZE;
    ScanRates rates;
    rates.storeNumbers =
        FastestRate(whole, samples, [&] { scans.storeWordNumbers(chunk, whole / 4, 0); });
    rates.numberBlock = FastestRate(
        whole, samples, [&] { benchSink += scans.firstDifferingNumberBlock(chunk, 0, whole, 0); });
    const uint32_t seed = 0x1234567;
    rates.storeScrambled = FastestRate(
        whole, samples, [&] { scans.storeScrambledWords(chunk, whole / 4, 0, seed, 0); });
    rates.scrambledBlock = FastestRate(
        whole, samples,
        [&] { benchSink += scans.firstDifferingScrambledBlock(chunk, 0, whole, 0, seed, 0); });
    std::vector<uint8_t> reference(chunk, chunk + SCAN_BLOCK_SIZE);
    rates.storePeriod = FastestRate(
        whole, samples, [&] { scans.storePeriod(chunk, whole, reference.data(), SCAN_BLOCK_SIZE); });
    for (uint32_t p = SCAN_BLOCK_SIZE; p < whole; p += SCAN_BLOCK_SIZE)
        memcpy(chunk + p, reference.data(), SCAN_BLOCK_SIZE);
    rates.block = FastestRate(
        whole, samples,
        [&] { benchSink += scans.firstDifferingBlock(chunk, 0, whole, reference.data()); });
    return rates;
}

void PrintScanRow(const char* name, double sse2, double avx2)
{
    printf("%-22s %9.2f %9.2f %7.2f\n", name, sse2, avx2, RatioOf(avx2, sse2));
}

void PrintWidthComparison(uint8_t* chunk, uint32_t length, int samples)
{
    if (&ChosenBlockScans() != &BLOCK_SCANS_AVX2)
    {
        printf("\nThis processor has no AVX2: the block scans run in SSE2.\n");
        return;
    }
    const ScanRates sse2 = TimeScans(BLOCK_SCANS_SSE2, chunk, length, samples);
    const ScanRates avx2 = TimeScans(BLOCK_SCANS_AVX2, chunk, length, samples);
    printf("\nBlock scans of the chunk by vector width\n");
    printf("%-22s %9s %9s %7s\n", "scan", "SSE2 GB/s", "AVX2 GB/s", "gain");
    PrintScanRow("block against a copy", sse2.block, avx2.block);
    PrintScanRow("block of word numbers", sse2.numberBlock, avx2.numberBlock);
    PrintScanRow("store word numbers", sse2.storeNumbers, avx2.storeNumbers);
    PrintScanRow("store a period", sse2.storePeriod, avx2.storePeriod);
    PrintScanRow("block of scrambled", sse2.scrambledBlock, avx2.scrambledBlock);
    PrintScanRow("store scrambled", sse2.storeScrambled, avx2.storeScrambled);
}

} // namespace

void RunCheckBenchmark(int rounds)
{
    const uint32_t length = ChunkLength(0, BUFFER_SIZE);
    const int samples = rounds * SAMPLES_PER_ROUND;
    std::vector<uint8_t> buffer(BUFFER_SIZE);
    std::vector<uint8_t> copy(length);
    printf("Check of one clean %u-byte chunk against memcmp with a copy, and the preparation of\n"
           "the patterns that prepare each chunk against memset; fastest of %d samples\n",
           length, samples);
    printf("Build: %u-bit, %s block scans\n", static_cast<unsigned>(8 * sizeof(void*)),
           &ChosenBlockScans() == &BLOCK_SCANS_AVX2 ? "AVX2" : "SSE2");
    printf("%-9s %10s %11s %8s %11s %11s %8s\n", "pattern", "check GB/s", "memcmp GB/s", "ratio",
           "prepare", "memset GB/s", "ratio");
    for (int number = 1; number <= ALL_TEST_PATTERN_COUNT; ++number)
        PrintPatternRow(number, buffer.data(), copy.data(), length, samples);
    PrintWidthComparison(buffer.data() + DESCRIPTOR_SIZE, length, samples);
}
