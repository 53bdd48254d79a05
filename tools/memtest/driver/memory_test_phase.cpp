// The tool's work on the open card: the memory test.
#include "memtest/driver/device_phase.h"

#include "memtest/card/dma_transfer.h"
#include "memtest/memory_test/memory_test.h"

namespace
{

int32_t TestMemory(DeviceHandle handle, const DeviceResources& resources,
                   const DmaBufferInfo& buffer, const RunOptions& options)
{
    StopDmaChannels(resources);
    RunMemoryTest(handle, buffer, options);
    return EXIT_OK;
}

} // namespace

int32_t RunDevicePhase(const RunOptions& options)
{
    return RunWithTestDevice(options, TestMemory);
}
