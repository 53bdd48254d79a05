// The card's DMA engine behind its register window: two channels (H2C0, C2H0), their
// descriptor-fetch registers and the interrupt block. sim_engine.cpp.
#pragma once

#include "kv7sim/kv7sim.h"
#include "kv7sim/sim_config.h"

#include <cstdint>

struct SimCard;

// The engine moves data at this rate in either direction, its bytes in ascending address order:
// a transfer of N bytes takes N / rate seconds of the card's clock.
constexpr uint64_t SIM_TRANSFER_BYTES_PER_SECOND = 6500000000ull;
// How long the engine takes to move this many bytes, in nanoseconds.
uint64_t SimTransferNs(uint64_t bytes);

// What a read of no register gives, as a read that no device answers does on the bus.
constexpr uint32_t SIM_NO_DEVICE_READ = 0xFFFFFFFF;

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
    int32_t irqLine;      // the level of the card's interrupt request
    int32_t irqPending;   // raised on the line's rising edge, consumed by the interrupt wait
    uint64_t busyUntilNs; // the card's clock at the end of the last transfer it completed
};

void SimEngineReset(SimEngine* engine);
// Whether a channel runs (CONTROL_RUN set): a card closed so keeps its engine.
int SimEngineRunning(const SimEngine& engine);
// A stopped channel or a freed buffer drops the descriptor a stalled channel held.
void SimEngineDropHeldTransfers(SimEngine* engine);
// A register access at an offset of the card's window, at nowNs on the card's clock. The engine
// moves data between the card's buffer and its memory, with the card's configuration; a transfer
// starts at the access that starts it.
uint32_t SimEngineRead(SimCard* card, const SimConfig& config, const Kv7SimTestHooks& hooks,
                       uint64_t nowNs, uint32_t offset);
void SimEngineWrite(SimCard* card, const SimConfig& config, uint64_t nowNs, uint32_t offset,
                    uint32_t value);
// A register's value without the side effects of a read. Returns 0 for no such register.
int SimEnginePeek(const SimEngine& engine, uint32_t offset, uint32_t* value);
