// The block scans in both widths: each must find the first differing block wherever in it the
// difference lies (a lane the wide form skips shows here), stop at the range's end, and store
// exactly the words and bytes it is given. The AVX2 form runs only where the processor has it.
#include "memtest/memory_test/block_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

const uint32_t BLOCKS = 4;
const uint32_t LENGTH = BLOCKS * SCAN_BLOCK_SIZE;

struct Form
{
    const char* name;
    const BlockScans* scans;
};

std::vector<Form> FormsHere()
{
    std::vector<Form> forms = {{"SSE2", &BLOCK_SCANS_SSE2}};
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        forms.push_back({"AVX2", &BLOCK_SCANS_AVX2});
    return forms;
}

uint32_t Word(const uint8_t* p)
{
    uint32_t value;
    memcpy(&value, p, sizeof value);
    return value;
}

// A block of distinct bytes repeated, and the word numbers from first: each scan's clean input.
std::vector<uint8_t> RepeatedBlocks(std::vector<uint8_t>* reference)
{
    reference->resize(SCAN_BLOCK_SIZE);
    for (uint32_t i = 0; i < SCAN_BLOCK_SIZE; ++i)
        (*reference)[i] = static_cast<uint8_t>(i * 7 + 3);
    std::vector<uint8_t> data(LENGTH);
    for (uint32_t p = 0; p < LENGTH; ++p)
        data[p] = (*reference)[p % SCAN_BLOCK_SIZE];
    return data;
}

std::vector<uint8_t> NumberBlocks(uint32_t first)
{
    std::vector<uint8_t> data(LENGTH);
    for (uint32_t i = 0; i < LENGTH / 4; ++i)
    {
        const uint32_t number = first + i;
        memcpy(&data[4 * i], &number, sizeof number);
    }
    return data;
}

// First number close below the wrap, so that the numbers wrap inside the range.
const uint32_t WRAPPING_FIRST = 0xFFFFFF80;

TEST(BlockScans, TheProgramUsesTheWidestFormThisProcessorRuns)
{
    EXPECT_EQ(&ChosenBlockScans(), FormsHere().back().scans);
}

TEST(BlockScans, EveryByteOfABlockCountsInEveryForm)
{
    for (const Form& form : FormsHere())
    {
        std::vector<uint8_t> reference;
        std::vector<uint8_t> data = RepeatedBlocks(&reference);
        std::vector<uint8_t> numbers = NumberBlocks(WRAPPING_FIRST);
        EXPECT_EQ(form.scans->firstDifferingBlock(data.data(), 0, LENGTH, reference.data()), LENGTH)
            << form.name;
        EXPECT_EQ(form.scans->firstDifferingNumberBlock(numbers.data(), 0, LENGTH, WRAPPING_FIRST),
                  LENGTH)
            << form.name;
        // One flipped bit at each offset of the second block.
        for (uint32_t p = SCAN_BLOCK_SIZE; p < 2 * SCAN_BLOCK_SIZE; ++p)
        {
            const uint8_t bit = static_cast<uint8_t>(1u << (p % 8));
            data[p] ^= bit;
            numbers[p] ^= bit;
            EXPECT_EQ(form.scans->firstDifferingBlock(data.data(), 0, LENGTH, reference.data()),
                      SCAN_BLOCK_SIZE)
                << form.name << " byte " << p;
            EXPECT_EQ(
                form.scans->firstDifferingNumberBlock(numbers.data(), 0, LENGTH, WRAPPING_FIRST),
                SCAN_BLOCK_SIZE)
                << form.name << " byte " << p;
            data[p] ^= bit;
            numbers[p] ^= bit;
        }
    }
}

TEST(BlockScans, ScansStartAtFromAndStopAtEnd)
{
    struct Case
    {
        uint32_t differingByte;
        uint32_t from;
        uint32_t end;
        uint32_t expected;
    };
    const Case cases[] = {
        {0, 0, LENGTH, 0},                                      // the first byte of the range
        {LENGTH - 1, 0, LENGTH, LENGTH - SCAN_BLOCK_SIZE},      // the last one
        {SCAN_BLOCK_SIZE, 2 * SCAN_BLOCK_SIZE, LENGTH, LENGTH}, // before the range
        {3 * SCAN_BLOCK_SIZE, 0, 3 * SCAN_BLOCK_SIZE, 3 * SCAN_BLOCK_SIZE},   // after it
        {SCAN_BLOCK_SIZE, SCAN_BLOCK_SIZE, SCAN_BLOCK_SIZE, SCAN_BLOCK_SIZE}, // empty range
    };
    for (const Form& form : FormsHere())
    {
        for (const Case& c : cases)
        {
            std::vector<uint8_t> reference;
            std::vector<uint8_t> data = RepeatedBlocks(&reference);
            std::vector<uint8_t> numbers = NumberBlocks(WRAPPING_FIRST);
            data[c.differingByte] ^= 0x80;
            numbers[c.differingByte] ^= 0x80;
            EXPECT_EQ(form.scans->firstDifferingBlock(data.data(), c.from, c.end, reference.data()),
                      c.expected)
                << form.name << " byte " << c.differingByte << " from " << c.from;
            EXPECT_EQ(form.scans->firstDifferingNumberBlock(numbers.data(), c.from, c.end,
                                                            WRAPPING_FIRST),
                      c.expected)
                << form.name << " byte " << c.differingByte << " from " << c.from;
        }
    }
}

