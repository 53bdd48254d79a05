// The virtual clock (clock=virtual): time stands still but for the interrupt waits, which
// advance it instead of sleeping.
#include "kv7sim/sim_internal.h"
#include "kv7sim/sim_platform.h"

int SimClockIsVirtual(const SimState& state)
{
    return state.config.clock == SIM_CLOCK_VIRTUAL;
}

uint64_t SimClockVirtualMs(const SimState& state)
{
    return uint64_t(state.hooks.clockStartMs) + state.clock.elapsedMs;
}

void SimClockPassWait(SimState* state, uint64_t virtualMs, uint32_t sleepMs)
{
    if (SimClockIsVirtual(*state))
        state->clock.elapsedMs += virtualMs;
    else if (sleepMs != 0)
        SimPlatformSleepMs(sleepMs);
}
