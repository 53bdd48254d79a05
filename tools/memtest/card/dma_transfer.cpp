#include "memtest/card/dma_transfer.h"

#include "memtest/card/millisecond_clock.h"
#include "memtest/card/register_access.h"
#include "memtest/card/xdma_regs.h"

#include <atomic>
#include <cstring>

namespace
{

// Where the two directions differ: the channel's register blocks, its interrupt enable bit, and
// which side of the descriptor is the host.
struct Channel
{
    uint32_t channelBase;
    uint32_t sgdmaBase;
    uint32_t irqChannelBit;
    bool hostIsSource;
};

const Channel H2C0 = {H2C_CHANNEL_BASE, H2C_SGDMA_BASE, IRQ_CHANNEL_H2C0, true};
const Channel C2H0 = {C2H_CHANNEL_BASE, C2H_SGDMA_BASE, IRQ_CHANNEL_C2H0, false};
const Channel* const CHANNELS[] = {&H2C0, &C2H0};

const uint32_t CONTROL_START = CONTROL_RUN | CONTROL_IE_DESCRIPTOR_COMPLETED;
const uint32_t CONTROL_STOP = 0;

uint32_t Low(uint64_t value)
{
    return static_cast<uint32_t>(value);
}

uint32_t High(uint64_t value)
{
    return static_cast<uint32_t>(value >> 32);
}

// The card must never be told to move data outside the buffer, nor more than one descriptor
// can describe.
bool RequestFitsBuffer(uint32_t size, uint32_t descriptorOffset, uint32_t dataOffset,
                       uint32_t length)
{
    const uint64_t end = uint64_t(descriptorOffset) + DESCRIPTOR_SIZE + dataOffset + length;
    return end <= size && length < DESCRIPTOR_LENGTH_LIMIT;
}

void WriteDescriptor(const Channel& channel, uint8_t* place, uint64_t hostDataBusAddress,
                     uint32_t cardAddress, uint32_t length)
{
    const uint32_t hostLow = Low(hostDataBusAddress);
    const uint32_t hostHigh = High(hostDataBusAddress);
    TransferDescriptor descriptor;
    descriptor.control = SINGLE_DESCRIPTOR_CONTROL;
    descriptor.length = length;
    descriptor.sourceAddressLow = channel.hostIsSource ? hostLow : cardAddress;
    descriptor.sourceAddressHigh = channel.hostIsSource ? hostHigh : 0;
    descriptor.destinationAddressLow = channel.hostIsSource ? cardAddress : hostLow;
    descriptor.destinationAddressHigh = channel.hostIsSource ? 0 : hostHigh;
    descriptor.nextDescriptorLow = 0;
    descriptor.nextDescriptorHigh = 0;
    memcpy(place, &descriptor, sizeof descriptor); // the offset need not be aligned
    // The card fetches the descriptor once the channel starts: no store may move past the
    // register writes, neither in the compiler nor in the processor.
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

// Waits for the card's interrupt until the channel has completed its descriptor or the time
// budget is spent. Returns the completed-descriptor count read last.
uint32_t AwaitCompletion(const Channel& channel, DeviceHandle handle, uintptr_t registers)
{
    const uint32_t start = GetMillisecondTime();
    for (;;)
    {
        const int32_t remaining =
            static_cast<int32_t>(start - GetMillisecondTime() + TRANSFER_TIMEOUT_MS);
        if (remaining <= 0)
            return ReadRegister(registers, channel.channelBase + CHANNEL_COMPLETED_COUNT);
        TavexWaitForIrq(handle, static_cast<uint32_t>(remaining), WAIT_FLAG);
        const uint32_t count =
            ReadRegister(registers, channel.channelBase + CHANNEL_COMPLETED_COUNT);
        if (count != 0)
            return count;
    }
}

// One descriptor on one channel. Returns the first data byte in the buffer, or null.
uint8_t* Transfer(const Channel& channel, DeviceHandle handle, uint32_t descriptorOffset,
                  uint32_t cardAddress, uint32_t length, uint32_t dataOffset)
{
    const DeviceResources* resources = TavexGetDeviceResources(handle);
    DmaBufferInfo buffer = {0, nullptr, 0};
    if (TavexGetDMAinfo(handle, &buffer.busAddress, &buffer.hostAddress, &buffer.size) < 0 ||
        buffer.size == 0)
        return nullptr;
    if (resources == nullptr || buffer.hostAddress == nullptr ||
        !RequestFitsBuffer(buffer.size, descriptorOffset, dataOffset, length))
        return nullptr;

    uint8_t* const host = static_cast<uint8_t*>(buffer.hostAddress);
    const uint64_t descriptorBusAddress = buffer.busAddress + descriptorOffset;
    const uint64_t hostDataBusAddress =
        buffer.busAddress + (uint64_t(descriptorOffset) + dataOffset) + DESCRIPTOR_SIZE;
    WriteDescriptor(channel, host + descriptorOffset, hostDataBusAddress, cardAddress, length);

    const uintptr_t registers = resources->dmaRegisters;
    WriteRegister(registers, channel.sgdmaBase + SGDMA_DESCRIPTOR_LOW, Low(descriptorBusAddress));
    WriteRegister(registers, channel.sgdmaBase + SGDMA_DESCRIPTOR_HIGH, High(descriptorBusAddress));
    WriteRegister(registers, channel.channelBase + CHANNEL_INTERRUPT_MASK,
                  MASK_DESCRIPTOR_COMPLETED);
    WriteRegister(registers, IRQ_BLOCK_BASE + IRQ_CHANNEL_ENABLE, channel.irqChannelBit);
    WriteRegister(registers, channel.channelBase + CHANNEL_CONTROL, CONTROL_START);
    ReadRegister(registers, channel.channelBase + CHANNEL_STATUS); // value not used

    const uint32_t count = AwaitCompletion(channel, handle, registers);

    WriteRegister(registers, channel.channelBase + CHANNEL_CONTROL, CONTROL_STOP);
    WriteRegister(registers, channel.channelBase + CHANNEL_STATUS, STATUS_ALL);
    return count != 0 ? host + descriptorOffset + DESCRIPTOR_SIZE + dataOffset : nullptr;
}

} // namespace

uintptr_t DmaHostToCard(DeviceHandle handle, uint32_t descriptorOffset, uint32_t cardAddress,
                        uint32_t length, uint32_t dataOffset)
{
    // Success is the first byte behind the descriptor, whatever the data offset.
    const uint8_t* data = Transfer(H2C0, handle, descriptorOffset, cardAddress, length, dataOffset);
    return data != nullptr ? reinterpret_cast<uintptr_t>(data) - dataOffset : 0;
}

uint8_t* DmaCardToHost(DeviceHandle handle, uint32_t descriptorOffset, uint32_t cardAddress,
                       uint32_t length, uint32_t dataOffset)
{
    // The received data: for a nonzero data offset that lies dataOffset behind the descriptor.
    return Transfer(C2H0, handle, descriptorOffset, cardAddress, length, dataOffset);
}

void StopDmaChannels(const DeviceResources& resources)
{
    for (const Channel* channel : CHANNELS)
        WriteRegister(resources.dmaRegisters, channel->channelBase + CHANNEL_CONTROL, CONTROL_STOP);
    for (const Channel* channel : CHANNELS)
        WriteRegister(resources.dmaRegisters, channel->channelBase + CHANNEL_STATUS, STATUS_ALL);
}
