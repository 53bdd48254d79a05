// The card's DMA engine: register offsets, register values and the transfer descriptor, in the
// published layout of the XDMA engine (memory-mapped card side). Facts only; the register
// program that uses them is in dma_transfer.cpp.
#pragma once

#include <cstdint>

// Register blocks, as byte offsets in the mapped register window.
constexpr uint32_t H2C_CHANNEL_BASE = 0x0000; // host-to-card channel 0 (H2C0)
constexpr uint32_t C2H_CHANNEL_BASE = 0x1000; // card-to-host channel 0 (C2H0)
constexpr uint32_t IRQ_BLOCK_BASE = 0x2000;   // interrupt block
constexpr uint32_t H2C_SGDMA_BASE = 0x4000;   // H2C0 descriptor fetch
constexpr uint32_t C2H_SGDMA_BASE = 0x5000;   // C2H0 descriptor fetch

// Registers of a channel block.
constexpr uint32_t CHANNEL_CONTROL = 0x04;
constexpr uint32_t CHANNEL_STATUS = 0x40;          // write 1 to clear; reading clears nothing
constexpr uint32_t CHANNEL_COMPLETED_COUNT = 0x48; // reset to 0 when CONTROL_RUN goes 0 to 1
constexpr uint32_t CHANNEL_INTERRUPT_MASK = 0x90;

// Registers of the interrupt block.
constexpr uint32_t IRQ_CHANNEL_ENABLE = 0x10; // one bit per channel; a write replaces the mask

// Registers of a descriptor-fetch block: bus address of the channel's first descriptor.
constexpr uint32_t SGDMA_DESCRIPTOR_LOW = 0x80;
constexpr uint32_t SGDMA_DESCRIPTOR_HIGH = 0x84;

// CHANNEL_CONTROL bits.
constexpr uint32_t CONTROL_RUN = 0x1;
constexpr uint32_t CONTROL_IE_DESCRIPTOR_COMPLETED = 0x4;

// CHANNEL_STATUS bits.
constexpr uint32_t STATUS_DESCRIPTOR_COMPLETED = 0x4;
constexpr uint32_t STATUS_MAGIC_STOPPED = 0x10;
constexpr uint32_t STATUS_DESCRIPTOR_ERROR = 0x80000; // the first of the descriptor-error bits
constexpr uint32_t STATUS_ALL = 0xFFFFFFFF;

// CHANNEL_INTERRUPT_MASK bits.
constexpr uint32_t MASK_DESCRIPTOR_COMPLETED = 0x4;

// IRQ_CHANNEL_ENABLE bits: host-to-card channels from bit 0, card-to-host channels above them.
constexpr uint32_t IRQ_CHANNEL_H2C0 = 0x1;
constexpr uint32_t IRQ_CHANNEL_C2H0 = 0x4;

// Transfer descriptor.
constexpr uint32_t DESCRIPTOR_SIZE = 32;
constexpr uint32_t DESCRIPTOR_ALIGNMENT = 32;         // the engine fetches aligned descriptors
constexpr uint32_t DESCRIPTOR_MAGIC = 0xAD4B;         // bits 31..16 of control
constexpr uint32_t DESCRIPTOR_STOP = 0x1;             // stop fetching after this descriptor
constexpr uint32_t DESCRIPTOR_COMPLETED = 0x2;        // report its completion as an event
constexpr uint32_t DESCRIPTOR_ADJACENT_MASK = 0x3F00; // further descriptors lying behind it
constexpr uint32_t DESCRIPTOR_ADJACENT_SHIFT = 8;
constexpr uint32_t DESCRIPTOR_LENGTH_LIMIT = 0x10000000; // the byte count has 28 bits

// The control word: the magic, the count of further descriptors lying directly behind this one,
// and the flags.
constexpr uint32_t DescriptorControl(uint32_t adjacent, uint32_t flags)
{
    return (DESCRIPTOR_MAGIC << 16) |
           ((adjacent << DESCRIPTOR_ADJACENT_SHIFT) & DESCRIPTOR_ADJACENT_MASK) | flags;
}

constexpr uint32_t DescriptorMagic(uint32_t control)
{
    return control >> 16;
}

constexpr uint32_t DescriptorAdjacent(uint32_t control)
{
    return (control & DESCRIPTOR_ADJACENT_MASK) >> DESCRIPTOR_ADJACENT_SHIFT;
}

// Every transfer of this program is one descriptor that stops the engine and reports itself.
constexpr uint32_t SINGLE_DESCRIPTOR_CONTROL =
    DescriptorControl(0, DESCRIPTOR_STOP | DESCRIPTOR_COMPLETED);
static_assert(SINGLE_DESCRIPTOR_CONTROL == 0xAD4B0003, "magic, no further descriptors, two flags");

// Eight little-endian 32-bit words; the 64-bit addresses are stored low word first.
struct TransferDescriptor
{
    uint32_t control;
    uint32_t length;
    uint32_t sourceAddressLow;
    uint32_t sourceAddressHigh;
    uint32_t destinationAddressLow;
    uint32_t destinationAddressHigh;
    uint32_t nextDescriptorLow;
    uint32_t nextDescriptorHigh;
};
static_assert(sizeof(TransferDescriptor) == DESCRIPTOR_SIZE,
              "the engine reads 32-byte descriptors");
