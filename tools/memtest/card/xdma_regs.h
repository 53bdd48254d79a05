// The card's DMA engine: register offsets, register values and the transfer descriptor, in the
// published layout of the XDMA engine (memory-mapped card side). Facts only; the register
// program that uses them is in dma_transfer.cpp.
#pragma once

#include <cstdint>

// Register blocks, as byte offsets in the mapped register window.
constexpr uint32_t H2C_CHANNEL_BASE = 0x0000;  // host-to-card channel 0 (H2C0)
constexpr uint32_t C2H_CHANNEL_BASE = 0x1000;  // card-to-host channel 0 (C2H0)
constexpr uint32_t IRQ_BLOCK_BASE = 0x2000;    // interrupt block
constexpr uint32_t CONFIG_BLOCK_BASE = 0x3000; // configuration block
constexpr uint32_t H2C_SGDMA_BASE = 0x4000;    // H2C0 descriptor fetch
constexpr uint32_t C2H_SGDMA_BASE = 0x5000;    // C2H0 descriptor fetch

// Registers of a channel block.
constexpr uint32_t CHANNEL_CONTROL = 0x04;
constexpr uint32_t CHANNEL_STATUS = 0x40;          // write 1 to clear; reading clears nothing
constexpr uint32_t CHANNEL_COMPLETED_COUNT = 0x48; // reset to 0 when CONTROL_RUN goes 0 to 1
constexpr uint32_t CHANNEL_INTERRUPT_MASK = 0x90;

// Read-only registers that the memory test never touches; kv7probe reads them to see whether a
// card's engine is built the way the register program assumes.
constexpr uint32_t BLOCK_IDENTIFIER = 0x00;   // in every block
constexpr uint32_t CHANNEL_ALIGNMENTS = 0x4C; // in a channel block

// BLOCK_IDENTIFIER fields.
constexpr uint32_t IDENTIFIER_SUBSYSTEM_SHIFT = 20; // bits 31..20
constexpr uint32_t IDENTIFIER_SUBSYSTEM_MASK = 0xFFF;
constexpr uint32_t IDENTIFIER_SUBSYSTEM = 0x1FC; // every block of this engine
constexpr uint32_t IDENTIFIER_TARGET_SHIFT = 16; // bits 19..16: which block this is
constexpr uint32_t IDENTIFIER_TARGET_MASK = 0xF;
// Bit 15 of a channel's blocks: the channel moves a stream, not memory-mapped data.
constexpr uint32_t IDENTIFIER_STREAM = 0x8000;
constexpr uint32_t IDENTIFIER_CHANNEL_SHIFT = 8; // bits 11..8: the channel's number
constexpr uint32_t IDENTIFIER_CHANNEL_MASK = 0xF;
constexpr uint32_t IDENTIFIER_VERSION_MASK = 0xFF; // bits 7..0
// The versions the published layout names; a later one may have moved a register.
constexpr uint32_t IDENTIFIER_VERSION_FIRST = 0x01;
constexpr uint32_t IDENTIFIER_VERSION_LAST = 0x06;

// The identifier's target field of each block.
constexpr uint32_t TARGET_H2C_CHANNEL = 0;
constexpr uint32_t TARGET_C2H_CHANNEL = 1;
constexpr uint32_t TARGET_IRQ_BLOCK = 2;
constexpr uint32_t TARGET_CONFIG_BLOCK = 3;
constexpr uint32_t TARGET_H2C_SGDMA = 4;
constexpr uint32_t TARGET_C2H_SGDMA = 5;

// A block's identifier: the engine's subsystem, the block, the channel, the version.
constexpr uint32_t BlockIdentifier(uint32_t target, uint32_t channel, uint32_t version)
{
    return (IDENTIFIER_SUBSYSTEM << IDENTIFIER_SUBSYSTEM_SHIFT) |
           ((target & IDENTIFIER_TARGET_MASK) << IDENTIFIER_TARGET_SHIFT) |
           ((channel & IDENTIFIER_CHANNEL_MASK) << IDENTIFIER_CHANNEL_SHIFT) |
           (version & IDENTIFIER_VERSION_MASK);
}

constexpr uint32_t IdentifierSubsystem(uint32_t identifier)
{
    return (identifier >> IDENTIFIER_SUBSYSTEM_SHIFT) & IDENTIFIER_SUBSYSTEM_MASK;
}

constexpr uint32_t IdentifierTarget(uint32_t identifier)
{
    return (identifier >> IDENTIFIER_TARGET_SHIFT) & IDENTIFIER_TARGET_MASK;
}

constexpr uint32_t IdentifierChannel(uint32_t identifier)
{
    return (identifier >> IDENTIFIER_CHANNEL_SHIFT) & IDENTIFIER_CHANNEL_MASK;
}

constexpr uint32_t IdentifierVersion(uint32_t identifier)
{
    return identifier & IDENTIFIER_VERSION_MASK;
}

// CHANNEL_ALIGNMENTS fields, in bytes and bits: the alignment that the channel needs of every
// address it is given, the granularity of the lengths it moves, and how many address bits it
// drives.
constexpr uint32_t ALIGNMENT_ADDRESS_SHIFT = 16;     // bits 23..16
constexpr uint32_t ALIGNMENT_LENGTH_SHIFT = 8;       // bits 15..8
constexpr uint32_t ALIGNMENT_ADDRESS_BITS_SHIFT = 0; // bits 7..0
constexpr uint32_t ALIGNMENT_FIELD_MASK = 0xFF;

constexpr uint32_t ChannelAlignments(uint32_t addressAlignment, uint32_t lengthGranularity,
                                     uint32_t addressBits)
{
    return ((addressAlignment & ALIGNMENT_FIELD_MASK) << ALIGNMENT_ADDRESS_SHIFT) |
           ((lengthGranularity & ALIGNMENT_FIELD_MASK) << ALIGNMENT_LENGTH_SHIFT) |
           ((addressBits & ALIGNMENT_FIELD_MASK) << ALIGNMENT_ADDRESS_BITS_SHIFT);
}

constexpr uint32_t AddressAlignment(uint32_t alignments)
{
    return (alignments >> ALIGNMENT_ADDRESS_SHIFT) & ALIGNMENT_FIELD_MASK;
}

constexpr uint32_t LengthGranularity(uint32_t alignments)
{
    return (alignments >> ALIGNMENT_LENGTH_SHIFT) & ALIGNMENT_FIELD_MASK;
}

constexpr uint32_t AddressBits(uint32_t alignments)
{
    return (alignments >> ALIGNMENT_ADDRESS_BITS_SHIFT) & ALIGNMENT_FIELD_MASK;
}

// A register that no device answers reads as all ones: the link is down or the card is gone.
constexpr uint32_t REGISTER_NO_ANSWER = 0xFFFFFFFF;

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