// A reference two blocks long, as the walking patterns' check gives it: each block is compared
// with its own half, so a block that holds the other half differs, and from and end hold.
TEST(BlockScans, APeriodicReferenceIsMetByEachBlockAtItsOwnPlace)
{
    const uint32_t period = 2 * SCAN_BLOCK_SIZE;
    std::vector<uint8_t> reference(period);
    for (uint32_t i = 0; i < period; ++i)
        reference[i] = static_cast<uint8_t>(i * 7 + i / SCAN_BLOCK_SIZE);
    for (const Form& form : FormsHere())
    {
        std::vector<uint8_t> data(LENGTH);
        for (uint32_t p = 0; p < LENGTH; ++p)
            data[p] = reference[p % period];
        const auto scan = [&](uint32_t from, uint32_t end) {
            return form.scans->firstDifferingPeriodBlock(data.data(), from, end, reference.data(),
                                                         period);
        };
        EXPECT_EQ(scan(0, LENGTH), LENGTH) << form.name;
        for (uint32_t p = 2 * SCAN_BLOCK_SIZE; p < 3 * SCAN_BLOCK_SIZE; ++p)
        {
            data[p] ^= static_cast<uint8_t>(1u << (p % 8));
            EXPECT_EQ(scan(0, LENGTH), 2 * SCAN_BLOCK_SIZE) << form.name << " byte " << p;
            EXPECT_EQ(scan(SCAN_BLOCK_SIZE, 2 * SCAN_BLOCK_SIZE), 2 * SCAN_BLOCK_SIZE) << form.name;
            EXPECT_EQ(scan(3 * SCAN_BLOCK_SIZE, LENGTH), LENGTH) << form.name;
            data[p] ^= static_cast<uint8_t>(1u << (p % 8));
        }
        // The last block holds the first half of the period instead of the second.
        memcpy(&data[3 * SCAN_BLOCK_SIZE], reference.data(), SCAN_BLOCK_SIZE);
        EXPECT_EQ(scan(0, LENGTH), 3 * SCAN_BLOCK_SIZE) << form.name;
    }
}

TEST(BlockScans, WordNumbersAreStoredExactlyAsMany)
{
    const uint8_t GUARD = 0xEE;
    const uint32_t counts[] = {0, 1, 3, 7, 8, 63, 64, 65, LENGTH / 4 - 1};
    for (const Form& form : FormsHere())
    {
        for (uint32_t words : counts)
        {
            std::vector<uint8_t> data(LENGTH, GUARD);
            form.scans->storeWordNumbers(data.data(), words, WRAPPING_FIRST);
            for (uint32_t i = 0; i < words; ++i)
                ASSERT_EQ(Word(&data[4 * i]), WRAPPING_FIRST + i) << form.name << " " << words;
            for (uint32_t p = 4 * words; p < LENGTH; ++p)
                ASSERT_EQ(data[p], GUARD) << form.name << " " << words << " byte " << p;
        }
    }
}

// The period's bytes in every block and in the bytes after the last whole one, the reference's
// every byte in its place (a lane the wide form skips, a block taken from the wrong place in the
// period), and not a byte past the length.
TEST(BlockScans, PeriodsAreStoredExactlyAsLong)
{
    const uint8_t GUARD = 0xEE;
    const uint32_t period = 2 * SCAN_BLOCK_SIZE;
    std::vector<uint8_t> reference(period);
    for (uint32_t i = 0; i < period; ++i)
        reference[i] = static_cast<uint8_t>(i * 7 + i / 256 + 3);
    const uint32_t lengths[] = {
        0, 1, 15, SCAN_BLOCK_SIZE, SCAN_BLOCK_SIZE + 9, 3 * SCAN_BLOCK_SIZE + 255, LENGTH};
    for (const Form& form : FormsHere())
    {
        for (uint32_t length : lengths)
        {
            for (uint32_t p : {SCAN_BLOCK_SIZE, period})
            {
                std::vector<uint8_t> data(LENGTH + 16, GUARD);
                form.scans->storePeriod(data.data(), length, reference.data(), p);
                for (uint32_t i = 0; i < length; ++i)
                    ASSERT_EQ(data[i], reference[i % p])
                        << form.name << " " << length << " period " << p << " byte " << i;
                for (uint32_t i = length; i < data.size(); ++i)
                    ASSERT_EQ(data[i], GUARD) << form.name << " " << length << " byte " << i;
            }
        }
    }
}

} // namespace
