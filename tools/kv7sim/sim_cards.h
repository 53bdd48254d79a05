// The cards: orders 1 to N, their handles, register windows, DMA buffers, engines and memory.
// sim_cards.cpp.
#pragma once

#include "kv7sim/sim_engine.h"
#include "kv7sim/sim_memory.h"
#include "kv7sim/sim_storage.h"
#include "memtest/card/kv7_service.h"

#include <cstdint>

struct SimState;

// The register window: 64 KiB of address space whose offsets 0x0000..0x5FFF are the engine.
constexpr uint32_t SIM_REGISTER_WINDOW_SIZE = 0x10000;

struct SimBuffer
{
    uint8_t* host; // null: no buffer
    uint32_t size;
    uint64_t busAddress;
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
    SimCellHistory cellHistory;
};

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
