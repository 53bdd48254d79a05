// The one simulation of the process. sim_state.cpp.
//
// One process-wide simulation holds up to eight cards. Each card has a register window (an
// address below 4 GiB that is never dereferenced), a DMA engine behind it, a host DMA buffer and
// its own card memory. Everything runs on the caller's thread: a register write that starts a
// channel moves the data before it returns, so there are no threads and no locks.
//
// Only the entry points (the library functions, the register pair, the clock functions and the
// control API) reach the one SimState; they pass what the cards, the engine and the memory need
// down to them.
#pragma once

#include "kv7sim/kv7sim.h"
#include "kv7sim/sim_cards.h"
#include "kv7sim/sim_config.h"
#include "kv7sim/sim_trace.h"
#include "memtest/card/kv7_service.h"

#include <cstdint>

// What the virtual clock counts; whether the clock is virtual is the configuration's (clock=),
// where it starts the test hooks' (clockStartMs).
struct SimClock
{
    uint64_t elapsedNs; // what waits have advanced it since the configuration
    uint32_t frequencyQueries;
};

struct SimState
{
    int32_t configured;
    int32_t configOk; // 0 after a bad configuration: every open fails
    SimConfig config;
    Kv7SimTestHooks hooks;
    SimCard cards[SIM_MAX_CARDS];
    DeviceHandle nextHandle;
    uint32_t dmaInfoCalls;
    SimTrace trace;
    SimClock clock;
    SimConfig healthyConfig; // the cards that faulty-card leaves healthy
};

// The one simulation, configured from KV7SIM unless it already is. Every entry point calls it
// first.
SimState& SimEnsureConfigured();
// The card's clock in nanoseconds: on clock=virtual the virtual clock (from the test hooks'
// clockStartMs on), otherwise the platform's monotonic clock.
uint64_t SimClockNs(const SimState& state);
// The configuration that holds for this card (faulty-card may leave it healthy).
const SimConfig& SimCardConfig(const SimState& state, const SimCard& card);
