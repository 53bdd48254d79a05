// Register access on the simulated card: the window address names the open card, whose engine
// answers the access. Every access is traced, also one that reaches no card.
#include "memtest/card/register_access.h"

#include "kv7sim/sim_cards.h"
#include "kv7sim/sim_engine.h"
#include "kv7sim/sim_state.h"
#include "kv7sim/sim_trace.h"

uint32_t ReadRegister(uintptr_t registerWindow, uint32_t offset)
{
    SimState& state = SimEnsureConfigured();
    SimCard* card = SimCardByWindow(&state, registerWindow);
    const uint32_t value = card != nullptr ? SimEngineRead(card, SimCardConfig(state, *card),
                                                           state.hooks, SimClockNs(state), offset)
                                           : SIM_NO_DEVICE_READ;
    SimTraceLine(&state.trace, "R 0x%04x 0x%08x", offset, value);
    return value;
}

void WriteRegister(uintptr_t registerWindow, uint32_t offset, uint32_t value)
{
    SimState& state = SimEnsureConfigured();
    SimTraceLine(&state.trace, "W 0x%04x 0x%08x", offset, value);
    SimCard* card = SimCardByWindow(&state, registerWindow);
    if (card != nullptr)
        SimEngineWrite(card, SimCardConfig(state, *card), SimClockNs(state), offset, value);
}
