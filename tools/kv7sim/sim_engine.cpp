// The card's DMA engine: two channels (H2C0, C2H0), their descriptor-fetch registers and the
// interrupt block, behaving as the XDMA engine does for every register the program touches, and
// the read-only identifiers and alignments that kv7probe reads.
//
// Setting CONTROL_RUN starts a channel: it resets the completed count and the status, fetches
// the one descriptor from the DMA buffer, checks it, moves the data and counts the descriptor,
// all before the register write returns; writing it while it is set starts nothing, so a channel
// left running fetches no new descriptor. A descriptor that fails a check is not completed:
// a bad magic leaves STATUS_MAGIC_STOPPED, every other failure STATUS_DESCRIPTOR_ERROR.
//
// Time: a transfer starts at the register write that starts its channel (nowNs on the card's
// clock) and keeps the engine busy for SimTransferNs(length); the interrupt wait lets that time
// pass on the virtual clock (sim_library.cpp).
//
// Interrupts: a completed descriptor always adds one to the count, but logs
// STATUS_DESCRIPTOR_COMPLETED only with CONTROL_IE_DESCRIPTOR_COMPLETED set. The card's
// interrupt line is up while some channel has a status bit that its CHANNEL_INTERRUPT_MASK
// admits and its bit is set in IRQ_CHANNEL_ENABLE; the line going up leaves an interrupt
// pending until TavexWaitForIrq consumes it.
#include "kv7sim/sim_engine.h"

#include "kv7sim/sim_cards.h"
#include "kv7sim/sim_config.h"
#include "kv7sim/sim_memory.h"
#include "kv7sim/sim_platform.h"
#include "memtest/card/xdma_regs.h"

#include <cstring>
#include <vector>

