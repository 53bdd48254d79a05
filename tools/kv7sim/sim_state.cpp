// The one simulation of the process, configured once per load from KV7SIM (at the first call
// into it) or by Kv7SimConfigure.
#include "kv7sim/sim_internal.h"
#include "kv7sim/sim_platform.h"

#include <cstdlib>

namespace
{

// The platform decides whether the program's clock is the simulation's to advance.
int ClockAvailable(const SimConfig& config)
{
    if (config.clock != SIM_CLOCK_VIRTUAL || SimPlatformVirtualClockAvailable())
        return 1;
    fprintf(stderr, "kv7sim: bad KV7SIM setting clock: virtual, but on this platform the "
                    "program's clock is the system's\n");
    return 0;
}

} // namespace

SimState& SimStateAsIs()
{
    static SimState state = {0, 0, SimDefaultConfig(), {}, {},
                             1, 0, {nullptr, 0, {}},   {}, SimDefaultConfig()};
    return state;
}

const SimConfig& SimCardConfig(const SimState& state, const SimCard& card)
{
    const uint32_t faulty = state.config.faultyCard;
    return faulty == 0 || uint32_t(card.order) == faulty ? state.config : state.healthyConfig;
}

SimState& SimEnsureConfigured()
{
    SimState& state = SimStateAsIs();
    if (!state.configured)
        SimConfigure(&state, getenv("KV7SIM"));
    return state;
}

int SimConfigure(SimState* state, const char* settings)
{
    SimCardsTearDown(state);
    SimTraceClose(&state->trace); // the lines a test keeps stay kept
    state->configured = 1;
    state->nextHandle = 1;
    state->dmaInfoCalls = 0;
    state->hooks = Kv7SimTestHooks{};
    state->clock = SimClock{0, 0};
    state->configOk = SimParseConfig(settings, &state->config) && ClockAvailable(state->config) &&
                      SimTraceOpen(&state->trace, state->config.traceFile);
    if (!state->configOk)
        state->config = SimDefaultConfig();
    state->healthyConfig = SimWithoutCardFaults(state->config);
    if (!state->configOk)
        return 0;
    SimCardsSetUp(state);
    return 1;
}
