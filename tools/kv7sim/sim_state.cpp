// The one simulation of the process, configured once per load from KV7SIM (at the first call
// into it) or by Kv7SimConfigure, and the control API (kv7sim.h) through which tests and
// benchmarks in the same process ask things of it.
#include "kv7sim/sim_state.h"

#include "kv7sim/kv7sim.h"
#include "kv7sim/sim_cards.h"
#include "kv7sim/sim_config.h"
#include "kv7sim/sim_engine.h"
#include "kv7sim/sim_memory.h"
#include "kv7sim/sim_platform.h"
#include "kv7sim/sim_trace.h"

#include <cstdio>
#include <cstdlib>

namespace
{

// The one simulation as it is, for the control calls that configure it or need no
// configuration.
SimState& StateAsIs()
{
    static SimState state = {0, 0, SimDefaultConfig(), {}, {},
                             1, 0, {nullptr, 0, {}},   {}, SimDefaultConfig()};
    return state;
}

// The platform decides whether the program's clock is the simulation's to advance.
int ClockAvailable(const SimConfig& config)
{
    if (config.clock != SIM_CLOCK_VIRTUAL || SimPlatformVirtualClockAvailable())
        return 1;
    fprintf(stderr, "kv7sim: bad KV7SIM setting clock: virtual, but on this platform the "
                    "program's clock is the system's\n");
    return 0;
}

// Replaces the whole simulation with one configured by this text (null: the defaults).
// Returns 1, or 0 after one line on standard error.
int Configure(SimState* state, const char* settings)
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

} // namespace

SimState& SimEnsureConfigured()
{
    SimState& state = StateAsIs();
    if (!state.configured)
        Configure(&state, getenv("KV7SIM"));
    return state;
}

uint64_t SimClockNs(const SimState& state)
{
    if (state.config.clock != SIM_CLOCK_VIRTUAL)
        return SimPlatformMonotonicNs();
    return uint64_t(state.hooks.clockStartMs) * SIM_NS_PER_MS + state.clock.elapsedNs;
}

const SimConfig& SimCardConfig(const SimState& state, const SimCard& card)
{
    const uint32_t faulty = state.config.faultyCard;
    return faulty == 0 || uint32_t(card.order) == faulty ? state.config : state.healthyConfig;
}

// ---- The control API ----

int Kv7SimConfigure(const char* settings)
{
    return Configure(&StateAsIs(), settings);
}

void Kv7SimRecordCalls(int enable)
{
    StateAsIs().trace.recording = enable != 0;
}

std::vector<std::string> Kv7SimTakeCalls()
{
    std::vector<std::string> calls;
    calls.swap(StateAsIs().trace.recorded);
    return calls;
}

void Kv7SimSetTestHooks(const Kv7SimTestHooks& hooks)
{
    SimEnsureConfigured().hooks = hooks;
}

uint32_t Kv7SimFrequencyQueries()
{
    return StateAsIs().clock.frequencyQueries;
}

uint64_t Kv7SimVirtualElapsedMs()
{
    return StateAsIs().clock.elapsedNs / SIM_NS_PER_MS;
}

uint64_t Kv7SimVirtualElapsedNs()
{
    return StateAsIs().clock.elapsedNs;
}

int Kv7SimPeekCardMemory(int32_t order, uint32_t cardAddress, void* out, uint32_t length)
{
    SimState& state = SimEnsureConfigured();
    SimCard* card = SimCardByOrder(&state, order);
    return card != nullptr && SimMemoryPeek(card, SimCardConfig(state, *card), cardAddress,
                                            static_cast<uint8_t*>(out), length);
}

int Kv7SimPokeCardMemory(int32_t order, uint32_t cardAddress, const void* data, uint32_t length)
{
    SimState& state = SimEnsureConfigured();
    SimCard* card = SimCardByOrder(&state, order);
    return card != nullptr && SimMemoryPoke(card, SimCardConfig(state, *card), cardAddress,
                                            static_cast<const uint8_t*>(data), length);
}

int Kv7SimFlakyGivesValue(uint32_t item, uint64_t read)
{
    const SimConfig& config = SimEnsureConfigured().config;
    return item < config.flaky.size() &&
           SimFlakyGivesValue(config.seed, item, read, config.flaky[item].ratePpb);
}

int Kv7SimFlakyCounts(int32_t order, uint32_t item, uint64_t* reads, uint64_t* given)
{
    SimState& state = SimEnsureConfigured();
    const SimCard* card = SimCardByOrder(&state, order);
    return card != nullptr && item < SimCardConfig(state, *card).flaky.size() &&
           SimMemoryFlakyCounts(*card, item, reads, given);
}

int Kv7SimRegisterValue(uint32_t handle, uint32_t offset, uint32_t* value)
{
    SimState& state = SimEnsureConfigured();
    const SimCard* card = SimCardByHandle(&state, handle);
    return card != nullptr && SimEnginePeek(card->engine, offset, value);
}