namespace
{

// The engine's part of the register window: offsets 0x0000..0x5FFF.
const uint32_t REGISTER_SPACE_END = 0x6000;

enum RegisterKind
{
    REG_CONTROL,
    REG_STATUS,
    REG_COMPLETED_COUNT,
    REG_INTERRUPT_MASK,
    REG_IRQ_CHANNEL_ENABLE,
    REG_DESCRIPTOR_LOW,
    REG_DESCRIPTOR_HIGH
};

struct Register
{
    uint32_t offset;
    RegisterKind kind;
    SimChannelIndex channel; // unused for the interrupt block
};

// Every register of the window that the engine has besides the read-only ones; the rest of it
// reads 0 and ignores writes.
const Register REGISTERS[] = {
    {H2C_CHANNEL_BASE + CHANNEL_CONTROL, REG_CONTROL, SIM_H2C0},
    {H2C_CHANNEL_BASE + CHANNEL_STATUS, REG_STATUS, SIM_H2C0},
    {H2C_CHANNEL_BASE + CHANNEL_COMPLETED_COUNT, REG_COMPLETED_COUNT, SIM_H2C0},
    {H2C_CHANNEL_BASE + CHANNEL_INTERRUPT_MASK, REG_INTERRUPT_MASK, SIM_H2C0},
    {C2H_CHANNEL_BASE + CHANNEL_CONTROL, REG_CONTROL, SIM_C2H0},
    {C2H_CHANNEL_BASE + CHANNEL_STATUS, REG_STATUS, SIM_C2H0},
    {C2H_CHANNEL_BASE + CHANNEL_COMPLETED_COUNT, REG_COMPLETED_COUNT, SIM_C2H0},
    {C2H_CHANNEL_BASE + CHANNEL_INTERRUPT_MASK, REG_INTERRUPT_MASK, SIM_C2H0},
    {IRQ_BLOCK_BASE + IRQ_CHANNEL_ENABLE, REG_IRQ_CHANNEL_ENABLE, SIM_H2C0},
    {H2C_SGDMA_BASE + SGDMA_DESCRIPTOR_LOW, REG_DESCRIPTOR_LOW, SIM_H2C0},
    {H2C_SGDMA_BASE + SGDMA_DESCRIPTOR_HIGH, REG_DESCRIPTOR_HIGH, SIM_H2C0},
    {C2H_SGDMA_BASE + SGDMA_DESCRIPTOR_LOW, REG_DESCRIPTOR_LOW, SIM_C2H0},
    {C2H_SGDMA_BASE + SGDMA_DESCRIPTOR_HIGH, REG_DESCRIPTOR_HIGH, SIM_C2H0},
};

// The read-only registers: each reads a member of the card's configuration, or, where none is
// named, what the published engine's block reads.
struct ReadOnlyRegister
{
    uint32_t offset;
    uint32_t SimConfig::*configured;
    uint32_t fixed;
};

const uint32_t ENGINE_VERSION = IDENTIFIER_VERSION_LAST;

const ReadOnlyRegister READ_ONLY_REGISTERS[] = {
    {H2C_CHANNEL_BASE + BLOCK_IDENTIFIER, &SimConfig::h2cIdentifier, 0},
    {C2H_CHANNEL_BASE + BLOCK_IDENTIFIER, &SimConfig::c2hIdentifier, 0},
    {IRQ_BLOCK_BASE + BLOCK_IDENTIFIER, nullptr,
     BlockIdentifier(TARGET_IRQ_BLOCK, 0, ENGINE_VERSION)},
    {CONFIG_BLOCK_BASE + BLOCK_IDENTIFIER, nullptr,
     BlockIdentifier(TARGET_CONFIG_BLOCK, 0, ENGINE_VERSION)},
    {H2C_SGDMA_BASE + BLOCK_IDENTIFIER, nullptr,
     BlockIdentifier(TARGET_H2C_SGDMA, 0, ENGINE_VERSION)},
    {C2H_SGDMA_BASE + BLOCK_IDENTIFIER, nullptr,
     BlockIdentifier(TARGET_C2H_SGDMA, 0, ENGINE_VERSION)},
    {H2C_CHANNEL_BASE + CHANNEL_ALIGNMENTS, &SimConfig::alignments, 0},
    {C2H_CHANNEL_BASE + CHANNEL_ALIGNMENTS, &SimConfig::alignments, 0},
};

// Returns 1 with the value of a read-only register at offset, or 0 for none.
int ReadOnlyValue(const SimConfig& config, uint32_t offset, uint32_t* value)
{
    for (const ReadOnlyRegister& reg : READ_ONLY_REGISTERS)
    {
        if (reg.offset != offset)
            continue;
        *value = reg.configured != nullptr ? config.*reg.configured : reg.fixed;
        return 1;
    }
    return 0;
}

// Where the two channels differ.
struct ChannelRole
{
    uint32_t irqChannelBit;
    bool hostIsSource;
};

const ChannelRole ROLES[SIM_CHANNELS] = {{IRQ_CHANNEL_H2C0, true}, {IRQ_CHANNEL_C2H0, false}};

const Register* FindRegister(uint32_t offset)
{
    for (const Register& reg : REGISTERS)
    {
        if (reg.offset == offset)
            return &reg;
    }
    return nullptr;
}

uint64_t Join(uint32_t low, uint32_t high)
{
    return (uint64_t(high) << 32) | low;
}

// The bytes [busAddress, busAddress + length) of the card's DMA buffer, or null when they do not
// all lie inside it.
uint8_t* BufferRange(const SimBuffer& buffer, uint64_t busAddress, uint64_t length)
{
    if (buffer.host == nullptr || busAddress < buffer.busAddress)
        return nullptr;
    const uint64_t offset = busAddress - buffer.busAddress;
    if (offset > buffer.size || length > buffer.size - offset)
        return nullptr;
    return buffer.host + offset;
}

void UpdateInterrupt(SimEngine* engine)
{
    int32_t line = 0;
    for (int32_t i = 0; i < SIM_CHANNELS; ++i)
    {
        const SimChannel& channel = engine->channels[i];
        if ((channel.status & channel.interruptMask) != 0 &&
            (engine->irqChannelEnable & ROLES[i].irqChannelBit) != 0)
            line = 1;
    }
    if (line && !engine->irqLine)
        engine->irqPending = 1;
    engine->irqLine = line;
}

// Checks everything but the magic. Returns 1 with the data move, or 0.
int CheckDescriptor(const SimCard& card, SimChannelIndex index, const TransferDescriptor& d,
                    SimTransfer* transfer)
{
    const bool hostIsSource = ROLES[index].hostIsSource;
    const uint64_t hostAddress = hostIsSource
                                     ? Join(d.sourceAddressLow, d.sourceAddressHigh)
                                     : Join(d.destinationAddressLow, d.destinationAddressHigh);
    const uint32_t cardLow = hostIsSource ? d.destinationAddressLow : d.sourceAddressLow;
    const uint32_t cardHigh = hostIsSource ? d.destinationAddressHigh : d.sourceAddressHigh;
    const bool wellFormed = (d.control & DESCRIPTOR_STOP) != 0 &&
                            DescriptorAdjacent(d.control) == 0 && d.nextDescriptorLow == 0 &&
                            d.nextDescriptorHigh == 0 && d.length < DESCRIPTOR_LENGTH_LIMIT;
    const bool cardSideFits = cardHigh == 0 && SimMemoryInWindow(cardLow, d.length);
    uint8_t* host = BufferRange(card.buffer, hostAddress, d.length);
    if (!wellFormed || !cardSideFits || host == nullptr)
        return 0;
    *transfer = SimTransfer{host, cardLow, d.length};
    return 1;
}

// Returns 0 when the card memory cannot be had: the descriptor then fails as on a bus error.
// A blank transfer (blank-write, blank-read) completes without moving anything.
int MoveData(SimCard* card, const SimConfig& config, uint64_t startNs, SimChannelIndex index,
             const SimTransfer& transfer)
{
    const bool hostIsSource = ROLES[index].hostIsSource;
    if (SimListedInRange(hostIsSource ? config.blankWrite : config.blankRead, transfer.cardAddress,
                         transfer.length))
        return 1;
    if (hostIsSource)
        return SimMemoryWrite(card, config, startNs, transfer.cardAddress, transfer.host,
                              transfer.length);
    return SimMemoryRead(card, config, startNs, transfer.cardAddress, transfer.host,
                         transfer.length);
}

// The descriptor is done: counted, and the engine busy until its data has moved.
void CompleteDescriptor(SimCard* card, SimChannelIndex index, uint64_t startNs, uint32_t length)
{
    SimChannel& channel = card->engine.channels[index];
    card->engine.busyUntilNs = startNs + SimTransferNs(length);
    ++channel.completedCount;
    if (channel.control & CONTROL_IE_DESCRIPTOR_COMPLETED)
        channel.status |= STATUS_DESCRIPTOR_COMPLETED;
    UpdateInterrupt(&card->engine);
}

// The channel has just started: fetch, check and carry out its one descriptor.
void RunDescriptor(SimCard* card, const SimConfig& config, uint64_t nowNs, SimChannelIndex index)
{
    SimChannel& channel = card->engine.channels[index];
    const uint8_t* place = BufferRange(
        card->buffer, Join(channel.descriptorLow, channel.descriptorHigh), DESCRIPTOR_SIZE);
    TransferDescriptor descriptor;
    SimTransfer transfer = {nullptr, 0, 0};
    if (place != nullptr)
        memcpy(&descriptor, place, sizeof descriptor);
    if (place != nullptr && DescriptorMagic(descriptor.control) != DESCRIPTOR_MAGIC)
        channel.status |= STATUS_MAGIC_STOPPED;
    else if (place == nullptr || !CheckDescriptor(*card, index, descriptor, &transfer))
        channel.status |= STATUS_DESCRIPTOR_ERROR;
    else
    {
        const std::vector<uint32_t>& stalls =
            ROLES[index].hostIsSource ? config.stallWrite : config.stallRead;
        channel.stalled = SimListedInRange(stalls, transfer.cardAddress, transfer.length);
        channel.heldTransfer = transfer;
        if (!channel.stalled && MoveData(card, config, nowNs, index, transfer))
            CompleteDescriptor(card, index, nowNs, transfer.length);
        else if (!channel.stalled)
            channel.status |= STATUS_DESCRIPTOR_ERROR;
    }
    UpdateInterrupt(&card->engine);
}

void WriteControl(SimCard* card, const SimConfig& config, uint64_t nowNs, SimChannelIndex index,
                  uint32_t value)
{
    SimChannel& channel = card->engine.channels[index];
    const uint32_t before = channel.control;
    channel.control = value;
    if (!(before & CONTROL_RUN) && (value & CONTROL_RUN))
    {
        channel.completedCount = 0;
        channel.status = 0;
        channel.countReads = 0;
        channel.stalled = 0;
        UpdateInterrupt(&card->engine);
        RunDescriptor(card, config, nowNs, index);
    }
    else if (!(value & CONTROL_RUN))
        channel.stalled = 0; // a stopped channel drops the descriptor it held
}

// The completed count; a stalled descriptor may be let through late by the test hook, as a
// completion without an interrupt.
uint32_t ReadCompletedCount(SimCard* card, const SimConfig& config, uint64_t nowNs, uint32_t lateAt,
                            SimChannelIndex index)
{
    SimChannel& channel = card->engine.channels[index];
    ++channel.countReads;
    if (channel.stalled && lateAt != 0 && channel.countReads >= lateAt)
    {
        channel.stalled = 0;
        if (MoveData(card, config, nowNs, index, channel.heldTransfer))
            ++channel.completedCount;
    }
    return channel.completedCount;
}

uint32_t* Field(SimEngine* engine, const Register& reg)
{
    SimChannel& channel = engine->channels[reg.channel];
    switch (reg.kind)
    {
    case REG_CONTROL:
        return &channel.control;
    case REG_STATUS:
        return &channel.status;
    case REG_COMPLETED_COUNT:
        return &channel.completedCount;
    case REG_INTERRUPT_MASK:
        return &channel.interruptMask;
    case REG_IRQ_CHANNEL_ENABLE:
        return &engine->irqChannelEnable;
    case REG_DESCRIPTOR_LOW:
        return &channel.descriptorLow;
    case REG_DESCRIPTOR_HIGH:
        return &channel.descriptorHigh;
    }
    return nullptr;
}

bool InRegisterSpace(uint32_t offset)
{
    return offset < REGISTER_SPACE_END && offset % 4 == 0;
}

} // namespace

