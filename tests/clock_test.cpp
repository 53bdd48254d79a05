// The millisecond clock's arithmetic on counter values that no virtual clock reaches: this file
// stands in for the operating system's counter itself, and links the clock alone.
#include "clock_seam.h"
#include "memtest/card/millisecond_clock.h"
#include "memtest/card/os_clock.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace
{

int64_t osFrequency = 0;
int64_t osCounter = 0;
// The stand-in sleep moves the counter on by this share of what it is asked (a sleep that ends
// early), at least one tick, and keeps what it was asked.
int sleepPercent = 100;
std::vector<uint32_t> sleeps;

// Wide enough for any counter times 1000.
__extension__ typedef __int128 WideInteger;

// counter * 1000 / frequency with no overflow, truncated, in its low 32 bits.
uint32_t ExactMilliseconds(int64_t counter, int64_t frequency)
{
    const WideInteger quotient = static_cast<WideInteger>(counter) * 1000 / frequency;
    return static_cast<uint32_t>(quotient);
}

uint32_t ClockAt(int64_t counter, int64_t frequency)
{
    counterFrequency = 0;
    osFrequency = frequency;
    osCounter = counter;
    return GetMillisecondTime();
}

const int64_t COUNTERS[] = {
    0,
    1,
    999,
    9999999,
    INT64_MAX / 1000,
    INT64_MAX / 1000 + 1,
    int64_t(1) << 62,
    INT64_MAX - 1,
    INT64_MAX,
};

} // namespace

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    frequency->QuadPart = osFrequency;
    return 1;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter)
{
    counter->QuadPart = osCounter;
    return 1;
}

DWORD GetTickCount(void)
{
    return 0xDEADBEEF;
}

void Sleep(DWORD milliseconds)
{
    sleeps.push_back(milliseconds);
    const int64_t ticks = osFrequency * milliseconds / 1000 * sleepPercent / 100;
    osCounter += ticks > 0 ? ticks : 1;
}

namespace
{

// Counter x 1000 leaves the 64-bit range after about 35 days at 3 GHz; the clock must go on
// giving the true quotient's low 32 bits.
TEST(MillisecondClock, HugeCounterGivesTheExactQuotientsLowBits)
{
    const int64_t frequencies[] = {
        2,        3,          1000,       1024,           3579545,          10000000,
        24000000, 1000000007, 3000000000, 0x7FFFFFFFFFFF, INT64_MAX / 1000,
    };
    for (int64_t frequency : frequencies)
    {
        for (int64_t counter : COUNTERS)
        {
            EXPECT_EQ(ClockAt(counter, frequency), ExactMilliseconds(counter, frequency))
                << "counter " << counter << ", frequency " << frequency;
        }
    }
}

// Frequencies whose thousandfold leaves the 64-bit range. No counter runs this fast, but the
// quotient is still exact where it can be formed.
TEST(MillisecondClock, ExactAlsoForFrequenciesBeyondAThousandthOfTheRange)
{
    const int64_t frequencies[] = {
        INT64_MAX / 1000 + 1,
        10000000000000001,
        (int64_t(1) << 62) + 1,
        INT64_MAX,
    };
    for (int64_t frequency : frequencies)
    {
        for (int64_t counter : COUNTERS)
        {
            EXPECT_EQ(ClockAt(counter, frequency), ExactMilliseconds(counter, frequency))
                << "counter " << counter << ", frequency " << frequency;
        }
        // One whole thousandth of the frequency, the remainder's edge.
        const int64_t thousandth = frequency / 1000;
        EXPECT_EQ(ClockAt(thousandth, frequency), ExactMilliseconds(thousandth, frequency))
            << "counter " << thousandth << ", frequency " << frequency;
    }
}

// The extended test's waits: asleep for the time asked, sleeping again for what is left when a
// sleep ends early, across the 32-bit millisecond wrap too.
TEST(MillisecondClock, AWaitSleepsUntilTheClockHasMovedOnByItsTime)
{
    const struct
    {
        int percent;
        int64_t startMs;
        std::vector<uint32_t> sleeps;
    } cases[] = {
        {100, 5000, {10000}},
        {50, 5000, {10000, 5000, 2500, 1250, 625, 313, 156, 78, 39, 20, 10, 5, 2, 1, 1}},
        {100, 0xFFFFF000, {10000}}, // the reading wraps during the wait
    };
    for (const auto& c : cases)
    {
        const int64_t frequency = 10000000;
        counterFrequency = 0;
        osFrequency = frequency;
        osCounter = c.startMs * frequency / 1000;
        sleepPercent = c.percent;
        sleeps.clear();
        const int64_t before = osCounter;
        WaitMilliseconds(10000);
        EXPECT_EQ(sleeps, c.sleeps) << c.percent << "% at " << c.startMs;
        EXPECT_GE(osCounter - before, 10000 * frequency / 1000) << c.percent << "%";
    }
    sleepPercent = 100;
    sleeps.clear();
    WaitMilliseconds(0);
    EXPECT_TRUE(sleeps.empty()) << "a wait of nothing sleeps not at all";
}

} // namespace
