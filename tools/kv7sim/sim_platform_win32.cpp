// The simulated card's operating-system services on Windows.
#include "kv7sim/sim_platform.h"

#include "memtest/card/kv7_service.h"

#include <windows.h>

namespace
{

uint64_t RoundUp(uint64_t value, uint64_t granularity)
{
    return (value + granularity - 1) / granularity * granularity;
}

uint64_t AllocationGranularity()
{
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return system.dwAllocationGranularity;
}

// Reserves size bytes at the first free place that ends below 4 GiB: a 64-bit process would
// otherwise be given an address above it. Returns 0 when there is none.
uintptr_t ReserveBelowFourGiB(uint32_t size)
{
    const uint64_t granularity = AllocationGranularity();
    uint64_t address = granularity; // the first granule is never available
    MEMORY_BASIC_INFORMATION region;
    while (address + size <= DMA_REGISTERS_ADDRESS_END &&
           VirtualQuery(reinterpret_cast<void*>(address), &region, sizeof region) != 0)
    {
        const uint64_t regionStart = reinterpret_cast<uintptr_t>(region.BaseAddress);
        const uint64_t regionEnd = regionStart + region.RegionSize;
        const uint64_t start = RoundUp(address, granularity);
        if (region.State == MEM_FREE && start + size <= regionEnd &&
            start + size <= DMA_REGISTERS_ADDRESS_END)
        {
            void* window =
                VirtualAlloc(reinterpret_cast<void*>(start), size, MEM_RESERVE, PAGE_NOACCESS);
            if (window != nullptr)
                return reinterpret_cast<uintptr_t>(window);
        }
        address = regionEnd;
    }
    return 0;
}

// Committed pages read as zeros and take physical memory only once touched.
void* CommitZeros(uint64_t size)
{
    const SIZE_T bytes = static_cast<SIZE_T>(size);
    if (bytes != size)
        return nullptr;
    return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

} // namespace

uintptr_t SimPlatformMapRegisterWindow(uint32_t size)
{
    // No access at all: the program reaches the registers through ReadRegister/WriteRegister,
    // and a stray dereference should fault rather than read a plausible value.
    return ReserveBelowFourGiB(size);
}

void SimPlatformUnmapRegisterWindow(uintptr_t window, uint32_t)
{
    VirtualFree(reinterpret_cast<void*>(window), 0, MEM_RELEASE);
}

void* SimPlatformAllocateBuffer(uint32_t size)
{
    return CommitZeros(size);
}

void SimPlatformFreeBuffer(void* buffer, uint32_t)
{
    VirtualFree(buffer, 0, MEM_RELEASE);
}

void* SimPlatformReserveMemory(uint64_t size)
{
    // A 32-bit process has no room for 2 GiB: there the result is null.
    return CommitZeros(size);
}

void SimPlatformReleaseMemory(void* memory, uint64_t)
{
    VirtualFree(memory, 0, MEM_RELEASE);
}

void SimPlatformSleepMs(uint32_t ms)
{
    Sleep(ms);
}

uint64_t SimPlatformMonotonicNs()
{
    // Both queries succeed on every Windows since XP.
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    // Whole seconds and the rest apart, so that the product stays in range.
    const uint64_t ticks = uint64_t(counter.QuadPart);
    const uint64_t perSecond = uint64_t(frequency.QuadPart);
    return ticks / perSecond * SIM_NS_PER_SECOND +
           ticks % perSecond * SIM_NS_PER_SECOND / perSecond;
}

int SimPlatformVirtualClockAvailable()
{
    // The program's clock is the system's here, which a virtual clock could not advance.
    return 0;
}