uint64_t SimTransferNs(uint64_t bytes)
{
    return bytes * SIM_NS_PER_SECOND / SIM_TRANSFER_BYTES_PER_SECOND;
}

void SimEngineReset(SimEngine* engine)
{
    *engine = SimEngine{};
}

int SimEngineRunning(const SimEngine& engine)
{
    for (const SimChannel& channel : engine.channels)
    {
        if (channel.control & CONTROL_RUN)
            return 1;
    }
    return 0;
}

void SimEngineDropHeldTransfers(SimEngine* engine)
{
    for (SimChannel& channel : engine->channels)
        channel.stalled = 0;
}

uint32_t SimEngineRead(SimCard* card, const SimConfig& config, const Kv7SimTestHooks& hooks,
                       uint64_t nowNs, uint32_t offset)
{
    uint32_t value = 0;
    if (config.gone || !InRegisterSpace(offset))
        return SIM_NO_DEVICE_READ;
    if (ReadOnlyValue(config, offset, &value))
        return value;
    const Register* reg = FindRegister(offset);
    if (reg == nullptr)
        return 0;
    if (reg->kind == REG_COMPLETED_COUNT)
        return ReadCompletedCount(card, config, nowNs, hooks.completeOnCountRead, reg->channel);
    return *Field(&card->engine, *reg);
}

void SimEngineWrite(SimCard* card, const SimConfig& config, uint64_t nowNs, uint32_t offset,
                    uint32_t value)
{
    const Register* reg = InRegisterSpace(offset) ? FindRegister(offset) : nullptr;
    if (config.gone || reg == nullptr || reg->kind == REG_COMPLETED_COUNT)
        return;
    if (reg->kind == REG_CONTROL)
        WriteControl(card, config, nowNs, reg->channel, value);
    else if (reg->kind == REG_STATUS)
        card->engine.channels[reg->channel].status &= ~value; // write 1 to clear
    else
        *Field(&card->engine, *reg) = value;
    UpdateInterrupt(&card->engine);
}

int SimEnginePeek(const SimEngine& engine, uint32_t offset, uint32_t* value)
{
    const Register* reg = FindRegister(offset);
    if (reg == nullptr)
        return 0;
    SimEngine copy = engine;
    *value = *Field(&copy, *reg);
    return 1;
}
