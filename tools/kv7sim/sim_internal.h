// The simulated card's state, shared between its files.
//
// One process-wide simulation holds up to eight cards. Each card has a register window (an
// address below 4 GiB that is never dereferenced), a DMA engine behind it, a host DMA buffer and
// its own card memory. Everything runs on the caller's thread: a register write that starts a
// channel moves the data before it returns, so there are no threads and no locks.
#pragma once

#include "kv7sim.h"
#include "memtest/card/card_window.h"
#include "memtest/card/kv7_service.h"
#include "memtest/card/xdma_regs.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr int32_t SIM_MAX_CARDS = 8;

// The register window: 64 KiB of address space whose offsets 0x0000..0x5FFF are the engine.
constexpr uint32_t SIM_REGISTER_WINDOW_SIZE = 0x10000;
constexpr uint32_t SIM_REGISTER_SPACE_END = 0x6000;

// What a read of no register gives, as a read that no device answers does on the bus.
constexpr uint32_t SIM_NO_DEVICE_READ = 0xFFFFFFFF;

// The performance counter of both clocks ticks at 10 MHz.
constexpr int64_t SIM_COUNTER_FREQUENCY = 10000000;

// ---- Configuration (sim_config.cpp) ----

struct SimBitFault
{
    int32_t enabled;
    uint32_t bit;
    uint32_t value;
};

struct SimStuckBit
{
    uint32_t cardAddress;
    uint32_t bit;
    uint32_t value;
};

struct SimConfig
{
    int32_t cards;
    std::string typeName;
    int32_t resources;
    uint32_t initialBufferSize;
    int32_t allocSizeGiven; // 0: allocate attaches the size asked for
    uint32_t allocSize;
    uint64_t busAddress;
    std::vector<uint32_t> dmaInfoFailCalls;
    std::string traceFile;
    std::vector<uint32_t> stallWrite;
    std::vector<uint32_t> stallRead;
    std::vector<uint32_t> blankRead;
    int32_t virtualClock;
    std::vector<SimStuckBit> stuck;
    SimBitFault dataLine;
    SimBitFault addressLine;
    uint64_t memorySize;
};

// The defaults: one healthy card on the real clock.
SimConfig SimDefaultConfig();
// Parses "key=value;..." (null means the defaults). Returns 1, or 0 after one line on standard
// error that names the bad setting.
int SimParseConfig(const char* text, SimConfig* config);
// Whether a list setting (stall-write, blank-read, dmainfo-fail, ...) holds this value.
int SimIsListed(const std::vector<uint32_t>& list, uint32_t value);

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
    uint8_t* memory; // card memory cells, reserved on first use
    uint64_t memorySize;
};

// The configuration in force (the defaults before the first successful one).
const SimConfig& SimCurrentConfig();
const Kv7SimTestHooks& SimHooks();
// Reads KV7SIM unless the simulation is already configured. Every entry point calls it first.
void SimEnsureConfigured();
// The open card with this register window or handle, or null.
SimCard* SimCardByWindow(uintptr_t registerWindow);
SimCard* SimCardByHandle(DeviceHandle handle);

// ---- Trace (sim_library.cpp) ----

// Whether trace lines are wanted at all; formatting is skipped otherwise.
int SimTracing();
// One trace line (printf format, no line end).
void SimTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- Engine (sim_engine.cpp) ----

void SimEngineReset(SimEngine* engine);
uint32_t SimEngineRead(SimCard* card, uint32_t offset);
void SimEngineWrite(SimCard* card, uint32_t offset, uint32_t value);
// A register's value without the side effects of a read. Returns 0 for no such register.
int SimEnginePeek(const SimEngine& engine, uint32_t offset, uint32_t* value);

// ---- Card memory (sim_memory.cpp) ----

// Host-to-card and card-to-host data moves, with the configured faults. The card range lies
// inside the card window. Return 0 when the card memory cannot be had.
int SimMemoryWrite(SimCard* card, uint32_t cardAddress, const uint8_t* from, uint32_t length);
int SimMemoryRead(SimCard* card, uint32_t cardAddress, uint8_t* to, uint32_t length);
// The cells as the card holds them: addresses wrap and alias as configured, no read faults.
int SimMemoryPeek(SimCard* card, uint32_t cardAddress, uint8_t* to, uint32_t length);
int SimMemoryPoke(SimCard* card, uint32_t cardAddress, const uint8_t* from, uint32_t length);
void SimMemoryFree(SimCard* card);

// ---- Virtual clock (sim_library.cpp) ----

int SimClockIsVirtual();
// Milliseconds of the virtual clock: the hooks' start value plus what waits have advanced.
uint64_t SimClockVirtualMs();
void SimClockAdvanceMs(uint64_t ms);
void SimClockCountFrequencyQuery();
