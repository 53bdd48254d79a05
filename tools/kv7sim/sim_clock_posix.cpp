// The system clock functions that the program's millisecond clock calls, on Linux: a 10 MHz
// performance counter and a millisecond tick count, from the monotonic clock or from the
// simulation's virtual clock.
#include "kv7sim/sim_internal.h"
#include "memtest/card/os_clock.h"

#include <time.h>

namespace
{

const int64_t NS_PER_COUNTER_TICK = 1000000000 / SIM_COUNTER_FREQUENCY;
const int64_t COUNTER_TICKS_PER_MS = SIM_COUNTER_FREQUENCY / 1000;

int64_t MonotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    SimState& state = SimEnsureConfigured();
    ++state.clock.frequencyQueries;
    const Kv7SimTestHooks& hooks = state.hooks;
    if (hooks.frequencyQueryFails)
        return 0;
    frequency->QuadPart = hooks.frequency != 0 ? hooks.frequency : SIM_COUNTER_FREQUENCY;
    return 1;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter)
{
    const SimState& state = SimEnsureConfigured();
    if (state.hooks.counterQueryFails)
        return 0;
    counter->QuadPart = SimClockIsVirtual(state)
                            ? static_cast<int64_t>(SimClockVirtualMs(state)) * COUNTER_TICKS_PER_MS
                            : MonotonicNs() / NS_PER_COUNTER_TICK;
    return 1;
}

DWORD GetTickCount(void)
{
    const SimState& state = SimEnsureConfigured();
    const uint64_t ms =
        SimClockIsVirtual(state) ? SimClockVirtualMs(state) : uint64_t(MonotonicNs() / 1000000);
    return static_cast<DWORD>(ms);
}
