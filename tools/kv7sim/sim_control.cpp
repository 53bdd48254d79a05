// The control API (kv7sim.h): what tests and benchmarks in the same process ask of the
// simulation.
#include "kv7sim/sim_internal.h"

int Kv7SimConfigure(const char* settings)
{
    return SimConfigure(&SimStateAsIs(), settings);
}

void Kv7SimRecordCalls(int enable)
{
    // Any nonzero argument becomes 1; lines already recorded stay until they are taken.
    SimStateAsIs().trace.recording = enable != 0;
}

std::vector<std::string> Kv7SimTakeCalls()
{
    std::vector<std::string> calls;
    // The swap empties the log as it hands it over, so a second take straight after returns
    // nothing.
    calls.swap(SimStateAsIs().trace.recorded);
    return calls;
}

void Kv7SimSetTestHooks(const Kv7SimTestHooks& hooks)
{
    SimEnsureConfigured().hooks = hooks;
}

uint32_t Kv7SimFrequencyQueries()
{
    return SimStateAsIs().clock.frequencyQueries;
}

uint64_t Kv7SimVirtualElapsedMs()
{
    return SimStateAsIs().clock.elapsedMs;
}

int Kv7SimPeekCardMemory(int32_t order, uint32_t cardAddress, void* out, uint32_t length)
{
    SimState& state = SimEnsureConfigured();
    SimCard* card = SimCardByOrder(&state, order);
    // Null is tested first because the next operand dereferences card. Stuck bits and data-line
    // faults are left out.
    return card != nullptr && SimMemoryPeek(card, SimCardConfig(state, *card), cardAddress,
                                            static_cast<uint8_t*>(out), length);
}

// Finds the card by order, so it need not be open. Address faults still apply: with 1 GiB fitted,
// 0xC0000000 lands on cell 0.
int Kv7SimPokeCardMemory(int32_t order, uint32_t cardAddress, const void* data, uint32_t length)
{
    SimState& state = SimEnsureConfigured();
    SimCard* card = SimCardByOrder(&state, order);
    return card != nullptr && SimMemoryPoke(card, SimCardConfig(state, *card), cardAddress,
                                            static_cast<const uint8_t*>(data), length);
}

int Kv7SimRegisterValue(uint32_t handle, uint32_t offset, uint32_t* value)
{
    SimState& state = SimEnsureConfigured();
    const SimCard* card = SimCardByHandle(&state, handle);
    // Peeking leaves countReads alone, so it cannot trigger a late completion; an unknown offset
    // leaves *value unwritten.
    return card != nullptr && SimEnginePeek(card->engine, offset, value);
}
