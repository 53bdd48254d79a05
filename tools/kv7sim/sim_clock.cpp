// The virtual clock (clock=virtual): time stands still but for the interrupt waits, which
// advance it instead of sleeping.
#include "kv7sim/sim_internal.h"
#include "kv7sim/sim_platform.h"

uint64_t SimClockVirtualMs(const SimClock& clock)
{
    return uint64_t(clock.startMs) + clock.elapsedMs;
}

void SimClockPassWait(SimClock* clock, uint64_t virtualMs, uint32_t sleepMs)
{
    if (clock->isVirtual)
        clock->elapsedMs += virtualMs;
    else if (sleepMs != 0)
        SimPlatformSleepMs(sleepMs);
}
