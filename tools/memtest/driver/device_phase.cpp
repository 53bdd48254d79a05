#include "memtest/driver/device_phase.h"

#include "memtest/console_messages.h"

#include <cstdio>

namespace
{

// Every order number is tried under both names, in this order.
const char* const DEVICE_TYPE_NAMES[] = {"KV7", "XJ KV7"};

// Tried in this order while no buffer is attached.
const uint32_t DMA_ALLOCATION_SIZES[] = {0x800000, 0x200000, 0x100000};

DeviceHandle OpenByOrder(int32_t order)
{
    for (const char* typeName : DEVICE_TYPE_NAMES)
    {
        const DeviceHandle handle = TavexOpenDevice(typeName, order, OPEN_FLAG);
        if (handle != 0)
            return handle;
    }
    return 0;
}

// The size stays 0 when the query fails: a failed query gives no buffer.
void QueryDmaBuffer(DeviceHandle handle, DmaBufferInfo* buffer)
{
    *buffer = DmaBufferInfo{0, nullptr, 0};
    if (TavexGetDMAinfo(handle, &buffer->busAddress, &buffer->hostAddress, &buffer->size) < 0)
        buffer->size = 0;
}

// A buffer the program can test with: big enough, and reachable in this process.
bool Usable(const DmaBufferInfo& buffer)
{
    return buffer.size >= DMA_BUFFER_MIN_SIZE && buffer.hostAddress != nullptr;
}

// The phase between open and close. Returns the exit status.
int32_t UseOpenDevice(DeviceHandle handle, const RunOptions& options, OpenCardWork* work)
{
    const DeviceResources* resources = TavexGetDeviceResources(handle);
    if (resources == nullptr)
    {
        printf(MSG_NO_RESOURCES);
        return EXIT_NO_RESOURCES;
    }
    DmaBufferInfo buffer;
    if (!PrepareDmaBuffer(handle, &buffer))
    {
        printf(MSG_NO_DMA_BUFFER);
        return EXIT_NO_DMA_BUFFER;
    }
    return work(handle, *resources, buffer, options);
}

} // namespace

DeviceHandle OpenTestDevice(const RunOptions& options, int32_t* exitStatus)
{
    const bool orderGiven = options.deviceOrder != DEVICE_ORDER_NOT_GIVEN;
    if (!orderGiven)
    {
        // A second card means the choice is not the program's to make.
        const DeviceHandle second = OpenByOrder(2);
        if (second != 0)
        {
            printf(MSG_SECOND_CARD);
            *exitStatus = EXIT_NO_DEVICE;
            return second;
        }
    }
    const DeviceHandle handle = OpenByOrder(orderGiven ? options.deviceOrder : 1);
    if (handle == 0)
    {
        printf(MSG_CANNOT_OPEN, options.deviceOrder);
        if (!orderGiven)
            printf(MSG_CLOSE_CONNECTIONS);
        *exitStatus = EXIT_NO_DEVICE;
    }
    return handle;
}

int PrepareDmaBuffer(DeviceHandle handle, DmaBufferInfo* buffer)
{
    QueryDmaBuffer(handle, buffer);
    // A buffer too small, or one without a host address to write through, is no buffer.
    if (buffer->size != 0 && !Usable(*buffer))
    {
        TavexReleaseDMAmem(handle);
        buffer->size = 0;
    }
    // The first allocation that attaches a buffer ends the series, whatever its size.
    for (uint32_t size : DMA_ALLOCATION_SIZES)
    {
        if (buffer->size != 0)
            break;
        TavexAllocateDMAmem(handle, size);
        QueryDmaBuffer(handle, buffer);
        if (buffer->hostAddress == nullptr)
            buffer->size = 0;
    }
    return Usable(*buffer);
}

void CloseTestDevice(DeviceHandle handle)
{
    TavexReleaseDMAmem(handle);
    TavexCloseDevice(handle);
}

int32_t RunWithTestDevice(const RunOptions& options, OpenCardWork* work)
{
    int32_t exitStatus = EXIT_OK;
    const DeviceHandle handle = OpenTestDevice(options, &exitStatus);
    if (handle == 0)
        return exitStatus;
    if (exitStatus == EXIT_OK)
        exitStatus = UseOpenDevice(handle, options, work);
    CloseTestDevice(handle);
    return exitStatus;
}
