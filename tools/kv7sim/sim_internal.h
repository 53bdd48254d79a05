// The simulated card's state, shared between its files.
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
#include "kv7sim/sim_config.h"
#include "kv7sim/sim_storage.h"
#include "memtest/card/card_window.h"
#include "memtest/card/kv7_service.h"
#include "memtest/card/xdma_regs.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The register window: 64 KiB of address space whose offsets 0x0000..0x5FFF are the engine.
constexpr uint32_t SIM_REGISTER_WINDOW_SIZE = 0x10000;
constexpr uint32_t SIM_REGISTER_SPACE_END = 0x6000;

// What a read of no register gives, as a read that no device answers does on the bus.
constexpr uint32_t SIM_NO_DEVICE_READ = 0xFFFFFFFF;

// The performance counter of both clocks ticks at 10 MHz.
constexpr int64_t SIM_COUNTER_FREQUENCY = 10000000;

// ---- Cards and their engines ----

struct SimBuffer
{
    uint8_t* host; // null: no buffer
    uint32_t size;
    uint64_t busAddress;
};

// The part of a checked descriptor that the data move needs.
struct SimTransfer
{
    uint8_t* host;
    uint32_t cardAddress;
    uint32_t length;
};

struct SimChannel
{
    uint32_t control;
    uint32_t status;
    uint32_t completedCount;
    uint32_t interruptMask;
    uint32_t descriptorLow;
    uint32_t descriptorHigh;
    uint32_t countReads;      // reads of the completed count since the channel was started
    int32_t stalled;          // a descriptor is held and never completes by itself
    SimTransfer heldTransfer; // the stalled descriptor's data move
};

enum SimChannelIndex
{
    SIM_H2C0 = 0,
    SIM_C2H0 = 1,
    SIM_CHANNELS = 2
};

struct SimEngine
{
    SimChannel channels[SIM_CHANNELS];
    uint32_t irqChannelEnable;
    int32_t irqLine;    // the level of the card's interrupt request
    int32_t irqPending; // raised on the line's rising edge, consumed by the interrupt wait
};

struct SimCard
{
    int32_t order;
    DeviceHandle handle; // 0 while closed
    uintptr_t registerWindow;
    DeviceResources resources;
    SimBuffer buffer;
    SimEngine engine;
    SimStorage* memory; // card memory cells, opened on first use
};

// ---- Trace (sim_trace.cpp) ----

struct SimTrace
{
    FILE* file;
    int32_t recording;
    std::vector<std::string> recorded;
};

// Opens the trace file, when one is named. Returns 0 after the error line.
int SimTraceOpen(SimTrace* trace, const std::string& fileName);
void SimTraceClose(SimTrace* trace);
// Whether trace lines are wanted at all; formatting is skipped otherwise.
int SimTracing(const SimTrace& trace);
// One trace line (printf format, no line end).
void SimTraceLine(SimTrace* trace, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- Virtual clock (sim_clock.cpp) ----

// What the clock counts; whether it is virtual is the configuration's (clock=), where it starts
// the test hooks' (clockStartMs).
struct SimClock
{
    uint64_t elapsedMs; // what waits have advanced it since the configuration
    uint32_t frequencyQueries;
};

struct SimState;

// Whether the configuration asks for the virtual clock.
int SimClockIsVirtual(const SimState& state);
// Milliseconds of the virtual clock.
uint64_t SimClockVirtualMs(const SimState& state);
// Lets time pass in an interrupt wait: on the virtual clock by advancing it, on the real clock
// by sleeping sleepMs.
void SimClockPassWait(SimState* state, uint64_t virtualMs, uint32_t sleepMs);

// ---- The simulation (sim_state.cpp) ----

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
// The one simulation as it is, for the control calls that configure it or need no
// configuration.
SimState& SimStateAsIs();
// The configuration that holds for this card (faulty-card may leave it healthy).
const SimConfig& SimCardConfig(const SimState& state, const SimCard& card);
// Replaces the whole simulation with one configured by this text (null: the defaults).
// Returns 1, or 0 after one line on standard error.
int SimConfigure(SimState* state, const char* settings);

// ---- Cards (sim_cards.cpp) ----

void SimCardsSetUp(SimState* state);
void SimCardsTearDown(SimState* state);
// Returns the new handle, or 0 when the card cannot be opened.
DeviceHandle SimCardOpen(SimState* state, const char* deviceType, int32_t order);
void SimCardClose(SimCard* card);
// Attaches a buffer of this size at this bus address (none for 0, or when the memory cannot be
// had), in place of the one the card holds.
void SimCardAttachBuffer(SimCard* card, uint32_t size, uint64_t busAddress);
void SimCardReleaseBuffer(SimCard* card);
// The card with this order (open or not), or null.
SimCard* SimCardByOrder(SimState* state, int32_t order);
// The open card with this register window or handle, or null.
SimCard* SimCardByWindow(SimState* state, uintptr_t registerWindow);
SimCard* SimCardByHandle(SimState* state, DeviceHandle handle);

// ---- Engine (sim_engine.cpp) ----

void SimEngineReset(SimEngine* engine);
// Whether a channel runs (CONTROL_RUN set): a card closed so keeps its engine.
int SimEngineRunning(const SimEngine& engine);
// A stopped channel or a freed buffer drops the descriptor a stalled channel held.
void SimEngineDropHeldTransfers(SimEngine* engine);
uint32_t SimEngineRead(SimCard* card, const SimConfig& config, const Kv7SimTestHooks& hooks,
                       uint32_t offset);
void SimEngineWrite(SimCard* card, const SimConfig& config, uint32_t offset, uint32_t value);
// A register's value without the side effects of a read. Returns 0 for no such register.
int SimEnginePeek(const SimEngine& engine, uint32_t offset, uint32_t* value);

// ---- Card memory (sim_memory.cpp) ----

// Whether the card range [cardAddress, cardAddress + length) lies inside the card window.
int SimMemoryInWindow(uint32_t cardAddress, uint32_t length);
// Host-to-card and card-to-host data moves, with the configuration's memory faults. The card
// range lies inside the card window. Return 0 when the card memory cannot be had.
int SimMemoryWrite(SimCard* card, const SimConfig& config, uint32_t cardAddress,
                   const uint8_t* from, uint32_t length);
int SimMemoryRead(SimCard* card, const SimConfig& config, uint32_t cardAddress, uint8_t* to,
                  uint32_t length);
// The cells as the card holds them: addresses wrap and alias as configured, no read faults.
// Return 0 as well for a range outside the card window.
int SimMemoryPeek(SimCard* card, const SimConfig& config, uint32_t cardAddress, uint8_t* to,
                  uint32_t length);
int SimMemoryPoke(SimCard* card, const SimConfig& config, uint32_t cardAddress, const uint8_t* from,
                  uint32_t length);
void SimMemoryFree(SimCard* card);
