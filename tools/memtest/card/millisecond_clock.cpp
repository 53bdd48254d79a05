#include "memtest/card/millisecond_clock.h"

#include "memtest/card/os_clock.h"

// Performance-counter ticks per second: 0 until the first reading, 1 after a failed query (the
// clock then uses the tick count for the rest of the run). Of external linkage only so that tests
// can start the clock afresh (tests/clock_seam.h).
int64_t counterFrequency = 0;

namespace
{

// floor(remainder * 1000 / frequency) for remainder < frequency, exactly and without a wider
// type: one decimal digit at a time, each as ten additions that never pass 2 * frequency.
uint64_t ThousandthsOf(uint64_t remainder, uint64_t frequency)
{
    uint64_t thousandths = 0;
    for (int digit = 0; digit < 3; ++digit)
    {
        uint64_t scaled = 0; // remainder * 10, reduced modulo frequency
        uint64_t value = 0;
        for (int i = 0; i < 10; ++i)
        {
            scaled += remainder;
            if (scaled >= frequency)
            {
                scaled -= frequency;
                ++value;
            }
        }
        thousandths = thousandths * 10 + value;
        remainder = scaled;
    }
    return thousandths;
}

// counter * 1000 / frequency, truncated toward zero, in its low 32 bits. Splitting the counter
// into whole seconds and a remainder keeps every step in range; where the plain product fits,
// the result is the same.
uint32_t CounterToMilliseconds(int64_t counter, int64_t frequency)
{
    const uint64_t magnitude = counter < 0 ? 0 - uint64_t(counter) : uint64_t(counter);
    const uint64_t divisor = uint64_t(frequency);
    // Only the low 32 bits are kept, so the whole seconds may wrap freely.
    const uint64_t milliseconds =
        magnitude / divisor * 1000 + ThousandthsOf(magnitude % divisor, divisor);
    return static_cast<uint32_t>(counter < 0 ? 0 - milliseconds : milliseconds);
}

} // namespace

uint32_t GetMillisecondTime()
{
    if (counterFrequency == 0)
    {
        LARGE_INTEGER frequency;
        counterFrequency = QueryPerformanceFrequency(&frequency) ? frequency.QuadPart : 1;
    }
    if (counterFrequency > 1)
    {
        LARGE_INTEGER counter;
        if (QueryPerformanceCounter(&counter))
            return CounterToMilliseconds(counter.QuadPart, counterFrequency);
    }
    // The tick count: after a failed frequency query for the rest of the run, and for a single
    // failed counter query.
    return GetTickCount();
}

void WaitMilliseconds(uint32_t ms)
{
    // A sleep may end early (or the clock have a coarser step): sleep again for what is left.
    const uint32_t start = GetMillisecondTime();
    for (uint32_t waited = 0; waited < ms; waited = GetMillisecondTime() - start)
        Sleep(ms - waited);
}
