// The system clock functions that the program's millisecond clock calls, on Linux: a 10 MHz
// performance counter, a millisecond tick count and a sleep, on the monotonic clock or, with
// clock=virtual, on the simulation's virtual clock (which the interrupt waits and the sleep
// advance, sim_library.cpp).
#include "kv7sim/sim_system_clock.h"

#include "kv7sim/kv7sim.h"
#include "kv7sim/sim_config.h"
#include "kv7sim/sim_platform.h"
#include "kv7sim/sim_state.h"

#include <time.h>

namespace
{

// The performance counter ticks at 10 MHz on both clocks.
const int64_t COUNTER_FREQUENCY = 10000000;
const int64_t NS_PER_COUNTER_TICK = 1000000000 / COUNTER_FREQUENCY;
const int64_t COUNTER_TICKS_PER_MS = COUNTER_FREQUENCY / 1000;

int64_t MonotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int IsVirtual(const SimState& state)
{
    return state.config.clock == SIM_CLOCK_VIRTUAL;
}

// Milliseconds of the virtual clock.
uint64_t VirtualMs(const SimState& state)
{
    return uint64_t(state.hooks.clockStartMs) + state.clock.elapsedMs;
}

} // namespace

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    SimState& state = SimEnsureConfigured();
    ++state.clock.frequencyQueries;
    const Kv7SimTestHooks& hooks = state.hooks;
    if (hooks.frequencyQueryFails)
        return 0;
    frequency->QuadPart = hooks.frequency != 0 ? hooks.frequency : COUNTER_FREQUENCY;
    return 1;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter)
{
    const SimState& state = SimEnsureConfigured();
    if (state.hooks.counterQueryFails)
        return 0;
    counter->QuadPart = IsVirtual(state)
                            ? static_cast<int64_t>(VirtualMs(state)) * COUNTER_TICKS_PER_MS
                            : MonotonicNs() / NS_PER_COUNTER_TICK;
    return 1;
}

DWORD GetTickCount(void)
{
    const SimState& state = SimEnsureConfigured();
    const uint64_t ms = IsVirtual(state) ? VirtualMs(state) : uint64_t(MonotonicNs() / 1000000);
    return static_cast<DWORD>(ms);
}

void Sleep(DWORD milliseconds)
{
    SimState& state = SimEnsureConfigured();
    if (IsVirtual(state))
        state.clock.elapsedMs += milliseconds;
    else
        SimPlatformSleepMs(milliseconds);
}
