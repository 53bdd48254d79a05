// The system clock functions that the program's millisecond clock calls, on Linux: a 10 MHz
// performance counter, a millisecond tick count and a sleep, from the monotonic clock or, with
// clock=virtual, from the simulation's virtual clock (which the interrupt waits and the sleep
// advance, sim_library.cpp), both read as the card's clock (SimClockNs).
#include "kv7sim/sim_system_clock.h"

#include "kv7sim/kv7sim.h"
#include "kv7sim/sim_config.h"
#include "kv7sim/sim_platform.h"
#include "kv7sim/sim_state.h"

namespace
{

// The performance counter ticks at 10 MHz on both clocks.
const int64_t COUNTER_FREQUENCY = 10000000;
const uint64_t NS_PER_COUNTER_TICK = SIM_NS_PER_SECOND / COUNTER_FREQUENCY;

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
    counter->QuadPart = static_cast<int64_t>(SimClockNs(state) / NS_PER_COUNTER_TICK);
    return 1;
}

DWORD GetTickCount(void)
{
    const SimState& state = SimEnsureConfigured();
    return static_cast<DWORD>(SimClockNs(state) / SIM_NS_PER_MS);
}

void Sleep(DWORD milliseconds)
{
    SimState& state = SimEnsureConfigured();
    if (state.config.clock == SIM_CLOCK_VIRTUAL)
        state.clock.elapsedNs += uint64_t(milliseconds) * SIM_NS_PER_MS;
    else
        SimPlatformSleepMs(milliseconds);
}
