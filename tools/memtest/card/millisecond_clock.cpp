#include "millisecond_clock.h"

#include "os_clock.h"

int64_t counterFrequency = 0;

namespace
{

const int64_t MS_PER_SECOND = 1000;

// counter * 1000 / frequency, truncated, in its low 32 bits. Splitting the counter into whole
// seconds and a remainder keeps every product in range; where the plain product fits, the
// result is the same.
uint32_t CounterToMilliseconds(int64_t counter, int64_t frequency)
{
    const int64_t seconds = counter / frequency;
    const int64_t remainder = counter % frequency;
    const int64_t remainderMs = frequency <= INT64_MAX / MS_PER_SECOND
                                    ? remainder * MS_PER_SECOND / frequency
                                    : remainder / (frequency / MS_PER_SECOND);
    // Only the low 32 bits are kept, so the whole seconds may wrap freely.
    return static_cast<uint32_t>(static_cast<uint64_t>(seconds) * MS_PER_SECOND +
                                 static_cast<uint64_t>(remainderMs));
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
